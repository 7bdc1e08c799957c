// Timing driver of bench/soft_video.sh: turns every 1280 x 720 RGB24 frame of
// a raw file into an image as the live video view's software path does
// (QVPVideoView::convertBitmapRGBToUIImage: one pass into a Cairo ARGB32
// surface, wrapped as an os::Image).
// Usage: soft_video_tool in.rgb
//   prints "<images> <cpu seconds>", the CPU time of the conversions alone.
#include <sys/resource.h>

#include <cstdio>

#include "bench/cpu_seconds.h"
#include "kit/views/qvp_video_view.h"
#include "os/view/screen.h"
#include "testing/h264_fixture.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: soft_video_tool in.rgb\n");
        return 2;
    }
    constexpr int kWidth = 1280, kHeight = 720;
    constexpr size_t kFrame = static_cast<size_t>(kWidth) * kHeight * 3;
    const qvtest::Bytes all = qvtest::ReadBytes(argv[1]);
    os::Screen::main().setScale(1.0);
    long images = 0;
    const double start = CpuSeconds();
    for (size_t at = 0; at + kFrame <= all.size(); at += kFrame) {
        auto image = QVPVideoView::convertBitmapRGBToUIImage(all.data() + at, kFrame, kWidth, kHeight);
        if (!image)
            return 1;
        ++images;
    }
    std::printf("%ld %.3f\n", images, CpuSeconds() - start);
    return 0;
}
