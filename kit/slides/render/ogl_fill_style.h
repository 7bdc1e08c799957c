// The GL-side state of one of the OpenGL handler's three current styles: a
// solid colour or a bitmap fill (with its matrix, wrap mode and colour
// transform). apply sets colour, blending and texturing before a strip is
// drawn; applyTexture draws the strip's textured pass with texture
// coordinates computed on the CPU (OpenGL ES has no texgen). Used only
// inside ogl_render_handler; main thread, with its GL context current.
#pragma once

#include "kit/slides/render/render_handler.h"
#include "kit/slides/swf/swf_records.h"

class ogl_fill_style {
public:
    enum mode { INVALID = 0, COLOR = 1, BITMAP_WRAP = 2, BITMAP_CLAMP = 3 };

    void set_color(const swf_color& color);
    void set_bitmap(bitmap_info* bi, const swf_matrix& m, bitmap_wrap_mode wm,
                    const swf_cxform& color_transform);
    void disable() { m_mode = INVALID; }
    bool is_valid() const { return m_mode != INVALID; }
    bool is_bitmap() const { return m_mode == BITMAP_WRAP || m_mode == BITMAP_CLAMP; }
    // Whether a bitmap fill's colour transform adds to red, green or blue.
    bool has_additive_color() const;
    const swf_cxform& color_transform() const { return m_bitmap_color_transform; }

    void apply_color(const swf_color& color) const;
    // Returns false (and sets nothing) for an invalid style or a bitmap fill
    // without a bitmap: the caller then draws nothing with it.
    bool apply() const;
    void applyTexture(unsigned primitive, const float* coords, int vertex_count) const;

    int m_mode = INVALID;
    swf_color m_color;
    bitmap_info* m_bitmap_info = nullptr;
    swf_matrix m_bitmap_matrix;
    swf_cxform m_bitmap_color_transform;
    mutable float m_texgen_s[4] = {0, 0, 0, 0};
    mutable float m_texgen_t[4] = {0, 0, 0, 0};
};
