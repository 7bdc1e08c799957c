/*
 * Implements the live facade. Join and DTJoin check and store the join record, then ping the load
 * balancer, whose answer decides the player to make, and the player's OnJoin result goes on to the
 * caller's sink. A refused RTMP join and a player's reconnect both retire the current player and
 * ping again, each setting the protocol preference its own way. Retired players are left at once
 * and deleted later from m_retireTimer. OnTimer dispatches the ping retry, the speaker restart,
 * the keep-alive report, the retirement and the self-deletion timers, and m_sinkLock guards each
 * use of m_pSink.
 */
#include "core/live/live_player_wrapper.h"

#include <time.h>

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/thread_check.h"
#include "core/base/util/util_api.h"
#include "core/play/live_text_rules.h"

namespace {

// Returns the URL-encoded form of text in a new string; conference names are stored in this form.
std::string UrlEncoded(const std::string& text) {
    std::string out;
    CUtilAPI::URLEncode(text.data(), static_cast<DWORD>(text.size()), out);
    return out;
}

// Milliseconds since the epoch from CLOCK_REALTIME: seconds times 1000 plus nanoseconds divided by
// a million, so 12 s and 345678901 ns give 12345.
uint64_t WallClockMs() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

} // namespace

CLivePlayerWrapper::CLivePlayerWrapper(LONGLONG llSiteID, LONGLONG llUserID, const std::string& strUserName,
                                       const std::string& strAlbAddress, VideoRawType videoRawType,
                                       AudioSampleSizeType audioSampleSizeType, BOOL bMobile,
                                       const std::string& strCacheDir, const std::string& strReportUrl,
                                       BOOL bDocByData, BOOL bDocBySWF, DWORD dwDeviceType,
                                       BOOL supportMultiInst)
    : m_strAlbAddress(strAlbAddress), m_strReportUrl(strReportUrl), m_strCacheDir(strCacheDir),
      m_videoRawType(videoRawType), m_audioSampleSizeType(audioSampleSizeType), m_bMobile(bMobile),
      m_bDocByData(bDocByData), m_bDocBySWF(bDocBySWF), m_dwDeviceType(dwDeviceType),
      m_supportMultiInst(supportMultiInst) {
    m_join.siteId = llSiteID;
    m_join.userId = llUserID;
    // The stored name has special emoji removed, and the raw name is logged only when stripping
    // changed it.
    m_join.userName = NameStripSpecialEmoji(strUserName);
    if (m_join.userName != strUserName)
        QV_LOG_INFO_THIS("strUserName=" << strUserName << ",m_strUserName=" << m_join.userName);
    QV_LOG_INFO_THIS("llSiteID=" << static_cast<long long>(llSiteID)
                                 << ",llUserID=" << static_cast<long long>(llUserID)
                                 << ",strAlbAddress=" << strAlbAddress << ",strCacheDir=" << strCacheDir
                                 << ",strReportUrl=" << strReportUrl << ",dwDeviceType=" << dwDeviceType);
}

CLivePlayerWrapper::~CLivePlayerWrapper() {
    // Leave runs first, so the timers, the ping, the speaker and the sink are stopped before any
    // object is deleted.
    Leave(0);
    QV_LOG_INFO_THIS("destory begin... m_playType=" << m_playType);
    m_pSpeakerSink = nullptr;
    m_ping.Cancel();
    if (m_livePlayer) {
        CLockObjT<CMutexWrapper> guard(m_sinkLock);
        m_pSink = nullptr;
        m_livePlayer->Leave(0);
        delete m_livePlayer;
        m_livePlayer = nullptr;
    }
    DeleteSpeaker();
    // m_retireTimer is cancelled before the retired list is emptied, so it cannot fire later;
    // players retired while no timer was available are deleted here.
    m_retireTimer.Cancel();
    DeleteRetiredPlayers();
    m_trackTimer.Cancel();
    m_deleteTimer.Cancel();
    QV_LOG_INFO_THIS("destory end...");
}

int CLivePlayerWrapper::Join(IRtmpPlayerSink* sink, ServiceType serviceType, const std::string& strConfID,
                             const std::string& strName, const std::string& strUserAppData, BOOL bUseHttp,
                             RateValue rate, BOOL bForceFlv) {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("sink=" << static_cast<const void*>(sink)
                             << ",serviceType=" << static_cast<int>(serviceType) << ",strConfID=" << strConfID
                             << ",strName=" << strName << ",strUserAppData=" << strUserAppData
                             << ",bUseHttp=" << bUseHttp << ",rate=" << static_cast<unsigned>(rate)
                             << ",bForceFlv=" << bForceFlv);
    // Join needs both a sink and a conference id; DTJoin checks only the sink.
    if (!sink || strConfID.empty())
        return RV_ERROR_FAILURE;
    // AcceptJoin can refuse (no balancer address, or a join not yet left) before any field of the
    // record is overwritten.
    const int rv = AcceptJoin(sink, bUseHttp);
    if (rv != RV_OK)
        return rv;
    m_join.serviceType = serviceType;
    m_join.confId = strConfID;
    m_join.userAppData = strUserAppData;
    // Stored URL-encoded, as are both session names in DTJoin.
    m_join.confName = UrlEncoded(strName);
    // A class joined before with DTJoin is over: this player joins plainly.
    m_join.doubleTeacher = false;
    StartJoin(rate, bForceFlv);
    return RV_OK;
}

int CLivePlayerWrapper::DTJoin(IRtmpPlayerSink* sink, ServiceType serviceType,
                               const std::string& strMainConfID, const std::string& strMainConfName,
                               const std::string& strSubConfID, const std::string& strSubConfName,
                               const DoubleTeacherStatus& status, const std::string& strGroupID,
                               const std::string& strGroupName, const std::string& strUserAppData,
                               BOOL bUseHttp, RateValue rate, BOOL bForceFlv) {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("sink=" << static_cast<const void*>(sink)
                             << ",serviceType=" << static_cast<int>(serviceType)
                             << ",strMainConfID=" << strMainConfID << ",strMainConfName=" << strMainConfName
                             << ",strSubConfID=" << strSubConfID << ",strSubConfName=" << strSubConfName
                             << ",status=" << status.status << ",strGroupID=" << strGroupID
                             << ",strGroupName=" << strGroupName << ",bUseHttp=" << bUseHttp
                             << ",rate=" << static_cast<unsigned>(rate) << ",bForceFlv=" << bForceFlv);
    if (!sink)
        return RV_ERROR_FAILURE;
    const int rv = AcceptJoin(sink, bUseHttp);
    if (rv != RV_OK)
        return rv;
    m_join.serviceType = serviceType;
    m_join.mainConfId = strMainConfID;
    m_join.mainConfName = UrlEncoded(strMainConfName);
    m_join.subConfId = strSubConfID;
    m_join.subConfName = UrlEncoded(strSubConfName);
    m_join.groupId = strGroupID;
    m_join.groupName = strGroupName;
    m_join.userAppData = strUserAppData;
    m_join.doubleTeacher = true;
    m_join.SwitchTo(status.status);
    StartJoin(rate, bForceFlv);
    return RV_OK;
}

int CLivePlayerWrapper::AcceptJoin(IRtmpPlayerSink* sink, BOOL bUseHttp) {
    if (m_strAlbAddress.empty()) {
        QV_LOG_ERROR_THIS("no load-balancer address, nothing to ask");
        return RV_ERROR_INVALID_ARG;
    }
    // m_bJoining stays true until Leave, so a second Join without a Leave in between gets
    // RV_ERROR_INVALID_STATE.
    if (m_bJoining) {
        QV_LOG_ERROR_THIS("already joining or joined, Leave first");
        return RV_ERROR_INVALID_STATE;
    }
    {
        CLockObjT<CMutexWrapper> guard(m_sinkLock);
        m_pSink = sink;
    }
    m_bJoining = true;
    // Both flags start from the caller's choice. A refused RTMP join sets m_bUseHttpNow to true,
    // and Failover sets it back to m_bUseHttpFirst.
    m_bUseHttpFirst = m_bUseHttpNow = bUseHttp != 0;
    return RV_OK;
}

void CLivePlayerWrapper::StartJoin(RateValue rate, BOOL bForceFlv) {
    // RATE_NORMAL keeps whatever rate an earlier join left in m_rate.
    if (rate != RATE_NORMAL)
        m_rate = rate;
    m_playType = bForceFlv ? PLAY_TYPE_HLS : PLAY_TYPE_RTMP;
    // A pending ping retry is cancelled so that it cannot send a second ping alongside this one.
    m_pingTimer.Cancel();
    Ping();
}

void CLivePlayerWrapper::OnJoin(RET_CODE code, const std::string& strText) {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("code=" << code << ",m_speaker=" << static_cast<const void*>(m_speaker)
                             << ",m_strIdcId=" << m_strIdcId << ",m_playType=" << m_playType);
    // A result that arrives after Leave has cleared m_bJoining is dropped, so the sink never hears
    // of a join the owner gave up.
    if (!m_bJoining) {
        QV_LOG_WARN_THIS("join result after Leave, dropped, code=" << code);
        return;
    }
    if (code == RET_JOIN_OK) {
        m_bJoined = true;
        // Keep-alive reports start 15 s after a successful join.
        m_trackTimer.Schedule(this, CTimeValueWrapper(15, 0), 0);
        if (!strText.empty()) {
            m_strTrackId = strText;
        } else {
            // When the player gives no track id, the wall clock in milliseconds minus its first
            // four digits is used, so 1234567890123 gives 567890123; a value of four digits or
            // fewer gives an empty id.
            std::string now = std::to_string(WallClockMs());
            m_strTrackId = now.size() > 4 ? now.substr(4) : std::string();
        }
        ReportDataTracking(m_strReportUrl, "userJoin");
        // A speaker that existed before this player is restarted at once against the new join.
        if (m_speaker)
            ScheduleSpeakerRestart(0);
        // The closed audio and video choices are applied again, since this player may be a
        // replacement made after they were set.
        if (m_livePlayer) {
            if (m_bCloseAudio)
                m_livePlayer->CloseAudio(1);
            if (m_bCloseVideo)
                m_livePlayer->CloseVideo(1);
        }
    } else if (code == RET_JOIN_REFUSED && m_playType == PLAY_TYPE_RTMP) {
        // The RTMP player could not get through: fall back through a new ping
        // that prefers the WebSocket player, without telling the sink.
        m_bFailover = m_bJoined;
        // Because m_bFailover copies m_bJoined, the retry counts as a failover only once some join
        // has succeeded; the next ping prefers the WebSocket player.
        m_bUseHttpNow = true;
        RetirePlayer();
        Ping();
        return;
    }
    // Success, a refusal by a non-RTMP player and every other code reach the sink through
    // NotifyJoin.
    NotifyJoin(code);
}

// The player stays, but a speaker publisher, if one exists, is restarted at once against the
// rejoined channel.
void CLivePlayerWrapper::OnJoin2(const std::string& /*strText*/) {
    QV_CHECK_THREAD(m_est);
    if (m_speaker)
        ScheduleSpeakerRestart(0);
}

void CLivePlayerWrapper::OnReconnecting() {
    QV_CHECK_THREAD(m_est);
    Failover();
}

void CLivePlayerWrapper::Failover() {
    if (!m_bJoining) {
        // Nothing to replace: the owner has left (or never joined).
        QV_LOG_WARN_THIS("not joined, no failover, m_strIdcId=" << m_strIdcId);
        return;
    }
    QV_LOG_WARN_THIS("m_playType=" << m_playType << ",m_bUseHttpFirst=" << m_bUseHttpFirst
                                   << ",m_bUseHttpNow=" << m_bUseHttpNow);
    {
        CLockObjT<CMutexWrapper> guard(m_sinkLock);
        // The sink hears OnReconnecting before anything is torn down.
        if (m_pSink)
            m_pSink->OnReconnecting();
    }
    // The pending ping, its retry timer and any scheduled speaker restart are cancelled, so none
    // of them acts on the player being replaced.
    m_ping.Cancel();
    m_pingTimer.Cancel();
    m_speakerTimer.Cancel();
    m_bFailover = true;
    // The protocol preference returns to the caller's first choice, undoing the WebSocket switch
    // made by a refused RTMP join.
    m_bUseHttpNow = m_bUseHttpFirst;
    RetirePlayer(); // the play type stays: an HLS session stays on HLS
    StopSpeaker();
    Ping();
}

void CLivePlayerWrapper::SetUserStatus(UserStatus& status) {
    QV_CHECK_THREAD(m_est);
    m_userStatus = status;
}

void CLivePlayerWrapper::OnLeave() {
    QV_CHECK_THREAD(m_est);
    // Only the keep-alive reports stop; the player object is not deleted here.
    m_trackTimer.Cancel();
}

int CLivePlayerWrapper::Leave(int reason) {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("reason=" << reason << ",m_livePlayer=" << static_cast<const void*>(m_livePlayer)
                               << ",m_speaker=" << static_cast<const void*>(m_speaker));
    // The timers are cancelled first, so none of them can ping, restart the speaker or delete the
    // facade while it leaves.
    m_pingTimer.Cancel();
    m_speakerTimer.Cancel();
    m_deleteTimer.Cancel();
    m_pSpeakerSink = nullptr;
    // The IDC id and the failover flag are cleared, while m_bJoined, the user status, the rate and
    // the closed audio and video choices are kept for the next join.
    m_strIdcId.clear();
    m_bFailover = false;
    m_ping.Cancel();
    // The player is left but not deleted, and it stays in m_livePlayer.
    if (m_livePlayer)
        m_livePlayer->Leave(reason);
    StopSpeaker();
    m_trackTimer.Cancel();
    {
        CLockObjT<CMutexWrapper> guard(m_sinkLock);
        m_pSink = nullptr;
    }
    // Cleared last, after the sink, so results that players report later are dropped by OnJoin and
    // Failover.
    m_bJoining = false;
    return RV_OK;
}

void CLivePlayerWrapper::DestroySelfDelay() {
    QV_CHECK_THREAD(m_est);
    // Leave cancels m_deleteTimer, so the timer is scheduled again afterwards for 2 s.
    Leave(0);
    m_deleteTimer.Cancel();
    m_deleteTimer.Schedule(this, CTimeValueWrapper(2, 0), 1);
}

void CLivePlayerWrapper::OnTimer(CTimerWrapper* timer) {
    if (timer == &m_pingTimer) {
        Ping();
    } else if (timer == &m_speakerTimer) {
        QV_LOG_INFO_THIS("speaker reconnect, m_speaker=" << static_cast<const void*>(m_speaker));
        RestartSpeaker();
    } else if (timer == &m_trackTimer) {
        ReportDataTracking(m_strReportUrl, "keepAlive");
    } else if (timer == &m_retireTimer) {
        DeleteRetiredPlayers();
    } else if (timer == &m_deleteTimer) {
        delete this; // the last thing done: the timer that fired is a member
    }
}

void CLivePlayerWrapper::RetirePlayer() {
    if (!m_livePlayer)
        return;
    CLivePlayerBase* player = m_livePlayer;
    m_livePlayer = nullptr;
    player->Leave(0);
    m_retiredPlayers.push_back(player);
    // When no timer can be scheduled, the player waits in m_retiredPlayers until the destructor
    // deletes it.
    if (m_retireTimer.Schedule(this, CTimeValueWrapper::s_zero, 1) == RV_ERROR_NOT_AVAILABLE) {
        QV_LOG_WARN_THIS("no timer on this thread, player kept until the facade goes");
    }
}

void CLivePlayerWrapper::DeleteRetiredPlayers() {
    std::vector<CLivePlayerBase*> players;
    // Swapping empties m_retiredPlayers before any delete runs, so the loop walks a local list
    // that later retirements cannot change.
    players.swap(m_retiredPlayers);
    for (CLivePlayerBase* player : players)
        delete player;
}

void CLivePlayerWrapper::NotifyJoin(RET_CODE code) {
    CLockObjT<CMutexWrapper> guard(m_sinkLock);
    // The sink gets the facade's IDC id, not the text the player passed to OnJoin.
    if (m_pSink)
        m_pSink->OnJoin(code, m_strIdcId);
}

void CLivePlayerWrapper::ReportDataTracking(const std::string& strUrl, const std::string& strType) {
    QV_CHECK_THREAD(m_est);
    // Without a report address, nothing is built or sent.
    if (strUrl.empty())
        return;
    CDataTrackingFields fields;
    fields.type = strType;
    fields.webcastId = m_join.confId;
    fields.userId = static_cast<uint64_t>(m_join.userId);
    fields.timestampMs = WallClockMs();
    fields.id = m_strTrackId;
    fields.nickName = m_join.userName;
    fields.userData = m_join.userAppData;
    // The JSON is built outside the lock, which is held only for the hand-off to the sink; without
    // a sink, the report is dropped.
    std::string json = FormatDataTracking(fields);
    QV_LOG_INFO_THIS("strUrl=" << strUrl << ",json=" << json);
    CLockObjT<CMutexWrapper> guard(m_sinkLock);
    if (m_pSink)
        m_pSink->OnReportDataTracking(strUrl, json);
}
