/*
 * Tests the style classes: gradient sampling and the bitmaps made from it, reading each fill type
 * from raw bytes, the gradient matrix, and line styles. Reading tests build a swf_stream over an
 * in-memory buffer and check the result by applying the style to a recording render handler, which
 * logs each handler call as a string. The bitmap test makes ogl_render_handler current so that
 * gradient bitmaps are made in memory. Tests that set a handler clear it again and free the page
 * resources before they end.
 */
#include "kit/slides/render/fill_style.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/slides/render/ogl_render_handler.h"
#include "kit/slides/render/recording_render_handler_test_util.h"
#include "kit/slides/swf/display_test_util.h"
#include "kit/slides/swf/movie_def_impl.h"
#include "kit/slides/swf/swf_stream.h"
#include "kit/slides/util/pu_file.h"

namespace fill_style_test {

// Members are declared bytes, file, in, so each is built after what it points into; the vector
// must not be resized once the stream exists, since file holds bytes.data().
struct StyleBytes {
    explicit StyleBytes(std::vector<unsigned char> b)
        : bytes(std::move(b)), file(pu_file::memory_buffer, static_cast<int>(bytes.size()), bytes.data()),
          in(&file) {}
    std::vector<unsigned char> bytes;
    pu_file file;
    swf_stream in;
};

// Records the wrap mode of bitmap fills too.
class WrapRecordingHandler : public slidestest::RecordingRenderHandler {
public:
    void fill_style_bitmap(int side, bitmap_info*, const swf_matrix&, bitmap_wrap_mode wm) override {
        Add("fill_style_bitmap " + std::to_string(side) + (wm == WRAP_CLAMP ? " clamp" : " repeat"));
    }
};

// Its bitmap_info is its own member, so a bitmap fill naming id 7 finds a bitmap without loading
// an image.
class StyleBitmap : public bitmap_character_def {
public:
    bitmap_info* get_bitmap_info() override { return &m_info; }
    const char* get_tag_name() const override { return "test_bitmap"; }
    bitmap_info m_info;
};

// A timeline that knows one bitmap character, id 7.
class StyleTimeline : public slidestest::TestTimeline {
public:
    StyleTimeline() : TestTimeline(1, 12) {}
    bitmap_character_def* get_bitmap_character(int id) override { return id == 7 ? &m_bitmap : nullptr; }
    void add_bitmap_info(bitmap_info* bi) override { added.push_back(bi); }
    StyleBitmap m_bitmap;
    std::vector<bitmap_info*> added;
};

// Sets the fields directly instead of calling read, so sampling and bitmap creation can be tested
// on chosen stops.
fill_style Gradient(std::vector<gradient_record> stops, int type = fill_style::FILL_LINEAR_GRADIENT) {
    fill_style fs;
    fs.m_type = type;
    fs.m_gradients = std::move(stops);
    return fs;
}

gradient_record Stop(int ratio, swf_color c) {
    gradient_record g;
    g.m_ratio = static_cast<uint8_t>(ratio);
    g.m_color = c;
    return g;
}

TEST(FillStyle, GradientSamples) {
    const swf_color red(255, 0, 0, 255), blue(0, 0, 255, 255), green(0, 255, 0, 255);
    fill_style two = Gradient({Stop(0, red), Stop(255, blue)});
    fill_style late = Gradient({Stop(64, green), Stop(255, blue)});
    fill_style equal = Gradient({Stop(0, red), Stop(100, green), Stop(100, blue)});
    struct SampleCase {
        const fill_style* style;
        int ratio;
        swf_color expected;
    };
    // For two, ratio 128 gives t = 128/255, so red is 255 × 127/255 = 127 and blue is 128 after
    // rounding; late keeps green from 0 up to its first stop at 64.
    const SampleCase cases[] = {
        {&two, 0, red},
        {&two, 255, blue},
        {&two, 128, swf_color(127, 0, 128, 255)}, // t = 128/255, rounded
        {&late, 0, green},
        {&late, 63, green},
        {&equal, 100, green}, // the first of two equal ratios (t = 0)
        {&equal, 101, blue},  // past the last stop
        {&two, 999, blue},    // clamped
    };
    for (const SampleCase& c : cases) {
        const swf_color got = c.style->sample_gradient(c.ratio);
        EXPECT_EQ(got.m_r, c.expected.m_r) << c.ratio;
        EXPECT_EQ(got.m_g, c.expected.m_g) << c.ratio;
        EXPECT_EQ(got.m_b, c.expected.m_b) << c.ratio;
    }
}

TEST(FillStyle, GradientBitmapsHoldTheRatios) {
    ogl_render_handler handler; // makes bitmaps without touching GL
    render::set_render_handler(&handler);
    // Red = ratio, so the bitmaps show which ratio each pixel took.
    fill_style radial = Gradient({Stop(0, swf_color(0, 0, 0, 255)), Stop(255, swf_color(255, 0, 0, 255))},
                                 fill_style::FILL_RADIAL_GRADIENT);
    bitmap_info* bi = radial.create_gradient_bitmap();
    ASSERT_NE(bi, nullptr);
    ASSERT_NE(bi->m_data, nullptr);
    EXPECT_EQ(bi->m_width, 64);
    EXPECT_EQ(bi->m_height, 64);
    auto red_at = [bi](int x, int y) { return bi->m_data[static_cast<size_t>(y) * bi->m_pitch + 4 * x]; };
    // Red holds the ratio each pixel took: the centre pixel (31, 31) lies near radius zero and
    // reads about 5, while the edge pixel (63, 31) and the corner (0, 0) both reach the last stop,
    // 255.
    EXPECT_NEAR(red_at(31, 31), 5, 1);
    EXPECT_NEAR(red_at(63, 31), 255, 1);
    EXPECT_NEAR(red_at(0, 0), 255, 1);

    fill_style linear = Gradient({Stop(0, swf_color(0, 0, 0, 255)), Stop(255, swf_color(255, 0, 0, 255))});
    bitmap_info* line = linear.create_gradient_bitmap();
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->m_width, 256);
    EXPECT_EQ(line->m_height, 4);
    // Row 0 runs through ratios 0 to 255 from left to right, so the red byte of pixel 200 reads
    // about 200.
    EXPECT_NEAR(line->m_data[4 * 200], 200, 1);

    // No stops: no bitmap, and the fill draws nothing.
    fill_style none = Gradient({});
    EXPECT_EQ(none.create_gradient_bitmap(), nullptr);
    render::set_render_handler(nullptr);
    slidestest::ScopedRenderHandler recording;
    none.apply(0, 0);
    EXPECT_EQ(recording.handler.calls, std::vector<std::string>{"fill_style_disable 0"});
    free_all_resource();
}

TEST(FillStyle, ReadsEveryTypeInStepAndMapsWrapModes) {
    WrapRecordingHandler handler;
    render::set_render_handler(&handler);
    StyleTimeline timeline;
    // Each style is followed by a solid 0x00 style in three colour bytes (tag
    // 22): reading it right shows the one before was read to its end.
    struct ReadCase {
        std::vector<unsigned char> body;
        int tag_type;
        std::string applied;
    };
    // Body bytes are the type, then for gradients a zero byte (an empty matrix), the stop count
    // and a ratio plus RGB for each stop, with two more bytes after the stops for 0x13; for bitmap
    // fills they are the id 7 as a little-endian 16-bit value and then an empty matrix. Id 9 is
    // unknown to StyleTimeline, so that fill is disabled.
    const ReadCase cases[] = {
        {{0x00, 1, 2, 3}, 22, "fill_style_color 0"},
        {{0x00, 1, 2, 3, 4}, 32, "fill_style_color 0"}, // RGBA in DefineShape3
        {{0x10, 0x00, 2, 0, 255, 0, 0, 255, 0, 0, 255}, 22, "fill_style_bitmap 0 clamp"},
        {{0x12, 0x00, 1, 0, 255, 0, 0}, 22, "fill_style_bitmap 0 clamp"},
        {{0x13, 0x00, 1, 0, 255, 0, 0, 0x80, 0x00}, 22, "fill_style_bitmap 0 clamp"},
        {{0x40, 7, 0, 0x00}, 22, "fill_style_bitmap 0 repeat"},
        {{0x41, 7, 0, 0x00}, 22, "fill_style_bitmap 0 clamp"},
        {{0x42, 7, 0, 0x00}, 22, "fill_style_bitmap 0 repeat"},
        {{0x43, 7, 0, 0x00}, 22, "fill_style_bitmap 0 clamp"},
        {{0x41, 9, 0, 0x00}, 22, "fill_style_disable 0"}, // no such bitmap
    };
    for (const ReadCase& c : cases) {
        std::vector<unsigned char> bytes = c.body;
        // Appends the solid style 0x00 with colour 0x11, 0x22, 0x33, which the second read must
        // find.
        for (unsigned char b : {0x00, 0x11, 0x22, 0x33}) {
            bytes.push_back(b);
        }
        StyleBytes sb(bytes);
        fill_style first, second;
        first.read(&sb.in, c.tag_type, &timeline);
        second.read(&sb.in, 22, &timeline);
        EXPECT_EQ(second.get_type(), 0) << int(c.body[0]);
        EXPECT_EQ(second.get_color().m_r, 0x11) << int(c.body[0]);
        EXPECT_EQ(second.get_color().m_b, 0x33) << int(c.body[0]);
        handler.Clear();
        first.apply(0, 0);
        EXPECT_EQ(handler.calls, std::vector<std::string>{c.applied}) << int(c.body[0]);
    }
    // Only the three gradient cases (0x10, 0x12, 0x13) make a bitmap and pass it to
    // add_bitmap_info.
    EXPECT_EQ(timeline.added.size(), 3u); // one bitmap per gradient
    free_all_resource();
    render::set_render_handler(nullptr);
}

TEST(FillStyle, GradientMatrixMapsTheGradientSquare) {
    // A linear gradient with an empty matrix and one stop of colour (1, 2, 3), read with no movie
    // definition; the test expects the style's colour to be taken from that stop.
    StyleBytes sb({0x10, 0x00, 1, 0, 1, 2, 3});
    fill_style fs;
    fs.read(&sb.in, 22, nullptr);
    EXPECT_EQ(fs.get_color_stop_count(), 1);
    EXPECT_EQ(fs.get_color().m_g, 2);
    swf_point p;
    // With an empty matrix, the gradient square's edges at −16384 and 16384 map to 0 and 256, the
    // width of the linear gradient bitmap.
    fs.get_gradient_matrix().transform(&p, swf_point(-16384, 0));
    EXPECT_FLOAT_EQ(p.m_x, 0);
    fs.get_gradient_matrix().transform(&p, swf_point(16384, 0));
    EXPECT_FLOAT_EQ(p.m_x, 256);
    free_all_resource();
}

TEST(LineStyle, ReadsThreeOrFourColourBytesAndApplies) {
    // Two DefineShape2 line styles back to back, each a little-endian 16-bit width and then RGB;
    // the second read finds width 40 only if the first stopped after three colour bytes. Alpha is
    // 255 here, while tag 32 reads a fourth byte as alpha.
    StyleBytes shape2({20, 0, 1, 2, 3, 40, 0});
    line_style a, b;
    a.read(&shape2.in, 22);
    b.read(&shape2.in, 22);
    EXPECT_EQ(a.get_width(), 20);
    EXPECT_EQ(a.get_color().m_a, 255);
    EXPECT_EQ(b.get_width(), 40);
    StyleBytes shape3({20, 0, 1, 2, 3, 4});
    line_style c;
    c.read(&shape3.in, 32);
    EXPECT_EQ(c.get_color().m_a, 4);

    slidestest::ScopedRenderHandler recording;
    a.apply(0);
    // apply sets the colour first and passes the raw width, 20 twips, to the handler.
    const std::vector<std::string> expected = {"line_style_color", "line_style_width 20"};
    EXPECT_EQ(recording.handler.calls, expected);
}

} // namespace fill_style_test
