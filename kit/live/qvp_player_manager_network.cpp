// Network watch and log reports of QVPPlayerManager: the network-change
// report to the core, the application's foreground flag, traffic counters,
// the core's log level and the online log events of the session's trace.
#include <unistd.h>

#include <cstdio>

#include "kit/common/diagnosis/qv_log_report_tool.h"
#include "kit/common/diagnosis/qv_traffic_monitoring.h"
#include "kit/common/qv_dispatch_queue.h"
#include "kit/common/qv_notification_manager.h"
#include "kit/common/qvp_log.h"
#include "kit/live/bridge/qv_velmora.h"
#include "kit/live/qvp_player_manager.h"
#include "kit/slides/player/swf_player.h"
#include "os/application.h"
#include "os/dispatch_queue.h"
#include "os/network_monitor.h"
#include "os/notification_center.h"
#include "os/run_loop.h"

// The core's exported log-level entry (core/base/log/log_wrapper.h), declared
// alone so that no core class enters this file.
extern "C" void set_log_level(int level);

std::string QVPPlayerManager::onlineReportTime(std::time_t when) {
    // The site reads its times in China's zone (UTC+8, no daylight saving);
    // fixed arithmetic, since switching TZ is not thread-safe.
    const std::time_t shifted = when + 8 * 3600;
    std::tm parts{};
    gmtime_r(&shifted, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

void QVPPlayerManager::onlineReportLogWithText(const std::string& text,
                                               const std::optional<std::string>& type, int64_t code) {
    const std::time_t now = std::time(nullptr);
    if (!os::RunLoop::main().isCurrent()) {
        // The reporter, the switch and the join answer are the main thread's.
        std::weak_ptr<QVPPlayerManager> weak = weak_from_this();
        os::DispatchQueue::main()->async([weak, text, type, code, now] {
            if (auto self = weak.lock()) {
                self->sendOnlineReport(text, type, code, now);
            }
        });
        return;
    }
    sendOnlineReport(text, type, code, now);
}

void QVPPlayerManager::sendOnlineReport(const std::string& text, const std::optional<std::string>& type,
                                        int64_t code, std::time_t when) {
    if (!m_autoChangeIDCConfig || !m_autoChangeIDCConfig->enableUploadLog() || !m_logReportTool) {
        QVP_LOG("没有开启日志上报：%s", text.c_str());
        return;
    }
    QVLogReportParam param;
    param.appName = "QVVelmora_IOS";
    param.confId =
        m_paramDic.is_object() && m_paramDic.contains("webcastId") && m_paramDic["webcastId"].is_string()
            ? m_paramDic["webcastId"].get<std::string>()
            : std::string();
    param.text = text;
    param.time = onlineReportTime(when);
    param.type = type.value_or("info");
    auto self = selfUserInfo();
    param.userId = std::to_string(self ? self->userID : 0);
    param.userName = self ? self->userName : std::string();
    param.code = std::to_string(static_cast<uint64_t>(code));
    m_logReportTool->addLogMessageWith(param);
}

void QVPPlayerManager::setLogLevel(int64_t level) {
    if (level >= 0 && level <= 3) {
        process_player_set_log_level(static_cast<int32_t>(level));
    }
}

void QVPPlayerManager::process_player_set_log_level(int32_t level) {
    QVP_LOG("level:%d", level);
    const int32_t applied = isatty(STDOUT_FILENO) ? level : 3;
    set_log_level(applied);
    // The slide engine prints its own lines: the same level holds for them.
    SetSwfPlayerLogLevel(applied);
}

std::string QVPPlayerManager::hexStringFromString(const std::string& text) {
    std::string hex;
    char pair[3];
    for (unsigned char c : text) {
        std::snprintf(pair, sizeof pair, "%02x", c);
        hex += pair;
    }
    return hex;
}

void QVPPlayerManager::reSetTrafficMonitoring() {
    QVTrafficMonitoring::reSetTrafficMonitorings();
}

std::map<std::string, std::string> QVPPlayerManager::getTrafficMonitoring() {
    return QVTrafficMonitoring::getTrafficMonitorings();
}

void QVPPlayerManager::_netChanged() {
    std::weak_ptr<QVPPlayerManager> weak = weak_from_this();
    os::DispatchQueue::main()->async([weak] {
        auto m = weak.lock();
        if (!m) {
            return;
        }
        if (m->isBuffering()) {
            QVP_LOG("set isBuffering:NO");
            if (auto d = m->delegate(); d && d->playerManagerWillBuffer) {
                d->playerManagerWillBuffer(*m, false);
            }
            m->playerManagerIsBuffering(false);
        }
        m->m_firstJoinIdcId.clear();
        m->m_joinErrorStartAutoChangedIdc.store(false);
        m->m_isAutoChangeIDC.store(false);
        m->m_bridge->netChange();
    });
}

void QVPPlayerManager::_setUpNetworkObserver() {
    std::weak_ptr<QVPPlayerManager> weak = weak_from_this();
    if (!m_internetReachability) {
        m_internetReachability = os::NetworkMonitor::reachabilityForInternetConnection();
        m_reachabilitySender.store(m_internetReachability.get());
    }
    // The monitor's thread never holds the manager: were it the last
    // holder, the manager would end there, stopping that very thread.
    const void* monitor = m_internetReachability.get();
    m_notificationManager->addObserver(
        this, [weak, monitor](const os::Notification& n) { reachabilityChanged(weak, monitor, n); },
        std::string(os::kReachabilityChangedNotification), nullptr);
    m_notificationManager->addObserver(
        this,
        [weak](const os::Notification&) {
            if (auto m = weak.lock()) {
                m->applicationDidBecomeActive();
            }
        },
        std::string(os::UIApplicationDidBecomeActiveNotification), nullptr);
    m_notificationManager->addObserver(
        this,
        [weak](const os::Notification&) {
            if (auto m = weak.lock()) {
                m->applicationDidEnterBackground();
            }
        },
        std::string(os::UIApplicationDidEnterBackgroundNotification), nullptr);
    if (m_internetReachability) {
        // The interface classes traffic monitoring counts by.
        m_internetReachability->setWifiPrefixes(QVTrafficMonitoring::wifiPrefixes());
        m_internetReachability->setCellularPrefixes(QVTrafficMonitoring::cellularPrefixes());
        m_internetReachability->startNotifier();
        m_networkStatu = m_internetReachability->currentReachabilityStatus();
    }
    QVP_LOG("network: _networkStatu = %ld", static_cast<long>(m_networkStatu));
}

void QVPPlayerManager::_stopNetworkObserver() {
    m_notificationManager->removeAllObservers(this);
    if (m_internetReachability) {
        m_internetReachability->stopNotifier();
    }
}

void QVPPlayerManager::_reachabilityChanged(const os::Notification& notification) {
    reachabilityChanged(weak_from_this(), m_reachabilitySender.load(), notification);
}

void QVPPlayerManager::reachabilityChanged(const std::weak_ptr<QVPPlayerManager>& manager,
                                           const void* monitor, const os::Notification& notification) {
    // Another sender's notification is not about the manager's monitor.
    if (notification.object == nullptr || notification.object != monitor) {
        return;
    }
    // Read at once on the posting thread (the monitor lives while it posts),
    // so that quick changes are seen in order; compared on the main thread,
    // which owns the last status.
    const int64_t status =
        static_cast<const os::NetworkMonitor*>(notification.object)->currentReachabilityStatus();
    QVDispatchMainQueue::sharedDispatchMainQueue().dispatchMainQueue([manager, status] {
        if (auto m = manager.lock()) {
            m->_updateInterfaceWithReachability(status);
        }
    });
}

void QVPPlayerManager::_updateInterfaceWithReachability(int64_t status) {
    if (status == os::NetworkMonitor::NotReachable) {
        QVP_LOG("network: not reachable");
    } else if (status == os::NetworkMonitor::ReachableViaWiFi) {
        QVP_LOG("network: wifi");
    } else if (status == os::NetworkMonitor::ReachableViaWWAN) {
        QVP_LOG("network: wwan");
    }
    if (status >= 0 && status <= 2 && status != m_networkStatu) {
        _netChanged();
    }
    m_networkStatu = status;
}
