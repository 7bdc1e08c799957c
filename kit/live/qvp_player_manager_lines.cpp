// Server lines (IDC) and CDN lines of QVPPlayerManager: the lines of the
// room, the application's choice of a line or a CDN line, and automatic
// switching while playback stalls. Stall detection runs on the serial
// buffer-check queue "QVPPlayerOnBufferCheckQueue" with three timers: the
// no-data timer (a stall of "waitingTimes" seconds changes line), the 1 s
// stall counter and the 30 s window that clears the count. Every timer start
// and stop and every count change runs on that queue; the main-thread entry
// points post to it, and stopping a stopped timer does nothing.
#include <algorithm>
#include <cstdio>

#include "kit/common/qv_dispatch_queue.h"
#include "kit/common/qvp_log.h"
#include "kit/common/records/qv_double_teacher.h"
#include "kit/live/bridge/qv_velmora.h"
#include "kit/live/qvp_player_manager.h"
#include "os/dispatch_timer.h"
#include "os/run_loop.h"

// Holds the state for automatic line switching and drives it. Main-thread entry points post work
// through onBufferCheckQueue, which copies the current switch settings into this state.
// checkBufferTimers then uses the buffering flag to start or stop the timers. Both the no-data
// timer and the stall-count timer end in changedNextIDC, which picks the line after the current
// one in the switchable list. autoChangedCurrentIDC limits switches by counting recent switch
// times, and moves a non-HLS player to HLS at one count. Timer handlers and bridge callbacks hold
// weak references, so work for a destroyed manager is dropped.
struct QVPLineSwitch {
    // Serial queue set up in QVPMakeLineSwitch; every timer is created on it, so handlers and
    // posted work never run at the same time.
    QVDispatchQueue bufferCheckQueue;
    // Buffer-check queue only.
    std::shared_ptr<os::DispatchTimer> noSerialDataTimer;
    std::shared_ptr<os::DispatchTimer> thirtySecondsWaitingTimer;
    std::shared_ptr<os::DispatchTimer> preSecondsWaitingTimer;
    // Stall seconds counted by the tick timer. It is reset by the window timer, when the no-data
    // timer fires, by changedNextIDC and by the cleanup.
    int64_t waitingNumbrIn30S = 0;
    // Times of successful automatic switches, recorded by addChangedIDCTime. autoChangedCurrentIDC
    // drops entries older than timing.changeWindow before counting them.
    std::vector<std::chrono::steady_clock::time_point> changedIDCDateArray;
    // The switching settings of the running join, taken with each post.
    std::shared_ptr<QVPIDCConfig> config = std::make_shared<QVPIDCConfig>();
    // Durations for the window, the tick, the waiting unit and the change window, plus an optional
    // clock. They are replaced only through setLineSwitchTiming, on the queue.
    QVPPlayerManager::LineSwitchTiming timing;
    // Atomic because isBuffering() reads it from the caller's thread while posted work writes it
    // on the queue.
    std::atomic<bool> isBuffering{false};

    // Uses the injected clock when one is set, otherwise the steady clock. Both the recording of
    // switch times and the pruning of old ones read through here, so they always compare times
    // from one clock.
    std::chrono::steady_clock::time_point now() const {
        return timing.now ? timing.now() : std::chrono::steady_clock::now();
    }
};

std::shared_ptr<QVPLineSwitch> QVPMakeLineSwitch() {
    auto s = std::make_shared<QVPLineSwitch>();
    // The queue must exist before anything is posted, because onBufferCheckQueue dispatches
    // straight onto it.
    s->bufferCheckQueue.setDispatchQueue(os::DispatchQueue::create("QVPPlayerOnBufferCheckQueue"));
    return s;
}

namespace {

std::string shownKey(const std::string& key) {
    // An empty key is replaced by a fixed label so that messages never show a blank line name.
    return key.empty() ? std::string("由服务器分配的节点") : key;
}

// Both values are passed as long long, so every pattern must use %lld. A pattern with one
// specifier ignores b, and output longer than 255 characters is truncated.
std::string format(const char* pattern, long long a, long long b = 0) {
    char text[256];
    std::snprintf(text, sizeof text, pattern, a, b);
    return text;
}

// Stops a timer; nothing when it is stopped already.
void stopTimer(std::shared_ptr<os::DispatchTimer>& timer) {
    if (timer) {
        QVP_LOG("");
        timer->cancel();
        // Resetting the pointer is what later checks such as !s.noSerialDataTimer rely on to see
        // the timer as stopped and start a fresh one.
        timer.reset();
    }
}

} // namespace

// The config pointer is read on the caller's thread at post time, so the work sees the settings as
// they were when it was posted. A null config leaves the previously taken copy in place. If the
// manager or the state is gone by the time the work runs, the work is skipped.
void QVPPlayerManager::onBufferCheckQueue(std::function<void(QVPPlayerManager&, QVPLineSwitch&)> work) {
    std::weak_ptr<QVPPlayerManager> weak = weak_from_this();
    std::shared_ptr<QVPIDCConfig> config = m_autoChangeIDCConfig;
    std::weak_ptr<QVPLineSwitch> state = m_lineSwitch;
    m_lineSwitch->bufferCheckQueue.dispatchQueue([weak, state, config, work = std::move(work)] {
        auto self = weak.lock();
        auto s = state.lock();
        if (!self || !s) {
            return;
        }
        if (config) {
            s->config = config;
        }
        work(*self, *s);
    });
}

// ---- Lines of the room ----

std::string QVPPlayerManager::currentIdcKey() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_currentIdcKey;
}

void QVPPlayerManager::setCurrentIdcKey(const std::string& key) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_currentIdcKey = key;
}

std::vector<QVPIDCEntry> QVPPlayerManager::getIDCArray() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_IDCArray;
}

std::vector<QVPIDCEntry> QVPPlayerManager::getCanAutoChangedIDCArray() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Until setCanAutoChangedIDCArrayWithFirstJoinIdcId runs, every line of the room counts as
    // switchable.
    return m_hasAutoChangedIDCArray ? m_autoChangedIDCArray : m_IDCArray;
}

void QVPPlayerManager::setCanAutoChangedIDCArrayWithFirstJoinIdcId(const std::string& idcId) {
    // Read before taking the mutex. With no config or no overseas list the list is empty, so the
    // filter below keeps every line.
    const auto overseas = m_autoChangeIDCConfig ? m_autoChangeIDCConfig->overseasIDCList : std::nullopt;
    const std::vector<std::string> overseasList = overseas.value_or(std::vector<std::string>{});
    std::lock_guard<std::mutex> lock(m_mutex);
    // Example: lines A, B, C with overseas list [C]. A first join on A gives [A, B]; a first join
    // on C, or an empty id, gives [A, B, C].
    if (idcId.empty() || std::find(overseasList.begin(), overseasList.end(), idcId) != overseasList.end()) {
        // An overseas first line may move to any line.
        m_autoChangedIDCArray = m_IDCArray;
    } else {
        m_autoChangedIDCArray.clear();
        for (const auto& entry : m_IDCArray) {
            if (std::find(overseasList.begin(), overseasList.end(), entry.idcKey) == overseasList.end()) {
                m_autoChangedIDCArray.push_back(entry);
            }
        }
    }
    // The flag makes even an empty filtered result win over the full list; changedNextIDC then
    // finds no next line.
    m_hasAutoChangedIDCArray = true;
    std::string keys;
    for (const auto& entry : m_autoChangedIDCArray) {
        keys += (keys.empty() ? "" : ",") + entry.idcKey;
    }
    QVP_LOG("autoChangedIDCArray: %s", keys.c_str());
}

void QVPPlayerManager::setPlayerTypeValue(int64_t value) {
    m_playerTypeValue.store(value);
    // Only 0 to 3 are copied into m_playerType, while the raw value is always kept. For example, 5
    // is stored raw and leaves m_playerType unchanged.
    if (value >= 0 && value <= 3) {
        m_playerType.store(value);
    }
}

void QVPPlayerManager::addIDCConfigLog() {
    // Dereferences the config without a check, so a config must be set before this is called.
    const auto& c = *m_autoChangeIDCConfig;
    testMessageNoti(c.enableUploadLog() ? "优选日志上传开启" : "优选日志上传关闭", 1);
    testMessageNoti(c.enableAutoChangeIDC() ? "自动优选逻辑开启" : "自动优选逻辑关闭", 1);
    testMessageNoti(format("自动优选逻辑1：连续%lld秒无法播放。", static_cast<long long>(c.waitingTimes())),
                    1);
    testMessageNoti(format("自动优选逻辑2：连续30秒内缓冲次数超过%lld次，每持续1秒均会累加1次。",
                           static_cast<long long>(c.waitingNumber())),
                    1);
}

void QVPPlayerManager::setLineSwitchTiming(LineSwitchTiming timing) {
    // Only timers started after this runs use the new durations; running timers keep their
    // periods.
    onBufferCheckQueue([timing](QVPPlayerManager&, QVPLineSwitch& s) { s.timing = timing; });
}

bool QVPPlayerManager::isBuffering() const {
    return m_lineSwitch->isBuffering.load();
}

// ---- The application's choices ----

bool QVPPlayerManager::setCurrentIDC(const std::string& idcKey) {
    // Returns true at once; the switch happens later on the queue as a manual one, so
    // switchingAllowed is not consulted.
    onBufferCheckQueue([idcKey](QVPPlayerManager& m, QVPLineSwitch&) { m.changedCurrentIDC(idcKey, false); });
    return true;
}

void QVPPlayerManager::setCurrentCDN(const std::string& cdnLine, CDNCompletion completion) {
    // Captures completion by reference, which is fine because it is used only before this call
    // returns.
    auto fail = [&](int32_t code, const char* description) {
        if (completion) {
            completion(code, description);
        }
    };
    if (cdnLine.empty()) {
        QVP_LOG("cdnLine is empty");
        fail(-1, "操作失败,参数错误");
        return;
    }
    // The checks run in this order: an empty argument gives -1, CDN off gives -2, and a line
    // missing from the list also gives -2.
    if (!isUsingCDN()) {
        QVP_LOG("is not UsingCDN");
        fail(-2, "操作失败,当前没有开启CDN");
        return;
    }
    const auto lines = usingCDNList();
    if (std::find(lines.begin(), lines.end(), cdnLine) == lines.end()) {
        QVP_LOG("cdnLine is not in usingCDNList");
        fail(-2, "操作失败,当前CDN列表中没有该线路");
        return;
    }
    // completion is copied into the bridge callback, which may run after this method returns, and
    // the bridge's code is forwarded as given.
    m_bridge->setCDNLine(cdnLine, [completion](std::optional<int32_t> code, const std::string& description) {
        if (completion) {
            completion(code, description);
        }
    });
}

bool QVPPlayerManager::switchingAllowed(const QVPLineSwitch& s) const {
    // An automatic switch needs all three: switching enabled in the queue's config copy, live
    // playback, and no CDN in use.
    return s.config->enableAutoChangeIDC() && livePlayStatus() && !isUsingCDN();
}

void QVPPlayerManager::changedCurrentIDC(const std::string& idcKey, bool isAuto) {
    QVP_LOG("change Idc enable:%d playStatus:%d", m_lineSwitch->config->enableAutoChangeIDC() ? 1 : 0,
            livePlayStatus() ? 1 : 0);
    auto self = selfUserInfo();
    QVP_LOG("userID：%lld IDC:%s auto:%d", static_cast<long long>(self ? self->userID : 0), idcKey.c_str(),
            isAuto ? 1 : 0);
    // Only automatic switches are refused here; manual ones always go through.
    if (isAuto && !switchingAllowed(*m_lineSwitch)) {
        testMessageNoti("无权自动切换到：" + shownKey(idcKey), 7);
        return;
    }
    testMessageNoti(std::string("将要") + (isAuto ? "自动" : "手动") + "切换到：" + shownKey(idcKey), 7);
    m_joinErrorStartAutoChangedIdc.store(isAuto);
    m_isAutoChangeIDC.store(isAuto);
    // The key is stored before the bridge call, so the next changedNextIDC lookup starts from this
    // line.
    setCurrentIdcKey(idcKey);
    m_bridge->setIdcId(idcKey);
}

// ---- Stall detection (the entry points, main thread) ----

void QVPPlayerManager::playerManagerIsBuffering(bool buffering) {
    QVP_LOG("isBuffering: %d %s", buffering ? 1 : 0, buffering ? "开始缓冲" : "缓冲结束");
    onBufferCheckQueue([buffering](QVPPlayerManager& m, QVPLineSwitch& s) {
        // The flag is stored even when live playback is off, so isBuffering() follows the player;
        // the timers are only touched while live.
        s.isBuffering.store(buffering);
        if (!m.livePlayStatus()) {
            m.testMessageNotiOnBufferCode(buffering ? "直播暂停，开始缓冲" : "直播暂停，缓冲结束");
            QVP_LOG("auto change Idc is disable! enable:%d playStatus:%d",
                    s.config->enableAutoChangeIDC() ? 1 : 0, 0);
            return;
        }
        m.testMessageNotiOnBufferCode(buffering ? "开始缓冲" : "缓冲结束");
        m.checkBufferTimers(s);
    });
}

void QVPPlayerManager::joinConnectFailedStartCheckBufferTimer() {
    onBufferCheckQueue([](QVPPlayerManager& m, QVPLineSwitch& s) {
        if (!m.livePlayStatus()) {
            QVP_LOG("auto change Idc is disable! enable:%d playStatus:%d",
                    s.config->enableAutoChangeIDC() ? 1 : 0, 0);
            return;
        }
        // A running no-data timer already has a switch scheduled, so a second one is not started.
        if (s.noSerialDataTimer) {
            QVP_LOG("noSerialDataTimer != nil");
            return;
        }
        // Marked as buffering so the immediate timer handler does not stop itself on its first
        // fire.
        s.isBuffering.store(true);
        QVP_LOG("join failed,changedIDC");
        m.testMessageNotiOnBufferCode("加入直播时连接失败，启动自动优选网络");
        // With atOnce set, the timer fires at once and switches line, then again every period
        // while buffering lasts.
        m.startCheckBufferTimerAtOnce(s, true);
    });
}

void QVPPlayerManager::addChangedIDCTime() {
    onBufferCheckQueue([](QVPPlayerManager& m, QVPLineSwitch& s) {
        s.changedIDCDateArray.push_back(s.now());
        m.testMessageNotiOnBufferCode("自动优选切换成功，记录时间");
    });
}

void QVPPlayerManager::cleanAutoChangedICDTimerAndData() {
    QVP_LOG("");
    onBufferCheckQueue([](QVPPlayerManager&, QVPLineSwitch& s) {
        // Resets the count and stops all three timers; the switch times are kept and only
        // clearChangedIDCDates empties them.
        s.waitingNumbrIn30S = 0;
        stopTimer(s.noSerialDataTimer);
        stopTimer(s.preSecondsWaitingTimer);
        stopTimer(s.thirtySecondsWaitingTimer);
    });
}

void QVPPlayerManager::clearChangedIDCDates() {
    onBufferCheckQueue([](QVPPlayerManager&, QVPLineSwitch& s) { s.changedIDCDateArray.clear(); });
}

// ---- Stall detection (buffer-check queue) ----

void QVPPlayerManager::checkBufferTimers(QVPLineSwitch& s) {
    // When buffering starts, each absent timer starts: the no-data timer with its full delay, the
    // window timer and the tick timer. When buffering ends, the no-data and tick timers stop,
    // while the window timer stops itself at its next fire.
    const bool buffering = s.isBuffering.load();
    // No data for a while.
    if (buffering && !s.noSerialDataTimer) {
        startCheckBufferTimerAtOnce(s, false);
    } else if (!buffering && s.noSerialDataTimer) {
        QVP_LOG("receive buffering end,stop timer");
        stopTimer(s.noSerialDataTimer);
    }
    // Stall seconds within the window.
    if (buffering) {
        if (!s.thirtySecondsWaitingTimer) {
            startThirtySecondsTimer(s);
        }
        if (!s.preSecondsWaitingTimer) {
            startPreSecondsTimer(s);
        }
    } else if (s.preSecondsWaitingTimer) {
        QVP_LOG("receive buffering end,stop PreSecondsWaitingTimer");
        stopTimer(s.preSecondsWaitingTimer);
    }
}

namespace {

// A timer on the buffer-check queue whose handler finds the manager and the
// state, or stops itself once either is gone.
std::shared_ptr<os::DispatchTimer> makeTimer(QVPPlayerManager& manager, QVPLineSwitch& s,
                                             std::chrono::nanoseconds start,
                                             std::chrono::nanoseconds interval,
                                             std::function<void(QVPPlayerManager&, QVPLineSwitch&)> fire,
                                             const std::shared_ptr<QVPLineSwitch>& state) {
    auto timer = os::DispatchTimer::create(s.bufferCheckQueue.dispatchQueue());
    std::weak_ptr<QVPPlayerManager> weak = manager.weak_from_this();
    std::weak_ptr<QVPLineSwitch> weakState = state;
    // Held weakly because the timer owns this handler; a strong capture would make the timer keep
    // itself alive.
    std::weak_ptr<os::DispatchTimer> weakTimer = timer;
    timer->setTimer(start, interval);
    timer->setEventHandler([weak, weakState, weakTimer, fire = std::move(fire)] {
        auto m = weak.lock();
        auto st = weakState.lock();
        auto t = weakTimer.lock();
        // The manager or the state is gone, so the timer cancels itself instead of firing again.
        if (!m || !st) {
            if (t) {
                t->cancel();
            }
            return;
        }
        // After stopTimer drops the last owner, or after a cancel, an event that was already
        // queued is ignored.
        if (!t || t->isCancelled()) {
            return;
        }
        fire(*m, *st);
    });
    timer->resume();
    return timer;
}

} // namespace

void QVPPlayerManager::startThirtySecondsTimer(QVPLineSwitch& s) {
    // Any running window timer is replaced, so the window restarts from now.
    stopTimer(s.thirtySecondsWaitingTimer);
    if (!livePlayStatus()) {
        QVP_LOG("auto change Idc is disable! enable:%d playStatus:%d",
                s.config->enableAutoChangeIDC() ? 1 : 0, 0);
        return;
    }
    // First fires after one window, then every window, clearing the count each time.
    s.thirtySecondsWaitingTimer = makeTimer(
        *this, s, s.timing.window, s.timing.window,
        [](QVPPlayerManager& m, QVPLineSwitch& st) {
            st.waitingNumbrIn30S = 0;
            m.testMessageNotiOnBufferCode("30秒时间到了，清空累计次数");
            QVP_LOG("arrive 30s timer,clean waiting number ");
            // While a stall continues the timer keeps running, so the count is cleared once per
            // window.
            if (!st.isBuffering.load()) {
                QVP_LOG("is not in buffering , stop 30s timer");
                stopTimer(st.thirtySecondsWaitingTimer);
            }
        },
        m_lineSwitch);
}

void QVPPlayerManager::startPreSecondsTimer(QVPLineSwitch& s) {
    stopTimer(s.preSecondsWaitingTimer);
    if (!livePlayStatus()) {
        QVP_LOG("auto change Idc is disable! enable:%d playStatus:%d",
                s.config->enableAutoChangeIDC() ? 1 : 0, 0);
        return;
    }
    // A zero start makes the first tick fire at once, so a stall counts 1 from its beginning.
    // Example: with waitingNumber 5 and a 1 s tick, ticks at 0 to 5 s bring the count to 6, which
    // exceeds 5 and triggers a switch. Counts from several short stalls in one window add up.
    s.preSecondsWaitingTimer = makeTimer(
        *this, s, std::chrono::nanoseconds(0), s.timing.tick,
        [](QVPPlayerManager& m, QVPLineSwitch& st) {
            if (!st.isBuffering.load()) {
                return;
            }
            ++st.waitingNumbrIn30S;
            QVP_LOG("presecondsTimer in buffering ,waitingNumbr:%ld",
                    static_cast<long>(st.waitingNumbrIn30S));
            m.testMessageNotiOnBufferCode(
                format("当前累计次数：%lld", static_cast<long long>(st.waitingNumbrIn30S)));
            const int64_t limit = st.config->waitingNumber();
            // Strictly greater, so reaching exactly the limit does not switch.
            if (st.waitingNumbrIn30S > limit) {
                // The tick timer stops first, and then the no-data timer is replaced with an
                // immediate one that makes the switch.
                stopTimer(st.preSecondsWaitingTimer);
                m.testMessageNotiOnBufferCode(format("当前累计次数：%lld > %lld 切换节点",
                                                     static_cast<long long>(st.waitingNumbrIn30S),
                                                     static_cast<long long>(limit)));
                QVP_LOG("waiitingNumber > %ld ,changedIDC", static_cast<long>(limit));
                m.startCheckBufferTimerAtOnce(st, true);
            }
        },
        m_lineSwitch);
}

void QVPPlayerManager::startCheckBufferTimerAtOnce(QVPLineSwitch& s, bool atOnce) {
    QVP_LOG("stop previous timer");
    stopTimer(s.noSerialDataTimer);
    if (!livePlayStatus()) {
        QVP_LOG("auto change Idc is disable! enable:%d playStatus:%d",
                s.config->enableAutoChangeIDC() ? 1 : 0, 0);
        return;
    }
    QVP_LOG("isAtOnce:%d %s", atOnce ? 1 : 0, atOnce ? "马上切换节点" : "超时后切换节点");
    const int64_t waitingTimes = s.config->waitingTimes();
    // Example: a 1 s unit and waitingTimes 10 give a 10 s period.
    const auto period = s.timing.waitingUnit * waitingTimes;
    // Without atOnce, the first fire comes after one period; each later fire while still buffering
    // switches line again.
    s.noSerialDataTimer = makeTimer(
        *this, s, atOnce ? std::chrono::nanoseconds(0) : period, period,
        [atOnce, waitingTimes](QVPPlayerManager& m, QVPLineSwitch& st) {
            if (!st.isBuffering.load()) {
                QVP_LOG("it is time,onBuffer end,stop timer");
                stopTimer(st.noSerialDataTimer);
                return;
            }
            if (atOnce) {
                QVP_LOG("it is at once,changedIDC");
            } else {
                QVP_LOG("is no video data,changedIDC");
                m.testMessageNotiOnBufferCode(
                    format("%lld秒没有视频数据，切换节点", static_cast<long long>(waitingTimes)));
            }
            st.waitingNumbrIn30S = 0;
            m.changedNextIDC(st);
        },
        m_lineSwitch);
}

void QVPPlayerManager::changedNextIDC(QVPLineSwitch& s) {
    if (!livePlayStatus()) {
        QVP_LOG("auto change Idc is disable! enable:%d playStatus:%d",
                s.config->enableAutoChangeIDC() ? 1 : 0, 0);
        return;
    }
    QVP_LOG("");
    s.waitingNumbrIn30S = 0;
    stopTimer(s.preSecondsWaitingTimer);
    stopTimer(s.thirtySecondsWaitingTimer);
    // Uses the switchable list, not the full room list.
    const auto lines = getCanAutoChangedIDCArray();
    const std::string current = currentIdcKey();
    QVP_LOG("currentIdcKey:%s", current.c_str());
    std::string next;
    // Wraps around: with [A, B, C] and current C, next is A. If the current key is missing or the
    // list is empty, next stays empty and an empty key is passed on.
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].idcKey == current) {
            next = lines[(i + 1) % lines.size()].idcKey;
            break;
        }
    }
    QVP_LOG("selected next idc -- idc:%s", next.c_str());
    autoChangedCurrentIDC(s, next);
}

void QVPPlayerManager::autoChangedCurrentIDC(QVPLineSwitch& s, const std::string& idcKey) {
    if (!livePlayStatus()) {
        QVP_LOG("auto change Idc is disable! enable:%d playStatus:%d",
                s.config->enableAutoChangeIDC() ? 1 : 0, 0);
        return;
    }
    QVP_LOG("will changed to %s", idcKey.c_str());
    const auto now = s.now();
    // Drops switch times older than changeWindow, so count covers only recent successful switches,
    // not attempts.
    std::erase_if(s.changedIDCDateArray, [&](const auto& t) { return now - t > s.timing.changeWindow; });
    const auto count = static_cast<long long>(s.changedIDCDateArray.size());
    QVP_LOG("change count %lld , in 5 min", count);
    testMessageNotiOnBufferCode(format("5分钟内，已经切换成功了%lld次", count));
    // Type 1 allows counts 0 to 3, so a fourth switch happens at count 3 and the switch is refused
    // at count 4.
    if (currentPlayerType() == 1) {
        if (count <= 3) {
            QVP_LOG("HLS：count < 4 ,auto Changed IDC");
            testMessageNotiOnBufferCode(format("HLS：第%lld次切换节点，没有超过4次", count + 1));
            changedCurrentIDC(idcKey, true);
        } else {
            testMessageNotiOnBufferCode(format("HLS：第%lld次切换节点，超过4次不切换", count + 1));
        }
        return;
    }
    // Other types switch at counts 0 to 2. At count 3 they try to move to HLS, falling back to the
    // next line if that move is refused; higher counts are refused.
    if (count <= 2) {
        QVP_LOG("RTMP：count < 4 ,auto Changed IDC");
        testMessageNotiOnBufferCode(format("RTMP：第%lld次切换节点，没有超过4次", count + 1));
        changedCurrentIDC(idcKey, true);
    } else if (count == 3) {
        const bool moved = autoChangedToHLSPlayer();
        QVP_LOG("interval <= 5min and count == 4 , changed to hls");
        if (moved) {
            testMessageNotiOnBufferCode("RTMP：5分钟第4次切换节点，切换到HLS");
        } else {
            testMessageNotiOnBufferCode(
                "RTMP：5分钟第4次切换节点，双师或者分组不切换到HLS，切换到下一个节点");
            changedCurrentIDC(idcKey, true);
        }
    } else {
        testMessageNotiOnBufferCode(format("RTMP,第%lld次切换节点，超过4次不切换", count + 1));
    }
}

// ---- Rejoins ----

bool QVPPlayerManager::autoChangedToHLSPlayer() {
    // Returns false at once when dt reports isDoubleTeacher or isGroups.
    if (auto dt = dtJoinParams(); dt && (dt->isDoubleTeacher() || dt->isGroups)) {
        QVP_LOG("isDoubleTeacher || isGroups");
        return false;
    }
    // The main thread's settings, or those the queue took with its work.
    const auto config = os::RunLoop::main().isCurrent() ? m_autoChangeIDCConfig : m_lineSwitch->config;
    QVP_LOG("change to HLS enable:%d playStatus:%d", config->enableAutoChangeIDC() ? 1 : 0,
            livePlayStatus() ? 1 : 0);
    if (!config->enableAutoChangeIDC() || !livePlayStatus() || isUsingCDN()) {
        testMessageNoti("无权切换到HLS", 7);
        return false;
    }
    testMessageNoti("将要切换到HLS", 7);
    m_joinErrorStartAutoChangedIdc.store(true);
    m_isAutoChangeIDC.store(true);
    // The type is set before the rejoin is posted, and rejoinWithHLS sets it again.
    m_currentPlayerType.store(1);
    // The join's values are the main thread's.
    std::weak_ptr<QVPPlayerManager> weak = weak_from_this();
    auto rejoin = [weak] {
        if (auto self = weak.lock()) {
            self->rejoinWithHLS();
        }
    };
    // Runs the rejoin directly on the main thread, otherwise posts it there; either way true is
    // returned before the join finishes.
    if (os::RunLoop::main().isCurrent()) {
        rejoin();
    } else {
        os::DispatchQueue::main()->async(rejoin);
    }
    return true;
}

namespace {

struct RejoinValues {
    int32_t serviceType = 0;
    std::string webcastID;
    std::string subject;
    bool httpMode = false;
};

// Missing or wrongly typed fields keep their defaults of 0, empty and false. A numeric httpMode
// counts as true when nonzero, for example 1 gives true and 0 gives false.
RejoinValues rejoinValues(const nlohmann::json& answer) {
    RejoinValues v;
    if (!answer.is_object()) {
        return v;
    }
    if (auto it = answer.find("servicetype"); it != answer.end() && it->is_number()) {
        v.serviceType = it->get<int32_t>();
    }
    if (auto it = answer.find("webcastId"); it != answer.end() && it->is_string()) {
        v.webcastID = it->get<std::string>();
    }
    if (auto it = answer.find("webcastSubject"); it != answer.end() && it->is_string()) {
        v.subject = it->get<std::string>();
    }
    if (auto it = answer.find("httpMode"); it != answer.end() && (it->is_boolean() || it->is_number())) {
        v.httpMode = it->is_boolean() ? it->get<bool>() : it->get<double>() != 0;
    }
    return v;
}

} // namespace

void QVPPlayerManager::rejoinWithHLS() {
    auto self = selfUserInfo();
    const RejoinValues v = rejoinValues(m_paramDic);
    QVP_LOG("userID：%lld liveid:%s ", static_cast<long long>(self ? self->userID : 0), v.webcastID.c_str());
    // The first-join id is cleared before leaving, so the next join starts without one.
    m_firstJoinIdcId.clear();
    m_bridge->leave();
    m_currentPlayerType.store(1);
    std::weak_ptr<QVPPlayerManager> weak = weak_from_this();
    m_bridge->joinWithServiceType(v.serviceType, v.webcastID, v.subject,
                                  m_joinParam ? m_joinParam->userData : "", v.httpMode, true, weak,
                                  [weak](bool accepted) {
                                      QVP_LOG("join result:%d", accepted ? 1 : 0);
                                      auto manager = weak.lock();
                                      // A rejected HLS join resets the type to 0 and reports error
                                      // 32 through join_result_throw.
                                      if (manager && !accepted) {
                                          manager->m_currentPlayerType.store(0);
                                          manager->join_result_throw(32, true);
                                      }
                                  });
}

// The first call snapshots the room's lines. Each call takes the front entry, and once the
// snapshot is empty, later calls return false.
bool QVPPlayerManager::retryJoinRtmpIDC() {
    QVP_LOG("try start");
    const auto lines = getIDCArray();
    // An empty room list returns false without creating the snapshot.
    if (lines.empty()) {
        return false;
    }
    if (!m_hasIdcRetryArray) {
        m_idcRetryArray = lines;
        m_hasIdcRetryArray = true;
    } else if (m_idcRetryArray.empty()) {
        QVP_LOG("idcRetryArray count is 0 , try end");
        return false;
    }
    const QVPIDCEntry line = m_idcRetryArray.front();
    m_idcRetryArray.erase(m_idcRetryArray.begin());
    // setCurrentIDC only posts the switch to the queue, so the line change may run after the join
    // below has started.
    setCurrentIDC(line.idcKey);
    const RejoinValues v = rejoinValues(m_paramDic);
    const std::string userData = m_joinParam ? m_joinParam->userData : "";
    std::weak_ptr<QVPPlayerManager> weak = weak_from_this();
    // Each rejected join calls this method again, walking the snapshot until a join is accepted or
    // the lines run out.
    auto next = [weak](bool accepted) {
        auto manager = weak.lock();
        if (manager && !accepted) {
            QVP_LOG("rtmpPlayer->Join error , try next");
            manager->retryJoinRtmpIDC();
        }
    };
    auto dt = dtJoinParams();
    if (dt && (dt->isDoubleTeacher() || dt->isGroups)) {
        // The group name is empty when dt has no group info or no name.
        const std::string groupName =
            dt->dtGroupInfo && dt->dtGroupInfo->groupName ? *dt->dtGroupInfo->groupName : std::string();
        m_bridge->dtJoinWithServiceType(v.serviceType, dt->masterRoomId, dt->masterSubject, v.webcastID,
                                        v.subject, static_cast<int32_t>(dt->dtStatus), dt->groupCode,
                                        groupName, userData, v.httpMode, false, weak, next);
    } else {
        m_bridge->joinWithServiceType(v.serviceType, v.webcastID, v.subject, userData, v.httpMode, false,
                                      weak, next);
    }
    return true;
}
