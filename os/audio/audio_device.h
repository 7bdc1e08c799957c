// The full-duplex voice-processing audio unit (Audio Toolbox's role), made
// of our own: no sound card is needed. Its I/O thread paces in real time on
// the monotonic clock (absolute deadlines, no drift) and, once a period
// (the session's I/O buffer duration times the stream rate: 20 ms, 320
// frames at 16 kHz), pulls one period of speaker PCM through the render
// callback and hands one period of microphone PCM to the input callback.
// Where the speaker PCM goes and where the microphone PCM comes from is the
// process-wide AudioDeviceSettings: discarded or appended to a WAV file;
// read from a WAV or raw file (looped), a generated tone, or silence.
//
// Every configuration call answers a status (0 or a negative error) as the
// platform's unit does. Configuration and start/stop come from one control
// thread at a time; the callbacks run on the device's I/O thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace os {

struct AudioBuffer {
    uint32_t mNumberChannels = 1;
    uint32_t mDataByteSize = 0;
    void* mData = nullptr;
};

struct AudioBufferList {
    uint32_t mNumberBuffers = 1;
    AudioBuffer mBuffers[1];
};

// Linear PCM format (the unit only takes 16-bit signed packed mono).
struct AudioStreamBasicDescription {
    double mSampleRate = 16000;
    uint32_t mFormatFlags = 12; // signed integer + packed
    uint32_t mBytesPerPacket = 2;
    uint32_t mFramesPerPacket = 1;
    uint32_t mBytesPerFrame = 2;
    uint32_t mChannelsPerFrame = 1;
    uint32_t mBitsPerChannel = 16;
};

// context, action flags, bus number, frame count, buffers → status.
using AURenderCallback = int (*)(void* context, uint32_t* flags, uint32_t bus, uint32_t frames,
                                 AudioBufferList* data);

enum class AudioUnitScope { Input, Output };

inline constexpr int kAudioUnitErr_InvalidProperty = -10879;
inline constexpr int kAudioUnitErr_InvalidElement = -10877;
inline constexpr int kAudioUnitErr_Uninitialized = -10867;
inline constexpr int kAudioUnitErr_CannotDoInCurrentContext = -10863;
inline constexpr int kAudioUnitErr_FormatNotSupported = -10868;
inline constexpr int kAudioUnitErr_NoConnection = -10876;
inline constexpr int kAudioFileErr_Open = -43;

struct AudioDeviceSettings {
    enum class Output { Discard, WavFile };
    enum class Input { Silence, File, Tone };
    Output output = Output::Discard;
    std::string outputPath; // the WAV file (Output::WavFile)
    Input input = Input::Silence;
    std::string inputPath; // a WAV file (by its header) or raw 16-bit mono PCM
    double toneHz = 440;   // Input::Tone
    double toneAmplitude = 0.5;
};

// Where a WAV file's 16-bit PCM lies. Answers 0, or -1 for anything that is
// not a RIFF/WAVE file with 16-bit PCM and a data chunk inside the bytes.
struct WavPcmInfo {
    uint32_t sampleRate = 0;
    uint16_t channels = 0;
    size_t dataOffset = 0;
    size_t dataLength = 0;
};
int parseWavPcm(const uint8_t* bytes, size_t length, WavPcmInfo* info);

class AudioMixer;

class AudioDevice {
public:
    // The settings every device started from now on uses; a new output path
    // is truncated at the next start, and later starts append to it.
    static void setSettings(const AudioDeviceSettings& settings);
    static AudioDeviceSettings settings();
    // Bytes written to the current WAV output so far (tests wait on it).
    static uint64_t outputBytesWritten();

    // Instantiates a device ("AudioComponentInstanceNew").
    static int create(std::unique_ptr<AudioDevice>* device);
    ~AudioDevice();
    AudioDevice(const AudioDevice&) = delete;
    AudioDevice& operator=(const AudioDevice&) = delete;

    // Element 1 input scope: the microphone; element 0 output scope: the
    // speaker.
    int setEnableIO(AudioUnitScope scope, uint32_t element, uint32_t enable);
    // Input scope element 0: the speaker PCM we render; output scope element
    // 1: the microphone PCM handed to us.
    int setStreamFormat(AudioUnitScope scope, uint32_t element, const AudioStreamBasicDescription& format);
    int setRenderCallback(AURenderCallback callback, void* context);
    int setInputCallback(AURenderCallback callback, void* context);
    // Puts the mixer's gain stage between the render callback and the device
    // (a graph connection); null removes it.
    int connectMixer(AudioMixer* mixer);

    int initialize();
    int start();
    int stop();
    int uninitialize();
    bool isRunning() const { return m_running.load(); }

    // From the input callback: renders the captured period of bus 1 into the
    // list; a buffer without data gets the device's own memory.
    int render(uint32_t* flags, uint32_t bus, uint32_t frames, AudioBufferList* data);

private:
    AudioDevice() = default;
    void ioThread();
    void loadInput();
    void fillInput(uint32_t frames);

    bool m_inputEnabled = false;
    bool m_outputEnabled = true;
    AudioStreamBasicDescription m_outputFormat;
    AudioStreamBasicDescription m_inputFormat;
    AURenderCallback m_renderCallback = nullptr;
    void* m_renderContext = nullptr;
    AURenderCallback m_inputCallback = nullptr;
    void* m_inputContext = nullptr;
    AudioMixer* m_mixer = nullptr;
    bool m_initialized = false;

    std::atomic<bool> m_running{false};
    std::mutex m_stopMutex;
    std::condition_variable m_stopCondition;
    bool m_stopRequested = false; // guarded by m_stopMutex
    std::thread m_thread;

    // I/O thread only while running.
    std::vector<int16_t> m_outputSamples;
    std::vector<int16_t> m_captureSamples;
    uint32_t m_captureFrames = 0;
    std::vector<int16_t> m_inputSource;
    size_t m_inputPosition = 0;
    uint64_t m_tonePhase = 0;
    AudioDeviceSettings m_settings;
};

// The multichannel mixer of the graph: a software gain stage, one input.
class AudioMixer {
public:
    int setElementCount(uint32_t count);
    int setStreamFormat(AudioUnitScope scope, uint32_t element, const AudioStreamBasicDescription& format);
    int setInputCallback(uint32_t element, AURenderCallback callback, void* context);
    // The volume parameter of input 0, 0.0 to 1.0.
    int setVolume(uint32_t element, float volume);
    float volume() const { return m_volume.load(); }

    // Pulls the input and applies the gain (I/O thread).
    int render(uint32_t* flags, uint32_t frames, AudioBufferList* data);
    // Multiplies 16-bit samples by the gain and clamps them.
    static void applyGain(int16_t* samples, size_t count, float gain);

private:
    AURenderCallback m_callback = nullptr;
    void* m_context = nullptr;
    std::atomic<float> m_volume{1.0f};
};

// The audio graph of mixer mode: a voice-processing I/O node fed by a mixer
// node. Owns both units.
class AudioGraph {
public:
    enum class NodeType { VoiceProcessingIO, MultiChannelMixer };
    static int create(std::unique_ptr<AudioGraph>* graph);
    int addNode(NodeType type, int32_t* node);
    int open();
    int nodeInfo(int32_t node, AudioDevice** device, AudioMixer** mixer);
    int setNodeInputCallback(int32_t node, uint32_t element, AURenderCallback callback, void* context);
    int connectNodeInput(int32_t source, uint32_t sourceOutput, int32_t dest, uint32_t destInput);
    int initialize();
    int start();
    int stop();
    int uninitialize();
    int close();

private:
    AudioGraph() = default;
    bool m_open = false;
    int32_t m_ioNode = 0;
    int32_t m_mixerNode = 0;
    std::unique_ptr<AudioDevice> m_device;
    std::unique_ptr<AudioMixer> m_mixer;
};

} // namespace os
