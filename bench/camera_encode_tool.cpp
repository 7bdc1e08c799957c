// Timing driver of bench/camera_encode.sh: raw BGRA frames (in pooled
// pictures, as the capture hands them on) through
// QVH264Encoder (640 x 480, 25 fps, interval 125: 700 kbit/s), the delegate's
// units written with start codes. Prints the frames and the bytes of units.
// Usage: camera_encode_tool <in.bgra> <width> <height> <out.h264>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "kit/av/camera/qv_h264_encoder.h"
#include "os/video/pixel_buffer_pool.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <in.bgra> <width> <height> <out.h264>\n", argv[0]);
        return 2;
    }
    const int w = std::atoi(argv[2]), h = std::atoi(argv[3]);
    std::ifstream in(argv[1], std::ios::binary);
    const size_t frame = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
    std::vector<char> bytes(frame);
    auto c = QVLiveVideoConfiguration::make();
    c->setVideoSize(os::Size{static_cast<double>(w), static_cast<double>(h)});
    c->setVideoFrameRate(25);
    c->setVideoMaxKeyframeInterval(125);
    std::ofstream out(argv[4], std::ios::binary);
    size_t unitBytes = 0;
    auto delegate = std::make_shared<QVH264EncoderDelegate>();
    delegate->gotSpsPps = [&](const std::vector<uint8_t>& sps, const std::vector<uint8_t>& pps, int32_t,
                              int32_t) {
        out.write("\0\0\0\1", 4);
        out.write(reinterpret_cast<const char*>(sps.data()), static_cast<std::streamsize>(sps.size()));
        out.write("\0\0\0\1", 4);
        out.write(reinterpret_cast<const char*>(pps.data()), static_cast<std::streamsize>(pps.size()));
    };
    delegate->gotEncodedData = [&](const std::vector<uint8_t>& data, bool, int32_t len) {
        out.write("\0\0\0\1", 4);
        out.write(reinterpret_cast<const char*>(data.data()), len);
        unitBytes += data.size();
    };
    auto encoder = QVH264Encoder::initWithVideoStreamConfiguration(c);
    encoder->setDelegate(delegate);
    int frames = 0;
    // The capture's pictures come from a pool, as the filter chain's do.
    os::PixelBufferPool pictures;
    while (in.read(bytes.data(), static_cast<std::streamsize>(frame))) {
        auto buffer = pictures.take(w, h, os::kPixelFormatBGRA);
        const os::PixelBuffer::Plane& p = buffer->plane(0);
        for (int y = 0; y < h; ++y)
            std::memcpy(p.base + static_cast<size_t>(y) * static_cast<size_t>(p.bytesPerRow),
                        bytes.data() + static_cast<size_t>(y) * static_cast<size_t>(w) * 4,
                        static_cast<size_t>(w) * 4);
        // One picture in flight, as a camera at its own pace has: the
        // pool then has its pictures back for the next frames.
        encoder->videoEncodingQueue()->sync([] {});
        encoder->encodeImageBuffer(buffer);
        ++frames;
    }
    encoder->videoEncodingQueue()->sync([] {});
    std::printf("frames %d unit_bytes %zu bitrate %u\n", frames, unitBytes, c->videoBitRate());
    return 0;
}
