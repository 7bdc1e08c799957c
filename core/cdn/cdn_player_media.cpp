// The CDN player's media session: an RTMP play of the CDN stream, the switch
// to HTTP-FLV when RTMP cannot connect, the HTTP-FLV reports, and the one
// monotonic timeline every audio and video item is stamped on before it is
// buffered. Every session is stopped before it is released (a stopped
// session reports nothing more) and a given-up request is detached, so no
// callback of an old attempt reaches the current one; an attempt that cannot
// even start is retried within the reconnect window or reported to the
// facade instead of leaving the media silent. Player thread only.
#include "core/base/data_package.h"
#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/thread_check.h"
#include "core/cdn/cdn_player.h"

namespace {

CTimeValueWrapper CdnMediaDelay(DWORD ms) {
    return CTimeValueWrapper(ms / 1000, (ms % 1000) * 1000);
}

} // namespace

void CRtmpCDNPlayer::ReportJoin(RET_CODE code) {
    if (!m_channel.wrapper)
        return;
    m_channel.wrapper->OnJoin(code, std::to_string(m_dwSessionId));
}

void CRtmpCDNPlayer::AttemptFailed(RET_CODE code) {
    // During a reconnect the media timer tries again within the window;
    // otherwise the facade hears that the media cannot start.
    if (m_bRTMPInReconnect) {
        m_playstatus_rtmp = MS_RECONNECT;
        m_rtmpTimer.Schedule(this, CdnMediaDelay(kRetryMs), 1);
        return;
    }
    ReportJoin(code);
}

void CRtmpCDNPlayer::RtmpAttemptFailed() {
    // Outside a reconnect the caller is Join, whose result the facade reports.
    if (m_bRTMPInReconnect) {
        m_playstatus_rtmp = MS_RECONNECT;
        m_rtmpTimer.Schedule(this, CdnMediaDelay(kRetryMs), 1);
    }
}

void CRtmpCDNPlayer::ReleaseRtmpSession() {
    if (m_rtmp_client) {
        m_rtmp_client->Stop();
        m_rtmp_client = nullptr;
    }
}

void CRtmpCDNPlayer::ReleaseHttpFlvRequest() {
    if (m_httpflv_request) {
        m_httpflv_request->SetSink(nullptr);
        m_httpflv_request = nullptr;
    }
    m_flvParser.Reset();
}

int CRtmpCDNPlayer::Connect2RtmpSvr() {
    m_playstatus_rtmp = MS_CONNECTING;
    m_rtmpTimer.Cancel();
    ReleaseRtmpSession();
    ReleaseHttpFlvRequest();
    m_rtmp_client = CreateCliSession();
    if (!m_rtmp_client) {
        QV_LOG_ERROR_THIS("CreateCliSession error ");
        RtmpAttemptFailed();
        return RV_ERROR_FAILURE;
    }
    const int rv = m_rtmp_client->Connect(m_strRtmpAddr, std::string(), this);
    if (rv != 0) {
        QV_LOG_ERROR_THIS("rtmp connect refused rv=" << rv << ", addr=" << m_strRtmpAddr);
        ReleaseRtmpSession();
        RtmpAttemptFailed();
        return rv;
    }
    m_rtmpTimer.Schedule(this, CdnMediaDelay(kConnectTimeoutMs), 1);
    return 0;
}

void CRtmpCDNPlayer::OnConnect(int nResult) {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("nResult=" << nResult << ", status=" << m_playstatus_rtmp.load()
                                << ", m_bRTMPInReconnect=" << int(m_bRTMPInReconnect));
    if (m_playstatus_rtmp != MS_CONNECTING)
        return; // left, or timed out and moved on meanwhile
    if (!m_rtmpTimer.IsScheduled()) {
        // The 3 s time-out has fired and been reported: this attempt is over.
        QV_LOG_WARN_THIS("connect answered after the time-out, ignored");
        ReleaseRtmpSession();
        return;
    }
    m_rtmpTimer.Cancel();
    if (nResult != 0) {
        Connect2HttpFlvSvr();
        return;
    }
    if (!m_rtmp_client) {
        QV_LOG_WARN_THIS("m_rtmp_client is NULL...");
        return;
    }
    m_rtmp_client->Play(m_strRtmpMedia);
    m_playstatus_rtmp = MS_CONNECTED;
}

void CRtmpCDNPlayer::OnPlay(int nResult) {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("nResult=" << nResult << ", status=" << m_playstatus_rtmp.load()
                                << ", m_bRTMPInReconnect=" << int(m_bRTMPInReconnect));
    const DWORD status = m_playstatus_rtmp;
    if (status == MS_PLAYING || status == MS_STOPPED)
        return;
    m_rtmpTimer.Cancel();
    if (nResult != 0) {
        AttemptFailed(RET_JOIN_FAILED);
        return;
    }
    m_bRTMPInReconnect = 0;
    m_bFlvBodyEnded = 0;
    m_playstatus_rtmp = MS_PLAYING;
    m_timeline.Reset();
    m_pacer.Clear();
    m_listBuffer.clear();
    // Markers of a play that stopped may never have been reached.
    m_keyGate.Reset();
    m_rtmpTimer.Schedule(this, CdnMediaDelay(kPacingMs), 0);
    ReportJoin(RET_JOIN_OK);
}

void CRtmpCDNPlayer::OnStop(int nReason) {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("nReason=" << nReason << ", m_playstatus_rtmp=" << m_playstatus_rtmp.load()
                                << ", m_bRTMPInReconnect=" << int(m_bRTMPInReconnect));
    if (m_playstatus_rtmp == MS_STOPPED)
        return;
    m_dwReconnectStart = GetMyTick();
    m_rtmpTimer.Cancel();
    m_bRTMPInReconnect = 1;
    m_playstatus_rtmp = MS_RECONNECT;
    m_rtmpTimer.Schedule(this, CdnMediaDelay(kRetryMs), 1);
}

int CRtmpCDNPlayer::Connect2HttpFlvSvr() {
    m_playstatus_rtmp = MS_CONNECTING;
    m_rtmpTimer.Cancel();
    const std::string url = CdnHttpFlvUrl(m_strRtmpAddr, m_strRtmpMedia, static_cast<WORD>(m_portConfig & 0xFFFF));
    if (url.empty()) {
        QV_LOG_WARN_THIS("error rtmp addr,not start with 'rtmp://' RtmpAddr=" << m_strRtmpAddr);
        AttemptFailed(RET_JOIN_FAILED);
        return RV_ERROR_FAILURE;
    }
    QV_LOG_INFO_THIS("use http flv live,url=" << url);
    ReleaseRtmpSession();
    ReleaseHttpFlvRequest();
    m_httpflv_request = CreateHttpRequest();
    if (!m_httpflv_request) {
        QV_LOG_ERROR_THIS("CreateHttpRequest error ");
        AttemptFailed(RET_JOIN_FAILED);
        return RV_ERROR_FAILURE;
    }
    const int rv = m_httpflv_request->StreamGet(url, this, 1);
    if (rv != 0) {
        QV_LOG_WARN_THIS("http flv StreamGet refused rv=" << rv);
        ReleaseHttpFlvRequest();
        AttemptFailed(RET_JOIN_FAILED);
        return rv;
    }
    m_rtmpTimer.Schedule(this, CdnMediaDelay(kConnectTimeoutMs), 1);
    return 0;
}

void CRtmpCDNPlayer::HttpFlvFailed() {
    ReleaseHttpFlvRequest();
    OnStop(0);
}

void CRtmpCDNPlayer::HandleHttpFlv(int nResult, CDataPackage& data) {
    IHttpRequest* request = m_httpflv_request.Get();
    if (!request)
        return;
    const CdnHttpFlvPiece piece =
        CdnClassifyHttpFlvPiece(nResult, request->GetContentLength(0), request->GetRecvLen(0));
    const DWORD status = m_playstatus_rtmp;
    if (status == MS_CONNECTING) {
        if (!m_rtmpTimer.IsScheduled()) {
            // Given up at the 3 s time-out: its data must not start a play.
            QV_LOG_WARN_THIS("http flv answered after the time-out, ignored");
            ReleaseHttpFlvRequest();
            return;
        }
        if (piece == CdnHttpFlvPiece::kFailure) {
            QV_LOG_WARN_THIS("http flv connect fail rv=" << nResult);
            ReleaseHttpFlvRequest();
            AttemptFailed(RET_JOIN_REFUSED);
            return;
        }
        // The first data: the stream has started.
        OnPlay(0);
        if (m_playstatus_rtmp != MS_PLAYING || m_httpflv_request.Get() != request)
            return; // the facade left the player from inside OnJoin
        m_flvParser.Reset();
    } else if (status == MS_PLAYING) {
        if (piece == CdnHttpFlvPiece::kFailure) {
            QV_LOG_WARN_THIS("http flv play fail rv=" << nResult);
            HttpFlvFailed();
            return;
        }
    } else {
        QV_LOG_WARN_THIS("error flv play status =" << status);
        return;
    }
    if (m_flvParser.Feed(data) != 0) {
        HttpFlvFailed();
        return;
    }
    if (m_httpflv_request.Get() != request || m_playstatus_rtmp != MS_PLAYING)
        return; // a tag's sink call moved the player on
    if (piece == CdnHttpFlvPiece::kDataThenEnd) {
        // A body with a length has arrived whole: what is buffered plays out
        // first, then the pacing step takes the stopped path.
        QV_LOG_INFO_THIS("http flv body complete, len=" << request->GetRecvLen(0));
        ReleaseHttpFlvRequest();
        m_bFlvBodyEnded = 1;
    }
}

void CRtmpCDNPlayer::StopMediaSession() {
    ReleaseRtmpSession();
    ReleaseHttpFlvRequest();
}

void CRtmpCDNPlayer::OnRecvAVData(CDataPackage& data, BYTE bAudio, unsigned int dwTimeStamp) {
    QV_CHECK_THREAD(m_est);
    if (m_playstatus_rtmp != MS_PLAYING)
        return;
    const DWORD stamp = m_timeline.Stamp(bAudio != 0, dwTimeStamp, GetMyTick());
    if (bAudio)
        ++m_dwRecvAudioNum;
    else
        ++m_dwRecvVideoNum;
    if (!m_bIsSpeaker) {
        m_listBuffer.emplace_back(stamp, &data, bAudio ? 1 : 0);
        return;
    }
    // A speaker hears the session through the publisher; video skips the buffer.
    if (!bAudio)
        HandleAVData_i(data, 0, stamp);
}
