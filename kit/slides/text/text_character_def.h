// Static text: DefineText and DefineText2 read into glyph records that each
// carry the style (font, colour, pen offsets, height) in force, drawn glyph
// by glyph from the glyph texture cache when small on screen and from the
// font's outlines otherwise, and measured through the outlines. Definitions
// are recorded in the page registry by their loader; fonts are looked up in
// the owning definition at the first drawing. Main thread only.
//
// A glyph record before any style that names a font draws nothing and does
// not move the pen.
#pragma once

#include <vector>

#include "kit/slides/swf/character.h"
#include "kit/slides/swf/swf_records.h"

class font_def;
class swf_stream;

class text_style {
public:
    // Looks the font up in m once it is known; a missing font is asked for
    // again at the next drawing. Records without a font id stay unresolved.
    void resolve_font(movie_definition_sub* m) const;

    int m_font_id = -1;
    mutable font_def* m_font = nullptr; // not owned
    swf_color m_color;
    float m_x_offset = 0;
    float m_y_offset = 0;
    float m_text_height = 1.0f;
    bool m_has_x_offset = false;
    bool m_has_y_offset = false;
};

class text_glyph_record {
public:
    struct glyph_entry {
        int m_glyph_index = 0;
        float m_glyph_advance = 0;
    };

    virtual ~text_glyph_record() = default;
    void read(swf_stream* in, int glyph_count, int glyph_bits, int advance_bits);

    text_style m_style;
    std::vector<glyph_entry> m_glyphs;
};

class text_character_def : public character_def {
public:
    explicit text_character_def(movie_definition_sub* root_def) : m_root_def(root_def) {}

    const char* get_tag_name() const override { return "text_character"; }
    // DefineText (11) or DefineText2 (33); false for other tag types or no definition.
    bool read(swf_stream* in, int tag_type, movie_definition_sub* m);
    void display(character* inst) override;
    bool calc_my_layer_rgn(character* inst, float& x_min, float& y_min, float& x_max, float& y_max) override;

    // Drawing and measuring at an explicit matrix, colour transform and pixel scale.
    void display(const swf_matrix& world, const swf_cxform& cx, float pixel_scale) const;
    bool calc_my_layer_rgn(const swf_matrix& world, float pixel_scale, float& x_min, float& y_min,
                           float& x_max, float& y_max) const;

    movie_definition_sub* m_root_def;
    swf_rect m_rect;
    swf_matrix m_matrix;
    std::vector<text_glyph_record> m_text_glyph_records;
};

// Glyph units to twips for a text height: height / 1024, a further twentieth
// for DefineFont3 glyphs (drawn at 20 times the resolution).
float text_glyph_scale(const font_def* font, float text_height);
