// The CDN player's object: construction and registration by the facade, the
// player clock, join, leave and destruction.
#include "core/cdn/cdn_player.h"

#include "core/base/log/log_wrapper.h"
#include "core/base/loop/thread_manager.h"
#include "core/base/loop/thread_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/time_value.h"
#include "core/live/common/live_cache_dir.h"
#include "core/play/live_output_format.h"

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
    : m_viewerName(strUserName), m_fileShare(CLiveFileShareTexts{}) {
    m_dwTickBase = get_tick_count();
    QV_LOG_INFO_THIS("BUILD TIME=" << __DATE__ << " " << __TIME__ << ",llSiteID=" << llSiteID
                                   << ",llUserID=" << llUserID << ",strUserName=" << strUserName
                                   << ",strAlbAddress=" << strAlbAddress << ",nVideoRawType=" << nVideoRawType
                                   << ",nAudioSampleSize=" << nAudioSampleSize
                                   << ",bIsMobile=" << int(bIsMobile) << ",strCacheDir=" << strCacheDir
                                   << ",bDocByData=" << int(bDocByData) << ",bDocBySWF=" << int(bDocBySWF)
                                   << ",dwDeviceType=" << dwDeviceType << ",strRtmpUrl=" << strRtmpUrl);
    m_llSiteID = llSiteID;
    m_llUserID = llUserID;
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
    if (m_strCacheDir.empty())
        QV_LOG_ERROR_THIS("cannot make a cache directory under " << strCacheDir);
    CLivePageSettings pages;
    pages.strCacheDir = m_strCacheDir;
    pages.bPngNameIsSwf = true;
    pages.bReportDocSwitch = false;
    m_pages.Configure(pages);

    // Where this player reads the module form its own way.
    m_emsSettings.bIndentedModulePrint = true;
    m_emsSettings.bChatRichTextFallback = true;
    m_emsSettings.bModuleSenderFromAttr = true;
    m_emsSettings.unknownModuleEmsTypes = {"broadmessage", "msg", "user"};
    // The screen is taken as not shared, so a first "true" is reported; the
    // first online count is reported unless it is all ones.
    m_moduleState.strScreenShared = "false";
    m_moduleState.bTotalSent = true;
    m_moduleState.dwLastTotal = 0xFFFFFFFF;

    const size_t slash = strRtmpUrl.rfind('/');
    if (slash != std::string::npos) {
        m_strRtmpAddr = strRtmpUrl.substr(0, slash);
        m_strRtmpMedia = strRtmpUrl.substr(slash + 1);
    }

    CThreadWrapper* thread = CThreadManager::Instance()->GetCurrentThread();
    m_pUserMsgQueue = thread ? thread->GetMsgQueue() : nullptr;
    m_fileShare.SetDone(
        [this](bool ok, const std::string& url, const std::string& path) { OnFileShareDone(ok, url, path); });
}

CRtmpCDNPlayer::~CRtmpCDNPlayer() {
    QV_LOG_INFO_THIS("destory begin...");
    {
        CLockObjT<CMutexWrapper> guard(m_sinkLock);
        m_pSink = nullptr;
    }
    Leave(0);
    // The buffered items are freed while the player's members still exist.
    m_listBuffer.clear();
    if (!m_strCacheDir.empty())
        RemoveLiveCacheDir(m_strCacheDir);
    QV_LOG_INFO_THIS("destory end...");
}

DWORD CRtmpCDNPlayer::GetMyTick() {
    const DWORD now = get_tick_count();
    if (now < m_dwTickBase)
        m_dwTickBase = now;
    return now - m_dwTickBase;
}

int CRtmpCDNPlayer::RegisterWrapper(ILivePlayerHost* wrapper, const std::string& strConnectSvr,
                                    const std::string& strTopSvr, BOOL bFailover, UserStatus& status) {
    QV_LOG_INFO_THIS("wrapper=" << static_cast<void*>(wrapper) << ",connectsvr=" << strConnectSvr
                                << ",topsvr=" << strTopSvr << ",bFailover=" << int(bFailover));
    m_pWrapperSink = wrapper;
    m_strConnectSvr = strConnectSvr;
    m_strTopSvr = strTopSvr;
    m_bFailover = bFailover ? 1 : 0;
    m_userStatus = status;
    return 0;
}

int CRtmpCDNPlayer::SetCdnInfo(const std::string&, const std::string& strCdn, const std::string& strCdn2) {
    QV_LOG_INFO_THIS("cdn=" << strCdn << ", cdn2=" << strCdn2);
    m_strCdn = strCdn;
    m_strCdn2 = strCdn2;
    return 0;
}

int CRtmpCDNPlayer::Join(IRtmpPlayerSink* pSink, ServiceType serviceType, const std::string& strConfID,
                         const std::string& /*strConfName*/, const std::string& strUserAppData, BOOL bUseHttp,
                         RateValue rate, BOOL bForceFlv) {
    QV_LOG_INFO_THIS("pSink=" << static_cast<void*>(pSink) << ",serviceType=" << serviceType
                              << ",strConfID=" << strConfID << ",bUseHttp=" << int(bUseHttp)
                              << ",rate=" << rate << ",bForceFlv=" << int(bForceFlv)
                              << ",m_pWrapperSink=" << static_cast<void*>(m_pWrapperSink)
                              << ",m_strRtmpAddr=" << m_strRtmpAddr << ",m_strRtmpMedia=" << m_strRtmpMedia);
    if (!pSink || !m_pWrapperSink || strConfID.empty() || m_strRtmpAddr.empty() || m_strRtmpMedia.empty() ||
        m_strCacheDir.empty())
        return RV_ERROR_FAILURE;
    {
        CLockObjT<CMutexWrapper> guard(m_sinkLock);
        m_pSink = pSink;
    }
    m_strConfID = strConfID;
    m_strUserAppData = strUserAppData;
    m_serviceType = static_cast<DWORD>(serviceType);

    if (!m_video_decoder_thread &&
        CThreadManager::Instance()->CreateTaskThread(m_video_decoder_thread, false) != 0) {
        m_video_decoder_thread = nullptr;
        QV_LOG_ERROR_THIS("CreateTaskThread m_video_decoder_thread error ");
        return RV_ERROR_FAILURE;
    }
    if (!m_audio_decoder_thread &&
        CThreadManager::Instance()->CreateTaskThread(m_audio_decoder_thread, false) != 0) {
        m_audio_decoder_thread = nullptr;
        QV_LOG_ERROR_THIS("CreateTaskThread m_audio_decoder_thread error ");
        return RV_ERROR_FAILURE;
    }
    // The first page shown after this join fetches the annotation file.
    m_pages.ArmAnnotationFile();

    m_playstatus_rtmp = MS_JOINING;
    m_playstatus_ws = CS_JOINING;
    if (Connect2WsSvr() != 0)
        Connect2HttpSvr();
    return Connect2RtmpSvr();
}

void CRtmpCDNPlayer::StopDecodeThreads() {
    for (CThreadWrapper** thread : {&m_video_decoder_thread, &m_audio_decoder_thread}) {
        if (!*thread)
            continue;
        // Messages still queued are destroyed unhandled.
        (*thread)->Stop();
        (*thread)->Join();
        (*thread)->Destory(0);
        *thread = nullptr;
    }
}

int CRtmpCDNPlayer::Leave(int nReason) {
    QV_LOG_INFO_THIS("nReason=" << nReason);
    m_playstatus_rtmp = MS_STOPPED;
    m_playstatus_ws = CS_OVER;
    m_rtmpTimer.Cancel();
    m_wsTimer.Cancel();
    m_keepaliveTimer.Cancel();
    StopDecodeThreads();
    ReleaseDecoders();
    StopMediaSession();
    if (m_wsTransport) {
        m_wsTransport->Disconnect(0);
        m_wsTransport = nullptr;
    }
    if (m_httpCmdRequest) {
        m_httpCmdRequest->SetSink(nullptr);
        m_httpCmdRequest = nullptr;
    }
    m_pages.ReleaseRequests();
    m_fileShare.Cancel();
    if (ILivePlayerHost* wrapper = m_pWrapperSink) {
        m_pWrapperSink = nullptr;
        wrapper->SetUserStatus(m_userStatus);
    }
    return 0;
}

int CRtmpCDNPlayer::RequestPagePngFile() {
    return m_pages.RequestPagePngFile();
}

void CRtmpCDNPlayer::CallLiveSink(const std::function<void(IRtmpPlayerSink&)>& call) {
    CLockObjT<CMutexWrapper> guard(m_sinkLock);
    if (m_pSink)
        call(*m_pSink);
}

void CRtmpCDNPlayer::OnAnimation(const std::string& step, DWORD /*timestamp*/) {
    const DWORD value = static_cast<DWORD>(std::strtoul(step.c_str(), nullptr, 10));
    CallLiveSink([value](IRtmpPlayerSink& sink) { sink.OnAnimation(value); });
}
