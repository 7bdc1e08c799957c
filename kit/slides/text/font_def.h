// Fonts of a page: glyph outlines (shape definitions read without styles),
// the code table, the layout data of DefineFont2/3 and, once the glyph
// texture cache has run, one texture_glyph per glyph. Fonts are recorded in
// the page registry by their loader and deleted with the page's resources;
// the glyph shapes belong to the shape registry. Main thread only.
//
// Font tags are page bytes: an offset table that does not fit its tag, or
// glyph offsets that go backwards, reject the font (read returns false and
// the loader keeps it out of the dictionary); a second code table is ignored;
// lookups outside the tables answer null, -1 or 0.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kit/slides/swf/character.h"
#include "kit/slides/swf/swf_records.h"

class bitmap_info;
class shape_character_def;
class swf_stream;

// A glyph drawn from the texture cache as one textured quad.
class texture_glyph {
public:
    virtual ~texture_glyph() = default;
    bool is_renderable() const { return m_bitmap_info != nullptr; }
    void set_bitmap_info(bitmap_info* bi) { m_bitmap_info = bi; }

    bitmap_info* m_bitmap_info = nullptr; // the cache texture (the page's bitmaps own it)
    swf_rect m_uv_bounds;                 // the glyph's padded rectangle, texel / 256
    swf_point m_uv_origin;                // the glyph origin in the texture, texel / 256
};

struct kerning_pair {
    uint16_t m_char0 = 0;
    uint16_t m_char1 = 0;
    bool operator<(const kerning_pair& o) const {
        return m_char0 != o.m_char0 ? m_char0 < o.m_char0 : m_char1 < o.m_char1;
    }
};

class font_def : public resource_def {
public:
    font_def* cast_to_font() override { return this; }

    // DefineFont (10), DefineFont2 (48) or DefineFont3 (75). False when the
    // font is rejected (other tag types, offsets outside the tag or going
    // backwards); the glyphs read so far stay in the registry.
    bool read(swf_stream* in, int tag_type, movie_definition_sub* m);
    // DefineFontInfo after the font id.
    void read_font_info(swf_stream* in);
    void read_code_table(swf_stream* in);

    int get_glyph_count() const { return static_cast<int>(m_glyphs.size()); }
    shape_character_def* get_glyph(int index) const;
    const texture_glyph& get_texture_glyph(int index) const;
    // Stores the cache texture of a glyph that has none yet; anything else
    // (index outside, a glyph without bitmap, a slot already filled) is ignored.
    void add_texture_glyph(int index, const texture_glyph& glyph);
    void set_texture_glyph_nominal_size(int size) { m_texture_glyph_nominal_size = size <= 0 ? 1 : size; }
    int get_texture_glyph_nominal_size() const { return m_texture_glyph_nominal_size; }
    const std::string& get_name() const { return m_name; }
    movie_definition_sub* get_owning_movie() const { return m_owning_movie; }
    int get_font_tag_type() const { return m_font_tag_type; }

    int get_glyph_index(uint16_t code) const;
    float get_advance(int glyph_index) const;
    float get_kerning_adjustment(int code1, int code2) const;
    float get_leading() const { return m_leading; }
    float get_descent() const { return m_descent; }
    float get_ascent() const { return m_ascent; }

    bool m_small_text = false;
    bool m_shift_jis = false;
    bool m_ansi = true;
    bool m_italic = false;
    bool m_bold = false;
    bool m_wide_codes = false;

private:
    // Reads the glyph outline at table base + offset; false when that lies
    // outside the tag or before what was already read.
    bool read_glyph(swf_stream* in, int index, long long position, int shape_tag_type,
                    movie_definition_sub* m);

    std::vector<shape_character_def*> m_glyphs;
    std::vector<texture_glyph> m_texture_glyphs;
    int m_texture_glyph_nominal_size = 96;
    std::string m_name;
    movie_definition_sub* m_owning_movie = nullptr;
    int m_font_tag_type = 0;
    std::map<uint16_t, int> m_code_table;
    float m_ascent = 0;
    float m_descent = 0;
    float m_leading = 0;
    std::vector<float> m_advance_table;
    std::map<kerning_pair, float> m_kerning_pairs;
};
