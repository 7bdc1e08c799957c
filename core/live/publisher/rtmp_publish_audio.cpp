// The publisher's outgoing audio: microphone PCM cut into 60 ms chunks on the
// capture thread, Speex-encoded on the audio task thread, sent as RTP-in-FLV
// bodies from the main task thread.
#include "core/base/data_package.h"
#include "core/base/log/log_wrapper.h"
#include "core/base/loop/thread_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/time_value.h"
#include "core/live/publisher/rtmp_publish.h"
#include "core/live/publisher/rtmp_publish_msgs.h"
#include "core/live/publisher/speaker_bodies.h"
#include "core/media/codec/audio/speex_encoder.h"

// Runs under m_mediaLock, so Stop cannot free the encoder or the audio thread partway through. It
// appends the PCM, posts each whole 1920-byte chunk to the audio task thread with an alive watch
// and the current generation, and keeps the rest for the next call. For example, 1000 bytes left
// over plus 3000 new bytes make 4000: two chunks (3840 bytes) are posted and 160 bytes stay
// buffered.
int CRtmpPublish::SendAudio(const BYTE* pcm, DWORD length) {
    CLockObjT<CMutexWrapper> guard(m_mediaLock);
    const int status = m_publishstatus.load();
    if (status != PUBLISH_STATUS_PLAY) {
        QV_LOG_ERROR_THIS("Status is error :not PUBLISH_STATUS_PLAY,m_publishstatus=" << status);
        return RV_ERROR_FAILURE;
    }
    if (!m_bIsPublishAudio) {
        QV_LOG_ERROR_THIS("can't publish audio m_bIsPublishAudio=" << static_cast<int>(m_bIsPublishAudio)
                                                                   << ", m_bIsPublishVideo="
                                                                   << static_cast<int>(m_bIsPublishVideo));
        return RV_ERROR_FAILURE;
    }
    if (!pcm || length == 0) {
        QV_LOG_ERROR_THIS("parameter error data=" << static_cast<const void*>(pcm) << ", dwLen=" << length);
        return RV_ERROR_FAILURE;
    }
    if (!m_pAudioEncoder) {
        // Only Speex has an encoder; an AAC publisher sends no audio.
        m_pAudioEncoder = m_bIsAac ? CreateAudioEncode(1, 44100, 16, 2) : CreateAudioEncode(0, 16000, 16, 1);
        if (!m_pAudioEncoder) {
            QV_LOG_ERROR_THIS("CreateAudioEncode error ");
            return RV_ERROR_FAILURE;
        }
        // The chunk length is set only once the encoder exists, so the loop below never sees a
        // zero length.
        m_dwAudioFrameLen = kAudioChunkBytes;
    }
    if (!m_pAudioThread)
        return RV_ERROR_FAILURE;
    m_strPcmBuffer.append(reinterpret_cast<const char*>(pcm), length);
    size_t used = 0;
    // Chunks are read at a growing offset and the buffer is trimmed once afterwards, not after
    // every chunk.
    while (m_strPcmBuffer.size() - used >= m_dwAudioFrameLen) {
        m_pAudioThread->GetMsgQueue()->Post(new CAudioMsg(this, m_alive.Watch(), m_generation.load(),
                                                          m_strPcmBuffer.substr(used, m_dwAudioFrameLen),
                                                          std::string(), 0, CAudioMsg::kEncode));
        used += m_dwAudioFrameLen;
        ++m_dwGetAudioNum;
    }
    m_strPcmBuffer.erase(0, used);
    return RV_OK;
}

// A send message runs on the main task thread, where the publisher may already be deleted, so its
// alive watch is checked before the publisher is touched. Encode messages run on the audio thread,
// which Stop joins. Current then drops messages from an earlier start or from any status other
// than play.
int CRtmpPublish::CAudioMsg::OnMsgHandled() {
    if (m_kind == kSend && !m_alive.Alive())
        return RV_ERROR_FAILURE;
    if (!m_publisher->Current(m_generation))
        return RV_ERROR_FAILURE;
    if (m_kind == kEncode)
        return m_publisher->EncodeAndPostAudio(m_pcm);
    if (m_kind == kSend)
        m_publisher->SendAudioPackage(m_frame, m_level);
    else
        QV_LOG_WARN("unknow type" << m_kind);
    return RV_OK;
}

// Reads the encoder pointer and the generation under the lock, then encodes outside it, so capture
// threads do not wait on the encoder.
int CRtmpPublish::EncodeAndPostAudio(const std::string& chunk) {
    AudioEncoder* encoder;
    DWORD generation;
    {
        CLockObjT<CMutexWrapper> guard(m_mediaLock);
        encoder = m_pAudioEncoder;
        generation = m_generation.load();
    }
    // Only this thread uses the encoder; Stop frees it after joining us.
    if (!encoder)
        return RV_ERROR_FAILURE;
    std::string pcm = chunk; // the encoder takes a writable buffer
    unsigned char* out = nullptr;
    unsigned int outLen = 0;
    const int rv = encoder->EncodeFrame(reinterpret_cast<unsigned char*>(pcm.data()),
                                        static_cast<unsigned int>(pcm.size()), out, outLen);
    if (rv != 0 || !out || outLen == 0) {
        QV_LOG_ERROR_THIS("EncodeFrame fail,ret=" << rv << " in len=" << chunk.size()
                                                  << " out len=" << outLen);
        return RV_ERROR_FAILURE;
    }
    // The level comes from the raw PCM chunk, not from the encoded frame, and is stored atomically
    // for GetCurrentAudioLevel.
    const WORD level =
        static_cast<WORD>(CodecUtil::GetLevelBySample(chunk.data(), static_cast<int>(chunk.size())));
    m_wCurrentAudioLevel = level;
    if (m_pMainMsgQueue)
        m_pMainMsgQueue->Post(new CAudioMsg(this, m_alive.Watch(), generation, std::string(),
                                            std::string(reinterpret_cast<const char*>(out), outLen), level,
                                            CAudioMsg::kSend));
    return RV_OK;
}

// The timestamp is the time base plus the milliseconds since publishing began. The RTP sequence
// number is cut to 16 bits, and its sample clock advances 960 per chunk (1920 bytes of 16-bit
// samples), so sequence 3 carries 2880.
void CRtmpPublish::SendAudioPackage(const std::string& frame, WORD level) {
    if (!m_rtmpSession)
        return;
    const DWORD timestamp = Timestamp(get_tick_count());
    std::string body = BuildSpeexAudioBody(
        static_cast<WORD>(m_dwAudioSeq), m_dwAudioSeq * 960, static_cast<DWORD>(m_llUserID), level, timestamp,
        reinterpret_cast<const BYTE*>(frame.data()), static_cast<DWORD>(frame.size()));
    ++m_dwAudioSeq;
    m_audioSendBuffer.push_back(std::move(body));
    // Bodies go out in order: a waiting one first, each with this attempt's time.
    while (!m_audioSendBuffer.empty()) {
        std::string& front = m_audioSendBuffer.front();
        CDataPackage package(static_cast<DWORD>(front.size()), front.data(), 0,
                             static_cast<DWORD>(front.size()));
        // On a failed send the loop stops and only the newest ten bodies are kept, oldest dropped
        // first; the next call retries them.
        if (m_rtmpSession->SendAVData(package, timestamp, 1) != 0) {
            while (m_audioSendBuffer.size() > kMaxAudioSendBuffer)
                m_audioSendBuffer.pop_front();
            return;
        }
        ++m_dwSendAudioNum;
        m_audioSendBuffer.pop_front();
    }
}
