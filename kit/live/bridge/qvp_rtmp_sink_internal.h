// The live event sink of one join, shared by the files that implement it by
// topic: qvp_rtmp_sink.cpp (join, reconnects, lines), qvp_rtmp_sink_media.cpp,
// qvp_rtmp_sink_documents.cpp and qvp_rtmp_sink_interaction.cpp.
//
// The core calls the sink on its own threads (the heartbeat thread; the HLS
// player also calls the audio and video handlers and the audio queue queries
// from its output threads). Each handler converts the core's texts there
// (invalid UTF-8 becomes empty), does at once only what must happen while the
// core's buffers are valid (PCM to the player, frames to the video view, the
// current page, the start of an annotation parse, the roster's clear, the CDN
// state), and queues the rest as one main-thread task through
// QVDispatchMainQueue. Queued tasks hold the manager weakly and the converted
// values, never the sink, so the bridge may delete the sink while they wait.
//
// Internal to kit/live: the class implements a core interface and must not
// appear in an installed header or the deliverable's exports (headers named
// *_internal.h are not installed).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "core/base/util/export.h"
#include "kit/common/qv_dispatch_queue.h"
#include "kit/common/qv_time_interval_log.h"
#include "kit/common/text/qv_text_codec.h"
#include "kit/live/qvp_player_manager.h"
#include "os/operation_queue.h"

#pragma GCC visibility push(hidden)
#include "core/live/rtmp_player_interface.h"
#pragma GCC visibility pop

// Reconnect state of one sink: a reconnect timer was started and no join
// answer has come since. Main thread only.
struct QVPRtmpStatus {
    bool isReconnectTimer = false;
};

namespace qvp_sink {

using ManagerRef = std::weak_ptr<QVPPlayerManager>;

// The core's text as the platform's: invalid UTF-8 becomes no text, which the
// handlers treat as empty.
inline std::string text(const std::string& in) {
    return qvValidUTF8OrEmpty(in);
}

inline void onMain(std::function<void()> task) {
    QVDispatchMainQueue::sharedDispatchMainQueue().dispatchMainQueue(std::move(task));
}

inline std::shared_ptr<QVPPlayerManagerDelegate> delegateOf(QVPPlayerManager& manager) {
    return manager.delegate();
}

// Runs `body` with the manager on the main thread, unless the manager is gone
// by then.
template <typename Body> void onManager(const ManagerRef& weak, Body body) {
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
    if (auto d = delegateOf(m); d && ((*d).*call)) {
        ((*d).*call)(m, std::forward<V>(values)...);
    }
}

// Whether the delegate (as the manager has it now) sets `call`: work done only
// for the delegate (a copy of the core's buffer, a main-thread task per frame)
// is skipped when it does not.
template <typename... A>
bool takes(QVPPlayerManager& m, QVPDelegateCall<A...> QVPPlayerManagerDelegate::*call) {
    auto d = delegateOf(m);
    return d && ((*d).*call);
}

// The same on the main thread, for a manager held weakly; the values are copied.
template <typename... A, typename... V>
void notifyDelegate(const ManagerRef& weak, QVPDelegateCall<A...> QVPPlayerManagerDelegate::*call,
                    V... values) {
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
    std::weak_ptr<Operation> weakOperation = operation;
    operation->setCompletionBlock([weakOperation, manager, field, onResults] {
        auto done = weakOperation.lock();
        if (!done) {
            return;
        }
        onManager(manager,
                  [results = (*done).*field, onResults](QVPPlayerManager& m) { onResults(m, results); });
    });
    queue->addOperation(operation);
}

} // namespace qvp_sink

using qvp_sink::ManagerRef;

class QV_HIDDEN QVPRtmpSink final : public IRtmpPlayerSink {
public:
    explicit QVPRtmpSink(ManagerRef manager);
    ~QVPRtmpSink();
    QVPRtmpSink(const QVPRtmpSink&) = delete;
    QVPRtmpSink& operator=(const QVPRtmpSink&) = delete;

    // The join answer on the main thread, from the values alone.
    static void onJoinSuccess(int32_t result, const std::string& key, QVPPlayerManager& manager,
                              const std::shared_ptr<QVPRtmpStatus>& status,
                              const std::shared_ptr<QVPLivePlayerConfig>& config);
    static void reconnecting(QVPPlayerManager& manager, const std::shared_ptr<QVPRtmpStatus>& status,
                             const std::shared_ptr<QVPLivePlayerConfig>& config);

    void OnJoin(RET_CODE code, const std::string& strIdcId) override;
    void OnAudio(DWORD timestamp, const BYTE* pcm, DWORD length, WORD level) override;
    int OnGetAudioQueueLen() override;
    int OnGetAudioDataSize() override;
    void OnVideo(DWORD timestamp, const BYTE* picture, DWORD length, DWORD width, DWORD height,
                 BOOL flag) override;
    void OnVideoBegin() override;
    void OnVideoEnd() override;
    void OnPage(DWORD, const BYTE*, DWORD, DWORD, DWORD) override {}
    void OnPage(DWORD, const std::string&, DWORD, DWORD) override {}
    void OnPage(DWORD timestamp, const std::string& strFilePath, DWORD width, DWORD height,
                const std::string& strAnimationXml) override;
    void OnAnnotaion(DWORD timestamp, const char* xml) override;
    void OnAnimation(DWORD step) override;
    void OnRoster(LONGLONG userId, const std::string& name, DWORD action, DWORD chatId, DWORD role,
                  const std::string& userData, const std::string& groupCode, const std::string&) override;
    void OnRosterTotal(DWORD total) override;
    void OnChat(LONGLONG senderId, const std::string& sender, LONGLONG sendTime, DWORD role,
                const std::string& content, const std::string& richText, DWORD chatId,
                const std::string& msgId, std::string toSubclass, std::string toGroup) override;
    void OnGroupChat(LONGLONG senderId, const std::string& sender, LONGLONG sendTime, DWORD role,
                     const std::string& content, const std::string& richText, DWORD chatId,
                     const std::string& msgId, std::string toSubclass, std::string toGroup) override;
    void OnChats(DWORD, CChat*) override {}
    void OnQA(const std::string& questionId, const std::string& question, const std::string& questioner,
              const std::string& answerId, const std::string& answer, const std::string& answerer,
              DWORD questionTime, DWORD answerTime, LONGLONG questionerId, BOOL cancelled) override;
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
    void OnUseCdn(BOOL bUseCdn, const std::string& strCdnLine, const std::string* lines,
                  DWORD count) override;
    void OnPlayerType(DWORD playType) override;
    void OnSliceDownloadStart(const std::string& strSlice) override;
    void OnSliceDownloadEnd(const std::string& strSlice, DWORD size) override;
    void OnPagePngFile(const std::string& strPath) override;

private:
    ManagerRef m_playerManager;
    const std::shared_ptr<QVPLivePlayerConfig> m_livePlayerConfig;
    // Touched by the audio and video handlers only, one call at a time.
    QVTimeIntervalLog m_videoIntervalLog;
    QVTimeIntervalLog m_audioIntervalLog;
    uint64_t m_audioLevelSum = 0;
    uint64_t m_zeroLevelCount = 0;
    const std::shared_ptr<QVPRtmpStatus> m_rtmpStatus = std::make_shared<QVPRtmpStatus>();
};
