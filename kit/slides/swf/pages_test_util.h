// Test support (header only, tests only): SWF pages built in the test from
// their records (tag headers, rectangles, matrices, square shapes,
// placements), and the test page of shapes, fills and a bitmap.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <vector>

#include "kit/slides/swf/bit_writer_test_util.h"

namespace slidestest {

inline void PageTag(std::vector<uint8_t>& out, int type, const std::vector<uint8_t>& body) {
    const unsigned header = static_cast<unsigned>(type << 6) | 0x3F;
    out.push_back(static_cast<uint8_t>(header & 0xFF));
    out.push_back(static_cast<uint8_t>(header >> 8));
    const uint32_t n = static_cast<uint32_t>(body.size());
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(n >> (8 * i)));
    }
    out.insert(out.end(), body.begin(), body.end());
}

inline void PageRect(BitWriter& w, int x0, int x1, int y0, int y1) {
    w.Put(16, 5).Put(x0, 16).Put(x1, 16).Put(y0, 16).Put(y1, 16).Align();
}

// A MATRIX with an optional uniform scale and a translation.
inline void PageMatrix(BitWriter& w, double scale, int tx, int ty) {
    if (scale != 0) {
        const long long fixed = static_cast<long long>(scale * 65536.0);
        w.Put(1, 1).Put(31, 5).Put(fixed, 31).Put(fixed, 31);
    } else {
        w.Put(0, 1);
    }
    w.Put(0, 1).Put(17, 5).Put(tx, 17).Put(ty, 17).Align();
}

// Shape records: a square of that side from (0, 0), filled on the left with fill 1.
inline void PageSquareRecords(BitWriter& w, int side) {
    w.Put(1, 4).Put(0, 4);
    w.Put(0, 1).Put(0b00011, 5).Put(16, 5).Put(0, 16).Put(0, 16).Put(1, 1);
    const int steps[4][2] = {{side, 0}, {0, side}, {-side, 0}, {0, -side}};
    for (const auto& s : steps) {
        w.Put(1, 1).Put(1, 1).Put(16 - 2, 4).Put(1, 1).Put(s[0], 16).Put(s[1], 16);
    }
    w.Put(0, 6).Align();
}

inline std::vector<uint8_t> PagePlace(int depth, int id, int tx, int ty) {
    BitWriter w;
    w.Byte(0x06).U16(static_cast<uint16_t>(depth)).U16(static_cast<uint16_t>(id));
    PageMatrix(w, 0, tx, ty);
    return w.Bytes();
}

// A 400 x 300 pixel page: dark blue background, a red square (solid fill,
// DefineShape3) at the top left and a bitmap-filled square (DefineShape,
// clipped bitmap of four 4 x 4 colour blocks from DefineBitsLossless2) at
// the bottom right.
inline std::vector<uint8_t> MakeTestPage() {
    std::vector<uint8_t> tags;
    PageTag(tags, 9, {0, 0, 128});

    std::vector<uint8_t> argb;
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            const int block = (y / 4) * 2 + (x / 4);
            static const uint8_t colours[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
            argb.push_back(255);
            argb.insert(argb.end(), colours[block], colours[block] + 3);
        }
    }
    uLongf zsize = compressBound(static_cast<uLong>(argb.size()));
    std::vector<uint8_t> z(zsize);
    compress(z.data(), &zsize, argb.data(), static_cast<uLong>(argb.size()));
    z.resize(zsize);
    std::vector<uint8_t> lossless = {1, 0, 5, 8, 0, 8, 0};
    lossless.insert(lossless.end(), z.begin(), z.end());
    PageTag(tags, 36, lossless);

    BitWriter solid;
    solid.U16(2);
    PageRect(solid, 0, 2000, 0, 2000);
    solid.Byte(1).Byte(0x00).Byte(255).Byte(0).Byte(0).Byte(255).Byte(0);
    PageSquareRecords(solid, 2000);
    PageTag(tags, 32, solid.Bytes());

    BitWriter bitmap;
    bitmap.U16(3);
    PageRect(bitmap, 0, 4000, 0, 4000);
    bitmap.Byte(1).Byte(0x41).U16(1);
    PageMatrix(bitmap, 500, 0, 0); // 8 pixels over 4000 twips
    bitmap.Byte(0);
    PageSquareRecords(bitmap, 4000);
    PageTag(tags, 2, bitmap.Bytes());

    PageTag(tags, 26, PagePlace(1, 2, 0, 0));
    PageTag(tags, 26, PagePlace(2, 3, 4000, 2000));
    PageTag(tags, 1, {});
    PageTag(tags, 0, {});

    BitWriter header;
    header.Byte('F').Byte('W').Byte('S').Byte(8).U16(0).U16(0);
    PageRect(header, 0, 8000, 0, 6000);
    header.U16(12 << 8).U16(1);
    std::vector<uint8_t> page = header.Bytes();
    page.insert(page.end(), tags.begin(), tags.end());
    const uint32_t length = static_cast<uint32_t>(page.size());
    for (int i = 0; i < 4; ++i) {
        page[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(length >> (8 * i));
    }
    return page;
}

// A one-bitmap page as the engine shows a picture: DefineBitsJPEG2 (its own
// picture, which a replacement picture stands in for), a square shape
// filled with that bitmap, placed once.
inline std::vector<uint8_t> MakeOneBitmapPage() {
    std::vector<uint8_t> tags;
    PageTag(tags, 21, {1, 0, 0xFF, 0xD8, 0xFF, 0xD9});
    BitWriter shape;
    shape.U16(2);
    PageRect(shape, 0, 100, 0, 100);
    shape.Byte(1).Byte(0x41).U16(1);
    PageMatrix(shape, 8, 0, 0); // 8 twips per picture pixel, as the frame
    shape.Byte(0);
    PageSquareRecords(shape, 100);
    PageTag(tags, 2, shape.Bytes());
    PageTag(tags, 26, PagePlace(1, 2, 0, 0));
    PageTag(tags, 1, {});
    PageTag(tags, 0, {});
    BitWriter header;
    header.Byte('F').Byte('W').Byte('S').Byte(8).U16(0).U16(0);
    PageRect(header, 0, 100, 0, 100);
    header.U16(12 << 8).U16(1);
    std::vector<uint8_t> page = header.Bytes();
    page.insert(page.end(), tags.begin(), tags.end());
    const uint32_t length = static_cast<uint32_t>(page.size());
    for (int i = 0; i < 4; ++i) {
        page[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(length >> (8 * i));
    }
    return page;
}

} // namespace slidestest
