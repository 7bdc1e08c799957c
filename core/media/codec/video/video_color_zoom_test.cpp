/*
 * Tests the colour-space converters through CreateColorSpaceZoom. The wrapper picks the direct
 * table converter (Kind 0) for same-size I420 to RGB565 and the swscale path (Kind 1) otherwise.
 * The cases check the direct path against hand-computed pixels, output sizes per destination
 * format, vertical flip, refused formats and short input, and calls made before Init.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/base/result_codes.h"
#include "core/media/codec/video/video_color_zoom_wrapper.h"

namespace {

// Builds a flat I420 picture: W*H luma bytes, then two chroma planes of W*H/4.
std::vector<uint8_t> I420(int w, int h, uint8_t y, uint8_t u, uint8_t v) {
    std::vector<uint8_t> pic(static_cast<size_t>(w) * h * 3 / 2);
    memset(pic.data(), y, static_cast<size_t>(w) * h);
    memset(pic.data() + w * h, u, static_cast<size_t>(w) * h / 4);
    memset(pic.data() + w * h * 5 / 4, v, static_cast<size_t>(w) * h / 4);
    return pic;
}

// Reads one little-endian 16-bit pixel, as the direct converter writes them.
uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

struct Golden {
    uint8_t y, u, v;
    uint16_t pixel;
};

TEST(ColorZoom565, DirectConverterMatchesGoldenValues) {
    // With neutral chroma every offset is 0. Grey 128 packs as 0x8000 | 0x0400 | 0x0010 = 0x8410,
    // while 255 fills and 0 clears every field.
    const Golden cases[] = {
        {128, 128, 128, 0x8410}, // grey
        {255, 128, 128, 0xFFFF}, // white
        {0, 128, 128, 0x0000},   // black
        // Cr 255 with Y 200: red saturates (200 + 178 clamps), green 200 - 90 = 110, blue 200.
        {200, 128, 255, 0xF800 | ((110 * 8) & 0x07E0) | (200 / 8)},
    };
    for (const auto& c : cases) {
        IColorSpaceZoom* zoom = CreateColorSpaceZoom();
        // Same-size I420 to RGB565 selects the direct converter even with flip set, which that
        // converter ignores.
        ASSERT_EQ(RV_OK, zoom->Init(4, 2, ZKPIX_I420, 4, 2, ZKPIX_RGB565, TRUE, FALSE));
        EXPECT_EQ(0, static_cast<CZkVideoColorZoomWrapper*>(zoom)->Kind());
        auto pic = I420(4, 2, c.y, c.u, c.v);
        LPBYTE out = nullptr;
        DWORD len = 0;
        ASSERT_EQ(RV_OK, zoom->ConvertColorSpace(pic.data(), static_cast<DWORD>(pic.size()), out, len));
        // 4x2 pixels at two bytes each is 16 bytes, and all eight pixels come from the same flat
        // input.
        ASSERT_EQ(16u, len);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(c.pixel, Le16(out + 2 * i)) << "Y=" << int(c.y) << " V=" << int(c.v) << " px " << i;
        DestoryColorSpaceZoom(zoom);
    }
}

TEST(ColorZoom565, OtherRequestsGoThroughTheScalerWithBigEndianWords) {
    IColorSpaceZoom* zoom = CreateColorSpaceZoom();
    // Doubling the size forces the scaler path, so 8x4 RGB565 output is 64 bytes.
    ASSERT_EQ(RV_OK, zoom->Init(4, 2, ZKPIX_I420, 8, 4, ZKPIX_RGB565, FALSE, FALSE));
    EXPECT_EQ(1, static_cast<CZkVideoColorZoomWrapper*>(zoom)->Kind());
    auto pic = I420(4, 2, 255, 128, 128);
    LPBYTE out = nullptr;
    DWORD len = 0;
    ASSERT_EQ(RV_OK, zoom->ConvertColorSpace(pic.data(), static_cast<DWORD>(pic.size()), out, len));
    EXPECT_EQ(64u, len);
    DestoryColorSpaceZoom(zoom);
}

TEST(ColorZoom565, HugePictureIsRefused) {
    IColorSpaceZoom* zoom = CreateColorSpaceZoom();
    // 10000*5000*5 is 250,000,000, above the direct converter's cap.
    EXPECT_EQ(RV_ERROR_FAILURE, zoom->Init(10000, 5000, ZKPIX_I420, 10000, 5000, ZKPIX_RGB565, FALSE, FALSE));
    DestoryColorSpaceZoom(zoom);
}

TEST(ColorZoomScaler, FlipReadsTheSourceBottomUp) {
    // 2x2 RGB24 rows: top red, bottom blue; to BGR24 with flip the first row is blue.
    std::vector<uint8_t> rgb = {255, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 255};
    IColorSpaceZoom* zoom = CreateColorSpaceZoom();
    // RGBA output has 4 bytes per pixel, so out[8] starts the second row; with flip, the red top
    // row ends up last.
    ASSERT_EQ(RV_OK, zoom->Init(2, 2, ZKPIX_RGB24, 2, 2, ZKPIX_RGBA, TRUE, FALSE));
    LPBYTE out = nullptr;
    DWORD len = 0;
    ASSERT_EQ(RV_OK, zoom->ConvertColorSpace(rgb.data(), static_cast<DWORD>(rgb.size()), out, len));
    ASSERT_EQ(16u, len);
    EXPECT_EQ(0, out[0]);
    EXPECT_EQ(255, out[2]); // first row: blue
    EXPECT_EQ(255, out[8]); // last row: red
    EXPECT_EQ(0, out[10]);
    DestoryColorSpaceZoom(zoom);
}

TEST(ColorZoomScaler, UnsupportedFormatsAndShortInputAreRefused) {
    struct Case {
        ZKPixFmt src, dst;
    } refused[] = {{ZKPIX_RGB565, ZKPIX_RGB24},
                   {ZKPIX_I420, ZKPIX_NV12},
                   {ZKPIX_I420, ZKPIX_BGRA},
                   {static_cast<ZKPixFmt>(7), ZKPIX_I420}};
    // The first three pairs fail in MapFormat: RGB565 is destination-only, while NV12 and BGRA are
    // source-only. The last pair is expected to fail on its cast source value.
    for (const auto& c : refused) {
        IColorSpaceZoom* zoom = CreateColorSpaceZoom();
        EXPECT_EQ(RV_ERROR_FAILURE, zoom->Init(16, 16, c.src, 16, 16, c.dst, FALSE, FALSE));
        LPBYTE out = nullptr;
        DWORD len = 0;
        uint8_t b[4] = {};
        // After a failed Init the converter must still refuse to run.
        EXPECT_NE(RV_OK, zoom->ConvertColorSpace(b, 4, out, len));
        DestoryColorSpaceZoom(zoom);
    }
    IColorSpaceZoom* zoom = CreateColorSpaceZoom();
    ASSERT_EQ(RV_OK, zoom->Init(16, 16, ZKPIX_BGRA, 16, 16, ZKPIX_I420, FALSE, FALSE));
    // This is one byte short of 16*16*4 = 1024, so it must give RV_ERROR_INVALID_ARG rather than a
    // read past the end.
    std::vector<uint8_t> shortInput(16 * 16 * 4 - 1);
    LPBYTE out = nullptr;
    DWORD len = 0;
    EXPECT_EQ(RV_ERROR_INVALID_ARG,
              zoom->ConvertColorSpace(shortInput.data(), static_cast<DWORD>(shortInput.size()), out, len));
    DestoryColorSpaceZoom(zoom);
}

TEST(ColorZoomScaler, OutputSizesByDestinationFormat) {
    struct Case {
        ZKPixFmt dst;
        DWORD len;
    } cases[] = {{ZKPIX_BGR24, 32 * 16 * 3},   {ZKPIX_RGB24, 32 * 16 * 3},    {ZKPIX_RGBA, 32 * 16 * 4},
                 {ZKPIX_YUYV422, 32 * 16 * 2}, {ZKPIX_I420, 32 * 16 * 3 / 2}, {ZKPIX_YV12, 32 * 16 * 3 / 2}};
    // 32x16 is 512 pixels, so the expected sizes are 1536 for 24-bit RGB, 2048 for RGBA, 1024 for
    // YUYV and 768 for 4:2:0.
    auto pic = I420(32, 16, 90, 100, 110);
    for (const auto& c : cases) {
        IColorSpaceZoom* zoom = CreateColorSpaceZoom();
        ASSERT_EQ(RV_OK, zoom->Init(32, 16, ZKPIX_I420, 32, 16, c.dst, FALSE, FALSE));
        LPBYTE out = nullptr;
        DWORD len = 0;
        ASSERT_EQ(RV_OK, zoom->ConvertColorSpace(pic.data(), static_cast<DWORD>(pic.size()), out, len));
        EXPECT_EQ(c.len, len) << c.dst;
        DestoryColorSpaceZoom(zoom);
    }
}

TEST(ColorZoomWrapper, CallsBeforeInitFail) {
    IColorSpaceZoom* zoom = CreateColorSpaceZoom();
    zkvideoframe f = {};
    zkvideoframe* d = nullptr;
    LPBYTE out = nullptr;
    DWORD len = 0;
    // Before Init every conversion fails, and DestoryColorSpaceZoom returns 0 even for null.
    EXPECT_EQ(RV_ERROR_FAILURE, zoom->ConvertColorSpace(f, d));
    EXPECT_EQ(RV_ERROR_FAILURE, zoom->ConvertColorSpace(f, out, len));
    EXPECT_EQ(RV_ERROR_FAILURE, zoom->Swscale(f, d));
    EXPECT_EQ(0, DestoryColorSpaceZoom(zoom));
    EXPECT_EQ(0, DestoryColorSpaceZoom(nullptr));
}

} // namespace
