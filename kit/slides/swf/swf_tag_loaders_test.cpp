/*
 * Runs tag loaders on hand-built tags and checks what they define. PixelHandler is installed as
 * the render handler and records the pixels of each bitmap made. LoaderRun wraps a body in a tag
 * with a long header and runs one loader on a fresh movie_def_impl. Builders make lossless bodies
 * and BMP files. The tests cover every lossless format, bitmap tags that must define nothing, and
 * replacement pictures as BMP or JPEG.
 */
#include "kit/slides/swf/swf_tag_loaders.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "kit/slides/render/recording_render_handler_test_util.h"
#include "kit/slides/swf/movie_def_impl.h"
#include "kit/slides/swf/swf_stream.h"
#include "kit/slides/swf/tag_loader.h"
#include "kit/slides/util/pu_file.h"
#include "kit/slides/util/pu_image.h"

namespace swf_tag_loaders_test {

// Keeps the pixels of every bitmap made, row by row without padding.
class PixelHandler : public slidestest::RecordingRenderHandler {
public:
    struct Made {
        int width, height, bpp;
        std::vector<uint8_t> pixels;
    };
    bitmap_info* create_bitmap_info_rgb(image_rgb* image) override {
        Keep(image, 3);
        return RecordingRenderHandler::create_bitmap_info_rgb(image);
    }
    bitmap_info* create_bitmap_info_rgba(image_rgba* image) override {
        Keep(image, 4);
        return RecordingRenderHandler::create_bitmap_info_rgba(image);
    }
    std::vector<Made> made;

private:
    // Copies width × bpp bytes of each row, so any pitch padding is left out.
    void Keep(image_base* image, int bpp) {
        Made m{image->m_width, image->m_height, bpp, {}};
        for (int y = 0; y < image->m_height; ++y) {
            const uint8_t* row = image_scanline(image, y);
            m.pixels.insert(m.pixels.end(), row, row + image->m_width * bpp);
        }
        made.push_back(m);
    }
};

std::vector<uint8_t> Deflate(const std::vector<uint8_t>& raw) {
    // compressBound gives the worst-case output size, and the vector is cut to the real size
    // afterwards.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> out(size);
    compress(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
    out.resize(size);
    return out;
}

// Writes little-endian, the order swf_stream reads.
void PutU16(std::vector<uint8_t>& b, int v) {
    b.push_back(static_cast<uint8_t>(v & 0xFF));
    b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}
void PutU32(std::vector<uint8_t>& b, uint32_t v) {
    PutU16(b, static_cast<int>(v & 0xFFFF));
    PutU16(b, static_cast<int>(v >> 16));
}

// Runs a loader on one tag (long header) of that body; `declared` shortens
// the tag's length below the body when set, leaving the rest after it.
class LoaderRun {
public:
    LoaderRun(tag_loader loader, int type, const std::vector<uint8_t>& body, int declared = -1) {
        // Length field 63 forces the 32-bit length form whatever the body size.
        PutU16(m_bytes, (type << 6) | 0x3F);
        PutU32(m_bytes, static_cast<uint32_t>(declared >= 0 ? declared : static_cast<int>(body.size())));
        m_bytes.insert(m_bytes.end(), body.begin(), body.end());
        // Two zero bytes follow the tag, forming a header of type 0 and length 0.
        PutU16(m_bytes, 0);
        pu_file file(pu_file::memory_buffer, static_cast<int>(m_bytes.size()), m_bytes.data());
        swf_stream in(&file);
        EXPECT_EQ(in.open_tag(), type);
        loader(&in, type, &page);
        in.close_tag();
    }
    movie_def_impl page;

private:
    std::vector<uint8_t> m_bytes;
};

std::vector<uint8_t> LosslessBody(int id, int format, int width, int height, const std::vector<uint8_t>& head,
                                  const std::vector<uint8_t>& raw) {
    std::vector<uint8_t> body;
    PutU16(body, id);
    body.push_back(static_cast<uint8_t>(format));
    PutU16(body, width);
    PutU16(body, height);
    body.insert(body.end(), head.begin(), head.end());
    std::vector<uint8_t> z = Deflate(raw);
    body.insert(body.end(), z.begin(), z.end());
    return body;
}

class TagLoaders : public ::testing::Test {
protected:
    // Every bitmap the loaders make passes through handler.
    void SetUp() override { render::set_render_handler(&handler); }
    void TearDown() override {
        // free_all_resource runs while the handler is still installed.
        free_all_resource();
        render::set_render_handler(nullptr);
    }
    PixelHandler handler;
};

TEST_F(TagLoaders, LosslessFormats) {
    struct LosslessCase {
        const char* name;
        int type, format, width, height;
        std::vector<uint8_t> head, raw;
        std::vector<uint8_t> pixels;
    };
    // For 565, bytes 0x1F 0xF8 make 0xF81F, with red and blue full and green zero. Format 5 bytes
    // are alpha, red, green, blue. Format 7 inflates nothing and leaves a black, fully transparent
    // pixel that still becomes a bitmap.
    const LosslessCase cases[] = {
        // Two RGB entries, rows of 4 index bytes for width 3 (the fourth
        // ignored); index 9 is past the table and takes its last entry.
        {"colour map",
         20,
         3,
         3,
         2,
         {1},
         {10, 20, 30, 40, 50, 60, 0, 1, 0, 7, 1, 9, 0, 7},
         {10, 20, 30, 40, 50, 60, 10, 20, 30, 40, 50, 60, 40, 50, 60, 10, 20, 30}},
        {"colour map rgba", 36, 3, 1, 1, {0}, {1, 2, 3, 4, 0, 0, 0, 0}, {1, 2, 3, 4}},
        {"565", 20, 4, 1, 1, {}, {0x1F, 0xF8, 0, 0}, {0xF8, 0x00, 0xF8}},
        {"565 rgba", 36, 4, 1, 1, {}, {0x1F, 0xF8, 0, 0}, {0xF8, 0x00, 0xF8, 255}},
        {"xrgb", 20, 5, 1, 1, {}, {0x80, 0x10, 0x20, 0x30}, {0x10, 0x20, 0x30}},
        {"argb", 36, 5, 1, 1, {}, {0x80, 0x10, 0x20, 0x30}, {0x10, 0x20, 0x30, 0x80}},
        {"unknown format", 36, 7, 1, 1, {}, {}, {0, 0, 0, 0}},
    };
    for (const LosslessCase& c : cases) {
        handler.made.clear();
        LoaderRun run(define_bits_lossless_2_loader, c.type,
                      LosslessBody(5, c.format, c.width, c.height, c.head, c.raw));
        // Each tag makes exactly one bitmap, even with the unknown format.
        ASSERT_EQ(handler.made.size(), 1u) << c.name;
        EXPECT_EQ(handler.made[0].pixels, c.pixels) << c.name;
        // The character is stored under the body's id 5 with the tag's type.
        bitmap_character_def* ch = run.page.get_bitmap_character(5);
        ASSERT_NE(ch, nullptr) << c.name;
        EXPECT_EQ(ch->get_ch_type(), c.type);
        EXPECT_NE(ch->get_bitmap_info(), nullptr);
    }
}

TEST_F(TagLoaders, BadBitmapTagsDefineNothing) {
    std::vector<uint8_t> raw(16, 0x55);
    // A valid 2 × 2 format-5 body, used for the shortened-length case.
    std::vector<uint8_t> good = LosslessBody(5, 5, 2, 2, {}, raw);
    struct BadCase {
        const char* name;
        tag_loader loader;
        int type;
        std::vector<uint8_t> body;
        int declared;
    };
    std::vector<uint8_t> jpeg3;
    PutU16(jpeg3, 5);
    PutU32(jpeg3, 1000); // the JPEG would end past the tag
    jpeg3.insert(jpeg3.end(), {0xFF, 0xD8, 0xFF, 0xD9});
    // Zero sizes and 65535 × 65535 fail the size checks. The shortened length leaves the end of
    // the zlib data past the tag. A JPEG size of 1000 points past the tag, and a fresh page has no
    // JPEGTables decoder.
    const BadCase cases[] = {
        {"zero width", define_bits_lossless_2_loader, 36, LosslessBody(5, 5, 0, 2, {}, raw), -1},
        {"zero height", define_bits_lossless_2_loader, 20, LosslessBody(5, 5, 2, 0, {}, raw), -1},
        {"over the image limit", define_bits_lossless_2_loader, 36, LosslessBody(5, 5, 65535, 65535, {}, raw),
         -1},
        {"zlib past the tag", define_bits_lossless_2_loader, 36, good, static_cast<int>(good.size()) - 4},
        {"jpeg3 size past the tag", define_bits_jpeg3_loader, 35, jpeg3, -1},
        {"jpeg without tables", define_bits_jpeg_loader, 6, {5, 0, 0xFF, 0xD8, 0xFF, 0xD9}, -1},
    };
    for (const BadCase& c : cases) {
        handler.made.clear();
        LoaderRun run(c.loader, c.type, c.body, c.declared);
        EXPECT_TRUE(handler.made.empty()) << c.name;
        EXPECT_EQ(run.page.get_bitmap_character(5), nullptr) << c.name;
    }
}

std::vector<uint8_t> Bmp(int width, int height, int bits, const std::vector<uint8_t>& rows) {
    // Fields sit at the offsets the loader reads: data offset 54 at byte 10, info size 40 at 14,
    // width at 18, height at 22 and bits per pixel at 28. The rest of the 54-byte header is zeros.
    std::vector<uint8_t> b = {'B', 'M'};
    PutU32(b, static_cast<uint32_t>(54 + rows.size()));
    PutU32(b, 0);
    PutU32(b, 54);
    PutU32(b, 40);
    PutU32(b, static_cast<uint32_t>(width));
    PutU32(b, static_cast<uint32_t>(height));
    PutU16(b, 1);
    PutU16(b, bits);
    b.resize(54, 0);
    b.insert(b.end(), rows.begin(), rows.end());
    return b;
}

TEST_F(TagLoaders, ReplacementPictures) {
    // Rows bottom first, BGR, stride 8.
    const std::vector<uint8_t> two_by_two =
        Bmp(2, 2, 24, {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0});
    struct PictureCase {
        const char* name;
        std::vector<uint8_t> picture;
        int width, height; // 0: no bitmap
        std::vector<uint8_t> first_row;
    };
    // 60 bytes keep the whole header but only 6 of the 16 row bytes.
    std::vector<uint8_t> short_rows = two_by_two;
    short_rows.resize(60);
    // A negative height marks top-down rows, which the loader refuses.
    std::vector<uint8_t> top_down = Bmp(2, -2, 24, std::vector<uint8_t>(16, 0));
    // An 8-bit BMP gives the black 320 × 240 picture. The first 24-bit image row is file row 1
    // with BGR swapped, so 7, 8, 9 becomes 9, 8, 7.
    const PictureCase cases[] = {
        {"24-bit bmp", two_by_two, 2, 2, {9, 8, 7, 12, 11, 10}},
        {"8-bit bmp", Bmp(2, 2, 8, std::vector<uint8_t>(16, 0)), 320, 240, std::vector<uint8_t>(960, 0)},
        {"two bytes", {'B', 'M'}, 0, 0, {}},
        {"short header", std::vector<uint8_t>(two_by_two.begin(), two_by_two.begin() + 40), 0, 0, {}},
        {"short rows", short_rows, 0, 0, {}},
        {"top-down rows", top_down, 0, 0, {}},
        {"not a jpeg", {1, 2, 3, 4, 5}, 0, 0, {}},
    };
    for (const PictureCase& c : cases) {
        handler.made.clear();
        std::vector<uint8_t> picture = c.picture;
        // The loader reads the global picture, so a local copy is set and then cleared after the
        // run so nothing points at it later.
        set_replace_img(picture.data(), static_cast<int>(picture.size()));
        set_replace_img_size(0, 0);
        // A tag of type 21 whose body is only the id 3.
        LoaderRun run(define_replace_img_loader, 21, {3, 0});
        set_replace_img(nullptr, 0);
        bitmap_character_def* ch = run.page.get_bitmap_character(3);
        ASSERT_NE(ch, nullptr) << c.name;
        if (c.width == 0) {
            // A failed picture still defines the character, with no bitmap and no frame size.
            EXPECT_EQ(ch->get_bitmap_info(), nullptr) << c.name;
            EXPECT_TRUE(run.page.get_frame_size().is_null()) << c.name;
            continue;
        }
        ASSERT_EQ(handler.made.size(), 1u) << c.name;
        EXPECT_EQ(handler.made[0].width, c.width) << c.name;
        std::vector<uint8_t> first(handler.made[0].pixels.begin(),
                                   handler.made[0].pixels.begin() + 3 * c.width);
        EXPECT_EQ(first, c.first_row) << c.name;
        // The frame width is 8 twips per pixel (20 / 2.5), and the global size is 20 per pixel.
        EXPECT_FLOAT_EQ(run.page.get_frame_size().get_x_max(), c.width * 8.0f) << c.name;
        EXPECT_EQ(get_replace_img_Cx(), c.width * 20) << c.name;
    }
    // Leaves the global size zeroed for later tests.
    set_replace_img_size(0, 0);
}

} // namespace swf_tag_loaders_test
