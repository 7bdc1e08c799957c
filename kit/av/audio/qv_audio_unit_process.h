// One full-duplex audio path of the device: it sets the audio session's
// category (playing, or playing and recording), builds a voice-processing
// audio unit (alone, or fed by a mixer for a speaker volume), starts and
// stops it, pulls speaker PCM from a play delegate and hands captured
// microphone PCM to a record delegate, and follows session interruptions,
// route changes and the application's background and foreground.
//
// Threads: start/stop/flag changes run on the serial task queue
// "com.quorvane.QVAudioUnitProcess" (callers return at once; destroy waits).
// The play and record delegates are called on the audio device's I/O thread.
// setPlayCategory, speakerMute, the volume and the accessors run on the
// caller's thread. Notification handlers run on the posting thread and only
// submit work.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kit/av/audio/qv_buffer_queue.h"
#include "kit/av/qv_weak_delegate.h"
#include "kit/common/qv_notification_manager.h"
#include "os/audio/audio_device.h"
#include "os/dispatch_queue.h"

// Source of speaker PCM (16-bit mono at audioUnitPlaySampleRate).
class QVAudioUnitProcessPlayProtocol {
public:
    virtual ~QVAudioUnitProcessPlayProtocol() = default;
    // Fills the buffers with `frames` frames (I/O thread, must not block).
    virtual void audioUnitOnGetData(uint32_t* flags, uint32_t frames, os::AudioBufferList* data) = 0;
    // Not answered: 16000 Hz.
    virtual std::optional<int32_t> audioUnitPlaySampleRate() { return std::nullopt; }
    // Drops queued playback data; false when the delegate has no such operation.
    virtual bool resetPlayData() { return false; }
};

// Receiver of microphone PCM (16-bit mono at audioUnitRecordSampleRate).
class QVAudioUnitProcessRecordProtocol {
public:
    virtual ~QVAudioUnitProcessRecordProtocol() = default;
    // One captured block, a copy of its own (I/O thread).
    virtual void captureOutput(std::vector<uint8_t> data) = 0;
    // Not answered: 16000 Hz.
    virtual std::optional<int32_t> audioUnitRecordSampleRate() { return std::nullopt; }
    // 0 = the receiver (earpiece), other = the loudspeaker; not answered: the
    // loudspeaker.
    virtual std::optional<int32_t> audioUnitOutputPort() { return std::nullopt; }
};

class QVAudioUnitProcess : public std::enable_shared_from_this<QVAudioUnitProcess> {
public:
    // The process-wide instance (speaker and microphone of the sessions);
    // made once, never freed.
    static std::shared_ptr<QVAudioUnitProcess> shareAudioUnitProcess();
    // A private instance of the multi-player mode (multi true).
    static std::shared_ptr<QVAudioUnitProcess> initWithMulti(bool multi);
    ~QVAudioUnitProcess();
    QVAudioUnitProcess(const QVAudioUnitProcess&) = delete;
    QVAudioUnitProcess& operator=(const QVAudioUnitProcess&) = delete;

    // Asynchronous controls, run on the task queue in submission order.
    void start(std::function<void()> callback = nullptr);
    void stop(std::function<void()> callback = nullptr);
    void startRecord();
    void stopRecord();
    void startSpeaker();
    void stopSpeaker();
    void switchOutputport();
    // Marks the instance destroyed and tears the unit down; waits for it.
    void destroy();

    // Immediate operations.
    void setPlayCategory();
    void setRecordcategory();
    bool speakerMute(bool mute);
    bool adjustSpeakerVolumeTo(float volume);
    float currentSpeakerVolume();
    void reset();
    bool isRecordOrSpeakerFlag() const { return m_recordFlag != 0 || m_speakerFlag != 0; }
    bool isHeadsetPluggedIn() const;
    bool isBleToothOutput() const;
    static std::string machineName();
    static bool isiPad7thGeneration();
    static void checkStatus(int status, const char* msg);

    void setAudioUnitPlayDelegate(const std::shared_ptr<QVAudioUnitProcessPlayProtocol>& delegate);
    void setAudioUnitRecordDelegate(const std::shared_ptr<QVAudioUnitProcessRecordProtocol>& delegate);
    std::shared_ptr<QVAudioUnitProcessPlayProtocol> audioUnitPlayDelegate() const {
        return m_playDelegate.lock();
    }
    std::shared_ptr<QVAudioUnitProcessRecordProtocol> audioUnitRecordDelegate() const {
        return m_recordDelegate.lock();
    }

    bool isRunning() const { return m_isRunning; }
    bool isMulti() const { return m_isMulti; }
    bool isDestroy() const { return m_isDestroy; }
    bool isSpeakerMute() const { return m_isSpeakerMute; }
    bool isAppBackground() const { return m_isAppBackground; }
    bool isRunningByInterrupt() const { return m_isRunningByInterrupt; }
    bool isRunningByBackground() const { return m_isRunningByBackground; }
    int32_t recordFlag() const { return m_recordFlag; }
    int32_t speakerFlag() const { return m_speakerFlag; }
    float speakerVolume() const { return m_speakerVolume; }
    unsigned long sessionCategoryOption() const { return m_sessionCategoryOption; }
    void setSessionCategoryOption(unsigned long options) { m_sessionCategoryOption = options; }
    // Whether a unit (or graph) is built, running or not.
    bool hasAudioUnit() const { return m_audioUnit.load() != nullptr; }
    std::shared_ptr<os::DispatchQueue> taskQueue() const { return m_taskQueue; }

private:
    explicit QVAudioUnitProcess(bool multi);
    void registerNotification();
    void submit(std::function<void(QVAudioUnitProcess&)> work);

    void _start();
    void _stop();
    void destroyAudioResources(bool flag);
    void initAudioUnit();
    void initAudioUnitSimple();
    void initAudioUnitWithMixer();
    os::AudioStreamBasicDescription playbackFormat() const;
    os::AudioStreamBasicDescription captureFormat() const;

    void handleInterruption(const os::Notification& notification);
    void handleRouteChange(const os::Notification& notification);
    void handleAppDidEnterBackground();
    void handleAppWillEnterForeground();

    static int playbackCallback(void* context, uint32_t* flags, uint32_t bus, uint32_t frames,
                                os::AudioBufferList* data);
    static int recordingCallback(void* context, uint32_t* flags, uint32_t bus, uint32_t frames,
                                 os::AudioBufferList* data);

    std::atomic<bool> m_isRunningByBackground{false};
    bool m_isBackgroundAudioMode = false;
    std::atomic<bool> m_isAppBackground{false};
    std::atomic<bool> m_isRunningByInterrupt{false};
    std::atomic<bool> m_isRunning{false};
    const bool m_isMulti;
    std::atomic<bool> m_isSpeakerMute{false};
    std::atomic<bool> m_isDestroy{false};
    std::atomic<int32_t> m_recordFlag{0};
    std::atomic<int32_t> m_speakerFlag{0};
    int32_t m_mixerNode = 0; // task queue
    int32_t m_ioNode = 0;    // task queue
    std::atomic<float> m_speakerVolume{1.0f};
    std::atomic<unsigned long> m_sessionCategoryOption{13};
    QVWeakDelegate<QVAudioUnitProcessPlayProtocol> m_playDelegate;
    QVWeakDelegate<QVAudioUnitProcessRecordProtocol> m_recordDelegate;
    // The built unit: the simple mode's own device or the graph's I/O unit.
    std::unique_ptr<os::AudioDevice> m_simpleUnit; // task queue
    std::atomic<os::AudioDevice*> m_audioUnit{nullptr};
    std::unique_ptr<QVBufferQueue> m_bufferQueue; // kept empty
    std::shared_ptr<os::DispatchQueue> m_taskQueue;
    QVNotificationManager m_notificationManager;
    std::unique_ptr<os::AudioGraph> m_processingGraph; // task queue
    std::mutex m_mixerMutex;                    // the volume (caller's thread) against the graph's teardown
    os::AudioMixer* m_mixerAudioUnit = nullptr; // guarded by m_mixerMutex
    bool m_builtWithMixer = false;              // task queue: the mode of the unit built
};
