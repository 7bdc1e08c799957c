// The CDN player's side of the control vocabulary: the session's metadata
// carries the module form of the commands, read by the common dispatcher,
// which calls back here for what this player does itself.
#include <cstdio>

#include "core/base/log/log_wrapper.h"
#include "core/cdn/cdn_player.h"

void CRtmpCDNPlayer::EmsEject(RET_CODE code) {
    QV_LOG_INFO_THIS("leave the session, reason=" << code);
    // The media timer reports OnLeave with this reason and leaves.
    m_dwLeaveReason = code;
    m_playstatus_ws = CS_OVER;
}

void CRtmpCDNPlayer::ModuleClose(const std::string& reason) {
    QV_LOG_INFO_THIS("module close reason=" << reason);
    m_dwLeaveReason = RET_LEAVE_STREAM_END;
    m_playstatus_ws = CS_OVER;
}

void CRtmpCDNPlayer::EmsMuted(BOOL bMute, DWORD /*dwInvokeId*/) {
    m_channel.chatMuted = bMute ? 1 : 0;
    m_channel.userStatus.muted = m_channel.chatMuted;
    SendUserStatus();
    CallLiveSink([bMute](IRtmpPlayerSink& sink) { sink.OnMute(bMute); });
}

// "fetchPage": the page is fetched ahead, not shown.
void CRtmpCDNPlayer::EmsShowPage(DWORD docId, DWORD pageId) {
    m_pages.FetchAhead(std::to_string(docId) + "_" + std::to_string(pageId) + ".swf");
}

// "document": the page to show.
void CRtmpCDNPlayer::ModuleShowPage(const std::string& url, DWORD width, DWORD height,
                                    const std::string& slideXml, DWORD timestamp) {
    m_pages.ShowDocumentPage(url, width, height, slideXml, timestamp);
}

std::string CRtmpCDNPlayer::ModuleCurrentPageName() const {
    return m_pages.CurrentPageName();
}

void CRtmpCDNPlayer::EmsRollCallBase() {
    char xml[1024];
    std::snprintf(
        xml, sizeof(xml),
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><module name='ems'><rollcall userstatus='%u' /></module>",
        static_cast<unsigned>(m_channel.userStatus.Get()));
    const int rv = SendSendCmdData(xml);
    QV_LOG_INFO_THIS("send rollcall rv=" << rv << ", data=" << xml);
}

void CRtmpCDNPlayer::EmsRostrum(const std::string& globalUserId) {
    QV_LOG_INFO_THIS("user.rostrum globaluserid=" << globalUserId);
}

void CRtmpCDNPlayer::EmsSwitchClass(DWORD status) {
    QV_LOG_INFO_THIS("switch class status=" << status);
}

void CRtmpCDNPlayer::EmsStopPublishing(bool audio, bool video) {
    if (ILivePlayerHost* wrapper = m_channel.wrapper) {
        if (audio)
            wrapper->OnChangePublishStatus(1, 1);
        if (video)
            wrapper->OnChangePublishStatus(0, 1);
    }
    if (audio)
        m_bIsPublishAudio = 0;
    if (video)
        m_bIsPublishVideo = 0;
    if (audio)
        StartSpeakerAudio(0);
}

void CRtmpCDNPlayer::EmsStoreRollCall(const std::string& type, DWORD sender) {
    m_channel.rollCallType = type;
    m_channel.rollCallSender = std::to_string(sender);
}

void CRtmpCDNPlayer::ModuleAnnotation(DWORD timestamp, const std::string& xml) {
    CallLiveSink([&](IRtmpPlayerSink& sink) { sink.OnAnnotaion(timestamp, xml.c_str()); });
}

void CRtmpCDNPlayer::ModulePublicIds(const DWORD* chatId, const DWORD* askId) {
    if (chatId)
        m_channel.publicChatId = *chatId;
    if (askId)
        m_dwPublicAskId = *askId;
}
