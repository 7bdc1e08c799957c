// Signed 16-bit PCM resampling and channel mixing over libswresample (filter
// length 16, 2^10 phases, no linear interpolation, cutoff 0.8). The context
// keeps its filter history across calls. One object per user thread.
#pragma once

#include "core/base/base_types.h"

struct SwrContext;

class IAudioResample {
public:
    // Sample sizes are only checked for being non-negative: both sides are 16-bit.
    virtual int Init(int outChannels, int outSampleSize, int outRate, int inChannels, int inSampleSize,
                     int inRate) = 0;
    // out stays owned by the resampler until the next call.
    virtual int ReSample(unsigned char* in, int inLen, unsigned char*& out, int& outLen) = 0;
    virtual ~IAudioResample() = default;
};

class CZkAudioConvert : public IAudioResample {
public:
    CZkAudioConvert() = default;
    ~CZkAudioConvert() override;
    CZkAudioConvert(const CZkAudioConvert&) = delete;
    CZkAudioConvert& operator=(const CZkAudioConvert&) = delete;

    // 0, or RV_ERROR_FAILURE for a negative or unusable argument.
    int Init(int outChannels, int outSampleSize, int outRate, int inChannels, int inSampleSize,
             int inRate) override;
    // 0 with at least one sample out; RV_ERROR_FAILURE otherwise.
    int ReSample(unsigned char* in, int inLen, unsigned char*& out, int& outLen) override;

private:
    SwrContext* m_pContext = nullptr;
    int m_outRate = 0;
    int m_outChannels = 0;
    int m_inRate = 0;
    int m_inChannels = 0;
    unsigned char* m_pOut = nullptr; // av_fast_malloc storage
    unsigned int m_outCapacity = 0;
};

extern "C" {
IAudioResample* CreateAudioResample();
int DestoryAudioResample(IAudioResample* resample);
}
