// The audio decoder front of the players: AAC (ADTS frames, FAAD2) or Speex
// wideband, returning 16-bit PCM at the rate and channel count the caller asked
// for, with a coarse level (0..90). One decoder per player thread.
#pragma once

#include <memory>

#include "core/media/codec/audio/audio_resample.h"

class IUniAudioDecoder {
public:
    // 0 with PCM owned by the decoder (valid until the next call); RV_ERROR_FAILURE
    // when the packet is refused or nothing came out.
    virtual int Decode(unsigned char* data, int len, unsigned char*& pcm, unsigned int& pcmLen,
                       unsigned short& level) = 0;
    // 0 AAC, 1 Speex.
    virtual int GetDecodeType() = 0;
    virtual ~IUniAudioDecoder() = default;
};

extern "C" {
// kind 0 AAC, 1 Speex, else null.
IUniAudioDecoder* CreateUniAudioDecode(int kind, int sampleRate, int channels);
// 0, or -1 for null or an unknown decoder.
int DestroyUniAudioDecode(IUniAudioDecoder* decoder);
}
