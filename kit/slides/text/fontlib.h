// The glyph texture cache: after a page loads, every glyph of its fonts is
// rendered once in software (4 × 4 samples per pixel at a nominal 96 pixels
// per em) into an alpha image cropped to its ink, the images are packed
// largest first into 256 × 256 alpha textures (identical images share one
// rectangle) and each glyph gets its texture_glyph; small text then draws one
// textured quad per glyph. The textures are bitmaps of the page, released
// with it. Process-wide state without locks: main thread only, one
// generation at a time (a nested call is refused).
#pragma once

#include <vector>

#include "kit/slides/swf/swf_records.h"

class font_def;
class movie_definition_sub;
class texture_glyph;

struct font_rect {
    int m_x_min, m_x_max, m_y_min, m_y_max; // max exclusive
    bool is_valid() const { return m_x_min <= m_x_max && m_y_min <= m_y_max; }
};

struct font_point {
    int m_x, m_y;
    bool operator==(const font_point& o) const { return m_x == o.m_x && m_y == o.m_y; }
};

// Fills the texture glyphs of the fonts a page owns (in ascending font id)
// and adds the textures to owner's bitmaps. Glyphs that already have a
// texture, have no outline or no ink are left alone.
void fontlib_generate_font_bitmaps(const std::vector<font_def*>& fonts, movie_definition_sub* owner);

// Draws a cached glyph under the glyph matrix m (font units to twips).
void fontlib_draw_glyph(const swf_matrix& m, const texture_glyph& tg, swf_color color,
                        int nominal_glyph_height);

// The largest on-screen em height, in pixels, drawn from the cache.
float fontlib_get_texture_glyph_max_height(const font_def* f);

// Packing steps, exposed for the tests. A fresh image starts with
// fontlib_start_image and its state is dropped with fontlib_drop_image.
void fontlib_start_image();
void fontlib_drop_image();
bool fontlib_pack_rectangle(int* x, int* y, int width, int height);
bool fontlib_is_rect_available(const font_rect& r);
void fontlib_add_cover_rect(const font_rect& r);
void fontlib_add_anchor_point(const font_point& p);
const std::vector<font_rect>& fontlib_covered_rects();
const std::vector<font_point>& fontlib_anchor_points();
