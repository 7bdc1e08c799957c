// Test support (header only, tests only): a render_handler that records every
// call with its arguments, in order, as one text line each, and owns the
// bitmaps it makes. Used on the test's thread; make it current with
// render::set_render_handler and clear it before destroying it.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "kit/slides/render/render_handler.h"
#include "kit/slides/swf/movie_def_impl.h"
#include "kit/slides/util/pu_image.h"

namespace slidestest {

// Every override calls Add, most with their arguments formatted into the line. set_cxform,
// line_style_color and the fill-style calls record only what their Format shows, so tests can
// match only on those parts. The bitmap creators return real bitmap_info objects, so callers can
// read them and hand them back.
class RecordingRenderHandler : public render_handler {
public:
    // One entry per call, in call order; Clear empties it together with bitmap_draws.
    std::vector<std::string> calls;
    // The arguments of each draw_bitmap call, in order.
    struct BitmapDraw {
        swf_matrix m;
        bitmap_info* bi;
        swf_rect coords;
        swf_rect uv;
        swf_color color;
    };
    // Only draw_bitmap fills this, and it also adds a draw_bitmap line, so entry n belongs to the
    // nth such line.
    std::vector<BitmapDraw> bitmap_draws;

    void Clear() {
        calls.clear();
        bitmap_draws.clear();
    }

    // The calls whose text starts with prefix, in order.
    std::vector<std::string> Matching(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const std::string& call : calls) {
            // Compares the first prefix.size() characters. A call shorter than the prefix never
            // matches, and an empty prefix matches every call.
            if (call.compare(0, prefix.size(), prefix) == 0) {
                out.push_back(call);
            }
        }
        return out;
    }

    bitmap_info* create_bitmap_info_empty() override { return Made("create_bitmap_info_empty", 0, 0); }
    bitmap_info* create_bitmap_info_alpha(int width, int height, uint8_t*) override {
        return Made("create_bitmap_info_alpha", width, height);
    }
    bitmap_info* create_bitmap_info_rgb(image_rgb* image) override {
        // A null image is recorded as 0 × 0 rather than dereferenced.
        return Made("create_bitmap_info_rgb", image ? image->m_width : 0, image ? image->m_height : 0);
    }
    bitmap_info* create_bitmap_info_rgba(image_rgba* image) override {
        return Made("create_bitmap_info_rgba", image ? image->m_width : 0, image ? image->m_height : 0);
    }
    void delete_bitmap_info(bitmap_info* bi) override {
        Add("delete_bitmap_info");
        // Deletes the bitmap itself; the recorded line does not say which bitmap it was.
        delete bi;
    }
    void begin_display(swf_color bg, int vx, int vy, int vw, int vh, float x0, float x1, float y0,
                       float y1) override {
        // Colour components print as integers and the frame bounds with %g, so a test can match
        // the whole line as text.
        Add(Format("begin_display %d %d %d %d %d %d %d %d %g %g %g %g", bg.m_r, bg.m_g, bg.m_b, bg.m_a, vx,
                   vy, vw, vh, x0, x1, y0, y1));
    }
    void end_display() override { Add("end_display"); }
    void set_matrix(const swf_matrix& m) override {
        Add(Format("set_matrix %g %g %g %g %g %g", m.m_[0][0], m.m_[0][1], m.m_[0][2], m.m_[1][0], m.m_[1][1],
                   m.m_[1][2]));
    }
    void set_cxform(const swf_cxform&) override { Add("set_cxform"); }
    void set_color(const swf_color& c) override {
        Add(Format("set_color %d %d %d %d", c.m_r, c.m_g, c.m_b, c.m_a));
    }
    void draw_mesh_strip(const void*, int n) override { Add(Format("draw_mesh_strip %d", n)); }
    void draw_line_strip(const void*, int n, const swf_color&) override {
        Add(Format("draw_line_strip %d", n));
    }
    void fill_style_disable(int side) override { Add(Format("fill_style_disable %d", side)); }
    void fill_style_color(int side, const swf_color&) override { Add(Format("fill_style_color %d", side)); }
    void fill_style_bitmap(int side, bitmap_info*, const swf_matrix&, bitmap_wrap_mode) override {
        Add(Format("fill_style_bitmap %d", side));
    }
    void line_style_disable() override { Add("line_style_disable"); }
    void line_style_color(const swf_color&) override { Add("line_style_color"); }
    void line_style_width(float w) override { Add(Format("line_style_width %g", w)); }
    void draw_bitmap(const swf_matrix& m, bitmap_info* bi, const swf_rect& coords, const swf_rect& uv,
                     const swf_color& c) override {
        Add("draw_bitmap");
        bitmap_draws.push_back({m, bi, coords, uv, c});
    }
    void draw_vectors(const float* coords, int count) override {
        std::string line = Format("draw_vectors %d", count);
        // Each coordinate is appended with %g after the count, so the line has count + 1 fields.
        for (int i = 0; i < count; i++) {
            line += Format(" %g", coords[i]);
        }
        Add(line);
    }
    void draw_rect(float x0, float y0, float x1, float y1) override {
        Add(Format("draw_rect %g %g %g %g", x0, y0, x1, y1));
    }
    void begin_submit_mask() override { Add("begin_submit_mask"); }
    void end_submit_mask() override { Add("end_submit_mask"); }
    void disable_mask() override { Add("disable_mask"); }
    void set_viewport(int x0, int y0, int w, int h) override {
        Add(Format("set_viewport %d %d %d %d", x0, y0, w, h));
    }
    void draw_background(const swf_color& c, float x0, float x1, float y0, float y1) override {
        Add(Format("draw_background %d %d %d %d %g %g %g %g", c.m_r, c.m_g, c.m_b, c.m_a, x0, x1, y0, y1));
    }
    void reset_all_texture() override { Add("reset_all_texture"); }
    void mark_one_texture(unsigned texture) override { Add(Format("mark_one_texture %u", texture)); }
    void free_all_texture() override { Add("free_all_texture"); }

    void Add(const std::string& line) { calls.push_back(line); }

private:
    // Writes into a 512-byte buffer, and snprintf cuts longer text. draw_vectors therefore builds
    // its long line from one short Format per float.
    template <typename... Args> static std::string Format(const char* format, Args... args) {
        char text[512];
        snprintf(text, sizeof(text), format, args...);
        return text;
    }

    bitmap_info* Made(const char* what, int width, int height) {
        Add(Format("%s %d %d", what, width, height));
        // A plain bitmap_info with only its image sides set. Registering it in s_all_bitmap_info
        // puts it with every other bitmap.
        bitmap_info* bi = new bitmap_info();
        bi->m_image_width = width;
        bi->m_image_height = height;
        s_all_bitmap_info.insert(bi);
        return bi;
    }
};

// Installs a handler for the scope of a test.
class ScopedRenderHandler {
public:
    ScopedRenderHandler() { render::set_render_handler(&handler); }
    // The member handler is destroyed after this body runs, so the global pointer is cleared while
    // the handler still exists.
    ~ScopedRenderHandler() { render::set_render_handler(nullptr); }
    RecordingRenderHandler handler;
};

} // namespace slidestest
