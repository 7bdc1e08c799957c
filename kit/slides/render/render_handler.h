// The one drawing interface of the renderer, the bitmap base every handler's
// bitmaps derive from, and the render facade: free functions that forward to
// the process-wide current handler and do nothing while none is set.
// Coordinates are twips in the page's frame space. The caller that makes a
// handler current owns it. Main thread only (the thread whose GL context is
// current, once a GL handler exists).
#pragma once

#include <cstdint>

#include "kit/slides/swf/swf_records.h"

class image_rgb;
class image_rgba;

class bitmap_info {
public:
    enum { BITMAP_ALPHA = 0, BITMAP_RGB = 1, BITMAP_RGBA = 2 };

    virtual ~bitmap_info() = default;
    virtual void build_texture() {}

    int m_format = 0;
    unsigned m_texture_id = 0;
    int m_image_width = 0;
    int m_image_height = 0;
    uint8_t* m_data = nullptr;
    int m_width = 0;
    int m_height = 0;
    int m_pitch = 0;
};

enum bitmap_wrap_mode { WRAP_REPEAT = 0, WRAP_CLAMP = 1 };

class render_handler {
public:
    virtual ~render_handler() = default;
    virtual bitmap_info* create_bitmap_info_empty() = 0;
    virtual bitmap_info* create_bitmap_info_alpha(int width, int height, uint8_t* data) = 0;
    virtual bitmap_info* create_bitmap_info_rgb(image_rgb* image) = 0;
    virtual bitmap_info* create_bitmap_info_rgba(image_rgba* image) = 0;
    virtual void delete_bitmap_info(bitmap_info* bi) = 0;
    virtual void begin_display(swf_color background_color, int viewport_x0, int viewport_y0,
                               int viewport_width, int viewport_height, float x0, float x1, float y0,
                               float y1) = 0;
    virtual void end_display() = 0;
    virtual void set_matrix(const swf_matrix& m) = 0;
    virtual void set_cxform(const swf_cxform& cx) = 0;
    virtual void set_color(const swf_color& c) = 0;
    virtual void draw_mesh_strip(const void* coords, int vertex_count) = 0;
    virtual void draw_line_strip(const void* coords, int vertex_count, const swf_color& color) = 0;
    virtual void fill_style_disable(int fill_side) = 0;
    virtual void fill_style_color(int fill_side, const swf_color& color) = 0;
    virtual void fill_style_bitmap(int fill_side, bitmap_info* bi, const swf_matrix& m,
                                   bitmap_wrap_mode wm) = 0;
    virtual void line_style_disable() = 0;
    virtual void line_style_color(const swf_color& color) = 0;
    virtual void line_style_width(float width) = 0;
    virtual void draw_bitmap(const swf_matrix& m, bitmap_info* bi, const swf_rect& coords, const swf_rect& uv,
                             const swf_color& color) = 0;
    virtual void draw_vectors(const float* coords, int float_count) = 0;
    virtual void draw_rect(float x0, float y0, float x1, float y1) = 0;
    virtual void begin_submit_mask() = 0;
    virtual void end_submit_mask() = 0;
    virtual void disable_mask() = 0;
    virtual void set_viewport(int x0, int y0, int width, int height) = 0;
    virtual void draw_background(const swf_color& color, float x0, float x1, float y0, float y1) = 0;
    virtual void reset_all_texture() = 0;
    virtual void mark_one_texture(unsigned texture) = 0;
    virtual void free_all_texture() = 0;
};

namespace render {

// A new OpenGL ES 1.1 handler (ogl_render_handler.h); not made current.
render_handler* create_render_handler();
void destroy_render_handler(render_handler* handler);
void set_render_handler(render_handler* handler);
render_handler* get_render_handler();

// Without a handler these return an empty base bitmap (no pixels, no texture).
bitmap_info* create_bitmap_info_alpha(int width, int height, uint8_t* data);
bitmap_info* create_bitmap_info_rgb(image_rgb* image);
bitmap_info* create_bitmap_info_rgba(image_rgba* image);
void delete_bitmap_info(bitmap_info* bi);

void begin_display(swf_color background_color, int viewport_x0, int viewport_y0, int viewport_width,
                   int viewport_height, float x0, float x1, float y0, float y1);
void end_display();
void set_matrix(const swf_matrix& m);
void set_cxform(const swf_cxform& cx);
void set_color(const swf_color& c);
void draw_mesh_strip(const void* coords, int vertex_count);
void draw_line_strip(const void* coords, int vertex_count, const swf_color& color);
void fill_style_disable(int fill_side);
void fill_style_color(int fill_side, const swf_color& color);
void fill_style_bitmap(int fill_side, bitmap_info* bi, const swf_matrix& m, bitmap_wrap_mode wm);
void line_style_disable();
void line_style_color(const swf_color& color);
void line_style_width(float width);
void draw_bitmap(const swf_matrix& m, bitmap_info* bi, const swf_rect& coords, const swf_rect& uv,
                 const swf_color& color);
void draw_vectors(const float* coords, int float_count);
void draw_rect(float x0, float y0, float x1, float y1);
void begin_submit_mask();
void end_submit_mask();
void disable_mask();
void set_viewport(int x0, int y0, int width, int height);
void draw_background(const swf_color& color, float x0, float x1, float y0, float y1);
void reset_all_texture();
void mark_one_texture(unsigned texture);
void free_all_texture();

} // namespace render
