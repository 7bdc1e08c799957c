// Test support (header only): reading the first channel of a 16-bit PCM WAV
// file and finding how well a one-second stretch of a reference decode
// matches anywhere in what a player wrote. Used on the test's own thread.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "os/audio/audio_device.h"

namespace qvtest {

// The first channel's samples; empty when the file is no PCM WAV.
inline std::vector<int16_t> WavFirstChannel(const std::string& path, uint32_t& rate) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    os::WavPcmInfo info;
    if (os::parseWavPcm(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &info) != 0 ||
        info.channels == 0) {
        return {};
    }
    rate = info.sampleRate;
    const size_t end = info.dataLength
                           ? std::min(bytes.size(), static_cast<size_t>(info.dataOffset + info.dataLength))
                           : bytes.size();
    std::vector<int16_t> out;
    for (size_t i = info.dataOffset; i + 2 <= end; i += 2u * info.channels) {
        int16_t v;
        std::memcpy(&v, bytes.data() + i, 2);
        out.push_back(v);
    }
    return out;
}

// The best normalised correlation of one second of `reference` (from
// `fromSecond` on) against `played` at any lag; -1 when either is too short.
inline double BestPcmCorrelation(const std::vector<int16_t>& reference, const std::vector<int16_t>& played,
                                 size_t rate, size_t fromSecond = 1) {
    if (reference.size() < (fromSecond + 1) * rate || played.size() < rate) {
        return -1;
    }
    double best = -1;
    for (size_t lag = 0; lag + rate <= played.size(); lag += 1) {
        double ab = 0, aa = 0, bb = 0;
        for (size_t i = 0; i < rate; i += 7) {
            const double a = reference[fromSecond * rate + i], b = played[lag + i];
            ab += a * b;
            aa += a * a;
            bb += b * b;
        }
        if (aa > 0 && bb > 0) {
            best = std::max(best, ab / std::sqrt(aa * bb));
        }
    }
    return best;
}

} // namespace qvtest
