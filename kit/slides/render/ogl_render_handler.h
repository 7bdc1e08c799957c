// The OpenGL ES 1.1 render handler: fixed-function drawing with client-side
// vertex arrays, the modelview and projection stacks, modulate texturing,
// blending and an 8-bit stencil buffer for masks. It draws into whatever
// context is current on the calling thread (os/gl/gl_context.h makes one);
// that context needs 8 stencil bits. Main thread only (the thread whose
// context is current); no locks.
//
// Bitmaps keep their own copy of the pixels (RGB and RGBA stretched to
// power-of-two sides between 4 and 4096, alpha planes as given) and build
// their texture at their first draw. Texture names are kept in two
// process-wide sets: the current page's and the pages' before it, which
// free_all_texture deletes.
#pragma once

#include <cstdint>
#include <set>

#include "kit/slides/render/ogl_fill_style.h"
#include "kit/slides/render/render_handler.h"

class ogl_bitmap_info : public bitmap_info {
public:
    ogl_bitmap_info() = default;
    // An alpha plane of width × height bytes, uploaded with its mip chain.
    // Non-positive sizes or no data make an empty bitmap (no texture).
    ogl_bitmap_info(int width, int height, const uint8_t* data);
    // An image stretched to the texture size; a missing or refused image
    // makes an empty bitmap.
    explicit ogl_bitmap_info(const image_rgb* image);
    explicit ogl_bitmap_info(const image_rgba* image);
    ~ogl_bitmap_info() override;
    ogl_bitmap_info(const ogl_bitmap_info&) = delete;
    ogl_bitmap_info& operator=(const ogl_bitmap_info&) = delete;

    void build_texture() override;
};

// The texture side for an image side: the next power of two, 4 ... 4096.
int ogl_texture_side(int image_side);

class ogl_render_handler : public render_handler {
public:
    enum { LEFT_STYLE = 0, RIGHT_STYLE = 1, LINE_STYLE = 2 };

    bitmap_info* create_bitmap_info_empty() override;
    bitmap_info* create_bitmap_info_alpha(int width, int height, uint8_t* data) override;
    bitmap_info* create_bitmap_info_rgb(image_rgb* image) override;
    bitmap_info* create_bitmap_info_rgba(image_rgba* image) override;
    void delete_bitmap_info(bitmap_info* bi) override;
    void begin_display(swf_color background_color, int viewport_x0, int viewport_y0, int viewport_width,
                       int viewport_height, float x0, float x1, float y0, float y1) override;
    void end_display() override;
    void set_matrix(const swf_matrix& m) override { m_current_matrix = m; }
    void set_cxform(const swf_cxform& cx) override { m_current_cxform = cx; }
    void set_color(const swf_color& c) override { m_current_color = c; }
    void draw_mesh_strip(const void* coords, int vertex_count) override;
    void draw_line_strip(const void* coords, int vertex_count, const swf_color& color) override;
    void fill_style_disable(int fill_side) override;
    void fill_style_color(int fill_side, const swf_color& color) override;
    void fill_style_bitmap(int fill_side, bitmap_info* bi, const swf_matrix& m, bitmap_wrap_mode wm) override;
    void line_style_disable() override;
    void line_style_color(const swf_color& color) override;
    void line_style_width(float width) override;
    void draw_bitmap(const swf_matrix& m, bitmap_info* bi, const swf_rect& coords, const swf_rect& uv,
                     const swf_color& color) override;
    void draw_vectors(const float* coords, int float_count) override;
    void draw_rect(float x0, float y0, float x1, float y1) override;
    void begin_submit_mask() override;
    void end_submit_mask() override;
    void disable_mask() override;
    void set_viewport(int x0, int y0, int width, int height) override;
    void draw_background(const swf_color& color, float x0, float x1, float y0, float y1) override;
    void reset_all_texture() override;
    void mark_one_texture(unsigned texture) override;
    void free_all_texture() override;

    // Halves a one-byte-per-pixel plane in place: sides become side / 2
    // (at least 1); the pixels are box-filtered only when both sides were
    // even, otherwise left as they are. Null pointers do nothing.
    static void make_next_miplevel(int* width, int* height, uint8_t* data);

    int mask_level() const { return m_mask_level; }
    const ogl_fill_style& style(int index) const { return m_current_styles[index]; }

    swf_matrix m_current_matrix;
    swf_cxform m_current_cxform;
    swf_color m_current_color;
    ogl_fill_style m_current_styles[3];
    int m_mask_level = 0;
    // The bitmap of the last call when it was draw_bitmap: its texture is
    // bound and texturing and blending are set up for it. Runs of glyphs from
    // one cache texture then skip setting them again, which Mesa answers with
    // a flush per quad. Every other call that touches GL state clears it.
    bitmap_info* m_bitmap_run = nullptr;
};

// The texture-name sets (current page, pages waiting for deletion).
const std::set<unsigned>& ogl_current_textures();
const std::set<unsigned>& ogl_pending_textures();
