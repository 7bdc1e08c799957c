// Timing driver of bench/audio_tempo.sh: the recorded-session player's speed
// play path without the network: every AAC frame of an ADTS file decoded by
// the core's decoder to 16-bit PCM at the file's rate and channels, then
// through the tempo stage (CAudioTempo) at the given factor, block by block
// as the player does.
// Usage: audio_tempo_tool file.aac factor rate channels
//   prints "<output sample frames> <cpu seconds>" (user and system).
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/cpu_seconds.h"
#include "core/media/codec/audio/audio_tempo.h"
#include "core/media/codec/audio/uni_audio_decoder.h"

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s file.aac factor rate channels\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    std::string data = all.str();
    const float factor = std::strtof(argv[2], nullptr);
    const int rate = std::atoi(argv[3]);
    const int channels = std::atoi(argv[4]);
    IUniAudioDecoder* decoder = CreateUniAudioDecode(0, rate, channels);
    CAudioTempo tempo;
    if (!decoder || tempo.Init(rate, channels) != 0 || tempo.SetTempo(factor) != 0) {
        std::fprintf(stderr, "cannot set up the decoder or the tempo stage\n");
        return 1;
    }
    const double start = CpuSeconds();
    long frames = 0;
    size_t p = 0;
    while (p + 7 <= data.size()) {
        const auto b = [&](size_t i) {
            return static_cast<unsigned>(static_cast<unsigned char>(data[p + i]));
        };
        const size_t len = ((b(3) & 0x03) << 11) | (b(4) << 3) | (b(5) >> 5);
        if (b(0) != 0xFF || len < 7 || p + len > data.size())
            break;
        unsigned char* pcm = nullptr;
        unsigned pcmLen = 0;
        unsigned short level = 0;
        if (decoder->Decode(reinterpret_cast<unsigned char*>(&data[p]), static_cast<int>(len), pcm, pcmLen,
                            level) == 0 &&
            pcm && pcmLen) {
            const unsigned n = pcmLen / static_cast<unsigned>(channels * 2);
            auto* samples = reinterpret_cast<int16_t*>(pcm);
            tempo.Put(samples, n);
            while (unsigned got = tempo.Receive(samples, n))
                frames += got;
        }
        p += len;
    }
    const double spent = CpuSeconds() - start;
    DestroyUniAudioDecode(decoder);
    std::printf("%ld %.3f\n", frames, spent);
    return 0;
}
