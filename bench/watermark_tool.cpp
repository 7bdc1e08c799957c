// Timing driver of bench/watermark.sh: draws the watermark's tiled image of a
// size with a text, spacings and angle, as the view does on each redraw, and
// writes the last one as PNG. Prints the milliseconds per redraw.
// Usage: watermark_tool WIDTH HEIGHT ANGLE TEXT REPEATS OUT.png
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kit/common/views/qv_watermark_view.h"
#include "os/run_loop.h"
#include "os/view/screen.h"

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s WIDTH HEIGHT ANGLE TEXT REPEATS OUT.png\n", argv[0]);
        return 2;
    }
    const os::Size size{std::atof(argv[1]), std::atof(argv[2])};
    const int repeats = std::max(1, std::atoi(argv[5]));
    os::Screen::main().setScale(1.0);
    std::shared_ptr<os::Image> image;
    double seconds = 0;
    os::RunLoop::main().post([&] {
        auto view = QVWatermarkView::make(os::Rect(os::Point(), size));
        os::TextAttributes a;
        a.font = os::Font::systemFont(14);
        a.color = os::Color::rgba(0, 0, 0, 0.3);
        view->setRichtext(os::AttributedString(argv[4], a));
        view->setHorizonSpacing(10);
        view->setVerticalSpacing(10);
        view->setAngle(std::atoi(argv[3]));
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < repeats; ++i)
            image = view->makeWatermarkImg(size);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    });
    os::RunLoop::main().runUntil([&] { return image != nullptr; }, std::chrono::seconds(600));
    if (!image || !image->writePNG(argv[6]))
        return 1;
    std::printf("redraws=%d ms_per_redraw=%.1f\n", repeats, seconds * 1000 / repeats);
    return 0;
}
