/*
 * Builds a software full-duplex audio unit. AudioDevice is configured from a control thread, then
 * start copies the process-wide settings, opens the shared WAV sink if needed, loads the input
 * source and spawns an I/O thread. Each period, that thread fills the capture buffer and calls the
 * input callback, which fetches the samples through render. It then pulls speaker samples from the
 * mixer or the render callback and appends them to the sink. AudioMixer adds a Q15 gain stage.
 * AudioGraph owns one device and one mixer and wires the mixer's output to the device.
 */
#include "os/audio/audio_device.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "os/audio/audio_session.h"

namespace os {

namespace {

// The process-wide output sink: one WAV file kept open across device
// restarts, its header brought up to date at every stop.
struct AudioDeviceSink {
    // One sink is shared by every device; both control calls and I/O threads lock this mutex
    // before touching the file or the counters.
    std::mutex mutex;
    AudioDeviceSettings settings; // guarded by mutex, like the fields below
    FILE* file = nullptr;
    // Counts PCM bytes appended since the file was opened; setSettings and each fresh open reset
    // it to zero.
    uint64_t dataBytes = 0;
    // Taken from the output format of the device that opened the file; later starts that append to
    // the same file keep this header rate.
    uint32_t sampleRate = 16000;
};

AudioDeviceSink& deviceSink() {
    static AudioDeviceSink* sink = new AudioDeviceSink();
    return *sink;
}

// WAV stores its integers little-endian, least significant byte first, whatever the host's byte
// order.
void putLE32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void putLE16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

uint32_t getLE32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint16_t getLE16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Called with the sink's mutex held.
void writeWavHeader(AudioDeviceSink& sink) {
    // This is the 44-byte canonical header: the RIFF size is data plus 36, there is a 16-byte fmt
    // chunk with format 1 (PCM), one channel, the rate, a byte rate of rate times 2, a block align
    // of 2 and 16 bits. At 16000 Hz the byte rate is 32000. The sizes are capped at the 32-bit
    // maximum because dataBytes is 64-bit.
    uint8_t h[44];
    std::memcpy(h, "RIFF", 4);
    putLE32(h + 4, static_cast<uint32_t>(std::min<uint64_t>(sink.dataBytes + 36, 0xFFFFFFFFu)));
    std::memcpy(h + 8, "WAVEfmt ", 8);
    putLE32(h + 16, 16);
    putLE16(h + 20, 1);
    putLE16(h + 22, 1);
    putLE32(h + 24, sink.sampleRate);
    putLE32(h + 28, sink.sampleRate * 2);
    putLE16(h + 32, 2);
    putLE16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    putLE32(h + 40, static_cast<uint32_t>(std::min<uint64_t>(sink.dataBytes, 0xFFFFFFFFu - 36)));
    // Records the write position, rewrites the header at offset 0, and returns to the end. For a
    // file just opened, ftell gives 0 and writing resumes at 44; a failed ftell (-1) also lands at
    // 44.
    long end = std::ftell(sink.file);
    std::fseek(sink.file, 0, SEEK_SET);
    std::fwrite(h, 1, sizeof h, sink.file);
    std::fseek(sink.file, end < 44 ? 44 : end, SEEK_SET);
    // Flushing leaves the on-disk file a valid WAV that covers every byte written so far, even
    // while the file stays open.
    std::fflush(sink.file);
}

// Rewrites the header one last time before closing; with no open file it does nothing.
void closeSinkLocked(AudioDeviceSink& sink) {
    if (sink.file) {
        writeWavHeader(sink);
        std::fclose(sink.file);
        sink.file = nullptr;
    }
}

} // namespace

// Walks the chunks after the 12-byte RIFF/WAVE preamble. Each chunk is an id plus a LE32 size. A
// fmt chunk must come before the data chunk, and the first data chunk ends the search. Format tag
// 1 or 0xFFFE is accepted, but only with 16 bits and at least one channel.
int parseWavPcm(const uint8_t* bytes, size_t length, WavPcmInfo* info) {
    if (!bytes || length < 12 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0)
        return -1;
    bool haveFormat = false;
    WavPcmInfo found;
    size_t pos = 12;
    // pos never exceeds length, because each advance is checked below first, so this unsigned
    // subtraction cannot wrap.
    while (length - pos >= 8) {
        const uint8_t* chunk = bytes + pos;
        // The size is widened to 64 bits so that body + size + padding below cannot wrap for any
        // 32-bit size.
        uint64_t size = getLE32(chunk + 4);
        size_t body = pos + 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            // The 16 bytes read below must be both declared in the chunk and present in the
            // buffer.
            if (size < 16 || length - body < 16)
                return -1;
            uint16_t format = getLE16(bytes + body);
            found.channels = getLE16(bytes + body + 2);
            found.sampleRate = getLE32(bytes + body + 4);
            uint16_t bits = getLE16(bytes + body + 14);
            if ((format != 1 && format != 0xFFFE) || bits != 16 || found.channels == 0)
                return -1;
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat)
                return -1;
            // With a canonical header this offset is 44. If the header claims 1000 data bytes but
            // only 600 follow, dataLength becomes 600.
            found.dataOffset = body;
            // A header written before its data was complete may overstate it.
            found.dataLength = static_cast<size_t>(std::min<uint64_t>(size, length - body));
            *info = found;
            return 0;
        }
        // Chunk bodies are padded to an even length. A 3-byte chunk at pos 12 puts the next chunk
        // at 12 + 8 + 3 + 1 = 24.
        uint64_t next = body + size + (size & 1);
        if (next > length)
            return -1;
        pos = static_cast<size_t>(next);
    }
    // Reaching the end without a data chunk, even after a valid fmt chunk, fails.
    return -1;
}

// Closing here finalizes the old file's header. The next start then opens the new path with "wb",
// which truncates it. A device already running keeps its copied settings, but its writes are
// skipped while no file is open.
void AudioDevice::setSettings(const AudioDeviceSettings& settings) {
    AudioDeviceSink& sink = deviceSink();
    std::lock_guard<std::mutex> lock(sink.mutex);
    closeSinkLocked(sink);
    sink.settings = settings;
    sink.dataBytes = 0;
}

AudioDeviceSettings AudioDevice::settings() {
    AudioDeviceSink& sink = deviceSink();
    std::lock_guard<std::mutex> lock(sink.mutex);
    return sink.settings;
}

uint64_t AudioDevice::outputBytesWritten() {
    AudioDeviceSink& sink = deviceSink();
    std::lock_guard<std::mutex> lock(sink.mutex);
    return sink.dataBytes;
}

// A null out-pointer is rejected with InvalidProperty; otherwise the caller owns the new device.
int AudioDevice::create(std::unique_ptr<AudioDevice>* device) {
    if (!device)
        return kAudioUnitErr_InvalidProperty;
    device->reset(new AudioDevice());
    return 0;
}

AudioDevice::~AudioDevice() {
    stop();
}

// Refused while running, because the I/O thread reads the enable flags without a lock.
int AudioDevice::setEnableIO(AudioUnitScope scope, uint32_t element, uint32_t enable) {
    if (m_running)
        return kAudioUnitErr_CannotDoInCurrentContext;
    if (scope == AudioUnitScope::Input && element == 1)
        m_inputEnabled = enable != 0;
    else if (scope == AudioUnitScope::Output && element == 0)
        m_outputEnabled = enable != 0;
    else
        return kAudioUnitErr_InvalidElement;
    return 0;
}

int AudioDevice::setStreamFormat(AudioUnitScope scope, uint32_t element,
                                 const AudioStreamBasicDescription& format) {
    if (m_running)
        return kAudioUnitErr_CannotDoInCurrentContext;
    // Only 16-bit mono with 2 bytes per frame, at 8000 to 192000 Hz, is taken. A NaN rate fails
    // this negated range test.
    if (format.mBitsPerChannel != 16 || format.mChannelsPerFrame != 1 || format.mBytesPerFrame != 2 ||
        !(format.mSampleRate >= 8000 && format.mSampleRate <= 192000))
        return kAudioUnitErr_FormatNotSupported;
    // The scopes cross over: input scope element 0 is what we render for the speaker, and output
    // scope element 1 is what the microphone hands us.
    if (scope == AudioUnitScope::Input && element == 0)
        m_outputFormat = format;
    else if (scope == AudioUnitScope::Output && element == 1)
        m_inputFormat = format;
    else
        return kAudioUnitErr_InvalidElement;
    return 0;
}

int AudioDevice::setRenderCallback(AURenderCallback callback, void* context) {
    if (m_running)
        return kAudioUnitErr_CannotDoInCurrentContext;
    m_renderCallback = callback;
    m_renderContext = context;
    return 0;
}

int AudioDevice::setInputCallback(AURenderCallback callback, void* context) {
    if (m_running)
        return kAudioUnitErr_CannotDoInCurrentContext;
    m_inputCallback = callback;
    m_inputContext = context;
    return 0;
}

int AudioDevice::connectMixer(AudioMixer* mixer) {
    if (m_running)
        return kAudioUnitErr_CannotDoInCurrentContext;
    m_mixer = mixer;
    return 0;
}

// This only sets a flag, but start refuses to run until it is set.
int AudioDevice::initialize() {
    m_initialized = true;
    return 0;
}

int AudioDevice::uninitialize() {
    stop();
    m_initialized = false;
    return 0;
}

// Each start resets the position and the tone phase, so playback begins again from the start of
// the file or the tone. An unreadable file yields no bytes and so silence. A file that fails WAV
// parsing is taken whole as raw PCM, and a trailing odd byte is dropped by the division by 2.
void AudioDevice::loadInput() {
    m_inputSource.clear();
    m_inputPosition = 0;
    m_tonePhase = 0;
    if (m_settings.input != AudioDeviceSettings::Input::File)
        return;
    std::ifstream in(m_settings.inputPath, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    WavPcmInfo info;
    size_t offset = 0;
    size_t length = bytes.size();
    if (parseWavPcm(bytes.data(), bytes.size(), &info) == 0) {
        offset = info.dataOffset;
        length = info.dataLength;
    }
    m_inputSource.resize(length / 2);
    if (!m_inputSource.empty())
        std::memcpy(m_inputSource.data(), bytes.data() + offset, m_inputSource.size() * 2);
}

// Calling start while already running answers 0 and changes nothing. The settings are copied once
// here and used by the I/O thread for the whole run.
int AudioDevice::start() {
    if (!m_initialized)
        return kAudioUnitErr_Uninitialized;
    if (m_running)
        return 0;
    m_settings = settings();
    if (m_outputEnabled && m_settings.output == AudioDeviceSettings::Output::WavFile) {
        AudioDeviceSink& sink = deviceSink();
        std::lock_guard<std::mutex> lock(sink.mutex);
        // The file is opened only if no other device or earlier run has it open, so a restart
        // appends to the same file. The header goes out at once, so even an empty capture is a
        // valid WAV.
        if (!sink.file) {
            sink.file = std::fopen(sink.settings.outputPath.c_str(), "wb");
            // If the open fails, no thread is started and the device stays stopped.
            if (!sink.file)
                return kAudioFileErr_Open;
            sink.sampleRate = static_cast<uint32_t>(m_outputFormat.mSampleRate);
            sink.dataBytes = 0;
            writeWavHeader(sink);
        }
    }
    loadInput();
    {
        // The flag left true by the previous stop is cleared before the thread starts; otherwise
        // the new thread would exit at its first wait.
        std::lock_guard<std::mutex> lock(m_stopMutex);
        m_stopRequested = false;
    }
    // Set before the thread exists, so isRunning is already true when start returns.
    m_running = true;
    m_thread = std::thread(&AudioDevice::ioThread, this);
    return 0;
}

// With no joinable thread (never started, or already stopped) this answers 0. Notifying after
// setting the flag wakes the wait at once instead of letting it sleep out the rest of the period.
int AudioDevice::stop() {
    if (!m_thread.joinable())
        return 0;
    {
        std::lock_guard<std::mutex> lock(m_stopMutex);
        m_stopRequested = true;
    }
    m_stopCondition.notify_all();
    m_thread.join();
    m_running = false;
    AudioDeviceSink& sink = deviceSink();
    std::lock_guard<std::mutex> lock(sink.mutex);
    // The header is brought up to date, but the file stays open so that later starts can append to
    // it.
    if (sink.file)
        writeWavHeader(sink);
    return 0;
}

// Refills the capture buffer for one period; for Silence, the zeros from assign are left as they
// are. For Tone, sample n is round(A·sin(2π·f·n/rate)). Because the phase counter keeps running
// across periods, the wave has no seams: 440 Hz at amplitude 0.5 peaks near ±16384. For File,
// reading wraps to the start when it reaches the end, so the file loops.
void AudioDevice::fillInput(uint32_t frames) {
    m_captureSamples.assign(frames, 0);
    m_captureFrames = frames;
    switch (m_settings.input) {
    case AudioDeviceSettings::Input::Silence:
        break;
    case AudioDeviceSettings::Input::Tone: {
        const double rate = m_inputFormat.mSampleRate;
        const double amplitude = 32767.0 * std::clamp(m_settings.toneAmplitude, 0.0, 1.0);
        for (uint32_t i = 0; i < frames; ++i, ++m_tonePhase)
            m_captureSamples[i] = static_cast<int16_t>(
                std::lround(amplitude * std::sin(2 * M_PI * m_settings.toneHz *
                                                 static_cast<double>(m_tonePhase) / rate)));
        break;
    }
    case AudioDeviceSettings::Input::File:
        if (m_inputSource.empty())
            break;
        for (uint32_t i = 0; i < frames; ++i) {
            m_captureSamples[i] = m_inputSource[m_inputPosition];
            if (++m_inputPosition == m_inputSource.size())
                m_inputPosition = 0;
        }
        break;
    }
}

// Only bus 1 with input enabled is served, and the request cannot be larger than the captured
// period. A buffer with null mData is pointed at the device's own samples, which stay valid only
// until the next period refills them. Otherwise the caller's buffer must hold frames·2 bytes, for
// example 640 bytes for 320 frames.
int AudioDevice::render(uint32_t* flags, uint32_t bus, uint32_t frames, AudioBufferList* data) {
    if (bus != 1 || !m_inputEnabled)
        return kAudioUnitErr_InvalidElement;
    if (!data || data->mNumberBuffers < 1 || frames > m_captureFrames)
        return kAudioUnitErr_CannotDoInCurrentContext;
    AudioBuffer& buffer = data->mBuffers[0];
    uint32_t bytes = frames * 2;
    if (!buffer.mData) {
        buffer.mData = m_captureSamples.data();
    } else {
        if (buffer.mDataByteSize < bytes)
            return kAudioUnitErr_CannotDoInCurrentContext;
        std::memcpy(buffer.mData, m_captureSamples.data(), bytes);
    }
    buffer.mDataByteSize = bytes;
    return 0;
}

// The input and output frame counts come from the session's buffer duration times each format's
// rate, rounded and at least 1. For example, 0.02 s at 16 kHz gives 320.
void AudioDevice::ioThread() {
    const double duration = AudioSession::sharedInstance().IOBufferDuration();
    const auto period = std::chrono::nanoseconds(static_cast<int64_t>(duration * 1e9));
    const uint32_t outFrames =
        std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(duration * m_outputFormat.mSampleRate)));
    const uint32_t inFrames =
        std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(duration * m_inputFormat.mSampleRate)));
    m_outputSamples.assign(outFrames, 0);
    // Reserving here keeps fillInput's assign from allocating inside the loop.
    m_captureSamples.reserve(inFrames);
    const bool writeWav = m_outputEnabled && m_settings.output == AudioDeviceSettings::Output::WavFile;

    // The deadlines start from now, so the first period runs one period after start.
    auto deadline = std::chrono::steady_clock::now();
    for (;;) {
        deadline += period; // absolute deadlines: late periods do not add up
        {
            std::unique_lock<std::mutex> lock(m_stopMutex);
            // wait_until with a predicate returns true only when a stop was requested. If the
            // thread falls behind, the deadline is already past, so the periods run back to back
            // until it catches up.
            if (m_stopCondition.wait_until(lock, deadline, [this] { return m_stopRequested; }))
                return;
        }
        if (m_inputEnabled) {
            fillInput(inFrames);
            if (m_inputCallback) {
                uint32_t flags = 0;
                // The input callback gets no buffer list; it is expected to call render to fetch
                // the captured samples.
                m_inputCallback(m_inputContext, &flags, 1, inFrames, nullptr);
            }
        }
        if (m_outputEnabled) {
            // The buffer is zeroed so that a missing or silent source writes silence. When
            // connected, the mixer takes precedence over the render callback.
            std::fill(m_outputSamples.begin(), m_outputSamples.end(), 0);
            AudioBufferList list;
            list.mBuffers[0].mNumberChannels = 1;
            list.mBuffers[0].mDataByteSize = outFrames * 2;
            list.mBuffers[0].mData = m_outputSamples.data();
            uint32_t flags = 0;
            if (m_mixer)
                m_mixer->render(&flags, outFrames, &list);
            else if (m_renderCallback)
                m_renderCallback(m_renderContext, &flags, 0, outFrames, &list);
            if (writeWav) {
                AudioDeviceSink& sink = deviceSink();
                std::lock_guard<std::mutex> lock(sink.mutex);
                // Bytes are counted only when the whole period was written, which keeps dataBytes
                // in step with the file.
                if (sink.file && std::fwrite(m_outputSamples.data(), 2, outFrames, sink.file) == outFrames)
                    sink.dataBytes += outFrames * 2;
            }
        }
    }
}

// The mixer supports exactly one input element.
int AudioMixer::setElementCount(uint32_t count) {
    return count == 1 ? 0 : kAudioUnitErr_InvalidProperty;
}

// Only element 0 with 16-bit mono is accepted. The scope and rate are not checked, and nothing is
// stored.
int AudioMixer::setStreamFormat(AudioUnitScope scope, uint32_t element,
                                const AudioStreamBasicDescription& format) {
    if (element != 0)
        return kAudioUnitErr_InvalidElement;
    if (format.mBitsPerChannel != 16 || format.mChannelsPerFrame != 1)
        return kAudioUnitErr_FormatNotSupported;
    return 0;
}

int AudioMixer::setInputCallback(uint32_t element, AURenderCallback callback, void* context) {
    if (element != 0)
        return kAudioUnitErr_InvalidElement;
    m_callback = callback;
    m_context = context;
    return 0;
}

int AudioMixer::setVolume(uint32_t element, float volume) {
    if (element != 0)
        return kAudioUnitErr_InvalidElement;
    // The negated form also rejects NaN.
    if (!(volume >= 0.0f && volume <= 1.0f))
        return kAudioUnitErr_InvalidProperty;
    m_volume = volume;
    return 0;
}

// Uses g = round(gain·32768) and v = (s·g + 16384) >> 15. With gain 0.5, g is 16384, and a sample
// of 1001 gives (16400384 + 16384) >> 15 = 501.
void AudioMixer::applyGain(int16_t* samples, size_t count, float gain) {
    // Fixed point (Q15 with rounding) keeps the stage cheap per sample.
    const int32_t g = static_cast<int32_t>(std::lround(static_cast<double>(gain) * 32768.0));
    for (size_t i = 0; i < count; ++i) {
        int32_t v = (static_cast<int32_t>(samples[i]) * g + (1 << 14)) >> 15;
        samples[i] = static_cast<int16_t>(std::clamp<int32_t>(v, -32768, 32767));
    }
}

// The mixer's volume is atomic because setVolume runs on the control thread while render runs on
// the I/O thread. The gain is applied whatever status the callback returned, and unity gain is
// skipped.
int AudioMixer::render(uint32_t* flags, uint32_t frames, AudioBufferList* data) {
    if (!m_callback)
        return kAudioUnitErr_NoConnection;
    int status = m_callback(m_context, flags, 0, frames, data);
    float gain = m_volume.load();
    if (gain != 1.0f) {
        for (uint32_t b = 0; b < data->mNumberBuffers; ++b)
            applyGain(static_cast<int16_t*>(data->mBuffers[b].mData), data->mBuffers[b].mDataByteSize / 2,
                      gain);
    }
    return status;
}

int AudioGraph::create(std::unique_ptr<AudioGraph>* graph) {
    if (!graph)
        return kAudioUnitErr_InvalidProperty;
    graph->reset(new AudioGraph());
    return 0;
}

// Each node type may be added once, with the fixed ids 1 and 2; adding a second node of the same
// type answers InvalidProperty.
int AudioGraph::addNode(NodeType type, int32_t* node) {
    if (type == NodeType::VoiceProcessingIO) {
        if (m_ioNode)
            return kAudioUnitErr_InvalidProperty;
        m_ioNode = 1;
        *node = m_ioNode;
    } else {
        if (m_mixerNode)
            return kAudioUnitErr_InvalidProperty;
        m_mixerNode = 2;
        *node = m_mixerNode;
    }
    return 0;
}

// Creates units only for the nodes that were added; calling open again answers 0.
int AudioGraph::open() {
    if (m_open)
        return 0;
    if (m_ioNode && AudioDevice::create(&m_device) != 0)
        return kAudioUnitErr_InvalidProperty;
    if (m_mixerNode)
        m_mixer = std::make_unique<AudioMixer>();
    m_open = true;
    return 0;
}

int AudioGraph::nodeInfo(int32_t node, AudioDevice** device, AudioMixer** mixer) {
    if (!m_open)
        return kAudioUnitErr_Uninitialized;
    if (node == m_ioNode && device) {
        *device = m_device.get();
        return 0;
    }
    if (node == m_mixerNode && mixer) {
        *mixer = m_mixer.get();
        return 0;
    }
    return kAudioUnitErr_InvalidElement;
}

int AudioGraph::setNodeInputCallback(int32_t node, uint32_t element, AURenderCallback callback,
                                     void* context) {
    if (!m_open || node != m_mixerNode || !m_mixer)
        return kAudioUnitErr_InvalidElement;
    return m_mixer->setInputCallback(element, callback, context);
}

// Only the mixer's output 0 into the I/O node's input 0 can be connected.
int AudioGraph::connectNodeInput(int32_t source, uint32_t sourceOutput, int32_t dest, uint32_t destInput) {
    if (!m_open || source != m_mixerNode || dest != m_ioNode || sourceOutput != 0 || destInput != 0 ||
        !m_device)
        return kAudioUnitErr_InvalidElement;
    return m_device->connectMixer(m_mixer.get());
}

int AudioGraph::initialize() {
    return m_device ? m_device->initialize() : kAudioUnitErr_Uninitialized;
}

int AudioGraph::start() {
    return m_device ? m_device->start() : kAudioUnitErr_Uninitialized;
}

int AudioGraph::stop() {
    return m_device ? m_device->stop() : 0;
}

int AudioGraph::uninitialize() {
    return m_device ? m_device->uninitialize() : 0;
}

// The device is stopped and destroyed before the mixer it points to, so the I/O thread can no
// longer call into a freed mixer.
int AudioGraph::close() {
    if (m_device)
        m_device->uninitialize();
    m_device.reset();
    m_mixer.reset();
    m_open = false;
    return 0;
}

} // namespace os
