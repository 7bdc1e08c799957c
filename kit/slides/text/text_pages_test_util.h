// Test support (header only, tests and benchmarks only): font and text tags
// built from their records (square glyph outlines, DefineFont, DefineFont2/3
// with code table and layout, DefineText/DefineText2 runs), and a page of
// text in three font forms drawn small (from the glyph cache) and large
// (from outlines).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kit/slides/swf/bit_writer_test_util.h"
#include "kit/slides/swf/pages_test_util.h"

namespace slidestest {

// A glyph outline: a square from (x, y) of that side, fill style 1 on the left.
inline std::vector<uint8_t> GlyphSquare(int x, int y, int side) {
    BitWriter w;
    w.Put(1, 4).Put(0, 4);
    w.Put(0, 1).Put(0b00011, 5).Put(20, 5).Put(x, 20).Put(y, 20).Put(1, 1);
    const int steps[4][2] = {{side, 0}, {0, side}, {-side, 0}, {0, -side}};
    for (const auto& s : steps) {
        w.Put(1, 1).Put(1, 1).Put(17 - 2, 4).Put(1, 1).Put(s[0], 17).Put(s[1], 17);
    }
    w.Put(0, 6).Align();
    return w.Bytes();
}

inline void TextPutU16(std::vector<uint8_t>& out, unsigned v) {
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

// DefineFont (10) body: offsets then outlines.
inline std::vector<uint8_t> DefineFontBody(int id, const std::vector<std::vector<uint8_t>>& glyphs) {
    std::vector<uint8_t> out;
    TextPutU16(out, static_cast<unsigned>(id));
    unsigned offset = static_cast<unsigned>(2 * glyphs.size());
    for (const auto& g : glyphs) {
        TextPutU16(out, offset);
        offset += static_cast<unsigned>(g.size());
    }
    for (const auto& g : glyphs) {
        out.insert(out.end(), g.begin(), g.end());
    }
    return out;
}

// DefineFont2/3 body with 16-bit offsets, 8-bit codes and, when advances
// are given, the layout (no kerning pairs). code_table_shift moves the
// declared code table offset off its true place.
inline std::vector<uint8_t> DefineFont2Body(int id, const std::vector<std::vector<uint8_t>>& glyphs,
                                            const std::vector<uint8_t>& codes,
                                            const std::vector<int>& advances, int code_table_shift = 0) {
    std::vector<uint8_t> out;
    TextPutU16(out, static_cast<unsigned>(id));
    out.push_back(advances.empty() ? 0x10 : 0x90); // has layout, ANSI
    out.push_back(0);                              // language
    out.push_back(1);
    out.push_back('F');
    TextPutU16(out, static_cast<unsigned>(glyphs.size()));
    unsigned offset = static_cast<unsigned>(2 * (glyphs.size() + 1));
    for (const auto& g : glyphs) {
        TextPutU16(out, offset);
        offset += static_cast<unsigned>(g.size());
    }
    TextPutU16(out, static_cast<unsigned>(static_cast<int>(offset) + code_table_shift));
    for (const auto& g : glyphs) {
        out.insert(out.end(), g.begin(), g.end());
    }
    out.insert(out.end(), codes.begin(), codes.end());
    if (!advances.empty()) {
        TextPutU16(out, 900);
        TextPutU16(out, 200);
        TextPutU16(out, 50);
        for (int a : advances) {
            TextPutU16(out, static_cast<unsigned>(a));
        }
        for (size_t i = 0; i < glyphs.size(); ++i) {
            out.push_back(0); // an empty bounds rectangle
        }
        TextPutU16(out, 0);
    }
    return out;
}

// DefineText (11) or DefineText2 (33) records: 8 glyph bits, 16 advance bits.
class TextTagWriter {
public:
    TextTagWriter(int id, int tag_type) : m_tag_type(tag_type) {
        m_w.U16(static_cast<uint16_t>(id));
        PageRect(m_w, 0, 8000, 0, 6000);
        PageMatrix(m_w, 0, 0, 0);
        m_w.Byte(8).Byte(16);
    }
    // A style change with the fields its flags name (bit 3 font and
    // height, bit 2 colour, bit 0 x, bit 1 y).
    TextTagWriter& Style(uint8_t flags, int font_id, std::vector<uint8_t> rgba, int x, int y, int height) {
        m_w.Byte(static_cast<uint8_t>(0x80 | flags));
        if (flags & 0x08) {
            m_w.U16(static_cast<uint16_t>(font_id));
        }
        if (flags & 0x04) {
            for (size_t i = 0; i < (m_tag_type == 33 ? 4u : 3u); ++i) {
                m_w.Byte(rgba[i]);
            }
        }
        if (flags & 0x01) {
            m_w.U16(static_cast<uint16_t>(x));
        }
        if (flags & 0x02) {
            m_w.U16(static_cast<uint16_t>(y));
        }
        if (flags & 0x08) {
            m_w.U16(static_cast<uint16_t>(height));
        }
        return *this;
    }
    // A run of (glyph index, advance) entries.
    TextTagWriter& Glyphs(const std::vector<std::pair<int, int>>& glyphs) {
        m_w.Byte(static_cast<uint8_t>(glyphs.size()));
        for (const auto& g : glyphs) {
            m_w.Put(g.first, 8).Put(g.second, 16);
        }
        m_w.Align();
        return *this;
    }
    std::vector<uint8_t> Bytes() {
        BitWriter w = m_w;
        w.Byte(0);
        return w.Bytes();
    }

private:
    BitWriter m_w;
    int m_tag_type;
};

// A page of the given pixel size around its tags (ShowFrame and End added).
inline std::vector<uint8_t> TextPageFromTags(std::vector<uint8_t> tags, int width_px, int height_px) {
    PageTag(tags, 1, {});
    PageTag(tags, 0, {});
    BitWriter header;
    header.Byte('F').Byte('W').Byte('S').Byte(8).U16(0).U16(0);
    PageRect(header, 0, width_px * 20, 0, height_px * 20);
    header.U16(12 << 8).U16(1);
    std::vector<uint8_t> page = header.Bytes();
    page.insert(page.end(), tags.begin(), tags.end());
    const uint32_t length = static_cast<uint32_t>(page.size());
    for (int i = 0; i < 4; ++i) {
        page[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(length >> (8 * i));
    }
    return page;
}

// Glyph 0 of the text page's fonts: a square of 800 of 1024 em units above
// the baseline; glyph 1 a narrower bar.
inline std::vector<std::vector<uint8_t>> TextPageGlyphs(int units) {
    return {GlyphSquare(0, -800 * units, 800 * units), GlyphSquare(100 * units, -700 * units, 300 * units)};
}

// A 400 x 300 pixel page on white: font 1 (DefineFont2), font 2 (DefineFont3,
// the same glyphs at 20 times the units) and font 3 (DefineFont); red text
// of font 1 with a 20 pixel em at (50, 100) pixels, blue of font 2 at
// (200, 100) and yellow of font 3 at (300, 100), all drawn from the glyph
// cache; and green text of font 1 with a 150 pixel em at (50, 275), drawn
// from outlines. `runs` repeats the small red run (ten glyphs each, one
// half line per run, two columns) to make pages of many glyphs.
inline std::vector<uint8_t> MakeTextPage(int runs = 1) {
    std::vector<uint8_t> tags;
    PageTag(tags, 9, {255, 255, 255});
    PageTag(tags, 48, DefineFont2Body(1, TextPageGlyphs(1), {'A', 'B'}, {900, 400}));
    PageTag(tags, 75, DefineFont2Body(2, TextPageGlyphs(20), {'A', 'B'}, {18000, 8000}));
    PageTag(tags, 10, DefineFontBody(3, TextPageGlyphs(1)));

    TextTagWriter small(10, 33);
    for (int r = 0; r < runs; ++r) {
        if (runs == 1) {
            small.Style(0x0F, 1, {255, 0, 0, 255}, 1000, 2000, 400);
        } else {
            small.Style(0x0F, 1, {255, 0, 0, 255}, 300 + 4000 * (r % 2), 600 + 360 * (r / 2), 360);
        }
        std::vector<std::pair<int, int>> glyphs;
        for (int g = 0; g < 10; ++g) {
            glyphs.emplace_back(g % 2, g % 2 ? 200 : 400);
        }
        small.Glyphs(runs == 1 ? std::vector<std::pair<int, int>>{{0, 400}, {1, 200}} : glyphs);
    }
    PageTag(tags, 33, small.Bytes());
    PageTag(tags, 11,
            TextTagWriter(11, 11).Style(0x0F, 1, {0, 255, 0}, 1000, 5500, 3000).Glyphs({{0, 3000}}).Bytes());
    PageTag(tags, 11,
            TextTagWriter(12, 11).Style(0x0F, 2, {0, 0, 255}, 4000, 2000, 400).Glyphs({{0, 400}}).Bytes());
    PageTag(
        tags, 33,
        TextTagWriter(13, 33).Style(0x0F, 3, {255, 255, 0, 255}, 6000, 2000, 400).Glyphs({{0, 400}}).Bytes());
    for (int id = 10; id <= 13; ++id) {
        PageTag(tags, 26, PagePlace(id - 9, id, 0, 0));
    }
    return TextPageFromTags(tags, 400, 300);
}

} // namespace slidestest
