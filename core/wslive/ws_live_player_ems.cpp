// The WebSocket live viewer's side of the shared control vocabulary: the
// session's commands arrive as module documents on the channel and in the
// slices' script data and are read by the common dispatcher, which calls
// back here for what this player does itself.
#include "core/base/log/log_wrapper.h"
#include "core/wslive/ws_live_player.h"

bool CHttpPlayer::EmsHasSink() {
    CLockObjT<CMutexWrapper> guard(m_sinkLock);
    return m_pSink != nullptr;
}

void CHttpPlayer::EmsEject(RET_CODE code) {
    QV_LOG_INFO_THIS("leave the session, reason=" << code);
    CallLiveSink([code](IRtmpPlayerSink& sink) { sink.OnLeave(code); });
    m_playstatus = PS_FINISHED;
    ScheduleStatus(0);
}

void CHttpPlayer::ModuleClose(const std::string& reason) {
    // The server's close: the session ends once the announced slices are
    // fetched and played.
    QV_LOG_INFO_THIS("module close reason=" << reason);
    NoteLeaveNormal();
}

void CHttpPlayer::EmsMuted(BOOL bMute, DWORD) {
    m_userStatus.muted = bMute ? 1 : 0;
    SendUserStatus();
    CallLiveSink([bMute](IRtmpPlayerSink& sink) { sink.OnMute(bMute); });
}

void CHttpPlayer::EmsShowPage(DWORD docId, DWORD pageId) {
    QV_LOG_INFO_THIS("page docId=" << docId << ", pageId=" << pageId);
}

void CHttpPlayer::ModuleShowPage(const std::string& url, DWORD width, DWORD height, const std::string&,
                                 DWORD timestamp) {
    QV_LOG_INFO_THIS("page url=" << url << ", width=" << width << ", height=" << height
                                 << ", timestamp=" << timestamp);
}

void CHttpPlayer::EmsRostrum(const std::string& globalUserId) {
    QV_LOG_INFO_THIS("user.rostrum globaluserid=" << globalUserId);
}

void CHttpPlayer::EmsSwitchClass(DWORD status) {
    QV_LOG_INFO_THIS("switch class status=" << status);
}

void CHttpPlayer::EmsStopPublishing(bool audio, bool video) {
    if (ILivePlayerHost* wrapper = m_pWrapper) {
        if (audio)
            wrapper->OnChangePublishStatus(1, 1);
        if (video)
            wrapper->OnChangePublishStatus(0, 1);
    }
    if (audio)
        m_bIsPublishAudio = false;
    if (video)
        m_bIsPublishVideo = false;
    if (audio)
        StartSpeakerAudio(false);
}

void CHttpPlayer::EmsStoreRollCall(const std::string& type, DWORD sender) {
    m_strRollCallType = type;
    m_strSenderid = std::to_string(sender);
}

void CHttpPlayer::ModuleAnnotation(DWORD timestamp, const std::string& xml) {
    CallLiveSink([&](IRtmpPlayerSink& sink) { sink.OnAnnotaion(timestamp, xml.c_str()); });
}

void CHttpPlayer::ModulePublicIds(const DWORD*, const DWORD*) {}

void CHttpPlayer::OnAnimation(const std::string& step, DWORD) {
    const DWORD value = static_cast<DWORD>(std::strtoul(step.c_str(), nullptr, 10));
    CallLiveSink([value](IRtmpPlayerSink& sink) { sink.OnAnimation(value); });
}
