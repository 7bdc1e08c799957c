// Timing driver of bench/screen_relay.sh: the screen-share relay's frame work
// on raw BGRA frames read once and used `passes` times.
//   turn: each frame turned a quarter to the right (orientation 8) and
//         scaled into the relay's box, as the tick does before encoding;
//         prints the frames done.
//   tick: the whole tick (turn, scale, H.264 encode at 5 fps) one frame at a
//         time, waiting for the encoder each time; prints the frames, the
//         first tick (it makes the encoder) and the mean and largest of the
//         others, in ms.
// Usage: screen_relay_tool turn|tick <in.bgra> <width> <height> <passes>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "kit/av/screen/qv_as_client.h"
#include "os/application.h"
#include "os/device.h"

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s turn|tick <in.bgra> <width> <height> <passes>\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const int w = std::atoi(argv[3]), h = std::atoi(argv[4]), passes = std::atoi(argv[5]);
    std::ifstream in(argv[2], std::ios::binary);
    const size_t size = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
    std::vector<char> bytes(size);
    std::vector<std::shared_ptr<os::PixelBuffer>> frames;
    while (in.read(bytes.data(), static_cast<std::streamsize>(size))) {
        auto buffer = os::PixelBuffer::create(w, h, os::kPixelFormatBGRA);
        const os::PixelBuffer::Plane& p = buffer->plane(0);
        for (int y = 0; y < h; ++y)
            std::memcpy(p.base + static_cast<size_t>(y) * static_cast<size_t>(p.bytesPerRow),
                        bytes.data() + static_cast<size_t>(y) * static_cast<size_t>(w) * 4,
                        static_cast<size_t>(w) * 4);
        buffer->setAttachment(kQVAsSampleOrientationKey, "8");
        frames.push_back(buffer);
    }
    if (frames.empty())
        return 1;
    int done = 0;
    if (mode == "turn") {
        QVAsRecord record;
        for (int pass = 0; pass < passes; ++pass)
            for (const auto& frame : frames)
                done += record.dealWithSampleBuffer(*frame, 8) ? 1 : 0;
        std::printf("frames %d\n", done);
        return 0;
    }
    os::Device::setSystemVersion("18.0");
    os::Application::shared().setApplicationState(os::Application::State::Active);
    char folder[] = "/tmp/qv-screen-bench-XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    QVAsClient::Settings settings;
    settings.port = 9; // nothing listens: the tick encodes without a connection
    settings.bus = os::SystemNotifyBus::create(std::string(folder) + "/bus");
    settings.clock = [] { return 1.0; };
    auto client = QVAsClient::init(settings);
    double first = 0, total = 0, largest = 0;
    for (int pass = 0; pass < passes; ++pass) {
        for (const auto& frame : frames) {
            client->processAsData(frame);
            const auto t0 = std::chrono::steady_clock::now();
            client->encodeDataTimer();
            client->h264Encoder()->videoEncodingQueue()->sync([] {});
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            if (done++ == 0) {
                first = ms;
                continue;
            }
            total += ms;
            largest = std::max(largest, ms);
        }
    }
    client.reset();
    settings.bus.reset();
    std::system((std::string("rm -rf ") + folder).c_str());
    std::printf("frames %d first_ms %.2f mean_ms %.2f max_ms %.2f\n", done, first,
                done > 1 ? total / (done - 1) : 0.0, largest);
    return 0;
}
