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
#include "core/base/time_value.h"
#include "core/cdn/cdn_player.h"
#include "core/media/framing/aac_config.h"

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
