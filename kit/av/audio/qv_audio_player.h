// The PCM players. QVAudioUnitSteamer is the push player of the live and
// recorded sessions: decoded 16 kHz mono 16-bit chunks are queued from any
// thread and served to an audio unit process's render requests on its I/O
// thread. QVAudioUnitPlayer is a pull player for applications that make
// their own PCM: every render request of the shared process goes to its
// delegate. QVAudioFactory makes steamers.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "kit/av/audio/qv_audio_unit_process.h"
#include "kit/av/audio/qv_buffer_queue.h"
#include "kit/av/audio/qv_live_audio_configuration.h"
#include "kit/av/qv_weak_delegate.h"

// The push player interface the sessions play through.
class QVAudioPlayProtocol {
public:
    virtual ~QVAudioPlayProtocol() = default;
    // Any thread. Chunks over 5120 bytes, empty ones and those finding the
    // pool full are dropped.
    virtual void insertPCMDataToQueue(const uint8_t* data, uint32_t size, uint64_t timestamp) = 0;
    virtual bool reset() = 0;
    virtual bool pause() = 0;
    virtual bool resume() = 0;
    virtual bool speakerMute(bool mute) = 0;
    virtual bool adjustSpeakerVolumeTo(float volume) = 0;
    virtual float currentSpeakerVolume() = 0;
    virtual void printDebugInfo() = 0;
    // Chunks queued ahead of the one the queue keeps back.
    virtual uint32_t unprocessdNumber() = 0;
    // Bytes queued and not yet played (the core paces its audio by it).
    virtual uint32_t unprocessdByteSize() = 0;
    virtual void destroy() = 0;
    virtual unsigned long sessionCategoryOption() const = 0;
    virtual void setSessionCategoryOption(unsigned long options) = 0;
    virtual bool running() const = 0;
    virtual void setRunning(bool running) = 0;
};

class QVAudioUnitSteamer : public QVAudioPlayProtocol,
                           public QVAudioUnitProcessPlayProtocol,
                           public std::enable_shared_from_this<QVAudioUnitSteamer> {
public:
    // On the shared process.
    static std::shared_ptr<QVAudioUnitSteamer>
    initWithBasicDescription(const os::AudioStreamBasicDescription& format);
    // On a private process of its own.
    static std::shared_ptr<QVAudioUnitSteamer>
    initMultiWithBasicDescription(const os::AudioStreamBasicDescription& format);
    ~QVAudioUnitSteamer() override;

    void insertPCMDataToQueue(const uint8_t* data, uint32_t size, uint64_t timestamp) override;
    bool reset() override;
    bool pause() override;
    bool resume() override;
    bool speakerMute(bool mute) override;
    bool adjustSpeakerVolumeTo(float volume) override;
    float currentSpeakerVolume() override;
    void printDebugInfo() override {}
    uint32_t unprocessdNumber() override;
    uint32_t unprocessdByteSize() override;
    // On a private process: destroys it. On the shared process: stops only
    // the speaker path (a microphone running there goes on) and lets go.
    void destroy() override;
    unsigned long sessionCategoryOption() const override { return m_sessionCategoryOption; }
    void setSessionCategoryOption(unsigned long options) override { m_sessionCategoryOption = options; }
    bool running() const override { return m_running; }
    void setRunning(bool running) override;

    void setPlayCategory();
    QVBufferQueue& bufferQueue() { return *m_bufferQueue; }
    std::shared_ptr<QVAudioUnitProcess> audioUnit() const;
    uint64_t audioDataTotalSize() const { return m_audioDataTotalSize.load(); }

    // QVAudioUnitProcessPlayProtocol (I/O thread).
    void audioUnitOnGetData(uint32_t* flags, uint32_t frames, os::AudioBufferList* data) override;
    std::optional<int32_t> audioUnitPlaySampleRate() override { return 16000; }
    bool resetPlayData() override {
        reset();
        return true;
    }

private:
    QVAudioUnitSteamer(std::shared_ptr<QVAudioUnitProcess> process, bool shared);

    std::atomic<bool> m_running{false};
    std::atomic<unsigned long> m_sessionCategoryOption{0};
    std::unique_ptr<QVBufferQueue> m_bufferQueue;
    mutable std::mutex m_processMutex;
    std::shared_ptr<QVAudioUnitProcess> m_audioUnit; // guarded by m_processMutex
    const bool m_onSharedProcess;
    // Queue changes and the byte count move together under this lock, so a
    // reset can never be followed by a served read's subtraction.
    QVAdaptiveMutex m_lock;
    std::atomic<uint64_t> m_audioDataTotalSize{0};
    std::mutex m_runningMutex; // orders setRunning's compare and submit
};

// The application's side of QVAudioUnitPlayer; a member left empty is an
// operation the application does not implement.
struct QVAudioUnitPlayerDelegate {
    std::function<void(uint32_t* flags, uint32_t frames, os::AudioBufferList* data)> audioUnitOnGetData;
    std::function<void(int32_t channels, int32_t sampleRate, double duration)> audioUnitOnSetChannel;
};

class QVAudioUnitPlayer : public QVAudioUnitProcessPlayProtocol,
                          public std::enable_shared_from_this<QVAudioUnitPlayer> {
public:
    static std::shared_ptr<QVAudioUnitPlayer>
    initWithAudioConfiguration(const QVLiveAudioConfiguration& configuration);
    ~QVAudioUnitPlayer() override;

    void setDelegate(const std::shared_ptr<QVAudioUnitPlayerDelegate>& delegate) {
        m_delegate.store(delegate);
    }
    // The shared process's speaker path on or off; `running` is not changed.
    void setRunning(bool running);
    bool running() const { return m_running; }
    bool muted() const { return m_muted; }
    void setMuted(bool muted) { m_muted = muted; }
    const QVLiveAudioConfiguration& configuration() const { return m_configuration; }

    void audioUnitOnGetData(uint32_t* flags, uint32_t frames, os::AudioBufferList* data) override;
    // The session's hardware rate; tells the delegate the channels and rate.
    std::optional<int32_t> audioUnitPlaySampleRate() override;

private:
    explicit QVAudioUnitPlayer(const QVLiveAudioConfiguration& configuration)
        : m_configuration(configuration) {}

    std::atomic<bool> m_muted{false};
    std::atomic<bool> m_running{false};
    QVWeakDelegate<QVAudioUnitPlayerDelegate> m_delegate;
    const QVLiveAudioConfiguration m_configuration;
};

class QVAudioFactory {
public:
    // The 16 kHz mono 16-bit description handed to the players.
    static os::AudioStreamBasicDescription basicDescription();
    static std::shared_ptr<QVAudioUnitSteamer> audioUnitPlayer();
    static std::shared_ptr<QVAudioUnitSteamer> multiAudioUnitPlayer();
};
