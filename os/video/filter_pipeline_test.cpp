// The filter stages' own handling of frames: pass-throughs that would copy
// texel for texel hand their input on, texel-exact passes read exactly what
// they cover while scaled passes of the same texture still interpolate, and
// frames read back as BGRA pictures that are reused only once let go.
#include "os/video/filter_pipeline.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

namespace filter_pipeline_test {

// BGRA bytes, top row first: blue = 15 * column, green = 30 * row, red and
// alpha fixed, so every texel of a small picture is different.
std::vector<uint8_t> stripes(int w, int h) {
    std::vector<uint8_t> bgra(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &bgra[(static_cast<size_t>(y) * w + x) * 4];
            p[0] = static_cast<uint8_t>(15 * x);
            p[1] = static_cast<uint8_t>(30 * y);
            p[2] = 200;
            p[3] = 255;
        }
    return bgra;
}

std::shared_ptr<os::FilterFrame> uploaded(const std::vector<uint8_t>& bgra, int w, int h) {
    auto frame = os::FilterFrame::create(w, h);
    if (frame)
        frame->uploadBGRA(bgra.data(), static_cast<size_t>(w) * 4);
    return frame;
}

// Whether the picture equals columns [x0, x0 + width) of the source.
bool equalsColumns(const os::PixelBuffer& picture, const std::vector<uint8_t>& bgra, int w, int x0) {
    const os::PixelBuffer::Plane& p = picture.plane(0);
    for (int y = 0; y < picture.height(); ++y)
        if (std::memcmp(p.base + static_cast<size_t>(y) * p.bytesPerRow,
                        &bgra[(static_cast<size_t>(y) * w + x0) * 4],
                        static_cast<size_t>(picture.width()) * 4) != 0)
            return false;
    return true;
}

TEST(FilterStages, ExactPassesCopyTexelsAndScaledPassesOfTheSameTextureStillInterpolate) {
    os::FilterContext& context = os::FilterContext::shared();
    ASSERT_TRUE(context.queue());
    const int w = 16, h = 8;
    const auto bgra = stripes(w, h);
    context.runSync([&] {
        ASSERT_TRUE(context.context()) << "no OpenGL ES 2.0 context";
        auto input = uploaded(bgra, w, h);
        ASSERT_TRUE(input);

        // Pass-through at the input's size: nothing is drawn, the input goes on.
        auto same = std::make_shared<os::ShaderFilter>(os::kPassthroughFragmentShader);
        same->newFrameReady(input, 0);
        EXPECT_EQ(same->outputFrame(), input);
        auto picture = same->outputPixelBuffer();
        ASSERT_TRUE(picture);
        EXPECT_TRUE(equalsColumns(*picture, bgra, w, 0));

        struct Case {
            const char* name;
            os::Rect region;
            os::Size forced; // empty: the region's own size
            bool exact;      // the output is columns 4.. of the input
        } cases[] = {
            {"cut of whole texels", os::Rect(0.25, 0, 0.5, 1), {}, true},
            {"the same cut drawn twice as wide", os::Rect(0.25, 0, 0.5, 1), {16, 8}, false},
            {"cut starting inside a texel", os::Rect(0.28125, 0, 0.5, 1), {}, false},
            {"the cut of whole texels again", os::Rect(0.25, 0, 0.5, 1), {}, true},
        };
        for (const Case& c : cases) {
            auto crop = std::make_shared<os::CropFilter>(c.region);
            crop->forceProcessingAtSize(c.forced);
            crop->newFrameReady(input, 0);
            auto out = crop->outputPixelBuffer();
            ASSERT_TRUE(out) << c.name;
            EXPECT_NE(crop->outputFrame(), input) << c.name;
            if (c.exact) {
                EXPECT_EQ(out->width(), 8) << c.name;
                EXPECT_TRUE(equalsColumns(*out, bgra, w, 4)) << c.name;
                continue;
            }
            // Linear filtering: blue values between the source's steps of 15.
            std::set<int> blues;
            for (int x = 0; x < out->width(); ++x)
                blues.insert(out->plane(0).base[static_cast<size_t>(x) * 4]);
            bool between = false;
            for (int b : blues)
                between = between || (b % 15 > 2 && b % 15 < 13);
            EXPECT_TRUE(between) << c.name << ": sampled nearest";
        }

        // One texel-exact frame on both inputs of a blend: the second over it.
        auto blend = std::make_shared<os::AlphaBlendFilter>(1.0);
        blend->disableSecondFrameCheck();
        blend->newFrameReady(input, 1);
        blend->newFrameReady(input, 0);
        auto mixed = blend->outputPixelBuffer();
        ASSERT_TRUE(mixed);
        EXPECT_TRUE(equalsColumns(*mixed, bgra, w, 0));
    });
}

TEST(FilterStages, ReadBackPicturesAreExactAndReusedOnlyOnceLetGo) {
    os::FilterContext& context = os::FilterContext::shared();
    const int w = 17, h = 9; // rows of 68 bytes
    const auto bgra = stripes(w, h);
    std::shared_ptr<os::PixelBuffer> held;
    context.runSync([&] {
        ASSERT_TRUE(context.context()) << "no OpenGL ES 2.0 context";
        auto frame = uploaded(bgra, w, h);
        ASSERT_TRUE(frame);
        held = frame->readPixelBuffer();
        ASSERT_TRUE(held);
        EXPECT_EQ(held->pixelFormat(), os::kPixelFormatBGRA);
        EXPECT_TRUE(equalsColumns(*held, bgra, w, 0));

        const uint8_t* first = held->plane(0).base;
        std::set<const uint8_t*> seen;
        for (int i = 0; i < 3; ++i) {
            auto again = frame->readPixelBuffer();
            ASSERT_TRUE(again);
            EXPECT_NE(again->plane(0).base, first) << "a held picture was written again";
            EXPECT_TRUE(equalsColumns(*again, bgra, w, 0));
            seen.insert(again->plane(0).base);
        }
        EXPECT_EQ(seen.size(), 1u) << "a picture let go is written again";
    });
    EXPECT_TRUE(equalsColumns(*held, bgra, w, 0));
}

} // namespace filter_pipeline_test
