// The HLS live viewer's commands on its command channel: chat, questions,
// votes, the raised hand, answers to roll calls and invitations, the speaker
// switch, renaming, user look-ups and shared-file downloads, and the local
// audio and video switches. Every XML text leaves URL-encoded in one "send"
// command built without a length limit; viewer texts sit in CDATA sections
// and every attribute value is escaped, so no text can add an element or
// cut the command.
#include <cstdint>
#include <ctime>

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/thread_check.h"
#include "core/base/time_value.h"
#include "core/hls/hls_live_player.h"
#include "core/live/common/live_channel_command.h"
#include "core/live/common/live_viewer_xml.h"

int CHlsLivePlayer::SendXml(const std::string& xml) {
    return m_channel.SendText(LiveSendCommand(m_channel.confId, std::to_string(m_dwSessionId), xml));
}

int CHlsLivePlayer::SendLogged(const std::string& what, const std::string& xml) {
    const std::string command = LiveSendCommand(m_channel.confId, std::to_string(m_dwSessionId), xml);
    const int rv = m_channel.SendText(command);
    QV_LOG_INFO_THIS("websocket send " << what << " data=" << command);
    return rv;
}

int CHlsLivePlayer::SendUserStatus() {
    return SendXml(LiveUserStatusXml("focus", m_channel.userStatus.Get()));
}

int CHlsLivePlayer::SendChat(const std::string& strContent, const std::string& strRichtext,
                             const std::string& strId, DWORD dwReceiverId, bool group,
                             const std::string& toSubClass, const std::string& toGroup) {
    QV_CHECK_THREAD(m_est);
    if (m_channel.chatMuted || !m_channel.transport)
        return RV_ERROR_FAILURE;
    const char* module = group ? "groupchat" : "chat";
    std::string xml = kLiveXmlHead;
    xml += std::string("<module name=\"") + module + "\" userid=\"" + std::to_string(dwReceiverId) + "\">";
    xml += "<ems type=\"chat\"";
    xml += LiveXmlAttribute("id", strId);
    xml += LiveXmlAttribute("sender", m_channel.viewerName.Name());
    xml += " senderid=\"" + std::to_string(m_dwUserIdFromServer) + "\"";
    xml += " senderId=\"" + std::to_string(static_cast<uint64_t>(m_channel.userId)) + "\"";
    xml += group ? " group=\"1\"" : " group=\"0\"";
    xml += LiveXmlAttribute("toSubClass", toSubClass);
    xml += LiveXmlAttribute("toGroup", toGroup);
    xml += " sendTime=\"" + std::to_string(static_cast<uint64_t>(get_tick_count())) + "\">";
    xml += LiveXmlCData(strContent);
    xml += "<richtext>" + LiveXmlCData(strRichtext) + "</richtext></ems></module>";
    SendLogged(std::string(module) + ", chat", xml);
    return 0;
}

int CHlsLivePlayer::HandUp(BOOL bRaise) {
    QV_CHECK_THREAD(m_est);
    if (!m_channel.transport)
        return RV_ERROR_FAILURE;
    m_channel.userStatus.handUp = bRaise ? 1 : 0;
    SendLogged("HandUp", LiveUserStatusXml("focus", m_channel.userStatus.Get()));
    return 0;
}

int CHlsLivePlayer::HandleRollCall(BOOL bAnswer) {
    QV_CHECK_THREAD(m_est);
    if (!m_channel.transport)
        return RV_ERROR_FAILURE;
    std::string xml;
    if (m_channel.rollCallType == "rollCall") {
        m_channel.userStatus.base = bAnswer ? 0x200 : 0x600;
        xml = LiveUserStatusXml("rollcall", m_channel.userStatus.Get());
    } else if (m_channel.rollCallType == "rollCall2") {
        if (!bAnswer)
            return 0;
        if (!LiveRollCall2AckXml(static_cast<uint64_t>(m_channel.userId), m_channel.rollCallSender, xml)) {
            QV_LOG_WARN_THIS("rollCall2 sender is not a number: " << m_channel.rollCallSender);
            return RV_ERROR_FAILURE;
        }
    } else {
        QV_LOG_WARN_THIS("unknow m_strRollCallType=" << m_channel.rollCallType);
        return 0;
    }
    SendLogged("handle rollcall", xml);
    return 0;
}

int CHlsLivePlayer::HandleInvite(DWORD type, BOOL bIsAccept) {
    QV_CHECK_THREAD(m_est);
    if (!m_channel.transport)
        return RV_ERROR_FAILURE;
    if (type == 2 || type == 3)
        return 0; // this player is invited to the microphone only
    if (type != 1) {
        QV_LOG_WARN_THIS("unknow nType=" << type);
        return RV_ERROR_FAILURE;
    }
    // An acceptance changes nothing yet: the flags follow when the speaker
    // starts (StartSpeaker).
    if (!bIsAccept) {
        m_channel.userStatus.audioInvited = 0;
        SendUserStatus();
    }
    return 0;
}

int CHlsLivePlayer::StartSpeaker(BYTE bSpeaking, DWORD avType) {
    QV_CHECK_THREAD(m_est);
    const bool audio = avType == 1 || avType == 3;
    const bool video = avType == 2 || avType == 3;
    const BYTE on = bSpeaking ? 1 : 0;
    if (bSpeaking && !m_bIsSpeaker.load()) {
        m_bSavedNoAudio = m_bNoAudio.load();
        m_bIsSpeaker = true;
        // The viewer hears the other speakers through the speaker, not the stream.
        m_bNoAudio = true;
    } else if (!bSpeaking && m_bIsSpeaker.load()) {
        m_bIsSpeaker = false;
        m_bNoAudio = m_bSavedNoAudio;
    } else {
        return 0;
    }
    QV_LOG_INFO_THIS("isSpeaker=" << int(bSpeaking) << ", dwPublishAVType=" << avType
                                  << ", m_bNoAudio=" << m_bNoAudio.load());
    if (!m_channel.transport)
        return 0;
    if (audio)
        m_channel.userStatus.audioInvited = m_channel.userStatus.audioAccepted = on;
    if (video)
        m_channel.userStatus.videoInvited = m_channel.userStatus.videoAccepted = on;
    SendUserStatus();
    return 0;
}

int CHlsLivePlayer::CloseAudio(BOOL bClose) {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("bClose=" << int(bClose) << ", m_bNoAudio=" << m_bNoAudio.load()
                               << ", m_bIsSpeaker=" << m_bIsSpeaker.load());
    // While speaking the stream's audio stays off; the value restored when
    // speaking ends is the one saved when it began.
    if (!m_bIsSpeaker.load())
        m_bNoAudio = bClose != FALSE;
    return 0;
}

int CHlsLivePlayer::CloseVideo(BOOL bClose) {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("bClose=" << int(bClose) << ", m_bNoVideo=0");
    const DWORD rate = m_nowRate.load();
    // Video is closed by switching to the audio-only stream.
    if (bClose) {
        if (rate != RATE_AUDIO_ONLY)
            return SwitchRate(RATE_AUDIO_ONLY);
        QV_LOG_WARN_THIS("Now already is RATE_AudioOnly");
        return 0;
    }
    if (rate == RATE_AUDIO_ONLY)
        return SwitchRate(static_cast<RateValue>(m_lastRate));
    QV_LOG_WARN_THIS("Now is not RATE_AudioOnly now rateValue=" << rate);
    return 0;
}
