/*
 * Runs os::AudioDevice end to end with a looping file microphone and a WAV-file sink, then checks
 * the mixer's gain arithmetic and the WAV header parser. The first test sets static settings
 * before create, renders a counting ramp, pulls microphone samples through device->render in the
 * input callback, and starts and stops the device around a bounded wait. An atomic call counter
 * and a mutex-guarded sample vector are shared between the device's thread and the test. Settings
 * are reset at the end so later tests start from the defaults.
 */
#include "os/audio/audio_device.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "os/audio/audio_session.h"

namespace audio_device_test {

std::string tempPath(const std::string& name) {
    // The process id keeps concurrent runs of the test binary from writing the same files.
    return ::testing::TempDir() + std::to_string(::getpid()) + "audio_device_test_" + name;
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Waits (bounded) for a condition the device's thread makes true.
template <typename F> bool waitFor(F condition) {
    // Twenty seconds bounds a hung device, and polling every 5 ms ends the wait soon after the
    // condition holds.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

struct Ramp {
    std::atomic<int> calls{0};
    int16_t next = 0;
    uint32_t lastFrames = 0;
};

// Writes values that continue across calls, so the sink's output can be checked against its
// running index; only bus 0 reports success.
int rampRender(void* context, uint32_t*, uint32_t bus, uint32_t frames, os::AudioBufferList* data) {
    auto* ramp = static_cast<Ramp*>(context);
    auto* samples = static_cast<int16_t*>(data->mBuffers[0].mData);
    for (uint32_t i = 0; i < frames; ++i)
        samples[i] = ramp->next++;
    // next and lastFrames are written only on the device's thread and read after stop, while calls
    // is atomic because waitFor reads it as the device runs.
    ramp->lastFrames = frames;
    ++ramp->calls;
    return bus == 0 ? 0 : -1;
}

struct Capture {
    os::AudioDevice* device = nullptr;
    std::mutex mutex;
    std::vector<int16_t> samples;
};

// The list's data pointer starts null, so reading samples relies on render setting mData and
// mDataByteSize; the byte count halves for 16-bit samples.
int captureInput(void* context, uint32_t* flags, uint32_t bus, uint32_t frames, os::AudioBufferList*) {
    auto* capture = static_cast<Capture*>(context);
    os::AudioBufferList list;
    list.mBuffers[0].mData = nullptr;
    int status = capture->device->render(flags, bus, frames, &list);
    if (status == 0) {
        auto* s = static_cast<int16_t*>(list.mBuffers[0].mData);
        std::lock_guard<std::mutex> lock(capture->mutex);
        capture->samples.insert(capture->samples.end(), s, s + list.mBuffers[0].mDataByteSize / 2);
    }
    return status;
}

TEST(AudioDeviceTest, WavSinkHoldsTheRenderedPeriodsAndInputFileLoops) {
    os::AudioSession::sharedInstance().resetForTesting();
    // A raw microphone file of 1000 counting samples, looped by the device.
    std::string micPath = tempPath("mic.raw");
    {
        std::ofstream out(micPath, std::ios::binary);
        for (int16_t i = 0; i < 1000; ++i)
            out.write(reinterpret_cast<const char*>(&i), 2);
    }
    os::AudioDeviceSettings settings;
    settings.output = os::AudioDeviceSettings::Output::WavFile;
    settings.outputPath = tempPath("out.wav");
    settings.input = os::AudioDeviceSettings::Input::File;
    settings.inputPath = micPath;
    os::AudioDevice::setSettings(settings);

    std::unique_ptr<os::AudioDevice> device;
    ASSERT_EQ(os::AudioDevice::create(&device), 0);
    Ramp ramp;
    Capture capture;
    capture.device = device.get();
    os::AudioStreamBasicDescription format;
    // start before initialize must fail, which is why initialize follows the configuration calls.
    EXPECT_EQ(device->start(), os::kAudioUnitErr_Uninitialized);
    EXPECT_EQ(device->setEnableIO(os::AudioUnitScope::Input, 1, 1), 0);
    EXPECT_EQ(device->setEnableIO(os::AudioUnitScope::Input, 3, 1), os::kAudioUnitErr_InvalidElement);
    EXPECT_EQ(device->setStreamFormat(os::AudioUnitScope::Input, 0, format), 0);
    EXPECT_EQ(device->setStreamFormat(os::AudioUnitScope::Output, 1, format), 0);
    EXPECT_EQ(device->setRenderCallback(rampRender, &ramp), 0);
    EXPECT_EQ(device->setInputCallback(captureInput, &capture), 0);
    EXPECT_EQ(device->initialize(), 0);
    EXPECT_EQ(device->start(), 0);
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> lock(capture.mutex);
        // 1600 samples exceed one 1000-sample pass of the file, so the capture check below also
        // proves wrap-around.
        return ramp.calls >= 5 && capture.samples.size() >= 1600;
    }));
    EXPECT_EQ(device->stop(), 0);
    EXPECT_EQ(ramp.lastFrames, 320u); // 20 ms at 16 kHz

    auto wav = readFile(settings.outputPath);
    os::WavPcmInfo info;
    ASSERT_EQ(os::parseWavPcm(wav.data(), wav.size(), &info), 0);
    EXPECT_EQ(info.sampleRate, 16000u);
    // Each render call adds 320 frames of 2 bytes, so the data chunk holds exactly 640 bytes per
    // call; for example, 5 calls give 3200 bytes.
    EXPECT_EQ(info.dataLength, static_cast<size_t>(ramp.calls.load()) * 640);
    for (size_t i = 0; i < info.dataLength / 2; ++i) {
        int16_t v;
        std::memcpy(&v, &wav[info.dataOffset + i * 2], 2);
        ASSERT_EQ(v, static_cast<int16_t>(i));
    }
    std::lock_guard<std::mutex> lock(capture.mutex);
    for (size_t i = 0; i < capture.samples.size(); ++i)
        ASSERT_EQ(capture.samples[i], static_cast<int16_t>(i % 1000));
    os::AudioDevice::setSettings(os::AudioDeviceSettings());
}

TEST(AudioDeviceTest, MixerGainMultipliesAndClamps) {
    struct Case {
        int16_t in;
        float gain;
        int16_t out;
    } cases[] = {{1000, 0.5f, 500},      {-1000, 0.5f, -500}, {32767, 1.0f, 32767},
                 {-32768, 1.0f, -32768}, {12345, 0.0f, 0},    {3, 0.5f, 2}};
    for (const Case& c : cases) {
        int16_t v = c.in;
        os::AudioMixer::applyGain(&v, 1, c.gain);
        EXPECT_EQ(v, c.out) << c.in << " x " << c.gain;
    }
    os::AudioMixer mixer;
    EXPECT_NE(mixer.setVolume(0, 1.5f), 0);
    EXPECT_NE(mixer.setVolume(0, -0.1f), 0);
    EXPECT_EQ(mixer.setVolume(0, 0.25f), 0);
    EXPECT_FLOAT_EQ(mixer.volume(), 0.25f);
}

TEST(AudioDeviceTest, WavParserRefusesWhatItCannotPlay) {
    uint8_t good[48] = {'R', 'I', 'F', 'F', 40,  0,   0,   0,   'W',  'A',  'V', 'E', 'f', 'm',  't', ' ',
                        16,  0,   0,   0,   1,   0,   1,   0,   0x80, 0x3e, 0,   0,   0,   0x7d, 0,   0,
                        2,   0,   16,  0,   'd', 'a', 't', 'a', 4,    0,    0,   0,   1,   2,    3,   4};
    os::WavPcmInfo info;
    ASSERT_EQ(os::parseWavPcm(good, sizeof good, &info), 0);
    EXPECT_EQ(info.sampleRate, 16000u);
    // 12 bytes of RIFF header, a 24-byte fmt chunk and an 8-byte data chunk header put the samples
    // at offset 44.
    EXPECT_EQ(info.dataOffset, 44u);
    EXPECT_EQ(info.dataLength, 4u);
    EXPECT_EQ(os::parseWavPcm(good, 40, &info), -1); // cut inside the data chunk header
    uint8_t eightBit[48];
    std::memcpy(eightBit, good, 48);
    // Byte 34 is the fmt chunk's bits-per-sample field, so this declares 8-bit samples.
    eightBit[34] = 8;
    EXPECT_EQ(os::parseWavPcm(eightBit, 48, &info), -1);
    uint8_t hugeChunk[48];
    std::memcpy(hugeChunk, good, 48);
    // Bytes 16 to 19 hold the fmt chunk's length; this maximal value must be refused instead of
    // read past the 48 bytes.
    hugeChunk[16] = 0xFF, hugeChunk[17] = 0xFF, hugeChunk[18] = 0xFF, hugeChunk[19] = 0xFF;
    EXPECT_EQ(os::parseWavPcm(hugeChunk, 48, &info), -1);
    EXPECT_EQ(os::parseWavPcm(nullptr, 0, &info), -1);
}

} // namespace audio_device_test
