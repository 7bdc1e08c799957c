// The CDN player's pacing, routing and decoding. The 40 ms media tick
// releases buffered items whose time has come (faster while catching up);
// audio goes to the audio decode thread, which decodes it and stretches it
// to the catch-up speed with the pitch kept; H.264 goes to the video decode
// thread, which skips to the newest queued key frame when it lags; raw H.264
// output is converted to Annex B here. Decoded PCM and pictures come back to
// the player's thread as messages that carry an alive watch, so one that
// arrives after the player is gone is deleted unhandled.
//
// Threads: the player thread runs the pacing, the routing and CallBackAV;
// the audio decode thread owns the audio decoder and the tempo stage; the
// video decode thread owns the H.264 decoder. Both decoders are made on
// their own thread and freed by Leave after the threads are joined.
#include <cstring>

#include "core/base/data_package.h"
#include "core/base/log/log_wrapper.h"
#include "core/base/loop/msg.h"
#include "core/base/loop/thread_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/time_value.h"
#include "core/cdn/cdn_player.h"
#include "core/media/codec/audio/uni_audio_decoder.h"
#include "core/media/codec/video/uni_h264_decoder.h"
#include "core/media/framing/aac_config.h"

namespace {

constexpr DWORD kCdnSoundAac = 10;
constexpr DWORD kCdnSoundSpeex = 11;
constexpr DWORD kCdnTempoSlowMs = 11;

// A package over a string's bytes (not copied; valid while the string is).
CDataPackage CdnWrapBytes(const std::string& bytes) {
    return CDataPackage(static_cast<DWORD>(bytes.size()), bytes.data(), CDataPackage::DONT_DELETE,
                        static_cast<DWORD>(bytes.size()));
}

// The unread bytes of data in one piece: the first level itself when it
// holds them all, else a flat copy in scratch.
const BYTE* CdnFlatBytes(CDataPackage& data, std::string& scratch, DWORD& len) {
    len = data.GetPackageLength();
    if (len == data.GetTopLevelLength())
        return reinterpret_cast<const BYTE*>(data.GetTopLevelReadPtr());
    scratch = data.FlattenPackage();
    return reinterpret_cast<const BYTE*>(scratch.data());
}

} // namespace

// ---- messages ----

class CRtmpCDNPlayer::CAudioDecodeMsg : public IMsg {
public:
    CAudioDecodeMsg(CRtmpCDNPlayer* player, CLiveAliveWatch alive, std::string data, DWORD stamp, float speed,
                    DWORD soundFormat)
        : m_pPlayer(player), m_alive(std::move(alive)), m_data(std::move(data)), m_dwTimeStamp(stamp),
          m_ftSpeed(speed), m_dwSoundFormat(soundFormat) {}
    int OnMsgHandled() override {
        // The decoder follows the stream's sound format in message order.
        if (!m_pPlayer->AudioDecoderFor(m_dwSoundFormat))
            return RV_ERROR_FAILURE;
        if (m_pPlayer->m_playstatus_rtmp != MS_PLAYING)
            return RV_ERROR_FAILURE;
        CDataPackage data = CdnWrapBytes(m_data);
        return m_pPlayer->DecodeAudio(data, m_dwTimeStamp, m_ftSpeed);
    }

private:
    CRtmpCDNPlayer* m_pPlayer; // not owned; Leave joins this thread before the player goes
    CLiveAliveWatch m_alive;   // handed on to the output
    std::string m_data;        // the encoded frame (ADTS for AAC)
    DWORD m_dwTimeStamp;
    float m_ftSpeed;           // the catch-up speed when posted
    DWORD m_dwSoundFormat;     // 10 AAC, 11 Speex
};

class CRtmpCDNPlayer::CVideoDecodeMsg : public IMsg {
public:
    CVideoDecodeMsg(CRtmpCDNPlayer* player, CLiveAliveWatch alive, std::string data, DWORD stamp, DWORD type)
        : m_pPlayer(player), m_alive(std::move(alive)), m_data(std::move(data)), m_dwTimeStamp(stamp),
          m_dwType(type) {}
    int OnMsgHandled() override {
        // Markers count down whatever the status: one left counted would
        // hold every later frame back.
        if (m_dwType == kVideoMarker) {
            m_pPlayer->m_keyGate.MarkerReached();
            return 0;
        }
        if (m_pPlayer->m_playstatus_rtmp != MS_PLAYING)
            return RV_ERROR_FAILURE;
        CDataPackage data = CdnWrapBytes(m_data);
        return m_pPlayer->DecodeVideo(data, m_dwTimeStamp, m_dwType);
    }

private:
    CRtmpCDNPlayer* m_pPlayer; // not owned; Leave joins this thread before the player goes
    CLiveAliveWatch m_alive;
    std::string m_data; // the FLV AVC payload, after the 5-byte video header
    DWORD m_dwTimeStamp;
    DWORD m_dwType; // VideoKind
};

class CRtmpCDNPlayer::CAVCallBackMsg : public IMsg {
public:
    CAVCallBackMsg(CRtmpCDNPlayer* player, CLiveAliveWatch alive, std::string data, DWORD stamp, BYTE audio,
                   WORD level, DWORD width, DWORD height)
        : m_pPlayer(player), m_alive(std::move(alive)), m_data(std::move(data)), m_dwTimeStamp(stamp),
          m_bAudio(audio), m_wLevel(level), m_dwWidth(width), m_dwHeight(height) {}
    int OnMsgHandled() override {
        if (!m_alive.Alive())
            return RV_ERROR_FAILURE; // the player is gone: m_pPlayer dangles
        if (m_pPlayer->m_playstatus_rtmp != MS_PLAYING)
            return RV_ERROR_FAILURE;
        CDataPackage data = CdnWrapBytes(m_data);
        return m_pPlayer->CallBackAV(data, m_dwTimeStamp, m_bAudio, m_wLevel, m_dwWidth, m_dwHeight);
    }

private:
    CRtmpCDNPlayer* m_pPlayer; // not owned; valid only while m_alive says so
    CLiveAliveWatch m_alive;
    std::string m_data; // PCM or the picture
    DWORD m_dwTimeStamp;
    BYTE m_bAudio;
    WORD m_wLevel;
    DWORD m_dwWidth;
    DWORD m_dwHeight;
};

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
    IMsgQueue* queue = m_audio_decoder_thread ? m_audio_decoder_thread->GetMsgQueue() : nullptr;
    if (!queue)
        return;
    queue->Post(new CAudioDecodeMsg(this, m_alive.Watch(), std::move(frame), stamp, m_ftSpeedValue.load(),
                                    soundFormat));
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
    const DWORD kind = head[0] == 0x17 ? (head[1] == 1 ? kVideoKey : kVideoConfig) : kVideoInter;
    if (kind == kVideoConfig) {
        // Neither the video switch nor the cache applies to a configuration.
        if (m_bRawH264)
            PassThrough(AVC_SEQUENCE_HEADER, payload, stamp);
        else
            PostVideo(kVideoConfig, std::move(payload), stamp);
        return;
    }
    const bool key = kind == kVideoKey;
    if (m_videoCache.On())
        m_videoCache.Add(payload, key, stamp);
    if (m_bNoVideo)
        return;
    if (m_bRawH264) {
        PassThrough(key ? AVC_KEY_FRAME : AVC_INTER_FRAME, payload, stamp);
        return;
    }
    if (key) {
        m_keyGate.KeyPosted(stamp);
        PostVideo(kVideoMarker, std::string(), stamp);
    }
    PostVideo(kind, std::move(payload), stamp);
}

void CRtmpCDNPlayer::PostVideo(DWORD kind, std::string payload, DWORD stamp) {
    IMsgQueue* queue = m_video_decoder_thread ? m_video_decoder_thread->GetMsgQueue() : nullptr;
    if (!queue)
        return;
    queue->Post(new CVideoDecodeMsg(this, m_alive.Watch(), std::move(payload), stamp, kind));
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

// ---- audio decode thread ----

bool CRtmpCDNPlayer::AudioDecoderFor(DWORD soundFormat) {
    if (m_pAudioDecoder && m_audioDecoderFormat == soundFormat)
        return true;
    if (m_pAudioDecoder) {
        QV_LOG_INFO_THIS("sound format " << m_audioDecoderFormat << " -> " << soundFormat << ", new decoder");
        DestroyUniAudioDecode(m_pAudioDecoder);
        m_pAudioDecoder = nullptr;
    }
    const bool aac = soundFormat == kCdnSoundAac;
    m_pAudioDecoder =
        CreateUniAudioDecode(aac ? 0 : 1, static_cast<int>(m_dwSampleRate), static_cast<int>(m_dwChannels));
    if (!m_pAudioDecoder) {
        QV_LOG_ERROR_THIS((aac ? "CreateUniAudioDecode AAC fail" : "CreateUniAudioDecode Speex fail"));
        return false;
    }
    m_audioDecoderFormat = soundFormat;
    return true;
}

int CRtmpCDNPlayer::DecodeAudio(CDataPackage& data, DWORD dwTimeStamp, float speed) {
    if (!m_pAudioDecoder)
        return RV_ERROR_FAILURE;
    std::string scratch;
    DWORD len = 0;
    const BYTE* bytes = CdnFlatBytes(data, scratch, len);
    unsigned char* pcm = nullptr;
    unsigned int pcmLen = 0;
    unsigned short level = 0;
    if (m_pAudioDecoder->Decode(const_cast<BYTE*>(bytes), static_cast<int>(len), pcm, pcmLen, level) != 0 ||
        !pcm || pcmLen == 0)
        return RV_ERROR_FAILURE;
    switch (m_tempoSwitch.Apply(speed)) {
    case CCdnTempoSwitch::Action::kRefuse:
        return RV_ERROR_FAILURE;
    case CCdnTempoSwitch::Action::kStop:
        m_soundTouch.Clear();
        PostDecoded(pcm, pcmLen, dwTimeStamp, 1, level, 0, 0);
        return 0;
    case CCdnTempoSwitch::Action::kPass:
        PostDecoded(pcm, pcmLen, dwTimeStamp, 1, level, 0, 0);
        return 0;
    case CCdnTempoSwitch::Action::kReconfigure:
        m_soundTouch.Init(static_cast<int>(m_dwSampleRate), static_cast<int>(m_dwChannels));
        m_soundTouch.SetTempo(speed);
        break;
    case CCdnTempoSwitch::Action::kStretch:
        break;
    }
    const DWORD start = get_tick_count();
    const unsigned channels = m_dwChannels ? m_dwChannels : 1;
    const unsigned frames = pcmLen / channels / 2;
    // The decoder's buffer may not suit 16-bit access: go through our own.
    m_tempoIn.resize(static_cast<size_t>(frames) * channels);
    std::memcpy(m_tempoIn.data(), pcm, m_tempoIn.size() * sizeof(int16_t));
    m_soundTouch.Put(m_tempoIn.data(), frames);
    m_tempoOut.resize(static_cast<size_t>(frames) * channels);
    for (;;) {
        const unsigned got = frames ? m_soundTouch.Receive(m_tempoOut.data(), frames) : 0;
        if (got == 0)
            break;
        PostDecoded(reinterpret_cast<const BYTE*>(m_tempoOut.data()), got * channels * 2, dwTimeStamp, 1, level,
                    0, 0);
    }
    const DWORD spent = get_tick_count() - start;
    if (spent >= kCdnTempoSlowMs)
        QV_LOG_WARN_THIS("SoundTouch handle too slow,diff time =" << spent);
    return 0;
}

void CRtmpCDNPlayer::PostDecoded(const BYTE* bytes, DWORD len, DWORD stamp, BYTE audio, WORD level, DWORD width,
                                 DWORD height) {
    if (!m_pUserMsgQueue)
        return;
    m_pUserMsgQueue->Post(new CAVCallBackMsg(this, m_alive.Watch(),
                                             std::string(reinterpret_cast<const char*>(bytes), len), stamp,
                                             audio, level, width, height));
}

// ---- video decode thread ----

int CRtmpCDNPlayer::DecodeVideo(CDataPackage& data, DWORD dwTimeStamp, DWORD type) {
    if (!m_pVideoDecoder) {
        m_pVideoDecoder = CreateUniH264Decode(m_nVideoFormat);
        if (!m_pVideoDecoder) {
            QV_LOG_ERROR_THIS("CreateUniH264Decode fail");
            return RV_ERROR_FAILURE;
        }
    }
    std::string scratch;
    DWORD len = 0;
    BYTE* bytes = const_cast<BYTE*>(CdnFlatBytes(data, scratch, len));
    if (type == kVideoConfig) {
        int width = 0;
        int height = 0;
        m_pVideoDecoder->SetAVG(bytes, len, width, height);
        return 0;
    }
    const bool replay = type == kVideoReplayKey || type == kVideoReplayInter;
    const bool key = type == kVideoKey || type == kVideoReplayKey;
    if (!replay) {
        DWORD haveKey = 0;
        DWORD haveKeyTime = 0;
        if (m_keyGate.Drop(dwTimeStamp, key, &haveKey, &haveKeyTime)) {
            QV_LOG_WARN_THIS("start drop " << (key ? "K" : "P") << " frame"
                                           << " ,m_dwHaveKey=" << haveKey << " ,dwTimeStamp=" << dwTimeStamp
                                           << " ,m_dwHaveKeyTime=" << haveKeyTime);
            return 0;
        }
    }
    LPBYTE picture = nullptr;
    DWORD pictureLen = 0;
    int width = 0;
    int height = 0;
    if (m_pVideoDecoder->DecodeFrame(bytes, len, key ? TRUE : FALSE, picture, pictureLen, width, height) != 0 ||
        !picture || pictureLen == 0)
        return RV_ERROR_FAILURE;
    // A replayed frame only brings the decoder's references up to date.
    if (!replay)
        PostDecoded(picture, pictureLen, dwTimeStamp, 0, 0, static_cast<DWORD>(width),
                    static_cast<DWORD>(height));
    return 0;
}

// ---- output (player thread) ----

int CRtmpCDNPlayer::CallBackAV(CDataPackage& data, DWORD dwTimeStamp, BYTE bAudio, WORD level, DWORD width,
                               DWORD height) {
    const BYTE* bytes = reinterpret_cast<const BYTE*>(data.GetTopLevelReadPtr());
    const DWORD len = data.GetTopLevelLength();
    int rv = RV_ERROR_FAILURE;
    CallLiveSink([&](IRtmpPlayerSink& sink) {
        if (bAudio) {
            sink.OnAudio(dwTimeStamp, bytes, len, level);
            ++m_dwCallAudioNum;
        } else {
            sink.OnVideo(dwTimeStamp, bytes, len, width, height, 0);
            ++m_dwCallVideoNum;
        }
        rv = 0;
    });
    if (rv == 0)
        m_dwLastDataTime = GetMyTick();
    return rv;
}

void CRtmpCDNPlayer::ReleaseDecoders() {
    if (m_pAudioDecoder) {
        DestroyUniAudioDecode(m_pAudioDecoder);
        m_pAudioDecoder = nullptr;
        m_audioDecoderFormat = 0;
    }
    if (m_pVideoDecoder) {
        DestroyUniH264Decode(m_pVideoDecoder);
        m_pVideoDecoder = nullptr;
    }
}
