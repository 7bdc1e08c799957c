// Timing driver of bench/audio_gain.sh: reads raw 16-bit PCM, passes it
// through the mixer's software gain stage one 20 ms period (640 bytes) at a
// time, as the audio device does, and writes the result.
// Usage: audio_gain_tool IN OUT GAIN
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "os/audio/audio_device.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s IN OUT GAIN\n", argv[0]);
        return 2;
    }
    FILE* in = std::fopen(argv[1], "rb");
    FILE* out = std::fopen(argv[2], "wb");
    if (!in || !out) {
        std::fprintf(stderr, "cannot open the files\n");
        return 1;
    }
    const float gain = std::strtof(argv[3], nullptr);
    // Large reads and writes like sox's; the gain still goes period by period.
    std::vector<int16_t> block(320 * 512);
    size_t n;
    while ((n = std::fread(block.data(), 2, block.size(), in)) > 0) {
        for (size_t at = 0; at < n; at += 320)
            os::AudioMixer::applyGain(block.data() + at, n - at < 320 ? n - at : 320, gain);
        if (std::fwrite(block.data(), 2, n, out) != n)
            return 1;
    }
    std::fclose(in);
    return std::fclose(out) == 0 ? 0 : 1;
}
