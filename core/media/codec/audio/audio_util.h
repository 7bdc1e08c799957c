// Levels and mixing of signed 16-bit PCM. The static helpers are pure and may
// be called from any thread; a CodecUtil (mix buffer) belongs to one thread,
// while the mixing gain is shared by all of them and kept atomically.
#pragma once

#include <atomic>
#include <vector>

#include "core/base/base_types.h"

class CodecUtil {
public:
    // Level 0..9 of the peak of len/2 samples; 0 for null or fewer than 2 bytes.
    static int GetLevelBySample(const void* samples, int len);
    // Level x 10 (0..90); 0 for null or count < 1.
    static int GetVolumeLevel(const short* samples, int count);
    // 16 bits: level of the peak; 8 bits: sqrt(sum of squares of signed bytes) / 20.
    static int CalcFrameEnergy(const unsigned char* data, int len, unsigned char bits);

    // Mixes two streams of len bytes: 8 bits wrap around, 16 bits clip and
    // lower the shared gain, which recovers by 1/32 of the distance per sample.
    // Returns the mix buffer (valid until the next call) or null for other sizes.
    unsigned char* AudioMix(const unsigned char* first, const unsigned char* second, int len,
                            unsigned short bits);

    static double GetGain() { return m_fTrad.load(); }
    static void SetGain(double gain) { m_fTrad.store(gain); }

private:
    std::vector<unsigned char> m_mix;
    // Process-wide gain shared by every mixer; atomic because mixers may run on several threads.
    static std::atomic<double> m_fTrad;
};

class CDecodeUtil {
public:
    static int GetVolumeLevel(const short* samples, int count);
    // Appends data behind `used` bytes of buf (capacity `capacity`). Returns the
    // buffer to use: buf itself when the data fits, else a new one (new[]) that
    // the caller owns; the caller frees the old one when a different one comes back.
    static unsigned char* AppendBuffer(unsigned char* buf, int capacity, int used, const unsigned char* data,
                                       int dataLen, int& newLen, int& newCapacity);
    static void ReleaseBuffer(unsigned char* buf) { delete[] buf; }
};
