// The WebSocket live viewer's object and lifecycle: construction and
// destruction, the per-session reset, registration, join, leave, and the
// operations whose commands come with the player's message half.
//
// The WebSocket live viewer's command channel: its WebSocket to the session's
// command server, the open, play and user-status commands, the handshake,
// the join result (the module "open"), the XML documents, the reaction to a
// lost channel, and the status timer with its reconnect while buffered slices
// keep playing.
#include "core/wslive/ws_live_player.h"

#include <tinyxml.h>

#include "core/base/data_package.h"
#include "core/base/log/log_wrapper.h"
#include "core/base/loop/thread_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/thread_check.h"
#include "core/base/time_value.h"
#include "core/base/util/util_api.h"
#include "core/live/common/channel/live_command_socket.h"
#include "core/live/common/channel/live_viewer_xml.h"
#include "core/live/common/join/live_balancer_ping.h"
#include "core/live/common/live_cache_dir.h"
#include "core/play/live_xml_guard.h"

// Factory for the WebSocket play type: copies the parameter block field by field into the
// CHttpPlayer constructor, which leaves the balancer address and the doc-by-data flag unnamed and
// unused.
CLivePlayerBase* CreateHttpLivePlayer(const CLivePlayerParams& p) {
    return new CHttpPlayer(p.llSiteID, p.llUserID, p.strUserName, p.strAlbAddress, p.videoRawType,
                           p.audioSampleSizeType, p.bMobile, p.strCacheDir, p.bDocByData, p.bDocBySWF,
                           p.dwDeviceType);
}

// m_decode is built from m_audioFormat and m_nPixelKind, and C++ initializes members in their
// declaration order, not in the order written here. m_channel receives this player as both of its
// first two arguments.
CHttpPlayer::CHttpPlayer(LONGLONG llSiteID, LONGLONG llUserID, const std::string& strUserName,
                         const std::string&, VideoRawType nVideoRawType, AudioSampleSizeType nAudioType,
                         BOOL bIsMobile, const std::string& strCacheDir, BOOL, BOOL bDocBySWF,
                         DWORD dwDeviceType)
    : m_audioFormat(LiveAudioFormat(nAudioType)), m_nPixelKind(LiveVideoPixelKind(nVideoRawType)),
      m_bRawH264(LiveVideoIsRawH264(nVideoRawType)), m_channel(*this, *this, llSiteID, llUserID, strUserName),
      m_dwDeviceType(dwDeviceType), m_decode(this, m_audioFormat, m_nPixelKind, false) {
    QV_LOG_INFO_THIS("BUILD TIME=" << __DATE__ << " " << __TIME__ << ",nVideoRawType=" << nVideoRawType
                                   << ",nAudioType=" << nAudioType << ",bIsMobile=" << int(bIsMobile)
                                   << ",bDocBySWF=" << int(bDocBySWF) << ",dwDeviceType=" << dwDeviceType);
    m_channel.moduleState.strScreenShared = "video";
    // Called before the emsSettings assignments at the end of the constructor, so for any field
    // both touch, those assignments are what stays in effect.
    m_channel.UseViewerEmsSettings();
    // Turns on the single newest-picture slot; Leave empties it through ClearNewestPicture.
    m_decode.SetNewestPictureSlot(true);
    // ResetVar clears m_bWaitFirstSlice along with the rest of the per-session state, which is why
    // that flag is set again just after.
    ResetVar();
    // A directory of its own under the given one: facades may share a cache
    // directory, and each player empties and removes only what it made.
    m_strCacheDir = CreateLiveCacheDir(strCacheDir);
    // An empty result for a non-empty request means creation failed; the player goes on without a
    // directory of its own, and the destructor then removes nothing.
    if (m_strCacheDir.empty() && !strCacheDir.empty())
        QV_LOG_ERROR_THIS("cannot make a cache directory under " << strCacheDir);
    m_bWaitFirstSlice = true;
    // The page loader shares the player's own cache directory, which may be empty if creation
    // failed, and is asked to report document switches and animate to steps.
    CLivePageSettings pages;
    pages.strCacheDir = m_strCacheDir;
    pages.bReportDocSwitch = true;
    pages.bAnimateToStep = true;
    m_pages.Configure(pages);
    // Where this player reads the session's commands its own way.
    m_channel.emsSettings.unknownModuleEmsTypes = {"msg", "user", "pause", "resume"};
    m_channel.emsSettings.bRootEmsElement = true;
    m_channel.emsSettings.bModuleEms = false;
    m_channel.emsSettings.bColonLogTexts = true;
    m_channel.emsSettings.bUserNumEveryTime = true;
    m_channel.emsSettings.bVideoParamVideoChild = true;
    m_channel.emsSettings.bDocumentContentPage = true;
    m_channel.emsSettings.bRosterDisableList = false;
}

CHttpPlayer::~CHttpPlayer() {
    QV_LOG_INFO_THIS("destory begin...");
    // The decode thread stopped and joined, then the decoders freed.
    m_decode.Close();
    // Runs after the decode thread is gone, so nothing decodes while Leave drops the reader, the
    // pending tag and the newest picture. Leave checks the thread, so the player must be destroyed
    // on m_est's thread.
    Leave(0);
    ResetVar();
    flv_play_list.clear();
    flv_dowonload_list.clear();
    flv_history_list.clear();
    // Removes only the directory CreateLiveCacheDir made, so a cache directory shared by several
    // facades is left in place.
    if (!m_strCacheDir.empty())
        RemoveLiveCacheDir(m_strCacheDir);
    QV_LOG_INFO_THIS("destory end...");
}

// Returns the per-session fields to their unjoined values. It is used at construction, at
// destruction, and when a reconnect with nothing buffered and no host starts over. It leaves the
// sink, the conference id, m_playstatus and the three slice lists alone, so Connect2WsSvr can
// rejoin the same conference afterwards.
void CHttpPlayer::ResetVar() {
    m_bReconnectPlaying = false;
    m_bLeaveNormal = false;
    m_dwLeaveNormalTick = 0;
    m_channel.failover = false;
    m_nJoinResult = RET_JOIN_OK;
    m_dwLastPrintTick = 0;
    m_dwLastReconnectTick = 0;
    m_channel.userStatus = UserStatus();
    m_channel.cdn1.clear();
    m_channel.cdn2.clear();
    m_channel.cdnLine.clear();
    // Only drops the pointer; a caller holding a live channel disconnects it first, as
    // OnStatusTimer does before calling this.
    m_channel.transport = nullptr;
    m_sliceRequest = nullptr;
    m_bSliceRunning = false;
    m_strUrlPrefix.clear();
    m_reader.reset();
    m_pendingTag = nullptr;
    // kUnset marks play, wait and download times that have not started yet.
    m_dwRealPlayStart = dwStartTime = dwStartTagTimeStamp = kUnset;
    m_dwWaitStart = m_dwWaitLimit = LastRecvFlvTime = m_dwDownloadStartTime = kUnset;
    m_dwLastRecvFlvDuration = 0;
    m_bSlicePause = false;
    m_bWaitFirstSlice = false;
    m_bBuffering = false;
    m_bAudioSeen = true;
    m_dwLastAudioTime = kUnset;
    m_bPublishPaused = true;
    m_bPublishUnreported = true;
    m_bPause = false;
    // The next audio tag chooses the audio codec again; no picture waits.
    m_decode.Reset();
    m_bGotKeyFrame = false;
    m_bVideoCacheOn = false;
    m_decodeCache.clear();
    m_channel.rollCallType.clear();
    m_channel.moduleState.bVideoEnded = true;
    m_channel.chatMuted = false;
    m_channel.publicChatId = 0;
}

// Preconditions: a sink, a host wrapper and a non-empty conference id. Without any of them the
// call returns RV_ERROR_FAILURE before touching state. The sink lock is held until return, so the
// connect below also runs under it.
int CHttpPlayer::Join(IRtmpPlayerSink* sink, ServiceType serviceType, const std::string& strConfID,
                      const std::string&, const std::string& strUserAppData, BOOL, RateValue, BOOL) {
    QV_CHECK_THREAD(m_est);
    if (!sink || !m_channel.wrapper || strConfID.empty())
        return RV_ERROR_FAILURE;
    CLockObjT<CMutexWrapper> guard(m_channel.SinkLock());
    m_channel.SetSink(sink);
    m_channel.confId = strConfID;
    m_channel.userAppData = strUserAppData;
    m_channel.serviceType = serviceType;
    m_bWaitFirstSlice = true;
    // On failure the call returns before any timer is armed or connection made.
    if (StartDecodeThread() != RV_OK) {
        QV_LOG_ERROR_THIS("CreateTaskThread error ");
        return RV_ERROR_FAILURE;
    }
    m_playstatus = PS_JOINING;
    m_pages.ArmAnnotationFile();
    m_playTimer.Cancel();
    // A 3-second deadline for the whole join. If the state is still joining, connecting or
    // handshaking when it fires, OnStatusTimer reports RET_JOIN_TIMEOUT and leaves.
    // HandleJoinResult cancels it on success.
    ScheduleStatus(3);
    const int rv = Connect2WsSvr();
    // A connect that fails at once drops the deadline and returns the error, so the caller handles
    // the failure, not the timer.
    if (rv != RV_OK)
        m_statusTimer.Cancel();
    return rv;
}

// This player has no double-teacher form: refusing lets the facade report
// the failed join (10) and leave instead of waiting for a result.
int CHttpPlayer::DTJoin(IRtmpPlayerSink*, ServiceType, const std::string&, const std::string&,
                        const std::string&, const std::string&, const DoubleTeacherStatus&,
                        const std::string&, const std::string&, const std::string&, BOOL, RateValue, BOOL) {
    QV_LOG_ERROR_THIS("no double-teacher join in this player");
    return RV_ERROR_FAILURE;
}

// The argument is ignored. Timers are cancelled first, so none fires into the half-torn-down
// state. Only PS_PLAYING is moved to PS_FINISHED; other states such as PS_JOIN_FAILED stay as they
// are. Calling it twice is harmless: the transport and wrapper are already null the second time.
int CHttpPlayer::Leave(int) {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("leave");
    m_statusTimer.Cancel();
    m_playTimer.Cancel();
    m_nextDownloadTimer.Cancel();
    int status = PS_PLAYING;
    m_playstatus.compare_exchange_strong(status, PS_FINISHED);
    // With the transport null, any later OnSend, OnReceive or OnDisconnect from the old one fails
    // the transport comparison and is ignored.
    if (m_channel.transport) {
        m_channel.transport->Disconnect(0);
        m_channel.transport = nullptr;
    }
    m_pages.ReleaseRequests();
    m_channel.fileShare.Cancel();
    m_reader.reset();
    m_pendingTag = nullptr;
    m_decode.ClearNewestPicture();
    m_sliceRequest = nullptr;
    m_bSliceRunning = false;
    // The wrapper is cleared before the call, so the user status reaches the host once. For
    // example, when the destructor's Leave follows an earlier Leave, it skips this block.
    if (m_channel.wrapper) {
        ILivePlayerHost* wrapper = m_channel.wrapper;
        m_channel.wrapper = nullptr;
        wrapper->SetUserStatus(m_channel.userStatus);
    }
    // Taken under the same lock Join and the status print in OnTimer use, so the sink is not
    // swapped while one of them reads it.
    CLockObjT<CMutexWrapper> guard(m_channel.SinkLock());
    m_channel.SetSink(nullptr);
    m_bNoVideo = false;
    m_bNoAudio = false;
    return 0;
}

// The page base is the URL prefix set when the join result is accepted; before that it is empty,
// since ResetVar clears it.
int CHttpPlayer::RequestPagePngFile() {
    QV_CHECK_THREAD(m_est);
    m_pages.SetPageBase(m_strUrlPrefix);
    return m_pages.RequestPagePngFile();
}

namespace {

// Gives "" for a null element or a missing attribute, so callers compare plain strings. For
// example, an open module without a JoinResult child yields result "", which fails the "0" test.
std::string Attr(const TiXmlElement* element, const char* name) {
    const char* value = element ? element->Attribute(name) : nullptr;
    return value ? value : "";
}

} // namespace

// Cancels before scheduling, so only one status deadline is pending. Zero seconds runs
// OnStatusTimer on the next timer turn instead of inside the current callback.
void CHttpPlayer::ScheduleStatus(DWORD seconds) {
    m_statusTimer.Cancel();
    m_statusTimer.Schedule(this, CTimeValueWrapper(static_cast<long>(seconds), 0), 1);
}

// The state moves to PS_CONNECTING only when Connect returns RV_OK. OnSend relies on that state to
// send the open command.
int CHttpPlayer::Connect2WsSvr() {
    const int rv = m_channel.Connect(m_portConfig, this);
    if (rv == RV_OK)
        m_playstatus = PS_CONNECTING;
    return rv;
}

void CHttpPlayer::OnSend(ITransport* transport) {
    QV_CHECK_THREAD(m_est);
    if (transport != m_channel.transport.Get())
        return;
    QV_LOG_INFO_THIS("Websocket inTransport=" << static_cast<void*>(transport)
                                              << ", m_playstatus=" << m_playstatus.load());
    // The transport reports OnSend at the upgrade and again after every send
    // it had to hold back: only the first report of a connection opens.
    if (m_playstatus.load() != PS_CONNECTING || !m_channel.openOnce.Take())
        return;
    m_channel.SendOpenCommand(m_dwDeviceType == 3 ? 21 : 16);
}

// What a message means depends on the state. In PS_CONNECTING the first message must contain
// "websocketok". Otherwise a background reconnect retries and a first join fails. Messages in any
// other unlisted state are logged and dropped.
void CHttpPlayer::OnReceive(CDataPackage& data, ITransport* transport) {
    QV_CHECK_THREAD(m_est);
    if (transport != m_channel.transport.Get())
        return;
    const std::string text = data.FlattenPackage();
    const int status = m_playstatus.load();
    switch (status) {
    case PS_HANDSHAKE:
    case PS_PLAYING:
        DispatchMessage(text);
        return;
    case PS_RECONNECT:
        QV_LOG_WARN_THIS("Current status is reconnecting m_playstatus=" << status);
        DispatchMessage(text);
        return;
    case PS_CONNECTING:
        QV_LOG_INFO_THIS("Websocket inTransport=" << static_cast<void*>(transport)
                                                  << ", m_playstatus=" << status << ", m_bReconnectPlaying="
                                                  << m_bReconnectPlaying.load() << ", inData=" << text);
        if (text.find("websocketok") != std::string::npos) {
            // The join result must come in a later message.
            m_playstatus = PS_HANDSHAKE;
            m_channel.failover = true;
            return;
        }
        if (m_bReconnectPlaying.load()) {
            QV_LOG_WARN_THIS("reconnect in playing fail and rereconnect...");
            m_playstatus = PS_RECONNECT;
        } else {
            QV_LOG_ERROR_THIS("no websocketok and join fail");
            m_playstatus = PS_JOIN_FAILED;
            m_nJoinResult = RET_JOIN_FAILED;
        }
        // The outcome is left to OnStatusTimer on its next turn, not acted on inside the receive
        // callback.
        ScheduleStatus(0);
        return;
    default:
        QV_LOG_ERROR_THIS("data in error status m_playstatus=" << status << ", inData=" << text);
        return;
    }
}

// One message may hold several sibling elements, handled in order. A parse failure or an empty
// document drops the whole message.
void CHttpPlayer::DispatchMessage(const std::string& text) {
    TiXmlDocument doc;
    const TiXmlElement* element = LiveParseCommandXml(doc, text) ? doc.FirstChildElement() : nullptr;
    if (!element) {
        QV_LOG_ERROR_THIS("XML get FirstChildElement fail,data=" << text);
        return;
    }
    for (; element; element = element->NextSiblingElement()) {
        HandleXmlData(text, *element, 0xFFFFFFFF);
        // A handler may have ended the session (the facade left inside it).
        if (m_playstatus.load() == PS_FINISHED)
            return;
    }
}

// Only the open and recordfiles modules are handled by this player; everything else, including
// chat and roster, goes to the shared dispatch with the raw text.
void CHttpPlayer::HandleXmlData(const std::string& content, const TiXmlElement& element, DWORD timestamp) {
    const std::string tag = element.Value() ? element.Value() : "";
    const std::string name = Attr(&element, "name");
    if (tag == "module" && name == "open") {
        HandleJoinResult(element, content);
        return;
    }
    if (tag == "module" && name == "recordfiles") {
        HandleRecordFiles(element, content);
        return;
    }
    // The session's other commands: the shared module dispatch.
    LiveModuleHandle(*this, element, timestamp, &content);
}

// The attributes are read and logged before the state check, so a join result that arrives outside
// PS_HANDSHAKE is logged, then ignored. A second one after PS_PLAYING is an example.
void CHttpPlayer::HandleJoinResult(const TiXmlElement& module, const std::string& text) {
    const TiXmlElement* join = module.FirstChildElement("JoinResult");
    const std::string result = Attr(join, "result");
    const std::string sessionId = Attr(join, "sessionid");
    const std::string userId = Attr(join, "userid");
    m_strStreamUrl = Attr(join, "streamurl");
    QV_LOG_INFO_THIS("module open result=" << result << ", sessionid=" << sessionId << ", userid=" << userId
                                           << ", streamurl=" << m_strStreamUrl << ", JoinResult=" << text);
    if (m_playstatus.load() != PS_HANDSHAKE) {
        QV_LOG_ERROR_THIS("module open error play status=" << m_playstatus.load());
        return;
    }
    bool accepted = false;
    // Acceptance needs result "0" and a stream URL that SpliceUrlPrefix accepts. A "0" whose URL
    // is rejected is treated like a refusal.
    if (result == "0") {
        m_strSessionId = sessionId;
        m_dwSessionUserId = static_cast<DWORD>(ReadLeadingNumber(userId));
        if (SpliceUrlPrefix() != RV_OK)
            QV_LOG_ERROR_THIS("error streamurl no *.xml streamurl=" << m_strStreamUrl);
        else
            accepted = true;
    }
    if (!accepted) {
        if (m_bReconnectPlaying.load()) {
            QV_LOG_WARN_THIS("reconnect in playing join fail and rereconnect...,joinResult=" << result);
            m_playstatus = PS_RECONNECT;
        } else {
            QV_LOG_ERROR_THIS("module open error join fail,joinResult=" << result);
            m_playstatus = PS_JOIN_FAILED;
            m_nJoinResult = RET_JOIN_FAILED;
        }
        ScheduleStatus(0);
        return;
    }
    const std::string play = LivePlayCommand(m_channel.confId, m_strSessionId, get_tick_count());
    m_channel.SendText(play);
    QV_LOG_INFO_THIS("websocket send play data=" << play);
    m_playstatus = PS_PLAYING;
    m_statusTimer.Cancel();
    // A reconnect made while buffered slices played reports OnJoin2 and does not restart the play
    // timer. Only Join and Leave cancel that timer, so it kept running through the reconnect.
    if (m_bReconnectPlaying.load()) {
        QV_LOG_INFO_THIS("reconnect in playing success !!!");
        m_bReconnectPlaying = false;
        if (m_channel.wrapper)
            m_channel.wrapper->OnJoin2(m_strSessionId);
    } else {
        m_playTimer.Cancel();
        // The play timer is started only on the first successful join of a session.
        m_playTimer.Schedule(this, CTimeValueWrapper(0, 40000), 0);
        if (m_channel.wrapper)
            m_channel.wrapper->OnJoin(RET_JOIN_OK, m_strSessionId);
        // The facade may have left inside OnJoin.
        if (m_playstatus.load() != PS_PLAYING)
            return;
    }
    // Sent after both a first join and a reconnect. It fails with RV_ERROR_FAILURE if the
    // transport is gone.
    SendUserStatus();
}

int CHttpPlayer::SendUserStatus() {
    if (!m_channel.transport)
        return RV_ERROR_FAILURE;
    const std::string command = LiveSendCommand(m_channel.confId, m_strSessionId,
                                                LiveUserStatusXml("focus", m_channel.userStatus.Get()));
    const int rv = LiveSendCommandText(m_channel.transport.Get(), command);
    QV_LOG_INFO_THIS("ret=" << rv << ", data=" << command);
    return rv;
}

// Once m_bLeaveNormal is set, a lost channel is ignored. The session then ends through
// NormalEndDue after the buffered slices play, not through a reconnect.
void CHttpPlayer::OnDisconnect(int reason, ITransport* transport) {
    QV_CHECK_THREAD(m_est);
    if (transport != m_channel.transport.Get())
        return;
    QV_LOG_INFO_THIS("Websocket inTransport=" << static_cast<void*>(transport) << ", inReason=" << reason
                                              << ", m_playstatus=" << m_playstatus.load()
                                              << ", m_bReconnectPlaying=" << m_bReconnectPlaying.load()
                                              << ", m_bLeaveNormal=" << m_bLeaveNormal);
    if (m_bLeaveNormal) {
        QV_LOG_WARN_THIS("server already send close and leave normal...");
        return;
    }
    if (m_bReconnectPlaying.load()) {
        QV_LOG_WARN_THIS("reconnect in playing fail and rereconnect...");
        m_playstatus = PS_RECONNECT;
    } else if (m_playstatus.load() > PS_CONNECTING) {
        m_playstatus = PS_RECONNECT;
    } else {
        m_playstatus = PS_JOIN_FAILED;
        m_nJoinResult = RET_JOIN_REFUSED;
    }
    ScheduleStatus(0);
}

// True only once a close was seen, no slice is being read and the play list is empty. Then either
// nothing is left to download, or kEndDrainMs has passed since m_dwLeaveNormalTick.
bool CHttpPlayer::NormalEndDue() {
    if (!m_bLeaveNormal || m_reader || !flv_play_list.empty())
        return false;
    // Slices announced before the close are still fetched and played, but
    // a download that never ends does not hold the session open.
    return flv_dowonload_list.empty() || get_tick_count() - m_dwLeaveNormalTick >= kEndDrainMs;
}

void CHttpPlayer::OnTimer(CTimerWrapper* timer) {
    QV_CHECK_THREAD(m_est);
    const DWORD now = get_tick_count();
    // Unsigned tick subtraction stays correct across wraparound. With m_dwLastPrintTick at 0 after
    // ResetVar, the first timer prints.
    if (now - m_dwLastPrintTick >= 3000) {
        CLockObjT<CMutexWrapper> guard(m_channel.SinkLock());
        QV_LOG_INFO_THIS("Print Status:flv_dowonload_list_length="
                         << flv_dowonload_list.size() << ", flv_play_list_length=" << flv_play_list.size()
                         << ", flv_history_list_length=" << flv_history_list.size()
                         << ", page_dowonload_list_length=0, page_history_list_length=0, app_audio_len="
                         << (m_channel.Sink() ? m_channel.Sink()->OnGetAudioQueueLen() : -1));
        m_dwLastPrintTick = now;
    }
    // Checked on every timer, whichever one fired, so the play timer notices the end too. The sink
    // hears OnLeave before Leave clears it. Setting PS_FINISHED first makes Leave's
    // compare-exchange a no-op.
    if (NormalEndDue()) {
        CallLiveSink([](IRtmpPlayerSink& sink) { sink.OnLeave(RET_LEAVE_STREAM_END); });
        m_playstatus = PS_FINISHED;
        Leave(0);
        return;
    }
    if (timer == &m_statusTimer) {
        OnStatusTimer();
    } else if (timer == &m_playTimer) {
        OnPlayTimer();
    } else if (timer == &m_nextDownloadTimer) {
        QV_LOG_WARN_THIS("timer request");
        DownLoadNextPackage(false);
    }
}

void CHttpPlayer::OnStatusTimer() {
    const int status = m_playstatus.load();
    switch (status) {
    case PS_JOINING:
    case PS_CONNECTING:
    case PS_HANDSHAKE:
        QV_LOG_WARN_THIS("connect server timeout(3 second),now play status="
                         << status << ", m_bReconnectPlaying=" << m_bReconnectPlaying.load());
        if (m_bReconnectPlaying.load()) {
            m_playstatus = PS_RECONNECT;
            ScheduleStatus(0);
            return;
        }
        // A first join that times out is reported to the host as RET_JOIN_TIMEOUT; a background
        // reconnect instead retries through PS_RECONNECT.
        if (m_channel.wrapper)
            m_channel.wrapper->OnJoin(RET_JOIN_TIMEOUT, m_strSessionId);
        Leave(0);
        return;
    // Once playing, the status timer has nothing to do; HandleJoinResult already cancelled it.
    case PS_PLAYING:
        return;
    case PS_FINISHED:
        Leave(0);
        return;
    case PS_JOIN_FAILED:
        QV_LOG_WARN_THIS("status join failed=" << m_nJoinResult);
        // The facade leaves this player inside the call and deletes it from
        // a timer of its own, later.
        if (m_channel.wrapper)
            m_channel.wrapper->OnJoin(m_nJoinResult, m_strSessionId);
        m_playstatus = PS_FINISHED;
        Leave(0);
        return;
    case PS_RECONNECT: {
        const DWORD now = get_tick_count();
        // 0: no attempt yet (ticks count from the process start).
        if (m_dwLastReconnectTick != 0 && now - m_dwLastReconnectTick <= 1000) {
            ScheduleStatus(1);
            return;
        }
        // The low bit keeps the stored tick non-zero, so an attempt at tick 0 is stored as 1 and
        // not mistaken for "no attempt yet".
        m_dwLastReconnectTick = now | 1;
        m_sliceRequest = nullptr;
        m_bSliceRunning = false;
        // Slices announced but not fetched leave the history too, so the
        // reopened channel's announcements queue them again.
        for (const CFlvInfo& dropped : flv_dowonload_list)
            flv_history_list.remove_if([&](const CFlvInfo& old) { return old.name == dropped.name; });
        flv_dowonload_list.clear();
        // Three outcomes. With a slice being read or queued, playing goes on and the channel
        // reopens in the background. With nothing buffered and a host, the host takes over and no
        // reconnect is made here. With no host, the sink is told and the session starts over.
        if (m_reader || !flv_play_list.empty()) {
            m_bReconnectPlaying = true;
            QV_LOG_WARN_THIS("status play in reconnect...");
        } else if (m_channel.wrapper) {
            m_statusTimer.Cancel();
            m_channel.wrapper->SetUserStatus(m_channel.userStatus);
            // The facade leaves and deletes this player inside the call.
            m_channel.wrapper->OnReconnecting();
            return;
        } else {
            CallLiveSink([](IRtmpPlayerSink& sink) { sink.OnReconnecting(); });
            // The old channel and the decode thread go before the reset, so
            // no event or frame of the old session reaches the new one.
            if (m_channel.transport) {
                m_channel.transport->Disconnect(0);
                m_channel.transport = nullptr;
            }
            StopDecodeThread();
            DestroyVideoDecoder();
            ResetVar();
            StartDecodeThread();
            m_bReconnectPlaying = false;
            QV_LOG_WARN_THIS("status reconnect...");
        }
        // A fresh 3-second deadline guards the attempt. Connect2WsSvr's result is ignored: a
        // failed connect leaves PS_RECONNECT, so the deadline brings the status timer back here to
        // retry.
        ScheduleStatus(3);
        Connect2WsSvr();
        return;
    }
    default:
        QV_LOG_WARN_THIS("wrong status=" << status);
        return;
    }
}
