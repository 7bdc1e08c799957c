// QVPAudioSendEngine: the process-wide microphone fan-out. It is the record
// delegate of the process-wide audio unit (16 kHz mono signed 16-bit PCM) and
// hands every recorded buffer, whole and uncopied, to the publisher of every
// live session manager that added its holder, so several managers share one
// microphone.
//
// Threads: the list operations come from the main thread (and, for a
// teardown, the heartbeat thread); captureOutput runs on the audio input
// thread. One mutex guards the list and every publisher call made from here,
// so once removeRtmpPublish (or stopWithRtmpPublish) returns no send to that
// holder's publisher is under way or will start.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "kit/av/audio/qv_audio_unit_process.h"
#include "kit/common/qv_time_interval_log.h"

class QVPRtmpPublish;

class QVPAudioSendEngine : public QVAudioUnitProcessRecordProtocol {
public:
    // Made once, never freed.
    static std::shared_ptr<QVPAudioSendEngine> shareAuidoSendEngine();
    QVPAudioSendEngine(const QVPAudioSendEngine&) = delete;
    QVPAudioSendEngine& operator=(const QVPAudioSendEngine&) = delete;

    // Appends the holder (the same one may be added more than once).
    void addRtmpPublish(const std::shared_ptr<QVPRtmpPublish>& holder);
    // Clears the holder's publisher and removes every entry of it.
    void removeRtmpPublish(const std::shared_ptr<QVPRtmpPublish>& holder);
    // As removeRtmpPublish; stops recording when no holder is left.
    void stopWithRtmpPublish(const std::shared_ptr<QVPRtmpPublish>& holder);
    // Becomes the audio unit's record delegate and starts recording.
    void start();
    // Stops recording, list untouched.
    void pause();
    // The level 0 to 9 of the holder's publisher; 0 without one.
    int getCurrentAudioMicLevelWithRtmpPublish(const std::shared_ptr<QVPRtmpPublish>& holder);

    // QVAudioUnitProcessRecordProtocol (audio input thread).
    void captureOutput(std::vector<uint8_t> data) override;
    std::optional<int32_t> audioUnitRecordSampleRate() override { return 16000; }

    // Entries in the list (tests).
    size_t rtmpPublishCount() const;

private:
    QVPAudioSendEngine() = default;
    void removeLocked(const std::shared_ptr<QVPRtmpPublish>& holder);

    mutable std::mutex m_lock;
    QVTimeIntervalLog m_timeIntervalLog;                                 // audio input thread
    std::vector<std::shared_ptr<QVPRtmpPublish>> m_audioDataSenderArray; // guarded by m_lock
};
