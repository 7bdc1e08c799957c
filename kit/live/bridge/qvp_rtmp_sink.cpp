// The sink's life (made and deleted by the bridge), the join answer, reconnects,
// leave, buffering and publishing, and the CDN lines and player kind.
#include "kit/live/bridge/qvp_rtmp_sink.h"
#include "kit/live/bridge/qvp_rtmp_sink_internal.h"

#include <string>

#include "kit/common/qvp_log.h"
#include "kit/common/records/qv_user_manager.h"
#include "kit/live/records/qvp_cdn_config.h"
#include "os/dispatch_timer.h"
#include "os/notification_center.h"

using namespace qvp_sink;

// Returns a heap-allocated sink as the core's interface; the caller owns it and must release it
// with QVPRtmpSinkDelete.
IRtmpPlayerSink* QVPRtmpSinkCreate(std::weak_ptr<QVPPlayerManager> manager) {
    return new QVPRtmpSink(std::move(manager));
}

// Casts back to QVPRtmpSink so the concrete destructor runs; pass only pointers made by
// QVPRtmpSinkCreate.
void QVPRtmpSinkDelete(IRtmpPlayerSink* sink) {
    delete static_cast<QVPRtmpSink*>(sink);
}

QVPRtmpSink::QVPRtmpSink(ManagerRef manager)
    : m_playerManager(std::move(manager)), m_livePlayerConfig([&] {
          auto m = m_playerManager.lock();
          return m ? m->livePlayerConfig() : std::make_shared<QVPLivePlayerConfig>();
      }()) {}

QVPRtmpSink::~QVPRtmpSink() {
    m_playerManager.reset();
    QVP_LOG("QVPRtmpSink dealloc");
}

// ---- Join answer and reconnects ----

void QVPRtmpSink::OnJoin(RET_CODE code, const std::string& strIdcId) {
    // A join answer arriving after the manager is gone is dropped, with no report and no state
    // reset.
    if (m_playerManager.expired()) {
        QVP_LOG("qvPlayerManager -- == nil");
        return;
    }
    // The key, status and config are copied into the closure so the manager-side work never
    // reaches back into the sink object.
    const std::string key = text(strIdcId);
    auto status = m_rtmpStatus;
    auto config = m_livePlayerConfig;
    const int32_t result = static_cast<int32_t>(code);
    onManager(m_playerManager, [key, status, config, result](QVPPlayerManager& m) {
        onJoinSuccess(result, key, m, status, config);
    });
}

void QVPRtmpSink::onJoinSuccess(int32_t result, const std::string& key, QVPPlayerManager& m,
                                const std::shared_ptr<QVPRtmpStatus>& status,
                                const std::shared_ptr<QVPLivePlayerConfig>& config) {
    QVP_LOG("join Result : %d  idc: %s ", result, key.c_str());
    // Only the first join records the IDC key and seeds the auto-change list; later joins keep
    // that first key.
    if (m.m_firstJoinIdcId.empty()) {
        m.m_firstJoinIdcId = key;
        QVP_LOG("firstJoinIdcId : %s", key.c_str());
        m.setCanAutoChangedIDCArrayWithFirstJoinIdcId(key);
        m.setCurrentIdcKey(key);
    }
    const bool autoSwitching = m.m_autoChangeIDCConfig && m.m_autoChangeIDCConfig->enableAutoChangeIDC();
    bool joined = false;
    // For results 9 or 10 while auto switching is enabled, the live stream is playing and no CDN
    // is used: if a switch started by a join error is under way, the next IDC is tried and the
    // function returns early, skipping the report and the flag and timer reset below. Otherwise it
    // falls through to the report.
    if (autoSwitching && m.m_livePlayStatus && (result == 9 || result == 10) && !m.isUsingCDN()) {
        if (m.m_joinErrorStartAutoChangedIdc) {
            QVP_LOG("auto changed idc onJoin: %d,changed next idc", result);
            m.cleanAutoChangedICDTimerAndData();
            m.joinConnectFailedStartCheckBufferTimer();
            return;
        }
    } else if (result == 6) {
        os::NotificationCenter::defaultCenter().postNotification("QVNotificationResetAVCCofig");
        if (auto self = m.selfUserInfo()) {
            QVUserManager::sharedInstance().addUser(self);
        }
        m.setCurrentIdcKey(key);
        if (autoSwitching && m.m_isAutoChangeIDC && !m.isUsingCDN()) {
            m.addChangedIDCTime();
        }
        joined = true;
    }
    // Every path that reaches here clears the auto-change data, reports the result and clears both
    // auto-change flags.
    m.cleanAutoChangedICDTimerAndData();
    const bool autoChanged = autoSwitching && m.m_isAutoChangeIDC;
    m.reportJoinResult(result, key, autoChanged);
    // A 256-byte buffer; snprintf truncates a long IDC key rather than overflowing.
    char line[256];
    std::snprintf(line, sizeof line,
                  autoChanged ? "自动优选网络回调result:%d,节点: %s" : "加入直播回调result:%d,节点: %s",
                  result, key.c_str());
    m.testMessageNoti(line, 2);
    m.m_isAutoChangeIDC = false;
    m.m_joinErrorStartAutoChangedIdc = false;
    if (m.m_timer) {
        m.m_timer->cancel();
        m.m_timer.reset();
    }
    config->lastInviteType.store(-1);
    // Clearing this lets the next OnReconnecting start a new timeout timer.
    status->isReconnectTimer = false;
    // This runs only after a successful join that follows a reconnect timeout, when the timer has
    // set isReconnectResetNeeded. A microphone (type 1) or camera (type 2) that was open before
    // the reconnect is then closed, and the delegate is told.
    if (joined && config->isReconnectResetNeeded) {
        QVP_LOG("join reset OnReconnect");
        config->isReconnectResetNeeded = false;
        if (config->isMicOpenBefreReconnect) {
            QVP_LOG("join close mic");
            config->isMicOpenBefreReconnect = false;
            m.acceptMediaInvitation(false, 1);
            callDelegate(m, &QVPPlayerManagerDelegate::playerManagerReconnectTimeoutMicAutoClose);
        }
        if (config->isCameraOpenBefreReconnect) {
            QVP_LOG("join close camera");
            config->isCameraOpenBefreReconnect = false;
            m.acceptMediaInvitation(false, 2);
            callDelegate(m, &QVPPlayerManagerDelegate::playerManagerReconnectTimeoutCameraAutoClose);
        }
    }
}

void QVPRtmpSink::OnReconnecting() {
    QVP_LOG("");
    if (m_playerManager.expired()) {
        QVP_LOG("qvPlayerManager1 -- == nil");
        return;
    }
    auto status = m_rtmpStatus;
    auto config = m_livePlayerConfig;
    onManager(m_playerManager, [status, config](QVPPlayerManager& m) { reconnecting(m, status, config); });
}

void QVPRtmpSink::reconnecting(QVPPlayerManager& m, const std::shared_ptr<QVPRtmpStatus>& status,
                               const std::shared_ptr<QVPLivePlayerConfig>& config) {
    if (auto qa = m.qaView()) {
        qa->clearAllQaData();
    }
    m.cameraManagerResetAVCConfig();
    // Only the first reconnect event of a cycle starts the timeout timer; repeated events while it
    // runs only notify the delegate.
    if (!status->isReconnectTimer) {
        config->isReconnectResetNeeded = false;
        status->isReconnectTimer = true;
        if (m.m_timer) {
            m.m_timer->cancel();
        }
        auto timer = os::DispatchTimer::create(os::DispatchQueue::main());
        m.m_timer = timer;
        ManagerRef weak = m.weak_from_this();
        // A shared counter across timer fires: the timeout acts on the 10th fire, that is 10 ×
        // m_reconnectTickInterval after the start.
        auto ticks = std::make_shared<int>(0);
        std::weak_ptr<os::DispatchTimer> weakTimer = timer;
        timer->setTimer(m.m_reconnectTickInterval, m.m_reconnectTickInterval);
        // The handler holds the manager weakly; once the manager is gone, the timer cancels itself
        // on its next fire.
        timer->setEventHandler([weak, weakTimer, ticks, config] {
            QVP_LOG("thread:%p", static_cast<void*>(&os::RunLoop::main()));
            auto manager = weak.lock();
            if (!manager) {
                if (auto t = weakTimer.lock()) {
                    t->cancel();
                }
                return;
            }
            // On the 10th fire, the delegate learns that the camera (2) and microphone (1)
            // invitations ended. The reset flag is set for the next successful join, and the timer
            // is cancelled and dropped, so nothing fires again.
            if (++*ticks != 10) {
                return;
            }
            callDelegate(*manager, &QVPPlayerManagerDelegate::didReceiveMediaInvitation, 2, false);
            callDelegate(*manager, &QVPPlayerManagerDelegate::didReceiveMediaInvitation, 1, false);
            QVP_LOG("OnReconnect Time out");
            config->isReconnectResetNeeded = true;
            if (manager->m_timer) {
                manager->m_timer->cancel();
                manager->m_timer.reset();
            }
        });
        timer->resume();
    }
    callDelegate(m, &QVPPlayerManagerDelegate::playerManagerWillReconnect);
}

void QVPRtmpSink::OnLeave(RET_CODE reason) {
    QVP_LOG("~~~  reason : %d", static_cast<int>(reason));
    const std::string line = "收到离开直播通知,reason=" + std::to_string(static_cast<int>(reason));
    // The user list is cleared at once on the calling thread, before the manager-side work runs.
    QVUserManager::sharedInstance().clear();
    auto weak = m_playerManager;
    const int32_t why = static_cast<int32_t>(reason);
    onManager(weak, [line, why](QVPPlayerManager& m) {
        m.testMessageNoti(line, 2);
        m.leaveClearIDCAndReport();
        callDelegate(m, &QVPPlayerManagerDelegate::didSelfLeaveFor, why);
    });
}

void QVPRtmpSink::OnBuffer(BOOL buffering) {
    QVP_LOG("isBuffering : %d", buffering ? 1 : 0);
    auto weak = m_playerManager;
    // BOOL is normalised so that any nonzero value counts as true.
    const bool b = buffering != FALSE;
    onManager(weak, [b](QVPPlayerManager& m) {
        callDelegate(m, &QVPPlayerManagerDelegate::playerManagerWillBuffer, b);
        m.playerManagerIsBuffering(b);
    });
}

void QVPRtmpSink::OnPublish(BOOL broadcasting) {
    QVP_LOG("~~~  bPlaying : %d", broadcasting ? 1 : 0);
    auto weak = m_playerManager;
    const bool playing = broadcasting != FALSE;
    onManager(weak, [playing](QVPPlayerManager& m) {
        // Publishing maps to the play status, and the delegate's paused flag is its inverse.
        m.setLivePlayStatus(playing);
        callDelegate(m, &QVPPlayerManagerDelegate::isPaused, !playing);
    });
}

// ---- Lines and player kind ----

void QVPRtmpSink::OnUseCdn(BOOL bUseCdn, const std::string& strCdnLine, const std::string* lines,
                           DWORD count) {
    QVP_LOG("bUseCdn:%d strCdnLine:%s dwCdnCount:%ld", bUseCdn ? 1 : 0, strCdnLine.c_str(),
            static_cast<long>(count));
    // The CDN config is built before the manager check; if the manager is gone, it is discarded.
    auto config = std::make_shared<QVPCDNConfig>();
    config->isUseCdn = bUseCdn != FALSE;
    config->usingCdnLine = text(strCdnLine);
    std::vector<std::string> all;
    // A null line array gives an empty list even when count is nonzero.
    for (DWORD i = 0; lines && i < count; ++i) {
        all.push_back(text(lines[i]));
    }
    config->cdnLineArray = all;
    auto manager = m_playerManager.lock();
    if (!manager) {
        return;
    }
    {
        // The line list is replaced under the manager's mutex, and the CDN flag is set atomically,
        // before the delegate gets the config.
        std::lock_guard<std::mutex> lock(manager->m_mutex);
        manager->m_usingCDNList = all;
    }
    manager->m_isUsingCDN.store(config->isUseCdn);
    notifyDelegate(manager, &QVPPlayerManagerDelegate::onCDNConfig, config);
}

void QVPRtmpSink::OnPlayerType(DWORD playType) {
    QVP_LOG("dwPlayerType:%d", static_cast<int>(playType));
    // Player type reports are ignored once the manager is gone.
    if (auto manager = m_playerManager.lock()) {
        manager->setPlayerTypeValue(playType);
        manager->testMessageNoti("当前使用的播放模式:" + std::to_string(playType), 1);
    }
}

void QVPRtmpSink::OnSliceDownloadStart(const std::string& strSlice) {
    if (auto manager = m_playerManager.lock()) {
        // Slice download notices go only to the demo display channel, and only while the manager
        // lives.
        manager->testMessageToDemoShowNoti("切片开始下载:" + text(strSlice));
    }
}

void QVPRtmpSink::OnSliceDownloadEnd(const std::string& strSlice, DWORD size) {
    if (auto manager = m_playerManager.lock()) {
        manager->testMessageToDemoShowNoti("切片开始结束:" + text(strSlice) + " 切片大小：" +
                                           std::to_string(size));
    }
}
