// The viewer's chat, questions, votes, roll-call answers and raised hand as
// RTMP commands, the questions, answers, votes and addresses the session
// sends, and the download of a shared file. Main task thread only. Chat and
// question texts stay out of the log (the diagnosis logs are uploaded): ids
// and lengths are logged instead.
#include <cstdio>
#include <ctime>

#include "core/base/data_package.h"
#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/thread_check.h"
#include "core/base/time_value.h"
#include "core/live/rtmp_player/rtmp_player.h"
#include "core/media/rtmp/rtmp_invoke.h"

// Sends a public chat: the receiver is m_dwPubChatId, which the PUBLIC_CHAT_ID resource notice
// sets, and the message goes out as "sendEmsGroup".
int CRtmpPlayer::ChatToAll(const std::string& strText, const std::string& strRichText,
                           const std::string& strMsgId, const std::string& strToSubclass,
                           const std::string& strToGroup) {
    QV_CHECK_THREAD(m_est);
    return Chat(strText, strRichText, strMsgId, m_dwPubChatId, TRUE, strToSubclass, strToGroup);
}

// Sends a private chat to one receiver id. It passes FALSE for bPublic, so the command is
// "sendEms".
int CRtmpPlayer::Chat(const std::string& strText, const std::string& strRichText, const std::string& strMsgId,
                      DWORD dwReceiver, const std::string& strToSubclass, const std::string& strToGroup) {
    QV_CHECK_THREAD(m_est);
    return Chat(strText, strRichText, strMsgId, dwReceiver, FALSE, strToSubclass, strToGroup);
}

// Both chat forms end here. The text is wrapped in a document that also carries the sender name,
// user id, target subclass and group, and the current tick. That document is sent as the third
// parameter, after a null and the receiver number.
int CRtmpPlayer::Chat(const std::string& strText, const std::string& strRichText, const std::string& strMsgId,
                      DWORD dwReceiver, BOOL bPublic, const std::string& strToSubclass,
                      const std::string& strToGroup) {
    QV_CHECK_THREAD(m_est);
    // A muted viewer, or a player with no RTMP client, gets RV_ERROR_FAILURE and nothing is built
    // or sent.
    if (m_bMuted || !m_rtmp_client)
        return RV_ERROR_FAILURE;
    const std::string doc =
        LiveChatDocument(bPublic != FALSE, strMsgId, m_strUserNameXml, m_join.userId, strToSubclass,
                         strToGroup, get_tick_count(), strText, strRichText);
    QV_LOG_INFO_THIS("chat data id=" << strMsgId << ", public=" << int(bPublic) << ", to=" << dwReceiver
                                     << ", text length=" << strText.size()
                                     << ", rich length=" << strRichText.size());
    // Each chat invoke takes a fresh id from the client. The command name is the only thing that
    // tells the server whether the message is public or private.
    CRtmpInvoke invoke(bPublic ? "sendEmsGroup" : "sendEms",
                       static_cast<unsigned int>(m_rtmp_client->GetInvokeID()));
    CAmfNull null;
    // AMF has no integer type, so the receiver goes out as a double; every 32-bit DWORD fits in it
    // exactly.
    CAmfNumber receiver(static_cast<double>(dwReceiver));
    CAmfString text(doc);
    invoke.AddParam(&null);
    invoke.AddParam(&receiver);
    invoke.AddParam(&text);
    return m_rtmp_client->SendInvoke(invoke);
}

// Submits a new question as "qaSubmit" with the parameters null, question id, text, user id and
// user name, in that order. The mute rule of chat applies here too.
int CRtmpPlayer::Question(const std::string& strQuestionId, const std::string& strQuestion) {
    QV_CHECK_THREAD(m_est);
    if (m_bMuted || !m_rtmp_client)
        return RV_ERROR_FAILURE;
    // The user id goes out as decimal text, so a userId of 42 becomes "42".
    const std::string userId = std::to_string(m_join.userId);
    CRtmpInvoke invoke("qaSubmit", static_cast<unsigned int>(m_rtmp_client->GetInvokeID()));
    CAmfNull null;
    CAmfString id(strQuestionId), question(strQuestion), user(userId), name(m_join.userName);
    invoke.AddParam(&null);
    invoke.AddParam(&id);
    invoke.AddParam(&question);
    invoke.AddParam(&user);
    invoke.AddParam(&name);
    const int rv = m_rtmp_client->SendInvoke(invoke);
    QV_LOG_INFO_THIS("qId = " << strQuestionId << ", uId = " << userId << ", rv = " << rv);
    return rv;
}

// Joins an existing question as "qaAskSame". The parameters are the same as Question's without the
// question text.
int CRtmpPlayer::SameQuestion(const std::string& strQuestionId) {
    QV_CHECK_THREAD(m_est);
    if (m_bMuted || !m_rtmp_client)
        return RV_ERROR_FAILURE;
    const std::string userId = std::to_string(m_join.userId);
    CRtmpInvoke invoke("qaAskSame", static_cast<unsigned int>(m_rtmp_client->GetInvokeID()));
    CAmfNull null;
    CAmfString id(strQuestionId), user(userId), name(m_join.userName);
    invoke.AddParam(&null);
    invoke.AddParam(&id);
    invoke.AddParam(&user);
    invoke.AddParam(&name);
    const int rv = m_rtmp_client->SendInvoke(invoke);
    QV_LOG_INFO_THIS("qId = " << strQuestionId << ", uId = " << userId << ", rv = " << rv);
    return rv;
}

// Forwards one question with its answer to the sink. The log keeps ids, lengths and times only; if
// no sink is set, the answer is dropped.
void CRtmpPlayer::OnQaResponse(const std::string strQuestionId, const std::string strQuestion,
                               const std::string strQuestionOwner, const std::string strAnswerId,
                               const std::string strAnswer, const std::string strAnswerOwner,
                               unsigned int dwQuestionTime, unsigned int dwAnswerTime, int64_t llOwnerId,
                               BYTE bFlag) {
    QV_LOG_INFO_THIS("\nQuestionId = " << strQuestionId << "\nQuestion length = " << strQuestion.size()
                                       << "\nAnswerId = " << strAnswerId << "\nAnswer length = "
                                       << strAnswer.size() << "\nQuestionTime = " << dwQuestionTime
                                       << "\nAnswerTime = " << dwAnswerTime << "\nQaOwnerId = " << llOwnerId);
    // The sink pointer is read and called under m_sinkLock, so it cannot be replaced or cleared
    // between the null check and the call.
    CLockObjT<CMutexWrapper> guard(m_sinkLock);
    if (m_pSink)
        m_pSink->OnQA(strQuestionId, strQuestion, strQuestionOwner, strAnswerId, strAnswer, strAnswerOwner,
                      dwQuestionTime, dwAnswerTime, llOwnerId, bFlag);
}

// Parsing and applying the history is left to LiveApplyQaHistory; a false result only writes an
// error to the log.
void CRtmpPlayer::OnQaHistory(const std::string strHistory) {
    if (!LiveApplyQaHistory(*this, strHistory))
        QV_LOG_ERROR_THIS("invalid qa history " << strHistory);
}

// Unlike chat and questions, a vote is not refused when the viewer is muted. The XML goes out
// unchanged after a null parameter.
int CRtmpPlayer::VoteSubmit(const std::string& strXml) {
    QV_CHECK_THREAD(m_est);
    if (!m_rtmp_client)
        return RV_ERROR_FAILURE;
    CRtmpInvoke invoke("voteSubmit", 0, FALSE);
    CAmfNull null;
    CAmfString xml(strXml);
    invoke.AddParam(&null);
    invoke.AddParam(&xml);
    return m_rtmp_client->SendInvoke(invoke);
}

// The vote XML from the session reaches the sink as received.
void CRtmpPlayer::OnVote(const std::string strXml) {
    CLockObjT<CMutexWrapper> guard(m_sinkLock);
    if (m_pSink)
        m_pSink->OnVote(strXml);
}

void CRtmpPlayer::OnOpenUrl(const std::string strUrl) {
    QV_LOG_INFO_THIS("url=" << strUrl);
    CLockObjT<CMutexWrapper> guard(m_sinkLock);
    if (m_pSink)
        m_pSink->OnOpenUrl(strUrl);
}

// Answers a roll call in the form set by m_strRollCallType. Once the client check passes, every
// branch returns 0, including an unknown type.
int CRtmpPlayer::HandleRollCall(BOOL bAnswer) {
    QV_CHECK_THREAD(m_est);
    if (!m_rtmp_client)
        return RV_ERROR_FAILURE;
    if (m_strRollCallType == "rollCall") {
        // With "rollCall", the answer travels in the user status: 0x200 when answering and 0x600
        // when declining, sent at once by SendUserStatus.
        m_userStatus.base = bAnswer ? 0x200 : 0x600;
        SendUserStatus();
        return 0;
    }
    if (m_strRollCallType == "rollCall2") {
        // With "rollCall2", declining sends nothing at all.
        if (!bAnswer)
            return 0;
        // The fixed text is about 50 characters; a 64-bit id adds up to 20 digits and the time up
        // to 20 more, which is about 90 in all and under 160.
        char doc[160];
        std::snprintf(doc, sizeof(doc), "<ems type=\"rollCall2Ack\" senderId=\"%llu\" time=\"%ld\"></ems>",
                      static_cast<unsigned long long>(m_join.userId), static_cast<long>(time(nullptr)));
        CRtmpInvoke invoke("sendEms", static_cast<unsigned int>(m_rtmp_client->GetInvokeID()), FALSE);
        CAmfNull null;
        // The acknowledgement is a private "sendEms" addressed to the roll call's sender, not to
        // the public chat id.
        CAmfNumber sender(static_cast<double>(m_dwRollCallSender));
        CAmfString text{std::string(doc)};
        invoke.AddParam(&null);
        invoke.AddParam(&sender);
        invoke.AddParam(&text);
        m_rtmp_client->SendInvoke(invoke);
        return 0;
    }
    QV_LOG_WARN_THIS("unknow m_strRollCallType=" << m_strRollCallType);
    return 0;
}

// Raising or lowering the hand only changes the handUp flag. The whole user status is then sent
// again, including its current base value.
int CRtmpPlayer::HandUp(BOOL bRaise) {
    QV_CHECK_THREAD(m_est);
    if (!m_rtmp_client)
        return RV_ERROR_FAILURE;
    m_userStatus.handUp = bRaise ? 1 : 0;
    SendUserStatus();
    return 0;
}

int CRtmpPlayer::DlFileShare(const std::string& strUrl, const std::string& strPath) {
    QV_CHECK_THREAD(m_est);
    // A download that runs keeps its own address and path: a second one is
    // refused by the request and changes nothing.
    return m_fileShare.Start(strUrl, strPath);
}

// The sink takes a BOOL, so the bool result becomes TRUE or FALSE with the same address and path.
void CRtmpPlayer::OnFileShareDone(bool ok, const std::string& url, const std::string& path) {
    CLockObjT<CMutexWrapper> guard(m_sinkLock);
    if (m_pSink)
        m_pSink->OnFileShareDl(ok ? TRUE : FALSE, url, path);
}
