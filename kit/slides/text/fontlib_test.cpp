// The glyph texture cache: rectangle packing, shared images across fonts,
// glyph origins, and a text page drawn on Mesa from the cache and from
// outlines.
#include "kit/slides/text/fontlib.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "kit/slides/render/gl_render_test_util.h"
#include "kit/slides/render/recording_render_handler_test_util.h"
#include "kit/slides/swf/movie_def_impl.h"
#include "kit/slides/swf/movie_root.h"
#include "kit/slides/text/font_def.h"
#include "kit/slides/text/text_pages_test_util.h"

namespace fontlib_test {

using slidestest::DefineFont2Body;
using slidestest::GlyphSquare;
using slidestest::PageTag;

TEST(GlyphPacking, FirstGlyphOfAFreshTextureTakesTheTopLeftCorner) {
    fontlib_start_image();
    int x = -1, y = -1;
    ASSERT_TRUE(fontlib_pack_rectangle(&x, &y, 40 + 6, 20 + 6));
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    ASSERT_EQ(fontlib_covered_rects().size(), 1u);
    const font_rect& c = fontlib_covered_rects()[0];
    EXPECT_EQ(std::vector<int>({c.m_x_min, c.m_x_max, c.m_y_min, c.m_y_max}),
              std::vector<int>({0, 46, 0, 26}));
    // Equal minimum coordinate: the earlier anchor stays in front.
    EXPECT_EQ(fontlib_anchor_points(), std::vector<font_point>({{0, 26}, {46, 0}}));
    // The next rectangle goes below the first; one too tall for that
    // column goes right of it.
    ASSERT_TRUE(fontlib_pack_rectangle(&x, &y, 30, 30));
    EXPECT_EQ(std::vector<int>({x, y}), std::vector<int>({0, 26}));
    ASSERT_TRUE(fontlib_pack_rectangle(&x, &y, 30, 220));
    EXPECT_EQ(std::vector<int>({x, y}), std::vector<int>({46, 0}));
    // Too wide for what is left of any row: refused.
    EXPECT_FALSE(fontlib_pack_rectangle(&x, &y, 250, 240));
    EXPECT_FALSE(fontlib_is_rect_available({0, 257, 100, 110}));
    EXPECT_FALSE(fontlib_is_rect_available({10, 5, 100, 110}));
    fontlib_drop_image();
    EXPECT_FALSE(fontlib_pack_rectangle(&x, &y, 1, 1)); // no anchors outside a generation
}

TEST(GlyphPacking, IdenticalGlyphImagesShareOneRectangle) {
    slidestest::ScopedRenderHandler render;
    std::vector<uint8_t> tags;
    // Font 1: a square at the origin and one entirely left of it; font 2:
    // the same square 8 pixels (128 units) right of the origin.
    PageTag(tags, 48,
            DefineFont2Body(1, {GlyphSquare(0, -800, 800), GlyphSquare(-160, -800, 160)}, {'A', 'B'}, {}));
    PageTag(tags, 48, DefineFont2Body(2, {GlyphSquare(128, -800, 800)}, {'A'}, {}));
    std::vector<uint8_t> bytes = slidestest::TextPageFromTags(tags, 100, 100);
    std::unique_ptr<movie_def_impl> def(create_movie_mem(bytes.data(), static_cast<int>(bytes.size())));
    ASSERT_TRUE(def);
    def->generate_font_bitmaps();
    EXPECT_EQ(render.handler.Matching("create_bitmap_info_alpha").size(), 1u);
    EXPECT_EQ(def->get_bitmap_count(), 1);
    const texture_glyph& a = def->get_font(1)->get_texture_glyph(0);
    const texture_glyph& left = def->get_font(1)->get_texture_glyph(1);
    const texture_glyph& b = def->get_font(2)->get_texture_glyph(0);
    ASSERT_TRUE(a.is_renderable() && left.is_renderable() && b.is_renderable());
    EXPECT_EQ(a.m_bitmap_info, b.m_bitmap_info);
    EXPECT_EQ(a.m_uv_bounds.get_x_min(), b.m_uv_bounds.get_x_min());
    EXPECT_EQ(a.m_uv_bounds.get_y_max(), b.m_uv_bounds.get_y_max());
    const float texel = 1.0f / 256;
    // Origins in the texture: the padding, then the origin inside the ink
    // box (50 rows above the baseline; 8 pixels left of the ink for font 2).
    EXPECT_FLOAT_EQ(a.m_uv_origin.m_x - a.m_uv_bounds.get_x_min(), 3 * texel);
    EXPECT_FLOAT_EQ(a.m_uv_origin.m_y - a.m_uv_bounds.get_y_min(), (3 + 50) * texel);
    EXPECT_FLOAT_EQ(b.m_uv_origin.m_x - b.m_uv_bounds.get_x_min(), (3 - 8) * texel);
    // Left of the origin: shifted so the image starts at the ink, the
    // origin 10 pixels right of it.
    EXPECT_FLOAT_EQ(left.m_uv_origin.m_x - left.m_uv_bounds.get_x_min(), (3 + 10) * texel);
    EXPECT_FLOAT_EQ(left.m_uv_bounds.get_x_max() - left.m_uv_bounds.get_x_min(), (10 + 6) * texel);
    // A second run fills nothing more.
    def->generate_font_bitmaps();
    EXPECT_EQ(render.handler.Matching("create_bitmap_info_alpha").size(), 1u);
    def.reset();
    free_all_resource();
}

class TextRender : public slidestest::GLRenderFixture {};

// The text page drawn with and without the glyph cache: the same colours
// inside every glyph, no GL error.
TEST_F(TextRender, TextPageDrawsFromCacheAndOutlines) {
    struct Case {
        bool cache;
        const char* png;
    };
    for (const Case& c : {Case{true, "page_text_cache"}, Case{false, "page_text_outlines"}}) {
        SCOPED_TRACE(c.png);
        const bool saved = is_bitmap_font_enable();
        enable_bitmap_font(c.cache);
        std::vector<uint8_t> page = slidestest::MakeTextPage();
        std::unique_ptr<movie_def_impl> def(create_movie_mem(page.data(), static_cast<int>(page.size())));
        enable_bitmap_font(saved);
        ASSERT_TRUE(def);
        EXPECT_EQ(def->get_bitmap_count(), c.cache ? 1 : 0);
        std::unique_ptr<movie_root> root(def->create_instance());
        root->set_display_viewport(0, 0, kGLWidth, kGLHeight);
        root->advance(0);
        render::free_all_texture();
        root->display();
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        Read();
        KeepPng(c.png);
        EXPECT_TRUE(Near(57, 92, {255, 0, 0, 255}, 8));     // DefineFont2, small
        EXPECT_TRUE(Near(75, 89, {255, 0, 0, 255}, 8));     // its second glyph, the bar
        EXPECT_TRUE(Near(207, 92, {0, 0, 255, 255}, 8));    // DefineFont3, small
        EXPECT_TRUE(Near(307, 92, {255, 255, 0, 255}, 8));  // DefineFont, small
        EXPECT_TRUE(Near(108, 216, {0, 255, 0, 255}, 8));   // DefineFont2, large
        EXPECT_TRUE(Near(150, 40, {255, 255, 255, 255}));   // background
        EXPECT_TRUE(Near(75, 80, {255, 255, 255, 255}, 8)); // above the bar
        root.reset();
        def.reset();
        free_all_resource();
    }
}

// Glyph quads in a row skip re-binding their texture; a strip drawn between
// two of them (which turns texturing off) must not leave the next untextured.
TEST_F(TextRender, BitmapRunsStayTexturedAcrossOtherDraws) {
    std::vector<uint8_t> half(16 * 16, 0); // left half opaque, right half clear
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 8; ++x) {
            half[static_cast<size_t>(y * 16 + x)] = 255;
        }
    }
    bitmap_info* bi = render::create_bitmap_info_alpha(16, 16, half.data());
    BeginFrame();
    const swf_rect uv(0, 0, 1, 1);
    swf_matrix m;
    render::draw_bitmap(m, bi, swf_rect(0, 0, 1600, 1600), uv, swf_color(255, 0, 0, 255));
    m.m_[0][2] = 2000;
    render::draw_bitmap(m, bi, swf_rect(0, 0, 1600, 1600), uv, swf_color(0, 0, 255, 255));
    render::set_matrix(swf_matrix());
    render::fill_style_color(0, swf_color(0, 255, 0, 255));
    const std::vector<float> strip = slidestest::RectStrip(0, 2000, 1600, 3600);
    render::draw_mesh_strip(strip.data(), 4);
    m.m_[0][2] = 4000;
    render::draw_bitmap(m, bi, swf_rect(0, 0, 1600, 1600), uv, swf_color(255, 255, 0, 255));
    EndFrame();
    Read();
    struct Sample {
        int x, y;
        std::vector<int> rgba;
    };
    const Sample samples[] = {{20, 40, {255, 0, 0, 255}},  {60, 40, {0, 0, 0, 0}},
                              {120, 40, {0, 0, 255, 255}}, {160, 40, {0, 0, 0, 0}},
                              {40, 140, {0, 255, 0, 255}}, {220, 40, {255, 255, 0, 255}},
                              {260, 40, {0, 0, 0, 0}}};
    for (const Sample& s : samples) {
        EXPECT_TRUE(Near(s.x, s.y, s.rgba, 8));
    }
}

} // namespace fontlib_test
