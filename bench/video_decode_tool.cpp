// Timing driver of bench/video_decode.sh: hands every access unit of an
// Annex-B H.264 file (cut at its delimiters, units led by 4-byte start codes,
// as the live player delivers them) to QVH264Decoder in decode mode, the
// pictures made NV12 (luma kept, chroma interleaved) and handed to a counting
// delegate on the callback queue. The decoder's queue is drained every few
// units so the input waiting stays bounded.
// Usage: video_decode_tool clip.h264
//   prints "<pictures> <cpu seconds>", the CPU time (user and system, every
//   thread) of the decoding alone.
#include <sys/resource.h>

#include <atomic>
#include <cstdio>

#include "bench/cpu_seconds.h"
#include "kit/av/display/qv_h264_decoder.h"
#include "os/log.h"
#include "testing/h264_fixture.h"

namespace {

struct CountingDelegate : QVH264DataDelegate {
    std::atomic<long> pictures{0};
    bool respondsToOnCVImageBufferRef() const override { return true; }
    void onCVImageBufferRef(QVH264Decoder*, const std::shared_ptr<os::PixelBuffer>&, unsigned long,
                            unsigned long) override {
        ++pictures;
    }
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: video_decode_tool clip.h264\n");
        return 2;
    }
    os::setLogSink([](const std::string&) {});
    std::vector<qvtest::Bytes> units;
    for (const auto& au : qvtest::AccessUnits(qvtest::ReadBytes(argv[1])))
        units.push_back(qvtest::AnnexB(au));
    if (units.empty()) {
        std::fprintf(stderr, "no access units in %s\n", argv[1]);
        return 1;
    }
    auto delegate = std::make_shared<CountingDelegate>();
    auto decoder = QVH264Decoder::init();
    decoder->setDelegate(delegate);
    decoder->setIsVideoToolBox(true);
    const double start = CpuSeconds();
    for (size_t i = 0; i < units.size(); ++i) {
        decoder->decodeRawVideoFrame(units[i].data(), static_cast<uint32_t>(units[i].size()), i);
        if (i % 8 == 7)
            decoder->decodeQueue()->sync([] {});
    }
    decoder->decodeQueue()->sync([] {});
    decoder->callbackQueue()->sync([] {});
    const double cpu = CpuSeconds() - start;
    std::printf("%ld %.3f\n", delegate->pictures.load(), cpu);
    return 0;
}
