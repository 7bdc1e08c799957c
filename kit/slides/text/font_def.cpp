/*
 * Reads a font tag into glyph outlines and lookup tables and answers bounded lookups on them. read
 * checks the offset table against the tag end, then read_glyph seeks to each outline in turn and
 * parses it as a shape recorded in m_all_shape_def. DefineFont2 and 3 then give codes, metrics,
 * advances and kerning, but only when the outlines end exactly where the code table should start;
 * a DefineFont gets its codes later from read_font_info, and read_code_table keeps only the first
 * table. Texture glyph slots are sized with the glyphs and each is filled once.
 */
#include "kit/slides/text/font_def.h"

#include "kit/slides/render/shape_character_def.h"
#include "kit/slides/swf/movie_def_impl.h"
#include "kit/slides/swf/swf_stream.h"
#include "kit/slides/util/log_msg.h"

shape_character_def* font_def::get_glyph(int index) const {
    if (index < 0 || index >= static_cast<int>(m_glyphs.size())) {
        return nullptr;
    }
    return m_glyphs[static_cast<size_t>(index)];
}

const texture_glyph& font_def::get_texture_glyph(int index) const {
    // Out-of-range indexes get a shared static empty glyph, never renderable and valid for the
    // life of the process.
    static const texture_glyph s_empty_texture_glyph;
    if (index < 0 || index >= static_cast<int>(m_texture_glyphs.size())) {
        return s_empty_texture_glyph;
    }
    return m_texture_glyphs[static_cast<size_t>(index)];
}

void font_def::add_texture_glyph(int index, const texture_glyph& glyph) {
    // Requires read to have sized both vectors alike; the first renderable glyph for a slot wins.
    if (index < 0 || index >= static_cast<int>(m_glyphs.size()) ||
        m_texture_glyphs.size() != m_glyphs.size() || !glyph.is_renderable() ||
        m_texture_glyphs[static_cast<size_t>(index)].is_renderable()) {
        return;
    }
    m_texture_glyphs[static_cast<size_t>(index)] = glyph;
}

int font_def::get_glyph_index(uint16_t code) const {
    auto it = m_code_table.find(code);
    return it == m_code_table.end() ? -1 : it->second;
}

float font_def::get_advance(int glyph_index) const {
    // Empty for a DefineFont and for a DefineFont2 without layout or whose code table was skipped.
    if (m_advance_table.empty()) {
        log_msg("error: empty advance table in font\n");
        return 0;
    }
    if (glyph_index < 0 || glyph_index >= static_cast<int>(m_advance_table.size())) {
        return 0;
    }
    return m_advance_table[static_cast<size_t>(glyph_index)];
}

float font_def::get_kerning_adjustment(int code1, int code2) const {
    kerning_pair k;
    // Codes are cut to 16 bits, so 65601 looks up 65; an unknown pair adjusts by 0.
    k.m_char0 = static_cast<uint16_t>(code1);
    k.m_char1 = static_cast<uint16_t>(code2);
    auto it = m_kerning_pairs.find(k);
    return it == m_kerning_pairs.end() ? 0 : it->second;
}

bool font_def::read_glyph(swf_stream* in, int index, long long position, int shape_tag_type,
                          movie_definition_sub* m) {
    // Outlines follow one another; an offset behind the read position would
    // read the same bytes again for every glyph that points there.
    if (position < in->get_position() || position > in->get_tag_end_position() ||
        !in->set_position(static_cast<int>(position))) {
        log_msg("error: font glyph %d at offset %lld out of order\n", index, position);
        return false;
    }
    log_msg(shape_tag_type == 2 ? "shape from DefineFont [%d]\n" : "shape from DefineFont2 [%d]\n", index);
    shape_character_def* shape = new shape_character_def();
    // Recorded before parsing, so a shape whose parse fails is still kept with the others.
    m_all_shape_def.insert(shape);
    shape->read(in, shape_tag_type, false, m);
    m_glyphs[static_cast<size_t>(index)] = shape;
    // False when the parse left the stream failed; the shape stays in m_glyphs either way.
    return !in->is_failed();
}

bool font_def::read(swf_stream* in, int tag_type, movie_definition_sub* m) {
    // Tag 75 takes the same path as 48 below, including shape type 22 for its outlines.
    if (!in || (tag_type != 10 && tag_type != 48 && tag_type != 75)) {
        return false;
    }
    m_owning_movie = m;
    m_font_tag_type = tag_type;
    const long long tag_end = in->get_tag_end_position();
    if (tag_type == 10) {
        log_msg("reading DefineFont\n");
        const int table_base = in->get_position();
        const int offset0 = in->read_u16();
        log_msg("offset[0] = %d\n", offset0);
        // The first offset also gives the table size in bytes, two per glyph: 6 means 3 glyphs,
        // with offsets[0] = 6 and two more read next. An offset0 below 2 gives no glyphs and a
        // successful read.
        const int count = offset0 / 2;
        // 64-bit sum, so a large offset0 cannot overflow the check.
        if (table_base + 2LL * count > tag_end) {
            log_msg("error: DefineFont offset table past the tag end\n");
            return false;
        }
        std::vector<int> offsets(static_cast<size_t>(count), offset0);
        for (int i = 1; i < count; ++i) {
            offsets[static_cast<size_t>(i)] = in->read_u16();
            log_msg("offset[%d] = %d\n", i, offsets[static_cast<size_t>(i)]);
        }
        // Both vectors sized together, which add_texture_glyph relies on.
        m_glyphs.assign(static_cast<size_t>(count), nullptr);
        m_texture_glyphs.assign(static_cast<size_t>(count), texture_glyph());
        for (int i = 0; i < count; ++i) {
            if (!read_glyph(in, i, table_base + static_cast<long long>(offsets[static_cast<size_t>(i)]), 2,
                            m)) {
                return false;
            }
        }
        return true;
    }

    log_msg("reading DefineFont2\n");
    // Eight one-bit flags in this order; only has_layout and wide_offsets stay local.
    const bool has_layout = in->read_uint(1) != 0;
    m_shift_jis = in->read_uint(1) != 0;
    m_small_text = in->read_uint(1) != 0;
    m_ansi = in->read_uint(1) != 0;
    const bool wide_offsets = in->read_uint(1) != 0;
    m_wide_codes = in->read_uint(1) != 0;
    m_italic = in->read_uint(1) != 0;
    m_bold = in->read_uint(1) != 0;
    in->read_u8(); // language code
    m_name = in->read_string_with_length();
    const int count = in->read_u16();
    const int table_base = in->get_position();
    const int offset_size = wide_offsets ? 4 : 2;
    // count + 1 entries, the glyph offsets and the code table offset: three glyphs with 2-byte
    // offsets need 8 bytes after table_base.
    if (table_base + static_cast<long long>(offset_size) * (count + 1) > tag_end) {
        log_msg("error: DefineFont2 offset table past the tag end\n");
        return false;
    }
    std::vector<long long> offsets(static_cast<size_t>(count));
    for (long long& offset : offsets) {
        offset = wide_offsets ? static_cast<long long>(in->read_u32()) : in->read_u16();
    }
    // Like the glyph offsets, relative to table_base.
    const long long code_table_offset =
        wide_offsets ? static_cast<long long>(in->read_u32()) : in->read_u16();
    m_glyphs.assign(static_cast<size_t>(count), nullptr);
    m_texture_glyphs.assign(static_cast<size_t>(count), texture_glyph());
    for (int i = 0; i < count; ++i) {
        if (!read_glyph(in, i, table_base + offsets[static_cast<size_t>(i)], 22, m)) {
            return false;
        }
    }
    if (table_base + code_table_offset != in->get_position()) {
        // Where the outlines ended is not where the table says the codes
        // are: the code table and layout cannot be read in step.
        return true;
    }
    read_code_table(in);
    if (has_layout) {
        m_ascent = in->read_s16();
        m_descent = in->read_s16();
        m_leading = in->read_s16();
        // One advance per glyph, signed 16-bit values stored as float.
        m_advance_table.resize(static_cast<size_t>(count));
        for (float& advance : m_advance_table) {
            advance = in->read_s16();
        }
        // Each glyph's bounds rectangle is read only to step past it; the loop stops early once
        // the stream has failed.
        for (int i = 0; i < count && !in->is_failed(); ++i) {
            swf_rect dropped;
            dropped.read(in);
        }
        const int kerning_count = in->read_u16();
        for (int i = 0; i < kerning_count && !in->is_failed(); ++i) {
            kerning_pair k;
            if (m_wide_codes) {
                k.m_char0 = in->read_u16();
                k.m_char1 = in->read_u16();
            } else {
                k.m_char0 = in->read_u8();
                k.m_char1 = in->read_u8();
            }
            // A repeated pair keeps the last adjustment read.
            m_kerning_pairs[k] = in->read_s16();
        }
    }
    return true;
}

void font_def::read_font_info(swf_stream* in) {
    m_name = in->read_string_with_length();
    const uint8_t flags = in->read_u8();
    // Overwrites the name and flags even when read_code_table then keeps an earlier table.
    m_small_text = (flags & 0x20) != 0;
    m_shift_jis = (flags & 0x10) != 0;
    m_ansi = (flags & 0x08) != 0;
    m_italic = (flags & 0x04) != 0;
    m_bold = (flags & 0x02) != 0;
    m_wide_codes = (flags & 0x01) != 0;
    read_code_table(in);
}

void font_def::read_code_table(swf_stream* in) {
    log_msg("reading code table at offset %d\n", in->get_position());
    if (!m_code_table.empty()) {
        // A DefineFontInfo after a DefineFont2 that had its own table: the
        // first table stays.
        log_msg("error: second code table for a font ignored\n");
        return;
    }
    for (int i = 0; i < static_cast<int>(m_glyphs.size()); ++i) {
        // One code per glyph in glyph order; a code given twice maps to the later glyph, and the
        // width follows m_wide_codes as last set.
        const uint16_t code = m_wide_codes ? in->read_u16() : in->read_u8();
        m_code_table[code] = i;
    }
}
