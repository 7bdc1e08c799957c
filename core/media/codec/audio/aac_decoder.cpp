/*
 * Decodes AAC packets to 16-bit PCM through FAAD2. Decode opens the decoder from the first packet
 * that starts with an ADTS or ADIF header, then feeds the packet through DecodeOne frame by frame,
 * appending each frame's samples to m_pPcm. The volume level is taken from that PCM before any
 * resampling. When Open created a resampler, the PCM goes through it and the caller gets the
 * resampler's buffer; otherwise the caller gets m_pPcm. Either way, the pointer belongs to this
 * object and holds good only until the next Decode.
 */
#include "core/media/codec/audio/aac_decoder.h"

#include <neaacdec.h>

#include <cstring>

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/media/codec/audio/audio_util.h"

CUniAacCodec::CUniAacCodec(int sampleRate, int channels) : m_iSampleRate(sampleRate), m_iChannels(channels) {}

// The handle exists only after a successful Open; m_pPcm comes from CDecodeUtil::AppendBuffer.
CUniAacCodec::~CUniAacCodec() {
    if (m_hDecoder)
        NeAACDecClose(m_hDecoder);
    CDecodeUtil::ReleaseBuffer(m_pPcm);
}

// Virtual so a test can stand in for FAAD2's per-frame result.
void* CUniAacCodec::DecodeOne(NeAACDecFrameInfo& info, unsigned char* data, unsigned long len) {
    return NeAACDecDecode(m_hDecoder, &info, data, len);
}

int CUniAacCodec::Open(unsigned char* data, int len) {
    // FAAD2 takes a packet without ADTS or ADIF header as raw AAC with default
    // settings, and every ADTS frame after it would then fail: open only on a header.
    const bool adts = len >= 7 && data[0] == 0xFF && (data[1] & 0xF6) == 0xF0;
    const bool adif = len >= 4 && memcmp(data, "ADIF", 4) == 0;
    if (!adts && !adif)
        return RV_ERROR_FAILURE;
    m_hDecoder = NeAACDecOpen();
    if (!m_hDecoder)
        return RV_ERROR_FAILURE;
    NeAACDecConfigurationPtr config = NeAACDecGetCurrentConfiguration(m_hDecoder);
    NeAACDecSetConfiguration(m_hDecoder, config);
    unsigned long rate = 0;
    unsigned char channels = 0;
    const long rv = NeAACDecInit(m_hDecoder, data, static_cast<unsigned long>(len), &rate, &channels);
    // Closing and nulling the handle makes the next Decode call Open again.
    if (rv != 0 || rate == 0 || channels == 0) {
        QV_LOG_ERROR_THIS("CUniAacCodec NeAACDecInit failed rv=" << rv << " rate=" << rate);
        NeAACDecClose(m_hDecoder);
        m_hDecoder = nullptr;
        return RV_ERROR_FAILURE;
    }
    // A stream already at the wanted rate and channels is handed out as FAAD2
    // made it: a resampler would only copy it once more.
    std::unique_ptr<IAudioResample> resample;
    // Init takes the output side first; both sides are 16-bit.
    if (static_cast<int>(rate) != m_iSampleRate || channels != m_iChannels)
        resample.reset(CreateAudioResample());
    if (resample &&
        resample->Init(m_iChannels, 16, m_iSampleRate, channels, 16, static_cast<int>(rate)) != RV_OK) {
        NeAACDecClose(m_hDecoder);
        m_hDecoder = nullptr;
        return RV_ERROR_FAILURE;
    }
    // Runs only on success, so a decoder at the wanted format keeps a null resampler.
    m_pResample = std::move(resample);
    return RV_OK;
}

int CUniAacCodec::Decode(unsigned char* data, int len, unsigned char*& pcm, unsigned int& pcmLen,
                         unsigned short& level) {
    // Cleared first so every failure leaves pcm null and pcmLen 0.
    pcm = nullptr;
    pcmLen = 0;
    level = 0;
    if (!data || len <= 0)
        return RV_ERROR_FAILURE;
    if (!m_hDecoder && Open(data, len) != RV_OK)
        return RV_ERROR_FAILURE;

    // Starts at 0 on each call: this call's frames overwrite the previous call's PCM, while the
    // buffer's capacity is kept.
    int offset = 0;
    int used = 0;
    while (offset < len) {
        NeAACDecFrameInfo info{};
        void* samples = DecodeOne(info, data + offset, static_cast<unsigned long>(len - offset));
        if (info.error != 0) {
            QV_LOG_ERROR_THIS("CUniAacCodec NeAACDecDecode error " << NeAACDecGetErrorMessage(info.error));
            break;
        }
        // A frame that consumes nothing would be offered again for ever.
        if (info.bytesconsumed == 0 || info.bytesconsumed > static_cast<unsigned long>(len - offset))
            break;
        offset += static_cast<int>(info.bytesconsumed);
        // info.samples counts values over all channels, at two bytes each: a stereo frame of 1024
        // sample frames gives 2048 values and 4096 bytes.
        const unsigned long bytes = info.samples * 2;
        if (samples && bytes > 0 && bytes < 0x1000000) {
            int newLen = 0, newCap = 0;
            unsigned char* buf =
                CDecodeUtil::AppendBuffer(m_pPcm, m_iPcmCapacity, used, static_cast<unsigned char*>(samples),
                                          static_cast<int>(bytes), newLen, newCap);
            // A grown buffer is a new allocation, so the old one is freed here.
            if (buf != m_pPcm)
                CDecodeUtil::ReleaseBuffer(m_pPcm);
            m_pPcm = buf;
            m_iPcmCapacity = newCap;
            used = newLen;
        }
    }
    // The level is taken from every decoded value (used / 2) before resampling.
    if (used > 0)
        level = static_cast<unsigned short>(
            CDecodeUtil::GetVolumeLevel(reinterpret_cast<const short*>(m_pPcm), used / 2));
    // With a resampler, an empty packet fails inside ReSample, since that needs at least one byte.
    if (m_pResample) {
        unsigned char* out = nullptr;
        int outLen = 0;
        const int rv = m_pResample->ReSample(m_pPcm, used, out, outLen);
        if (rv != RV_OK)
            return RV_ERROR_FAILURE;
        pcm = out;
        pcmLen = static_cast<unsigned int>(outLen);
        return RV_OK;
    }
    // FAAD2 can consume a frame yet give no samples; that counts as a failure with nothing
    // returned.
    if (used == 0)
        return RV_ERROR_FAILURE;
    pcm = m_pPcm;
    pcmLen = static_cast<unsigned int>(used);
    return RV_OK;
}
