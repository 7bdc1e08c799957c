// The RTMP player's roster and users: the roster lists the session sends,
// the look-up of users by id (from the common user cache, the rest asked of
// the server), renaming the viewer, the viewer's answer to an invitation to
// speak and the organiser's broadcast state. Main task thread only.
#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/thread_check.h"
#include "core/base/time_value.h"
#include "core/base/util/util_api.h"
#include "core/live/rtmp_player/rtmp_player.h"
#include "core/media/rtmp/rtmp_invoke.h"

// Applies roster text to m_userInfo through LiveApplyRoster, and answers user look-ups from that
// cache. Users the cache cannot give are requested from the server in one sendEms message.
// ChangeUserName commits the new name locally only after the server message is sent. HandleInvite
// sets the invited and accepted bits of m_userStatus, sends them and starts publishing on
// acceptance. OnBroadcastStatus empties the media queue and tells the sink whether the organiser
// is broadcasting.
void CRtmpPlayer::OnRoster(const std::string strRoster) {
    LiveApplyRoster(*this, m_userInfo, strRoster);
}

int CRtmpPlayer::GetUserInfoById(const LONGLONG* pllUserID, DWORD dwUserNum) {
    QV_CHECK_THREAD(m_est);
    std::vector<CUserInfo> found;
    std::string request;
    // Bad input is only logged; LookupUsers still runs with the same values.
    if (!pllUserID || dwUserNum == 0)
        QV_LOG_WARN_THIS("error parameters pllUserID=" << static_cast<const void*>(pllUserID) << ",dwUserNum="
                                                       << dwUserNum << ",and callback all user.");
    m_userInfo.LookupUsers(pllUserID, dwUserNum, get_tick_count(), found, request);
    // Users found in the cache reach the sink before any server request is made.
    CLockObjT<CMutexWrapper> guard(m_sinkLock);
    if (m_pSink && !found.empty())
        m_pSink->OnGetUserInfoById(found.data(), static_cast<DWORD>(found.size()));
    // When every user came from the cache, the call ends with 0 and needs no client.
    if (request.empty())
        return 0;
    QV_LOG_INFO_THIS("m_rtmp_client=" << static_cast<void*>(m_rtmp_client.Get())
                                      << ",send buffer=" << request);
    // Cached users have already been delivered even when this returns RV_ERROR_FAILURE.
    if (!m_rtmp_client)
        return RV_ERROR_FAILURE;
    CRtmpInvoke invoke("sendEms", static_cast<unsigned int>(m_rtmp_client->GetInvokeID()));
    CAmfNull null;
    CAmfNumber zero(0);
    CAmfString text(request);
    invoke.AddParam(&null);
    invoke.AddParam(&zero);
    invoke.AddParam(&text);
    return m_rtmp_client->SendInvoke(invoke);
}

int CRtmpPlayer::ChangeUserName(const std::string& strName) {
    QV_CHECK_THREAD(m_est);
    if (!m_rtmp_client)
        return RV_ERROR_FAILURE;
    CRtmpInvoke invoke("rosterinfoSubmit", static_cast<unsigned int>(m_rtmp_client->GetInvokeID()));
    CAmfString name(strName);
    invoke.AddParam(&name);
    const int result = m_rtmp_client->SendInvoke(invoke);
    // On a failed send, the stored name and its XML form stay unchanged.
    if (result != 0) {
        QV_LOG_ERROR_THIS("rtmp client send invoke failed");
        return result;
    }
    m_join.userName = strName;
    m_strUserNameXml.clear();
    CUtilAPI::XMLSCEncode(strName, m_strUserNameXml);
    return RV_OK;
}

int CRtmpPlayer::HandleInvite(DWORD nType, BOOL bIsAccept) {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("nType=" << nType << ", bIsAccept=" << int(bIsAccept));
    if (!m_rtmp_client || (m_playstatus != PS_JOINED && m_playstatus != PS_PLAYING))
        return RV_ERROR_FAILURE;
    if (nType < 1 || nType > 3) {
        QV_LOG_WARN_THIS("unknow nType " << nType);
        return RV_ERROR_FAILURE;
    }
    // For example, nType 3 makes both true, 1 gives audio only and 2 gives video only.
    const bool audio = nType != 2;
    const bool video = nType != 1;
    // Declining clears only the invited bits; the accepted bits keep their value.
    if (!bIsAccept) {
        if (audio)
            m_userStatus.audioInvited = 0;
        if (video)
            m_userStatus.videoInvited = 0;
        SendUserStatus();
        return RV_OK;
    }
    // The facade hears of the publish change before the status goes out and publishing starts.
    if (m_pWrapper) {
        if (audio)
            m_pWrapper->OnChangePublishStatus(1, 0);
        if (video)
            m_pWrapper->OnChangePublishStatus(0, 0);
    }
    if (audio)
        m_userStatus.audioInvited = m_userStatus.audioAccepted = 1;
    if (video)
        m_userStatus.videoInvited = m_userStatus.videoAccepted = 1;
    SendUserStatus();
    if (video)
        m_bIsPublishVideo = true;
    if (audio) {
        m_bIsPublishAudio = true;
        StartSpeakerAudio(TRUE);
    }
    return RV_OK;
}

void CRtmpPlayer::OnBroadcastStatus(unsigned int dwStatus) {
    QV_LOG_INFO_THIS("dwStatus=" << dwStatus);
    // Status 3 tells the sink that broadcasting stopped. Any other status reports broadcasting,
    // unless the player is paused.
    if (dwStatus == 3) {
        CLockObjT<CMutexWrapper> guard(m_sinkLock);
        if (m_pSink)
            m_pSink->OnPublish(FALSE);
        m_media.Clear();
        return;
    }
    m_media.Clear();
    CLockObjT<CMutexWrapper> guard(m_sinkLock);
    if (m_pSink && !IsPause())
        m_pSink->OnPublish(TRUE);
}
