// The HLS live viewer's object and lifecycle: construction and destruction,
// registration, join, leave and the output threads' start and stop.
#include "core/hls/hls_live_player.h"

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/thread_check.h"
#include "core/base/time_value.h"
#include "core/live/common/live_cache_dir.h"
#include "core/media/codec/audio/uni_audio_decoder.h"

CLivePlayerBase* CreateHlsLivePlayer(const CLivePlayerParams& p) {
    return new CHlsLivePlayer(p.llSiteID, p.llUserID, p.strUserName, p.strAlbAddress, p.videoRawType,
                              p.audioSampleSizeType, p.bMobile, p.strCacheDir, p.bDocByData, p.bDocBySWF, p.rate);
}

CHlsLivePlayer::CHlsLivePlayer(LONGLONG llSiteID, LONGLONG llUserID, const std::string& strUserName,
                               const std::string&, VideoRawType nVideoRawType, AudioSampleSizeType nAudioType,
                               BOOL bIsMobile, const std::string& strCacheDir, BOOL, BOOL bDocBySWF,
                               RateValue rate)
    : CLiveChannelViewer(llSiteID, llUserID, strUserName, nVideoRawType, nAudioType), m_nowRate(rate),
      m_lastRate(rate),
      m_decode(this, m_audioFormat, m_nPixelKind, m_bRawH264) {
    QV_LOG_INFO_THIS("BUILD TIME=" << __DATE__ << " " << __TIME__ << ",nVideoRawType=" << nVideoRawType
                                   << ",nAudioType=" << nAudioType << ",bIsMobile=" << int(bIsMobile)
                                   << ",bDocBySWF=" << int(bDocBySWF) << ",rate=" << rate);
    // Pictures go to the sink as they come back: this player paces video on
    // its video output thread, before decoding.
    m_decode.SetKeptPictures(0);
    // A segment brings its SPS and PPS before each key frame: one new decoder
    // at that key frame, not one for each of them.
    m_decode.SetConfigurationAtKeyFrame(true);
    // The first screen-sharing "true" is a change, and the first online
    // count is reported unless it is the "unknown" all-ones value.
    m_moduleState.strScreenShared = "false";
    m_moduleState.bTotalSent = true;
    m_moduleState.dwLastTotal = 0xFFFFFFFF;
    ResetVar();
    MakeCacheDir(strCacheDir);
    CLivePageSettings pages;
    pages.strCacheDir = m_strCacheDir;
    pages.bPngNameIsSwf = true;
    pages.bReportDocSwitch = true;
    pages.dwDocType = 1;
    pages.dwNextPageDelayMs = 100;
    pages.logs.pageFailedUrl = ",  url=";
    pages.logs.pageOpenFailed = "open file fail,filename:";
    m_pages.Configure(pages);
    // Where this player reads the session's commands its own way.
    m_emsSettings.unknownModuleEmsTypes = {"msg", "user", "webVideo", "webAudioVideo"};
    m_emsSettings.bModuleEmsCensorChild = true;
    m_emsSettings.bModuleChatTargets = true;
}

CHlsLivePlayer::~CHlsLivePlayer() {
    QV_LOG_INFO_THIS("destory begin...");
    {
        CLockObjT<CMutexWrapper> guard(m_sinkLock);
        m_pSink = nullptr;
    }
    // Leave joins the output threads; neither takes the decoder lock, and
    // the decode thread is stopped and joined by Close before the decoders go.
    Leave(0);
    m_decode.Close();
    if (m_audioDecoder) {
        DestroyUniAudioDecode(m_audioDecoder);
        m_audioDecoder = nullptr;
    }
    m_tsReader.Close();
    ResetVar();
    if (!m_strCacheDir.empty())
        RemoveLiveCacheDir(m_strCacheDir);
    QV_LOG_INFO_THIS("destory end...");
}

void CHlsLivePlayer::ResetVar() {
    m_bLeaveNormal = false;
    m_dwLeaveNormalTick = 0;
    m_bFailover = false;
    m_nJoinResult = RET_JOIN_OK;
    m_bFirstPlaylist = false;
    m_dwLastPrintTick = 0;
    m_dwLastHandOverTick = 0;
    m_bStopThread = false;
    m_dwLastVideoTick = 0xFFFFFFFF;
    m_bPause = false;
    m_urls = CJoinUrls();
    m_strStreamurlPrefix.clear();
    m_strStreamurlM3u8.clear();
    m_strAudioonlyurlPrefix.clear();
    m_strAudioonlyurlM3u8.clear();
    m_strLowvideourlPrefix.clear();
    m_strLowvideourlM3u8.clear();
    m_strUrlPrefix.clear();
    m_strM3u8.clear();
    m_strCdn1.clear();
    m_strCdn2.clear();
    m_strCdnLine.clear();
    m_strLastPlaylist.clear();
    m_dwTargetDuration = 1000;
    m_bHaveSequence = false;
    m_nextSequence = 0;
    m_bIsDowonload = false;
    m_dwLastSegmentTick = 0xFFFFFFFF;
    m_bSwitching = false;
    m_dwSwitchStartTick = 0xFFFFFFFF;
    m_dwSwitchWait = 10000;
    m_llBeginStamp = 0;
    m_llFinalStamp = 0;
    m_bNoAudioTags = false;
    m_llAudioClock = 0;
    m_llVideoStamp = 0;
    m_bKeySeen = false;
    m_bBuffering = false;
    m_dwPublicChatId = 0;
    m_bChatMuted = false;
    m_bSessionPaused = false;
    m_bNoAudio = false;
}

int CHlsLivePlayer::Join(IRtmpPlayerSink* sink, ServiceType serviceType, const std::string& strConfID,
                         const std::string&, const std::string& strUserAppData, BOOL, RateValue, BOOL) {
    QV_CHECK_THREAD(m_est);
    if (!sink || !m_pWrapper || strConfID.empty())
        return RV_ERROR_FAILURE;
    // The output threads take the sink lock on every pass: they are joined
    // before it is taken.
    StopThread();
    CLockObjT<CMutexWrapper> guard(m_sinkLock);
    m_pSink = sink;
    m_strConfID = strConfID;
    m_strUserAppData = strUserAppData;
    m_serviceType = serviceType;
    // The session's annotation file is fetched by the first page shown
    // (not after DTJoin).
    m_pages.ArmAnnotationFile();
    return StartJoining();
}

int CHlsLivePlayer::DTJoin(IRtmpPlayerSink* sink, ServiceType serviceType, const std::string& strMainConfID,
                           const std::string&, const std::string& strSubConfID, const std::string&,
                           const DoubleTeacherStatus& status, const std::string&, const std::string&,
                           const std::string&, BOOL, RateValue, BOOL) {
    QV_CHECK_THREAD(m_est);
    StopThread();
    CLockObjT<CMutexWrapper> guard(m_sinkLock);
    m_pSink = sink;
    m_strConfID = status.status == 1 ? strMainConfID : strSubConfID;
    m_serviceType = serviceType;
    return StartJoining();
}

int CHlsLivePlayer::StartJoining() {
    if (m_decode.StartThread() != RV_OK) {
        QV_LOG_ERROR_THIS("CreateTaskThread error ");
        return RV_ERROR_FAILURE;
    }
    m_playstatus = PS_JOINING;
    m_statusTimer.Cancel();
    m_statusTimer.Schedule(this, CTimeValueWrapper(3, 0), 1);
    const int rv = Connect2WsSvr();
    if (rv != RV_OK)
        m_statusTimer.Cancel();
    return rv;
}

int CHlsLivePlayer::Leave(int) {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("leave");
    m_playlistTimer.Cancel();
    m_statusTimer.Cancel();
    StopThread();
    m_segmentTimer.Cancel();
    m_pageTimer.Cancel();
    int status = PS_PLAYING;
    m_playstatus.compare_exchange_strong(status, PS_FINISHED);
    if (m_ws_client) {
        m_ws_client->Disconnect(0);
        m_ws_client = nullptr;
    }
    m_bLeaveNormal = true;
    m_playlistRequest = nullptr;
    m_segmentRequest = nullptr;
    m_pages.ReleaseRequests();
    if (m_pWrapper) {
        ILivePlayerHost* wrapper = m_pWrapper;
        m_pWrapper = nullptr;
        wrapper->SetUserStatus(m_userStatus);
    }
    CLockObjT<CMutexWrapper> guard(m_sinkLock);
    m_pSink = nullptr;
    return 0;
}

void CHlsLivePlayer::StartThread() {
    StopThread();
    m_bStopThread.store(false, std::memory_order_release);
    m_audioThread = std::thread([this] { AudioThreadFunction(); });
    m_videoThread = std::thread([this] { VideoThreadFunction(); });
}

void CHlsLivePlayer::StopThread() {
    m_bStopThread.store(true, std::memory_order_release);
    if (m_audioThread.joinable())
        m_audioThread.join();
    if (m_videoThread.joinable())
        m_videoThread.join();
}

BOOL CHlsLivePlayer::IsPause() {
    return m_bPause.load(std::memory_order_relaxed) ? TRUE : FALSE;
}

int CHlsLivePlayer::GetAudioType(BYTE& bIsAac) {
    if (m_playstatus.load() != PS_PLAYING)
        return RV_ERROR_FAILURE;
    bIsAac = 1; // HLS carries AAC
    return 0;
}

int CHlsLivePlayer::SetIdcId(const std::string&) {
    return 0; // the facade keeps the IDC itself
}

int CHlsLivePlayer::RequestPagePngFile() {
    QV_CHECK_THREAD(m_est);
    m_pages.SetPageBase(m_strUrlPrefix); // the playing stream's folder
    return m_pages.RequestPagePngFile();
}
