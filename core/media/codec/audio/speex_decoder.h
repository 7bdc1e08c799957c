// Speex wideband decoding (16 kHz mono, 320-sample frames, perceptual
// enhancement on) with resampling to the wanted rate and channels. A packet may
// carry any number of frames. Owned by one player thread.
#pragma once

#include <vector>

#include <speex/speex_bits.h>

#include "core/media/codec/audio/uni_audio_decoder.h"

class CUniSpeexCodec : public IUniAudioDecoder {
public:
    CUniSpeexCodec(int sampleRate, int channels);
    ~CUniSpeexCodec() override;
    CUniSpeexCodec(const CUniSpeexCodec&) = delete;
    CUniSpeexCodec& operator=(const CUniSpeexCodec&) = delete;

    // RV_ERROR_FAILURE for packets under 10 bytes or without a decodable frame.
    int Decode(unsigned char* data, int len, unsigned char*& pcm, unsigned int& pcmLen,
               unsigned short& level) override;
    int GetDecodeType() override { return 1; }

    bool IsOpen() const { return m_pState != nullptr; }

private:
    void* m_pState = nullptr;
    int m_iFrameSize = 0; // samples
    SpeexBits m_bits{};
    std::vector<int16_t> m_pcm; // grows with the frames a packet carries
    std::unique_ptr<IAudioResample> m_pResample;
};
