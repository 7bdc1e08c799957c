// Static text and fonts read from their tags: the pen walk, the record
// bytes, the DefineFont3 scale, the switch between the glyph cache and
// outlines, and fonts that do not read in step.
#include "kit/slides/text/text_character_def.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "kit/slides/render/recording_render_handler_test_util.h"
#include "kit/slides/render/shape_character_def.h"
#include "kit/slides/swf/movie_def_impl.h"
#include "kit/slides/swf/swf_fixtures_test_util.h"
#include "kit/slides/swf/swf_stream.h"
#include "kit/slides/swf/swf_tag_loaders.h"
#include "kit/slides/text/font_def.h"
#include "kit/slides/text/text_pages_test_util.h"
#include "kit/slides/util/pu_file.h"

namespace text_character_def_test {

using slidestest::DefineFont2Body;
using slidestest::DefineFontBody;
using slidestest::GlyphSquare;
using slidestest::PageTag;
using slidestest::TextTagWriter;

// Loads a page of these tags (fonts and texts) and releases it at the end.
// Glyph bitmaps are made only where a case asks for them: a player made
// earlier in the process turns the load-time bitmaps on for every page.
class TextPage {
public:
    explicit TextPage(const std::vector<uint8_t>& tags) : m_bitmapFontWas(is_bitmap_font_enable()) {
        enable_bitmap_font(false);
        m_bytes = slidestest::TextPageFromTags(tags, 400, 300);
        m_def.reset(create_movie_mem(m_bytes.data(), static_cast<int>(m_bytes.size())));
        EXPECT_TRUE(m_def);
    }
    ~TextPage() {
        m_def.reset();
        free_all_resource();
        enable_bitmap_font(m_bitmapFontWas);
    }
    text_character_def* Text(int id) const {
        return m_def ? dynamic_cast<text_character_def*>(m_def->get_character_def(id)) : nullptr;
    }
    font_def* Font(int id) const { return m_def ? m_def->get_font(id) : nullptr; }
    movie_def_impl* Def() const { return m_def.get(); }

private:
    bool m_bitmapFontWas;
    std::vector<uint8_t> m_bytes;
    std::unique_ptr<movie_def_impl> m_def;
};

std::vector<std::vector<uint8_t>> ThreeGlyphs(int units) {
    return {GlyphSquare(0, -800 * units, 800 * units), GlyphSquare(0, -400 * units, 400 * units),
            GlyphSquare(0, -200 * units, 200 * units)};
}

// The translation and scale of every glyph matrix drawn, in order.
std::vector<std::vector<float>> TextMatrices(const slidestest::RecordingRenderHandler& h) {
    std::vector<std::vector<float>> out;
    for (const std::string& line : h.Matching("set_matrix ")) {
        float a = 0, b = 0, tx = 0, c = 0, d = 0, ty = 0;
        if (sscanf(line.c_str(), "set_matrix %g %g %g %g %g %g", &a, &b, &tx, &c, &d, &ty) == 6) {
            out.push_back({a, tx, ty});
        }
    }
    return out;
}

TEST(TextLayout, PenFollowsOffsetsAndAdvancesAcrossStyleChanges) {
    slidestest::ScopedRenderHandler render;
    std::vector<uint8_t> tags;
    PageTag(tags, 48, DefineFont2Body(1, ThreeGlyphs(1), {'a', 'b', 'c'}, {800, 400, 200}));
    PageTag(tags, 75, DefineFont2Body(2, ThreeGlyphs(20), {'a', 'b', 'c'}, {16000, 8000, 4000}));
    for (int font = 1; font <= 2; ++font) {
        PageTag(tags, 11,
                TextTagWriter(9 + font, 11)
                    .Glyphs({{0, 500}}) // before any font: drawn nowhere, the pen stays
                    .Style(0x09, font, {}, 100, 0, 240)
                    .Glyphs({{0, 120}, {1, 130}, {2, 110}})
                    .Style(0x04, 0, {10, 20, 30}, 0, 0, 0) // a colour only: the pen goes on
                    .Glyphs({{0, 50}})
                    .Bytes());
    }
    TextPage page(tags);
    const float scales[] = {240.0f / 1024, 240.0f / 1024 / 20};
    float regions[2][4] = {};
    for (int font = 1; font <= 2; ++font) {
        SCOPED_TRACE(font);
        text_character_def* text = page.Text(9 + font);
        ASSERT_NE(text, nullptr);
        ASSERT_EQ(text->m_text_glyph_records.size(), 3u);
        render.handler.Clear();
        text->display(swf_matrix(), swf_cxform(), 1.0f);
        const std::vector<std::vector<float>> m = TextMatrices(render.handler);
        ASSERT_EQ(m.size(), 4u);
        const float xs[] = {100, 220, 350, 460};
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_NEAR(m[i][0], scales[font - 1], scales[font - 1] * 1e-4); // as recorded, 6 digits
            EXPECT_FLOAT_EQ(m[i][1], xs[i]);
            EXPECT_FLOAT_EQ(m[i][2], 0);
        }
        float* r = regions[font - 1];
        ASSERT_TRUE(text->calc_my_layer_rgn(swf_matrix(), 1.0f, r[0], r[1], r[2], r[3]));
    }
    // The DefineFont3 outlines are 20 times larger, drawn at a twentieth.
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(regions[0][i], regions[1][i], 1.0f) << i;
    }
    EXPECT_NEAR(regions[0][0], 100, 1.0f);
    EXPECT_NEAR(regions[0][1], -800 * 240.0f / 1024, 1.0f);
    EXPECT_NEAR(regions[0][2], 460 + 800 * 240.0f / 1024, 1.0f);
}

TEST(TextLayout, LeadingByteSelectsStyleRunOrEnd) {
    struct Case {
        std::vector<uint8_t> records;
        size_t record_count;
        size_t glyphs;
        bool has_x;
    };
    // 0x85: colour (bit 2) and x offset (bit 0); 0x05: five glyphs; 0x00: the end.
    const Case cases[] = {
        {{0x85, 1, 2, 3, 0x2C, 0x01, 0x05, 0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0, 0x00}, 1, 5, true},
        {{0x05, 0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0, 0x00}, 1, 5, false},
        {{0x00, 0x05, 0, 0, 0}, 0, 0, false},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> body = {7, 0, 0, 0, 8, 16}; // id, empty rect, identity matrix, bits
        body.insert(body.end(), c.records.begin(), c.records.end());
        std::vector<uint8_t> bytes;
        PageTag(bytes, 11, body);
        pu_file file(pu_file::memory_buffer, static_cast<int>(bytes.size()), bytes.data());
        swf_stream in(&file);
        ASSERT_EQ(in.open_tag(), 11);
        in.read_u16();
        movie_def_impl owner;
        text_character_def text(&owner);
        ASSERT_TRUE(text.read(&in, 11, &owner));
        ASSERT_EQ(text.m_text_glyph_records.size(), c.record_count);
        if (c.record_count == 0) {
            continue;
        }
        const text_glyph_record& record = text.m_text_glyph_records[0];
        EXPECT_EQ(record.m_glyphs.size(), c.glyphs);
        EXPECT_EQ(record.m_glyphs[4].m_glyph_index, 4);
        EXPECT_EQ(record.m_style.m_has_x_offset, c.has_x);
        if (c.has_x) {
            EXPECT_EQ(record.m_style.m_x_offset, 300);
            EXPECT_EQ(record.m_style.m_color.m_b, 3);
        }
    }
}

TEST(TextLayout, GlyphCacheUpToTwoThirdsOfTheNominalSize) {
    slidestest::ScopedRenderHandler render;
    std::vector<uint8_t> tags;
    PageTag(tags, 48, DefineFont2Body(1, ThreeGlyphs(1), {'a', 'b', 'c'}, {800, 400, 200}));
    // Em heights of 64 and 65 pixels at 20 twips per pixel.
    PageTag(tags, 11, TextTagWriter(10, 11).Style(0x08, 1, {}, 0, 0, 1280).Glyphs({{0, 0}}).Bytes());
    PageTag(tags, 11, TextTagWriter(11, 11).Style(0x08, 1, {}, 0, 0, 1300).Glyphs({{0, 0}}).Bytes());
    TextPage page(tags);
    ASSERT_TRUE(page.Def());
    page.Def()->generate_font_bitmaps();
    ASSERT_TRUE(page.Font(1)->get_texture_glyph(0).is_renderable());
    EXPECT_EQ(page.Font(1)->get_texture_glyph_nominal_size(), 96);
    EXPECT_EQ(render.handler.Matching("create_bitmap_info_alpha 256 256").size(), 1u);
    struct Case {
        int id;
        size_t bitmaps;
        bool outlines;
    };
    for (const Case& c : {Case{10, 1, false}, Case{11, 0, true}}) {
        render.handler.Clear();
        page.Text(c.id)->display(swf_matrix(), swf_cxform(), 1.0f);
        EXPECT_EQ(render.handler.Matching("draw_bitmap").size(), c.bitmaps) << c.id;
        EXPECT_EQ(!render.handler.Matching("draw_mesh_strip").empty(), c.outlines) << c.id;
    }
    // The quad covers the padded 50-pixel glyph image around the origin in
    // font units (16 per pixel): from (-3, -53) to (53, 3) pixels.
    render.handler.Clear();
    page.Text(10)->display(swf_matrix(), swf_cxform(), 1.0f);
    ASSERT_EQ(render.handler.bitmap_draws.size(), 1u);
    const swf_rect& quad = render.handler.bitmap_draws[0].coords;
    EXPECT_NEAR(quad.get_x_min(), -3 * 16, 0.01);
    EXPECT_NEAR(quad.get_y_min(), -53 * 16, 0.01);
    EXPECT_NEAR(quad.get_x_max(), 53 * 16, 0.01);
    EXPECT_NEAR(quad.get_y_max(), 3 * 16, 0.01);
}

// Runs one tag through its loader into `page`.
void TextRunLoader(void (*loader)(swf_stream*, int, movie_definition_sub*), int type,
                   const std::vector<uint8_t>& body, movie_def_impl* page) {
    std::vector<uint8_t> bytes;
    PageTag(bytes, type, body);
    pu_file file(pu_file::memory_buffer, static_cast<int>(bytes.size()), bytes.data());
    swf_stream in(&file);
    ASSERT_EQ(in.open_tag(), type);
    loader(&in, type, page);
    in.close_tag();
}

TEST(FontTags, FontsThatDoNotReadInStep) {
    const std::vector<std::vector<uint8_t>> glyphs = {GlyphSquare(0, -800, 800), GlyphSquare(0, -400, 400)};
    slidestest::LogCapture log;
    {
        // Layout and code table where they belong; lookups outside the tables.
        movie_def_impl page;
        TextRunLoader(define_font_loader, 48, DefineFont2Body(1, glyphs, {'A', 'B'}, {900, 400}), &page);
        font_def* f = page.get_font(1);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->get_glyph_count(), 2);
        EXPECT_STREQ(f->get_name().c_str(), "F");
        EXPECT_EQ(f->get_glyph_index('B'), 1);
        EXPECT_EQ(f->get_glyph_index('Z'), -1);
        EXPECT_EQ(f->get_advance(1), 400);
        EXPECT_EQ(f->get_advance(2), 0); // beyond the advance table
        EXPECT_EQ(f->get_advance(-1), 0);
        EXPECT_EQ(f->get_leading(), 50);
        EXPECT_EQ(f->get_glyph(2), nullptr);
        EXPECT_FALSE(f->get_texture_glyph(7).is_renderable());
        // A second code table (DefineFontInfo after DefineFont2) is ignored.
        TextRunLoader(define_font_info_loader, 13, {1, 0, 1, 'G', 0, 'X', 'Y'}, &page);
        EXPECT_EQ(f->get_glyph_index('A'), 0);
        EXPECT_EQ(f->get_glyph_index('X'), -1);
        // DefineFontInfo for an unknown font is skipped.
        TextRunLoader(define_font_info_loader, 13, {9, 0, 1, 'G', 0, 'X', 'Y'}, &page);
        EXPECT_TRUE(log.Contains("can't find font w/ id 9"));
    }
    {
        // A code table offset off its place: glyphs, no code table, no layout.
        movie_def_impl page;
        TextRunLoader(define_font_loader, 48, DefineFont2Body(1, glyphs, {'A', 'B'}, {900, 400}, 1), &page);
        font_def* f = page.get_font(1);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->get_glyph_count(), 2);
        EXPECT_NE(f->get_glyph(1), nullptr);
        EXPECT_EQ(f->get_glyph_index('A'), -1);
        EXPECT_EQ(f->get_advance(0), 0);
        EXPECT_TRUE(log.Contains("empty advance table"));
        // DefineFontInfo then gives it a code table.
        TextRunLoader(define_font_info_loader, 13, {1, 0, 1, 'G', 0, 'X', 'Y'}, &page);
        EXPECT_EQ(f->get_glyph_index('Y'), 1);
    }
    {
        // Offsets that go backwards, an offset table past the tag's end, a
        // DefineFont whose outlines overlap: rejected, out of the dictionary.
        std::vector<uint8_t> backwards = DefineFont2Body(1, glyphs, {'A', 'B'}, {});
        std::swap(backwards[8], backwards[10]);
        std::swap(backwards[9], backwards[11]);
        std::vector<uint8_t> short_table = {1, 0, 0x80, 0, 0, 0xFF, 0x7F, 2, 0};
        std::vector<uint8_t> overlap = DefineFontBody(1, glyphs);
        overlap[4] = overlap[2];
        overlap[5] = overlap[3];
        struct Case {
            int type;
            std::vector<uint8_t> body;
        };
        for (const Case& c : {Case{48, backwards}, Case{75, short_table}, Case{10, overlap}}) {
            movie_def_impl page;
            TextRunLoader(define_font_loader, c.type, c.body, &page);
            EXPECT_EQ(page.get_font(1), nullptr) << c.type;
        }
    }
    {
        movie_def_impl page;
        TextRunLoader(define_font_loader, 10, DefineFontBody(3, glyphs), &page);
        font_def* f = page.get_font(3);
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(f->get_glyph_count(), 2);
        EXPECT_EQ(f->get_font_tag_type(), 10);
        EXPECT_EQ(f->get_glyph(1)->get_paths().size(), 1u);
    }
    free_all_resource();
}

} // namespace text_character_def_test
