// Timing driver of bench/vod_soft_video.sh: hands every RGB24 frame of a raw
// file to the recorded video surface's software path as VodPlayer does (the
// frame bytes in a shared buffer, turned into an image on the serial
// "softvideoqueue" queue by VodGLView::renderVideoWithRGBData), at most four
// frames in flight, as the player keeps them.
// Usage: vod_soft_video_tool in.rgb WIDTH HEIGHT
//   prints "<images> <cpu seconds>", the CPU time of the process from the
//   first frame handed over until the queue has turned the last one.
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <semaphore>
#include <vector>

#include "bench/cpu_seconds.h"
#include "kit/vod/player/vod_gl_view.h"
#include "os/dispatch_queue.h"
#include "os/view/screen.h"
#include "testing/h264_fixture.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: vod_soft_video_tool in.rgb WIDTH HEIGHT\n");
        return 2;
    }
    const long width = std::atol(argv[2]), height = std::atol(argv[3]);
    if (width <= 0 || height <= 0) {
        return 2;
    }
    const size_t frame = static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
    const qvtest::Bytes all = qvtest::ReadBytes(argv[1]);
    os::Screen::main().setScale(1.0);
    auto view = VodGLView::initWithFrame({0, 0, static_cast<double>(width), static_cast<double>(height)});
    auto queue = os::DispatchQueue::create("softvideoqueue");
    std::atomic<long> images{0};
    std::atomic<bool> failed{false};
    std::counting_semaphore<4> inFlight(4);
    const double start = CpuSeconds();
    for (size_t at = 0; at + frame <= all.size(); at += frame) {
        auto data =
            std::make_shared<std::vector<uint8_t>>(all.begin() + static_cast<std::ptrdiff_t>(at),
                                                   all.begin() + static_cast<std::ptrdiff_t>(at + frame));
        inFlight.acquire();
        queue->async([&, data] {
            if (view->renderVideoWithRGBData(data, width, height)) {
                ++images;
            } else {
                failed = true;
            }
            inFlight.release();
        });
    }
    queue->sync([] {});
    std::printf("%ld %.3f\n", images.load(), CpuSeconds() - start);
    return failed ? 1 : 0;
}
