/*
 * Holds one process-wide pointer to the current render_handler and forwards each render:: call to
 * it. With no handler set, the forwarding calls do nothing, except the three bitmap creators.
 * These return a fresh empty bitmap_info, registered in s_all_bitmap_info, so callers still get a
 * pointer to pass back later. The pointer is not owned. set_render_handler replaces it without
 * deleting the old handler, and destroy_render_handler deletes a handler without touching the
 * pointer, so an installed handler must be cleared before it is destroyed.
 */
#include "kit/slides/render/render_handler.h"

#include "kit/slides/swf/movie_def_impl.h"

namespace {
// Not owned; it is null until set_render_handler is called and whenever a caller clears it.
render_handler* s_render_handler = nullptr;
}

namespace render {

// Deletes through the base pointer, so derived handlers clean up only if render_handler's
// destructor is virtual; a null handler deletes nothing.
void destroy_render_handler(render_handler* handler) {
    delete handler;
}

void set_render_handler(render_handler* handler) {
    s_render_handler = handler;
}

// Lets callers reach the handler itself; the result may be null.
render_handler* get_render_handler() {
    return s_render_handler;
}

// Without a handler, the size and data are ignored, so the result holds no pixels.
bitmap_info* create_bitmap_info_alpha(int width, int height, uint8_t* data) {
    if (s_render_handler) {
        return s_render_handler->create_bitmap_info_alpha(width, height, data);
    }
    bitmap_info* empty = new bitmap_info();
    s_all_bitmap_info.insert(empty); // released with the page like any bitmap
    return empty;
}

// Same fallback as the alpha creator; the image is not read.
bitmap_info* create_bitmap_info_rgb(image_rgb* image) {
    if (s_render_handler) {
        return s_render_handler->create_bitmap_info_rgb(image);
    }
    bitmap_info* empty = new bitmap_info();
    s_all_bitmap_info.insert(empty); // released with the page like any bitmap
    return empty;
}

bitmap_info* create_bitmap_info_rgba(image_rgba* image) {
    if (s_render_handler) {
        return s_render_handler->create_bitmap_info_rgba(image);
    }
    bitmap_info* empty = new bitmap_info();
    s_all_bitmap_info.insert(empty); // released with the page like any bitmap
    return empty;
}

// How a bitmap is freed is left entirely to the handler; with none installed, bi is left as it is.
void delete_bitmap_info(bitmap_info* bi) {
    if (s_render_handler) {
        s_render_handler->delete_bitmap_info(bi);
    }
}

// All nine arguments pass through unchanged, with no clipping or checks, so a zero-sized frame or
// viewport reaches the handler as given.
void begin_display(swf_color background_color, int viewport_x0, int viewport_y0, int viewport_width,
                   int viewport_height, float x0, float x1, float y0, float y1) {
    if (s_render_handler) {
        s_render_handler->begin_display(background_color, viewport_x0, viewport_y0, viewport_width,
                                        viewport_height, x0, x1, y0, y1);
    }
}

void end_display() {
    if (s_render_handler) {
        s_render_handler->end_display();
    }
}

void set_matrix(const swf_matrix& m) {
    if (s_render_handler) {
        s_render_handler->set_matrix(m);
    }
}

void set_cxform(const swf_cxform& cx) {
    if (s_render_handler) {
        s_render_handler->set_cxform(cx);
    }
}

void set_color(const swf_color& c) {
    if (s_render_handler) {
        s_render_handler->set_color(c);
    }
}

// coords is untyped and vertex_count is not checked here; the layout and the limits are the
// handler's.
void draw_mesh_strip(const void* coords, int vertex_count) {
    if (s_render_handler) {
        s_render_handler->draw_mesh_strip(coords, vertex_count);
    }
}

void draw_line_strip(const void* coords, int vertex_count, const swf_color& color) {
    if (s_render_handler) {
        s_render_handler->draw_line_strip(coords, vertex_count, color);
    }
}

void fill_style_disable(int fill_side) {
    if (s_render_handler) {
        s_render_handler->fill_style_disable(fill_side);
    }
}

void fill_style_color(int fill_side, const swf_color& color) {
    if (s_render_handler) {
        s_render_handler->fill_style_color(fill_side, color);
    }
}

void fill_style_bitmap(int fill_side, bitmap_info* bi, const swf_matrix& m, bitmap_wrap_mode wm) {
    if (s_render_handler) {
        s_render_handler->fill_style_bitmap(fill_side, bi, m, wm);
    }
}

void line_style_disable() {
    if (s_render_handler) {
        s_render_handler->line_style_disable();
    }
}

void line_style_color(const swf_color& color) {
    if (s_render_handler) {
        s_render_handler->line_style_color(color);
    }
}

void line_style_width(float width) {
    if (s_render_handler) {
        s_render_handler->line_style_width(width);
    }
}

void draw_bitmap(const swf_matrix& m, bitmap_info* bi, const swf_rect& coords, const swf_rect& uv,
                 const swf_color& color) {
    if (s_render_handler) {
        s_render_handler->draw_bitmap(m, bi, coords, uv, color);
    }
}

// float_count counts floats, not vertices, so a partial vertex reaches the handler unchanged.
void draw_vectors(const float* coords, int float_count) {
    if (s_render_handler) {
        s_render_handler->draw_vectors(coords, float_count);
    }
}

void draw_rect(float x0, float y0, float x1, float y1) {
    if (s_render_handler) {
        s_render_handler->draw_rect(x0, y0, x1, y1);
    }
}

// Mask nesting is tracked by the handler; these calls keep no state of their own.
void begin_submit_mask() {
    if (s_render_handler) {
        s_render_handler->begin_submit_mask();
    }
}

void end_submit_mask() {
    if (s_render_handler) {
        s_render_handler->end_submit_mask();
    }
}

void disable_mask() {
    if (s_render_handler) {
        s_render_handler->disable_mask();
    }
}

void set_viewport(int x0, int y0, int width, int height) {
    if (s_render_handler) {
        s_render_handler->set_viewport(x0, y0, width, height);
    }
}

void draw_background(const swf_color& color, float x0, float x1, float y0, float y1) {
    if (s_render_handler) {
        s_render_handler->draw_background(color, x0, x1, y0, y1);
    }
}

// The texture calls reach only the handler installed at the moment of the call. If handlers are
// switched between a reset and its free, the first handler's sets stay as they were.
void reset_all_texture() {
    if (s_render_handler) {
        s_render_handler->reset_all_texture();
    }
}

void mark_one_texture(unsigned texture) {
    if (s_render_handler) {
        s_render_handler->mark_one_texture(texture);
    }
}

void free_all_texture() {
    if (s_render_handler) {
        s_render_handler->free_all_texture();
    }
}

} // namespace render
