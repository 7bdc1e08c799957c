/*
 * Reads the text records of tags 11 and 33 into glyph records, each holding a copy of the text
 * style in force when it was read. text_walk_glyphs replays the layout for both display and
 * calc_my_layer_rgn. It resolves each record's font lazily through the movie definition, moves a
 * pen by the style offsets and glyph advances, and builds one matrix per glyph. display then
 * chooses, glyph by glyph, between the fontlib texture cache and the outline shape, based on the
 * em height on screen.
 */
#include "kit/slides/text/text_character_def.h"

#include <algorithm>

#include "kit/slides/render/fill_style.h"
#include "kit/slides/render/shape_character_def.h"
#include "kit/slides/swf/movie_definition.h"
#include "kit/slides/swf/swf_stream.h"
#include "kit/slides/text/font_def.h"
#include "kit/slides/text/fontlib.h"
#include "kit/slides/util/log_msg.h"

// Looks the font up once; m_font is assigned from a const method. A failed lookup leaves it null,
// so the next call looks it up again and logs again.
void text_style::resolve_font(movie_definition_sub* m) const {
    if (m_font || m_font_id < 0 || !m) {
        return;
    }
    m_font = m->get_font(m_font_id);
    if (!m_font) {
        log_msg("error: text style with undefined font; font_id = %d\n", m_font_id);
    }
}

// Each entry is an unsigned glyph index glyph_bits wide followed by a signed advance advance_bits
// wide; a glyph_count of 0 leaves the record empty.
void text_glyph_record::read(swf_stream* in, int glyph_count, int glyph_bits, int advance_bits) {
    m_glyphs.resize(static_cast<size_t>(glyph_count));
    for (glyph_entry& entry : m_glyphs) {
        entry.m_glyph_index = static_cast<int>(in->read_uint(glyph_bits));
        entry.m_glyph_advance = static_cast<float>(in->read_sint(advance_bits));
    }
}

// Converts text height to glyph scale: an em of 1024 font units maps to text_height twips, so 240
// twips gives 0.234375. DefineFont3 glyphs are 20 times finer, hence the further division.
float text_glyph_scale(const font_def* font, float text_height) {
    float scale = text_height / 1024.0f;
    if (font && font->get_font_tag_type() == 75) {
        scale /= 20.0f;
    }
    return scale;
}

// Only tags 11 and 33 are accepted; they differ only in reading style colours as RGB or RGBA.
// Returns true once the header has been read.
bool text_character_def::read(swf_stream* in, int tag_type, movie_definition_sub* m) {
    if (!in || !m || (tag_type != 11 && tag_type != 33)) {
        return false;
    }
    m_rect.read(in);
    m_matrix.read(in);
    const int glyph_bits = in->read_u8();
    const int advance_bits = in->read_u8();
    log_msg("begin text records\n");
    text_style style;
    // The tag end reads as 0, the end of the records.
    while (!in->is_failed()) {
        const uint8_t flags = in->read_u8();
        if (flags == 0) {
            log_msg("end text records\n");
            break;
        }
        // A clear high bit starts a glyph record whose low 7 bits give its glyph count; it takes a
        // copy of the style read so far.
        if ((flags & 0x80) == 0) {
            m_text_glyph_records.emplace_back();
            text_glyph_record& record = m_text_glyph_records.back();
            record.m_style = style;
            record.read(in, flags & 0x7F, glyph_bits, advance_bits);
            log_msg("  glyph_records: count = %d\n", flags & 0x7F);
            continue;
        }
        log_msg("  text style change\n");
        if (flags & 0x08) {
            style.m_font_id = in->read_u16();
            // A new font id clears the resolved font so that resolve_font looks up the new one.
            style.m_font = nullptr;
            log_msg("  has_font: font id = %d\n", style.m_font_id);
        }
        if (flags & 0x04) {
            if (tag_type == 11) {
                style.m_color.read_rgb(in);
            } else {
                style.m_color.read_rgba(in);
            }
            log_msg("  has_color\n");
        }
        // An offset absent from this change is cleared to false and 0, so the walk leaves the pen
        // where it was.
        style.m_has_x_offset = (flags & 0x01) != 0;
        style.m_x_offset = style.m_has_x_offset ? in->read_s16() : 0;
        if (style.m_has_x_offset) {
            log_msg("  has_x_offset = %g\n", style.m_x_offset);
        }
        style.m_has_y_offset = (flags & 0x02) != 0;
        style.m_y_offset = style.m_has_y_offset ? in->read_s16() : 0;
        if (style.m_has_y_offset) {
            log_msg("  has_y_offset = %g\n", style.m_y_offset);
        }
        // The text height is read last, after the offsets, and only along with a new font id.
        if (flags & 0x08) {
            style.m_text_height = in->read_u16();
            log_msg("  text_height = %g\n", style.m_text_height);
        }
    }
    return true;
}

namespace {

// Walks the glyphs as they are laid out: for each glyph of a record whose
// font is known, visit(font, glyph index, glyph matrix, record) with the pen
// moved by the offsets and advances.
template <typename Visit>
void text_walk_glyphs(const std::vector<text_glyph_record>& records, movie_definition_sub* root_def,
                      const swf_matrix& base, Visit visit) {
    // The pen carries over between records: offsets set it absolutely and advances add to x. A
    // record whose font cannot be resolved is skipped whole, so its offsets and advances never
    // move the pen.
    float x = 0;
    float y = 0;
    for (const text_glyph_record& record : records) {
        record.m_style.resolve_font(root_def);
        font_def* font = record.m_style.m_font;
        if (!font) {
            continue;
        }
        const float scale = text_glyph_scale(font, record.m_style.m_text_height);
        if (record.m_style.m_has_x_offset) {
            x = record.m_style.m_x_offset;
        }
        if (record.m_style.m_has_y_offset) {
            y = record.m_style.m_y_offset;
        }
        for (const text_glyph_record::glyph_entry& entry : record.m_glyphs) {
            // Each glyph matrix is base, then a translation to the pen, then the font scale,
            // taking outline units into the text's space.
            swf_matrix m = base;
            m.concatenate_translation(x, y);
            m.concatenate_scale(scale);
            visit(font, entry.m_glyph_index, m, record);
            x += entry.m_glyph_advance;
        }
    }
}

} // namespace

void text_character_def::display(const swf_matrix& world, const swf_cxform& cx, float pixel_scale) const {
    // Shared across calls: the single fill style is recoloured for each glyph, and no line styles
    // are passed.
    static std::vector<fill_style> s_text_fill_styles(1);
    static const std::vector<line_style> s_text_line_styles;
    swf_matrix base = world;
    base.concatenate(m_matrix);
    // The largest scale of the combined matrix, used to convert the text height into screen
    // pixels.
    const float max_scale = base.get_max_scale();
    text_walk_glyphs(
        m_text_glyph_records, m_root_def, base,
        [&](font_def* font, int index, const swf_matrix& m, const text_glyph_record& record) {
            s_text_fill_styles[0].set_color(record.m_style.m_color);
            const swf_color color = cx.transform(record.m_style.m_color);
            // The em height in pixels decides: small text from the
            // cache, large text from outlines (DefineFont3 units are
            // finer, not its text smaller).
            const float screen_height = max_scale * record.m_style.m_text_height / 20.0f * pixel_scale;
            // For example, a 240-twip height at scale 1 and pixel_scale 1 is 12 pixels, within the
            // 64-pixel limit for a 96-pixel nominal size, so the cache draws it.
            const bool use_texture = fontlib_get_texture_glyph_max_height(font) >= screen_height;
            const texture_glyph& tg = font->get_texture_glyph(index);
            const shape_character_def* shape = font->get_glyph(index);
            // The texture is also used at any size when the glyph has no outline; with neither,
            // nothing is drawn.
            if (tg.is_renderable() && (use_texture || !shape)) {
                swf_matrix tm = m;
                if (font->get_font_tag_type() == 75) {
                    tm.concatenate_scale(20.0f); // the cache holds glyphs in DefineFont units
                }
                fontlib_draw_glyph(tm, tg, color, font->get_texture_glyph_nominal_size());
            } else if (shape) {
                // The shape receives the colour-transformed colour as an argument, while the fill
                // style holds the raw style colour.
                shape->display(m, cx, pixel_scale, s_text_fill_styles, s_text_line_styles, color);
            }
        });
}

// Unions the bounds that each glyph outline reports under its layout matrix. Glyphs without an
// outline, or whose shape reports no region, add nothing, and glyphs drawn only from the texture
// are not counted. If nothing is added, the outputs are left untouched and false is returned.
bool text_character_def::calc_my_layer_rgn(const swf_matrix& world, float pixel_scale, float& x_min,
                                           float& y_min, float& x_max, float& y_max) const {
    swf_matrix base = world;
    base.concatenate(m_matrix);
    bool any = false;
    text_walk_glyphs(m_text_glyph_records, m_root_def, base,
                     [&](font_def* font, int index, const swf_matrix& m, const text_glyph_record&) {
                         const shape_character_def* shape = font->get_glyph(index);
                         if (!shape) {
                             return;
                         }
                         float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
                         if (!shape->calc_my_layer_rgn(m, pixel_scale, x0, y0, x1, y1)) {
                             return;
                         }
                         if (!any) {
                             x_min = x0;
                             y_min = y0;
                             x_max = x1;
                             y_max = y1;
                             any = true;
                         } else {
                             x_min = std::min(x_min, x0);
                             y_min = std::min(y_min, y0);
                             x_max = std::max(x_max, x1);
                             y_max = std::max(y_max, y1);
                         }
                     });
    return any;
}

// Uses the instance's world matrix, colour transform and pixel scale; a null instance draws
// nothing.
void text_character_def::display(character* inst) {
    if (!inst) {
        return;
    }
    display(inst->get_world_matrix(), inst->get_world_cxform(), inst->get_pixel_scale());
}

// Bounds under the instance's world matrix and pixel scale; a null instance returns false and
// leaves the outputs untouched.
bool text_character_def::calc_my_layer_rgn(character* inst, float& x_min, float& y_min, float& x_max,
                                           float& y_max) {
    if (!inst) {
        return false;
    }
    return calc_my_layer_rgn(inst->get_world_matrix(), inst->get_pixel_scale(), x_min, y_min, x_max, y_max);
}
