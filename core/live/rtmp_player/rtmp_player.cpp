// The session lifecycle of the RTMP live viewer: construction and
// destruction, registration, join, the connect address, the connect, join
// and play results, the end of the stream, leave, pause and resume, and the
// player's own balancer ping.
#include "core/live/rtmp_player/rtmp_player.h"

#include <cinttypes>
#include <cstdio>

#include "core/base/log/log_wrapper.h"
#include "core/base/loop/thread_manager.h"
#include "core/base/loop/thread_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/time_value.h"
#include "core/base/util/util_api.h"
#include "core/live/common/live_cache_dir.h"
#include "core/live/common/live_url_text.h"
#include "core/live/ping_result.h"
#include "core/live/rtmp_player/rtmp_player_msgs.h"
#include "core/media/codec/uni_audio_decoder.h"
#include "core/media/codec/uni_h264_decoder.h"
#include "core/media/framing/h264_framing.h"

namespace {

const CLivePlayerRegistration s_rtmpPlayerRow(PLAY_TYPE_RTMP, &CreateRtmpLivePlayer);

} // namespace

CLivePlayerBase* CreateRtmpLivePlayer(const CLivePlayerParams& p) {
    CRtmpPlayer* player = new CRtmpPlayer(p.llSiteID, p.llUserID, p.strUserName, p.strAlbAddress,
                                          p.videoRawType, p.audioSampleSizeType, p.bMobile, p.strCacheDir,
                                          p.bDocByData, p.bDocBySWF, p.dwDeviceType);
    return player;
}

CRtmpPlayer::CRtmpPlayer(LONGLONG llSiteID, LONGLONG llUserID, const std::string& strUserName,
                         const std::string& strAlbAddress, VideoRawType videoRawType,
                         AudioSampleSizeType audioSampleSizeType, BOOL bMobile,
                         const std::string& strCacheDir, BOOL bDocByData, BOOL bDocBySWF, DWORD dwDeviceType)
    : m_llSiteID(llSiteID), m_llUserID(llUserID), m_strUserName(strUserName),
      m_audioFormat(LiveAudioFormat(audioSampleSizeType)), m_nPixelKind(LiveVideoPixelKind(videoRawType)),
      m_bRawH264(LiveVideoIsRawH264(videoRawType)), m_bMobile(bMobile), m_bDocByData(bDocByData),
      m_bDocBySWF(bDocBySWF), m_dwDeviceType(dwDeviceType) {
    QV_LOG_INFO_THIS("BUILD TIME=" << __DATE__ << " " << __TIME__ << ",nVideoRawType=" << videoRawType
                                   << ",nAudioType=" << audioSampleSizeType << ",bIsMobile=" << int(bMobile)
                                   << ",bDocBySWF=" << int(bDocBySWF) << ",dwDeviceType=" << dwDeviceType);
    CUtilAPI::XMLSCEncode(strUserName, m_strUserNameXml);
    m_strPingUrl = strAlbAddress;
    if (m_strPingUrl.empty() || m_strPingUrl.back() != '/')
        m_strPingUrl += '/';
    m_strPingUrl += "albcmd/ping?";
    if (m_bRawH264)
        m_flvToAnnexB = std::make_unique<CFlv2TsH264>();
    ResetVar();
    // A directory of its own under the given one: facades may share a cache
    // directory, and each player empties and removes only what it made.
    m_strCacheDir = CreateLiveCacheDir(strCacheDir);
    if (m_strCacheDir.empty() && !strCacheDir.empty())
        QV_LOG_ERROR_THIS("cannot make a cache directory under " << strCacheDir);
    if (CThreadWrapper* current = CThreadManager::Instance()->GetCurrentThread())
        m_pMainQueue = current->GetMsgQueue();
}

CRtmpPlayer::~CRtmpPlayer() {
    QV_LOG_INFO_THIS("destory begin...");
    {
        CLockObjT<CMutexWrapper> guard(m_sinkLock);
        m_pSink = nullptr;
    }
    StopDecodeThread();
    m_decoderLock.Lock();
    m_mainTimer.Cancel();
    m_joinResultTimer.Cancel();
    m_joinTimeoutTimer.Cancel();
    m_bClosing = true;
    DestroyDecoders();
    StopSession();
    ClearDecodedVideo();
    m_pingRequest = nullptr;
    m_fileShareRequest = nullptr;
    if (m_pWrapper) {
        m_pWrapper->SetUserStatus(m_userStatus);
        m_pWrapper = nullptr;
    }
    ResetVar();
    if (!m_strCacheDir.empty())
        RemoveLiveCacheDir(m_strCacheDir);
    m_decoderLock.Unlock();
    QV_LOG_INFO_THIS("destory end...");
}

void CRtmpPlayer::ResetVar() {
    m_bFailover = false;
    m_nJoinError = RET_JOIN_OK;
    m_bMuted = false;
    m_bPause = false;
    m_userStatus = UserStatus();
    {
        CLockObjT<CMutexWrapper> guard(m_decoderLock);
        m_bClosing = false;
        DestroyDecoders();
    }
    m_nAudioThreshold = 10;
    m_bAudioStarted = true;
    m_dwStartDeadline = 0;
    m_nRecvAudio = m_nRecvVideo = m_nCallAudio = m_nCallVideo = 0;
    m_dwNextAudioTick = m_dwMediaClock = m_dwLastPlayTick = 0;
    m_dwLastAudioOutTick = m_dwLastVideoOutTick = m_dwLastVideoOutTs = 0;
    m_bNoAudio = m_bCloseVideo = m_bBuffering = m_bInVideo = m_bVideoEndFlag = m_bAacAudio = m_bIsRostrum =
        false;
    m_dwVideoAfterEndTick = 0xFFFFFFFF;
    m_nMetaWidth = m_nMetaHeight = 0;
    m_buffers.clear();
    m_nAudioNum = 0;
    m_dwBaseTick = 0xFFFFFFFF;
    ResetDocs();
}

void CRtmpPlayer::DestroyDecoders() {
    m_bFirstAudio = true;
    if (m_audio) {
        DestroyUniAudioDecode(m_audio);
        m_audio = nullptr;
    }
    CLockObjT<CMutexWrapper> guard(m_decoderLock);
    if (m_pVideoDecoder) {
        DestroyUniH264Decode(m_pVideoDecoder);
        m_pVideoDecoder = nullptr;
    }
}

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

int CRtmpPlayer::RegisterWrapper(ILivePlayerHost* wrapper, const std::string& strConnectSvr,
                                 const std::string& strTopSvr, BOOL bFailover, UserStatus& status) {
    QV_LOG_INFO_THIS("register pWrapperSink: "
                     << static_cast<void*>(wrapper) << " strConnectSvr: " << strConnectSvr << " strTopSvr: "
                     << strTopSvr << " bFailover: " << int(bFailover) << " userStatus: " << status.Get());
    m_pWrapper = wrapper;
    m_strConnectSvr = strConnectSvr;
    m_strTopSvr = strTopSvr;
    m_bFailover = bFailover != FALSE;
    m_userStatus = status;
    return 0;
}

int CRtmpPlayer::CreateDecodeThread() {
    if (m_video_thread)
        return RV_OK;
    if (CThreadManager::Instance()->CreateTaskThread(m_video_thread, false, CThreadManager::TF_JOINABLE,
                                                     -1) != RV_OK ||
        !m_video_thread) {
        m_video_thread = nullptr;
        QV_LOG_ERROR_THIS("CreateTaskThread m_video_thread error ");
        return RV_ERROR_FAILURE;
    }
    return RV_OK;
}

void CRtmpPlayer::StopDecodeThread() {
    if (!m_video_thread)
        return;
    // Stop ends the frames still queued without decoding them.
    m_video_thread->Stop();
    m_video_thread->Join();
    m_video_thread->Destory(0);
    m_video_thread = nullptr;
    QV_LOG_INFO_THIS("destory HERE");
}

int CRtmpPlayer::Join(IRtmpPlayerSink* sink, ServiceType serviceType, const std::string& strConfID,
                      const std::string& strName, const std::string& strUserAppData, BOOL, RateValue, BOOL) {
    if (!sink || !m_pWrapper || strConfID.empty())
        return RV_ERROR_FAILURE;
    m_joinResultTimer.Cancel();
    {
        CLockObjT<CMutexWrapper> guard(m_sinkLock);
        m_pSink = sink;
    }
    m_strConfID = strConfID;
    m_strUserAppData = strUserAppData;
    m_strConfName = strName;
    m_serviceType = serviceType;
    if (CreateDecodeThread() != RV_OK)
        return RV_ERROR_FAILURE;
    m_playstatus = PS_JOINING;
    m_nConnectRetry = 0;
    m_dwMaxDelay = 3000;
    Ping();
    return 0;
}

int CRtmpPlayer::DTJoin(IRtmpPlayerSink* sink, ServiceType serviceType, const std::string& strMainConfID,
                        const std::string& strMainConfName, const std::string& strSubConfID,
                        const std::string& strSubConfName, const DoubleTeacherStatus& status,
                        const std::string& strGroupID, const std::string& strGroupName,
                        const std::string& strUserAppData, BOOL, RateValue, BOOL) {
    if (!sink || !m_pWrapper)
        return RV_ERROR_FAILURE;
    m_joinResultTimer.Cancel();
    {
        CLockObjT<CMutexWrapper> guard(m_sinkLock);
        m_pSink = sink;
    }
    m_strUserAppData = strUserAppData;
    m_serviceType = serviceType;
    m_strSubConfID = strSubConfID;
    m_strMainConfID = strMainConfID;
    m_strGroupID = strGroupID;
    m_strGroupName = strGroupName;
    m_strMainConfName = strMainConfName;
    m_strSubConfName = strSubConfName;
    if (status.status == 1) {
        m_doubleTeacherStatus = 1;
        m_strConfID = strMainConfID;
        m_strConfName = m_strMainConfName;
    } else {
        m_doubleTeacherStatus = 0;
        m_strConfID = strSubConfID;
        m_strConfName = m_strSubConfName;
    }
    if (CreateDecodeThread() != RV_OK)
        return RV_ERROR_FAILURE;
    m_playstatus = PS_JOINING;
    m_nConnectRetry = 0;
    m_dwMaxDelay = 3000;
    Ping();
    return 0;
}

void CRtmpPlayer::Ping() {
    if (m_pWrapper && m_playstatus != PS_SWITCHING) {
        Connect2RtmpSvr(m_strConnectSvr, m_strTopSvr);
        return;
    }
    m_bDelayHold = false;
    m_dwNextDecayTick = 0;
    if (!m_pingRequest)
        m_pingRequest = CreateHttpRequest();
    char query[256];
    std::snprintf(query, sizeof(query),
                  "siteid=%" PRIu64 "&servicetype=%d&userid=%" PRIu64 "&failover=%s&public=true",
                  static_cast<uint64_t>(m_llSiteID), static_cast<int>(m_serviceType),
                  static_cast<uint64_t>(m_llUserID), m_bFailover ? "true" : "false");
    const std::string url =
        m_strPingUrl + query + "&confid=" + LiveQueryValue(m_strConfID) + "&confname=" + m_strConfName;
    if (m_pingRequest)
        m_pingRequest->Get(url, this, 1, 0, false);
    m_playstatus = PS_WAIT_RETRY;
    m_mainTimer.Schedule(this, CTimeValueWrapper(3, 0), 0);
    QV_LOG_INFO_THIS("URL= " << url);
}

void CRtmpPlayer::OnRequestEnd(int nResult, IHttpRequest* pRequest, CDataPackage& data) {
    if (pRequest && pRequest == m_fileShareRequest.Get()) {
        OnFileShareEnd(nResult, data);
        return;
    }
    if (pRequest != m_pingRequest.Get())
        return;
    if (nResult != 0) {
        QV_LOG_ERROR_THIS("http request failed, code = " << nResult);
        return;
    }
    const std::string body = data.FlattenPackage();
    QV_LOG_INFO_THIS("result = " << body);
    CPingResult answer;
    if (!ParsePingResult(body, answer)) {
        QV_LOG_WARN_THIS("wrong response,strXML=" << body);
        return;
    }
    if (answer.result == "succeeded") {
        m_playstatus = PS_CONNECTING;
        Connect2RtmpSvr(answer.connectsvr, answer.topsvr);
        return;
    }
    m_mainTimer.Cancel();
    m_mainTimer.Schedule(this, CTimeValueWrapper(3, 0), 1);
    m_playstatus = PS_REFUSED;
    m_nJoinError = PingRefusalCode(answer.reason);
}

std::string CRtmpPlayer::ConnectHost(const std::string& strConnectSvr) {
    std::string host = strConnectSvr;
    const size_t scheme = host.find("://");
    if (scheme != std::string::npos)
        host = host.substr(scheme + 3);
    const size_t colon = host.find(':');
    if (colon != std::string::npos)
        host = host.substr(0, colon);
    return host;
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

std::string CRtmpPlayer::BuildConnectUrl(const std::string& host, const std::string& confId,
                                         DWORD serviceType, const std::string& topSvr, LONGLONG siteId,
                                         LONGLONG userId, const std::string& userName, DWORD deviceType,
                                         const std::string& userAppData, bool failover,
                                         const std::string& groupId, const std::string& groupName,
                                         const std::string& subConfId) {
    // Every value is percent-encoded: names and ids come from the
    // application and the balancer, and must not add parameters.
    return "rtmp://" + host + "/" + LivePathSegment(confId) +
           "?fakeclient=true&new=true&servicetype=" + std::to_string(serviceType) +
           "&topsvr=" + LiveQueryValue(topSvr) + "&siteid=" + std::to_string(static_cast<uint64_t>(siteId)) +
           "&userid=" + std::to_string(static_cast<uint64_t>(userId)) +
           "&username=" + LiveQueryValue(userName) + "&jointype=" + (deviceType == 3 ? "21" : "16") +
           "&userappdata=" + LiveQueryValue(userAppData) + "&failover=" + (failover ? "true" : "false") +
           "&groupid=" + LiveQueryValue(groupId) + "&groupname=" + LiveQueryValue(groupName) +
           "&subclassid=" + LiveQueryValue(subConfId);
}

void CRtmpPlayer::Connect2RtmpSvr(const std::string& strConnectSvr, const std::string& strTopSvr) {
    const std::string host = ConnectHost(strConnectSvr);
    m_strConnectUrl = BuildConnectUrl(host, m_strConfID, static_cast<DWORD>(m_serviceType), strTopSvr,
                                      m_llSiteID, m_llUserID, m_strUserName, m_dwDeviceType, m_strUserAppData,
                                      m_bFailover, m_strGroupID, m_strGroupName, m_strSubConfID);
    // An earlier session is stopped first: left running it would call this
    // player back beside the new one.
    StopSession();
    m_rtmp_client = CreateCliSession();
    m_playstatus = PS_CONNECTING;
    m_strConnectSvr = strConnectSvr;
    m_bHostNameServer = IsDNSServer(strConnectSvr) != FALSE;
    // Diagnosis logs are uploaded: the user's name and data stay out of them.
    QV_LOG_INFO_THIS("connect url=" << BuildConnectUrl(host, m_strConfID, static_cast<DWORD>(m_serviceType),
                                                       strTopSvr, m_llSiteID, m_llUserID, std::string(),
                                                       m_dwDeviceType, std::string(), m_bFailover,
                                                       m_strGroupID, m_strGroupName, m_strSubConfID));
    const int rv =
        m_rtmp_client ? m_rtmp_client->Connect(m_strConnectUrl, std::string(), this) : RV_ERROR_FAILURE;
    // A connect refused at once is followed by no OnConnect: count it the same.
    if (rv != RV_OK)
        OnConnect(rv);
}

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
    if (m_nConnectRetry++ < 3) {
        m_mainTimer.Schedule(this, CTimeValueWrapper(1, 0), 1);
    } else {
        StopSession();
        ReportJoinToWrapper(RET_JOIN_REFUSED);
    }
}

void CRtmpPlayer::ReportJoinToWrapper(RET_CODE code) {
    if (m_pWrapper)
        m_pWrapper->OnJoin(code, std::string());
}

void CRtmpPlayer::RefuseLater(RET_CODE code, DWORD delayMs) {
    m_playstatus = PS_REFUSED;
    m_nJoinError = code;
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
    switch (nResult) {
    case 0:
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
    if (m_playstatus == PS_PLAYING)
        return;
    m_joinTimeoutTimer.Cancel();
    if (nResult != 0) {
        m_mainTimer.Cancel();
        ReportJoinToWrapper(RET_JOIN_FAILED);
        return;
    }
    const DWORD now = get_tick_count();
    m_nAudioNum = 0;
    m_dwLastRecvTick = 0xFFFFFFFF;
    m_dwDelay = 500;
    m_playstatus = PS_PLAYING;
    m_bAudioStarted = false;
    m_dwStartDeadline = now + 5000;
    m_bKeepAliveWaiting = false;
    m_mainTimer.Schedule(this, CTimeValueWrapper(0, 10000), 0);
    ReportJoinToWrapper(RET_JOIN_OK);
}

void CRtmpPlayer::OnStop(int nReason) {
    QV_LOG_INFO_THIS("nReason=" << nReason << ", m_playstatus=" << m_playstatus.load());
    if (m_playstatus == PS_LEAVING || m_playstatus == PS_SWITCHING)
        return;
    m_joinTimeoutTimer.Cancel();
    m_playstatus = PS_LEAVING;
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

void CRtmpPlayer::OnRecvData(CDataPackage&, unsigned int) {
    QV_LOG_INFO_THIS("");
}

int CRtmpPlayer::Leave(int) {
    QV_LOG_INFO_THIS("leave");
    if (m_playstatus == PS_PLAYING) {
        m_playstatus = PS_LEAVING;
        if (!m_rtmp_client)
            QV_LOG_ERROR_THIS("m_rtmp_client");
    }
    StopSession();
    m_pingRequest = nullptr;
    m_fileShareRequest = nullptr;
    if (m_pWrapper) {
        m_pWrapper->SetUserStatus(m_userStatus);
        m_pWrapper = nullptr;
    }
    {
        CLockObjT<CMutexWrapper> guard(m_sinkLock);
        m_pSink = nullptr;
    }
    m_mainTimer.Cancel();
    m_joinTimeoutTimer.Cancel();
    return 0;
}

int CRtmpPlayer::Pause() {
    m_bPause = true;
    DisableVideo(TRUE);
    return 0;
}

int CRtmpPlayer::Resume() {
    m_bPause = false;
    m_bBuffering = true;
    if (!m_bCloseVideo)
        DisableVideo(FALSE);
    return 0;
}
