/*
 * Audio helpers for volume levels, mixing and buffer growth. Level figures come from the peak
 * absolute sample, looked up in a 33-entry table by peak / 1000; 8-bit data instead gets a
 * root-of-energy figure. AudioMix sums two 16-bit streams with a gain, m_fTrad, that drops on
 * clipping and recovers step by step; the gain is static and atomic, so every CodecUtil shares it.
 * AppendBuffer grows the raw PCM buffer the AAC decoder collects frames into.
 */
#include "core/media/codec/audio/audio_util.h"

#include <cmath>
#include <cstdint>
#include <cstring>

// Starts at unity gain.
std::atomic<double> CodecUtil::m_fTrad{1.0};

namespace {
// Level by peak / 1000.
const BYTE permutation[33] = {0, 1, 2, 3, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 6, 7, 7,
                              7, 7, 8, 8, 8, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};

// memcpy reads each 16-bit value without alignment needs. |-32768| is clamped to 32767, so peak /
// 1000 is at most 32, the table's last index.
int PeakLevel(const BYTE* bytes, int count) {
    int peak = 0;
    for (int i = 0; i < count; ++i) {
        int16_t s;
        memcpy(&s, bytes + 2 * i, 2);
        int a = s < 0 ? -static_cast<int>(s) : s;
        if (a > 32767)
            a = 32767;
        if (a > peak)
            peak = a;
    }
    return permutation[peak / 1000];
}
} // namespace

// len is in bytes; an odd trailing byte is ignored, and fewer than two bytes give 0.
int CodecUtil::GetLevelBySample(const void* samples, int len) {
    if (!samples || len < 2)
        return 0;
    return PeakLevel(static_cast<const BYTE*>(samples), len / 2);
}

// count is in samples; the table value is scaled by 10.
int CodecUtil::GetVolumeLevel(const short* samples, int count) {
    if (!samples || count < 1)
        return 0;
    return PeakLevel(reinterpret_cast<const BYTE*>(samples), count) * 10;
}

// Example for 8 bits: 100 bytes each holding 10 give sqrt(10000) / 20 = 5. Any width but 8 or 16
// gives 0.
int CodecUtil::CalcFrameEnergy(const unsigned char* data, int len, unsigned char bits) {
    if (!data || len <= 0)
        return 0;
    if (bits == 16)
        return PeakLevel(data, len / 2);
    if (bits == 8) {
        double sum = 0;
        for (int i = 0; i < len; ++i) {
            const int v = static_cast<signed char>(data[i]);
            sum += static_cast<double>(v) * v;
        }
        return static_cast<int>(std::sqrt(sum) / 20.0);
    }
    return 0;
}

// The result is m_mix, owned by this object and overwritten by its next call.
unsigned char* CodecUtil::AudioMix(const unsigned char* first, const unsigned char* second, int len,
                                   unsigned short bits) {
    if (!first || !second || len <= 0)
        return nullptr;
    // Any other width also frees the mix buffer.
    if (bits != 8 && bits != 16) {
        m_mix.clear();
        m_mix.shrink_to_fit();
        return nullptr;
    }
    if (m_mix.size() < static_cast<size_t>(len))
        m_mix.resize(static_cast<size_t>(len));
    if (bits == 8) {
        // Offset-binary sum, wrapping mod 256: 200 + 100 - 128 = 172, while 250 + 250 - 128 = 372
        // wraps to 116.
        for (int i = 0; i < len; ++i)
            m_mix[i] = static_cast<unsigned char>((first[i] + second[i] - 128) & 0xFF);
        return m_mix.data();
    }
    // The shared gain is read once, updated sample by sample, and stored back after the block.
    double g = m_fTrad.load();
    for (int i = 0; i < len / 2; ++i) {
        int16_t a, b;
        memcpy(&a, first + 2 * i, 2);
        memcpy(&b, second + 2 * i, 2);
        const int v = static_cast<int>((a + b) * g);
        int16_t o;
        // On a clip, the gain drops so this sum just reaches the limit: a + b = 40000 at g = 1
        // gives g ≈ 0.819. Each following sample then closes 1/32 of the gap to 1, taking 0.819 to
        // about 0.825.
        if (v >= 32768) {
            o = 32767;
            g = 32767.0 / v;
        } else if (v < -32768) {
            o = -32768;
            g = -32768.0 / v;
        } else {
            o = static_cast<int16_t>(v);
        }
        if (g < 1)
            g += (1 - g) * 0.03125;
        memcpy(m_mix.data() + 2 * i, &o, 2);
    }
    m_fTrad.store(g);
    return m_mix.data();
}

int CDecodeUtil::GetVolumeLevel(const short* samples, int count) {
    return CodecUtil::GetVolumeLevel(samples, count);
}

// Returns either buf itself or a new buffer; when it is new, the caller frees buf, as Decode does.
unsigned char* CDecodeUtil::AppendBuffer(unsigned char* buf, int capacity, int used,
                                         const unsigned char* data, int dataLen, int& newLen,
                                         int& newCapacity) {
    if (!data || dataLen < 0)
        return buf;
    // With no buffer, the copy starts at offset 0, whatever used is.
    if (!buf || capacity <= 0) {
        auto* fresh = new unsigned char[static_cast<size_t>(dataLen) + 100];
        memcpy(fresh, data, static_cast<size_t>(dataLen));
        newLen = dataLen;
        newCapacity = dataLen + 100;
        return fresh;
    }
    // Copies in place only when the data fits strictly inside the free space. The first 4096-byte
    // AAC frame makes a fresh buffer of 4196 bytes; the second finds 100 bytes free and is too
    // big.
    if (dataLen < capacity - used) {
        memcpy(buf + used, data, static_cast<size_t>(dataLen));
        newLen = used + dataLen;
        newCapacity = capacity;
        return buf;
    }
    // Grows to exactly the needed size plus 100: 4096 used and 4096 more give 8292.
    auto* grown = new unsigned char[static_cast<size_t>(used) + dataLen + 100];
    memcpy(grown, buf, static_cast<size_t>(used));
    memcpy(grown + used, data, static_cast<size_t>(dataLen));
    newLen = used + dataLen;
    newCapacity = used + dataLen + 100;
    return grown;
}
