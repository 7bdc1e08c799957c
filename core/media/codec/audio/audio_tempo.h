// CAudioTempo: changes the tempo of 16-bit interleaved PCM without changing
// its pitch, over SoundTouch (Debian builds it for float samples, so the
// stage converts on the way in and out). Used by the recorded-session
// player's speed play and the CDN player's catch-up. One object per user
// thread; it keeps the samples it has not yet given back between calls.
#pragma once

#include <memory>
#include <vector>

#include "core/base/base_types.h"

namespace soundtouch {
class SoundTouch;
}

class CAudioTempo {
public:
    CAudioTempo();
    ~CAudioTempo();
    CAudioTempo(const CAudioTempo&) = delete;
    CAudioTempo& operator=(const CAudioTempo&) = delete;

    // Sample rate in Hz and channels (1 or 2); drops what is buffered.
    // 0, or RV_ERROR_INVALID_ARG.
    int Init(int sampleRate, int channels);
    // The speed factor (1.0 normal, 2.0 twice as fast); 0, or
    // RV_ERROR_INVALID_ARG outside 0.1 to 10.
    int SetTempo(float factor);
    // Drops every buffered sample.
    void Clear();
    // Takes whole sample frames (frames x channels values). 0, or
    // RV_ERROR_NOT_INITIALIZED before Init.
    int Put(const int16_t* pcm, unsigned frames);
    // Gives back up to maxFrames whole frames; the number given (0 when the
    // stage needs more input first).
    unsigned Receive(int16_t* out, unsigned maxFrames);

    int Channels() const { return m_channels; }

private:
    std::unique_ptr<soundtouch::SoundTouch> m_touch;
    int m_channels = 0;
    std::vector<float> m_buffer; // conversion space, reused
};
