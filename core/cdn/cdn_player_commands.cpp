// The viewer's commands on the CDN player's command channel: chat, questions,
// votes, answers to invitations and roll calls, the raised hand, the user
// status word, user look-ups and shared-file downloads. Every XML text leaves
// through SendSendCmdData. Texts sit in CDATA sections and ids in escaped
// attributes, so no viewer text can add an element. Chat and question texts
// stay out of the log (the diagnosis logs are uploaded).
//
// The CDN player's side of the control vocabulary: the session's metadata
// carries the module form of the commands, read by the common dispatcher,
// which calls back here for what this player does itself.
//
// The CDN player's audio and video switches and its speaker mode. Closed
// video is kept in a capped cache from the last key frame on; reopening
// replays it, through the H.264 decoder on the pipeline's decode thread
// (posted there in order, so it never overlaps that thread's decoding) or as Annex B
// to the application in pass-through mode. While the viewer speaks, the
// stream's audio is muted and its video skips the pacing buffer.
// Player thread only.
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "core/base/data_package.h"
#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/thread_check.h"
#include "core/base/time_value.h"
#include "core/cdn/cdn_player.h"
#include "core/live/common/channel/live_invite_answer.h"
#include "core/live/common/channel/live_user_lookup.h"
#include "core/live/common/channel/live_viewer_xml.h"

int CRtmpCDNPlayer::SendUserStatus() {
    return SendSendCmdData(LiveUserStatusXml("focus", m_channel.userStatus.Get()));
}

int CRtmpCDNPlayer::ChatToAll(const std::string& strText, const std::string& strRichText,
                              const std::string& strMsgId, const std::string&, const std::string&) {
    QV_CHECK_THREAD(m_est);
    return Chat(strText, strRichText, strMsgId, m_channel.publicChatId, 1);
}

int CRtmpCDNPlayer::Chat(const std::string& strText, const std::string& strRichText,
                         const std::string& strMsgId, DWORD dwReceiver, const std::string&,
                         const std::string&) {
    QV_CHECK_THREAD(m_est);
    return Chat(strText, strRichText, strMsgId, dwReceiver, 0);
}

int CRtmpCDNPlayer::Chat(const std::string& strText, const std::string& strRichText,
                         const std::string& strMsgId, DWORD dwReceiver, BYTE bGroup) {
    QV_CHECK_THREAD(m_est);
    if (m_channel.chatMuted)
        return RV_ERROR_FAILURE;
    std::string xml = kLiveXmlHead;
    xml += "<module name=\"";
    xml += bGroup ? "groupchat" : "chat";
    xml += "\" userid=\"" + std::to_string(dwReceiver) + "\"><ems type=\"chat\"";
    xml += LiveXmlAttribute("id", strMsgId);
    xml += " sender=\"" + m_channel.viewerName.Xml() + "\"";
    xml += " senderid=\"" + std::to_string(m_dwSessionUserId) + "\"";
    xml += " senderId=\"" + std::to_string(static_cast<uint64_t>(m_channel.userId)) + "\"";
    xml += " sendTime=\"" + std::to_string(static_cast<uint64_t>(get_tick_count())) + "\">";
    xml += LiveXmlCData(strText);
    xml += "<richtext>" + LiveXmlCData(strRichText) + "</richtext></ems></module>";
    QV_LOG_INFO_THIS("chat id=" << strMsgId << ", group=" << int(bGroup) << ", to=" << dwReceiver
                                << ", text length=" << strText.size()
                                << ", rich length=" << strRichText.size());
    return SendSendCmdData(xml);
}

int CRtmpCDNPlayer::Question(const std::string& strId, const std::string& strText) {
    QV_CHECK_THREAD(m_est);
    if (m_channel.chatMuted)
        return RV_ERROR_FAILURE;
    return SendSendCmdData(LiveQuestionXml(m_channel.userId, strId, m_channel.viewerName.Name(), strText));
}

int CRtmpCDNPlayer::SameQuestion(const std::string& strId) {
    QV_CHECK_THREAD(m_est);
    if (m_channel.chatMuted)
        return RV_ERROR_FAILURE;
    return SendSendCmdData(LiveSameQuestionXml(m_channel.userId, strId, m_channel.viewerName.Name()));
}

int CRtmpCDNPlayer::VoteSubmit(const std::string& strXml) {
    QV_CHECK_THREAD(m_est);
    return SendSendCmdData(strXml);
}

int CRtmpCDNPlayer::HandleInvite(DWORD nType, BOOL bIsAccept) {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("nType=" << nType << ", bIsAccept=" << int(bIsAccept));
    if (!m_channel.transport)
        return RV_ERROR_FAILURE;
    return LiveAnswerInvite(*this, m_channel.wrapper, nType, bIsAccept, [this](bool audio, bool video) {
        if (video)
            m_bIsPublishVideo = 1;
        if (audio) {
            m_bIsPublishAudio = 1;
            StartSpeakerAudio(1);
        }
    });
}

int CRtmpCDNPlayer::HandleRollCall(BOOL bAnswer) {
    QV_CHECK_THREAD(m_est);
    if (m_channel.rollCallType == "rollCall") {
        m_channel.userStatus.base = bAnswer ? 0x200 : 0x600;
        return SendSendCmdData(LiveUserStatusXml("rollcall", m_channel.userStatus.Get()));
    }
    if (m_channel.rollCallType == "rollCall2") {
        if (!bAnswer)
            return 0;
        std::string xml;
        if (!LiveRollCall2AckXml(static_cast<uint64_t>(m_channel.userId), m_channel.rollCallSender, xml)) {
            QV_LOG_WARN_THIS("rollCall2 sender is not a number: " << m_channel.rollCallSender);
            return RV_ERROR_FAILURE;
        }
        return SendSendCmdData(xml);
    }
    QV_LOG_WARN_THIS("unknow m_strRollCallType=" << m_channel.rollCallType);
    return RV_ERROR_FAILURE;
}

int CRtmpCDNPlayer::HandUp(BOOL bRaise) {
    QV_CHECK_THREAD(m_est);
    if (!m_channel.transport)
        return RV_ERROR_FAILURE;
    m_channel.userStatus.handUp = bRaise ? 1 : 0;
    SendUserStatus();
    return 0;
}

int CRtmpCDNPlayer::DlFileShare(const std::string& strUrl, const std::string& strSavePath) {
    QV_CHECK_THREAD(m_est);
    // The URL and path stay with the running download; a second call while
    // it runs is refused by the request and stores nothing.
    return m_channel.fileShare.Start(strUrl, strSavePath);
}

int CRtmpCDNPlayer::GetUserInfoById(const LONGLONG* pllUserID, DWORD dwUserNum) {
    QV_CHECK_THREAD(m_est);
    return LiveLookUpUsers(*this, pllUserID, dwUserNum,
                           [this](const std::string& xml) { return SendSendCmdData(xml); });
}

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

int CRtmpCDNPlayer::CloseAudio(BOOL bClose) {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("bClose=" << int(bClose) << ", m_bNoAudio=" << m_bNoAudio.load()
                               << ", m_bIsSpeaker=" << int(m_bIsSpeaker));
    // While speaking the speaker state owns the switch.
    if (!m_bIsSpeaker)
        m_bNoAudio = bClose != FALSE;
    return 0;
}

int CRtmpCDNPlayer::CloseVideo(BOOL bClose) {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("bClose=" << int(bClose) << ", m_bNoVideo=" << m_bNoVideo.load());
    if (bClose && !m_bNoVideo) {
        m_videoCache.Start();
    } else if (!bClose && m_bNoVideo) {
        const DWORD stamp = m_videoCache.LastStamp();
        std::list<std::string> frames = m_videoCache.Stop();
        QV_LOG_INFO_THIS("Decode cache list start,len=" << frames.size());
        bool first = true;
        for (std::string& frame : frames) {
            if (m_bRawH264)
                PassThrough(first ? AVC_KEY_FRAME : AVC_INTER_FRAME, frame, stamp);
            else
                m_decode.DecodeFrame(first ? CLiveDecodePipeline::CVideoMsg::kKeyFrame
                                           : CLiveDecodePipeline::CVideoMsg::kOtherFrame,
                                     std::move(frame), stamp, true);
            first = false;
        }
        QV_LOG_INFO_THIS("Decode cache list end");
    }
    m_bNoVideo = bClose != FALSE;
    return 0;
}

int CRtmpCDNPlayer::StartSpeakerAudio(BYTE isSpeaker) {
    QV_LOG_INFO_THIS("isSpeaker=" << int(isSpeaker) << ", m_bIsSpeaker=" << int(m_bIsSpeaker)
                                  << ", m_bNoAudio=" << m_bNoAudio.load()
                                  << ", m_LastAudio=" << int(m_LastAudio));
    if (isSpeaker && !m_bIsSpeaker) {
        m_LastAudio = m_bNoAudio ? 1 : 0;
        m_bIsSpeaker = 1;
        m_bNoAudio = true;
        // Taken out first: routing may reach the sink, which may call back.
        std::list<CBufferData> buffered;
        buffered.swap(m_listBuffer);
        for (CBufferData& item : buffered) {
            if (!item.bAudio && item.pData && item.pData->GetPackageLength() > 0)
                HandleAVData_i(*item.pData, 0, item.dwTimeStamp);
        }
        if (m_bBuffering) {
            m_bBuffering = 0;
            CallLiveSink([](IRtmpPlayerSink& sink) { sink.OnBuffer(FALSE); });
        }
    } else if (!isSpeaker && m_bIsSpeaker) {
        m_bIsSpeaker = 0;
        m_bNoAudio = m_LastAudio != 0;
        // The buffering report waits a full second from here.
        m_dwLastDataTime = GetMyTick();
    }
    return 0;
}

int CRtmpCDNPlayer::StartSpeaker(BYTE isSpeaker, DWORD dwPublishAVType) {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("isSpeaker=" << int(isSpeaker) << ", m_bIsSpeaker=" << int(m_bIsSpeaker)
                                  << ", dwPublishAVType=" << dwPublishAVType << ", m_bNoAudio="
                                  << m_bNoAudio.load() << ", m_LastAudio=" << int(m_LastAudio));
    const bool audio = dwPublishAVType == 1 || dwPublishAVType == 3;
    const bool video = dwPublishAVType == 2 || dwPublishAVType == 3;
    const BYTE on = isSpeaker ? 1 : 0;
    if (audio) {
        m_channel.userStatus.audioInvited = on;
        m_channel.userStatus.audioAccepted = on;
        SendUserStatus();
        m_bIsPublishAudio = on;
    }
    if (video) {
        m_channel.userStatus.videoInvited = on;
        m_channel.userStatus.videoAccepted = on;
        SendUserStatus();
        m_bIsPublishVideo = on;
    }
    if (m_channel.wrapper) {
        if (audio)
            m_channel.wrapper->OnChangePublishStatus(1, on ? 0 : 1);
        if (video && m_channel.wrapper)
            m_channel.wrapper->OnChangePublishStatus(0, on ? 0 : 1);
    }
    if (audio)
        StartSpeakerAudio(on);
    return 0;
}

int CRtmpCDNPlayer::GetAudioType(BYTE& type) {
    QV_CHECK_THREAD(m_est);
    const DWORD status = m_playstatus_rtmp;
    const DWORD sound = m_soundType;
    QV_LOG_INFO_THIS("m_playstatus_rtmp=" << status << ", m_soundType=" << sound);
    if (status != MS_PLAYING)
        return RV_ERROR_FAILURE;
    if (sound == 10) {
        type = 1;
        return 0;
    }
    if (sound == 11) {
        type = 0;
        return 0;
    }
    return RV_ERROR_FAILURE;
}
