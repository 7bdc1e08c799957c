// AAC decoding over FAAD2. Opens lazily on the first packet (retried on the
// next one after a failure); decodes every ADTS frame of a packet and resamples
// to the wanted rate and channels. Owned by one player thread.
#pragma once

#include "core/media/codec/audio/uni_audio_decoder.h"

struct NeAACDecFrameInfo;

class CUniAacCodec : public IUniAudioDecoder {
public:
    CUniAacCodec(int sampleRate, int channels);
    ~CUniAacCodec() override;
    CUniAacCodec(const CUniAacCodec&) = delete;
    CUniAacCodec& operator=(const CUniAacCodec&) = delete;

    int Decode(unsigned char* data, int len, unsigned char*& pcm, unsigned int& pcmLen,
               unsigned short& level) override;
    int GetDecodeType() override { return 0; }

protected:
    // One frame through FAAD2: its samples (or null) and the frame info.
    virtual void* DecodeOne(NeAACDecFrameInfo& info, unsigned char* data, unsigned long len);

private:
    int Open(unsigned char* data, int len);

    void* m_hDecoder = nullptr; // NeAACDecHandle
    unsigned char* m_pPcm = nullptr;
    int m_iPcmCapacity = 0;
    std::unique_ptr<IAudioResample> m_pResample;
    int m_iSampleRate;
    int m_iChannels;
};
