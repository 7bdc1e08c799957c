// The CDN player's media session: an RTMP play of the CDN stream, the switch
// to HTTP-FLV when RTMP cannot connect, the HTTP-FLV reports, and the one
// monotonic timeline every audio and video item is stamped on before it is
// buffered. Every session is stopped before it is released (a stopped
// session reports nothing more) and a given-up request is detached, so no
// callback of an old attempt reaches the current one; an attempt that cannot
// even start is retried within the reconnect window or reported to the
// facade instead of leaving the media silent. Player thread only.
//
// The CDN player's pacing and routing. The 40 ms media tick releases
// buffered items whose time has come (faster while catching up); audio is
// framed here and goes to the decode pipeline's audio thread, which decodes
// it and stretches it to the catch-up speed with the pitch kept (the tempo
// stage); H.264 goes to the pipeline's decode thread, whose key-frame gate
// skips to the newest queued key frame when it lags; raw H.264 output is
// converted to Annex B here. Decoded PCM and pictures come back to the
// player's thread through the pipeline, which drops them once it is gone.
//
// Threads: the player thread runs the pacing, the routing and the output;
// the pipeline's threads own the decoders and the tempo stage.
#include "core/base/data_package.h"
#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/thread_check.h"
#include "core/base/time_value.h"
#include "core/cdn/cdn_player.h"
#include "core/media/framing/aac_config.h"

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
    const std::string url =
        CdnHttpFlvUrl(m_strRtmpAddr, m_strRtmpMedia, static_cast<WORD>(m_portConfig & 0xFFFF));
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

namespace {

constexpr DWORD kCdnSoundAac = 10;
constexpr DWORD kCdnSoundSpeex = 11;
using Kind = CLiveDecodePipeline::CVideoMsg::Kind;

} // namespace

// ---- pacing (player thread) ----

void CRtmpCDNPlayer::HandleAVData() {
    const DWORD now = GetMyTick();
    if (m_listBuffer.empty() && m_bFlvBodyEnded) {
        m_bFlvBodyEnded = 0;
        OnStop(0);
        return;
    }
    if (m_listBuffer.empty()) {
        m_pacer.Clear();
        // With nothing ever output the sum wraps to 999: buffering is
        // reported once the clock passed a second.
        if (!m_bIsSpeaker && !m_bBuffering && now > m_dwLastDataTime + 1000) {
            m_bBuffering = 1;
            CallLiveSink([](IRtmpPlayerSink& sink) { sink.OnBuffer(TRUE); });
        }
        return;
    }
    if (!m_bIsSpeaker && m_bBuffering) {
        m_bBuffering = 0;
        CallLiveSink([](IRtmpPlayerSink& sink) { sink.OnBuffer(FALSE); });
    }
    int queued = kCdnAudioQueueGate;
    CallLiveSink([&queued](IRtmpPlayerSink& sink) { queued = sink.OnGetAudioQueueLen(); });
    if (queued >= kCdnAudioQueueGate) {
        // The pacing clock starts over once the application's queue drains.
        m_pacer.Clear();
        return;
    }
    CBufferInfo info;
    if (GetBufferInfo(info) != 0) {
        QV_LOG_ERROR_THIS("error todo fix");
        return;
    }
    m_catchUp.Decide(info.dwLastTime - info.dwFirstTime, now);
    m_bSpeedPlay = m_catchUp.On() ? 1 : 0;
    m_ftSpeedValue = m_catchUp.Speed();
    const float speed = m_catchUp.Speed();
    while (!m_listBuffer.empty() && m_playstatus_rtmp == MS_PLAYING) {
        if (!m_pacer.Due(m_listBuffer.front().dwTimeStamp, now, speed))
            break;
        // Taken out before it is routed: a sink call may change the list.
        CBufferData item = std::move(m_listBuffer.front());
        m_listBuffer.pop_front();
        if (item.pData && item.pData->GetPackageLength() > 0)
            HandleAVData_i(*item.pData, item.bAudio, item.dwTimeStamp);
    }
}

int CRtmpCDNPlayer::GetBufferInfo(CBufferInfo& info) {
    return CdnGetBufferInfo(m_listBuffer, info);
}

// ---- routing (player thread) ----

void CRtmpCDNPlayer::HandleAVData_i(CDataPackage& data, BYTE bAudio, DWORD dwTimeStamp) {
    if (bAudio)
        RouteAudio(data, dwTimeStamp);
    else
        RouteVideo(data, dwTimeStamp);
}

void CRtmpCDNPlayer::RouteAudio(CDataPackage& data, DWORD stamp) {
    const std::string body = data.FlattenPackage();
    if (body.empty())
        return;
    const DWORD format = static_cast<unsigned char>(body[0]) >> 4;
    m_soundType = format;
    if (format == kCdnSoundSpeex) {
        if (!m_bNoAudio)
            PostAudio(body.substr(1), stamp, format);
        return;
    }
    if (format != kCdnSoundAac) {
        QV_LOG_WARN_THIS("Unsupport SoundType=" << format);
        return;
    }
    if (body.size() < 2)
        return;
    if (body[1] == 0) {
        // The configuration is taken even while audio is closed.
        m_strAacCfg = CdnAacConfig(body.substr(2));
        return;
    }
    if (m_bNoAudio)
        return;
    if (m_strAacCfg.empty()) {
        QV_LOG_ERROR_THIS("AACconfigre is empty");
        return;
    }
    const size_t frameLen = body.size() - 2;
    unsigned char adts[7];
    int adtsLen = sizeof adts;
    if (GetAdtsFromDecInfo(adts, &adtsLen, reinterpret_cast<const unsigned char*>(m_strAacCfg.data()),
                           static_cast<int>(m_strAacCfg.size()), static_cast<int>(frameLen)) != 1) {
        QV_LOG_WARN_THIS("GetAdtsFromDecInfo error");
        return;
    }
    std::string frame(reinterpret_cast<const char*>(adts), static_cast<size_t>(adtsLen));
    frame.append(body, 2, frameLen);
    PostAudio(std::move(frame), stamp, format);
}

void CRtmpCDNPlayer::PostAudio(std::string frame, DWORD stamp, DWORD soundFormat) {
    m_decode.DecodeAudioFrame(std::move(frame), stamp,
                              soundFormat == kCdnSoundAac ? CLiveDecodePipeline::kAudioAac
                                                          : CLiveDecodePipeline::kAudioSpeex,
                              m_ftSpeedValue.load());
}

void CRtmpCDNPlayer::RouteVideo(CDataPackage& data, DWORD stamp) {
    const DWORD total = data.GetPackageLength();
    unsigned char head[2] = {0, 0};
    data.Peek(head, total < 2 ? total : 2);
    if (total <= 5) {
        QV_LOG_INFO_THIS("zero length frame drop it");
        return;
    }
    std::string payload(total - 5, '\0');
    data.Peek(payload.data(), total - 5, 5);
    const int kind =
        head[0] == 0x17 ? (head[1] == 1 ? Kind::kKeyFrame : Kind::kSequenceHeader) : Kind::kOtherFrame;
    if (kind == Kind::kSequenceHeader) {
        // Neither the video switch nor the cache applies to a configuration.
        if (m_bRawH264)
            PassThrough(AVC_SEQUENCE_HEADER, payload, stamp);
        else
            m_decode.DecodeFrame(kind, std::move(payload), stamp);
        return;
    }
    const bool key = kind == Kind::kKeyFrame;
    if (m_videoCache.On())
        m_videoCache.Add(payload, key, stamp);
    if (m_bNoVideo)
        return;
    if (m_bRawH264) {
        PassThrough(key ? AVC_KEY_FRAME : AVC_INTER_FRAME, payload, stamp);
        return;
    }
    // The pipeline's gate counts each key frame as it is posted.
    m_decode.DecodeFrame(kind, std::move(payload), stamp);
}

void CRtmpCDNPlayer::PassThrough(int kind, const std::string& payload, DWORD stamp) {
    BYTE* out = nullptr;
    DWORD outLen = 0;
    m_flv2ts.TransferFlv(static_cast<AVCPackageType>(kind), reinterpret_cast<const BYTE*>(payload.data()),
                         static_cast<DWORD>(payload.size()), out, outLen);
    if (!out || outLen == 0)
        return;
    bool shown = false;
    CallLiveSink([&](IRtmpPlayerSink& sink) {
        sink.OnVideo(stamp, out, outLen, 0, 0, 0);
        shown = true;
    });
    if (shown)
        m_dwLastDataTime = GetMyTick();
}

// ---- output (player thread) ----

void CRtmpCDNPlayer::WithLiveSink(const std::function<void(IRtmpPlayerSink* const& sink)>& call) {
    m_channel.WithSink(call);
}

void CRtmpCDNPlayer::DecodeOutputDone(bool audio) {
    if (audio)
        ++m_dwCallAudioNum;
    else
        ++m_dwCallVideoNum;
    m_dwLastDataTime = GetMyTick();
}
