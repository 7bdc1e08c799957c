// The WebSocket live viewer's object and lifecycle: construction and
// destruction, the per-session reset, registration, join, leave, and the
// operations whose commands come with the player's message half.
#include "core/wslive/ws_live_player.h"

#include "core/base/log/log_wrapper.h"
#include "core/base/loop/thread_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/thread_check.h"
#include "core/base/time_value.h"
#include "core/live/common/live_cache_dir.h"
#include "core/media/codec/video/uni_h264_decoder.h"

CLivePlayerBase* CreateHttpLivePlayer(const CLivePlayerParams& p) {
    return new CHttpPlayer(p.llSiteID, p.llUserID, p.strUserName, p.strAlbAddress, p.videoRawType,
                           p.audioSampleSizeType, p.bMobile, p.strCacheDir, p.bDocByData, p.bDocBySWF,
                           p.dwDeviceType);
}

CHttpPlayer::CHttpPlayer(LONGLONG llSiteID, LONGLONG llUserID, const std::string& strUserName,
                         const std::string&, VideoRawType nVideoRawType, AudioSampleSizeType nAudioType,
                         BOOL bIsMobile, const std::string& strCacheDir, BOOL, BOOL bDocBySWF, DWORD dwDeviceType)
    : CLiveChannelViewer(llSiteID, llUserID, strUserName, nVideoRawType, nAudioType), m_dwDeviceType(dwDeviceType),
      m_audioFront(this, m_audioFormat, m_nPixelKind, false) {
    QV_LOG_INFO_THIS("BUILD TIME=" << __DATE__ << " " << __TIME__ << ",nVideoRawType=" << nVideoRawType
                                   << ",nAudioType=" << nAudioType << ",bIsMobile=" << int(bIsMobile)
                                   << ",bDocBySWF=" << int(bDocBySWF) << ",dwDeviceType=" << dwDeviceType);
    m_moduleState.strScreenShared = "video";
    ResetVar();
    MakeCacheDir(strCacheDir);
    m_bWaitFirstSlice = true;
    CLivePageSettings pages;
    pages.strCacheDir = m_strCacheDir;
    pages.bReportDocSwitch = true;
    pages.bAnimateToStep = true;
    m_pages.Configure(pages);
    // Where this player reads the session's commands its own way.
    m_emsSettings.unknownModuleEmsTypes = {"msg", "user", "pause", "resume"};
    m_emsSettings.bRootEmsElement = true;
    m_emsSettings.bModuleEms = false;
    m_emsSettings.bColonLogTexts = true;
    m_emsSettings.bUserNumEveryTime = true;
    m_emsSettings.bVideoParamVideoChild = true;
    m_emsSettings.bDocumentContentPage = true;
    m_emsSettings.bRosterDisableList = false;
}

CHttpPlayer::~CHttpPlayer() {
    QV_LOG_INFO_THIS("destory begin...");
    // The decode thread is stopped and joined without the decoder lock: a
    // frame it is decoding holds that lock.
    StopDecodeThread();
    DestroyVideoDecoder();
    m_audioFront.Close();
    Leave(0);
    ResetVar();
    flv_play_list.clear();
    flv_dowonload_list.clear();
    flv_history_list.clear();
    if (!m_strCacheDir.empty())
        RemoveLiveCacheDir(m_strCacheDir);
    QV_LOG_INFO_THIS("destory end...");
}

void CHttpPlayer::ResetVar() {
    m_bReconnectPlaying = false;
    m_bLeaveNormal = false;
    m_dwLeaveNormalTick = 0;
    m_bFailover = false;
    m_nJoinResult = RET_JOIN_OK;
    m_dwLastPrintTick = 0;
    m_dwLastReconnectTick = 0;
    m_userStatus = UserStatus();
    m_strCdn1.clear();
    m_strCdn2.clear();
    m_strCdnLine.clear();
    m_ws_client = nullptr;
    m_sliceRequest = nullptr;
    m_bSliceRunning = false;
    m_strUrlPrefix.clear();
    m_reader.reset();
    m_pendingTag = nullptr;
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
    // The next audio tag chooses the audio codec again.
    m_audioFront.Reset();
    m_nWidth = 0;
    m_nHeight = 0;
    {
        CLockObjT<CMutexWrapper> guard(m_frameLock);
        m_bFrameReady = false;
    }
    m_bSizeChanged = false;
    m_bKeyFramePosted = false;
    m_bGotKeyFrame = false;
    m_bVideoCacheOn = false;
    m_decodeCache.clear();
    m_strRollCallType.clear();
    m_moduleState.bVideoEnded = true;
    m_bChatMuted = false;
    m_dwPublicChatId = 0;
}

int CHttpPlayer::Join(IRtmpPlayerSink* sink, ServiceType serviceType, const std::string& strConfID,
                      const std::string&, const std::string& strUserAppData, BOOL, RateValue, BOOL) {
    QV_CHECK_THREAD(m_est);
    if (!sink || !m_pWrapper || strConfID.empty())
        return RV_ERROR_FAILURE;
    CLockObjT<CMutexWrapper> guard(m_sinkLock);
    m_pSink = sink;
    m_strConfID = strConfID;
    m_strUserAppData = strUserAppData;
    m_serviceType = serviceType;
    m_bWaitFirstSlice = true;
    if (StartDecodeThread() != RV_OK) {
        QV_LOG_ERROR_THIS("CreateTaskThread error ");
        return RV_ERROR_FAILURE;
    }
    m_playstatus = PS_JOINING;
    m_pages.ArmAnnotationFile();
    m_playTimer.Cancel();
    ScheduleStatus(3);
    const int rv = Connect2WsSvr();
    if (rv != RV_OK)
        m_statusTimer.Cancel();
    return rv;
}

// This player has no double-teacher form: refusing lets the facade report
// the failed join (10) and leave instead of waiting for a result.
int CHttpPlayer::DTJoin(IRtmpPlayerSink*, ServiceType, const std::string&, const std::string&, const std::string&,
                        const std::string&, const DoubleTeacherStatus&, const std::string&, const std::string&,
                        const std::string&, BOOL, RateValue, BOOL) {
    QV_LOG_ERROR_THIS("no double-teacher join in this player");
    return RV_ERROR_FAILURE;
}

int CHttpPlayer::Leave(int) {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("leave");
    m_statusTimer.Cancel();
    m_playTimer.Cancel();
    m_nextDownloadTimer.Cancel();
    int status = PS_PLAYING;
    m_playstatus.compare_exchange_strong(status, PS_FINISHED);
    if (m_ws_client) {
        m_ws_client->Disconnect(0);
        m_ws_client = nullptr;
    }
    m_pages.ReleaseRequests();
    m_fileShare.Cancel();
    m_reader.reset();
    m_pendingTag = nullptr;
    {
        CLockObjT<CMutexWrapper> frameGuard(m_frameLock);
        std::string().swap(m_frame);
        m_bFrameReady = false;
    }
    m_sliceRequest = nullptr;
    m_bSliceRunning = false;
    if (m_pWrapper) {
        ILivePlayerHost* wrapper = m_pWrapper;
        m_pWrapper = nullptr;
        wrapper->SetUserStatus(m_userStatus);
    }
    CLockObjT<CMutexWrapper> guard(m_sinkLock);
    m_pSink = nullptr;
    m_bNoVideo = false;
    m_bNoAudio = false;
    return 0;
}

int CHttpPlayer::RequestPagePngFile() {
    QV_CHECK_THREAD(m_est);
    m_pages.SetPageBase(m_strUrlPrefix);
    return m_pages.RequestPagePngFile();
}
