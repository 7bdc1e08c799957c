/*
 * Runs a live player's audio and H.264 decoding across the main task thread, a video decode thread
 * and an optional audio thread. PlayAudio decodes FLV audio in place and puts an ADTS header built
 * from the kept configuration before each AAC frame. PlayVideo and DecodeFrame classify video and
 * then post a CVideoMsg to the decode thread, decode it in place under m_decoderLock, or convert
 * it to Annex B for raw output. The decode thread either copies each picture into a
 * CVideoDecodeMsg posted back to the main queue or leaves it in the newest-picture slot; on the
 * main thread pictures are shown at once or wait in m_lstDecodedVideo until Release paces them
 * out. Messages going back to the main queue carry an alive watch, so a pipeline deleted meanwhile
 * is never touched, and Close joins both threads before anything is freed.
 */
#include "core/live/common/media/live_decode_pipeline.h"

#include <cstring>
#include <new>

#include "core/base/blob_data.h"
#include "core/base/data_package.h"
#include "core/base/log/log_wrapper.h"
#include "core/base/loop/thread_manager.h"
#include "core/base/loop/thread_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/time_value.h"
#include "core/live/common/media/live_ticks.h"
#include "core/live/rtmp_player_interface.h"
#include "core/media/codec/audio/uni_audio_decoder.h"
#include "core/media/codec/video/uni_h264_decoder.h"
#include "core/media/flv/flv_tag.h"
#include "core/media/framing/aac_config.h"
#include "core/media/framing/h264_framing.h"

namespace {

// The FLV video tag header before the H.264 payload: the frame-type/codec byte, the AVC packet
// type and a 3-byte composition time.
constexpr DWORD kFlvVideoHeaderLen = 5;
// At most this many AudioSpecificConfig bytes are kept; substr clips a longer tail to it.
constexpr size_t kMaxAudioConfigLen = 5;
// Release's cap on pictures handed to the sink in one call.
constexpr size_t kMaxPicturesPerTick = 3;

} // namespace

CLiveDecodePipeline::CLiveDecodePipeline(ILiveDecodeHost* host, const CLiveAudioFormat& audioFormat,
                                         int pixelKind, bool rawH264)
    : m_host(host), m_audioFormat(audioFormat), m_nPixelKind(pixelKind), m_bRawH264(rawH264) {
    // Only raw H.264 output needs the converter, and PlayVideo uses m_flvToAnnexB only when
    // m_bRawH264 is set.
    if (m_bRawH264)
        m_flvToAnnexB = std::make_unique<CFlv2TsH264>();
    // The constructing thread's queue becomes the main queue that pictures and PCM come back to;
    // with no current thread wrapper it stays null and that output is dropped.
    if (CThreadWrapper* current = CThreadManager::Instance()->GetCurrentThread())
        m_pMainQueue = current->GetMsgQueue();
}

CLiveDecodePipeline::~CLiveDecodePipeline() {
    Close();
}

// The threads are joined before the decoders, lists and slot are freed, so no queued frame can run
// meanwhile; m_bClosing stays set until Reset.
void CLiveDecodePipeline::Close() {
    StopThread();
    CLockObjT<CMutexWrapper> guard(m_decoderLock);
    m_bClosing = true;
    DestroyDecoders();
    ClearDecodedVideo();
    m_pictureBlocks.Clear();
    ClearNewestPicture();
}

void CLiveDecodePipeline::Reset() {
    {
        CLockObjT<CMutexWrapper> guard(m_decoderLock);
        m_bClosing = false;
        DestroyDecoders();
        m_pendingConfig.clear();
    }
    {
        CLockObjT<CMutexWrapper> guard(m_slotLock);
        // Only the ready flag drops; the slot's memory is kept for reuse, unlike
        // ClearNewestPicture.
        m_bSlotReady = false;
    }
    m_bSizeChanged = false;
    m_nWidth = 0;
    m_nHeight = 0;
    m_bAacAudio = false;
    m_dwLastAudioOutTick = m_dwLastVideoOutTick = m_dwLastVideoOutTs = 0;
    m_nMetaWidth = m_nMetaHeight = 0;
}

void CLiveDecodePipeline::DestroyDecoders() {
    // Set back so the next PlayAudio chooses the codec and creates m_audio again. The main-thread
    // audio decoder is freed without the lock; the recursive lock lets Close and Reset, which hold
    // it already, call this.
    m_bFirstAudio = true;
    if (m_audio) {
        DestroyUniAudioDecode(m_audio);
        m_audio = nullptr;
    }
    CLockObjT<CMutexWrapper> guard(m_decoderLock);
    if (m_pVideoDecoder) {
        DestroyUniH264Decode(m_pVideoDecoder);
        m_pVideoDecoder = nullptr;
    }
}

namespace {

// Keeps an existing thread; a failed creation leaves the pointer null, so a later call tries
// again. The thread is made joinable because StopTaskThread joins it.
bool StartTaskThread(CThreadWrapper*& thread) {
    if (thread)
        return true;
    if (CThreadManager::Instance()->CreateTaskThread(thread, false, CThreadManager::TF_JOINABLE, -1) !=
            RV_OK ||
        !thread) {
        thread = nullptr;
        return false;
    }
    return true;
}

// Stop waits for the messages queued before it and ends any posted later
// unrun.
void StopTaskThread(CThreadWrapper*& thread) {
    if (!thread)
        return;
    // Join waits for the thread to end before Destory frees the wrapper; nulling the caller's
    // pointer lets StartTaskThread make a new one.
    thread->Stop();
    thread->Join();
    thread->Destory(0);
    thread = nullptr;
}

} // namespace

// The decode thread is started first; if the audio thread then fails, the decode thread keeps
// running while the call still reports failure. m_bAudioThread is set only by SetAudioOnThread.
int CLiveDecodePipeline::StartThread() {
    if (!StartTaskThread(m_video_thread)) {
        QV_LOG_ERROR_THIS("CreateTaskThread m_video_thread error ");
        return RV_ERROR_FAILURE;
    }
    if (m_bAudioThread && !StartTaskThread(m_audio_thread)) {
        QV_LOG_ERROR_THIS("CreateTaskThread m_audio_thread error ");
        return RV_ERROR_FAILURE;
    }
    return RV_OK;
}

void CLiveDecodePipeline::StopThread() {
    if (m_audio_thread) {
        StopTaskThread(m_audio_thread);
        // The audio thread's decoder is its own: freed once it is joined.
        if (m_threadAudio) {
            DestroyUniAudioDecode(m_threadAudio);
            m_threadAudio = nullptr;
        }
        // Back to the value it had at construction, with no decoder.
        m_threadAudioCodec = -1;
    }
    if (!m_video_thread)
        return;
    // The frames queued before the stop find the pipeline closed or gone.
    StopTaskThread(m_video_thread);
    QV_LOG_INFO_THIS("destory HERE");
}

void CLiveDecodePipeline::ClearNewestPicture() {
    CLockObjT<CMutexWrapper> guard(m_slotLock);
    // Swapping with an empty string gives up the capacity, which clear() would keep.
    std::string().swap(m_slot);
    m_bSlotReady = false;
}

int CLiveDecodePipeline::DecodeAudioFrame(std::string frame, DWORD time, AudioCodec codec, float speed) {
    IMsgQueue* queue = m_audio_thread ? m_audio_thread->GetMsgQueue() : nullptr;
    // Without a running audio thread, or for an empty frame, the frame is dropped while RV_OK is
    // still returned.
    if (!queue || frame.empty())
        return RV_OK;
    queue->Post(new CAudioMsg(this, std::move(frame), time, codec, speed), MP_NORMAL);
    return RV_OK;
}

int CLiveDecodePipeline::CAudioMsg::OnMsgHandled() {
    m_pipeline->DecodeAudioOnThread(*this);
    return RV_OK;
}

bool CLiveDecodePipeline::ThreadAudioDecoderFor(int codec) {
    // One decoder at a time on the audio thread: a frame of another codec replaces it. After a
    // failed creation m_threadAudio is null, so every later message tries again.
    if (m_threadAudio && m_threadAudioCodec == codec)
        return true;
    if (m_threadAudio) {
        QV_LOG_INFO_THIS("sound format " << m_threadAudioCodec << " -> " << codec << ", new decoder");
        DestroyUniAudioDecode(m_threadAudio);
        m_threadAudio = nullptr;
    }
    // The codec number goes straight to CreateUniAudioDecode; kAudioAac and kAudioSpeex are 0 and
    // 1, the numbers PlayAudio passes.
    m_threadAudio = CreateUniAudioDecode(codec, m_audioFormat.sampleRate, m_audioFormat.channels);
    if (!m_threadAudio) {
        QV_LOG_ERROR_THIS(
            (codec == kAudioAac ? "CreateUniAudioDecode AAC fail" : "CreateUniAudioDecode Speex fail"));
        return false;
    }
    m_threadAudioCodec = codec;
    return true;
}

void CLiveDecodePipeline::DecodeAudioOnThread(CAudioMsg& msg) {
    // The decoder follows the stream's codec in message order, played or not.
    if (!ThreadAudioDecoderFor(msg.m_codec) || !m_host->DecodeWanted())
        return;
    unsigned char* pcm = nullptr;
    unsigned int pcmLen = 0;
    unsigned short level = 0;
    if (m_threadAudio->Decode(reinterpret_cast<unsigned char*>(msg.m_frame.data()),
                              static_cast<int>(msg.m_frame.size()), pcm, pcmLen, level) != 0 ||
        !pcm || pcmLen == 0)
        return;
    // Without a stage the decoded PCM is posted as it is; with one, each chunk the stage outputs
    // is posted with the frame's time and level.
    if (!m_audioStage) {
        PostPcm(pcm, pcmLen, msg.m_time, level);
        return;
    }
    m_audioStage->Process(pcm, pcmLen, msg.m_speed,
                          [&](const BYTE* out, DWORD length) { PostPcm(out, length, msg.m_time, level); });
}

void CLiveDecodePipeline::PostPcm(const BYTE* pcm, DWORD length, DWORD time, WORD level) {
    // The PCM is copied into the message's string, so the message holds its own bytes; the alive
    // watch is taken at post time.
    if (!m_pMainQueue || !pcm || length == 0)
        return;
    m_pMainQueue->Post(new CAudioDecodeMsg(this, m_alive.Watch(),
                                           std::string(reinterpret_cast<const char*>(pcm), length), time,
                                           level),
                       MP_NORMAL);
}

int CLiveDecodePipeline::CAudioDecodeMsg::OnMsgHandled() {
    // The pipeline may have gone with its player while the PCM waited.
    if (!m_alive.Alive())
        return RV_ERROR_FAILURE;
    m_pipeline->OnAudioDecoded(*this);
    return RV_OK;
}

void CLiveDecodePipeline::OnAudioDecoded(CAudioDecodeMsg& msg) {
    // The host may refuse the PCM on the main thread; DecodeOutputDone(true) is reported only when
    // a sink received it.
    if (!m_host->DecodeOutputWanted())
        return;
    m_host->WithLiveSink([&](IRtmpPlayerSink* const& sink) {
        if (!sink)
            return;
        sink->OnAudio(msg.m_time, reinterpret_cast<const BYTE*>(msg.m_pcm.data()),
                      static_cast<DWORD>(msg.m_pcm.size()), msg.m_level);
        m_host->DecodeOutputDone(true);
    });
}

int CLiveDecodePipeline::PlayAudio(CDataPackage& data, DWORD dwTime, bool bOutput) {
    const std::string body = data.FlattenPackage();
    if (body.empty()) {
        QV_LOG_WARN_THIS("empty audio message dropped");
        return RV_OK;
    }
    // The FLV audio tag header byte (format, rate, size, channels); it is analysed only for a
    // stream's first message.
    const BYTE first = static_cast<BYTE>(body[0]);
    // An AAC sequence header: the AudioSpecificConfig is what follows the
    // 2-byte header, 2 bytes usually, 5 with explicit SBR signalling.
    auto takeConfig = [&](const char* what) {
        QV_LOG_INFO_THIS(what);
        m_strAudioConfig = body.substr(2, kMaxAudioConfigLen);
    };
    // The first message fixes the codec until DestroyDecoders sets m_bFirstAudio again: AAC has a
    // 2-byte header (format byte and packet type), every other format 1.
    if (m_bFirstAudio) {
        CZKFlvTag::FlvSoundType type;
        CZKFlvTag::FlvSoundRate rate;
        unsigned char eightBit = 0;
        unsigned char mono = 0;
        CZKFlvTag::AnalyzeAudioType(first, type, rate, eightBit, mono);
        if (m_audio)
            QV_LOG_ERROR_THIS("!m_audio");
        if (type == CZKFlvTag::FLV_SOUND_AAC) {
            m_bAacAudio = true;
            m_host->DecodeAudioCodec(true);
            // Packet type 0 is the AAC sequence header. The first AAC message ends here and is
            // never decoded, whether it carried the configuration or not.
            if (body.size() >= 2 && body[1] == 0)
                takeConfig("GET AUDIO CONFIG");
            if (!m_audio)
                m_audio = CreateUniAudioDecode(0, m_audioFormat.sampleRate, m_audioFormat.channels);
            m_nAudioHeaderLen = 2;
            m_bFirstAudio = false;
            return RV_OK;
        }
        m_bAacAudio = false;
        m_host->DecodeAudioCodec(false);
        if (!m_audio)
            m_audio = CreateUniAudioDecode(1, m_audioFormat.sampleRate, m_audioFormat.channels);
        m_nAudioHeaderLen = 1;
        // A non-AAC stream keeps no configuration, so no ADTS header goes before its frames.
        m_strAudioConfig.clear();
        m_bFirstAudio = false;
    } else if (m_bAacAudio) {
        if (body.size() < 2) {
            QV_LOG_WARN_THIS("short AAC message dropped, length=" << body.size());
            return RV_OK;
        }
        // A later AAC sequence header replaces the configuration and leaves the decoder as it is.
        if (body[1] == 0) {
            takeConfig("GET AUDIO CONFIG on the fly");
            return RV_OK;
        }
    }
    // A body no longer than its header holds no frame; e.g. a 2-byte AAC body is dropped.
    if (body.size() <= m_nAudioHeaderLen) {
        QV_LOG_WARN_THIS("short audio message dropped, length=" << body.size());
        return RV_OK;
    }
    std::string frame;
    // The raw frame length for the ADTS header; e.g. a 302-byte AAC body gives 300.
    const int rawLen = static_cast<int>(body.size() - m_nAudioHeaderLen);
    if (!m_strAudioConfig.empty()) {
        unsigned char adts[7];
        // Starts as the buffer size and holds the header length afterwards; 7 bytes is an ADTS
        // header without CRC.
        int adtsLen = sizeof(adts);
        if (!GetAdtsFromDecInfo(adts, &adtsLen,
                                reinterpret_cast<const unsigned char*>(m_strAudioConfig.data()),
                                static_cast<int>(m_strAudioConfig.size()), rawLen)) {
            QV_LOG_ERROR_THIS("FALSE");
            return RV_OK;
        }
        frame.assign(reinterpret_cast<const char*>(adts), adtsLen);
    }
    // The raw frame follows the ADTS header, or stands alone for non-AAC audio.
    frame.append(body, m_nAudioHeaderLen, std::string::npos);
    // Audio that is off is still parsed, keeping configuration changes, but not decoded.
    if (m_host->DecodeAudioOff() || !m_audio)
        return RV_OK;
    unsigned char* pcm = nullptr;
    unsigned int pcmLen = 0;
    unsigned short level = 0;
    // With output false the frame is still decoded, keeping the decoder's state, but the sink gets
    // nothing and neither the PCM length nor the out tick changes.
    if (m_audio->Decode(reinterpret_cast<unsigned char*>(frame.data()), static_cast<int>(frame.size()), pcm,
                        pcmLen, level) != 0 ||
        !pcm || pcmLen == 0 || !bOutput)
        return RV_OK;
    // Only output frames update LastPcmLen, which paces the player's next frame.
    m_nLastPcmLen = pcmLen;
    m_host->WithLiveSink([&](IRtmpPlayerSink* const& sink) {
        if (sink)
            sink->OnAudio(dwTime, pcm, pcmLen, level);
    });
    m_dwLastAudioOutTick = get_tick_count();
    return RV_OK;
}

void CLiveDecodePipeline::NewVideoDecoder(std::string& header) {
    // Any decoder is replaced by a fresh one configured from the sequence header; the size SetAVG
    // reports is not used. If creation fails the decoder stays null and frames are skipped until a
    // later record builds one.
    if (m_pVideoDecoder)
        DestroyUniH264Decode(m_pVideoDecoder);
    m_pVideoDecoder = CreateUniH264Decode(m_nPixelKind);
    int width = 0;
    int height = 0;
    if (m_pVideoDecoder)
        m_pVideoDecoder->SetAVG(reinterpret_cast<LPBYTE>(header.data()), static_cast<DWORD>(header.size()),
                                width, height);
}

int CLiveDecodePipeline::PlayVideo(CDataPackage& data, DWORD dwTime) {
    BYTE head[2] = {0, 0};
    // The whole 5-byte header must be there; the type is read from its first two bytes.
    if (data.GetPackageLength() < kFlvVideoHeaderLen || data.Peek(head, 2) != RV_OK) {
        QV_LOG_WARN_THIS("short video message dropped, length=" << data.GetPackageLength());
        return RV_OK;
    }
    int type;
    // 0x17 is an AVC key-frame tag: packet type 1 carries a key frame, any other value is taken as
    // a sequence header. Every other first byte, inter frames included, is kOtherFrame.
    if (head[0] != 0x17)
        type = CVideoMsg::kOtherFrame;
    else
        type = head[1] == 1 ? CVideoMsg::kKeyFrame : CVideoMsg::kSequenceHeader;
    // A body of exactly 5 bytes leaves an empty payload, which is dropped below.
    std::string payload = data.FlattenPackage().substr(kFlvVideoHeaderLen);
    if (payload.empty()) {
        QV_LOG_INFO_THIS("zero length frame drop it");
        return RV_OK;
    }
    // Raw output is never decoded: the Annex B frame goes to the sink with the server-announced
    // size, and the out tick moves only when something went out.
    if (m_bRawH264) {
        BYTE* out = nullptr;
        DWORD outLen = 0;
        m_flvToAnnexB->TransferFlv(static_cast<AVCPackageType>(type),
                                   reinterpret_cast<const BYTE*>(payload.data()),
                                   static_cast<DWORD>(payload.size()), out, outLen);
        m_host->WithLiveSink([&](IRtmpPlayerSink* const& sink) {
            if (sink && out && outLen) {
                sink->OnVideo(dwTime, out, outLen, m_nMetaWidth, m_nMetaHeight, FALSE);
                m_dwLastVideoOutTick = get_tick_count();
            }
        });
        return RV_OK;
    }
    if (m_video_thread) {
        // Without a gate a key frame sets the wait flag now, so the thread skips frames still
        // queued ahead of it. The flag is set even when video is off and the frame is not posted.
        if (type == CVideoMsg::kKeyFrame && !m_gate)
            m_bWaitKeyFrame = true;
        if (!m_host->DecodeVideoOff())
            PostFrame(type, std::move(payload), dwTime, false);
        return RV_OK;
    }
    return DecodeInPlace(type, payload, dwTime, false);
}

// Unlike PlayVideo it does not ask DecodeVideoOff before posting, and a replayed key frame sets
// the wait flag too.
int CLiveDecodePipeline::DecodeFrame(int kind, std::string payload, DWORD time, bool replay) {
    if (payload.empty())
        return RV_OK;
    if (!m_video_thread)
        return DecodeInPlace(kind, payload, time, replay);
    if (kind == CVideoMsg::kKeyFrame && !m_gate)
        m_bWaitKeyFrame = true;
    PostFrame(kind, std::move(payload), time, replay);
    return RV_OK;
}

void CLiveDecodePipeline::PostFrame(int type, std::string payload, DWORD time, bool replay) {
    IMsgQueue* queue = m_video_thread ? m_video_thread->GetMsgQueue() : nullptr;
    if (!queue)
        return;
    // The watch is taken at post time and handed on to the picture message.
    auto* msg = new CVideoMsg(this, m_alive.Watch(), std::move(payload), type, time);
    msg->m_replay = replay;
    // Replayed key frames are not counted, as DecodeOnThread never asks the gate about replays.
    if (m_gate && type == CVideoMsg::kKeyFrame && !replay) {
        // Counted before it is posted, so the thread sees it ahead at once.
        m_gate->KeyPosted(time);
        msg->m_marker = true;
    }
    queue->Post(msg, MP_NORMAL);
    // In slot mode each post clears the flag FillSlot sets, so after a size change a new picture
    // replaces a waiting one only until the next frame is posted.
    if (m_bSlot)
        m_bSizeChanged = false;
}

int CLiveDecodePipeline::DecodeInPlace(int type, std::string& payload, DWORD dwTime, bool replay) {
    // Decodes on the calling thread; here a sequence header always replaces the decoder, whatever
    // SetConfigurationAtKeyFrame says, and no gate is asked.
    CLockObjT<CMutexWrapper> guard(m_decoderLock);
    if (type == CVideoMsg::kSequenceHeader) {
        NewVideoDecoder(payload);
        return RV_OK;
    }
    if (!m_pVideoDecoder)
        return RV_OK;
    if (m_host->DecodeVideoOff()) {
        // Nobody would see the picture: leave the frame undecoded, as the
        // decode thread is never handed one then. The decoder lacks it as a
        // reference afterwards, so decoding starts again at a key frame.
        m_bWaitKeyFrame = true;
        return RV_OK;
    }
    // After a sequence header, an off period or a gated reset only a key frame resumes decoding.
    if (m_bWaitKeyFrame) {
        if (type != CVideoMsg::kKeyFrame)
            return RV_OK;
        m_bWaitKeyFrame = false;
    }
    LPBYTE picture = nullptr;
    DWORD pictureLen = 0;
    int width = 0;
    int height = 0;
    // Replayed frames, and frames while video turned off during the decode, update the decoder but
    // are not shown.
    if (m_pVideoDecoder->DecodeFrame(reinterpret_cast<LPBYTE>(payload.data()),
                                     static_cast<DWORD>(payload.size()), type == CVideoMsg::kKeyFrame,
                                     picture, pictureLen, width, height) != 0 ||
        !picture || !pictureLen || replay || m_host->DecodeVideoOff())
        return RV_OK;
    // The picture goes to the sink uncopied, with the decoded size, while the decoder lock is
    // held.
    m_host->WithLiveSink([&](IRtmpPlayerSink* const& sink) {
        if (sink) {
            sink->OnVideo(dwTime, picture, pictureLen, width, height, FALSE);
            m_dwLastVideoOutTick = get_tick_count();
        }
    });
    return RV_OK;
}

int CLiveDecodePipeline::CVideoMsg::OnMsgHandled() {
    m_pipeline->DecodeOnThread(*this);
    return RV_OK;
}

void CLiveDecodePipeline::DecodeOnThread(CVideoMsg& msg) {
    // Reached whatever the play state: a key frame left counted would hold
    // every later frame back.
    if (msg.m_marker)
        m_gate->MarkerReached();
    if (!m_host->DecodeWanted())
        return;
    // The main task thread destroys the decoder under this lock too (reset,
    // conference switch, destruction), so every use here holds it.
    CLockObjT<CMutexWrapper> guard(m_decoderLock);
    // Close sets m_bClosing under this lock; a frame that takes the lock afterwards does nothing.
    if (m_bClosing)
        return;
    if (msg.m_type == CVideoMsg::kSequenceHeader) {
        // Each newer record replaces the pending one, so only the last before a key frame builds a
        // decoder.
        if (m_bConfigAtKey)
            m_pendingConfig = std::move(msg.m_data);
        else
            NewVideoDecoder(msg.m_data);
        return;
    }
    // In deferred mode a missing decoder is expected until the first key frame, so the frame goes
    // on to the checks that may build one.
    if (!m_bConfigAtKey && !m_pVideoDecoder)
        return;
    if (m_gate) {
        DWORD haveKey = 0;
        DWORD haveKeyTime = 0;
        // Replays bypass the gate and never count as lag.
        if (!msg.m_replay &&
            m_gate->Drop(msg.m_time, msg.m_type == CVideoMsg::kKeyFrame, &haveKey, &haveKeyTime)) {
            QV_LOG_WARN_THIS("start drop " << (msg.m_type == CVideoMsg::kKeyFrame ? "K" : "P") << " frame"
                                           << " ,m_dwHaveKey=" << haveKey << " ,dwTimeStamp=" << msg.m_time
                                           << " ,m_dwHaveKeyTime=" << haveKeyTime);
            return;
        }
    } else if (m_bWaitKeyFrame) {
        // Frames queued before a newer key frame are skipped.
        if (msg.m_type != CVideoMsg::kKeyFrame)
            return;
        m_bWaitKeyFrame = false;
    }
    // Built only after the gate let the key frame through, so a skipped key frame leaves the
    // record pending.
    if (m_bConfigAtKey && msg.m_type == CVideoMsg::kKeyFrame && !m_pendingConfig.empty()) {
        NewVideoDecoder(m_pendingConfig);
        // A decoder that could not be made is tried again at the next key frame.
        if (m_pVideoDecoder)
            m_pendingConfig.clear();
    }
    if (!m_pVideoDecoder)
        return;
    LPBYTE picture = nullptr;
    DWORD pictureLen = 0;
    int width = 0;
    int height = 0;
    if (m_pVideoDecoder->DecodeFrame(
            reinterpret_cast<LPBYTE>(msg.m_data.data()), static_cast<DWORD>(msg.m_data.size()),
            msg.m_type == CVideoMsg::kKeyFrame, picture, pictureLen, width, height) != 0 ||
        !picture || !pictureLen || msg.m_replay)
        return;
    // In slot mode no message is posted; the player takes the picture with TakeNewestPicture.
    if (m_bSlot) {
        FillSlot(picture, pictureLen, msg.m_time, width, height);
        return;
    }
    if (!m_pMainQueue)
        return;
    // The picture is copied into a package of its own for the main queue; a failed copy drops the
    // picture.
    CDataPackage* copy = CopyPicture(picture, pictureLen);
    if (!copy)
        return;
    m_pMainQueue->Post(new CVideoDecodeMsg(this, msg.m_alive, msg.m_time, copy, static_cast<WORD>(width),
                                           static_cast<WORD>(height)),
                       MP_NORMAL);
}

CDataPackage* CLiveDecodePipeline::CopyPicture(const BYTE* picture, DWORD length) {
    // Copy hands back a block with a reference for the caller, or null when it fails.
    CBlobData* block = m_pictureBlocks.Copy(picture, length);
    if (!block)
        return nullptr;
    // The package takes a reference of its own; the one Copy gave goes.
    auto* copy = new (std::nothrow) CDataPackage(block, CDataPackage::DUPLICATED);
    block->ReleaseReference();
    // If the package could not be allocated the block's reference is already given back, and null
    // is returned; otherwise the write pointer advance makes the package's length the picture's.
    if (copy)
        copy->AdvanceTopLevelWritePtr(length);
    return copy;
}

CLiveDecodePipeline::CVideoDecodeMsg::~CVideoDecodeMsg() {
    // The package goes with the message, whether it was shown, kept in the list or dropped unrun.
    if (m_package)
        m_package->DestroyPackage();
}

int CLiveDecodePipeline::CVideoDecodeMsg::OnMsgHandled() {
    // The pipeline may have been deleted with its player (failover,
    // fallback, rate switch, destroy) while this picture waited in the queue.
    if (!m_alive.Alive() || !m_package)
        return RV_OK;
    m_pipeline->OnVideoDecoded(this);
    return RV_OK;
}

void CLiveDecodePipeline::FillSlot(const BYTE* picture, DWORD length, DWORD time, int width, int height) {
    // Size is compared and stored before the slot lock; a change lets a picture of the new size
    // overwrite one still waiting.
    if (width != m_nWidth.load() || height != m_nHeight.load()) {
        m_nWidth = width;
        m_nHeight = height;
        m_bSizeChanged = true;
    }
    CLockObjT<CMutexWrapper> guard(m_slotLock);
    if (m_bSlotReady && !m_bSizeChanged.load())
        return; // the waiting picture stays; this one is dropped
    if (length > m_slot.capacity())
        m_slot.reserve((length / 1024 + 1) * 1024);
    m_slot.assign(reinterpret_cast<const char*>(picture), length);
    m_slotTime = time;
    m_bSlotReady = true;
}

void CLiveDecodePipeline::TakeNewestPicture() {
    // The sink lock before the slot lock, as everywhere on this thread.
    m_host->WithLiveSink([&](IRtmpPlayerSink* const& sink) {
        CLockObjT<CMutexWrapper> guard(m_slotLock);
        if (!m_bSlotReady)
            return;
        // Marked taken before the sink and video checks, so with no sink or video off the picture
        // is dropped rather than kept.
        m_bSlotReady = false;
        if (!sink || m_host->DecodeVideoOff())
            return;
        sink->OnVideo(m_slotTime, reinterpret_cast<const BYTE*>(m_slot.data()),
                      static_cast<DWORD>(m_slot.size()), static_cast<DWORD>(m_nWidth.load()),
                      static_cast<DWORD>(m_nHeight.load()), FALSE);
    });
}

void CLiveDecodePipeline::OnVideoDecoded(CVideoDecodeMsg* msg) {
    if (!m_host->DecodeOutputWanted())
        return; // deleted by its OnDestory
    bool hasSink = false;
    m_host->WithLiveSink([&](IRtmpPlayerSink* const& sink) { hasSink = sink != nullptr; });
    if (!hasSink)
        return; // deleted by its OnDestory
    if (m_nKeptPictures == 0) {
        // Shown at once; the queue deletes it after this handler returns.
        ShowDecoded(*msg);
        return;
    }
    // From here the list owns the message, and OnDestory no longer deletes it after this handler.
    msg->m_deleteOnDestroy = false;
    m_lstDecodedVideo.push_back(msg);
    // Beyond m_nKeptPictures the oldest are shown at once, e.g. with 5 kept a sixth arrival shows
    // the first, and pacing restarts from the picture shown.
    while (m_lstDecodedVideo.size() > m_nKeptPictures) {
        CVideoDecodeMsg* oldest = m_lstDecodedVideo.front();
        m_lstDecodedVideo.pop_front();
        m_dwLastVideoOutTick = get_tick_count();
        m_dwLastVideoOutTs = oldest->m_time;
        DeliverDecoded(oldest);
    }
}

// For messages the list owns: shown, then deleted here because OnDestory no longer does it.
void CLiveDecodePipeline::DeliverDecoded(CVideoDecodeMsg* msg) {
    ShowDecoded(*msg);
    delete msg;
}

void CLiveDecodePipeline::ShowDecoded(CVideoDecodeMsg& decoded) {
    CVideoDecodeMsg* msg = &decoded;
    m_host->WithLiveSink([&](IRtmpPlayerSink* const& sink) {
        if (!sink)
            return;
        // A picture is one block as the decode thread copied it: handed over
        // in place, as a whole picture is megabytes. Only a chained package
        // is flattened first.
        const CDataPackage& package = *msg->m_package;
        std::string flat;
        const char* picture = package.GetTopLevelReadPtr();
        DWORD length = package.GetTopLevelLength();
        if (package.GetNext()) {
            flat = package.FlattenPackage();
            picture = flat.data();
            length = static_cast<DWORD>(flat.size());
        }
        sink->OnVideo(msg->m_time, reinterpret_cast<const BYTE*>(picture), length, msg->m_width,
                      msg->m_height, FALSE);
        // Reported only when a sink got the picture.
        m_host->DecodeOutputDone(false);
    });
}

void CLiveDecodePipeline::Release(DWORD now) {
    const DWORD startTs = m_dwLastVideoOutTs;
    // The stamp the stream may reach by now: the last shown stamp advanced by the ticks passed
    // since then, e.g. stamp 1000 shown at tick 5000 and now 5040 give 1040.
    const DWORD allowedTs = startTs + (now - m_dwLastVideoOutTick);
    size_t released = 0;
    DWORD lastTs = 0;
    while (!m_lstDecodedVideo.empty() && released < kMaxPicturesPerTick) {
        CVideoDecodeMsg* msg = m_lstDecodedVideo.front();
        const DWORD time = msg->m_time;
        // The first picture of a call always goes out; a later one ends the loop only when
        // LiveTickAfter puts its stamp past allowedTs while startTs is not past it.
        if (released > 0 && !LiveTickAfter(startTs, time) && LiveTickAfter(time, allowedTs))
            break;
        DeliverDecoded(msg);
        lastTs = time;
        m_lstDecodedVideo.pop_front();
        ++released;
    }
    // A last picture stamped 0 leaves the pacing where it was.
    if (released > 0 && lastTs != 0) {
        m_dwLastVideoOutTick = now;
        m_dwLastVideoOutTs = lastTs;
    }
}

void CLiveDecodePipeline::ClearDecodedVideo() {
    // The list's messages are deleted directly here, their packages with them; Close calls this
    // after the threads are joined.
    for (CVideoDecodeMsg* msg : m_lstDecodedVideo)
        delete msg;
    m_lstDecodedVideo.clear();
}
