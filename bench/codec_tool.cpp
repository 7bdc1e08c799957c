// Timing driver for bench/codec.sh: runs the kit's codec adapters over a file
// and prints "<frames> <milliseconds>". Built by the script itself (it needs
// the codec libraries, which the Google Benchmark binaries do not link).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/base/log/log_wrapper.h"
#include "core/media/codec/audio/aac_decoder.h"
#include "core/media/codec/codec_test_util.h"
#include "core/media/codec/video/uni_h264_decoder.h"
#include "core/media/codec/video/video_codec_uni.h"

namespace {
using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

int Decode(const char* clip, int kind) {
    auto packets = codectest::AvcPackets(codectest::ReadFlvTags(codectest::ReadFile(clip)));
    IUniVideoDecoder* dec = CreateUniH264Decode(kind);
    long pictures = 0;
    const auto t0 = Clock::now();
    for (auto& p : packets) {
        int w = 0, h = 0;
        if (p.kind == 0) {
            dec->SetAVG(p.data.data(), static_cast<DWORD>(p.data.size()), w, h);
            continue;
        }
        LPBYTE pic = nullptr;
        DWORD len = 0;
        pictures +=
            dec->DecodeFrame(p.data.data(), static_cast<DWORD>(p.data.size()), p.key, pic, len, w, h) == 0;
    }
    const double ms = Ms(t0);
    DestroyUniH264Decode(dec);
    printf("%ld %.1f\n", pictures, ms);
    return 0;
}

int Encode(const char* raw, int w, int h) {
    // One frame read at a time into one buffer, as the x264 command line
    // reads its input: the whole file read first into a growing vector cost
    // more than the encoding (copies on each growth, fresh pages).
    FILE* in = fopen(raw, "rb");
    if (!in) {
        fprintf(stderr, "cannot open %s\n", raw);
        return 1;
    }
    const size_t frame = static_cast<size_t>(w) * h * 3 / 2;
    std::vector<uint8_t> picture(frame);
    IUniVideoEnecoder* enc = CreateUniH264Enecode();
    enc->Init(w, h, 20, ZKPIX_I420, 0);
    long frames = 0;
    size_t bytes = 0;
    const auto t0 = Clock::now();
    while (fread(picture.data(), 1, frame, in) == frame) {
        LPBYTE out = nullptr;
        DWORD outLen = 0, ts = static_cast<DWORD>(frames * 50);
        enc->EncodeFrame(picture.data(), static_cast<DWORD>(frame), w, h, out, outLen, ts);
        bytes += outLen;
        ++frames;
    }
    fclose(in);
    const double ms = Ms(t0);
    DestroyUniH264Enecode(enc);
    printf("%ld %.1f %zu\n", frames, ms, bytes);
    return 0;
}

int Aac(const char* adtsFile, int rate) {
    const auto data = codectest::ReadFile(adtsFile);
    CUniAacCodec dec(rate, 2);
    long frames = 0;
    size_t pcmBytes = 0;
    const auto t0 = Clock::now();
    size_t pos = 0;
    while (pos + 7 <= data.size()) {
        const size_t len =
            (static_cast<size_t>(data[pos + 3] & 3) << 11) | (data[pos + 4] << 3) | (data[pos + 5] >> 5);
        if (len < 7 || pos + len > data.size())
            break;
        unsigned char* out = nullptr;
        unsigned int outLen = 0;
        unsigned short level = 0;
        if (dec.Decode(const_cast<uint8_t*>(data.data() + pos), static_cast<int>(len), out, outLen, level) ==
            0)
            pcmBytes += outLen;
        ++frames;
        pos += len;
    }
    printf("%ld %.1f %zu\n", frames, Ms(t0), pcmBytes);
    return 0;
}
} // namespace

int main(int argc, char** argv) {
    set_log_level(0);
    if (argc == 4 && strcmp(argv[1], "decode") == 0)
        return Decode(argv[2], atoi(argv[3]));
    if (argc == 5 && strcmp(argv[1], "encode") == 0)
        return Encode(argv[2], atoi(argv[3]), atoi(argv[4]));
    if (argc == 4 && strcmp(argv[1], "aac") == 0)
        return Aac(argv[2], atoi(argv[3]));
    fprintf(
        stderr,
        "usage: codec_tool decode <clip.flv> <kind> | encode <raw.yuv> <w> <h> | aac <clip.aac> <rate>\n");
    return 2;
}
