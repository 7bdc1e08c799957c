/*
 * Keeps the list of publisher holders that receive microphone audio, and drives the shared audio
 * unit's recording on and off. Each recorded buffer is sent, under the same mutex that guards the
 * list, to every holder whose publisher is still set. Removing a holder clears its publisher and
 * erases it inside that lock, so removal waits for any send already in progress.
 * stopWithRtmpPublish stops recording only once the last holder is gone, while pause stops it
 * regardless.
 */
#include "kit/live/speaker/qvp_audio_send_engine.h"

#include <algorithm>

#include "kit/common/qvp_log.h"
#include "kit/live/speaker/qvp_rtmp_publish.h"

std::shared_ptr<QVPAudioSendEngine> QVPAudioSendEngine::shareAuidoSendEngine() {
    // Never destroyed: the audio unit may call it until the process ends.
    static auto* engine = new std::shared_ptr<QVPAudioSendEngine>(new QVPAudioSendEngine());
    return *engine;
}

void QVPAudioSendEngine::addRtmpPublish(const std::shared_ptr<QVPRtmpPublish>& holder) {
    if (!holder) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    m_audioDataSenderArray.push_back(holder);
}

void QVPAudioSendEngine::removeLocked(const std::shared_ptr<QVPRtmpPublish>& holder) {
    if (!holder) {
        return;
    }
    // Clearing the publisher makes captureOutput skip any other copy of this holder still in use.
    holder->setRtmpPublishImpl(nullptr);
    // Erases every entry of the holder, including repeats from adding it twice.
    std::erase(m_audioDataSenderArray, holder);
}

void QVPAudioSendEngine::removeRtmpPublish(const std::shared_ptr<QVPRtmpPublish>& holder) {
    std::lock_guard<std::mutex> lock(m_lock);
    removeLocked(holder);
}

void QVPAudioSendEngine::stopWithRtmpPublish(const std::shared_ptr<QVPRtmpPublish>& holder) {
    std::lock_guard<std::mutex> lock(m_lock);
    removeLocked(holder);
    if (m_audioDataSenderArray.empty()) {
        QVAudioUnitProcess::shareAudioUnitProcess()->stopRecord();
        QVP_LOG("stop audio record");
    }
}

void QVPAudioSendEngine::start() {
    std::lock_guard<std::mutex> lock(m_lock);
    auto process = QVAudioUnitProcess::shareAudioUnitProcess();
    // The shared pointer is handed over rather than this, so the audio unit holds the same
    // instance the accessor returns.
    process->setAudioUnitRecordDelegate(shareAuidoSendEngine());
    process->startRecord();
    QVP_LOG("start audio record");
}

void QVPAudioSendEngine::pause() {
    QVAudioUnitProcess::shareAudioUnitProcess()->stopRecord();
}

int QVPAudioSendEngine::getCurrentAudioMicLevelWithRtmpPublish(
    const std::shared_ptr<QVPRtmpPublish>& holder) {
    std::lock_guard<std::mutex> lock(m_lock);
    // Locked so the holder's publisher cannot be cleared while its level is read.
    return holder ? QVPRtmpPublish::currentAudioLevel(holder->rtmpPublishImpl()) : 0;
}

void QVPAudioSendEngine::captureOutput(std::vector<uint8_t> data) {
    if (data.empty()) {
        QVP_LOG("send audio error : audioData is nil");
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const auto& holder : m_audioDataSenderArray) {
            if (void* publisher = holder->rtmpPublishImpl()) {
                QVPRtmpPublish::sendAudio(publisher, data.data(), static_cast<uint32_t>(data.size()));
            }
        }
    }
    // Counted outside the lock. The interval log is used only from the audio input thread.
    m_timeIntervalLog.logCount(
        [](int64_t total) { QVP_LOG("SendAudio total=%zd", static_cast<ssize_t>(total)); });
}

size_t QVPAudioSendEngine::rtmpPublishCount() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_audioDataSenderArray.size();
}
