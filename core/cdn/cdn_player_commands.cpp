// The viewer's commands on the CDN player's command channel: chat, questions,
// votes, answers to invitations and roll calls, the raised hand, the user
// status word, user look-ups and shared-file downloads. Every XML text leaves
// through SendSendCmdData. Texts sit in CDATA sections and ids in escaped
// attributes, so no viewer text can add an element. Chat and question texts
// stay out of the log (the diagnosis logs are uploaded).
#include <cstdint>
#include <ctime>

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/thread_check.h"
#include "core/base/time_value.h"
#include "core/cdn/cdn_player.h"
#include "core/live/common/live_invite_answer.h"
#include "core/live/common/live_user_lookup.h"
#include "core/live/common/live_viewer_xml.h"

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
