// The session lifecycle of the RTMP live viewer: construction and
// destruction, registration, join, the connect address, the connect, join
// and play results, the end of the stream, leave, pause and resume, and the
// player's own balancer ping.
#include "core/live/rtmp_player/rtmp_player.h"

#include <cinttypes>
#include <cstdio>

#include "core/base/data_package.h"
#include "core/base/log/log_wrapper.h"
#include "core/base/loop/thread_manager.h"
#include "core/base/loop/thread_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/thread_check.h"
#include "core/base/time_value.h"
#include "core/base/util/util_api.h"
#include "core/live/common/join/live_balancer_ping.h"
#include "core/live/common/join/live_connect_address.h"
#include "core/live/common/live_cache_dir.h"

// The player is built on the heap from the parameter record, its fields passed in the
// constructor's order; the facade that asked for play type 0 owns and later deletes it.
CLivePlayerBase* CreateRtmpLivePlayer(const CLivePlayerParams& p) {
    CRtmpPlayer* player = new CRtmpPlayer(p.llSiteID, p.llUserID, p.strUserName, p.strAlbAddress,
                                          p.videoRawType, p.audioSampleSizeType, p.bMobile, p.strCacheDir,
                                          p.bDocByData, p.bDocBySWF, p.dwDeviceType);
    return player;
}

// The audio format, pixel kind and raw-H.264 flag are derived in the initialiser list because
// m_decode, declared last, is built with references to these three members and must find them
// already set.
CRtmpPlayer::CRtmpPlayer(LONGLONG llSiteID, LONGLONG llUserID, const std::string& strUserName,
                         const std::string& strAlbAddress, VideoRawType videoRawType,
                         AudioSampleSizeType audioSampleSizeType, BOOL bMobile,
                         const std::string& strCacheDir, BOOL bDocByData, BOOL bDocBySWF, DWORD dwDeviceType)
    : m_audioFormat(LiveAudioFormat(audioSampleSizeType)), m_nPixelKind(LiveVideoPixelKind(videoRawType)),
      m_bRawH264(LiveVideoIsRawH264(videoRawType)), m_bMobile(bMobile), m_bDocByData(bDocByData),
      m_bDocBySWF(bDocBySWF), m_dwDeviceType(dwDeviceType) {
    QV_LOG_INFO_THIS("BUILD TIME=" << __DATE__ << " " << __TIME__ << ",nVideoRawType=" << videoRawType
                                   << ",nAudioType=" << audioSampleSizeType << ",bIsMobile=" << int(bMobile)
                                   << ",bDocBySWF=" << int(bDocBySWF) << ",dwDeviceType=" << dwDeviceType);
    m_join.siteId = llSiteID;
    m_join.userId = llUserID;
    m_join.userName = strUserName;
    // The name is kept twice: raw in the join record, which goes into the connect address, and
    // encoded into m_strUserNameXml, which GetUserNameXml hands out.
    CUtilAPI::XMLSCEncode(strUserName, m_strUserNameXml);
    m_strAlbAddress = strAlbAddress;
    // The completion callback holds this; both the destructor and Leave cancel m_fileShare, so no
    // download can call back into a player that is gone.
    m_fileShare.SetDone(
        [this](bool ok, const std::string& url, const std::string& path) { OnFileShareDone(ok, url, path); });
    // ResetVar runs before the cache directory exists, so m_docs is reset first and only then
    // configured with the directory below.
    ResetVar();
    // A directory of its own under the given one: facades may share a cache
    // directory, and each player empties and removes only what it made.
    m_strCacheDir = CreateLiveCacheDir(strCacheDir);
    m_docs.Configure(m_strCacheDir, m_bDocBySWF != FALSE, m_bDocByData != FALSE);
    // An empty given directory means no cache was asked for and is not logged; only a directory
    // that was asked for but could not be made counts as an error.
    if (m_strCacheDir.empty() && !strCacheDir.empty())
        QV_LOG_ERROR_THIS("cannot make a cache directory under " << strCacheDir);
}

// Teardown order matters: the sink goes first under its lock so a late decode callback finds none,
// then the decode thread is joined, and only then are the timers, session, ping and download
// stopped.
CRtmpPlayer::~CRtmpPlayer() {
    QV_LOG_INFO_THIS("destory begin...");
    {
        CLockObjT<CMutexWrapper> guard(m_sinkLock);
        m_pSink = nullptr;
    }
    // The decode thread stops and joins first, before anything it uses goes.
    m_decode.Close();
    // All three timers are cancelled before the session stops, so none of them fires OnTimer on a
    // player that is being destroyed.
    m_mainTimer.Cancel();
    m_joinResultTimer.Cancel();
    m_joinTimeoutTimer.Cancel();
    StopSession();
    m_ping.Cancel();
    m_fileShare.Cancel();
    // Like Leave, the last user status is handed back to the facade before the pointer is dropped.
    if (m_pWrapper) {
        m_pWrapper->SetUserStatus(m_userStatus);
        m_pWrapper = nullptr;
    }
    ResetVar();
    // Only this player's own subdirectory is removed; the directory it was made under is left for
    // other players.
    if (!m_strCacheDir.empty())
        RemoveLiveCacheDir(m_strCacheDir);
    QV_LOG_INFO_THIS("destory end...");
}

// Puts the flags, counters, media buffer, decoder and document pages back to their starting
// values; the play state, sink, wrapper, session and connect retry count are left untouched.
void CRtmpPlayer::ResetVar() {
    m_bFailover = false;
    m_nJoinError = RET_JOIN_OK;
    m_bMuted = false;
    m_bPause = false;
    m_userStatus = UserStatus();
    m_decode.Reset();
    // True means no audio start window is open; OnPlay sets it to false and opens a window of 5000
    // ms.
    m_bAudioStarted = true;
    m_dwStartDeadline = 0;
    m_nRecvAudio = m_nRecvVideo = m_nCallAudio = m_nCallVideo = 0;
    m_dwNextAudioTick = m_dwMediaClock = m_dwLastPlayTick = 0;
    m_bNoAudio = m_bCloseVideo = m_bBuffering = m_bInVideo = m_bVideoEndFlag = m_bIsRostrum = false;
    m_dwVideoAfterEndTick = 0xFFFFFFFF;
    m_media.Reset();
    m_docs.Reset();
}

// Can be called any number of times: the session is stopped and its reference dropped once, and
// later calls find it null and do nothing.
void CRtmpPlayer::StopSession() {
    if (m_rtmp_client) {
        m_rtmp_client->Stop();
        m_rtmp_client = nullptr;
    }
}

void CRtmpPlayer::SetSinkForTest(IRtmpPlayerSink* sink) {
    CLockObjT<CMutexWrapper> guard(m_sinkLock);
    m_pSink = sink;
}

// A registered wrapper is what Join and DTJoin require, and while one is set ReachServer connects
// straight to strConnectSvr and strTopSvr without asking the balancer; the call always returns
// RV_OK.
int CRtmpPlayer::RegisterWrapper(ILivePlayerHost* wrapper, const std::string& strConnectSvr,
                                 const std::string& strTopSvr, BOOL bFailover, UserStatus& status) {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("register pWrapperSink: "
                     << static_cast<void*>(wrapper) << " strConnectSvr: " << strConnectSvr << " strTopSvr: "
                     << strTopSvr << " bFailover: " << int(bFailover) << " userStatus: " << status.Get());
    m_pWrapper = wrapper;
    m_strConnectSvr = strConnectSvr;
    m_strTopSvr = strTopSvr;
    m_bFailover = bFailover != FALSE;
    m_userStatus = status;
    return RV_OK;
}

// Refused with no change of state when the sink is null, no wrapper was registered or the
// conference id is empty; the rate and the two BOOL flags are ignored.
int CRtmpPlayer::Join(IRtmpPlayerSink* sink, ServiceType serviceType, const std::string& strConfID,
                      const std::string& strName, const std::string& strUserAppData, BOOL, RateValue, BOOL) {
    QV_CHECK_THREAD(m_est);
    if (!sink || !m_pWrapper || strConfID.empty())
        return RV_ERROR_FAILURE;
    AcceptJoin(sink);
    m_join.confId = strConfID;
    m_join.userAppData = strUserAppData;
    m_join.confName = strName;
    m_join.serviceType = serviceType;
    return StartJoin();
}

// Unlike Join, an empty conference id is not refused here, and m_join.confId keeps whatever value
// it already had.
int CRtmpPlayer::DTJoin(IRtmpPlayerSink* sink, ServiceType serviceType, const std::string& strMainConfID,
                        const std::string& strMainConfName, const std::string& strSubConfID,
                        const std::string& strSubConfName, const DoubleTeacherStatus& status,
                        const std::string& strGroupID, const std::string& strGroupName,
                        const std::string& strUserAppData, BOOL, RateValue, BOOL) {
    QV_CHECK_THREAD(m_est);
    if (!sink || !m_pWrapper)
        return RV_ERROR_FAILURE;
    AcceptJoin(sink);
    m_join.userAppData = strUserAppData;
    m_join.serviceType = serviceType;
    m_join.subConfId = strSubConfID;
    m_join.mainConfId = strMainConfID;
    m_join.groupId = strGroupID;
    m_join.groupName = strGroupName;
    // The names come URL-encoded from the facade, kept as they are.
    m_join.mainConfName = strMainConfName;
    m_join.subConfName = strSubConfName;
    m_join.doubleTeacher = true;
    // At the join the status is 1 (main) or 0 (anything else).
    m_join.SwitchTo(status.status == 1 ? 1 : 0);
    return StartJoin();
}

// A 2 s join-result timer left over from an earlier join is cancelled before the new sink is set,
// so it cannot settle the new join.
void CRtmpPlayer::AcceptJoin(IRtmpPlayerSink* sink) {
    m_joinResultTimer.Cancel();
    CLockObjT<CMutexWrapper> guard(m_sinkLock);
    m_pSink = sink;
}

// The decode thread is started first; if it fails, the call returns before the state, retry count
// or delay are changed.
int CRtmpPlayer::StartJoin() {
    if (m_decode.StartThread() != RV_OK)
        return RV_ERROR_FAILURE;
    m_playstatus = PS_JOINING;
    m_nConnectRetry = 0;
    m_media.SetMaxDelay(3000);
    ReachServer();
    return RV_OK;
}

// Both Join paths and a double-teacher switch arrive here; PS_SWITCHING always goes through the
// player's own balancer ping, even when a wrapper is registered.
void CRtmpPlayer::ReachServer() {
    // Under a facade, the facade has asked the balancer already.
    if (m_pWrapper && m_playstatus != PS_SWITCHING) {
        ConnectToFacadeServer();
        return;
    }
    AskBalancer();
}

void CRtmpPlayer::ConnectToFacadeServer() {
    Connect2RtmpSvr(m_strConnectSvr, m_strTopSvr);
}

// The query goes out in the player's own form (facadeForm false), and the main timer is armed 3 s
// ahead while the answer is awaited in PS_WAIT_RETRY.
void CRtmpPlayer::AskBalancer() {
    m_media.EndHold();
    CPingQuery query;
    query.siteId = static_cast<uint64_t>(m_join.siteId);
    query.confId = m_join.confId;
    query.serviceType = static_cast<int32_t>(m_join.serviceType);
    query.userId = static_cast<uint64_t>(m_join.userId);
    query.failover = m_bFailover;
    query.confNameEncoded = m_join.confName;
    query.facadeForm = false;
    const std::string url = BuildPingUrl(m_strAlbAddress, query);
    m_ping.Send(url);
    m_playstatus = PS_WAIT_RETRY;
    m_mainTimer.Schedule(this, CTimeValueWrapper(3, 0), 0);
    QV_LOG_INFO_THIS("URL= " << url);
}

void CRtmpPlayer::OnRequestEnd(int nResult, IHttpRequest* pRequest, CDataPackage& data) {
    // The shared-file download reports to its own sink; nothing else asks here.
    (void)nResult;
    (void)pRequest;
    (void)data;
}

// Only logs; the main timer that AskBalancer armed is not cancelled here, so it still fires.
void CRtmpPlayer::OnPingFailed(int result, const std::string& body) {
    if (result != RV_OK) {
        QV_LOG_ERROR_THIS("http request failed, code = " << result);
        return;
    }
    QV_LOG_INFO_THIS("result = " << body);
    QV_LOG_WARN_THIS("wrong response,strXML=" << body);
}

// When the balancer refuses, the main timer is re-armed 3 s ahead and the refusal reason is turned
// into the join error code that is reported later.
void CRtmpPlayer::OnPingAnswer(const CPingResult& answer, const std::string& body) {
    QV_LOG_INFO_THIS("result = " << body);
    if (answer.Admitted()) {
        m_playstatus = PS_CONNECTING;
        Connect2RtmpSvr(answer.connectsvr, answer.topsvr);
        return;
    }
    m_mainTimer.Cancel();
    m_mainTimer.Schedule(this, CTimeValueWrapper(3, 0), 1);
    m_playstatus = PS_REFUSED;
    m_nJoinError = PingRefusalCode(answer.reason);
}

BOOL CRtmpPlayer::IsDNSServer(const std::string& strSvr) {
    if (strSvr.empty()) {
        QV_LOG_ERROR("!strSvr.empty()");
        return FALSE;
    }
    for (char c : strSvr) {
        if (c != '.' && (c < '0' || c > '9'))
            return TRUE;
    }
    return FALSE;
}

// The tcUrl is built from the host part of strConnectSvr and the join record; the conference name
// and the double-teacher main conference fields are not part of it.
void CRtmpPlayer::Connect2RtmpSvr(const std::string& strConnectSvr, const std::string& strTopSvr) {
    const std::string host = CLiveConnectAddress::ConnectHost(strConnectSvr);
    CLiveConnectAddress address;
    address.confId = m_join.confId;
    address.serviceType = static_cast<DWORD>(m_join.serviceType);
    address.siteId = m_join.siteId;
    address.userId = m_join.userId;
    address.userName = m_join.userName;
    address.userAppData = m_join.userAppData;
    address.failover = m_bFailover;
    address.topSvr = strTopSvr;
    address.deviceType = m_dwDeviceType;
    address.groupId = m_join.groupId;
    address.groupName = m_join.groupName;
    address.subConfId = m_join.subConfId;
    m_strConnectUrl = address.TcUrl(host);
    // An earlier session is stopped first: left running it would call this
    // player back beside the new one.
    StopSession();
    m_rtmp_client = CreateCliSession();
    m_playstatus = PS_CONNECTING;
    m_strConnectSvr = strConnectSvr;
    // A host-name server gets no assumed join result after 2 s in OnConnect; it relies on the 15 s
    // join timeout instead.
    m_bHostNameServer = IsDNSServer(strConnectSvr) != FALSE;
    // Diagnosis logs are uploaded: the user's name and data stay out of them.
    QV_LOG_INFO_THIS("connect url=" << address.TcUrlForLog(host));
    const int rv =
        m_rtmp_client ? m_rtmp_client->Connect(m_strConnectUrl, std::string(), this) : RV_ERROR_FAILURE;
    // A connect refused at once is followed by no OnConnect: count it the same.
    if (rv != RV_OK)
        OnConnect(rv);
}

// On success a numeric server also gets a 2 s join-result timer, and every server gets the
// kJoinTimeoutMs / 1000 = 15 s timeout.
void CRtmpPlayer::OnConnect(int nResult) {
    QV_LOG_INFO_THIS("nResult=" << nResult);
    if (nResult == 0) {
        if (!m_bHostNameServer)
            m_joinResultTimer.Schedule(this, CTimeValueWrapper(2, 0), 1);
        m_joinTimeoutTimer.Schedule(this, CTimeValueWrapper(kJoinTimeoutMs / 1000, 0), 1);
        m_nConnectRetry = 0;
        return;
    }
    m_playstatus = PS_WAIT_RETRY;
    // The counter is compared before it is incremented: values 0, 1 and 2 each schedule a retry 1
    // s later, so the fourth failure in a row stops the session and reports a refused join.
    if (m_nConnectRetry++ < 3) {
        m_mainTimer.Schedule(this, CTimeValueWrapper(1, 0), 1);
    } else {
        StopSession();
        ReportJoinToWrapper(RET_JOIN_REFUSED);
    }
}

void CRtmpPlayer::ReportJoinToWrapper(RET_CODE code) {
    // Only the facade hears the join result here; the sink is never told.
    if (m_pWrapper)
        m_pWrapper->OnJoin(code, std::string());
}

void CRtmpPlayer::RefuseLater(RET_CODE code, DWORD delayMs) {
    m_playstatus = PS_REFUSED;
    m_nJoinError = code;
    // The delay is split into seconds and microseconds, so 1500 ms becomes 1 s and 500000 µs;
    // every call in this file passes 0.
    m_mainTimer.Schedule(this, CTimeValueWrapper(delayMs / 1000, (delayMs % 1000) * 1000), 1);
}

void CRtmpPlayer::OnJoinResult(int nResult) {
    QV_LOG_INFO_THIS("nResult=" << nResult << " m_rtmp_client=" << static_cast<void*>(m_rtmp_client.Get()));
    m_joinResultTimer.Cancel();
    if (m_playstatus != PS_CONNECTING) {
        // A late 2 s assumption or a repeated answer: the join was settled.
        QV_LOG_WARN_THIS("join result in state " << m_playstatus.load());
        return;
    }
    // Result 0 plays "1.flv" and leaves the join timeout running until OnPlay; 4 reconnects after
    // 1 s; 1, 2, 3 and any other value are refused with their own codes.
    switch (nResult) {
    case 0:
        // The join-result timer is already cancelled at this point, so a missing client leaves the
        // player in PS_CONNECTING until the join timeout fires.
        if (!m_rtmp_client) {
            QV_LOG_WARN_THIS("m_rtmp_client is NULL...");
            return;
        }
        m_rtmp_client->Play("1.flv");
        m_playstatus = PS_JOINED;
        m_mainTimer.Cancel();
        return;
    case 1:
        m_joinTimeoutTimer.Cancel();
        RefuseLater(RET_JOIN_LOCKED, 0);
        return;
    case 2:
        m_joinTimeoutTimer.Cancel();
        RefuseLater(RET_JOIN_RESULT2, 0);
        return;
    case 3:
        m_joinTimeoutTimer.Cancel();
        RefuseLater(RET_JOIN_RESULT3, 0);
        return;
    case 4:
        m_joinTimeoutTimer.Cancel();
        m_playstatus = PS_RECONNECT;
        m_mainTimer.Schedule(this, CTimeValueWrapper(1, 0), 1);
        return;
    default:
        m_joinTimeoutTimer.Cancel();
        RefuseLater(RET_JOIN_FAILED, 0);
        return;
    }
}

void CRtmpPlayer::OnPlay(int nResult) {
    QV_LOG_INFO_THIS("nResult=" << nResult << ", status=" << m_playstatus.load());
    // A repeated play answer while already playing changes nothing.
    if (m_playstatus == PS_PLAYING)
        return;
    m_joinTimeoutTimer.Cancel();
    // On a failed play the state stays as it was; only the facade is told.
    if (nResult != 0) {
        m_mainTimer.Cancel();
        ReportJoinToWrapper(RET_JOIN_FAILED);
        return;
    }
    const DWORD now = get_tick_count();
    m_media.RestartArrivals();
    m_playstatus = PS_PLAYING;
    m_bAudioStarted = false;
    // The start window closes 5000 ms from now; the sum wraps with the tick count.
    m_dwStartDeadline = now + 5000;
    m_bKeepAliveWaiting = false;
    // 0 s and 10000 µs: the main timer ticks every 10 ms to drive the media pacing.
    m_mainTimer.Schedule(this, CTimeValueWrapper(0, 10000), 0);
    ReportJoinToWrapper(RET_JOIN_OK);
}

void CRtmpPlayer::OnStop(int nReason) {
    QV_LOG_INFO_THIS("nReason=" << nReason << ", m_playstatus=" << m_playstatus.load());
    // A stop that follows a leave or comes during a switch is ignored.
    if (m_playstatus == PS_LEAVING || m_playstatus == PS_SWITCHING)
        return;
    m_joinTimeoutTimer.Cancel();
    m_playstatus = PS_LEAVING;
    // Reason 0 is the end of the stream: the state stays PS_LEAVING and both the facade and the
    // sink are told; any other reason reconnects after 1 s.
    if (nReason == 0) {
        if (m_pWrapper)
            m_pWrapper->OnLeave();
        CLockObjT<CMutexWrapper> guard(m_sinkLock);
        if (m_pSink)
            m_pSink->OnLeave(RET_LEAVE_STREAM_END);
        return;
    }
    m_playstatus = PS_RECONNECT;
    m_mainTimer.Cancel();
    m_mainTimer.Schedule(this, CTimeValueWrapper(1, 0), 1);
}

// Plain data messages are only logged; audio and video arrive through OnRecvAVData.
void CRtmpPlayer::OnRecvData(CDataPackage&, unsigned int) {
    QV_LOG_INFO_THIS("");
}

int CRtmpPlayer::Leave(int) {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("leave");
    // Only a playing player moves to PS_LEAVING; in other states the play state is kept as it was.
    if (m_playstatus == PS_PLAYING) {
        m_playstatus = PS_LEAVING;
        if (!m_rtmp_client)
            QV_LOG_ERROR_THIS("m_rtmp_client");
    }
    StopSession();
    m_ping.Cancel();
    m_fileShare.Cancel();
    if (m_pWrapper) {
        m_pWrapper->SetUserStatus(m_userStatus);
        m_pWrapper = nullptr;
    }
    {
        CLockObjT<CMutexWrapper> guard(m_sinkLock);
        m_pSink = nullptr;
    }
    // The decode thread keeps running after this; it is stopped only in the destructor.
    m_mainTimer.Cancel();
    m_joinTimeoutTimer.Cancel();
    return RV_OK;
}

// DecodeAudioOff and DecodeVideoOff read m_bPause, so both audio and video decoding stop while
// paused.
int CRtmpPlayer::Pause() {
    QV_CHECK_THREAD(m_est);
    m_bPause = true;
    DisableVideo(TRUE);
    return RV_OK;
}

int CRtmpPlayer::Resume() {
    QV_CHECK_THREAD(m_est);
    m_bPause = false;
    // The buffer is refilled before playback goes on, and video is turned back on only if
    // m_bCloseVideo is not set.
    m_bBuffering = true;
    if (!m_bCloseVideo)
        DisableVideo(FALSE);
    return RV_OK;
}
