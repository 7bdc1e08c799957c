// The WebSocket live viewer's side of the shared control vocabulary: the
// session's commands arrive as module documents on the channel and in the
// slices' script data and are read by the common dispatcher, which calls
// back here for what this player does itself.
#include "core/base/log/log_wrapper.h"
#include "core/base/thread_check.h"
#include "core/wslive/ws_live_player.h"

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
    m_channel.chatMuted = bMute != FALSE;
    m_channel.userStatus.muted = bMute ? 1 : 0;
    SendUserStatus();
    CallLiveSink([bMute](IRtmpPlayerSink& sink) { sink.OnMute(bMute); });
}

void CHttpPlayer::EmsShowPage(DWORD docId, DWORD pageId) {
    QV_CHECK_THREAD(m_est);
    // Pages are fetched from the slices' folder.
    m_pages.SetPageBase(m_strUrlPrefix);
    m_pages.FetchAhead(std::to_string(docId) + "_" + std::to_string(pageId) + ".swf");
}

void CHttpPlayer::ModuleShowPage(const std::string& url, DWORD width, DWORD height, const std::string& slideXml,
                                 DWORD timestamp) {
    QV_CHECK_THREAD(m_est);
    m_pages.SetPageBase(m_strUrlPrefix);
    m_pages.ShowDocumentPage(url, width, height, slideXml, timestamp);
}

void CHttpPlayer::ModuleShowPageInfo(const CPageInfo& page) {
    QV_CHECK_THREAD(m_est);
    m_pages.SetPageBase(m_strUrlPrefix);
    m_pages.ShowPage(page);
}

void CHttpPlayer::ModuleLiveDemand(bool onDemand) {
    // The wrapper takes its own lock: called without the sink lock.
    if (ILivePlayerHost* wrapper = m_channel.wrapper)
        wrapper->OnLiveDemand(onDemand ? TRUE : FALSE);
}

void CHttpPlayer::ModuleHandleElement(const std::string& text, const TiXmlElement& element, DWORD timestamp) {
    // The annotation file goes through this player's own modules too.
    HandleXmlData(text, element, timestamp);
}

void CHttpPlayer::EmsRollCallBase() {
    // The roll call's own reply, before the status the dispatch sends.
    const std::string command = LiveSendCommand(
        m_channel.confId, m_strSessionId,
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><module name='ems'><rollcall userstatus='" +
            std::to_string(m_channel.userStatus.Get()) + "' /></module>");
    m_channel.SendText(command);
    QV_LOG_INFO_THIS("websocket send rollcall1 data=" << command);
}

void CHttpPlayer::EmsRostrum(const std::string& globalUserId) {
    QV_LOG_INFO_THIS("user.rostrum globaluserid=" << globalUserId);
}

void CHttpPlayer::EmsSwitchClass(DWORD status) {
    QV_LOG_INFO_THIS("switch class status=" << status);
}

void CHttpPlayer::EmsStopPublishing(bool audio, bool video) {
    if (ILivePlayerHost* wrapper = m_channel.wrapper) {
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

void CHttpPlayer::ModuleAnnotation(DWORD timestamp, const std::string& xml) {
    QV_LOG_INFO_THIS("module annotation timestamp=" << timestamp);
    CallLiveSink([&](IRtmpPlayerSink& sink) { sink.OnAnnotaion(timestamp, xml.c_str()); });
}

void CHttpPlayer::OnAnimation(const std::string& step, DWORD) {
    const DWORD value = static_cast<DWORD>(std::strtoul(step.c_str(), nullptr, 10));
    CallLiveSink([value](IRtmpPlayerSink& sink) { sink.OnAnimation(value); });
}
