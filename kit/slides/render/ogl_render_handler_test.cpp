/*
 * Draws small scenes through the render:: functions, which forward to the installed handler
 * (m_handler, whose state some tests read directly), then reads the frame back and checks chosen
 * pixels against RGBA values. The frame is 8000 × 6000 twips on a 400 × 300 pixel target, so 20
 * twips make one pixel and each pixel coordinate below is a twip value divided by 20. Other tests
 * build bitmaps and texture sets and query GL state, checking texture sizes, mip halving,
 * texture-name bookkeeping, and that bad arguments neither draw nor raise GL errors.
 */
#include "kit/slides/render/ogl_render_handler.h"

#include <GLES/gl.h>
#include <gtest/gtest.h>

#include <vector>

#include "kit/slides/render/gl_render_test_util.h"
#include "kit/slides/swf/movie_def_impl.h"
#include "kit/slides/util/pu_image.h"

namespace ogl_render_handler_test {

using slidestest::RectStrip;

// Expected RGBA values with components 0–255, as Near compares them; kClear is what a pixel reads
// when nothing was drawn on it.
const std::vector<int> kRed = {255, 0, 0, 255};
const std::vector<int> kGreen = {0, 255, 0, 255};
const std::vector<int> kBlue = {0, 0, 255, 255};
const std::vector<int> kClear = {0, 0, 0, 0};

// Builds a width × height RGB image of one solid colour. Rows are reached through image_scanline
// rather than offsets of width × 3, so any row padding is skipped. The caller deletes the image.
image_rgb* MakeRgb(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
    image_rgb* image = create_rgb(width, height);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = image_scanline(image, y);
        for (int x = 0; x < width; ++x) {
            row[3 * x] = r;
            row[3 * x + 1] = g;
            row[3 * x + 2] = b;
        }
    }
    return image;
}

class OglRender : public slidestest::GLRenderFixture {
protected:
    // Fills the rectangle, given in twips, with a solid colour through the left fill side (0),
    // drawn as a four-vertex strip.
    void FillRect(const swf_color& color, float x0, float y0, float x1, float y1) {
        render::fill_style_color(0, color);
        std::vector<float> strip = RectStrip(x0, y0, x1, y1);
        render::draw_mesh_strip(strip.data(), 4);
    }
};

// Red covers 0–400 twips, which is pixels 0–20, so (18,18) is red and (22,22) is clear. Blue
// covers 7600–8000 × 5600–6000, which is pixels 380–400 × 280–300. The shift moves the green
// 200-twip square (10 pixels) to pixels 200–210 × 100–110, so (205,105) is green and (195,105),
// just left of it, is clear.
TEST_F(OglRender, FrameCornersAndMatrixPlaceStrips) {
    BeginFrame();
    FillRect(swf_color(255, 0, 0, 255), 0, 0, 400, 400);         // twips at the top left
    FillRect(swf_color(0, 0, 255, 255), 7600, 5600, 8000, 6000); // the frame's far corner
    swf_matrix shift;
    shift.m_[0][2] = 4000; // 200 pixels right
    shift.m_[1][2] = 2000; // 100 pixels down
    render::set_matrix(shift);
    FillRect(swf_color(0, 255, 0, 255), 0, 0, 200, 200);
    // Restores the identity so the shift does not carry into later drawing, since the handler
    // keeps the last matrix it was given.
    render::set_matrix(swf_matrix());
    EndFrame();
    Read();
    KeepPng("ogl_render_corners");
    EXPECT_TRUE(Near(1, 1, kRed));
    EXPECT_TRUE(Near(18, 18, kRed));
    EXPECT_TRUE(Near(22, 22, kClear));
    EXPECT_TRUE(Near(398, 298, kBlue));
    EXPECT_TRUE(Near(381, 281, kBlue));
    EXPECT_TRUE(Near(205, 105, kGreen));
    EXPECT_TRUE(Near(195, 105, kClear));
}

TEST_F(OglRender, CxformAppliesToFillColours) {
    BeginFrame();
    // Red multiplied by 0 removes the fill's red, and 255 added to green gives full green, so the
    // red rectangle reads as pure green.
    swf_cxform cx;
    cx.m_[0][0] = 0;   // red multiplied away
    cx.m_[1][1] = 255; // green added
    render::set_cxform(cx);
    FillRect(swf_color(255, 0, 0, 255), 0, 0, 400, 400);
    EndFrame();
    Read();
    EXPECT_TRUE(Near(5, 5, kGreen));
}

TEST_F(OglRender, LineWidthsBackgroundAndVectors) {
    struct WidthCase {
        float twips;
        float pixels;
    };
    // Widths come in twips and are set in pixels. The cases show twips / 20, never below 1: 1 and
    // 20 twips both give 1 pixel, and 40 gives 2.
    for (const WidthCase& c : {WidthCase{1, 1}, WidthCase{20, 1}, WidthCase{40, 2}}) {
        render::line_style_width(c.twips);
        GLfloat width = 0;
        glGetFloatv(GL_LINE_WIDTH, &width);
        EXPECT_EQ(width, c.pixels) << c.twips;
    }

    BeginFrame();
    render::draw_background(swf_color(255, 255, 255, 0), 0, 4000, 0, 6000); // nothing at alpha 0
    // Blue covers the right half, 4000–8000 twips, which is pixels 200–400. So (250,150) is blue,
    // while (150,150), under the alpha-0 background, stays clear.
    render::draw_background(swf_color(0, 0, 255, 255), 4000, 8000, 0, 6000);
    // Seven floats: three whole vertices, a triangle over the top-left half
    // of the square (a fourth vertex would cover its bottom-right half).
    glColor4f(0, 1, 0, 1);
    const float seven[] = {0, 0, 2000, 0, 0, 2000, 2000};
    render::draw_vectors(seven, 7);
    EndFrame();
    Read();
    EXPECT_TRUE(Near(150, 150, kClear));
    EXPECT_TRUE(Near(250, 150, kBlue));
    // The triangle spans pixels 0–100, with its hypotenuse where x + y = 100. (10,10) lies inside
    // it; (90,90) lies beyond it, because 90 + 90 > 100.
    EXPECT_TRUE(Near(10, 10, kGreen));
    EXPECT_TRUE(Near(90, 90, kClear));
}

TEST_F(OglRender, BackgroundOfAlphaOneDrawsItsQuad) {
    // Alpha 1 barely shows in colour; a mask submitted with it shows whether
    // the quad was drawn.
    for (int alpha : {0, 1}) {
        // Clears colour at the start of each pass so the second pass cannot inherit the first
        // pass's pixels.
        glClear(GL_COLOR_BUFFER_BIT);
        BeginFrame();
        render::begin_submit_mask();
        render::draw_background(swf_color(255, 255, 255, static_cast<uint8_t>(alpha)), 0, 4000, 0, 6000);
        render::end_submit_mask();
        // Red over the whole frame passes only where the mask quad wrote stencil, which is the
        // left half, pixels 0–200. At alpha 0 no quad was drawn, so (100,150) stays clear; at
        // alpha 1 it turns red. (300,150) is outside the mask either way.
        render::draw_background(swf_color(255, 0, 0, 255), 0, 8000, 0, 6000);
        render::disable_mask();
        EndFrame();
        Read();
        EXPECT_TRUE(Near(100, 150, alpha == 0 ? kClear : kRed)) << alpha;
        EXPECT_TRUE(Near(300, 150, kClear)) << alpha;
    }
}

TEST_F(OglRender, NestedMasksIntersectAndDisableResets) {
    BeginFrame();
    render::begin_submit_mask();
    glColor4f(1, 1, 1, 1);
    std::vector<float> left = RectStrip(0, 0, 5000, 6000);
    render::draw_vectors(left.data(), 8);
    render::begin_submit_mask();
    std::vector<float> right = RectStrip(3000, 0, 8000, 6000);
    render::draw_vectors(right.data(), 8);
    render::end_submit_mask();
    // The first mask covers pixels 0–250 across and the second 150–400. With both submitted, the
    // stencil reference equals the nesting depth, 2. The red fill lands only in the overlap,
    // 150–250, so x 200 is red while x 100 and x 300 stay clear.
    GLint reference = 0;
    glGetIntegerv(GL_STENCIL_REF, &reference);
    EXPECT_EQ(reference, 2);
    EXPECT_EQ(m_handler.mask_level(), 2);
    FillRect(swf_color(255, 0, 0, 255), 0, 0, 8000, 6000);
    // Dropping the level to 0 turns the stencil test off, so the blue strip 5000–6000 twips down
    // (pixels 250–300) is drawn across the whole width.
    render::disable_mask();
    EXPECT_EQ(m_handler.mask_level(), 0);
    EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));
    FillRect(swf_color(0, 0, 255, 255), 0, 5000, 8000, 6000); // unmasked again
    EndFrame();
    Read();
    KeepPng("ogl_render_masks");
    EXPECT_TRUE(Near(200, 100, kRed));   // in both masks
    EXPECT_TRUE(Near(100, 100, kClear)); // only in the first
    EXPECT_TRUE(Near(300, 100, kClear)); // only in the second
    EXPECT_TRUE(Near(20, 290, kBlue));
}

TEST_F(OglRender, TextureSizesFollowImageSizes) {
    struct SizeCase {
        int width, height;
        int tex_width, tex_height, pitch;
    };
    // Each side goes to the next power of two, at least 4 and at most 4096. So 100 × 3 becomes 128
    // × 4 with a pitch of 128 × 3 = 384 bytes, 1 × 1 becomes 4 × 4 with a pitch of 12, and 5000 ×
    // 10 becomes 4096 × 16.
    const SizeCase cases[] = {{100, 3, 128, 4, 384}, {1, 1, 4, 4, 12}, {5000, 10, 4096, 16, 4096 * 3}};
    for (const SizeCase& c : cases) {
        image_rgb* image = MakeRgb(c.width, c.height, 10, 20, 30);
        ASSERT_NE(image, nullptr);
        bitmap_info* bi = render::create_bitmap_info_rgb(image);
        // The bitmap keeps its own stretched copy of the pixels, so the image can be deleted
        // before the copy is checked.
        delete image;
        EXPECT_EQ(bi->m_width, c.tex_width) << c.width;
        EXPECT_EQ(bi->m_height, c.tex_height) << c.height;
        EXPECT_EQ(bi->m_pitch, c.pitch) << c.width;
        EXPECT_EQ(bi->m_image_width, c.width);
        EXPECT_EQ(bi->m_format, bitmap_info::BITMAP_RGB);
        EXPECT_NEAR(bi->m_data[0], 10, 1); // stretched with 8-bit weights
        EXPECT_EQ(1u, s_all_bitmap_info.count(bi));
    }
    // RGBA 3 × 5 becomes 4 × 8, with a pitch of 4 pixels × 4 bytes = 16.
    image_rgba* rgba = create_rgba(3, 5);
    bitmap_info* bi = render::create_bitmap_info_rgba(rgba);
    delete rgba;
    EXPECT_EQ(bi->m_width, 4);
    EXPECT_EQ(bi->m_height, 8);
    EXPECT_EQ(bi->m_pitch, 16);
    // Empty or missing pixels make a bitmap that never gets a texture.
    bitmap_info* none = render::create_bitmap_info_rgb(nullptr);
    bitmap_info* no_alpha = render::create_bitmap_info_alpha(0, 4, nullptr);
    // Building a texture for an empty bitmap leaves m_texture_id at 0 instead of creating a name.
    none->build_texture();
    no_alpha->build_texture();
    EXPECT_EQ(none->m_texture_id, 0u);
    EXPECT_EQ(no_alpha->m_texture_id, 0u);
}

TEST_F(OglRender, AlphaMipChainHalvesAndFiltersOnlyEvenPlanes) {
    uint8_t plane[16];
    for (int i = 0; i < 16; ++i) {
        plane[i] = static_cast<uint8_t>(i * 10); // rows 0..70 and 80..150
    }
    // Both sides of 8 × 2 are even, so each output pixel averages a 2 × 2 block: plane[0] = (0 +
    // 10 + 80 + 90) >> 2 = 45, and plane[3] = (60 + 70 + 140 + 150) >> 2 = 105.
    int w = 8, h = 2;
    ogl_render_handler::make_next_miplevel(&w, &h, plane);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(plane[0], (0 + 10 + 80 + 90) >> 2);
    EXPECT_EQ(plane[3], (60 + 70 + 140 + 150) >> 2);
    const uint8_t level1[4] = {plane[0], plane[1], plane[2], plane[3]};
    ogl_render_handler::make_next_miplevel(&w, &h, plane); // height 1: copied as is
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(plane[0], level1[0]);
    EXPECT_EQ(plane[1], level1[1]);
    // 2 × 1 halves to 1 × 1, again unfiltered because the height is odd, so plane[0] still holds
    // level 1's first value.
    ogl_render_handler::make_next_miplevel(&w, &h, plane);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(plane[0], level1[0]);
    ogl_render_handler::make_next_miplevel(nullptr, &h, plane); // ignored

    uint8_t glyphs[16] = {};
    // An 8 × 2 alpha plane builds its texture through the same halving. The test expects the image
    // sides to read 1 × 1 afterwards, with the new name in the current page's set and no GL error.
    bitmap_info* bi = render::create_bitmap_info_alpha(8, 2, glyphs);
    bi->build_texture();
    EXPECT_NE(bi->m_texture_id, 0u);
    EXPECT_EQ(bi->m_image_width, 1);
    EXPECT_EQ(bi->m_image_height, 1);
    EXPECT_EQ(1u, ogl_current_textures().count(bi->m_texture_id));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(OglRender, DrawBitmapDrawsTheParallelogramAndLeavesNoArrayOn) {
    image_rgb* image = MakeRgb(8, 8, 0, 255, 0);
    bitmap_info* bi = render::create_bitmap_info_rgb(image);
    delete image;
    BeginFrame();
    swf_matrix m;
    // The matrix moves the bitmap 2000 twips right, so its 2000-twip square lands on pixels
    // 100–200 × 0–100: (150,50) is green and (50,50) is clear.
    m.m_[0][2] = 2000;
    swf_rect coords(0, 0, 2000, 2000);
    swf_rect uv(0, 0, 1, 1);
    render::draw_bitmap(m, bi, coords, uv, swf_color(255, 255, 255, 255));
    // The test expects draw_bitmap to switch its client arrays off again, so the next draw starts
    // with neither the vertex array nor the texture-coordinate array enabled.
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_COORD_ARRAY));
    EXPECT_FALSE(glIsEnabled(GL_VERTEX_ARRAY));
    // A bitmap-filled strip right after reads no stale coordinates.
    render::fill_style_bitmap(0, bi, swf_matrix(), WRAP_REPEAT);
    // This strip covers pixels 0–100 × 150–250; (50,200) checks its bitmap fill.
    std::vector<float> strip = RectStrip(0, 3000, 2000, 5000);
    render::draw_mesh_strip(strip.data(), 4);
    EndFrame();
    Read();
    EXPECT_NE(bi->m_texture_id, 0u);
    EXPECT_TRUE(Near(150, 50, kGreen));
    EXPECT_TRUE(Near(50, 50, kClear));
    EXPECT_TRUE(Near(50, 200, kGreen));
}

TEST_F(OglRender, AdditiveBitmapCxformDrawsTheStripTwiceAndStopsDepthWrites) {
    image_rgb* image = MakeRgb(4, 4, 255, 255, 255);
    bitmap_info* bi = render::create_bitmap_info_rgb(image);
    delete image;
    std::vector<float> strip = RectStrip(0, 0, 2000, 2000);
    BeginFrame();
    render::fill_style_bitmap(0, bi, swf_matrix(), WRAP_CLAMP);
    render::draw_mesh_strip(strip.data(), 4);
    // A bitmap fill without additive colour leaves depth writes on.
    GLboolean depth_writes = GL_FALSE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depth_writes);
    EXPECT_TRUE(depth_writes);

    swf_cxform add;
    // Adding 10 to red makes the left style additive. The test expects the next strip draw to
    // switch depth writes off.
    add.m_[0][1] = 10;
    render::set_cxform(add);
    render::set_color(swf_color(0, 0, 0, 255));
    render::fill_style_bitmap(0, bi, swf_matrix(), WRAP_CLAMP);
    EXPECT_TRUE(m_handler.style(ogl_render_handler::LEFT_STYLE).has_additive_color());
    std::vector<float> second = RectStrip(4000, 0, 6000, 2000);
    render::draw_mesh_strip(second.data(), 4);
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depth_writes);
    EXPECT_FALSE(depth_writes);
    // Restores the depth writes that the additive draw turned off, so the rest of the frame starts
    // from GL's default mask.
    glDepthMask(GL_TRUE);
    EndFrame();
    Read();
    KeepPng("ogl_render_additive");
    EXPECT_TRUE(Near(50, 50, {255, 255, 255, 255}));
    // The half-alpha passes leave the strip dim; only the additive pass
    // (red 2 x 10) puts more red than green in it.
    const std::vector<int> tinted = Pixel(250, 50);
    ASSERT_EQ(tinted.size(), 4u);
    EXPECT_GT(tinted[0], tinted[1] + 10);
    // The cxform adds only to red, so green and blue stay equal.
    EXPECT_EQ(tinted[1], tinted[2]);
}

TEST_F(OglRender, TextureSetsDeleteBothPagesAfterTwoLoadsWithoutADraw) {
    image_rgb* image = MakeRgb(4, 4, 1, 2, 3);
    bitmap_info* first = render::create_bitmap_info_rgb(image);
    first->build_texture();
    render::reset_all_texture(); // second page load
    bitmap_info* second = render::create_bitmap_info_rgb(image);
    second->build_texture();
    render::reset_all_texture(); // third page load, no draw in between
    delete image;
    // Each reset moves the current page's names into the pending set without deleting them. After
    // two loads in a row, both names are pending and both are still live textures.
    const GLuint names[2] = {first->m_texture_id, second->m_texture_id};
    EXPECT_TRUE(glIsTexture(names[0]));
    EXPECT_TRUE(glIsTexture(names[1]));
    EXPECT_EQ(ogl_pending_textures().size(), 2u);
    render::free_all_texture(); // the draw after the load
    EXPECT_FALSE(glIsTexture(names[0]));
    EXPECT_FALSE(glIsTexture(names[1]));
    EXPECT_TRUE(ogl_pending_textures().empty());
    EXPECT_TRUE(ogl_current_textures().empty());
    // GL never gives out name 0, and marking it leaves the current set empty.
    render::mark_one_texture(0);
    EXPECT_TRUE(ogl_current_textures().empty());
}

TEST_F(OglRender, DegenerateFramesViewportsAndWidthsAreNoGLErrors) {
    // A negative viewport height, a zero-area frame (x0 = x1, y0 = y1), and zero or negative line
    // widths must raise no GL error; width 0 still gives a 1-pixel line.
    render::set_viewport(0, 0, 551, -9);
    render::begin_display(swf_color(), 0, 0, 1, 1, 100, 100, 0, 0);
    render::line_style_width(0);
    GLfloat width = 0;
    glGetFloatv(GL_LINE_WIDTH, &width);
    EXPECT_EQ(width, 1.0f);
    render::line_style_width(-40);
    render::end_display();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(OglRender, InvalidStylesAndBadArgumentsDrawNothing) {
    // Every draw before the line strip has nothing to draw with: a disabled side, a bitmap fill
    // with no bitmap, a disabled line style, fill sides outside 0–2, null coordinates, a null
    // bitmap, and one float, which is less than a vertex. So the frame's centre, (200,150), must
    // stay clear.
    BeginFrame();
    std::vector<float> strip = RectStrip(0, 0, 8000, 6000);
    render::fill_style_disable(0);
    render::draw_mesh_strip(strip.data(), 4);
    render::fill_style_bitmap(0, nullptr, swf_matrix(), WRAP_CLAMP);
    render::draw_mesh_strip(strip.data(), 4);
    render::line_style_disable();
    render::draw_line_strip(strip.data(), 4, swf_color());
    render::fill_style_color(5, swf_color(255, 0, 0, 255)); // no such side
    render::fill_style_color(-1, swf_color(255, 0, 0, 255));
    render::draw_mesh_strip(strip.data(), 4);
    render::draw_mesh_strip(nullptr, 4);
    render::draw_bitmap(swf_matrix(), nullptr, swf_rect(0, 0, 1, 1), swf_rect(0, 0, 1, 1), swf_color());
    render::draw_vectors(strip.data(), 1);
    render::line_style_color(swf_color(0, 0, 255, 255));
    render::line_style_width(20);
    render::draw_line_strip(strip.data(), 2, swf_color()); // the top edge, in the line style
    EndFrame();
    Read();
    EXPECT_TRUE(Near(200, 150, kClear));
    // A 20-twip line is 1 pixel wide along the top edge, so pixel row 0 carries the line style's
    // full blue.
    EXPECT_EQ(Pixel(200, 0)[2], 255);
}

} // namespace ogl_render_handler_test
