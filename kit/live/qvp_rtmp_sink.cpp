// QVPRtmpSink: the live event sink of one join. The core calls it on its own
// threads (the heartbeat thread; the HLS player also calls the audio and
// video handlers and the audio queue queries from its output threads). Each
// handler converts the core's texts there (invalid UTF-8 becomes empty), does
// at once only what must happen while the core's buffers are valid (PCM to the
// player, frames to the video view, the current page, the start of an
// annotation parse, the roster's clear, the CDN state), and queues the rest as
// one main-thread task through QVDispatchMainQueue. Queued tasks hold the
// manager weakly and the converted values, never the sink, so the bridge may
// delete the sink while they wait.
//
// Declared here only: the class implements a core interface and must not
// appear in an installed header or the deliverable's exports.
#include "kit/live/qvp_rtmp_sink.h"

#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "kit/common/diagnosis/qv_diagnosis_info.h"
#include "kit/common/qv_dispatch_queue.h"
#include "kit/common/qv_media_author.h"
#include "kit/common/qv_param_keys.h"
#include "kit/common/qv_time_interval_log.h"
#include "kit/common/text/qv_text_codec.h"
#include "kit/common/records/qv_user_manager.h"
#include "kit/docview/qv_doc_view.h"
#include "kit/docview/qv_pv_anno_parse.h"
#include "kit/live/log_report_net.h"
#include "kit/live/qvp_cdn_config.h"
#include "kit/live/qvp_log.h"
#include "kit/live/qvp_notice_parse_operations.h"
#include "kit/live/qvp_player_manager.h"
#include "kit/live/qvp_sink_filters.h"
#include "os/dispatch_timer.h"
#include "os/graphics/image.h"
#include "os/notification_center.h"
#include "os/operation_queue.h"
#include "os/user_defaults.h"

#pragma GCC visibility push(hidden)
#include "core/live/rtmp_player_interface.h"
#pragma GCC visibility pop

// Reconnect state of one sink: a reconnect timer was started and no join
// answer has come since. Main thread only.
struct QVPRtmpStatus {
    // Set when reconnecting() starts the reconnect timer and cleared by every join answer that
    // reaches the common cleanup in onJoinSuccess. While it is set, further reconnect notices
    // start no new timer. The sink and its queued tasks share one instance through a shared_ptr,
    // so the flag outlives a deleted sink.
    bool isReconnectTimer = false;
};

namespace {

using ManagerRef = std::weak_ptr<QVPPlayerManager>;

// The core's text as the platform's: invalid UTF-8 becomes no text, which the
// handlers treat as empty.
std::string text(const std::string& in) {
    // Every handler passes each core string through here before keeping, logging or comparing it.
    // An invalid input and an empty input therefore look the same to the code below.
    return qvValidUTF8OrEmpty(in);
}

// The single path by which handlers defer work: the task goes to the shared main dispatch queue
// and runs there later, after the core's call has returned.
void onMain(std::function<void()> task) {
    QVDispatchMainQueue::sharedDispatchMainQueue().dispatchMainQueue(std::move(task));
}

// Reads the delegate from the manager each time, so a task that runs later asks whichever delegate
// the manager has at that moment, not the one it had when the task was queued.
std::shared_ptr<QVPPlayerManagerDelegate> delegateOf(QVPPlayerManager& manager) {
    return manager.delegate();
}

// Runs `body` with the manager on the main thread, unless the manager is gone
// by then.
template <typename Body>
void onManager(const ManagerRef& weak, Body body) {
    // The task keeps only the weak reference and the body's copies. The lock happens when the task
    // runs, so a manager destroyed in between skips the body, and the strong reference `m` keeps
    // the manager alive while the body runs.
    onMain([weak, body = std::move(body)] {
        if (auto m = weak.lock()) {
            body(*m);
        }
    });
}

// The delegate's `call` with the manager and `values`, when the delegate (as
// the manager has it now) sets that call.
template <typename... A, typename... V>
void callDelegate(QVPPlayerManager& m, QVPDelegateCall<A...> QVPPlayerManagerDelegate::*call, V&&... values) {
    // Does nothing when the manager has no delegate or when the chosen member call is empty. The
    // member pointer picks the call, and the manager is always passed as the first argument, ahead
    // of `values`.
    if (auto d = delegateOf(m); d && ((*d).*call)) {
        ((*d).*call)(m, std::forward<V>(values)...);
    }
}

// The same on the main thread, for a manager held weakly; the values are copied.
template <typename... A, typename... V>
void notifyDelegate(const ManagerRef& weak, QVPDelegateCall<A...> QVPPlayerManagerDelegate::*call,
                    V... values) {
    // `values` are taken by value and captured by copy, so strings and shared pointers built on
    // the core thread belong to the task. For example, a text() result from OnLiveText stays alive
    // until the main thread sends it.
    onManager(weak, [call, values...](QVPPlayerManager& m) { callDelegate(m, call, values...); });
}

// Runs a notice parse on its kind's queue, which keeps each kind in arrival
// order, and hands what it found (the operation's `field`) to `onResults` on
// the main thread, the manager held weakly: nothing is handed on once the
// manager is gone.
template <typename Operation, typename Owner, typename Results, typename OnResults>
void parseNoticeThenOnMain(const ManagerRef& manager, const std::shared_ptr<os::OperationQueue>& queue,
                           const std::shared_ptr<Operation>& operation, Results Owner::*field,
                           OnResults onResults) {
    // The completion block is stored in the operation it reports on. Holding the operation weakly
    // keeps the block from owning its own operation through a reference cycle.
    std::weak_ptr<Operation> weakOperation = operation;
    operation->setCompletionBlock([weakOperation, manager, field, onResults] {
        auto done = weakOperation.lock();
        // If nothing owns the operation by the time the block runs, no results are handed on.
        if (!done) {
            return;
        }
        // The init-capture copies the operation's result field into the task, so the main-thread
        // step reads its own copy rather than the operation, which may already have been released.
        onManager(manager,
                  [results = (*done).*field, onResults](QVPPlayerManager& m) { onResults(m, results); });
    });
    // The completion block is set before the operation is queued, so it is in place before the
    // operation can run.
    queue->addOperation(operation);
}

} // namespace

// Holds the manager only weakly. The config and reconnect status are held through shared pointers
// that queued tasks copy, so a task never needs the sink itself. Instances come only from
// QVPRtmpSinkCreate and go only through QVPRtmpSinkDelete.
class QV_HIDDEN QVPRtmpSink final : public IRtmpPlayerSink {
public:
    // Resolves the live player config once, while the manager is still reachable, and keeps it for
    // the sink's whole life.
    explicit QVPRtmpSink(ManagerRef manager);
    ~QVPRtmpSink();
    // Copying is disabled: each sink is a single object reached only through the pointer
    // QVPRtmpSinkCreate hands out.
    QVPRtmpSink(const QVPRtmpSink&) = delete;
    QVPRtmpSink& operator=(const QVPRtmpSink&) = delete;

    // The join answer on the main thread, from the values alone.
    static void onJoinSuccess(int32_t result, const std::string& key, QVPPlayerManager& manager,
                              const std::shared_ptr<QVPRtmpStatus>& status,
                              const std::shared_ptr<QVPLivePlayerConfig>& config);
    // Static, like onJoinSuccess, so that a queued task can run it with only the manager, status
    // and config it captured. The sink may already be deleted when it runs.
    static void reconnecting(QVPPlayerManager& manager, const std::shared_ptr<QVPRtmpStatus>& status,
                             const std::shared_ptr<QVPLivePlayerConfig>& config);

    void OnJoin(RET_CODE code, const std::string& strIdcId) override;
    void OnAudio(DWORD timestamp, const BYTE* pcm, DWORD length, WORD level) override;
    int OnGetAudioQueueLen() override;
    int OnGetAudioDataSize() override;
    void OnVideo(DWORD timestamp, const BYTE* picture, DWORD length, DWORD width, DWORD height, BOOL flag) override;
    void OnVideoBegin() override;
    void OnVideoEnd() override;
    // This OnPage overload and the next one are deliberately empty. Only the overload that takes a
    // file path and an animation string updates the page.
    void OnPage(DWORD, const BYTE*, DWORD, DWORD, DWORD) override {}
    void OnPage(DWORD, const std::string&, DWORD, DWORD) override {}
    void OnPage(DWORD timestamp, const std::string& strFilePath, DWORD width, DWORD height,
                const std::string& strAnimationXml) override;
    void OnAnnotaion(DWORD timestamp, const char* xml) override;
    void OnAnimation(DWORD step) override;
    void OnRoster(LONGLONG userId, const std::string& name, DWORD action, DWORD chatId, DWORD role,
                  const std::string& userData, const std::string& groupCode, const std::string&) override;
    void OnRosterTotal(DWORD total) override;
    void OnChat(LONGLONG senderId, const std::string& sender, LONGLONG sendTime, DWORD role, const std::string& content,
                const std::string& richText, DWORD chatId, const std::string& msgId, std::string toSubclass,
                std::string toGroup) override;
    void OnGroupChat(LONGLONG senderId, const std::string& sender, LONGLONG sendTime, DWORD role,
                     const std::string& content, const std::string& richText, DWORD chatId, const std::string& msgId,
                     std::string toSubclass, std::string toGroup) override;
    // Batched chat delivery is ignored; chat messages arrive one at a time through OnChat and
    // OnGroupChat.
    void OnChats(DWORD, CChat*) override {}
    void OnQA(const std::string& questionId, const std::string& question, const std::string& questioner,
              const std::string& answerId, const std::string& answer, const std::string& answerer, DWORD questionTime,
              DWORD answerTime, LONGLONG questionerId, BOOL cancelled) override;
    // Batched questions are ignored; questions arrive one at a time through OnQA.
    void OnQAs(DWORD, CQa*) override {}
    void OnDocSwitch(DOCUMENT_TYPE type, const std::string& strName) override;
    void OnMute(BOOL mute) override;
    void OnVote(const std::string& vote) override;
    void OnChatEnable(BOOL enable) override;
    void OnQaEnable(BOOL enable) override;
    void OnBuffer(BOOL buffering) override;
    void OnReconnecting() override;
    void OnLeave(RET_CODE reason) override;
    void OnPublish(BOOL broadcasting) override;
    void OnPublicMsg(LONGLONG senderId, BroadCastMsg message) override;
    void OnLiveText(const std::string& language, const std::string& liveText) override;
    void OnRollCall(DWORD value) override;
    void OnLottery(DWORD type, const std::string& info) override;
    // File-share notices and their download results are ignored.
    void OnFileShare(DWORD, const std::string&, const std::string&) override {}
    void OnFileShareDl(BOOL, const std::string&, const std::string&) override {}
    void OnInvite(DWORD type, BOOL open) override;
    void OnModuleFocus(DWORD focus) override;
    void OnScreenStatus(BOOL open) override;
    void OnOpenUrl(const std::string& url) override;
    void OnHongBaoTipNotify(const std::string& notice) override;
    void OnPraiseMedalNotify(const std::string& notice) override;
    void OnCommonBroadMessage(const std::string& command) override;
    void OnChatcensor(const std::string& type, const std::string& msgId) override;
    void OnLiveDemand(BOOL open) override;
    void OnGetUserInfoById(CUserInfo* users, DWORD count) override;
    void OnLogNotice(const LONGLONG, const std::string& target) override;
    void OnDoubleTeacherStatusChange(const DoubleTeacherStatus& status) override;
    void OnReportDataTracking(const std::string& url, const std::string& param) override;
    void OnUseCdn(BOOL bUseCdn, const std::string& strCdnLine, const std::string* lines, DWORD count) override;
    void OnPlayerType(DWORD playType) override;
    void OnSliceDownloadStart(const std::string& strSlice) override;
    void OnSliceDownloadEnd(const std::string& strSlice, DWORD size) override;
    void OnPagePngFile(const std::string& strPath) override;

private:
    // Weak, so the sink never keeps the manager alive. Every handler either locks it or hands it
    // to onManager.
    ManagerRef m_playerManager;
    // Set once in the constructor. It is the manager's own config when the manager is alive at
    // construction; otherwise it is a fresh default config that no manager sees.
    const std::shared_ptr<QVPLivePlayerConfig> m_livePlayerConfig;
    // Touched by the audio and video handlers only, one call at a time.
    QVTimeIntervalLog m_videoIntervalLog;
    // Paces the audio log lines, in the same way m_videoIntervalLog paces the video ones.
    QVTimeIntervalLog m_audioIntervalLog;
    // Sum of audio levels since the last audio log line. The logging callback reads it to compute
    // the average and then resets it to zero.
    uint64_t m_audioLevelSum = 0;
    // Number of packets whose level was 0 since the last audio log line; it is reset together with
    // the level sum.
    uint64_t m_zeroLevelCount = 0;
    // One status per sink, so reconnect state is never shared between two sinks. Each task that
    // needs it copies this shared_ptr.
    const std::shared_ptr<QVPRtmpStatus> m_rtmpStatus = std::make_shared<QVPRtmpStatus>();
};

// The caller owns the returned pointer and must release it only through QVPRtmpSinkDelete.
IRtmpPlayerSink* QVPRtmpSinkCreate(std::weak_ptr<QVPPlayerManager> manager) {
    return new QVPRtmpSink(std::move(manager));
}

void QVPRtmpSinkDelete(IRtmpPlayerSink* sink) {
    // Deletes the object as its concrete type, so QVPRtmpSink's destructor runs. Only pointers
    // obtained from QVPRtmpSinkCreate may be passed here.
    delete static_cast<QVPRtmpSink*>(sink);
}

// The config initializer below reads m_playerManager. It works only because m_playerManager is
// declared before m_livePlayerConfig and is therefore already initialized when the lambda runs.
QVPRtmpSink::QVPRtmpSink(ManagerRef manager)
    : m_playerManager(std::move(manager)),
      m_livePlayerConfig([&] {
          auto m = m_playerManager.lock();
          // If the manager is already gone, the sink falls back to a default config, so
          // m_livePlayerConfig is never null.
          return m ? m->livePlayerConfig() : std::make_shared<QVPLivePlayerConfig>();
      }()) {}

QVPRtmpSink::~QVPRtmpSink() {
    // Drops only the sink's own weak reference. Tasks queued earlier hold their own copies and
    // still run or skip on their own.
    m_playerManager.reset();
    QVP_LOG("QVPRtmpSink dealloc");
}

// ---- Join answer and reconnects ----

void QVPRtmpSink::OnJoin(RET_CODE code, const std::string& strIdcId) {
    // An early check on the core thread that avoids queuing any work. The manager can still vanish
    // before the task runs, and onManager covers that case.
    if (m_playerManager.expired()) {
        QVP_LOG("qvPlayerManager -- == nil");
        return;
    }
    // The key and the shared status and config are copied now, so the task does not touch the
    // sink.
    const std::string key = text(strIdcId);
    auto status = m_rtmpStatus;
    auto config = m_livePlayerConfig;
    // The result is compared as a plain integer against 6, 9 and 10 in onJoinSuccess.
    const int32_t result = static_cast<int32_t>(code);
    onManager(m_playerManager, [key, status, config, result](QVPPlayerManager& m) {
        onJoinSuccess(result, key, m, status, config);
    });
}

void QVPRtmpSink::onJoinSuccess(int32_t result, const std::string& key, QVPPlayerManager& m,
                                const std::shared_ptr<QVPRtmpStatus>& status,
                                const std::shared_ptr<QVPLivePlayerConfig>& config) {
    QVP_LOG("join Result : %d  idc: %s ", result, key.c_str());
    // Only the first answer that finds m_firstJoinIdcId empty fixes the first IDC; later answers
    // keep it. An empty key (for example, invalid UTF-8 from the core) leaves it empty, so the
    // next answer sets it instead.
    if (m.m_firstJoinIdcId.empty()) {
        m.m_firstJoinIdcId = key;
        QVP_LOG("firstJoinIdcId : %s", key.c_str());
        m.setCanAutoChangedIDCArrayWithFirstJoinIdcId(key);
        m.setCurrentIdcKey(key);
    }
    // False when the manager has no auto-change config, or when that config disables
    // auto-changing.
    const bool autoSwitching = m.m_autoChangeIDCConfig && m.m_autoChangeIDCConfig->enableAutoChangeIDC();
    bool joined = false;
    // This branch needs auto-switching on, a truthy play status, result 9 or 10, and no CDN. Only
    // with m_joinErrorStartAutoChangedIdc set does it return early, which skips every reset below.
    // Otherwise it falls through to the common cleanup with joined false.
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
        // A changed-IDC time is counted only for a successful join that was reached during an auto
        // change and not over CDN.
        if (autoSwitching && m.m_isAutoChangeIDC && !m.isUsingCDN()) {
            m.addChangedIDCTime();
        }
        joined = true;
    }
    // Every answer reaches this common cleanup, except the early return in the first branch.
    m.cleanAutoChangedICDTimerAndData();
    // Read before m_isAutoChangeIDC is cleared below. Reversing that order would make every report
    // say the join was not an auto change.
    const bool autoChanged = autoSwitching && m.m_isAutoChangeIDC;
    m.reportJoinResult(result, key, autoChanged);
    // The formatted message goes into a fixed 256-byte buffer. snprintf cuts a longer key short
    // and always writes a terminating zero.
    char line[256];
    std::snprintf(line, sizeof line, autoChanged ? "自动优选网络回调result:%d,节点: %s" : "加入直播回调result:%d,节点: %s",
                  result, key.c_str());
    m.testMessageNoti(line, 2);
    m.m_isAutoChangeIDC = false;
    m.m_joinErrorStartAutoChangedIdc = false;
    // m_timer is the same slot in which reconnecting() stores its countdown. Any join answer
    // therefore stops the countdown before the tenth tick can mark a reset.
    if (m.m_timer) {
        m.m_timer->cancel();
        m.m_timer.reset();
    }
    // Set to -1 so that the duplicate check in OnInvite lets the next invitation through. That
    // check compares the stored value as int64 against a DWORD type, which is never negative, so
    // -1 never matches.
    config->lastInviteType.store(-1);
    // Cleared so that the next reconnect notice starts a fresh countdown.
    status->isReconnectTimer = false;
    // Acts only when the join succeeded (result 6) and the reconnect timer reached its tenth tick,
    // which is what sets isReconnectResetNeeded.
    if (joined && config->isReconnectResetNeeded) {
        QVP_LOG("join reset OnReconnect");
        config->isReconnectResetNeeded = false;
        if (config->isMicOpenBefreReconnect) {
            QVP_LOG("join close mic");
            config->isMicOpenBefreReconnect = false;
            // Type 1 is the one that OnInvite routes to microphone authorization. The media is
            // closed on the manager first, and the delegate is told afterwards.
            m.acceptMediaInvitation(false, 1);
            callDelegate(m, &QVPPlayerManagerDelegate::playerManagerReconnectTimeoutMicAutoClose);
        }
        if (config->isCameraOpenBefreReconnect) {
            QVP_LOG("join close camera");
            config->isCameraOpenBefreReconnect = false;
            // Type 2 closes the camera here, mirroring the microphone case above.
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
    // The status and config are copied so that the queued step never reaches back into the sink.
    auto status = m_rtmpStatus;
    auto config = m_livePlayerConfig;
    onManager(m_playerManager, [status, config](QVPPlayerManager& m) { reconnecting(m, status, config); });
}

void QVPRtmpSink::reconnecting(QVPPlayerManager& m, const std::shared_ptr<QVPRtmpStatus>& status,
                               const std::shared_ptr<QVPLivePlayerConfig>& config) {
    // Q&A data is cleared on every reconnect notice, repeats included.
    if (auto qa = m.qaView()) {
        qa->clearAllQaData();
    }
    m.cameraManagerResetAVCConfig();
    // Only the first notice after a join answer starts a countdown. Repeated notices still clear
    // Q&A, reset the AVC config and tell the delegate.
    if (!status->isReconnectTimer) {
        // Cleared at the start of a new round, so a timeout left over from an earlier round cannot
        // close media on the next join.
        config->isReconnectResetNeeded = false;
        status->isReconnectTimer = true;
        // Any timer still held in m_timer is cancelled before the new one replaces it, so two
        // countdowns never run together.
        if (m.m_timer) {
            m.m_timer->cancel();
        }
        auto timer = os::DispatchTimer::create(os::DispatchQueue::main());
        m.m_timer = timer;
        // The timer handler holds the manager weakly, so a pending timer does not keep the manager
        // alive.
        ManagerRef weak = m.weak_from_this();
        // The tick count is owned by the handler alone and starts at zero for each countdown.
        auto ticks = std::make_shared<int>(0);
        // The handler holds its own timer weakly. Holding it strongly would let the timer keep
        // itself alive through its own handler.
        std::weak_ptr<os::DispatchTimer> weakTimer = timer;
        // The first delay and the repeat interval are both m_reconnectTickInterval.
        timer->setTimer(m.m_reconnectTickInterval, m.m_reconnectTickInterval);
        timer->setEventHandler([weak, weakTimer, ticks, config] {
            QVP_LOG("thread:%p", static_cast<void*>(&os::RunLoop::main()));
            auto manager = weak.lock();
            // If the manager is gone, the handler cancels its own timer, as long as the timer
            // still exists, and stops.
            if (!manager) {
                if (auto t = weakTimer.lock()) {
                    t->cancel();
                }
                return;
            }
            // The pre-increment counts runs 1 to 9 with no effect. The tenth run times out the
            // reconnect. For example, with a 1-second interval, the timeout comes about 10 seconds
            // after the first notice.
            if (++*ticks != 10) {
                return;
            }
            // Reports both invitations as closed, type 2 first and then type 1.
            callDelegate(*manager, &QVPPlayerManagerDelegate::didReceiveMediaInvitation, 2, false);
            callDelegate(*manager, &QVPPlayerManagerDelegate::didReceiveMediaInvitation, 1, false);
            QVP_LOG("OnReconnect Time out");
            // Marks a reset for onJoinSuccess to perform on the next successful join.
            // status->isReconnectTimer stays set, so later reconnect notices in the same round
            // start no new countdown.
            config->isReconnectResetNeeded = true;
            // Cancels and releases the timer, so this handler runs no more.
            if (manager->m_timer) {
                manager->m_timer->cancel();
                manager->m_timer.reset();
            }
        });
        timer->resume();
    }
    // The delegate hears of every reconnect notice, whether or not a countdown was started.
    callDelegate(m, &QVPPlayerManagerDelegate::playerManagerWillReconnect);
}

void QVPRtmpSink::OnLeave(RET_CODE reason) {
    QVP_LOG("~~~  reason : %d", static_cast<int>(reason));
    // The message line is built on the core thread; only the manager work waits for the main
    // thread.
    const std::string line = "收到离开直播通知,reason=" + std::to_string(static_cast<int>(reason));
    // The process-wide roster is emptied at once on the core thread, before the queued task and
    // even when the manager is already gone.
    QVUserManager::sharedInstance().clear();
    auto weak = m_playerManager;
    const int32_t why = static_cast<int32_t>(reason);
    onManager(weak, [line, why](QVPPlayerManager& m) {
        m.testMessageNoti(line, 2);
        // The IDC state is cleared and reported before the delegate is told of the leave.
        m.leaveClearIDCAndReport();
        callDelegate(m, &QVPPlayerManagerDelegate::didSelfLeaveFor, why);
    });
}

void QVPRtmpSink::OnBuffer(BOOL buffering) {
    QVP_LOG("isBuffering : %d", buffering ? 1 : 0);
    auto weak = m_playerManager;
    // The core's BOOL is turned into bool here, so the task captures a plain value.
    const bool b = buffering != FALSE;
    onManager(weak, [b](QVPPlayerManager& m) {
        // The delegate is told before the manager updates its own buffering state.
        callDelegate(m, &QVPPlayerManagerDelegate::playerManagerWillBuffer, b);
        m.playerManagerIsBuffering(b);
    });
}

void QVPRtmpSink::OnPublish(BOOL broadcasting) {
    QVP_LOG("~~~  bPlaying : %d", broadcasting ? 1 : 0);
    auto weak = m_playerManager;
    const bool playing = broadcasting != FALSE;
    onManager(weak, [playing](QVPPlayerManager& m) {
        // The play status set here is the m_livePlayStatus that onJoinSuccess checks before
        // auto-switching the IDC on result 9 or 10.
        m.setLivePlayStatus(playing);
        // The delegate receives the inverse, paused = !playing.
        callDelegate(m, &QVPPlayerManagerDelegate::isPaused, !playing);
    });
}

// ---- Media ----

void QVPRtmpSink::OnAudio(DWORD timestamp, const BYTE* pcm, DWORD length, WORD level) {
    // Levels are counted even when the manager is gone or pcm is null, so the logged statistics
    // cover every packet the core delivered.
    m_audioLevelSum += level;
    if (level == 0) {
        ++m_zeroLevelCount;
    }
    // The average is the level sum divided by the n the log passes in. For example, a sum of 30
    // with n = 3 logs 10.00. Both tallies are reset inside the callback, so the next line starts
    // from zero.
    m_audioIntervalLog.logCount([&](int64_t n) {
        QVP_LOG("receive stamp: %u, avarage level: %.02f, zero level: %.02f, recNum:%ld",
                static_cast<unsigned>(timestamp),
                static_cast<double>(static_cast<float>(m_audioLevelSum) / static_cast<float>(n)),
                static_cast<double>(m_zeroLevelCount), static_cast<long>(n));
        m_audioLevelSum = 0;
        m_zeroLevelCount = 0;
    });
    auto manager = m_playerManager.lock();
    // A null buffer is neither played nor copied.
    if (!manager || !pcm) {
        return;
    }
    // Played at once on the core thread, while the core's buffer is still valid.
    manager->playAudio(pcm, length, timestamp);
    // The core's buffer is valid only during this call: the delegate gets a
    // copy owned by the task, exactly `length` bytes.
    auto block = std::make_shared<const std::vector<uint8_t>>(pcm, pcm + length);
    // The task shares ownership of the copy. The delegate gets a pointer into it that is valid
    // only for the duration of its call.
    onManager(manager, [block, level](QVPPlayerManager& m) {
        callDelegate(m, &QVPPlayerManagerDelegate::didReceiveAudioData, block->data(),
                     static_cast<uint32_t>(block->size()), level);
    });
}

int QVPRtmpSink::OnGetAudioQueueLen() {
    auto manager = m_playerManager.lock();
    // Reports 0 when the manager is gone. The same holds for the byte size below.
    return manager ? static_cast<int>(manager->audioQueueLength()) : 0;
}

int QVPRtmpSink::OnGetAudioDataSize() {
    auto manager = m_playerManager.lock();
    return manager ? static_cast<int>(manager->audioQueueByteSize()) : 0;
}

void QVPRtmpSink::OnVideo(DWORD timestamp, const BYTE* picture, DWORD length, DWORD width, DWORD height,
                          BOOL flag) {
    // Frames are counted before the manager check, so the log covers every frame the core
    // delivered.
    m_videoIntervalLog.logCount([&](int64_t n) {
        QVP_LOG("receive stamp: %u, recNum:%ld width: %d height: %d", static_cast<unsigned>(timestamp),
                static_cast<long>(n), static_cast<int>(width), static_cast<int>(height));
    });
    auto manager = m_playerManager.lock();
    if (!manager) {
        return;
    }
    // The view copies the frame before it returns; the sink never does.
    if (auto view = manager->videoView(); view && picture) {
        view->renderVideo(picture, width, height, length, flag != FALSE, timestamp);
    }
    // The task captures the sizes only; the delegate never receives pixels, as the null data
    // pointer shows.
    onManager(manager, [width, height](QVPPlayerManager& m) {
        uint32_t w = width;
        uint32_t h = height;
        // When both sizes are 0, the view's size at task time is used instead; with no view, both
        // stay 0. The delegate receives the height before the width.
        if (w == 0 && h == 0) {
            if (auto view = m.videoView()) {
                w = view->width();
                h = view->height();
            }
        }
        callDelegate(m, &QVPPlayerManagerDelegate::didReceiveVideoData, nullptr, h, w);
    });
}

void QVPRtmpSink::OnVideoBegin() {
    QVP_LOG("");
    // The task carries no values; only the delegate's begin call is made. OnVideoEnd does the same
    // for the end call.
    notifyDelegate(m_playerManager, &QVPPlayerManagerDelegate::playerManagerDidVideoBegin);
}

void QVPRtmpSink::OnVideoEnd() {
    QVP_LOG("");
    notifyDelegate(m_playerManager, &QVPPlayerManagerDelegate::playerManagerDidVideoEnd);
}

// ---- Documents ----

void QVPRtmpSink::OnPage(DWORD timestamp, const std::string& strFilePath, DWORD width, DWORD height,
                         const std::string& strAnimationXml) {
    const std::string path = text(strFilePath);
    QVP_LOG("name: %s", path.c_str());
    // Each call builds a new page object. Annotation callbacks compare pages by pointer identity,
    // so even a repeat of the same file counts as a new page.
    auto page = std::make_shared<QVDocPage>();
    // Kept whole: the page record is 32-bit, and a size cut to 16 bits would
    // turn a large page negative and never draw it.
    page->pageWidth = static_cast<int32_t>(width);
    page->pageHeight = static_cast<int32_t>(height);
    page->filePath = path;
    page->aniCfg = text(strAnimationXml);
    auto manager = m_playerManager.lock();
    if (!manager) {
        return;
    }
    // Set here, so that annotations the core sends next on this thread are
    // parsed against the new page.
    manager->setSwfPageData(page);
    manager->setSwfAnimationStep(0);
    // The task captures this call's page. Its log line reads the manager's current page, which by
    // then may already be a later one.
    onManager(manager, [page, timestamp, width, height](QVPPlayerManager& m) {
        callDelegate(m, &QVPPlayerManagerDelegate::timeStamp, timestamp, width, height);
        QVP_LOG("swfPageData: %s", m.swfPageData()->filePath.c_str());
        if (auto view = m.docView()) {
            // The view switches to the page this call built, starting at animation step 0.
            view->switchPage(page, 0);
        }
    });
}

void QVPRtmpSink::OnAnimation(DWORD step) {
    QVP_LOG("id : %u", static_cast<unsigned>(step));
    // Unlike OnPage, the step is stored only when the task runs on the main thread.
    onManager(m_playerManager, [step](QVPPlayerManager& m) {
        m.setSwfAnimationStep(static_cast<int32_t>(step));
        if (auto view = m.docView()) {
            view->goToAnimationStep(static_cast<int32_t>(step));
        }
    });
}

void QVPRtmpSink::OnAnnotaion(DWORD timestamp, const char* xml) {
    // A null pointer becomes empty text, and empty text returns without parsing.
    const std::string annotations = xml ? text(xml) : std::string();
    QVP_LOG("strAnnoXML:%s", annotations.c_str());
    auto manager = m_playerManager.lock();
    if (!manager || annotations.empty()) {
        return;
    }
    ManagerRef weak = manager;
    // The page current at this moment is passed to the parser, and the parser hands it back with
    // each annotation. That lets the callback tell whether OnPage replaced the page in the
    // meantime.
    manager->annoParse()->parseAnnoXml(
        annotations, 1, manager->swfPageData(),
        [weak, timestamp](const std::shared_ptr<QVAnnoBase>& anno, const std::shared_ptr<QVDocPage>& page) {
            auto m = weak.lock();
            if (!m) {
                return;
            }
            // The shared pointers are compared, not their contents. An annotation parsed against a
            // page that a later OnPage replaced is dropped, even if the new page shows the same
            // file.
            if (page != m->swfPageData()) {
                QVP_LOG("page != m_playerManager.swfPageData");
                return;
            }
            if (auto view = m->docView()) {
                view->drawPageAnno(anno);
            }
            // The timestamp reaches the delegate only for annotations drawn against the current
            // page.
            callDelegate(*m, &QVPPlayerManagerDelegate::annoTimeStamp, timestamp);
        });
}

void QVPRtmpSink::OnDocSwitch(DOCUMENT_TYPE /*type*/, const std::string& strName) {
    // A name that is empty after conversion, which includes invalid UTF-8, is treated as closing
    // the document. Any other name is treated as a switch. The document type is not used.
    const bool closed = text(strName).empty();
    QVP_LOG("%s", closed ? "OnDocSwitch close" : "OnDocSwitch switch");
    onManager(m_playerManager, [closed](QVPPlayerManager& m) {
        auto d = delegateOf(m);
        if (closed && d && d->playerManagerDidDocumentClose) {
            d->playerManagerDidDocumentClose(m);
        } else if (!closed && d && d->playerManagerDidDocumentSwitch) {
            d->playerManagerDidDocumentSwitch(m);
        }
    });
}

void QVPRtmpSink::OnPagePngFile(const std::string& strPath) {
    const std::string path = text(strPath);
    QVP_LOG("OnPagePngFile %s", path.c_str());
    onManager(m_playerManager, [path](QVPPlayerManager& m) {
        std::shared_ptr<os::Image> picture;
        auto view = m.docView();
        if (view) {
            // An empty path clears the view's page image; any other path loads the file. The
            // delegate receives whatever composite the view renders, or a null picture when there
            // is no doc view.
            view->docPageImage = path.empty() ? nullptr : os::Image::withContentsOfFile(path);
            picture = view->getDocPageAndAnnoRenderIamge();
        }
        callDelegate(m, &QVPPlayerManagerDelegate::docPageAndAnnoRenderImage, picture);
    });
}

// ---- Lines and player kind ----

void QVPRtmpSink::OnUseCdn(BOOL bUseCdn, const std::string& strCdnLine, const std::string* lines, DWORD count) {
    // The log line shows the raw line name, before conversion.
    QVP_LOG("bUseCdn:%d strCdnLine:%s dwCdnCount:%ld", bUseCdn ? 1 : 0, strCdnLine.c_str(), static_cast<long>(count));
    auto config = std::make_shared<QVPCDNConfig>();
    config->isUseCdn = bUseCdn != FALSE;
    config->usingCdnLine = text(strCdnLine);
    std::vector<std::string> all;
    // A null line array yields an empty list, whatever the count says.
    for (DWORD i = 0; lines && i < count; ++i) {
        all.push_back(text(lines[i]));
    }
    config->cdnLineArray = all;
    auto manager = m_playerManager.lock();
    if (!manager) {
        return;
    }
    {
        // The manager's mutex is held while the list is replaced, because this write happens on
        // the core thread.
        std::lock_guard<std::mutex> lock(manager->m_mutex);
        manager->m_usingCDNList = all;
    }
    // The manager's CDN flag is set on the core thread, before the delegate's task is queued.
    manager->m_isUsingCDN.store(config->isUseCdn);
    // The delegate receives the config object built here, including the converted line list.
    notifyDelegate(manager, &QVPPlayerManagerDelegate::onCDNConfig, config);
}

void QVPRtmpSink::OnPlayerType(DWORD playType) {
    QVP_LOG("dwPlayerType:%d", static_cast<int>(playType));
    if (auto manager = m_playerManager.lock()) {
        // Runs directly on the core thread, with nothing queued. Both steps are skipped when the
        // manager is gone.
        manager->setPlayerTypeValue(playType);
        manager->testMessageNoti("当前使用的播放模式:" + std::to_string(playType), 1);
    }
}

void QVPRtmpSink::OnSliceDownloadStart(const std::string& strSlice) {
    if (auto manager = m_playerManager.lock()) {
        // The slice notices go straight to the manager on the core thread.
        manager->testMessageToDemoShowNoti("切片开始下载:" + text(strSlice));
    }
}

void QVPRtmpSink::OnSliceDownloadEnd(const std::string& strSlice, DWORD size) {
    if (auto manager = m_playerManager.lock()) {
        manager->testMessageToDemoShowNoti("切片开始结束:" + text(strSlice) + " 切片大小：" + std::to_string(size));
    }
}

// ---- Roster ----

void QVPRtmpSink::OnRoster(LONGLONG userId, const std::string& strName, DWORD action, DWORD chatId, DWORD role,
                           const std::string& strUserData, const std::string& strGroupCode, const std::string&) {
    const std::string group = text(strGroupCode);
    const std::string userData = text(strUserData);
    const std::string name = text(strName);
    QVP_LOG("userId:%lld userName:%s userData:%s groupCode:%s", static_cast<long long>(userId), name.c_str(),
            userData.c_str(), group.c_str());
    auto manager = m_playerManager.lock();
    if (!manager) {
        return;
    }
    // Filtered users are dropped before the roster is touched, so they never enter the
    // process-wide roster.
    if (isUserFilter(role, group, manager->dtJoinParams())) {
        return;
    }
    // Only actions 0, 1 and 2 are handled. Rejecting larger values here also keeps the
    // selectors[action] lookup below inside the three-entry table.
    if (action > 2) {
        return;
    }
    // The process-wide roster follows every change, whichever callbacks the
    // application's delegate has; the delegate is asked only for its own.
    auto user = QVPUserInfo::infoWithUsername(name, userId, chatId, role, userData, group);
    auto& users = QVUserManager::sharedInstance();
    // Action 0 adds the user, 1 removes it, and 2 updates it. The selector table below uses the
    // same order.
    if (action == 0) {
        users.addUser(user);
    } else if (action == 1) {
        users.removeUser(user);
    } else {
        users.updateUser(user);
    }
    auto d = manager->delegate();
    using Call = QVPDelegateCall<const std::shared_ptr<QVPUserInfo>&>;
    Call QVPPlayerManagerDelegate::*const selectors[] = {&QVPPlayerManagerDelegate::didUserJoin,
                                                         &QVPPlayerManagerDelegate::didUserLeave,
                                                         &QVPPlayerManagerDelegate::didUserStatusChange};
    const auto selector = selectors[action];
    // The delegate is checked on the core thread. When it lacks the call, no task is queued at
    // all.
    if (!d || !((*d).*selector)) {
        return;
    }
    onManager(manager, [user, selector](QVPPlayerManager& m) {
        // Asked on the core thread; sent without asking again.
        callDelegate(m, selector, user);
    });
}

void QVPRtmpSink::OnRosterTotal(DWORD total) {
    notifyDelegate(m_playerManager, &QVPPlayerManagerDelegate::onlineNum, total);
}

// ---- Chat ----

namespace {

std::shared_ptr<QVPChatMessage> chatMessage(int64_t chatType, LONGLONG senderId, const std::string& sender,
                                            LONGLONG sendTime, DWORD role, const std::string& content,
                                            const std::string& richText, DWORD chatId, const std::string& msgId) {
    auto message = std::make_shared<QVPChatMessage>();
    // Text that becomes empty after filtering is replaced with one space, so the message is never
    // empty.
    message->text = htmlReplaceFilter(text(content));
    if (message->text.empty()) {
        message->text = " ";
    }
    message->richText = htmlReplaceFilter(text(richText));
    message->senderUserID = senderId;
    // For the sender's name, the emotion filter runs on the raw string before conversion. For the
    // content, the HTML filter runs after conversion.
    message->senderName = text(emotionFilter(sender));
    message->chatType = chatType;
    // A send time below 1, for example 0, is replaced by the current time in seconds from
    // std::time.
    message->receiveTime = sendTime >= 1 ? sendTime : static_cast<int64_t>(std::time(nullptr));
    message->senderChatID = chatId;
    message->role = role;
    message->msgID = text(msgId);
    return message;
}

void deliverChat(const ManagerRef& weak, const std::shared_ptr<QVPChatMessage>& message) {
    // The chat view receives the message first, then the delegate.
    onManager(weak, [message](QVPPlayerManager& m) {
        if (auto view = m.chatView()) {
            view->receiveMessage(message);
        }
        callDelegate(m, &QVPPlayerManagerDelegate::didReceiveChatMessage, message);
    });
}

// The server's echo of the viewer's own public message.
bool isOwnEcho(const QVPPlayerManager& manager, LONGLONG senderId) {
    // A sendUserId of 0 or less turns the echo check off, so no message is dropped for that
    // reason.
    const int64_t own = manager.sendUserId();
    if (own > 0 && own == senderId) {
        QVP_LOG("Receive duplicate message senderId=%lld", static_cast<long long>(senderId));
        return true;
    }
    return false;
}

} // namespace

void QVPRtmpSink::OnChat(LONGLONG senderId, const std::string& sender, LONGLONG sendTime, DWORD role,
                         const std::string& content, const std::string& richText, DWORD chatId,
                         const std::string& msgId, std::string, std::string) {
    auto manager = m_playerManager.lock();
    if (!manager || isOwnEcho(*manager, senderId)) {
        return;
    }
    // Direct chat uses chat type 1. When the viewer's own record is known, it is addressed to the
    // viewer.
    auto message = chatMessage(1, senderId, sender, sendTime, role, content, richText, chatId, msgId);
    if (auto self = manager->selfUserInfo()) {
        message->targetUserID = self->userID;
        message->targetUserName = self->userName;
    }
    deliverChat(manager, message);
}

void QVPRtmpSink::OnGroupChat(LONGLONG senderId, const std::string& sender, LONGLONG sendTime, DWORD role,
                              const std::string& content, const std::string& richText, DWORD chatId,
                              const std::string& msgId, std::string toSubclass, std::string toGroup) {
    auto manager = m_playerManager.lock();
    // The subclass and group are converted before filtering. The group filter runs before the echo
    // check.
    if (!manager || isChatMsgFilter(text(toSubclass), text(toGroup), manager->dtJoinParams())) {
        return;
    }
    if (isOwnEcho(*manager, senderId)) {
        return;
    }
    // The log line prints the core's raw strings, not the converted ones.
    QVP_LOG("senderId=%lld,strSender=%s,sendTime=%lld,senderRole=%u,strContent=%s,ddwChatId : %u,strMsgId=%s",
            static_cast<long long>(senderId), sender.c_str(), static_cast<long long>(sendTime),
            static_cast<unsigned>(role), content.c_str(), static_cast<unsigned>(chatId), msgId.c_str());
    // Group chat uses chat type 0 and sets no target.
    deliverChat(manager, chatMessage(0, senderId, sender, sendTime, role, content, richText, chatId, msgId));
}

void QVPRtmpSink::OnChatcensor(const std::string& strType, const std::string& strMsgId) {
    const std::string type = text(strType);
    const std::string msgId = text(strMsgId);
    QVP_LOG("strType:%s strMsgId:%s", type.c_str(), msgId.c_str());
    onManager(m_playerManager, [type, msgId](QVPPlayerManager& m) {
        // The delegate hears of the censorship before the chat view applies it.
        callDelegate(m, &QVPPlayerManagerDelegate::OnChatcensor, type, msgId);
        if (auto view = m.chatView()) {
            view->chatSensor(type, msgId);
        }
    });
}

void QVPRtmpSink::OnChatEnable(BOOL enable) {
    QVP_LOG("bEnable : %d", enable ? 1 : 0);
    // The BOOL is turned into bool before it is captured, as it is for the Q&A switch below.
    notifyDelegate(m_playerManager, &QVPPlayerManagerDelegate::didSetChatEnable, enable != FALSE);
}

void QVPRtmpSink::OnQaEnable(BOOL enable) {
    QVP_LOG("bEnable : %d", enable ? 1 : 0);
    notifyDelegate(m_playerManager, &QVPPlayerManagerDelegate::didSetQaEnable, enable != FALSE);
}

void QVPRtmpSink::OnMute(BOOL mute) {
    QVP_LOG("bIsMute : %d", mute ? 1 : 0);
    auto weak = m_playerManager;
    const bool muted = mute != FALSE;
    onManager(weak, [muted](QVPPlayerManager& m) {
        if (auto qa = m.qaView()) {
            // Both views are switched to the inverse of the mute flag before the delegate is told.
            qa->setIsQaEnabled(!muted);
        }
        if (auto chat = m.chatView()) {
            chat->setIsChatEnabled(!muted);
        }
        callDelegate(m, &QVPPlayerManagerDelegate::isSelfMute, muted);
    });
}

// ---- Questions ----

void QVPRtmpSink::OnQA(const std::string& strQuestionId, const std::string& strQuestion,
                       const std::string& strQuestioner, const std::string& strAnswerId, const std::string& strAnswer,
                       const std::string& strAnswerer, DWORD questionTime, DWORD answerTime, LONGLONG questionerId,
                       BOOL cancelled) {
    const std::string question = text(strQuestion);
    // Text that is empty and not cancelled is dropped. A cancellation passes even with empty text,
    // so the cancel still reaches the views.
    if (question.empty() && !cancelled) {
        return;
    }
    const std::string questionId = text(strQuestionId);
    const std::string questioner = text(strQuestioner);
    const std::string answerer = text(strAnswerer);
    // One microsecond timestamp is shared by every record built from this call, which ties the
    // question and its answer together.
    const int64_t receiveFlag =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // The lambda captures by reference, which holds because it runs only within this call.
    auto record = [&](const std::string& content, const std::string& owner, DWORD seconds, bool isQuestion) {
        auto r = std::make_shared<QVPQaData>();
        r->questionID = questionId;
        r->content = content;
        r->ownerName = owner;
        // Seconds become microseconds. The cast to int64 before the multiply prevents 32-bit
        // overflow; for example, 100 seconds becomes 100000000.
        r->time = static_cast<int64_t>(seconds) * 1000000;
        r->receiveFlag = receiveFlag;
        r->ownnerID = questionerId;
        r->isQuestion = isQuestion;
        r->isCanceled = cancelled != FALSE;
        return r;
    };
    // Whether an answer exists is decided by the answerer's name, not by the answer text.
    const bool answered = !answerer.empty();
    auto combined = record(question, questioner, questionTime, !answered);
    combined->questionContent = question;
    combined->questionOwnerName = questioner;
    combined->questionTime = questionTime;
    // The question record always comes first, with isQuestion true; an answer record, when there
    // is one, is appended second.
    std::vector<std::shared_ptr<QVPQaData>> records{record(question, questioner, questionTime, true)};
    if (answered) {
        const std::string answerId = text(strAnswerId);
        const std::string answer = text(strAnswer);
        combined->answerID = answerId;
        combined->answerContent = answer;
        combined->answerOwnerName = answerer;
        combined->answerTime = answerTime;
        auto reply = record(answer, answerer, answerTime, false);
        reply->answerID = answerId;
        records.push_back(reply);
    }
    // Both the record list and the combined record are copied into the task. The view and
    // didReceiveQaData get the list, while didReceiveNewQaData gets a one-element list holding the
    // combined record.
    onManager(m_playerManager, [records, combined](QVPPlayerManager& m) {
        if (auto qa = m.qaView()) {
            qa->receiveQuestion(records);
        }
        auto d = delegateOf(m);
        if (d && d->didReceiveQaData) {
            d->didReceiveQaData(m, records);
        }
        if (d && d->didReceiveNewQaData) {
            d->didReceiveNewQaData(m, {combined});
        }
    });
}

// ---- Votes and notices ----

void QVPRtmpSink::OnVote(const std::string& strVote) {
    const std::string vote = text(strVote);
    auto manager = m_playerManager.lock();
    if (vote.empty() || !manager) {
        return;
    }
    auto d = manager->delegate();
    // Parsing is skipped entirely when neither the delegate's investigation call nor an
    // investigation view exists.
    if (!(d && d->didReceiveInvestigation) && !manager->investigationView()) {
        return;
    }
    auto operation = std::make_shared<VoteXMLParseOperation>(vote);
    operation->errorHandler = [](const QVPXmlParseError&) { QVP_LOG("OnVote vote xml string parse failed"); };
    // Votes are parsed on the manager's vote queue, and the operation's investigation list is what
    // reaches the main thread.
    parseNoticeThenOnMain(m_playerManager, manager->m_voteParseQueue, operation,
                          &VoteXMLParseOperation::resultInvestigations,
                          [vote](QVPPlayerManager& m, const std::vector<std::shared_ptr<QVPInvestigation>>& results) {
                              // An empty result is logged with the raw vote text and goes no
                              // further.
                              if (results.empty()) {
                                  QVP_LOG("vote parse empty strVote :%s", vote.c_str());
                                  return;
                              }
                              if (auto view = m.investigationView()) {
                                  view->receiveVote(results);
                              }
                              if (auto delegate = delegateOf(m); delegate && delegate->didReceiveInvestigation) {
                                  delegate->didReceiveInvestigation(m, results);
                              }
                          });
}

void QVPRtmpSink::OnOpenUrl(const std::string& strUrl) {
    const std::string url = text(strUrl);
    QVP_LOG("strUrl : %s", url.c_str());
    if (!url.empty()) {
        // Only a non-empty URL reaches the delegate.
        notifyDelegate(m_playerManager, &QVPPlayerManagerDelegate::onThirdVoteUrl, url);
    }
}

namespace {

// The platform's numeric value of a text: leading digits (after blanks and a
// sign), 0 when there are none.
int64_t numberOf(const std::string& s) {
    // Only spaces, tabs and newlines are skipped here; any other character ends the leading
    // blanks.
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n')) {
        ++i;
    }
    bool negative = false;
    // A single sign is consumed, and only '-' makes the result negative.
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
        negative = s[i] == '-';
        ++i;
    }
    uint64_t value = 0;
    // Reading stops at the first non-digit. For example, " 42abc" gives 42, "-7" gives -7, and
    // "abc" or empty text gives 0.
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        // Reading stops before value * 10 + digit could wrap the unsigned value; the digits read
        // so far are kept.
        if (value > (UINT64_MAX - 9) / 10) {
            break;
        }
        value = value * 10 + static_cast<uint64_t>(s[i] - '0');
    }
    // The value is capped at INT64_MAX before the sign is applied, so negating it cannot overflow.
    const auto limited = static_cast<int64_t>(std::min<uint64_t>(value, INT64_MAX));
    return negative ? -limited : limited;
}

} // namespace

void QVPRtmpSink::OnHongBaoTipNotify(const std::string& strNotice) {
    const std::string notice = text(strNotice);
    auto manager = m_playerManager.lock();
    if (notice.empty() || !manager) {
        return;
    }
    QVP_LOG("OnHongBaoTipNotify hongbaoString :%s", notice.c_str());
    // The kind of notice is chosen from the first result alone. A null first entry or an empty
    // list delivers nothing.
    auto deliver = [](QVPPlayerManager& m, const std::vector<std::shared_ptr<QVHongbao>>& results) {
        if (results.empty() || !results.front()) {
            return;
        }
        const QVHongbao& first = *results.front();
        // A tip passes the whole result list to the main delegate.
        if (first.datatype == "tip") {
            callDelegate(m, &QVPPlayerManagerDelegate::didReceiveRewardTip, results);
        } else if (first.datatype == "hongbao" && first.hongbaoEvent == "create") {
            auto info = std::make_shared<QVHongbaoInfo>();
            info->hongbaoID = first.Id;
            info->userID = numberOf(first.userId);
            info->userName = first.userName;
            info->timeLimit = static_cast<int32_t>(numberOf(first.duration));
            // The number is narrowed to int32 and then reinterpreted as uint32, so "-1" becomes
            // 4294967295.
            info->type = static_cast<uint32_t>(static_cast<int32_t>(numberOf(first.hongbaotype)));
            info->comment = first.comment;
            info->toUser = numberOf(first.touser);
            info->toUserName = first.touserName;
            // Red-packet creation and grab events go to the manager's separate hongbao delegate,
            // not to the main delegate.
            if (auto d = m.hongbaoDelegate(); d && d->onHongbaoComingNotify) {
                d->onHongbaoComingNotify(info);
            }
        } else if (first.datatype == "hongbao" && first.hongbaoEvent == "grab") {
            auto grab = std::make_shared<QVGrabInfo>();
            grab->llUserID = numberOf(first.userId);
            grab->username = first.userName;
            grab->grabTime = static_cast<int32_t>(numberOf(first.time));
            grab->money = static_cast<uint32_t>(static_cast<int32_t>(numberOf(first.amount)));
            if (auto d = m.hongbaoDelegate(); d && d->onHongbaoGrabbedNotify) {
                d->onHongbaoGrabbedNotify(first.Id, grab,
                                          static_cast<uint32_t>(static_cast<int32_t>(numberOf(first.hongbaotype))));
            }
        }
    };
    // The operation is created inline, and its result array is copied to the main thread once
    // parsing finishes.
    parseNoticeThenOnMain(m_playerManager, manager->m_hongbaoParseQueue,
                          std::make_shared<HongbaoXMLParseOperation>(notice), &HongbaoXMLParseOperation::resultArray,
                          deliver);
}

void QVPRtmpSink::OnPraiseMedalNotify(const std::string& strNotice) {
    const std::string notice = text(strNotice);
    auto manager = m_playerManager.lock();
    if (notice.empty() || !manager) {
        return;
    }
    QVP_LOG("OnPraiseMedalTipNotify praisemedalString :%s", notice.c_str());
    auto operation = std::make_shared<QVPraiseXMLParseOperation>(notice);
    parseNoticeThenOnMain(m_playerManager, manager->m_praiseParseQueue, operation,
                          &QVPraiseXMLParseOperation::resultArray,
                          [](QVPPlayerManager& m, const auto& praises) {
                              for (const auto& praise : praises) {
                                  // The praise delegate is fetched again for each entry, and null
                                  // entries are skipped.
                                  auto d = m.praiseMedalDelegate();
                                  if (praise && d && d->OnSendPraiseNotify) {
                                      d->OnSendPraiseNotify(praise->strPraiseType, praise->srcUserID,
                                                            praise->toUserID, static_cast<uint32_t>(praise->time),
                                                            praise->srcUserInfo, praise->dstUserInfo);
                                  }
                              }
                          });
}

// ---- Invitations and the viewer's state ----

void QVPRtmpSink::OnInvite(DWORD type, BOOL open) {
    const bool isOpen = open != FALSE;
    // A notice that repeats the last type and the last open state is ignored. The check reads
    // atomics on the core thread, and onJoinSuccess resets the stored type to -1.
    if (static_cast<int64_t>(m_livePlayerConfig->lastInviteType.load()) == static_cast<int64_t>(type) &&
        m_livePlayerConfig->lastIsOpen.load() == isOpen) {
        return;
    }
    QVP_LOG("nType : %u, bIsOpen : %d", static_cast<unsigned>(type), isOpen ? 1 : 0);
    auto weak = m_playerManager;
    // The weak reference is captured again so that the authorization answer, which arrives later,
    // can find the manager.
    onManager(weak, [weak, type, isOpen](QVPPlayerManager& m) {
        // While a live-on-demand stream plays, the manager declines the
        // invitation itself.
        if (m.onInvite(static_cast<int32_t>(type), isOpen)) {
            QVP_LOG("Lod is playing, so filert!");
            return;
        }
        auto d = delegateOf(m);
        if (!d || !d->didReceiveMediaInvitation) {
            return;
        }
        // A close is reported straight away, without asking for authorization.
        if (!isOpen) {
            d->didReceiveMediaInvitation(m, type, false);
            return;
        }
        auto answer = [weak, type](bool granted) {
            // The answer is posted again to the main queue and looks up the manager only when it
            // runs.
            os::DispatchQueue::main()->async([weak, type, granted] {
                QVP_LOG("main thread %d, granted %d", os::RunLoop::main().isCurrent() ? 1 : 0, granted ? 1 : 0);
                if (auto manager = weak.lock()) {
                    callDelegate(*manager, &QVPPlayerManagerDelegate::didReceiveMediaInvitation, type, true);
                }
            });
        };
        // Type 1 asks for microphone authorization; every other type asks for the camera.
        if (type == 1) {
            QVMediaAuthor::authorMicphone(answer);
        } else {
            QVMediaAuthor::authorCamera(answer);
        }
    });
    // The last type and state are stored on the core thread right after queuing, whether or not
    // the task later runs.
    m_livePlayerConfig->lastInviteType.store(static_cast<int>(type));
    m_livePlayerConfig->lastIsOpen.store(isOpen);
}

void QVPRtmpSink::OnLiveDemand(BOOL open) {
    QVP_LOG("bIsOpen:%d", open ? 1 : 0);
    auto weak = m_playerManager;
    const bool isOpen = open != FALSE;
    onManager(weak, [isOpen](QVPPlayerManager& m) {
        // The manager records the live-on-demand state before the delegate is told. OnInvite's
        // call to onInvite reads the manager's state from then on.
        m.onLodOpen(isOpen);
        callDelegate(m, &QVPPlayerManagerDelegate::isLodOpen, isOpen);
    });
}

void QVPRtmpSink::OnModuleFocus(DWORD focus) {
    QVP_LOG("focus : %u", static_cast<unsigned>(focus));
    // The focus value is passed to the delegate unchanged.
    notifyDelegate(m_playerManager, &QVPPlayerManagerDelegate::didReceiveMediaModuleFocus, focus);
}

void QVPRtmpSink::OnScreenStatus(BOOL open) {
    QVP_LOG("bIsOpen : %d", open ? 1 : 0);
    notifyDelegate(m_playerManager, &QVPPlayerManagerDelegate::didReceiveMediaScreenStatus, open != FALSE);
}

// ---- Broadcast and command messages ----

void QVPRtmpSink::OnPublicMsg(LONGLONG senderId, BroadCastMsg msg) {
    auto record = std::make_shared<QVPBroadcastMsg>();
    // Only the text is converted; the send time is copied as it is.
    record->msg = text(msg.text);
    record->sendTime = msg.sendTime;
    notifyDelegate(m_playerManager, &QVPPlayerManagerDelegate::didReceiveBroadcastMessage, record,
                   static_cast<int64_t>(senderId));
}

void QVPRtmpSink::OnLiveText(const std::string& strLanguage, const std::string& strLiveText) {
    const std::string language = text(strLanguage);
    const std::string liveText = text(strLiveText);
    QVP_LOG("strLanguage : %s strLiveText:%s", language.c_str(), liveText.c_str());
    // The delegate receives the text before the language.
    notifyDelegate(m_playerManager, &QVPPlayerManagerDelegate::didReceiveLiveText, liveText, language);
}

void QVPRtmpSink::OnRollCall(DWORD value) {
    QVP_LOG("OnRollCall : %d", static_cast<int>(value));
    notifyDelegate(m_playerManager, &QVPPlayerManagerDelegate::didReceiveRollCall, value);
}

void QVPRtmpSink::OnLottery(DWORD type, const std::string& strInfo) {
    const std::string info = text(strInfo);
    QVP_LOG("dwCmdType:%d strLotteryInfo : %s", static_cast<int>(type), info.c_str());
    // The delegate receives the information text before the command type.
    notifyDelegate(m_playerManager, &QVPPlayerManagerDelegate::didReceiveLottryInfo, info, type);
}

void QVPRtmpSink::OnCommonBroadMessage(const std::string& strCommand) {
    const std::string command = text(strCommand);
    QVP_LOG("strMsgXml:%s", command.c_str());
    onManager(m_playerManager, [command](QVPPlayerManager& m) {
        // Command messages go to the manager's event handler, not to the delegate.
        if (auto handler = m.eventHandleProtocol(); handler && handler->parseQVEventCommandMsg) {
            handler->parseQVEventCommandMsg(command);
        }
    });
}

// ---- User information, diagnosis, data tracking, double teacher ----

void QVPRtmpSink::OnGetUserInfoById(CUserInfo* users, DWORD count) {
    std::vector<std::shared_ptr<QVPUserInfo>> infos;
    // A null array yields an empty list, but the original count is still passed on. For example,
    // null users with a count of 3 send an empty list and 3.
    for (DWORD i = 0; users && i < count; ++i) {
        auto info = std::make_shared<QVPUserInfo>();
        info->resultCode = users[i].result;
        info->userID = users[i].userId;
        info->userName = text(users[i].name);
        // User data that fails to convert is stored as empty text.
        info->userData = QVPUserInfo::convertUserData(text(users[i].appData)).value_or("");
        info->setRole(static_cast<uint32_t>(users[i].role));
        infos.push_back(info);
    }
    notifyDelegate(m_playerManager, &QVPPlayerManagerDelegate::userInfo, infos, count);
}

void QVPRtmpSink::OnLogNotice(const LONGLONG, const std::string& strTarget) {
    const std::string target = text(strTarget);
    auto& defaults = os::UserDefaults::standard();
    // A stored string is taken as it is and a number is rendered with dump (12345 becomes
    // "12345"). Anything else becomes empty, and the checks below never match empty text.
    auto stored = [&](const char* key) {
        const nlohmann::json value = defaults.objectForKey(key);
        if (value.is_string()) {
            return value.get<std::string>();
        }
        return value.is_number() ? value.dump() : std::string();
    };
    const std::string myID = stored(QVParamUserID);
    const std::string myName = stored(QVParamUsername);
    QVP_LOG("str : %s,my : %s , %s", target.c_str(), myID.c_str(), myName.c_str());
    // A report is triggered when the target matches either the stored user ID or the stored
    // username.
    if ((!myID.empty() && target == myID) || (!myName.empty() && target == myName)) {
        QVP_LOG("ReportDiagonseEx");
        QVDiagnosisInfo::shareInstance().ReportDiagonseEx();
    }
}

void QVPRtmpSink::OnReportDataTracking(const std::string& url, const std::string& param) {
    // Both strings are converted, and the report is made directly on the core thread, with nothing
    // queued.
    LogReportNet::reportWithUrl(text(url), text(param));
}

void QVPRtmpSink::OnDoubleTeacherStatusChange(const DoubleTeacherStatus& dtStatus) {
    const int64_t status = dtStatus.status;
    QVP_LOG("status:%d", static_cast<int>(status));
    onManager(m_playerManager, [status](QVPPlayerManager& m) {
        // The manager takes the new status before the delegate hears of it.
        m.onDoubleTeacherStatusChange(status);
        auto d = delegateOf(m);
        if (d && d->onDoubleTeacherStatusChange) {
            d->onDoubleTeacherStatusChange(m, status);
        }
        auto dt = m.dtJoinParams();
        // A subject is sent only for grouped joins that have group info. Status 1 selects the
        // master subject; any other status selects the group's class name, or empty text when it
        // has none.
        if (d && d->didReceiveSubjectInfo && dt && dt->isGroups && dt->dtGroupInfo) {
            const std::string subject = status == 1 ? dt->masterSubject : dt->dtGroupInfo->clazzName.value_or("");
            d->didReceiveSubjectInfo(m, subject);
        }
    });
}
