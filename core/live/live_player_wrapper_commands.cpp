// The facade's commands: forwarded to the current player, with the emoji rule,
// the remembered choices, the data-tracking reports, rate switching and the
// data-centre choice.
#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/thread_check.h"
#include "core/live/live_player_wrapper.h"
#include "core/play/live_text_rules.h"

namespace {

// Answer of an IsPause without a player (reads as true).
constexpr BOOL kPausedWithoutPlayer = 17;

// Returns the text after TextStripSpecialEmoji and logs the before and after only when stripping
// changed something, so unchanged texts leave no log line; self is only printed.
std::string CleanText(const void* self, const std::string& text) {
    std::string clean = TextStripSpecialEmoji(text);
    if (clean != text)
        QV_LOG_INFO("[this=" << self << "] text before=" << text << ",after=" << clean);
    return clean;
}

} // namespace

int CLivePlayerWrapper::ChatToAll(const std::string& strContent, const std::string& strRichtext,
                                  const std::string& strId, const std::string& toSubclass,
                                  const std::string& toGroup) {
    QV_CHECK_THREAD(m_est);
    if (!m_livePlayer)
        return RV_ERROR_FAILURE;
    // Both the plain and the rich text are cleaned before the report and the forward. The tracking
    // report goes out once a player exists and before its ChatToAll result is known, so a send
    // that then fails is still reported.
    std::string content = CleanText(this, strContent);
    std::string rich = CleanText(this, strRichtext);
    ReportDataTracking(m_strReportUrl, "submitChat");
    return m_livePlayer->ChatToAll(content, rich, strId, toSubclass, toGroup);
}

int CLivePlayerWrapper::Chat(const std::string& strContent, const std::string& strRichtext,
                             const std::string& strId, DWORD dwReceiverId, const std::string& toSubClass,
                             const std::string& toGroup) {
    QV_CHECK_THREAD(m_est);
    if (!m_livePlayer)
        return RV_ERROR_FAILURE;
    std::string content = CleanText(this, strContent);
    std::string rich = CleanText(this, strRichtext);
    // Same order as ChatToAll: the receiver id and the other ids pass through untouched, and only
    // the two texts are cleaned.
    ReportDataTracking(m_strReportUrl, "submitChatTo");
    return m_livePlayer->Chat(content, rich, strId, dwReceiverId, toSubClass, toGroup);
}

int CLivePlayerWrapper::Question(const std::string& strId, const std::string& strContent) {
    QV_CHECK_THREAD(m_est);
    if (!m_livePlayer)
        return RV_ERROR_FAILURE;
    // Only the question text is cleaned; strId passes unchanged.
    std::string content = CleanText(this, strContent);
    ReportDataTracking(m_strReportUrl, "submitQuestion");
    return m_livePlayer->Question(strId, content);
}

int CLivePlayerWrapper::SameQuestion(const std::string& strId) {
    QV_CHECK_THREAD(m_est);
    // No text is carried, so nothing is cleaned and no tracking report is made.
    return m_livePlayer ? m_livePlayer->SameQuestion(strId) : RV_ERROR_FAILURE;
}

int CLivePlayerWrapper::VoteSubmit(const std::string& strXml) {
    QV_CHECK_THREAD(m_est);
    if (!m_livePlayer)
        return RV_ERROR_FAILURE;
    // The whole vote XML goes through the emoji rule, markup included.
    std::string xml = CleanText(this, strXml);
    ReportDataTracking(m_strReportUrl, "submitVote");
    return m_livePlayer->VoteSubmit(xml);
}

int CLivePlayerWrapper::CloseAudio(BOOL bClose) {
    QV_CHECK_THREAD(m_est);
    // The choice is stored even when there is no player, so OnPublishInit can apply it to a
    // publisher that comes on air later. The speaker is told before the player.
    m_bCloseAudio = bClose != 0;
    if (!m_livePlayer)
        return RV_ERROR_FAILURE;
    SpeakerCloseAudio(bClose);
    return m_livePlayer->CloseAudio(bClose);
}

int CLivePlayerWrapper::CloseVideo(BOOL bClose) {
    QV_CHECK_THREAD(m_est);
    // Stored before the player check for the same reason as m_bCloseAudio; OnPublishInit reads it
    // when the publisher comes on air.
    m_bCloseVideo = bClose != 0;
    if (!m_livePlayer)
        return RV_ERROR_FAILURE;
    SpeakerCloseVideo(bClose);
    return m_livePlayer->CloseVideo(bClose);
}

int CLivePlayerWrapper::HandleInvite(DWORD type, BOOL bIsAccept) {
    QV_CHECK_THREAD(m_est);
    return m_livePlayer ? m_livePlayer->HandleInvite(type, bIsAccept) : RV_ERROR_FAILURE;
}

int CLivePlayerWrapper::HandleRollCall(BOOL bAnswer) {
    QV_CHECK_THREAD(m_est);
    return m_livePlayer ? m_livePlayer->HandleRollCall(bAnswer) : RV_ERROR_FAILURE;
}

int CLivePlayerWrapper::HandUp(BOOL bRaise) {
    QV_CHECK_THREAD(m_est);
    return m_livePlayer ? m_livePlayer->HandUp(bRaise) : RV_ERROR_FAILURE;
}

int CLivePlayerWrapper::DlFileShare(const std::string& strUrl, const std::string& strSavePath) {
    QV_CHECK_THREAD(m_est);
    return m_livePlayer ? m_livePlayer->DlFileShare(strUrl, strSavePath) : RV_ERROR_FAILURE;
}

int CLivePlayerWrapper::GetUserInfoById(const LONGLONG* userIds, DWORD count) {
    QV_CHECK_THREAD(m_est);
    return m_livePlayer ? m_livePlayer->GetUserInfoById(userIds, count) : RV_ERROR_FAILURE;
}

int CLivePlayerWrapper::ChangeUserName(const std::string& strName) {
    QV_CHECK_THREAD(m_est);
    if (!m_livePlayer)
        return RV_ERROR_FAILURE;
    int rv = m_livePlayer->ChangeUserName(strName);
    // The stored name changes only when the player accepts it. The next player built by
    // HandlePingResult and the next OpenSpeakerQuick publisher both take this name.
    if (rv == RV_OK)
        m_join.userName = strName;
    else
        QV_LOG_ERROR_THIS("change nickname failed,oldname=" << m_join.userName
                                                            << ",new nickname=" << strName);
    return rv;
}

int CLivePlayerWrapper::SetCdnLine(const std::string& strLine) {
    QV_CHECK_THREAD(m_est);
    if (!m_livePlayer)
        return RV_ERROR_FAILURE;
    int rv = m_livePlayer->SetCdnLine(strLine);
    // Kept only on success. HandlePingResult starts from this line when it chooses the line for
    // the next player, and keeps it unless that CDN comes back empty while the other does not.
    if (rv == RV_OK)
        m_strCdnLine = strLine;
    return rv;
}

int CLivePlayerWrapper::RequestPagePngFile() {
    QV_CHECK_THREAD(m_est);
    return m_livePlayer ? m_livePlayer->RequestPagePngFile() : RV_ERROR_FAILURE;
}

int CLivePlayerWrapper::Pause() {
    QV_CHECK_THREAD(m_est);
    return m_livePlayer ? m_livePlayer->Pause() : RV_ERROR_FAILURE;
}

int CLivePlayerWrapper::Resume() {
    QV_CHECK_THREAD(m_est);
    return m_livePlayer ? m_livePlayer->Resume() : RV_ERROR_FAILURE;
}

BOOL CLivePlayerWrapper::IsPause() {
    QV_CHECK_THREAD(m_est);
    return m_livePlayer ? m_livePlayer->IsPause() : kPausedWithoutPlayer;
}

int CLivePlayerWrapper::SwitchRate(RateValue rate) {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("rate=" << static_cast<unsigned>(rate) << ",m_playType=" << m_playType);
    // Stored before the player check, so the next player built by HandlePingResult receives it in
    // its parameters even when this call returns RV_ERROR_FAILURE.
    m_rate = rate;
    if (!m_livePlayer)
        return RV_ERROR_FAILURE;
    if (m_playType == PLAY_TYPE_HLS)
        return m_livePlayer->SwitchRate(rate);
    // Only the HLS player offers rates: replace the player without telling
    // the sink; the speaker keeps running.
    RetirePlayer();
    m_bFailover = true;
    m_playType = PLAY_TYPE_HLS;
    m_pingTimer.Cancel();
    // m_playType is now HLS, so the answer to this failover ping makes HandlePingResult choose HLS
    // unless the balancer answers playmode 1. The retry timer is cancelled first so that an older
    // scheduled ping cannot follow this one.
    Ping();
    return RV_OK;
}

int CLivePlayerWrapper::SetIdcId(const std::string& strIdcId) {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("strIdcId=" << strIdcId << ",m_strIdcId=" << m_strIdcId);
    // With no player and no failover under way there is nothing to restart, so the value waits for
    // the next ping exactly as given.
    if (!m_livePlayer && !m_bFailover) {
        m_strIdcId = strIdcId; // used by the next ping as given, "auto" included
        return RV_OK;
    }
    if (strIdcId == m_strIdcId)
        return RV_OK;
    // During a session, a value equal to the stored one returns without failing over. "auto"
    // clears the stored value, so the failover ping sends an empty idc.
    if (strIdcId == "auto")
        m_strIdcId.clear();
    else
        m_strIdcId = strIdcId;
    Failover();
    return RV_OK;
}

void CLivePlayerWrapper::ClearIdcId() {
    QV_CHECK_THREAD(m_est);
    // Clearing the data centre before failing over leaves the choice to the balancer, whereas
    // ResetIdcId fails over and keeps it. Either way, the answer's idcid may replace it
    // afterwards.
    m_strIdcId.clear();
    Failover();
}

void CLivePlayerWrapper::ResetIdcId() {
    QV_CHECK_THREAD(m_est);
    Failover();
}

void CLivePlayerWrapper::DTSwitchConference(DWORD status) {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("status=" << status);
    m_join.SwitchTo(status);
    // Reported as leaving live-on-demand: this clears m_bIsVod, so the speaker may be opened
    // again, and tells the sink.
    OnLiveDemand(FALSE);
}

void CLivePlayerWrapper::OnLiveDemand(BOOL bIsOpen) {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("bIsOpen=" << bIsOpen);
    // While m_bIsVod is true, both OpenSpeaker paths refuse to create a publisher.
    m_bIsVod = bIsOpen != 0;
    {
        // The sink pointer is read and called under m_sinkLock, as in HandlePingResult.
        CLockObjT<CMutexWrapper> guard(m_sinkLock);
        if (m_pSink)
            m_pSink->OnLiveDemand(bIsOpen);
    }
    // The application may still hold the publisher: stop it, never delete it.
    if (bIsOpen && m_speaker)
        StopSpeakerFromInside();
}
