/*
 * Draws with OpenGL ES 1.1. It makes bitmaps from image data, turns the current styles, matrix and
 * colour transform into GL state for each strip, draws meshes, lines and bitmap quads, nests masks
 * in the stencil buffer, and tracks texture names per page. fill_style_* and line_style_* only
 * store state in m_current_styles, and draw_mesh_strip and draw_line_strip apply it. m_bitmap_run
 * remembers the bitmap last drawn by draw_bitmap, so a run of quads from one bitmap binds it once;
 * most frame, drawing, mask and texture calls clear it. Texture names move from s_all_texture to
 * s_all_texture_pre in reset_all_texture and are deleted by free_all_texture.
 */
#include "kit/slides/render/ogl_render_handler.h"

#include <GLES/gl.h>

#include <cmath>
#include <cstring>

#include "kit/slides/swf/movie_def_impl.h"
#include "kit/slides/util/log_msg.h"
#include "kit/slides/util/pu_image.h"
#include "kit/slides/util/swf_limits.h"

namespace {

std::set<unsigned> s_all_texture;     // built since the last reset: the page shown
std::set<unsigned> s_all_texture_pre; // earlier pages', deleted by free_all_texture

constexpr int kOglMaxTextureSide = 4096;

// Expands the 2×3 affine matrix into a column-major 4×4 one, with the linear part in the first two
// columns and the translation in elements 12 and 13; glMultMatrixf composes it onto the current
// matrix.
void ogl_apply_matrix(const swf_matrix& m) {
    const GLfloat mat[16] = {m.m_[0][0], m.m_[1][0], 0, 0, m.m_[0][1], m.m_[1][1], 0, 0,
                             0,          0,          1, 0, m.m_[0][2], m.m_[1][2], 0, 1};
    glMultMatrixf(mat);
}

} // namespace

// Gives the smallest power of two, starting from 4, that holds the side, capped at
// kOglMaxTextureSide: 3 gives 4, 100 gives 128 and 5000 gives 4096. Images are stretched to this
// size.
int ogl_texture_side(int image_side) {
    int side = 4;
    while (side < image_side && side < kOglMaxTextureSide) {
        side <<= 1;
    }
    return side;
}

// ---- bitmaps ----

ogl_bitmap_info::ogl_bitmap_info(int width, int height, const uint8_t* data) {
    m_format = BITMAP_ALPHA;
    log_msg("ogl_bitmap_info empty (width = %d, height = %d) \n", width, height);
    // Alpha bitmaps keep the image's own size, one byte per pixel. With a zero or negative size,
    // no data or a size that image_size_allowed rejects, m_data stays null and build_texture later
    // does nothing.
    if (width <= 0 || height <= 0 || !data || !image_size_allowed(width, height)) {
        return;
    }
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height);
    m_data = new uint8_t[bytes];
    std::memcpy(m_data, data, bytes);
    m_image_width = m_width = width;
    m_image_height = m_height = height;
    m_pitch = width;
}

ogl_bitmap_info::ogl_bitmap_info(const image_rgb* image) {
    m_format = BITMAP_RGB;
    if (!image || !image->m_data || image->m_width <= 0 || image->m_height <= 0) {
        return;
    }
    log_msg("ogl_bitmap_info rgb (width = %d, height = %d) \n", image->m_width, image->m_height);
    const int w = ogl_texture_side(image->m_width);
    const int h = ogl_texture_side(image->m_height);
    // Rounds three bytes per pixel up to a multiple of 4; for a power-of-two side of at least 4 it
    // already is one, so w = 128 gives 384.
    const int pitch = (3 * w + 3) & ~3;
    uint8_t* data = new uint8_t[static_cast<size_t>(pitch) * static_cast<size_t>(h)];
    log_msg("image_ImageStretch24 ...(%d, %d) to (%d, %d) \n", image->m_width, image->m_height, w, h);
    // If the stretch fails, the buffer is freed and m_data stays null, so this bitmap builds no
    // texture.
    if (image_ImageStretch24(w, h, data, image->m_width, image->m_height, image->m_data) != 0) {
        delete[] data;
        return;
    }
    m_data = data;
    // m_image_* keep the source size, which ogl_fill_style uses to scale texture coordinates;
    // m_width and m_height are the stretched size that is uploaded.
    m_image_width = image->m_width;
    m_image_height = image->m_height;
    m_width = w;
    m_height = h;
    m_pitch = pitch;
}

ogl_bitmap_info::ogl_bitmap_info(const image_rgba* image) {
    m_format = BITMAP_RGBA;
    if (!image || !image->m_data || image->m_width <= 0 || image->m_height <= 0) {
        return;
    }
    log_msg("ogl_bitmap_info rgba (width = %d, height = %d) \n", image->m_width, image->m_height);
    const int w = ogl_texture_side(image->m_width);
    const int h = ogl_texture_side(image->m_height);
    uint8_t* data = new uint8_t[static_cast<size_t>(w) * 4 * static_cast<size_t>(h)];
    log_msg("image_ImageStretch32 ...(%d, %d) to (%d, %d) \n", image->m_width, image->m_height, w, h);
    if (image_ImageStretch32(w, h, data, image->m_width, image->m_height, image->m_data) != 0) {
        delete[] data;
        return;
    }
    m_data = data;
    m_image_width = image->m_width;
    m_image_height = image->m_height;
    m_width = w;
    m_height = h;
    m_pitch = 4 * w;
}

ogl_bitmap_info::~ogl_bitmap_info() {
    delete[] m_data;
}

void ogl_bitmap_info::build_texture() {
    // A texture is built at most once for each bitmap, and only when it has pixel data.
    if (m_texture_id != 0 || !m_data) {
        return;
    }
    if (m_format != BITMAP_ALPHA && m_format != BITMAP_RGB && m_format != BITMAP_RGBA) {
        return;
    }
    glEnable(GL_TEXTURE_2D);
    GLuint name = 0;
    glGenTextures(1, &name);
    m_texture_id = name;
    // Recorded as a texture of the page shown, so reset_all_texture and free_all_texture can
    // delete it later.
    render::mark_one_texture(m_texture_id);
    glBindTexture(GL_TEXTURE_2D, m_texture_id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Rows are packed (RGB pitches are multiples of 4 anyway; alpha levels
    // narrower than 4 pixels are not).
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Alpha bitmaps get a mipmap chain built in place, each pass halving the sizes and overwriting
    // m_data: 8×8 is uploaded as levels 0 to 3 of 8, 4, 2 and 1 pixels. The loop leaves
    // m_image_width and m_image_height at 1.
    if (m_format == BITMAP_ALPHA) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, m_image_width, m_image_height, 0, GL_ALPHA, GL_UNSIGNED_BYTE,
                     m_data);
        int level = 1;
        while (m_image_width > 1 || m_image_height > 1) {
            ogl_render_handler::make_next_miplevel(&m_image_width, &m_image_height, m_data);
            glTexImage2D(GL_TEXTURE_2D, level++, GL_ALPHA, m_image_width, m_image_height, 0, GL_ALPHA,
                         GL_UNSIGNED_BYTE, m_data);
        }
        return;
    }
    // RGB and RGBA upload the stretched power-of-two buffer with nearest filtering and no mipmaps.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    const GLenum format = m_format == BITMAP_RGB ? GL_RGB : GL_RGBA;
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), m_width, m_height, 0, format, GL_UNSIGNED_BYTE,
                 m_data);
}

void ogl_render_handler::make_next_miplevel(int* width, int* height, uint8_t* data) {
    if (!width || !height || !data) {
        return;
    }
    const int w = *width;
    const int h = *height;
    // Halves each side, but never below 1.
    const int nw = w < 2 ? 1 : w / 2;
    const int nh = h < 2 ? 1 : h / 2;
    if (w == 2 * nw && h == 2 * nh) {
        // In place: output row j is written no later than input rows 2j and
        // 2j + 1 are read, so nothing is overwritten before it is used.
        for (int j = 0; j < nh; ++j) {
            const uint8_t* in0 = data + static_cast<size_t>(2 * j) * static_cast<size_t>(w);
            const uint8_t* in1 = in0 + w;
            uint8_t* out = data + static_cast<size_t>(j) * static_cast<size_t>(nw);
            for (int i = 0; i < nw; ++i) {
                // Each output byte is the truncated average of a 2×2 block: 10, 11, 12 and 13 give
                // 46 >> 2 = 11.
                out[i] =
                    static_cast<uint8_t>((in0[2 * i] + in0[2 * i + 1] + in1[2 * i] + in1[2 * i + 1]) >> 2);
            }
        }
    }
    *width = nw;
    *height = nh;
}

// ---- bitmap creation ----

bitmap_info* ogl_render_handler::create_bitmap_info_empty() {
    bitmap_info* bi = new ogl_bitmap_info();
    s_all_bitmap_info.insert(bi);
    return bi;
}

bitmap_info* ogl_render_handler::create_bitmap_info_alpha(int width, int height, uint8_t* data) {
    bitmap_info* bi = new ogl_bitmap_info(width, height, data);
    s_all_bitmap_info.insert(bi);
    return bi;
}

bitmap_info* ogl_render_handler::create_bitmap_info_rgb(image_rgb* image) {
    bitmap_info* bi = new ogl_bitmap_info(image);
    s_all_bitmap_info.insert(bi);
    return bi;
}

bitmap_info* ogl_render_handler::create_bitmap_info_rgba(image_rgba* image) {
    bitmap_info* bi = new ogl_bitmap_info(image);
    s_all_bitmap_info.insert(bi);
    return bi;
}

void ogl_render_handler::delete_bitmap_info(bitmap_info* bi) {
    // Clearing the run first keeps a later bitmap made at the same address from being taken for
    // the one already bound.
    m_bitmap_run = nullptr;
    delete bi;
}

// ---- frames ----

void ogl_render_handler::begin_display(swf_color, int, int, int, int, float x0, float x1, float y0,
                                       float y1) {
    m_bitmap_run = nullptr;
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // The frame's y_min at the top. A frame of no width or height (page
    // bytes) would be a GL error: it gets a one-twip extent instead.
    if (!(x1 != x0) || !std::isfinite(x1 - x0)) {
        x1 = x0 + 1;
    }
    if (!(y1 != y0) || !std::isfinite(y1 - y0)) {
        y1 = y0 + 1;
    }
    // Passing y1 as bottom and y0 as top flips the y axis, so y_min is at the top. !(x1 != x0)
    // catches equal ends and isfinite catches infinite or NaN extents; both get x0 + 1 above.
    glOrthof(x0, x1, y1, y0, -1, 1);
    glEnable(GL_BLEND);
    // Every frame starts with straight alpha blending, modulated texturing, texturing off and mask
    // level 0, which resets the state that styles changed in the previous frame.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glDisable(GL_TEXTURE_2D);
    m_mask_level = 0;
}

void ogl_render_handler::end_display() {
    m_bitmap_run = nullptr;
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_STENCIL_TEST);
    // Clears stencil and depth so the next frame's masks start empty.
    glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
}

void ogl_render_handler::set_viewport(int x0, int y0, int width, int height) {
    m_bitmap_run = nullptr;
    // A page's frame can make the movie root compute a negative size.
    glViewport(x0, y0, width > 0 ? width : 0, height > 0 ? height : 0);
}

void ogl_render_handler::draw_background(const swf_color& color, float x0, float x1, float y0, float y1) {
    m_bitmap_run = nullptr;
    if (color.m_a == 0) {
        return;
    }
    glColor4ub(color.m_r, color.m_g, color.m_b, color.m_a);
    // The four corners are in triangle-strip order: (x0, y0), (x1, y0), (x0, y1), (x1, y1).
    const GLfloat quad[] = {x0, y0, 0, x1, y0, 0, x0, y1, 0, x1, y1, 0};
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, quad);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glDisableClientState(GL_VERTEX_ARRAY); // the array is local to this call
}

// ---- styles ----

void ogl_render_handler::fill_style_disable(int fill_side) {
    // Only the left and right sides are stored; any other index, including the line style's slot,
    // is ignored.
    if (fill_side == LEFT_STYLE || fill_side == RIGHT_STYLE) {
        m_current_styles[fill_side].disable();
    }
}

void ogl_render_handler::fill_style_color(int fill_side, const swf_color& color) {
    if (fill_side == LEFT_STYLE || fill_side == RIGHT_STYLE) {
        // The colour is transformed when the style is set, so a later change of m_current_cxform
        // does not affect it; bitmap fills instead store the transform for apply.
        m_current_styles[fill_side].set_color(m_current_cxform.transform(color));
    }
}

void ogl_render_handler::fill_style_bitmap(int fill_side, bitmap_info* bi, const swf_matrix& m,
                                           bitmap_wrap_mode wm) {
    if (fill_side == LEFT_STYLE || fill_side == RIGHT_STYLE) {
        m_current_styles[fill_side].set_bitmap(bi, m, wm, m_current_cxform);
    }
}

void ogl_render_handler::line_style_disable() {
    m_current_styles[LINE_STYLE].disable();
}

void ogl_render_handler::line_style_color(const swf_color& color) {
    m_current_styles[LINE_STYLE].set_color(m_current_cxform.transform(color));
}

void ogl_render_handler::line_style_width(float width) {
    // A width of 0 (a hairline) or less is not a GL line width: one pixel.
    const float pixels = width / 20.0f;
    // Converts at 20 twips per pixel, so 40 gives 2. A width of exactly 1, a zero, negative or
    // non-finite result gives 1 pixel. This takes effect at once, not when the line style is
    // applied.
    glLineWidth(width == 1.0f || !(pixels > 0) || !std::isfinite(pixels) ? 1.0f : pixels);
}

// ---- geometry ----

void ogl_render_handler::draw_mesh_strip(const void* coords, int vertex_count) {
    m_bitmap_run = nullptr;
    // Only the left style fills the strip. When apply fails (an invalid style, or a bitmap fill
    // without a bitmap), nothing is drawn and no matrix is pushed.
    const ogl_fill_style& style = m_current_styles[LEFT_STYLE];
    if (!coords || vertex_count <= 0 || !style.apply()) {
        return;
    }
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    ogl_apply_matrix(m_current_matrix);

    glEnableClientState(GL_VERTEX_ARRAY);
    // A stride of 8 bytes, since each vertex is two floats.
    glVertexPointer(2, GL_FLOAT, 8, coords);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, vertex_count);

    // A bitmap fill whose colour transform adds colour gets a second pass of the same strip. Its
    // colour comes from twice the additive terms plus the current colour, at alpha 0.5, with depth
    // writes turned off.
    if (style.is_bitmap() && style.has_additive_color()) {
        const swf_cxform& cx = style.color_transform();
        glEnable(GL_BLEND);
        glDepthMask(GL_FALSE);
        glColor4f((2 * cx.m_[0][1] + m_current_color.m_r) / 255.0f,
                  (2 * cx.m_[1][1] + m_current_color.m_g) / 255.0f,
                  (2 * cx.m_[2][1] + m_current_color.m_b) / 255.0f, 0.5f);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, vertex_count);
    }

    glEnable(GL_BLEND);
    // applyTexture returns at once for colour fills, so they are drawn by the first pass only.
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    style.applyTexture(GL_TRIANGLE_STRIP, static_cast<const float*>(coords), vertex_count);

    glDisableClientState(GL_VERTEX_ARRAY);
    glPopMatrix();
}

void ogl_render_handler::draw_line_strip(const void* coords, int vertex_count, const swf_color&) {
    m_bitmap_run = nullptr;
    // Uses the line style slot; the colour argument is not used.
    if (!coords || vertex_count <= 0 || !m_current_styles[LINE_STYLE].apply()) {
        return;
    }
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    ogl_apply_matrix(m_current_matrix);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(2, GL_FLOAT, 8, coords);
    glDrawArrays(GL_LINE_STRIP, 0, vertex_count);
    glDisableClientState(GL_VERTEX_ARRAY);
    glPopMatrix();
}

void ogl_render_handler::draw_bitmap(const swf_matrix& m, bitmap_info* bi, const swf_rect& coords,
                                     const swf_rect& uv, const swf_color& color) {
    if (!bi) {
        return;
    }
    swf_point a, b, c;
    m.transform(&a, swf_point(coords.get_x_min(), coords.get_y_min()));
    m.transform(&b, swf_point(coords.get_x_max(), coords.get_y_min()));
    m.transform(&c, swf_point(coords.get_x_min(), coords.get_y_max()));
    // The fourth corner completes the parallelogram a, b, c: a = (0, 0), b = (10, 0) and c = (0,
    // 5) give d = (10, 5), so any affine m maps the rectangle exactly.
    const swf_point d(b.m_x + c.m_x - a.m_x, b.m_y + c.m_y - a.m_y);

    // Binding and blend setup are skipped while calls in a row draw the same built bitmap; any
    // call between them that clears m_bitmap_run forces them again.
    if (m_bitmap_run != bi || bi->m_texture_id == 0) {
        if (bi->m_texture_id == 0) {
            bi->build_texture();
        }
        glBindTexture(GL_TEXTURE_2D, bi->m_texture_id);
        glEnable(GL_TEXTURE_2D);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
    glColor4ub(color.m_r, color.m_g, color.m_b, color.m_a);

    const GLfloat squareVertices[] = {a.m_x, a.m_y, 0, b.m_x, b.m_y, 0, c.m_x, c.m_y, 0, d.m_x, d.m_y, 0};
    const GLfloat squareTextureCoords[] = {uv.get_x_min(), uv.get_y_min(), uv.get_x_max(), uv.get_y_min(),
                                           uv.get_x_min(), uv.get_y_max(), uv.get_x_max(), uv.get_y_max()};
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, squareVertices);
    glTexCoordPointer(2, GL_FLOAT, 0, squareTextureCoords);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    // Both arrays are local to this call: left enabled, the next strip with a
    // bitmap fill would read its first passes' coordinates from them.
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    m_bitmap_run = bi;
}

void ogl_render_handler::draw_vectors(const float* coords, int float_count) {
    m_bitmap_run = nullptr;
    if (!coords || float_count < 2) {
        return;
    }
    glDisable(GL_TEXTURE_2D);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(2, GL_FLOAT, 0, coords);
    // An odd float count drops the last float: 9 floats draw 4 vertices.
    glDrawArrays(GL_TRIANGLE_STRIP, 0, float_count / 2);
    glDisableClientState(GL_VERTEX_ARRAY);
}

void ogl_render_handler::draw_rect(float x0, float y0, float x1, float y1) {
    m_bitmap_run = nullptr;
    glDisable(GL_TEXTURE_2D);
    // Five points, so the line strip returns to its start and closes the outline.
    const GLfloat outline[] = {x0, y0, x1, y0, x1, y1, x0, y1, x0, y0};
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(2, GL_FLOAT, 0, outline);
    glDrawArrays(GL_LINE_STRIP, 0, 5);
    glDisableClientState(GL_VERTEX_ARRAY);
}

// ---- masks ----

void ogl_render_handler::begin_submit_mask() {
    m_bitmap_run = nullptr;
    // Masks nest by stencil level. Each begin raises the level by one wherever the mask shape
    // covers pixels at the current level, and end_submit_mask then draws only where the stencil
    // equals the new level. The first mask turns 0 into 1 and content draws where it is 1; a
    // nested mask turns 1 into 2, so content draws only inside both. The stencil is cleared only
    // for the outermost mask.
    glEnable(GL_STENCIL_TEST);
    if (m_mask_level == 0) {
        glClearStencil(0);
        glClear(GL_STENCIL_BUFFER_BIT);
    }
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glStencilFunc(GL_EQUAL, m_mask_level, 0xFF);
    if (m_mask_level < 255) {
        ++m_mask_level; // the 8-bit buffer saturates there
    }
    glStencilOp(GL_KEEP, GL_KEEP, GL_INCR);
}

void ogl_render_handler::end_submit_mask() {
    m_bitmap_run = nullptr;
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // m_mask_level already holds the raised level, so only pixels inside every submitted mask
    // pass.
    glStencilFunc(GL_EQUAL, m_mask_level, 0xFF);
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
}

void ogl_render_handler::disable_mask() {
    m_bitmap_run = nullptr;
    // Resetting the level makes the next begin_submit_mask clear the stencil again.
    m_mask_level = 0;
    glDisable(GL_STENCIL_TEST);
}

// ---- textures ----

void ogl_render_handler::mark_one_texture(unsigned texture) {
    // Name 0 is never a texture, so it is not recorded.
    if (texture != 0) {
        s_all_texture.insert(texture);
    }
}

void ogl_render_handler::reset_all_texture() {
    m_bitmap_run = nullptr;
    // Merged, not replaced: two page loads without a draw between them must
    // not forget the first page's textures, which would then never be deleted.
    s_all_texture_pre.insert(s_all_texture.begin(), s_all_texture.end());
    s_all_texture.clear();
}

void ogl_render_handler::free_all_texture() {
    m_bitmap_run = nullptr;
    // Deletes only the names that reset_all_texture moved here; the page shown keeps its textures.
    for (unsigned name : s_all_texture_pre) {
        const GLuint gl_name = name;
        glDeleteTextures(1, &gl_name);
    }
    s_all_texture_pre.clear();
}

// Read-only views of the two sets.
const std::set<unsigned>& ogl_current_textures() {
    return s_all_texture;
}

const std::set<unsigned>& ogl_pending_textures() {
    return s_all_texture_pre;
}

namespace render {

// Makes a new ogl_render_handler on each call.
render_handler* create_render_handler() {
    return new ogl_render_handler();
}

} // namespace render
