/*
 * Decodes Speex wideband packets into 16-bit PCM. The Speex state is made on the first packet that
 * passes the size check. Every frame in a packet is decoded back to back into m_pcm, and the level
 * is taken from those 16 kHz samples. When the resampler's Init succeeded, it then converts them
 * to the wanted rate and channels. The PCM handed back lives in m_pcm or in the resampler and is
 * replaced by the next call.
 */
#include "core/media/codec/audio/speex_decoder.h"

#include <speex/speex.h>

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/media/codec/audio/audio_util.h"

namespace {
// Room for six frames at first; Decode doubles it as packets need.
constexpr int kInitialFrames = 6;
} // namespace

CUniSpeexCodec::CUniSpeexCodec(int sampleRate, int channels) {
    m_pResample.reset(CreateAudioResample());
    // Without a resampler, Decode returns the raw 16 kHz mono samples.
    if (m_pResample->Init(channels, 16, sampleRate, 1, 16, 16000) != RV_OK)
        m_pResample.reset();
}

CUniSpeexCodec::~CUniSpeexCodec() {
    if (m_pState)
        speex_decoder_destroy(m_pState);
}

int CUniSpeexCodec::Decode(unsigned char* data, int len, unsigned char*& pcm, unsigned int& pcmLen,
                           unsigned short& level) {
    // Cleared first, so every failure return leaves a null pointer, length 0 and level 0.
    pcm = nullptr;
    pcmLen = 0;
    level = 0;
    if (!data || len < 10)
        return RV_ERROR_FAILURE;
    if (!m_pState) {
        m_pState = speex_decoder_init(&speex_wb_mode);
        if (!m_pState)
            return RV_ERROR_FAILURE;
        speex_decoder_ctl(m_pState, SPEEX_GET_FRAME_SIZE, &m_iFrameSize);
        int enh = 1;
        speex_decoder_ctl(m_pState, SPEEX_SET_ENH, &enh);
        // Falls back to 320 samples, the wideband frame size, when Speex reports nothing usable.
        if (m_iFrameSize <= 0 || m_iFrameSize > 4096)
            m_iFrameSize = 320;
        m_pcm.assign(static_cast<size_t>(m_iFrameSize) * kInitialFrames, 0);
    }
    speex_bits_set_bit_buffer(&m_bits, data, len);
    size_t frames = 0;
    // Doubling from 6 frames: the 7th frame of a packet grows the buffer to 12 frames, the 13th to
    // 24.
    while (speex_bits_remaining(&m_bits) > 0) {
        // A peer packet may carry more frames than the buffer holds: grow it.
        if ((frames + 1) * static_cast<size_t>(m_iFrameSize) > m_pcm.size())
            m_pcm.resize(m_pcm.size() * 2);
        // A nonzero return ends the packet; frames already decoded are kept.
        if (speex_decode_int(m_pState, &m_bits, m_pcm.data() + frames * m_iFrameSize) != 0)
            break;
        ++frames;
    }
    if (frames == 0)
        return RV_ERROR_FAILURE;
    const int samples = static_cast<int>(frames) * m_iFrameSize;
    // Measured before resampling, on the 16 kHz samples.
    level = static_cast<unsigned short>(CDecodeUtil::GetVolumeLevel(m_pcm.data(), samples));
    unsigned char* bytes = reinterpret_cast<unsigned char*>(m_pcm.data());
    if (m_pResample) {
        unsigned char* out = nullptr;
        int outLen = 0;
        const int rv = m_pResample->ReSample(bytes, samples * 2, out, outLen);
        if (rv != RV_OK)
            return RV_ERROR_FAILURE;
        pcm = out;
        pcmLen = static_cast<unsigned int>(outLen);
        return RV_OK;
    }
    pcm = bytes;
    pcmLen = static_cast<unsigned int>(samples * 2);
    return RV_OK;
}
