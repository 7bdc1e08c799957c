/*
 * Turns one stored style into GL state. set_color and set_bitmap only record the mode and data;
 * apply sets the colour, blending, texture binding and wrap mode, and stores the
 * texture-coordinate planes; applyTexture then draws a strip with coordinates computed from those
 * planes. applyTexture must come after apply on the same style, because it reads the planes that
 * apply last wrote.
 */
#include "kit/slides/render/ogl_fill_style.h"

#include <GLES/gl.h>

#include <vector>

void ogl_fill_style::set_color(const swf_color& color) {
    m_mode = COLOR;
    m_color = color;
}

void ogl_fill_style::set_bitmap(bitmap_info* bi, const swf_matrix& m, bitmap_wrap_mode wm,
                                const swf_cxform& color_transform) {
    // Only WRAP_REPEAT tiles; every other wrap mode clamps to the edge.
    m_mode = wm != WRAP_REPEAT ? BITMAP_CLAMP : BITMAP_WRAP;
    m_color = swf_color(255, 255, 255, 255);
    m_bitmap_info = bi;
    m_bitmap_matrix = m;
    m_bitmap_color_transform = color_transform;
}

bool ogl_fill_style::has_additive_color() const {
    // Checks the second column of the red, green and blue rows, the terms draw_mesh_strip adds in
    // its extra pass; the alpha row is not checked.
    return m_bitmap_color_transform.m_[0][1] != 0 || m_bitmap_color_transform.m_[1][1] != 0 ||
           m_bitmap_color_transform.m_[2][1] != 0;
}

void ogl_fill_style::apply_color(const swf_color& color) const {
    glColor4ub(color.m_r, color.m_g, color.m_b, color.m_a);
}

bool ogl_fill_style::apply() const {
    if (m_mode == COLOR) {
        apply_color(m_color);
        glDisable(GL_TEXTURE_2D);
        return true;
    }
    if (!is_bitmap() || !m_bitmap_info) {
        return false;
    }
    apply_color(m_color);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA_SATURATE, GL_DST_ALPHA);
    const swf_cxform& cx = m_bitmap_color_transform;
    glColor4f(cx.m_[0][0], cx.m_[1][0], cx.m_[2][0], has_additive_color() ? 0.5f : cx.m_[3][0]);

    // The texture is built on first use, so a bitmap that is never drawn never gets a GL name.
    if (m_bitmap_info->m_texture_id == 0) {
        m_bitmap_info->build_texture();
    }
    glBindTexture(GL_TEXTURE_2D, m_bitmap_info->m_texture_id);
    glEnable(GL_TEXTURE_2D);
    const GLint wrap = m_mode == BITMAP_CLAMP ? GL_CLAMP_TO_EDGE : GL_REPEAT;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);

    // The texture holds the whole image stretched, so coordinate 1 falls on
    // the image's far edge: scale by the image size, not the texture size.
    const float w =
        m_bitmap_info->m_image_width > 0 ? static_cast<float>(m_bitmap_info->m_image_width) : 1.0f;
    const float h =
        m_bitmap_info->m_image_height > 0 ? static_cast<float>(m_bitmap_info->m_image_height) : 1.0f;
    // Each plane maps a vertex (x, y) through the bitmap matrix into image pixels and divides by
    // the image size: for an image 100 pixels wide, with m_[0][0] = 1 and the other terms 0, x =
    // 50 gives s = 0.5.
    const swf_matrix& m = m_bitmap_matrix;
    m_texgen_s[0] = m.m_[0][0] / w;
    m_texgen_s[1] = m.m_[0][1] / w;
    m_texgen_s[2] = 0;
    m_texgen_s[3] = m.m_[0][2] / w;
    m_texgen_t[0] = m.m_[1][0] / h;
    m_texgen_t[1] = m.m_[1][1] / h;
    m_texgen_t[2] = 0;
    m_texgen_t[3] = m.m_[1][2] / h;
    return true;
}

void ogl_fill_style::applyTexture(unsigned primitive, const float* coords, int vertex_count) const {
    if (!is_bitmap() || !m_bitmap_info || !coords || vertex_count <= 0) {
        return;
    }
    // The coordinates go into a local array, which is why the texture-coordinate array is disabled
    // again before returning.
    std::vector<float> uv(static_cast<size_t>(vertex_count) * 2);
    for (int i = 0; i < vertex_count; ++i) {
        const float x = coords[2 * i];
        const float y = coords[2 * i + 1];
        uv[2 * static_cast<size_t>(i)] = m_texgen_s[0] * x + m_texgen_s[1] * y + m_texgen_s[3];
        uv[2 * static_cast<size_t>(i) + 1] = m_texgen_t[0] * x + m_texgen_t[1] * y + m_texgen_t[3];
    }
    glTexCoordPointer(2, GL_FLOAT, 0, uv.data());
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glEnable(GL_LINE_SMOOTH);
    glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
    glDrawArrays(primitive, 0, vertex_count);
    glDisable(GL_LINE_SMOOTH);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
}
