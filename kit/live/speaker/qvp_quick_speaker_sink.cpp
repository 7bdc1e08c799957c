// QVPQuickSpeakerSink: the speaker publisher's events. The core calls it on
// its main task thread (the heartbeat thread). Readiness and leave are
// handled on the main thread, in tasks that hold the manager weakly and its
// live player configuration, never the sink, which the bridge may have
// deleted by then. The other speakers' audio goes to the PCM player at once
// (it copies) and to the delegate as a copy owned by the queued task, since
// the core's buffer is valid only during the call.
//
// Declared here only: the class implements a core interface and must not
// appear in an installed header or the deliverable's exports.
#include "kit/live/speaker/qvp_quick_speaker_sink.h"

#include <chrono>
#include <memory>
#include <vector>

#include "kit/common/qv_dispatch_queue.h"
#include "kit/common/qv_time_interval_log.h"
#include "kit/common/qvp_log.h"
#include "kit/live/qvp_player_manager.h"
#include "kit/live/records/qvp_live_player_config.h"

#pragma GCC visibility push(hidden)
#include "core/live/rtmp_publish_interface.h"
#pragma GCC visibility pop

namespace {

void onMain(std::function<void()> task) {
    QVDispatchMainQueue::sharedDispatchMainQueue().dispatchMainQueue(std::move(task));
}

uint64_t mediaTimeMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

} // namespace

class QV_HIDDEN QVPQuickSpeakerSink final : public IQvRtmpPublishSink {
public:
    explicit QVPQuickSpeakerSink(std::weak_ptr<QVPPlayerManager> manager)
        : m_playerManager(std::move(manager)) {
        if (auto m = m_playerManager.lock()) {
            m_livePlayerConfig = m->livePlayerConfig();
        }
    }
    ~QVPQuickSpeakerSink() { QVP_LOG("QVPQuickSpeakerSink dealloc"); }
    QVPQuickSpeakerSink(const QVPQuickSpeakerSink&) = delete;
    QVPQuickSpeakerSink& operator=(const QVPQuickSpeakerSink&) = delete;

    void OnPublishInit(int result, BOOL isAac) override;
    void OnPublishLeave(int reason) override;
    void OnPublishAudio(const BYTE* pcm, DWORD length, WORD level) override;
    int OnGetAudioQueueLen() override;

private:
    std::weak_ptr<QVPPlayerManager> m_playerManager;
    std::shared_ptr<QVPLivePlayerConfig> m_livePlayerConfig;
    QVTimeIntervalLog m_timeIntervalLog;
    int64_t m_levelSum = 0;
    int64_t m_zeroLevelCount = 0;
};

IQvRtmpPublishSink* QVPQuickSpeakerSinkCreate(std::weak_ptr<QVPPlayerManager> manager) {
    return new QVPQuickSpeakerSink(std::move(manager));
}

void QVPQuickSpeakerSinkDelete(IQvRtmpPublishSink* sink) {
    delete static_cast<QVPQuickSpeakerSink*>(sink);
}

void QVPQuickSpeakerSink::OnPublishInit(int result, BOOL /*isAac*/) {
    std::weak_ptr<QVPPlayerManager> weak = m_playerManager;
    onMain([weak, result] {
        if (auto manager = weak.lock()) {
            manager->onSpeakerPublishInit(result);
        }
    });
}

void QVPQuickSpeakerSink::OnPublishLeave(int /*reason*/) {
    QVP_LOG("publish leave");
    auto manager = m_playerManager.lock();
    if (manager) {
        // Queues the teardown on the main thread.
        manager->OnPublishLeave();
    }
    std::weak_ptr<QVPPlayerManager> weak = m_playerManager;
    auto config = m_livePlayerConfig;
    onMain([weak, config] {
        auto m = weak.lock();
        if (m && config) {
            QVP_LOG("publish leave globalConfig != nil");
            config->isPublishInit = false;
        } else {
            QVP_LOG("publish leave globalConfig == nil");
        }
    });
}

void QVPQuickSpeakerSink::OnPublishAudio(const BYTE* pcm, DWORD length, WORD level) {
    m_levelSum += level;
    if (level == 0) {
        ++m_zeroLevelCount;
    }
    m_timeIntervalLog.logCount([&](int64_t n) {
        QVP_LOG("receive stamp: %u, avarage level: %.02f, zero level: %.02f, recNum:%ld", 0u,
                static_cast<double>(m_levelSum) / static_cast<double>(n),
                static_cast<double>(m_zeroLevelCount), static_cast<long>(n));
        m_levelSum = 0;
        m_zeroLevelCount = 0;
    });
    auto manager = m_playerManager.lock();
    if (!manager || !pcm) {
        return;
    }
    manager->playAudio(pcm, length, mediaTimeMs());
    auto delegate = manager->delegate();
    if (!delegate || !delegate->didReceiveAudioData) {
        return;
    }
    // The core's buffer is valid only during this call: the delegate gets a
    // copy owned by the task.
    auto samples = std::make_shared<const std::vector<uint8_t>>(pcm, pcm + length);
    std::weak_ptr<QVPPlayerManager> weak = manager;
    onMain([weak, samples, level] {
        auto m = weak.lock();
        if (!m) {
            return;
        }
        if (auto d = m->delegate(); d && d->didReceiveAudioData) {
            d->didReceiveAudioData(*m, samples->data(), static_cast<uint32_t>(samples->size()), level);
        }
    });
}

int QVPQuickSpeakerSink::OnGetAudioQueueLen() {
    auto manager = m_playerManager.lock();
    return manager ? static_cast<int>(manager->audioQueueLength()) : 0;
}
