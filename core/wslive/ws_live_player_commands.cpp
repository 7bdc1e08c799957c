// The WebSocket live viewer's commands on its command channel: chat,
// questions, votes, the raised hand, answers to roll calls and invitations
// (accepting one starts the viewer's own publishing state), the speaker
// switch, renaming, user look-ups and shared-file downloads, and the local
// audio and video switches. Every XML text leaves URL-encoded in one "send"
// command with the session id as text, built without a length limit; viewer
// texts sit in CDATA sections and every attribute value is escaped, so no
// text can add an element or cut the command.
//
// The WebSocket live viewer's side of the shared control vocabulary: the
// session's commands arrive as module documents on the channel and in the
// slices' script data and are read by the common dispatcher, which calls
// back here for what this player does itself.
#include <cstdint>
#include <ctime>

#include "core/base/log/log_wrapper.h"
#include "core/base/loop/thread_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/thread_check.h"
#include "core/base/time_value.h"
#include "core/live/common/channel/live_channel_command.h"
#include "core/live/common/channel/live_command_socket.h"
#include "core/live/common/channel/live_invite_answer.h"
#include "core/live/common/channel/live_viewer_xml.h"
#include "core/wslive/ws_live_player.h"

int CHttpPlayer::SendXml(const std::string& xml) {
    return LiveSendCommandText(m_channel.transport.Get(),
                               LiveSendCommand(m_channel.confId, m_strSessionId, xml));
}

int CHttpPlayer::SendLogged(const std::string& what, const std::string& xml) {
    const int rv = SendXml(xml);
    QV_LOG_INFO_THIS("websocket send " << what << " data=" << xml);
    return rv;
}

int CHttpPlayer::SendChat(const std::string& strContent, const std::string& strRichtext,
                          const std::string& strId, DWORD dwReceiverId, bool group,
                          const std::string& toSubClass, const std::string& toGroup) {
    QV_CHECK_THREAD(m_est);
    if (m_channel.chatMuted || !m_channel.transport)
        return RV_ERROR_FAILURE;
    const char* module = group ? "groupchat" : "chat";
    const std::string receiver = std::to_string(dwReceiverId);
    std::string xml = kLiveXmlHead;
    xml += std::string("<module name=\"") + module + "\" userid=\"" + receiver + "\">";
    xml += group ? "<ems type=\"chat\" group=\"1\" groupid=\"" + receiver + "\""
                 : "<ems type=\"chat\" group=\"0\"";
    xml += LiveXmlAttribute("id", strId);
    xml += LiveXmlAttribute("sender", m_channel.viewerName.Name());
    xml += " senderid=\"" + std::to_string(m_dwSessionUserId) + "\"";
    xml += " senderId=\"" + std::to_string(static_cast<uint64_t>(m_channel.userId)) + "\"";
    xml += " sendTime=\"" + std::to_string(static_cast<uint64_t>(get_tick_count())) + "\"";
    xml += LiveXmlAttribute("toSubclass", toSubClass);
    xml += LiveXmlAttribute("toGroup", toGroup);
    xml += ">" + LiveXmlCData(strContent);
    xml += "<richtext>" + LiveXmlCData(strRichtext) + "</richtext></ems></module>";
    SendXml(xml);
    QV_LOG_INFO_THIS("websocket send "
                     << module << ", chat data=" << LiveSendCommand(m_channel.confId, m_strSessionId, xml));
    return 0;
}

int CHttpPlayer::HandUp(BOOL bRaise) {
    QV_CHECK_THREAD(m_est);
    if (!m_channel.transport)
        return RV_ERROR_FAILURE;
    m_channel.userStatus.handUp = bRaise ? 1 : 0;
    SendUserStatus();
    return 0;
}

int CHttpPlayer::HandleRollCall(BOOL bAnswer) {
    QV_CHECK_THREAD(m_est);
    if (!m_channel.transport)
        return RV_ERROR_FAILURE;
    if (m_channel.rollCallType == "rollCall") {
        // Answered as the focus status, the base word telling the answer.
        m_channel.userStatus.base = bAnswer ? 0x200 : 0x600;
        SendUserStatus();
        return 0;
    }
    if (m_channel.rollCallType != "rollCall2") {
        QV_LOG_WARN_THIS("unknow m_strRollCallType=" << m_channel.rollCallType);
        return 0;
    }
    if (!bAnswer)
        return 0;
    std::string xml;
    if (!LiveRollCall2AckXml(static_cast<uint64_t>(m_channel.userId), m_channel.rollCallSender, xml)) {
        QV_LOG_WARN_THIS("rollCall2 sender is not a number: " << m_channel.rollCallSender);
        return RV_ERROR_FAILURE;
    }
    SendLogged("handle rollcall", xml);
    return 0;
}

int CHttpPlayer::HandleInvite(DWORD type, BOOL bIsAccept) {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("nType=" << type << ", bIsAccept=" << int(bIsAccept));
    if (!m_channel.transport)
        return RV_ERROR_FAILURE;
    return LiveAnswerInvite(*this, m_channel.wrapper, type, bIsAccept, [this](bool audio, bool video) {
        if (video)
            m_bIsPublishVideo = true;
        if (audio) {
            m_bIsPublishAudio = true;
            StartSpeakerAudio(true);
        }
    });
}

int CHttpPlayer::StartSpeaker(BYTE bSpeaking, DWORD avType) {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("isSpeaker=" << int(bSpeaking) << ", m_bIsSpeaker=" << m_bIsSpeaker
                                  << ", dwPublishAVType=" << avType << ", m_bNoAudio=" << m_bNoAudio.load()
                                  << ", m_LastAudio=" << m_LastAudio);
    const bool audio = avType == 1 || avType == 3;
    const bool video = avType == 2 || avType == 3;
    const BYTE on = bSpeaking ? 1 : 0;
    // No test of the speaker flag first: a repeated start sends again.
    if (audio) {
        m_channel.userStatus.audioInvited = m_channel.userStatus.audioAccepted = on;
        SendUserStatus();
        m_bIsPublishAudio = on != 0;
    }
    if (video) {
        m_channel.userStatus.videoInvited = m_channel.userStatus.videoAccepted = on;
        SendUserStatus();
        m_bIsPublishVideo = on != 0;
    }
    if (ILivePlayerHost* wrapper = m_channel.wrapper) {
        if (audio)
            wrapper->OnChangePublishStatus(1, on ? 0 : 1);
        if (video)
            wrapper->OnChangePublishStatus(0, on ? 0 : 1);
    }
    if (audio)
        StartSpeakerAudio(on != 0);
    return 0;
}

int CHttpPlayer::GetAudioType(BYTE& bIsAac) {
    if (m_playstatus.load() != PS_PLAYING)
        return RV_ERROR_FAILURE;
    bIsAac = 0; // reported as Speex, whatever the slices carry
    return 0;
}

int CHttpPlayer::CloseAudio(BOOL bClose) {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("bClose=" << int(bClose) << ", m_bNoAudio=" << m_bNoAudio.load()
                               << ", m_bIsSpeaker=" << m_bIsSpeaker);
    // While speaking the wish is kept and applied when speaking ends.
    m_LastAudio = bClose != FALSE;
    if (!m_bIsSpeaker)
        m_bNoAudio = bClose != FALSE;
    return 0;
}

int CHttpPlayer::CloseVideo(BOOL bClose) {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("bClose=" << int(bClose) << ", m_bNoVideo=" << m_bNoVideo.load());
    if (bClose && !m_bNoVideo.load()) {
        // From now on key frames and what follows them are kept, not decoded.
        m_bVideoCacheOn = true;
        m_decodeCache.clear();
    } else if (!bClose && m_bNoVideo.load()) {
        m_bVideoCacheOn = false;
        QV_LOG_INFO_THIS("Decode cache list start,len=" << m_decodeCache.size());
        if (m_decodeCache.empty())
            m_bGotKeyFrame = false;
        else
            ReplayDecodeCache();
        m_decodeCache.clear();
        QV_LOG_INFO_THIS("Decode cache list end");
    }
    m_bNoVideo = bClose != FALSE;
    return 0;
}

void CHttpPlayer::ReplayDecodeCache() {
    bool first = true;
    for (std::string& frame : m_decodeCache) {
        using Kind = CLiveDecodePipeline::CVideoMsg::Kind;
        const int kind = first ? Kind::kKeyFrame : Kind::kOtherFrame;
        first = false;
        if (m_bRawH264) {
            // Handed out at once, all with the time of the last cached frame.
            BYTE* out = nullptr;
            DWORD outLen = 0;
            m_flvToAnnexB.TransferFlv(static_cast<AVCPackageType>(kind),
                                      reinterpret_cast<const BYTE*>(frame.data()),
                                      static_cast<DWORD>(frame.size()), out, outLen);
            const DWORD ts = m_dwLastCachedTime;
            if (out && outLen)
                CallLiveSink([&](IRtmpPlayerSink& sink) { sink.OnVideo(ts, out, outLen, 0, 0, FALSE); });
            continue;
        }
        // Decoded where the decoder lives, only to bring it up to the live
        // stream: the pictures are not shown.
        m_decode.DecodeFrame(kind, std::move(frame), m_dwLastCachedTime, true);
    }
    // The frames after the replay follow on from it.
    m_bGotKeyFrame = true;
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

void CHttpPlayer::ModuleShowPage(const std::string& url, DWORD width, DWORD height,
                                 const std::string& slideXml, DWORD timestamp) {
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
