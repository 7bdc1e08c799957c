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

namespace {

const CLivePlayerRegistration s_httpPlayerRow(PLAY_TYPE_WEBSOCKET, &CreateHttpLivePlayer);

} // namespace

CLivePlayerBase* CreateHttpLivePlayer(const CLivePlayerParams& p) {
    return new CHttpPlayer(p.llSiteID, p.llUserID, p.strUserName, p.strAlbAddress, p.videoRawType,
                           p.audioSampleSizeType, p.bMobile, p.strCacheDir, p.bDocByData, p.bDocBySWF,
                           p.dwDeviceType);
}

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
    m_channel.UseViewerEmsSettings();
    m_decode.SetNewestPictureSlot(true);
    ResetVar();
    // A directory of its own under the given one: facades may share a cache
    // directory, and each player empties and removes only what it made.
    m_strCacheDir = CreateLiveCacheDir(strCacheDir);
    if (m_strCacheDir.empty() && !strCacheDir.empty())
        QV_LOG_ERROR_THIS("cannot make a cache directory under " << strCacheDir);
    m_bWaitFirstSlice = true;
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
    m_channel.failover = false;
    m_nJoinResult = RET_JOIN_OK;
    m_dwLastPrintTick = 0;
    m_dwLastReconnectTick = 0;
    m_channel.userStatus = UserStatus();
    m_channel.cdn1.clear();
    m_channel.cdn2.clear();
    m_channel.cdnLine.clear();
    m_channel.transport = nullptr;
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
    if (m_channel.wrapper) {
        ILivePlayerHost* wrapper = m_channel.wrapper;
        m_channel.wrapper = nullptr;
        wrapper->SetUserStatus(m_channel.userStatus);
    }
    CLockObjT<CMutexWrapper> guard(m_channel.SinkLock());
    m_channel.SetSink(nullptr);
    m_bNoVideo = false;
    m_bNoAudio = false;
    return 0;
}

int CHttpPlayer::RequestPagePngFile() {
    QV_CHECK_THREAD(m_est);
    m_pages.SetPageBase(m_strUrlPrefix);
    return m_pages.RequestPagePngFile();
}
