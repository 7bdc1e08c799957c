// Speex wideband encoding of microphone PCM for the speaker publisher: one call
// turns a whole number of 640-byte (320-sample) frames into one packet.
// Owned by the publisher's audio thread.
#pragma once

#include <vector>

#include <speex/speex_bits.h>

#include "core/base/base_types.h"

class AudioEncoder {
public:
    virtual int EncodeFrame(unsigned char* pcm, unsigned int len, unsigned char*& packet,
                            unsigned int& packetLen) = 0;
    virtual const char* GetEncodeType() = 0;
    virtual ~AudioEncoder() = default;
};

class SpeexEncode : public AudioEncoder {
public:
    explicit SpeexEncode(int sampleRate);
    ~SpeexEncode() override;
    SpeexEncode(const SpeexEncode&) = delete;
    SpeexEncode& operator=(const SpeexEncode&) = delete;

    // 0 with the packet (owned, valid until the next call); RV_ERROR_INVALID_ARG
    // for null, empty or partial-frame input; RV_ERROR_FAILURE when Speex fails.
    int EncodeFrame(unsigned char* pcm, unsigned int len, unsigned char*& packet,
                    unsigned int& packetLen) override;
    const char* GetEncodeType() override { return "speex"; }

private:
    unsigned int m_iFrameBytes = 640;
    int m_iSampleRate;
    void* m_pState = nullptr;
    SpeexBits m_bits{};
    std::vector<unsigned char> m_packet;
    std::vector<int16_t> m_frame; // aligned copy of one frame
};

extern "C" {
// kind 0 (low 8 bits) gives a Speex encoder; everything else null.
AudioEncoder* CreateAudioEncode(int kind, int sampleRate, int bitsPerSample, int channels);
void DestroyAudioEncode(AudioEncoder* encoder);
}
