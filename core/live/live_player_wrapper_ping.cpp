// The facade's load-balancer ping and the choice of the concrete player.
#include <vector>

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/live/live_player_wrapper.h"

// Every field comes from the join record, plus the failover flag and data centre. SetIdcId,
// ClearIdcId and SwitchRate therefore change what the next ping asks by setting m_strIdcId or
// m_bFailover before it is sent.
void CLivePlayerWrapper::Ping() {
    CPingQuery query;
    query.siteId = static_cast<uint64_t>(m_join.siteId);
    query.confId = m_join.confId;
    query.serviceType = static_cast<int32_t>(m_join.serviceType);
    query.userId = static_cast<uint64_t>(m_join.userId);
    query.failover = m_bFailover;
    query.idc = m_strIdcId;
    query.confNameEncoded = m_join.confName;
    std::string url = BuildPingUrl(m_strAlbAddress, query);
    // A ping still on its way is forgotten: only the newest answer counts.
    if (m_ping.InFlight())
        m_ping.Cancel();
    QV_LOG_INFO_THIS("Ping URL=" << url);
    int rv = m_ping.Send(url);
    if (rv != RV_OK) {
        // Refused at once (bad address, no connection): nothing will be
        // reported, so this counts as a failed answer.
        ++m_pingFailures;
        QV_LOG_ERROR_THIS("http request failed to start, rv=" << rv << ",failures=" << m_pingFailures);
        SchedulePingRetry();
    }
}

void CLivePlayerWrapper::SchedulePingRetry() {
    // Cancelling first keeps at most one retry pending. A failed start and a failed answer each
    // lead here and retry after 1 s, while m_pingFailures counts them.
    m_pingTimer.Cancel();
    m_pingTimer.Schedule(this, CTimeValueWrapper(1, 0), 1);
}

void CLivePlayerWrapper::OnPingFailed(int result, const std::string& body) {
    // Transport errors and answers that did not parse as a PingResult both count as failures and
    // retry after 1 s.
    ++m_pingFailures;
    if (result != RV_OK) {
        QV_LOG_ERROR_THIS("http request failed, code = " << result << ",failures=" << m_pingFailures);
    } else {
        m_pingTimer.Cancel();
        QV_LOG_INFO_THIS("PingResult = " << body);
        QV_LOG_WARN_THIS("wrong response not PingResult,strXML=" << body << ",failures=" << m_pingFailures);
    }
    SchedulePingRetry();
}

void CLivePlayerWrapper::OnPingAnswer(const CPingResult& answer, const std::string& body) {
    m_pingTimer.Cancel();
    QV_LOG_INFO_THIS("PingResult = " << body);
    // A good answer resets the failure count, and any pending retry is cancelled before the player
    // is built.
    m_pingFailures = 0;
    HandlePingResult(answer);
}

void CLivePlayerWrapper::HandlePingResult(const CPingResult& answer) {
    m_strConnectSvr = answer.connectsvr;
    m_strTopSvr = answer.topsvr;
    const std::string rtmpCdnUrl = answer.cdn1.rfind("rtmp://", 0) == 0 ? answer.cdn1 : std::string();
    QV_LOG_INFO_THIS("cdn1=" << answer.cdn1 << ", cdn2=" << answer.cdn2 << ", strRtmpCdnUrl=" << rtmpCdnUrl);

    // With no line chosen, cdn1 wins when present, else cdn2. A chosen line is kept unless it came
    // back empty and the other did not: for example, "cdn1" with only cdn2 answered becomes
    // "cdn2". When both are empty the old choice stays.
    if (m_strCdnLine.empty()) {
        if (!answer.cdn1.empty())
            m_strCdnLine = "cdn1";
        else if (!answer.cdn2.empty())
            m_strCdnLine = "cdn2";
    } else if (m_strCdnLine == "cdn1" && answer.cdn1.empty() && !answer.cdn2.empty()) {
        m_strCdnLine = "cdn2";
    } else if (m_strCdnLine == "cdn2" && answer.cdn2.empty() && !answer.cdn1.empty()) {
        m_strCdnLine = "cdn1";
    }

    std::vector<std::string> lines;
    if (!answer.cdn1.empty())
        lines.push_back("cdn1");
    if (!answer.cdn2.empty())
        lines.push_back("cdn2");
    {
        CLockObjT<CMutexWrapper> guard(m_sinkLock);
        // Without any CDN the sink gets FALSE, a null list and a count of 0; otherwise lines
        // outlives the call.
        if (m_pSink)
            m_pSink->OnUseCdn(lines.empty() ? FALSE : TRUE, m_strCdnLine,
                              lines.empty() ? nullptr : lines.data(), static_cast<DWORD>(lines.size()));
    }

    // A refusal is reported with the code mapped from the reason, and the session is left before
    // any player is built.
    if (!answer.Admitted()) {
        RET_CODE code = PingRefusalCode(answer.reason);
        QV_LOG_WARN_THIS("status join failed reason=" << code << ",m_bFailover=" << m_bFailover);
        NotifyJoin(code);
        Leave(0);
        return;
    }

    DWORD playType;
    if (answer.playmode == 2 || (answer.playmode != 1 && m_playType == PLAY_TYPE_HLS))
        playType = PLAY_TYPE_HLS;
    else if (!rtmpCdnUrl.empty())
        playType = PLAY_TYPE_RTMP_CDN;
    else if (answer.playmode == 1 || answer.forcehttp || m_bUseHttpNow)
        playType = PLAY_TYPE_WEBSOCKET;
    else
        playType = PLAY_TYPE_RTMP;
    m_playType = playType;

    // A player still in place (a join after Leave) makes way for the new one.
    RetirePlayer();
    CLivePlayerParams params;
    params.llSiteID = m_join.siteId;
    params.llUserID = m_join.userId;
    params.strUserName = m_join.userName;
    params.strAlbAddress = m_strAlbAddress;
    params.videoRawType = m_videoRawType;
    params.audioSampleSizeType = m_audioSampleSizeType;
    params.bMobile = m_bMobile;
    params.strCacheDir = m_strCacheDir;
    params.bDocByData = m_bDocByData;
    params.bDocBySWF = m_bDocBySWF;
    params.dwDeviceType = m_dwDeviceType;
    params.rate = m_rate;
    params.strRtmpCdnUrl = rtmpCdnUrl;
    LivePlayerConstructor construct = FindLivePlayer(playType);
    // A play type with no registered constructor leaves m_livePlayer null, so rv stays
    // RV_ERROR_NOT_AVAILABLE and the join ends in RET_JOIN_FAILED below.
    m_livePlayer = construct ? construct(params) : nullptr;

    int rv = RV_ERROR_NOT_AVAILABLE;
    if (m_livePlayer) {
        m_livePlayer->m_portConfig = m_portConfig;
        m_livePlayer->RegisterWrapper(this, m_strConnectSvr, m_strTopSvr, m_bFailover ? TRUE : FALSE,
                                      m_userStatus);
        if (playType == PLAY_TYPE_WEBSOCKET || playType == PLAY_TYPE_HLS) {
            if (!answer.cdn1.empty() || !answer.cdn2.empty())
                m_livePlayer->SetCdnInfo(m_strCdnLine, answer.cdn1, answer.cdn2);
        } else if (playType == PLAY_TYPE_RTMP_CDN && !answer.cdn2.empty()) {
            // The RTMP CDN player already has cdn1 in its parameters as strRtmpCdnUrl; only cdn2
            // is passed here.
            m_livePlayer->SetCdnInfo("", "", answer.cdn2);
        }
    } else {
        QV_LOG_ERROR_THIS("no " << LivePlayerClassName(playType) << " in this build, play type " << playType
                                << " cannot join");
    }

    {
        CLockObjT<CMutexWrapper> guard(m_sinkLock);
        if (m_pSink)
            m_pSink->OnPlayerType(m_playType);
        // The lock is held across OnPlayerType and the join, so the sink pointer handed to the
        // player cannot change between the two.
        if (m_livePlayer)
            rv = JoinWithRecord(m_livePlayer, m_pSink, m_join, m_bUseHttpNow ? TRUE : FALSE, RATE_NORMAL,
                                FALSE);
        if (rv != RV_OK)
            QV_LOG_WARN_THIS("Join failed reason=" << RET_JOIN_FAILED << ",rv=" << rv);
        // The balancer's data centre replaces the stored one whatever the join's result, so the
        // next failover ping asks for it unless SetIdcId or ClearIdcId changes it first.
        if (!answer.idcid.empty())
            m_strIdcId = answer.idcid;
    }
    if (rv == RV_OK)
        return;
    // A player that could not be created or could not join is reported as RET_JOIN_FAILED, and the
    // session is left.
    NotifyJoin(RET_JOIN_FAILED);
    Leave(0);
}
