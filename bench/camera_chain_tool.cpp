// Timing driver of bench/camera_chain.sh: raw BGRA frames through the camera
// chain's stages on llvmpipe (crop to 4:3 of the middle, beauty, alpha blend
// with a rendered view, pass-through output) and read back as BGRA pixel
// buffers, as the capture's delegate gets them. Prints frames and a checksum.
// Usage: camera_chain_tool <in.bgra> <width> <height>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "kit/av/camera/qv_beauty_filter.h"
#include "os/run_loop.h"
#include "os/video/filter_pipeline.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <in.bgra> <width> <height>\n", argv[0]);
        return 2;
    }
    const int w = std::atoi(argv[2]), h = std::atoi(argv[3]);
    std::ifstream in(argv[1], std::ios::binary);
    const size_t frameBytes = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
    std::vector<char> bytes(frameBytes);

    auto crop = std::make_shared<os::CropFilter>(os::Rect(0.05, 0.05, 0.9, 0.9));
    auto beauty = std::make_shared<QVBeautyFilter>();
    auto blend = std::make_shared<os::AlphaBlendFilter>(0.5);
    blend->disableSecondFrameCheck();
    auto output = std::make_shared<QVEmptyFilter>();
    auto mark = std::make_shared<os::View>(os::Rect(0, 0, 100, 40));
    mark->layer().setBackgroundColor(os::Color::rgba(1, 1, 1, 0.5));
    auto holder = std::make_shared<os::View>(os::Rect(0, 0, w, h));
    holder->addSubview(mark);
    auto source = std::make_shared<os::ViewSource>(holder);
    const os::Size size{static_cast<double>(w), static_cast<double>(h)};
    beauty->forceProcessingAtSize(size);
    blend->forceProcessingAtSize(size);
    output->forceProcessingAtSize(size);
    source->forceProcessingAtSize(size);
    crop->addTarget(beauty);
    beauty->addTarget(blend);
    source->addTarget(blend);
    blend->addTarget(output);
    unsigned long checksum = 0;
    output->setFrameProcessingCompletionBlock([&](os::FilterOutput& stage) {
        if (auto buffer = stage.outputPixelBuffer())
            checksum += buffer->plane(0).base[(h / 2) * buffer->plane(0).bytesPerRow + (w / 2) * 4 + 1];
    });
    // The watermark once, rendered on the main loop.
    source->update();
    bool rendered = false;
    os::RunLoop::main().post([&] { rendered = true; });
    os::RunLoop::main().runUntil([&] { return rendered; }, std::chrono::seconds(10));
    source->update();

    int frames = 0;
    os::FilterContext& context = os::FilterContext::shared();
    std::shared_ptr<os::FilterFrame> frame;
    while (in.read(bytes.data(), static_cast<std::streamsize>(frameBytes))) {
        context.runSync([&] {
            if (!frame)
                frame = os::FilterFrame::create(w, h);
            frame->uploadBGRA(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<size_t>(w) * 4);
            crop->newFrameReady(frame, 0);
        });
        ++frames;
    }
    context.runSync([&] { frame.reset(); });
    std::printf("frames %d checksum %lu\n", frames, checksum);
    return 0;
}
