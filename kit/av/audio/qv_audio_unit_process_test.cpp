/*
 * Tests drive a private multi-mode instance against a simulated audio device. The device settings
 * make the microphone read a raw file and the speaker write a WAV file. Each test queues controls,
 * drains the serial task queue, and then checks the session category and mode, the running state,
 * captured log lines or the written samples. FillPlayer supplies a constant 1000 per sample, and
 * MicRecorder gathers every captured byte. SetUp and TearDown reset the session, the system
 * version, the application state and the new-player switch, so no test inherits another's state.
 */
#include "kit/av/audio/qv_audio_unit_process.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "kit/av/qv_av_test_util.h"
#include "kit/av/qv_common_global_config.h"
#include "os/application.h"
#include "os/audio/audio_session.h"
#include "os/device.h"
#include "os/notification_center.h"
#include "os/run_loop.h"

namespace qv_audio_unit_process_test {

// Polls every 5 ms for at most 20 seconds and returns false on timeout, so an ASSERT fails instead
// of the test hanging.
template <typename F> bool waitUntil(F condition) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Reads the whole file as bytes; a file that cannot be opened yields an empty vector.
std::vector<uint8_t> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Writes only into the first buffer and counts calls, so tests can wait for rendering to advance.
// resetPlayData records whether any reset came while the process was not yet running.
class FillPlayer : public QVAudioUnitProcessPlayProtocol {
public:
    void audioUnitOnGetData(uint32_t*, uint32_t frames, os::AudioBufferList* data) override {
        auto* s = static_cast<int16_t*>(data->mBuffers[0].mData);
        for (uint32_t i = 0; i < frames; ++i)
            s[i] = 1000;
        ++calls;
    }
    std::optional<int32_t> audioUnitPlaySampleRate() override { return 16000; }
    bool resetPlayData() override {
        resets++;
        // Sticky: once a reset is seen before the start, later resets cannot clear it.
        resetBeforeStart = resetBeforeStart || !process->isRunning();
        return true;
    }
    std::atomic<int> calls{0};
    std::atomic<int> resets{0};
    std::atomic<bool> resetBeforeStart{false};
    // Borrowed from the fixture, whose shared_ptr keeps the instance alive for the whole test.
    QVAudioUnitProcess* process = nullptr;
};

// Guarded by a mutex because captureOutput runs on the I/O thread while the test thread reads size
// and bytes.
class MicRecorder : public QVAudioUnitProcessRecordProtocol {
public:
    void captureOutput(std::vector<uint8_t> data) override {
        std::lock_guard<std::mutex> lock(mutex);
        bytes.insert(bytes.end(), data.begin(), data.end());
    }
    std::optional<int32_t> audioUnitOutputPort() override { return port; }
    size_t size() {
        std::lock_guard<std::mutex> lock(mutex);
        return bytes.size();
    }
    // Left empty, it answers nothing, which the protocol treats as the loudspeaker.
    std::optional<int32_t> port;
    std::mutex mutex;
    std::vector<uint8_t> bytes;
};

class QVAudioUnitProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        os::AudioSession::sharedInstance().resetForTesting();
        os::Device::setSystemVersion("18.0");
        os::Application::shared().setApplicationState(os::Application::State::Active);
        QVCommonGlobalConfig::sharedInstance().setUseNewAudioPlayer(false);
        // The process id in the file name keeps test processes that run in parallel from sharing
        // files.
        micPath = ::testing::TempDir() + std::to_string(::getpid()) + "qv_process_mic.raw";
        {
            std::ofstream out(micPath, std::ios::binary);
            // 4000 samples (8000 bytes) of a ramp from -6000 up to 5997. Every value differs, so a
            // lost, repeated or reordered block shows up in the byte comparison.
            for (int i = 0; i < 4000; ++i) {
                int16_t v = static_cast<int16_t>(i * 3 - 6000);
                out.write(reinterpret_cast<const char*>(&v), 2);
            }
        }
        // The exact bytes written, kept as the reference the recorder's output is compared with.
        mic = readAll(micPath);
        settings.output = os::AudioDeviceSettings::Output::WavFile;
        settings.outputPath = ::testing::TempDir() + std::to_string(::getpid()) + "qv_process_out.wav";
        settings.input = os::AudioDeviceSettings::Input::File;
        settings.inputPath = micPath;
        os::AudioDevice::setSettings(settings);
        // A private instance, so the process-wide shared one is never touched by these tests.
        process = QVAudioUnitProcess::initWithMulti(true);
        player = std::make_shared<FillPlayer>();
        player->process = process.get();
        recorder = std::make_shared<MicRecorder>();
        process->setAudioUnitPlayDelegate(player);
        process->setAudioUnitRecordDelegate(recorder);
    }
    void TearDown() override {
        process.reset();
        os::AudioDevice::setSettings(os::AudioDeviceSettings());
        os::Device::setSystemVersion("");
        os::Application::shared().setApplicationState(os::Application::State::Active);
        QVCommonGlobalConfig::sharedInstance().setUseNewAudioPlayer(false);
    }
    // Waits for the work queued so far.
    void drain() {
        // The queue is serial, so an empty synchronous block returns only after all earlier
        // submitted work has run.
        process->taskQueue()->sync([] {});
    }
    std::vector<int16_t> wavSamples() {
        os::AudioDevice::setSettings(settings); // closes the file with its header up to date
        auto wav = readAll(settings.outputPath);
        os::WavPcmInfo info;
        EXPECT_EQ(os::parseWavPcm(wav.data(), wav.size(), &info), 0);
        // Two bytes per 16-bit sample; an odd trailing byte would be dropped.
        std::vector<int16_t> samples(info.dataLength / 2);
        if (!samples.empty())
            std::memcpy(samples.data(), wav.data() + info.dataOffset, samples.size() * 2);
        return samples;
    }

    qv_av_test::LogCapture log;
    std::string micPath;
    std::vector<uint8_t> mic;
    os::AudioDeviceSettings settings;
    std::shared_ptr<QVAudioUnitProcess> process;
    std::shared_ptr<FillPlayer> player;
    std::shared_ptr<MicRecorder> recorder;
};

// Both flags gate running: the session category follows the record flag alone, and only clearing
// both flags tears the unit down. A redundant stopRecord with both flags already clear logs the
// "not start" line once more.
TEST_F(QVAudioUnitProcessTest, StartAndStopFlagMatrix) {
    auto& session = os::AudioSession::sharedInstance();
    process->startSpeaker();
    drain();
    EXPECT_TRUE(process->isRunning());
    EXPECT_EQ(session.category(), os::AVAudioSessionCategoryPlayback);
    EXPECT_TRUE(session.isActive());
    // 0.02 s at 16000 Hz is 320 frames per period, the unit the sample checks below rely on.
    EXPECT_DOUBLE_EQ(session.preferredIOBufferDuration(), 0.02);

    process->startRecord();
    drain();
    EXPECT_TRUE(process->isRunning());
    EXPECT_EQ(session.category(), os::AVAudioSessionCategoryPlayAndRecord);

    // The category follows the record flag only.
    process->startSpeaker();
    drain();
    EXPECT_EQ(session.category(), os::AVAudioSessionCategoryPlayAndRecord);

    process->stopRecord();
    drain();
    EXPECT_TRUE(process->isRunning());
    EXPECT_EQ(session.category(), os::AVAudioSessionCategoryPlayback);

    process->stopSpeaker();
    drain();
    EXPECT_FALSE(process->isRunning());
    EXPECT_FALSE(process->hasAudioUnit());
    EXPECT_TRUE(log.contains("[QVAudioUnitProcess] record and speaker all close, so not start!"));

    log.clear();
    process->stopRecord();
    drain();
    EXPECT_FALSE(process->isRunning());
    EXPECT_EQ(log.count("[QVAudioUnitProcess] record and speaker all close, so not start!"), 1u);
}

// In these cases port 0 (the receiver) gives options 5 and any other answer gives 13. Default mode
// appears only for port 0 on the built-in speaker. No delegate behaves like an unanswered port.
TEST_F(QVAudioUnitProcessTest, RecordCategoryOptionsAndModeTable) {
    struct Case {
        bool haveDelegate;
        std::optional<int32_t> port;
        const char* output;
        unsigned long options;
        const char* mode;
    } cases[] = {
        {true, 0, os::AVAudioSessionPortBuiltInSpeaker, 5, os::AVAudioSessionModeDefault},
        {true, 0, os::AVAudioSessionPortHeadphones, 5, os::AVAudioSessionModeVideoChat},
        {true, 0, os::AVAudioSessionPortBluetoothHFP, 5, os::AVAudioSessionModeVideoChat},
        {true, 2, os::AVAudioSessionPortBuiltInSpeaker, 13, os::AVAudioSessionModeVideoChat},
        {true, 2, os::AVAudioSessionPortHeadphones, 13, os::AVAudioSessionModeVideoChat},
        {true, 2, os::AVAudioSessionPortBluetoothA2DP, 13, os::AVAudioSessionModeVideoChat},
        {true, std::nullopt, os::AVAudioSessionPortBuiltInSpeaker, 13, os::AVAudioSessionModeVideoChat},
        {true, std::nullopt, os::AVAudioSessionPortHeadphones, 13, os::AVAudioSessionModeVideoChat},
        {false, std::nullopt, os::AVAudioSessionPortBuiltInSpeaker, 13, os::AVAudioSessionModeVideoChat},
    };
    auto& session = os::AudioSession::sharedInstance();
    // Each case installs its own delegate and route before setRecordcategory, so the session shows
    // only that case.
    for (const Case& c : cases) {
        recorder->port = c.port;
        process->setAudioUnitRecordDelegate(c.haveDelegate ? recorder : nullptr);
        os::AudioSessionRoute route;
        route.outputs = {c.output};
        session.setCurrentRoute(route);
        process->setRecordcategory();
        SCOPED_TRACE(std::string(c.output) + " port " + (c.port ? std::to_string(*c.port) : "none"));
        EXPECT_EQ(session.category(), os::AVAudioSessionCategoryPlayAndRecord);
        EXPECT_EQ(session.categoryOptions(), c.options);
        EXPECT_EQ(session.mode(), c.mode);
    }
    // The play category restores options 13 and the Default mode.
    process->setPlayCategory();
    EXPECT_EQ(session.categoryOptions(), 13u);
    EXPECT_EQ(session.mode(), os::AVAudioSessionModeDefault);
}

// With the new player off, every volume is refused and the volume stays 1.0. With it on, values
// outside 0..1 are refused. 1.0 is refused while the volume is already 1.0, yet accepted after 0.
TEST_F(QVAudioUnitProcessTest, VolumeInSimpleAndMixerMode) {
    for (float v : {1.5f, -0.1f, 1.0f, 0.0f, 0.5f})
        EXPECT_FALSE(process->adjustSpeakerVolumeTo(v)) << v;
    EXPECT_FLOAT_EQ(process->currentSpeakerVolume(), 1.0f);

    QVCommonGlobalConfig::sharedInstance().setUseNewAudioPlayer(true);
    struct Step {
        float volume;
        bool accepted;
    } steps[] = {{1.5f, false}, {-0.1f, false}, {1.0f, false}, {0.0f, true}, {1.0f, true}};
    for (const Step& s : steps)
        EXPECT_EQ(process->adjustSpeakerVolumeTo(s.volume), s.accepted) << s.volume;
    EXPECT_FLOAT_EQ(process->currentSpeakerVolume(), 1.0f);

    // Volume 0 on a running mixer graph: the speaker hears silence.
    process->startSpeaker();
    drain();
    ASSERT_TRUE(process->isRunning());
    // More than two callbacks means the graph is rendering before the volume changes.
    ASSERT_TRUE(waitUntil([&] { return player->calls > 2; }));
    EXPECT_TRUE(process->adjustSpeakerVolumeTo(0.0f));
    int seen = player->calls;
    // More than three further callbacks leave time for the tail of the file to be rendered at
    // volume 0.
    ASSERT_TRUE(waitUntil([&] { return player->calls > seen + 3; }));
    process->stopSpeaker();
    drain();
    auto samples = wavSamples();
    // At least four periods of 320 samples.
    ASSERT_GE(samples.size(), 320u * 4);
    // The last periods were rendered at volume 0.
    for (size_t i = samples.size() - 320 * 2; i < samples.size(); ++i)
        ASSERT_EQ(samples[i], 0) << i;
    EXPECT_TRUE(std::find(samples.begin(), samples.end(), 1000) != samples.end());
}

// The switch is read when a unit is built. Adjusting on the running simple unit returns true but
// finds no mixer, and the stored 0.5 is applied once the next start builds the mixer graph.
TEST_F(QVAudioUnitProcessTest, MixerSwitchTakesEffectAtTheNextBuild) {
    process->startSpeaker();
    drain();
    ASSERT_TRUE(process->isRunning());
    QVCommonGlobalConfig::sharedInstance().setUseNewAudioPlayer(true);
    // The running simple unit has no mixer: the volume waits for the next build.
    EXPECT_TRUE(process->adjustSpeakerVolumeTo(0.5f));
    EXPECT_TRUE(log.contains("[QVAudioUnitProcess] speaker mixerAudioUnit == NULL"));
    process->stopSpeaker();
    drain();
    EXPECT_TRUE(log.contains("useNewAudioPlayer changed while the unit was built"));
    process->startSpeaker();
    drain();
    EXPECT_TRUE(log.contains("[QVAudioUnitProcess] initAudioUnitWithMixer"));
    EXPECT_TRUE(log.contains("speaker initAudioUnitWithMixer：0 - volume set:0.500000"));
}

// In this table, reasons 1, 2, 4, 6 and 7 rebuild the unit once and 0, 3, 5 and 8 do not. The
// process keeps running either way, and reason 0 is logged as unknown.
TEST_F(QVAudioUnitProcessTest, RouteChangeReasonsRestartOrNot) {
    process->startSpeaker();
    drain();
    ASSERT_TRUE(process->isRunning());
    const std::pair<int, bool> reasons[] = {{0, false}, {1, true}, {2, true}, {3, false}, {4, true},
                                            {5, false}, {6, true}, {7, true}, {8, false}};
    for (auto [reason, restarts] : reasons) {
        log.clear();
        os::NotificationCenter::defaultCenter().postNotification(
            os::AVAudioSessionRouteChangeNotification, nullptr,
            {{os::AVAudioSessionRouteChangeReasonKey, reason}});
        drain();
        EXPECT_EQ(log.count("[QVAudioUnitProcess] destroyAudioResources"), restarts ? 1u : 0u) << reason;
        EXPECT_TRUE(process->isRunning()) << reason;
    }
    EXPECT_TRUE(log.contains("reason is The reason for the change is unknown."));
}

// An interruption that ends in the background neither restarts nor resets. Becoming active
// restarts the unit, clears the interrupt flag and resets play data once, before the process runs.
TEST_F(QVAudioUnitProcessTest, InterruptionEndedInBackgroundRestartsAtForeground) {
    process->startSpeaker();
    drain();
    ASSERT_TRUE(process->isRunning());
    auto& center = os::NotificationCenter::defaultCenter();
    center.postNotification(
        os::AVAudioSessionInterruptionNotification, nullptr,
        {{os::AVAudioSessionInterruptionTypeKey, os::AVAudioSessionInterruptionTypeBegan}});
    drain();
    EXPECT_FALSE(process->isRunning());
    EXPECT_TRUE(process->isRunningByInterrupt());

    os::Application::shared().setApplicationState(os::Application::State::Background);
    center.postNotification(
        os::AVAudioSessionInterruptionNotification, nullptr,
        {{os::AVAudioSessionInterruptionTypeKey, os::AVAudioSessionInterruptionTypeEnded}});
    drain();
    EXPECT_FALSE(process->isRunning());
    EXPECT_EQ(player->resets, 0);

    os::Application::shared().setApplicationState(os::Application::State::Active);
    // The change to Active leads to queued work; drain waits for it.
    drain();
    EXPECT_TRUE(process->isRunning());
    EXPECT_FALSE(process->isRunningByInterrupt());
    EXPECT_EQ(player->resets, 1);
    EXPECT_TRUE(player->resetBeforeStart);
}

// Below 10.3 the suspended flag is ignored and the normal handler path runs. From 10.3 the handler
// logs synchronously and defers the restart to the main queue, so the test must pump the main run
// loop.
TEST_F(QVAudioUnitProcessTest, WasSuspendedRestartsOnTheMainThreadFrom10_3) {
    process->startSpeaker();
    drain();
    auto& center = os::NotificationCenter::defaultCenter();
    const nlohmann::json info = {
        {os::AVAudioSessionInterruptionWasSuspendedKey, true},
        {os::AVAudioSessionInterruptionTypeKey, os::AVAudioSessionInterruptionTypeEnded}};

    os::Device::setSystemVersion("10.2");
    center.postNotification(os::AVAudioSessionInterruptionNotification, nullptr, info);
    drain();
    EXPECT_FALSE(log.contains("AVAudioSessionInterruptionWasSuspendedKey is YES"));
    EXPECT_TRUE(log.contains("handleInterruption: AVAudioSessionInterruptionNotification"));

    log.clear();
    os::Device::setSystemVersion("18.0");
    center.postNotification(os::AVAudioSessionInterruptionNotification, nullptr, info);
    EXPECT_TRUE(log.contains("[QVAudioUnitProcess] AVAudioSessionInterruptionWasSuspendedKey is YES"));
    EXPECT_FALSE(log.contains("handleInterruption: AVAudioSessionInterruptionNotification"));
    // Equal delays keep their order: once this marker ran, the restart was queued.
    std::atomic<bool> marker{false};
    os::DispatchQueue::main()->asyncAfter(std::chrono::milliseconds(50), [&] { marker = true; });
    // Main-queue work runs only while this run loop is pumped; the 20 s limit keeps a missing
    // restart from hanging the test.
    ASSERT_TRUE(os::RunLoop::main().runUntil([&] { return marker.load(); }, std::chrono::seconds(20)));
    drain();
    EXPECT_TRUE(process->isRunning());
    // Exactly one teardown shows the deferred restart rebuilt the unit once.
    EXPECT_EQ(log.count("[QVAudioUnitProcess] destroyAudioResources"), 1u);
}

// Mute is set before the start. Every written sample is 0 even though FillPlayer writes 1000.
TEST_F(QVAudioUnitProcessTest, MuteWritesZerosThoughTheDelegateFilled) {
    process->speakerMute(true);
    process->startSpeaker();
    drain();
    ASSERT_TRUE(waitUntil([&] { return player->calls > 4; }));
    process->stopSpeaker();
    drain();
    auto samples = wavSamples();
    ASSERT_GE(samples.size(), 320u * 4);
    for (int16_t s : samples)
        ASSERT_EQ(s, 0);
}

// Waits for one full pass of the 8000-byte file plus 640 bytes. The i % mic.size() comparison thus
// checks that the input wraps around with no gap or reordering.
TEST_F(QVAudioUnitProcessTest, RecordDelegateGetsTheMicrophoneInOrder) {
    process->startRecord();
    drain();
    ASSERT_TRUE(process->isRunning());
    ASSERT_TRUE(waitUntil([&] { return recorder->size() >= mic.size() + 640; }));
    process->stopRecord();
    drain();
    std::lock_guard<std::mutex> lock(recorder->mutex);
    for (size_t i = 0; i < recorder->bytes.size(); ++i)
        ASSERT_EQ(recorder->bytes[i], mic[i % mic.size()]) << i;
}

// An unwritable output path makes AudioOutputUnitStart fail, so the process does not run. A later
// start() with valid settings rebuilds the unit, and the single teardown shows the failed unit was
// disposed first. The speaker flag from the first call is still set.
TEST_F(QVAudioUnitProcessTest, FailedStartIsDisposedBeforeTheNextBuild) {
    os::AudioDeviceSettings broken = settings;
    broken.outputPath = ::testing::TempDir() + "no/such/dir/out.wav";
    os::AudioDevice::setSettings(broken);
    process->startSpeaker();
    drain();
    EXPECT_FALSE(process->isRunning());
    EXPECT_TRUE(log.contains("[QVAudioUnitProcess] _start initAudioUnit failed"));
    EXPECT_TRUE(log.contains("checkStatus msg:AudioOutputUnitStart status:"));

    os::AudioDevice::setSettings(settings);
    log.clear();
    process->start();
    drain();
    EXPECT_TRUE(process->isRunning());
    EXPECT_EQ(log.count("[QVAudioUnitProcess] destroyAudioResources"), 1u);
}

// After destroy, a later startSpeaker builds but is stopped by the isDestroy check that follows
// initAudioUnit, so the instance never runs again.
TEST_F(QVAudioUnitProcessTest, DestroyedPrivateInstanceStopsFeedingAndNeverStarts) {
    process->startSpeaker();
    drain();
    process->destroy();
    EXPECT_TRUE(process->isDestroy());
    EXPECT_FALSE(process->isRunning());
    process->startSpeaker();
    drain();
    EXPECT_FALSE(process->isRunning());
    EXPECT_TRUE(log.contains("[QVAudioUnitProcess] _start after initAudioUnit isDestroy"));
}

} // namespace qv_audio_unit_process_test
