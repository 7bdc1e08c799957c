// The CDN player's object: construction and registration by the facade, the
// player clock, join, leave and destruction.
//
// The CDN player's timers: the status line, the media connect time-out, the
// pacing tick, the RTMP reconnect window, the channel reopen and the
// long-poll keep-alive; and giving the session back to the facade when the
// player cannot recover by itself.
#include "core/cdn/cdn_player.h"

#include <sstream>

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/thread_check.h"
#include "core/base/time_value.h"
#include "core/live/common/live_cache_dir.h"
#include "core/play/live_output_format.h"

// Builds the RTMP CDN player and runs its life cycle and timers. The constructor splits the RTMP
// URL into address and media name, makes a private cache directory and sets how the channel reads
// module messages. Join needs all of these plus a sink and wrapper, starts the decode thread,
// opens the websocket channel or falls back to HTTP, and then connects RTMP. OnTimer prints a
// rate-limited status line, then dispatches by timer: OnRtmpTimer is a state machine on
// m_playstatus_rtmp for time-outs, pacing, stopping and the reconnect window. Sink calls go
// through CallLiveSink under the sink lock, and GiveUp hands the session back to the facade.
CLivePlayerBase* CreateRtmpCdnLivePlayer(const CLivePlayerParams& p) {
    return new CRtmpCDNPlayer(p.llSiteID, p.llUserID, p.strUserName, p.strAlbAddress, p.videoRawType,
                              p.audioSampleSizeType, p.bMobile, p.strCacheDir, p.bDocByData, p.bDocBySWF,
                              p.dwDeviceType, p.strRtmpCdnUrl);
}

CRtmpCDNPlayer::CRtmpCDNPlayer(LONGLONG llSiteID, LONGLONG llUserID, const std::string& strUserName,
                               const std::string& strAlbAddress, VideoRawType nVideoRawType,
                               AudioSampleSizeType nAudioSampleSize, BOOL bIsMobile,
                               const std::string& strCacheDir, BOOL bDocByData, BOOL bDocBySWF,
                               DWORD dwDeviceType, const std::string& strRtmpUrl)
    : m_channel(*this, *this, llSiteID, llUserID, strUserName, CLiveFileShareTexts{}),
      m_tempoStage(LiveAudioFormat(nAudioSampleSize).sampleRate, LiveAudioFormat(nAudioSampleSize).channels),
      m_decode(this, LiveAudioFormat(nAudioSampleSize), LiveVideoPixelKind(nVideoRawType), false) {
    // GetMyTick counts from this base.
    m_dwTickBase = get_tick_count();
    QV_LOG_INFO_THIS("BUILD TIME=" << __DATE__ << " " << __TIME__ << ",llSiteID=" << llSiteID
                                   << ",llUserID=" << llUserID << ",strUserName=" << strUserName
                                   << ",strAlbAddress=" << strAlbAddress << ",nVideoRawType=" << nVideoRawType
                                   << ",nAudioSampleSize=" << nAudioSampleSize
                                   << ",bIsMobile=" << int(bIsMobile) << ",strCacheDir=" << strCacheDir
                                   << ",bDocByData=" << int(bDocByData) << ",bDocBySWF=" << int(bDocBySWF)
                                   << ",dwDeviceType=" << dwDeviceType << ",strRtmpUrl=" << strRtmpUrl);
    m_bIsMobile = bIsMobile ? 1 : 0;
    m_bDocBySWF = bDocBySWF ? 1 : 0;
    m_dwDeviceType = dwDeviceType;

    m_bRawH264 = LiveVideoIsRawH264(nVideoRawType) ? 1 : 0;
    m_nVideoFormat = LiveVideoPixelKind(nVideoRawType);
    const CLiveAudioFormat audio = LiveAudioFormat(nAudioSampleSize);
    m_dwSampleRate = static_cast<DWORD>(audio.sampleRate);
    m_dwChannels = static_cast<DWORD>(audio.channels);

    // A fresh directory of its own under the given one: the given directory's
    // other contents stay, and only this one is removed at the end.
    m_strCacheDir = CreateLiveCacheDir(strCacheDir);
    // An empty cache directory is only logged here; Join later refuses to start because of it.
    if (m_strCacheDir.empty())
        QV_LOG_ERROR_THIS("cannot make a cache directory under " << strCacheDir);
    CLivePageSettings pages;
    pages.strCacheDir = m_strCacheDir;
    pages.bPngNameIsSwf = true;
    pages.bReportDocSwitch = false;
    m_pages.Configure(pages);

    // Where this player reads the module form its own way.
    m_channel.emsSettings.bIndentedModulePrint = true;
    m_channel.emsSettings.bChatRichTextFallback = true;
    m_channel.emsSettings.bModuleSenderFromAttr = true;
    m_channel.emsSettings.unknownModuleEmsTypes = {"broadmessage", "msg", "user"};
    // The screen is taken as not shared, so a first "true" is reported; the
    // first online count is reported unless it is all ones.
    m_channel.moduleState.strScreenShared = "false";
    m_channel.moduleState.bTotalSent = true;
    m_channel.moduleState.dwLastTotal = 0xFFFFFFFF;

    const size_t slash = strRtmpUrl.rfind('/');
    if (slash != std::string::npos) {
        m_strRtmpAddr = strRtmpUrl.substr(0, slash);
        m_strRtmpMedia = strRtmpUrl.substr(slash + 1);
    }

    // Pictures come back one by one as decoded; the lag gate skips to the
    // newest key frame; audio is decoded on a thread of its own, stretched
    // while catching up.
    m_decode.SetKeptPictures(0);
    m_decode.SetKeyFrameGate(&m_keyGate);
    m_decode.SetAudioOnThread(&m_tempoStage);
}

// The sink is cleared under its lock before Leave, so no later CallLiveSink reaches it during
// teardown.
CRtmpCDNPlayer::~CRtmpCDNPlayer() {
    QV_LOG_INFO_THIS("destory begin...");
    {
        CLockObjT<CMutexWrapper> guard(m_channel.SinkLock());
        m_channel.SetSink(nullptr);
    }
    Leave(0);
    // The buffered items are freed while the player's members still exist.
    m_listBuffer.clear();
    // Only the directory this player made is removed.
    if (!m_strCacheDir.empty())
        RemoveLiveCacheDir(m_strCacheDir);
    QV_LOG_INFO_THIS("destory end...");
}

// When the tick counter falls below the base, the base is moved down to it, so the result restarts
// at 0 rather than jumping.
DWORD CRtmpCDNPlayer::GetMyTick() {
    const DWORD now = get_tick_count();
    if (now < m_dwTickBase)
        m_dwTickBase = now;
    return now - m_dwTickBase;
}

// The status given here is handed back to the wrapper by Leave and GiveUp.
int CRtmpCDNPlayer::RegisterWrapper(ILivePlayerHost* wrapper, const std::string& strConnectSvr,
                                    const std::string& strTopSvr, BOOL bFailover, UserStatus& status) {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("wrapper=" << static_cast<void*>(wrapper) << ",connectsvr=" << strConnectSvr
                                << ",topsvr=" << strTopSvr << ",bFailover=" << int(bFailover));
    m_channel.wrapper = wrapper;
    m_channel.connectSvr = strConnectSvr;
    m_channel.topSvr = strTopSvr;
    m_channel.failover = bFailover ? 1 : 0;
    m_channel.userStatus = status;
    return 0;
}

// The first argument is ignored.
int CRtmpCDNPlayer::SetCdnInfo(const std::string&, const std::string& strCdn, const std::string& strCdn2) {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("cdn=" << strCdn << ", cdn2=" << strCdn2);
    m_channel.cdn1 = strCdn;
    m_channel.cdn2 = strCdn2;
    return 0;
}

int CRtmpCDNPlayer::Join(IRtmpPlayerSink* pSink, ServiceType serviceType, const std::string& strConfID,
                         const std::string& /*strConfName*/, const std::string& strUserAppData, BOOL bUseHttp,
                         RateValue rate, BOOL bForceFlv) {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("pSink=" << static_cast<void*>(pSink) << ",serviceType=" << serviceType
                              << ",strConfID=" << strConfID << ",bUseHttp=" << int(bUseHttp)
                              << ",rate=" << rate << ",bForceFlv=" << int(bForceFlv)
                              << ",m_pWrapperSink=" << static_cast<void*>(m_channel.wrapper)
                              << ",m_strRtmpAddr=" << m_strRtmpAddr << ",m_strRtmpMedia=" << m_strRtmpMedia);
    // Each of these is needed by the connect steps. An empty cache directory here means the
    // constructor could not make one.
    if (!pSink || !m_channel.wrapper || strConfID.empty() || m_strRtmpAddr.empty() ||
        m_strRtmpMedia.empty() || m_strCacheDir.empty())
        return RV_ERROR_FAILURE;
    {
        CLockObjT<CMutexWrapper> guard(m_channel.SinkLock());
        m_channel.SetSink(pSink);
    }
    m_channel.confId = strConfID;
    m_channel.userAppData = strUserAppData;
    m_channel.serviceType = serviceType;

    // The decode thread runs before any connection, so the first media received has somewhere to
    // go.
    if (m_decode.StartThread() != RV_OK)
        return RV_ERROR_FAILURE;
    // The first page shown after this join fetches the annotation file.
    m_pages.ArmAnnotationFile();

    // Both states are set before connecting, so the timers see a join in progress.
    m_playstatus_rtmp = MS_JOINING;
    m_playstatus_ws = CS_JOINING;
    // A non-zero result from the websocket connect selects the HTTP command channel. The RTMP
    // connect's result is what Join returns.
    if (Connect2WsSvr() != 0)
        Connect2HttpSvr();
    return Connect2RtmpSvr();
}

// Timers are cancelled first so none fires during teardown. Decoding stops before the media
// session and transport go.
int CRtmpCDNPlayer::Leave(int nReason) {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("nReason=" << nReason);
    m_playstatus_rtmp = MS_STOPPED;
    m_playstatus_ws = CS_OVER;
    m_rtmpTimer.Cancel();
    m_wsTimer.Cancel();
    m_keepaliveTimer.Cancel();
    // The decode threads joined, then both decoders freed.
    m_decode.StopThread();
    m_decode.DestroyDecoders();
    StopMediaSession();
    if (m_channel.transport) {
        m_channel.transport->Disconnect(0);
        m_channel.transport = nullptr;
    }
    if (m_httpCmdRequest) {
        m_httpCmdRequest->SetSink(nullptr);
        m_httpCmdRequest = nullptr;
    }
    m_pages.ReleaseRequests();
    m_channel.fileShare.Cancel();
    // The wrapper is cleared before the call, so a second Leave, from the destructor or a timer,
    // does not report the status again.
    if (ILivePlayerHost* wrapper = m_channel.wrapper) {
        m_channel.wrapper = nullptr;
        wrapper->SetUserStatus(m_channel.userStatus);
    }
    return 0;
}

int CRtmpCDNPlayer::RequestPagePngFile() {
    QV_CHECK_THREAD(m_est);
    return m_pages.RequestPagePngFile();
}

// The lock is held for the whole call. Nothing happens when there is no sink, before Join or after
// the destructor cleared it.
void CRtmpCDNPlayer::CallLiveSink(const std::function<void(IRtmpPlayerSink&)>& call) {
    CLockObjT<CMutexWrapper> guard(m_channel.SinkLock());
    if (m_channel.Sink())
        call(*m_channel.Sink());
}

void CRtmpCDNPlayer::OnAnimation(const std::string& step, DWORD /*timestamp*/) {
    // Base-10 parse; a step that is not a number gives 0.
    const DWORD value = static_cast<DWORD>(std::strtoul(step.c_str(), nullptr, 10));
    CallLiveSink([value](IRtmpPlayerSink& sink) { sink.OnAnimation(value); });
}

namespace {

// Example: 3500 ms gives 3 s and 500000 µs.
CTimeValueWrapper TimerMs(DWORD ms) {
    return CTimeValueWrapper(ms / 1000, (ms % 1000) * 1000);
}

} // namespace

void CRtmpCDNPlayer::OnTimer(CTimerWrapper* timer) {
    QV_CHECK_THREAD(m_est);
    // Runs on every timer fire; PrintStatus limits itself to one line per kStatusLineMs.
    PrintStatus();
    if (timer == &m_rtmpTimer)
        OnRtmpTimer();
    else if (timer == &m_wsTimer)
        OnWsTimer();
    else if (timer == &m_keepaliveTimer)
        OnKeepAliveTimer();
}

void CRtmpCDNPlayer::PrintStatus() {
    const DWORD now = GetMyTick();
    // All ones means nothing was printed yet, so the first call always prints.
    if (m_dwLastStatusPrint != 0xFFFFFFFF && now - m_dwLastStatusPrint <= kStatusLineMs)
        return;
    m_dwLastStatusPrint = now;
    std::ostringstream line;
    line << "Print Status:NowTime=" << now << " buflen=" << m_listBuffer.size();
    CBufferInfo info;
    if (GetBufferInfo(info) == 0)
        line << " [AVNum=(" << info.dwAudioCount << "|" << info.dwVideoCount << ") ,BufTime=("
             << (info.dwLastTime - info.dwFirstTime) << "|" << info.dwFirstTime << "|" << info.dwLastTime
             << ")]";
    line << " ,RecvAVNum=(" << m_dwRecvAudioNum << "|" << m_dwRecvVideoNum << ") ,CallAVNum=("
         << m_dwCallAudioNum << "|" << m_dwCallVideoNum << ")";
    // The receive and call counters restart, so each line shows counts since the previous line.
    m_dwRecvAudioNum = m_dwRecvVideoNum = m_dwCallAudioNum = m_dwCallVideoNum = 0;
    if (m_bSpeedPlay)
        line << " ,SpeedValue=" << m_ftSpeedValue.load();
    // Stays -1 when there is no sink to ask.
    int queued = -1;
    CallLiveSink([&queued](IRtmpPlayerSink& sink) { queued = sink.OnGetAudioQueueLen(); });
    line << ", aal=" << queued << "]";
    QV_LOG_INFO_THIS(line.str());
}

void CRtmpCDNPlayer::OnRtmpTimer() {
    // A finished command channel ends the session: the wrapper and sink are told before Leave
    // clears the wrapper.
    if (m_playstatus_ws == CS_OVER) {
        if (m_channel.wrapper)
            m_channel.wrapper->OnLeave();
        const RET_CODE reason = m_dwLeaveReason;
        CallLiveSink([reason](IRtmpPlayerSink& sink) { sink.OnLeave(reason); });
        Leave(0);
        return;
    }
    const DWORD status = m_playstatus_rtmp;
    switch (status) {
    case MS_CONNECTING:
    case MS_CONNECTED:
        QV_LOG_WARN_THIS("rtmp connect timeout(3 second), m_playstatus_rtmp="
                         << status << ",m_bRTMPInReconnect=" << int(m_bRTMPInReconnect));
        // During a reconnect, a connect time-out only arms one more retry after kRetryMs;
        // otherwise the join is reported as timed out.
        if (m_bRTMPInReconnect) {
            m_playstatus_rtmp = MS_RECONNECT;
            m_rtmpTimer.Schedule(this, TimerMs(kRetryMs), 1);
        } else if (m_channel.wrapper) {
            m_channel.wrapper->OnJoin(RET_JOIN_TIMEOUT, std::to_string(m_dwSessionId));
        }
        break;
    case MS_PLAYING:
        HandleAVData();
        break;
    case MS_STOPPED:
        QV_LOG_WARN_THIS("rtmp ready stop m_playstatus_rtmp=" << status);
        {
            const RET_CODE reason = m_dwLeaveReason;
            CallLiveSink([reason](IRtmpPlayerSink& sink) { sink.OnLeave(reason); });
        }
        Leave(0);
        break;
    case MS_RECONNECT: {
        const DWORD elapsed = GetMyTick() - m_dwReconnectStart;
        QV_LOG_WARN_THIS("rtmp ready reconnect m_playstatus_rtmp="
                         << status << ",m_playstatus_ws=" << m_playstatus_ws << ",m_bRTMPInReconnect="
                         << int(m_bRTMPInReconnect) << ",AlreadyReconnectTime=" << elapsed);
        // A retry is made only within kReconnectWindowMs of m_dwReconnectStart and while the
        // command channel is joined; otherwise the session goes back to the facade.
        if (elapsed <= kReconnectWindowMs && m_playstatus_ws == CS_JOINED) {
            CallLiveSink([](IRtmpPlayerSink& sink) { sink.OnReconnecting(); });
            Connect2RtmpSvr();
        } else {
            GiveUp();
        }
        break;
    }
    default:
        QV_LOG_WARN_THIS("unexpected status m_playstatus_rtmp=" << status);
        break;
    }
}

void CRtmpCDNPlayer::OnWsTimer() {
    if (m_playstatus_ws != CS_REOPEN)
        return;
    QV_LOG_WARN_THIS("websocket ready reconnect m_playstatus_ws=" << m_playstatus_ws << ",m_playstatus_rtmp="
                                                                  << m_playstatus_rtmp.load());
    // The channel is reopened only while RTMP is playing; otherwise the player cannot recover by
    // itself.
    if (m_playstatus_rtmp == MS_PLAYING)
        Connect2WsSvr();
    else
        GiveUp();
}

void CRtmpCDNPlayer::OnKeepAliveTimer() {
    // Only the HTTP long-poll channel needs this. The websocket channel and non-joined states skip
    // it.
    if (m_playstatus_ws != CS_JOINED || m_bUseWebSocket)
        return;
    SendHttpCmd(std::string(), TRUE);
}

void CRtmpCDNPlayer::GiveUp() {
    ILivePlayerHost* wrapper = m_channel.wrapper;
    if (!wrapper)
        return;
    // The status is given back first, because the player may already be gone once OnReconnecting
    // returns.
    wrapper->SetUserStatus(m_channel.userStatus);
    // The facade leaves this player inside the call and deletes it later:
    // nothing of the player is touched after it.
    wrapper->OnReconnecting();
}
