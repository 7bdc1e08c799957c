// Test support of the video tests: colour bars in each frame format with the
// RGB a BT.709 (or BT.601) conversion gives, pixel probes with a tolerance,
// and PNG artifacts under $QV_BINARY_DIR/test-artifacts/.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kit/av/display/qv_gl_buffer.h"
#include "os/graphics/image.h"

namespace qv_video_test {

// Channels are int so that the differences in Near can go negative without wrapping.
struct Rgb {
    int r, g, b;
};

// Four bars in YUV (video range) and in RGB.
inline constexpr std::array<std::array<uint8_t, 3>, 4> kYuvBars = {
    {{{81, 90, 240}}, {{145, 54, 34}}, {{41, 240, 110}}, {{180, 128, 128}}}};
inline constexpr std::array<Rgb, 4> kRgbBars = {{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {200, 100, 50}}};

// Removes the video-range offsets, applies BT.601 or BT.709 coefficients with a 1.164 luma gain,
// then clamps and rounds. Because 128/255 − 0.5 ≈ 0.002, neutral chroma is not exactly zero. For
// example, yuv (16,128,128) under BT.709 yields (1,0,1).
inline Rgb YuvToRgb(const std::array<uint8_t, 3>& yuv, bool bt601) {
    const double y = yuv[0] / 255.0 - 16.0 / 255.0, u = yuv[1] / 255.0 - 0.5, v = yuv[2] / 255.0 - 0.5;
    double r, g, b;
    if (bt601) {
        r = 1.164 * y + 1.596 * v;
        g = 1.164 * y - 0.392 * u - 0.813 * v;
        b = 1.164 * y + 2.017 * u;
    } else {
        r = 1.164 * y + 1.793 * v;
        g = 1.164 * y - 0.213 * u - 0.533 * v;
        b = 1.164 * y + 2.112 * u;
    }
    // Values outside [0,1] saturate to 0 or 255 before rounding to nearest.
    auto to8 = [](double c) { return static_cast<int>(std::lround(std::clamp(c, 0.0, 1.0) * 255.0)); };
    return {to8(r), to8(g), to8(b)};
}

// A frame and the storage its planes point into.
struct TestFrame {
    // The buffer's pixel pointers aim into planes. Moving a TestFrame keeps each vector's storage,
    // so the pointers stay valid, but the planes must not be resized.
    std::shared_ptr<QVGLBuffer> buffer = QVGLBuffer::init();
    std::vector<std::vector<uint8_t>> planes;
};

// Vertical bars, each width / 4 wide, in the given format ("I420", "NV12",
// "RV16", "RV24", "RV32"); `pitchPad` extra bytes (luma / packed row) filled
// with `padValue` per row.
inline TestFrame MakeBars(uint32_t format, int width, int height, int pitchPad = 0, uint8_t padValue = 255) {
    TestFrame f;
    QVGLBuffer& b = *f.buffer;
    b.w = width;
    b.h = height;
    b.format = format;
    // Maps a column to 0..3. With width 10, columns 0–2→0, 3–4→1, 5–7→2 and 8–9→3.
    auto bar = [&](int x) { return std::min(3, x * 4 / width); };
    if (format == kQVGLFormatI420 || format == kQVGLFormatNV12) {
        // Only the first width bytes of each row are written, so the pitchPad tail keeps padValue.
        const int pitchY = width + pitchPad;
        std::vector<uint8_t> y(static_cast<size_t>(pitchY * height), padValue);
        for (int r = 0; r < height; ++r)
            for (int x = 0; x < width; ++x)
                y[static_cast<size_t>(r * pitchY + x)] = kYuvBars[static_cast<size_t>(bar(x))][0];
        f.planes.push_back(std::move(y));
        b.pitches[0] = static_cast<uint32_t>(pitchY);
        // Integer halving drops the last chroma row or column for odd sizes. With width 8 and
        // pitchPad 4, pitchY is 12, cpitch is 6 and cw is 4, leaving 2 pad bytes per chroma row.
        const int cw = width / 2, ch = height / 2, cpitch = pitchY / 2;
        if (format == kQVGLFormatI420) {
            for (int p = 1; p <= 2; ++p) {
                // I420 chroma padding is filled with 0 for plane 1 and 255 for plane 2, not
                // padValue. Each sample takes the bar of luma column 2x.
                std::vector<uint8_t> c(static_cast<size_t>(cpitch * ch), p == 1 ? 0 : 255);
                for (int r = 0; r < ch; ++r)
                    for (int x = 0; x < cw; ++x)
                        c[static_cast<size_t>(r * cpitch + x)] = kYuvBars[static_cast<size_t>(bar(x * 2))][p];
                f.planes.push_back(std::move(c));
                b.pitches[p] = static_cast<uint32_t>(cpitch);
            }
        } else {
            // NV12 interleaves the two chroma bytes at 2x and 2x+1 in one plane whose pitch equals
            // the luma pitch.
            std::vector<uint8_t> c(static_cast<size_t>(pitchY * ch), padValue);
            for (int r = 0; r < ch; ++r)
                for (int x = 0; x < cw; ++x) {
                    c[static_cast<size_t>(r * pitchY + 2 * x)] = kYuvBars[static_cast<size_t>(bar(x * 2))][1];
                    c[static_cast<size_t>(r * pitchY + 2 * x + 1)] =
                        kYuvBars[static_cast<size_t>(bar(x * 2))][2];
                }
            f.planes.push_back(std::move(c));
            b.pitches[1] = static_cast<uint32_t>(pitchY);
        }
    } else {
        // Any format other than RV32 or RV24 is packed as 2-byte RGB565.
        const int bpp = format == kQVGLFormatRV32 ? 4 : format == kQVGLFormatRV24 ? 3 : 2;
        const int pitch = width * bpp + pitchPad;
        std::vector<uint8_t> px(static_cast<size_t>(pitch * height), padValue);
        for (int r = 0; r < height; ++r)
            for (int x = 0; x < width; ++x) {
                const Rgb c = kRgbBars[static_cast<size_t>(bar(x))];
                uint8_t* p = &px[static_cast<size_t>(r * pitch + x * bpp)];
                if (bpp == 2) {
                    // Packs 5/6/5 bits and stores the low byte first. For example, (200,100,50)
                    // packs to 0xCB26, stored as 0x26 then 0xCB.
                    const uint16_t v =
                        static_cast<uint16_t>(((c.r >> 3) << 11) | ((c.g >> 2) << 5) | (c.b >> 3));
                    p[0] = static_cast<uint8_t>(v & 0xff);
                    p[1] = static_cast<uint8_t>(v >> 8);
                } else {
                    p[0] = static_cast<uint8_t>(c.r);
                    p[1] = static_cast<uint8_t>(c.g);
                    p[2] = static_cast<uint8_t>(c.b);
                    // Bytes run R, G, B, and RV32 adds an opaque 255 fourth byte.
                    if (bpp == 4)
                        p[3] = 255;
                }
            }
        f.planes.push_back(std::move(px));
        b.pitches[0] = static_cast<uint32_t>(pitch);
    }
    // The plane count is 3 for I420, 2 for NV12 and 1 for packed formats.
    for (size_t i = 0; i < f.planes.size(); ++i) {
        b.pixels[i] = f.planes[i].data();
        b.pixelLengths[i] = static_cast<uint32_t>(f.planes[i].size());
    }
    b.planes = static_cast<int32_t>(f.planes.size());
    return f;
}

// The RGB a bar is expected to show in that format.
inline Rgb ExpectedBar(uint32_t format, size_t i, bool bt601 = false) {
    // i must be 0..3, since the arrays are indexed without a check.
    if (format == kQVGLFormatI420 || format == kQVGLFormatNV12 || format == kQVGLFormatVTB)
        return YuvToRgb(kYuvBars[i], bt601);
    Rgb c = kRgbBars[i];
    if (format == kQVGLFormatRV16) {
        // Reproduces RGB565 quantisation. Red 200 >> 3 gives 25, and 25·255/31 rounds to 206;
        // green 100 >> 2 gives 25, and 25·255/63 rounds to 101.
        auto expand = [](int v, int bits) {
            const int q = v >> (8 - bits);
            return static_cast<int>(std::lround(q * 255.0 / ((1 << bits) - 1)));
        };
        c = {expand(c.r, 5), expand(c.g, 6), expand(c.b, 5)};
    }
    return c;
}

// Scales each channel by 255 and rounds to nearest.
inline Rgb PixelRgb(const os::Image& image, int x, int y) {
    const os::Color c = image.pixelAt(x, y);
    return {static_cast<int>(std::lround(c.red * 255)), static_cast<int>(std::lround(c.green * 255)),
            static_cast<int>(std::lround(c.blue * 255))};
}

// Each channel must be within the tolerance, inclusive; on failure the message shows both triples.
inline ::testing::AssertionResult Near(const Rgb& got, const Rgb& want, int tolerance = 2) {
    if (std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
        std::abs(got.b - want.b) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got (" << got.r << "," << got.g << "," << got.b << ") want ("
                                         << want.r << "," << want.g << "," << want.b << ")";
}

inline void WriteArtifact(const os::Image& image, const std::string& name) {
    const char* bin = std::getenv("QV_BINARY_DIR");
    // Falls back to the current directory when QV_BINARY_DIR is unset.
    const std::filesystem::path dir = std::filesystem::path(bin ? bin : ".") / "test-artifacts";
    // No-op if the directory exists. This overload throws std::filesystem::filesystem_error when
    // it cannot create the directory.
    std::filesystem::create_directories(dir);
    image.writePNG((dir / name).string());
}

} // namespace qv_video_test
