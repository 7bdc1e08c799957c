// The HLS live viewer's commands on its command channel: chat, questions,
// votes, the raised hand, answers to roll calls and invitations, the speaker
// switch, renaming, user look-ups and shared-file downloads, and the local
// audio and video switches. Every XML text leaves URL-encoded in one "send"
// command built without a length limit; viewer texts sit in CDATA sections
// and every attribute value is escaped, so no text can add an element or
// cut the command.
//
// The HLS live viewer's side of the session's commands: the common module
// dispatch reads every element of a metadata item (and of "anno.xml") and
// calls back here for what this player does itself: the sink under its
// lock, ejection through the status timer, the mute and its status reply,
// the server's close, the public chat id, roll-call state and pages.
// Main task thread only; sink calls take the sink lock, which the output
// threads take too.
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/thread_check.h"
#include "core/base/time_value.h"
#include "core/hls/hls_live_player.h"
#include "core/live/common/channel/live_channel_command.h"
#include "core/live/common/channel/live_viewer_xml.h"
#include "core/live/common/join/live_balancer_ping.h"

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

void CHlsLivePlayer::OnAnimation(const std::string& step, DWORD) {
    // Commands come with the media they belong to over the channel: the
    // step is shown at once.
    const DWORD frame = static_cast<DWORD>(ReadLeadingNumber(step));
    CallLiveSink([frame](IRtmpPlayerSink& sink) { sink.OnAnimation(frame); });
}

void CHlsLivePlayer::EmsEject(RET_CODE code) {
    QV_CHECK_THREAD(m_est);
    if (m_playstatus.load() == PS_FINISHED)
        return;
    CallLiveSink([code](IRtmpPlayerSink& sink) { sink.OnLeave(code); });
    m_playstatus = PS_FINISHED;
    // The status timer leaves in status 5; not from inside the dispatch.
    ScheduleOnce(m_statusTimer, 0);
}

void CHlsLivePlayer::ModuleClose(const std::string& reason) {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("ems close reason=" << reason);
    // The normal end of the status timer reports OnLeave(4) once the media
    // queued before the close has played.
    if (m_playstatus.load() != PS_FINISHED)
        m_bLeaveNormal = true;
}

void CHlsLivePlayer::EmsMuted(BOOL bMute, DWORD) {
    QV_CHECK_THREAD(m_est);
    m_channel.chatMuted = bMute != FALSE;
    m_channel.userStatus.muted = m_channel.chatMuted ? 1 : 0;
    // Sent on every mute, also when nothing changed; skipped without a channel.
    const int rv = SendUserStatus();
    QV_LOG_INFO_THIS("websocket send send data=" << m_channel.userStatus.Get() << ", result=" << rv);
    const BOOL muted = m_channel.chatMuted ? TRUE : FALSE;
    CallLiveSink([muted](IRtmpPlayerSink& sink) { sink.OnMute(muted); });
}

void CHlsLivePlayer::EmsShowPage(DWORD docId, DWORD pageId) {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("ems fetchPage docId=" << docId << ", pageId=" << pageId);
    // Pages are fetched from the stream's folder, which follows the rate.
    m_pages.SetPageBase(m_strUrlPrefix);
    m_pages.FetchAhead(std::to_string(docId) + "_" + std::to_string(pageId) + ".swf");
}

void CHlsLivePlayer::ModuleShowPage(const std::string& url, DWORD width, DWORD height,
                                    const std::string& slideXml, DWORD timestamp) {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("module document page hls=" << url << ", width=" << width << ", height=" << height);
    m_pages.SetPageBase(m_strUrlPrefix);
    m_pages.ShowDocumentPage(url, width, height, slideXml, timestamp);
}

bool CHlsLivePlayer::ModuleHoldAnnotation(const std::string& page, DWORD timestamp,
                                          const TiXmlElement& command) {
    QV_LOG_INFO_THIS("lin debug doc pz name=" << page);
    // Held until a page is shown: delivered after that page's OnPage when
    // it is this one, dropped otherwise.
    const std::string printed = LiveEmsPrintIndented(command);
    if (!printed.empty() && !m_annotation.AddCommand(page, timestamp, printed))
        QV_LOG_INFO_THIS("annotation for " << page << " refused, holding " << m_annotation.strPageName);
    return true;
}

void CHlsLivePlayer::ModulePageShown(const std::string& name) {
    QV_LOG_INFO_THIS("lin debug doc name=" << name);
    CLockObjT<CMutexWrapper> guard(m_channel.SinkLock());
    if (m_channel.Sink() && m_annotation.strPageName == name) {
        for (const StCommand& held : m_annotation.commands)
            m_channel.Sink()->OnAnnotaion(held.dwTimeStamp, held.strCommand.c_str());
    }
    m_annotation.Reset();
}

void CHlsLivePlayer::ModuleVideoSize(const std::string& width, const std::string& height) {
    // Kept for raw H.264 output, which hands frames on undecoded with the
    // announced size; the output threads read it under the sink lock.
    CLockObjT<CMutexWrapper> guard(m_channel.SinkLock());
    if (!width.empty())
        m_decode.SetMetaWidth(static_cast<DWORD>(static_cast<int32_t>(ReadLeadingNumber(width))));
    if (!height.empty())
        m_decode.SetMetaHeight(static_cast<DWORD>(static_cast<int32_t>(ReadLeadingNumber(height))));
}

void CHlsLivePlayer::ModulePaused(bool paused) {
    QV_CHECK_THREAD(m_est);
    CLockObjT<CMutexWrapper> guard(m_channel.SinkLock());
    m_bSessionPaused = paused;
    // A host's pause is no starved stream: buffering ends with it.
    if (paused && m_bBuffering.load()) {
        m_bBuffering = false;
        if (m_channel.Sink())
            m_channel.Sink()->OnBuffer(FALSE);
    }
}

void CHlsLivePlayer::EmsRollCallBase() {
    // The roll call's own reply, before the status the dispatch sends.
    const int rv =
        SendXml("<?xml version=\"1.0\" encoding=\"utf-8\"?><module name='ems'><rollcall userstatus='" +
                std::to_string(m_channel.userStatus.Get()) + "' /></module>");
    QV_LOG_INFO_THIS("websocket send rollcall1 userstatus=" << m_channel.userStatus.Get()
                                                            << ", result=" << rv);
}

void CHlsLivePlayer::ModuleAnnotation(DWORD timestamp, const std::string& xml) {
    QV_LOG_INFO_THIS("module annotation timestamp=" << timestamp);
    CallLiveSink([&](IRtmpPlayerSink& sink) { sink.OnAnnotaion(timestamp, xml.c_str()); });
}

void CHlsLivePlayer::EmsRostrum(const std::string& globalUserId) {
    QV_LOG_INFO_THIS("ems user.rostrum globaluserid=" << globalUserId);
}

void CHlsLivePlayer::EmsSwitchClass(DWORD) {
    // Double-teacher classes are switched by the facade, not by a notice.
    QV_LOG_WARN_THIS("broadmessage not care");
}

void CHlsLivePlayer::EmsStopPublishing(bool audio, bool video) {
    // The speaker publisher belongs to the facade, which closes it when the
    // application answers OnInvite; only the flags were this player's.
    QV_LOG_INFO_THIS("invitation closed audio=" << audio << ", video=" << video);
}
