/*
 * Encodes 16-bit PCM into Speex wideband packets. The state is made on the first call with
 * non-null, non-empty input, using quality 9, complexity 6 and the given rate. Each call then
 * resets the bits, encodes each frame, adds a terminator and writes the packet into m_packet. The
 * factory makes an encoder only for kind 0 and deletes only encoders reporting "speex".
 */
#include "core/media/codec/audio/speex_encoder.h"

#include <cstring>

#include <speex/speex.h>

#include "core/base/result_codes.h"

SpeexEncode::SpeexEncode(int sampleRate) : m_iSampleRate(sampleRate) {}

SpeexEncode::~SpeexEncode() {
    // m_bits is initialised together with the state, so both are released only when the state
    // exists.
    if (m_pState) {
        speex_bits_destroy(&m_bits);
        speex_encoder_destroy(m_pState);
    }
}

int SpeexEncode::EncodeFrame(unsigned char* pcm, unsigned int len, unsigned char*& packet,
                             unsigned int& packetLen) {
    if (!pcm || len == 0)
        return RV_ERROR_INVALID_ARG;
    if (!m_pState) {
        m_pState = speex_encoder_init(&speex_wb_mode);
        if (!m_pState)
            return RV_ERROR_FAILURE;
        int quality = 9, complexity = 6, frameSize = 0;
        speex_encoder_ctl(m_pState, SPEEX_SET_QUALITY, &quality);
        speex_encoder_ctl(m_pState, SPEEX_SET_SAMPLING_RATE, &m_iSampleRate);
        speex_encoder_ctl(m_pState, SPEEX_SET_COMPLEXITY, &complexity);
        speex_encoder_ctl(m_pState, SPEEX_GET_FRAME_SIZE, &frameSize);
        // Two bytes per sample, so a 320-sample frame is 640 bytes.
        m_iFrameBytes = static_cast<unsigned int>(2 * frameSize);
        m_frame.resize(static_cast<size_t>(frameSize));
        speex_bits_init(&m_bits);
    }
    // E.g. 1280 bytes is two frames and is accepted; 1000 is refused.
    if (m_iFrameBytes == 0 || len % m_iFrameBytes != 0)
        return RV_ERROR_INVALID_ARG;
    // Reset so the packet holds only this call's frames.
    speex_bits_reset(&m_bits);
    for (unsigned int at = 0; at < len; at += m_iFrameBytes) {
        // Copied into int16_t storage, so the encoder reads aligned samples.
        memcpy(m_frame.data(), pcm + at, m_iFrameBytes);
        speex_encode_int(m_pState, m_frame.data(), &m_bits);
    }
    speex_bits_insert_terminator(&m_bits);
    const int bytes = speex_bits_nbytes(&m_bits);
    if (bytes <= 0)
        return RV_ERROR_FAILURE;
    // Only grows, so the buffer is reused across calls.
    if (m_packet.size() < static_cast<size_t>(bytes))
        m_packet.resize(static_cast<size_t>(bytes));
    const int written = speex_bits_write(&m_bits, reinterpret_cast<char*>(m_packet.data()), bytes);
    packet = m_packet.data();
    packetLen = static_cast<unsigned int>(written);
    return RV_OK;
}

extern "C" AudioEncoder* CreateAudioEncode(int kind, int sampleRate, int, int) {
    // Only the low 8 bits count, so 0x100 also gives Speex; bit depth and channels are ignored.
    if ((kind & 0xFF) != 0)
        return nullptr;
    return new SpeexEncode(sampleRate);
}

extern "C" void DestroyAudioEncode(AudioEncoder* encoder) {
    if (encoder && strcmp(encoder->GetEncodeType(), "speex") == 0)
        delete encoder;
}
