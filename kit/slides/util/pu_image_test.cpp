/*
 * Checks the JPEG readers against djpeg's output for the same files, covering encoder variants, a
 * truncated stream, corrupt and tables-only streams and the size limits. It then walks the tags of
 * a page to decode the JPEG forms a page carries, and checks row pitch, the stretchers, large
 * buffers and alpha equality. Source pictures and JPEG variants are made at run time in the
 * fixture directory by shell commands (cjpeg, convert or ffmpeg), so those tools must be present.
 * Results are compared through Pixels, which holds RGB triplets without row padding.
 */
#include "kit/slides/util/pu_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kit/slides/swf/swf_fixtures_test_util.h"
#include "kit/slides/swf/swf_records.h"
#include "kit/slides/swf/swf_stream.h"
#include "kit/slides/util/pu_file.h"
#include "kit/slides/util/pu_jpeg.h"
#include "kit/slides/util/pu_zlib.h"
#include "kit/slides/util/swf_limits.h"

namespace pu_image_test {

using slidestest::Fixture;
using slidestest::FixtureDir;
using slidestest::ReadFile;
using slidestest::RunOutput;
using slidestest::Shell;
using slidestest::WriteFile;

// Pixels of a binary PPM or PGM as RGB triplets (grey repeated).
struct Pixels {
    int width = 0;
    int height = 0;
    // Three bytes a pixel, rows back to back with no padding, so two Pixels compare equal only
    // when their visible pixel bytes match.
    std::vector<unsigned char> rgb;
};

// Reads the magic, width, height and maxval as whitespace-separated tokens and then takes every
// remaining byte as a sample, so it expects one byte a sample and no comment lines in the header.
Pixels ParsePnm(const std::string& data) {
    Pixels p;
    size_t pos = 0;
    auto token = [&]() {
        while (pos < data.size() && isspace(static_cast<unsigned char>(data[pos]))) {
            pos++;
        }
        size_t start = pos;
        while (pos < data.size() && !isspace(static_cast<unsigned char>(data[pos]))) {
            pos++;
        }
        return data.substr(start, pos - start);
    };
    std::string magic = token();
    p.width = std::stoi(token());
    p.height = std::stoi(token());
    token(); // maxval
    // Skips the single whitespace byte that ends the header; a sample byte may itself look like
    // whitespace, so token() cannot be used to reach the data.
    pos++;
    // A P5 file has one grey byte a pixel, repeated three times here so it compares with the RGB
    // that the reader produces for a greyscale JPEG.
    bool grey = magic == "P5";
    for (size_t i = pos; i < data.size(); i++) {
        unsigned char v = static_cast<unsigned char>(data[i]);
        p.rgb.push_back(v);
        if (grey) {
            p.rgb.push_back(v);
            p.rgb.push_back(v);
        }
    }
    return p;
}

Pixels DjpegPixels(const std::string& jpeg_path) {
    // djpeg's messages go to /dev/null so that only the PNM on standard output reaches the parser.
    return ParsePnm(RunOutput("djpeg -pnm " + jpeg_path + " 2>/dev/null"));
}

// Copies 3·width bytes of each row and drops the pitch padding: a width of 5 has a 16-byte pitch,
// of which 15 bytes are kept.
Pixels ImagePixels(const image_rgb* image) {
    Pixels p;
    p.width = image->m_width;
    p.height = image->m_height;
    for (int y = 0; y < image->m_height; y++) {
        const uint8_t* row = image_scanline(image, y);
        p.rgb.insert(p.rgb.end(), row, row + 3 * image->m_width);
    }
    return p;
}

image_rgb* DecodeFile(const std::string& path) {
    std::vector<unsigned char> bytes = ReadFile(path);
    // The pu_file reads straight from bytes, which stays alive until read_jpeg has returned the
    // decoded image.
    pu_file file(pu_file::memory_buffer, static_cast<int>(bytes.size()), bytes.data());
    return read_jpeg(&file);
}

// The file decodes, to the pixels djpeg gives for it.
void ExpectDecodedLikeDjpeg(const std::string& jpeg_path) {
    std::unique_ptr<image_rgb> image(DecodeFile(jpeg_path));
    ASSERT_TRUE(image);
    Pixels expected = DjpegPixels(jpeg_path);
    Pixels got = ImagePixels(image.get());
    EXPECT_EQ(expected.width, got.width);
    EXPECT_EQ(expected.height, got.height);
    EXPECT_TRUE(expected.rgb == got.rgb);
}

class PuImageJpeg : public testing::Test {
protected:
    // Every test here writes into FixtureDir, so an empty path fails the test before any command
    // runs.
    void SetUp() override { ASSERT_FALSE(FixtureDir().empty()); }
    std::string dir = FixtureDir();
    std::string ppm = dir + "/photo.ppm";

    // Makes the 61×47 source picture only when it is missing. convert is tried first and ffmpeg
    // only if that fails, so either tool is enough.
    void MakeSource() {
        if (!Shell("test -f " + ppm)) {
            ASSERT_TRUE(Shell("convert -size 61x47 plasma:fractal -seed 4 " + ppm) ||
                        Shell("ffmpeg -v error -y -f lavfi -i testsrc=size=61x47 -frames:v 1 " + ppm));
        }
    }
};

TEST_F(PuImageJpeg, DecodedPixelsEqualDjpeg) {
    MakeSource();
    struct Variant {
        const char* name;
        std::string command;
    };
    // Each command writes to the placeholder OUT, which is swapped for the real path below.
    // Together they give baseline, progressive, restart-interval, unsubsampled,
    // ImageMagick-written interlaced and greyscale streams.
    const std::vector<Variant> variants = {
        {"baseline", "cjpeg -quality 80 -outfile OUT " + ppm},
        {"progressive", "cjpeg -progressive -outfile OUT " + ppm},
        {"restart markers", "cjpeg -restart 1 -outfile OUT " + ppm},
        {"4:4:4", "cjpeg -sample 1x1 -outfile OUT " + ppm},
        {"imagemagick", "convert " + ppm + " -quality 70 -interlace JPEG OUT"},
        {"grayscale", "cjpeg -grayscale -outfile OUT " + ppm},
    };
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.name);
        // Every variant reuses the same output file, so each one is decoded before the next
        // overwrites it.
        std::string out = dir + "/variant.jpg";
        std::string command = v.command;
        command.replace(command.find("OUT"), 3, out);
        ASSERT_TRUE(Shell(command));
        ExpectDecodedLikeDjpeg(out);
    }
}

// Page-sized pictures live in a mapping of their own: decoded pixels still
// match djpeg there.
TEST_F(PuImageJpeg, PageSizedPictureEqualsDjpeg) {
    std::string big = dir + "/page.ppm";
    std::string out = dir + "/page.jpg";
    // At 2000×1200 the RGB pitch is (6000 + 3) & ~3 = 6000, so the buffer is 7,200,000 bytes.
    ASSERT_TRUE(Shell("ffmpeg -v error -y -f lavfi -i testsrc2=size=2000x1200 -frames:v 1 " + big));
    ASSERT_TRUE(Shell("cjpeg -quality 85 -outfile " + out + " " + big));
    ExpectDecodedLikeDjpeg(out);
}

TEST_F(PuImageJpeg, TruncatedJpegDecodesLikeDjpeg) {
    MakeSource();
    std::string full = dir + "/trunc_full.jpg";
    std::string cut = dir + "/trunc_cut.jpg";
    ASSERT_TRUE(Shell("cjpeg -quality 90 -outfile " + full + " " + ppm));
    size_t size = ReadFile(full).size();
    // Keeps the first two thirds of the file; for example, a 3000-byte file keeps 3000·2/3 = 2000
    // bytes. The reader meets the end of the data before the end of the image and must still
    // produce the pixels djpeg does.
    ASSERT_TRUE(Shell("sh -c 'head -c " + std::to_string(size * 2 / 3) + " " + full + " > " + cut + "'"));
    ASSERT_EQ(size * 2 / 3, ReadFile(cut).size());
    std::unique_ptr<image_rgb> image(DecodeFile(cut));
    ASSERT_TRUE(image);
    EXPECT_TRUE(DjpegPixels(cut).rgb == ImagePixels(image.get()).rgb);
}

TEST_F(PuImageJpeg, CmykCorruptAndTablesOnlyStreamsFailInOrder) {
    MakeSource();
    std::string cmyk = dir + "/cmyk.jpg";
    ASSERT_TRUE(Shell("convert " + ppm + " -colorspace CMYK " + cmyk));
    // A CMYK stream does not convert to RGB in this reader, so decoding it must give null.
    EXPECT_EQ(nullptr, DecodeFile(cmyk));

    std::string good = dir + "/corrupt_src.jpg";
    ASSERT_TRUE(Shell("cjpeg -outfile " + good + " " + ppm));
    std::vector<unsigned char> bytes = ReadFile(good);
    // A broken frame header (zero components), and junk in place of the markers.
    std::vector<unsigned char> broken = bytes;
    // Finds the first baseline frame header (FF C0). Byte 9 after its FF is the component count,
    // coming after the marker, the 2-byte length, the precision byte and the 2-byte height and
    // width.
    for (size_t i = 2; i + 9 < broken.size(); i++) {
        if (broken[i] == 0xFF && broken[i + 1] == 0xC0) {
            broken[i + 9] = 0;
            break;
        }
    }
    // Keeps only the two start-of-image bytes and follows them with 200 bytes of 0x41 where a
    // marker should be.
    std::vector<unsigned char> junk(bytes.begin(), bytes.begin() + 2);
    junk.insert(junk.end(), 200, 0x41);
    // Each stream is copied so that the reader works on a buffer of its own.
    for (const std::vector<unsigned char>* data : {&broken, &junk}) {
        std::vector<unsigned char> copy = *data;
        pu_file file(pu_file::memory_buffer, static_cast<int>(copy.size()), copy.data());
        EXPECT_EQ(nullptr, read_jpeg(&file));
    }

    // A stream that holds only tables has no image: it ends, it does not loop.
    std::vector<unsigned char> tables = ReadFile(Fixture("img_a.jpg"));
    std::vector<unsigned char> only = {0xFF, 0xD8};
    size_t pos = 2;
    // Walks marker segments from just after the start marker until it reaches a frame header (C0)
    // or a scan start (DA), keeping only quantization (DB) and Huffman (C4) segments. The
    // big-endian length counts its own two bytes but not the marker, so a DB segment of length 67
    // at pos 2 copies bytes 2 to 70 and moves pos to 71.
    while (pos + 4 < tables.size() && tables[pos + 1] != 0xC0 && tables[pos + 1] != 0xDA) {
        size_t length = static_cast<size_t>(tables[pos + 2] << 8 | tables[pos + 3]);
        if (tables[pos + 1] == 0xDB || tables[pos + 1] == 0xC4) {
            only.insert(only.end(), tables.begin() + static_cast<long>(pos),
                        tables.begin() + static_cast<long>(pos + 2 + length));
        }
        pos += 2 + length;
    }
    // An end marker closes the stream, so each reader sees tables, then the end of the image, and
    // no frame.
    only.push_back(0xFF);
    only.push_back(0xD9);
    pu_file f1(pu_file::memory_buffer, static_cast<int>(only.size()), only.data());
    EXPECT_EQ(nullptr, read_jpeg(&f1));
    pu_file f2(pu_file::memory_buffer, static_cast<int>(only.size()), only.data());
    EXPECT_EQ(nullptr, image_read_swf_jpeg2(&f2));
    std::vector<unsigned char> with_tail = only;
    with_tail.insert(with_tail.end(), 5000, 0x00); // bytes of later tags, no image among them
    pu_file f3(pu_file::memory_buffer, static_cast<int>(with_tail.size()), with_tail.data());
    // The reader goes on past the first end marker looking for an image header; it must stop at
    // the end of the data and answer null.
    EXPECT_EQ(nullptr, image_read_swf_jpeg2(&f3));
    // With zero length, the first buffer fill finds no data at the start of the stream. That is a
    // fatal decoder error, which the reader turns into null.
    pu_file empty(pu_file::memory_buffer, 0, only.data());
    EXPECT_EQ(nullptr, read_jpeg(&empty));
}

TEST_F(PuImageJpeg, ImagesOverTheSizeLimitsAreRefused) {
    MakeSource();
    std::string path = dir + "/limit.jpg";
    ASSERT_TRUE(Shell("cjpeg -outfile " + path + " " + ppm));
    // The limits are shared global state, so the saved copy is put back after each change; a limit
    // left lowered would refuse images in later tests.
    swf_limits saved = get_swf_limits();
    get_swf_limits().max_image_side = 60; // the picture is 61 pixels wide
    EXPECT_EQ(nullptr, DecodeFile(path));
    get_swf_limits() = saved;
    // One pixel under 61·47 = 2867, so only the area is over the limit while each side is within
    // it.
    get_swf_limits().max_image_pixels = 61 * 47 - 1;
    EXPECT_EQ(nullptr, DecodeFile(path));
    get_swf_limits() = saved;
    std::unique_ptr<image_rgb> image(DecodeFile(path));
    EXPECT_TRUE(image);

    // The factories apply the same limits: a side of 8193, an area of 8192·8192 = 67,108,864
    // pixels and a zero width are each refused, while 8192·3000 = 24,576,000 pixels is accepted.
    EXPECT_EQ(nullptr, create_rgb(8193, 1));
    EXPECT_EQ(nullptr, create_rgba(8192, 8192)); // 67 million pixels
    EXPECT_EQ(nullptr, create_alpha(0, 5));
    std::unique_ptr<image_rgba> ok(create_rgba(8192, 3000));
    EXPECT_TRUE(ok);
}

// The JPEG forms a page carries, read as the bitmap tags do, from the plain
// page and from its compressed twin (where the decoder's read-ahead is given
// back by seeking in the inflating file).
TEST_F(PuImageJpeg, SwfJpegFormsDecode) {
    Pixels a = DjpegPixels(Fixture("img_a.jpg"));
    Pixels b = DjpegPixels(Fixture("img_b.jpg"));
    Pixels c = DjpegPixels(Fixture("img_c.jpg"));
    for (const char* name : {"jpeg.swf", "c_jpeg.swf"}) {
        SCOPED_TRACE(name);
        std::vector<unsigned char> bytes = ReadFile(Fixture(name));
        pu_file src(pu_file::memory_buffer, static_cast<int>(bytes.size()), bytes.data());
        // Skips the 8-byte page header. When the first byte is 'C', everything after the header is
        // zlib-compressed, so tags are read through an inflater over src.
        src.set_position(8);
        std::unique_ptr<pu_file> inflater;
        pu_file* body = &src;
        if (bytes[0] == 'C') {
            inflater.reset(zlib_make_inflater(&src));
            body = inflater.get();
        }
        swf_stream in(body);
        swf_rect frame;
        // The frame rectangle, then the two 16-bit header fields after it read as one 32-bit
        // value, bring the stream to the first tag.
        frame.read(&in);
        in.read_u32();
        std::unique_ptr<jpeg_input> tables;
        std::vector<Pixels> decoded;
        int alpha_checked = 0;
        for (;;) {
            // A negative type is a read error; type 0 is the end tag that stops the walk.
            int type = in.open_tag();
            ASSERT_GE(type, 0);
            if (type == 0) {
                in.close_tag();
                break;
            }
            // This tag holds a tables-only stream. The decoder reads it straight from body and is
            // kept for the type-6 images that follow.
            if (type == 8) {
                tables.reset(jpeg_input::create_swf_jpeg2_header_only(body));
                ASSERT_TRUE(tables);
            } else if (type == 6) {
                // Skips the 16-bit character id. The tables decoder read ahead past its own tag,
                // so its buffer is dropped and decoding resumes at this tag's image data.
                in.read_u16();
                tables->discard_partial_buffer();
                std::unique_ptr<image_rgb> image(image_read_swf_jpeg2_with_tables(tables.get()));
                ASSERT_TRUE(image);
                decoded.push_back(ImagePixels(image.get()));
            } else if (type == 21) {
                in.read_u16();
                // Tables and image come as one stream read from the current position of body.
                std::unique_ptr<image_rgb> image(image_read_swf_jpeg2(body));
                ASSERT_TRUE(image);
                decoded.push_back(ImagePixels(image.get()));
            } else if (type == 35) {
                in.read_u16();
                // The number of JPEG bytes; the zlib-compressed alpha plane starts that many bytes
                // after jpeg_start, the position just after this field.
                uint32_t offset = in.read_u32();
                int jpeg_start = in.get_position();
                std::unique_ptr<image_rgba> image(image_read_swf_jpeg3(body));
                ASSERT_TRUE(image);
                Pixels rgb;
                for (int y = 0; y < image->m_height; y++) {
                    for (int x = 0; x < image->m_width; x++) {
                        const uint8_t* p = image_scanline(image.get(), y) + 4 * x;
                        rgb.rgb.insert(rgb.rgb.end(), p, p + 3);
                        EXPECT_EQ(255, p[3]);
                    }
                }
                EXPECT_TRUE(rgb.rgb == c.rgb);
                // The decoder may have read ahead past the JPEG data, so the position is set
                // explicitly to the alpha plane; on the compressed page this seeks inside the
                // inflating file.
                ASSERT_TRUE(in.set_position(jpeg_start + static_cast<int>(offset)));
                std::vector<unsigned char> plane(static_cast<size_t>(image->m_width * image->m_height));
                ASSERT_TRUE(inflate_wrapper(body, plane.data(), static_cast<int>(plane.size())));
                for (int y = 0; y < image->m_height; y++) {
                    for (int x = 0; x < image->m_width; x++) {
                        // The plane has one alpha byte a pixel in row order, each expected to
                        // equal (x·10 + y) mod 256; for example, x 3 and y 2 gives 32.
                        EXPECT_EQ((x * 10 + y) & 255, plane[static_cast<size_t>(y * image->m_width + x)]);
                    }
                }
                alpha_checked++;
            }
            in.close_tag();
        }
        // Only types 6 and 21 add to decoded, in page order; the type-35 image is checked where it
        // is read and only counted.
        ASSERT_EQ(4u, decoded.size());
        EXPECT_TRUE(decoded[0].rgb == a.rgb);
        EXPECT_TRUE(decoded[1].rgb == b.rgb);
        EXPECT_TRUE(decoded[2].rgb == c.rgb);
        EXPECT_TRUE(decoded[3].rgb == c.rgb); // the FF D9 FF D8 prefix
        EXPECT_EQ(1, alpha_checked);
    }
}

TEST(PuImage, PitchAndStretchCases) {
    // (5·3 + 3) & ~3 = 18 & ~3 = 16, and (4·3 + 3) & ~3 = 15 & ~3 = 12, so a row of 4 pixels needs
    // no padding.
    EXPECT_EQ(16, image_rgb_pitch(5));
    EXPECT_EQ(12, image_rgb_pitch(4));

    struct StretchCase {
        const char* name;
        int sw, sh;
        std::vector<uint8_t> src; // rows at the image_rgb pitch
        int dw, dh;
        std::vector<uint8_t> first_row; // expected red channel of destination row 0
    };
    // Each source is one row, so every destination row must equal first_row. Enlarging 0 and 255
    // across four pixels gives 0, 127, 255, 255; shrinking four pixels to two averages 10 and 30
    // to 20, and 50 and 90 to 70. A 2-pixel source has an 8-byte pitch, hence the two trailing
    // zeros.
    const std::vector<StretchCase> cases = {
        {"2x1 black, white to 4x4", 2, 1, {0, 0, 0, 255, 255, 255, 0, 0}, 4, 4, {0, 127, 255, 255}},
        {"4x1 to 2x1 averages pairs", 4, 1, {10, 0, 0, 30, 0, 0, 50, 0, 0, 90, 0, 0}, 2, 1, {20, 70}},
        {"same size copies", 2, 1, {7, 0, 0, 9, 0, 0, 0, 0}, 2, 1, {7, 9}},
    };
    for (const StretchCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Filled with 0xEE so that a pixel the stretcher skipped cannot pass as an expected value.
        std::vector<uint8_t> dst(static_cast<size_t>(image_rgb_pitch(c.dw) * c.dh), 0xEE);
        ASSERT_EQ(0, image_ImageStretch24(c.dw, c.dh, dst.data(), c.sw, c.sh, c.src.data()));
        for (int y = 0; y < c.dh; y++) {
            for (int x = 0; x < c.dw; x++) {
                EXPECT_EQ(c.first_row[static_cast<size_t>(x)],
                          dst[static_cast<size_t>(y * image_rgb_pitch(c.dw) + 3 * x)])
                    << x << "," << y;
            }
        }
    }
    std::vector<uint8_t> rgba = {1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<uint8_t> out(4 * 4 * 2);
    // Enlarging a 2×1 RGBA source to 4×2. Byte 3 is the first pixel's alpha (4) and the last byte
    // is the last pixel's alpha (8), so the fourth channel is carried through.
    ASSERT_EQ(0, image_ImageStretch32(4, 2, out.data(), 2, 1, rgba.data()));
    EXPECT_EQ(4, out[3]);
    EXPECT_EQ(8, out[4 * 4 * 2 - 1]);
    // A destination width of 8193 and a destination height of 0 are both answered with -1.
    EXPECT_EQ(-1, image_ImageStretch32(8193, 1, out.data(), 2, 1, rgba.data()));
    EXPECT_EQ(-1, image_ImageStretch24(4, 0, out.data(), 2, 1, rgba.data()));
}

// Around the size where pixels move to a mapping of their own, and across
// huge-page multiples: every picture is writable to its last byte and keeps
// what was written.
TEST(PuImage, LargePicturesAreWritableToTheEnd) {
    // For RGB, 1182 gives a pitch of 3548 and 3548·1182 = 4,193,736 bytes, just under 4 MiB; 1183
    // gives 3552·1183 = 4,202,016 bytes, just over. The larger sizes span several multiples.
    const std::vector<std::pair<int, int>> sizes = {{1182, 1182}, {1183, 1183}, {1366, 1536}, {4000, 3000}};
    for (const auto& [w, h] : sizes) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        std::unique_ptr<image_rgb> rgb(create_rgb(w, h));
        std::unique_ptr<image_rgba> rgba(create_rgba(w, h));
        ASSERT_TRUE(rgb && rgba);
        for (image_base* image :
             {static_cast<image_base*>(rgb.get()), static_cast<image_base*>(rgba.get())}) {
            const size_t size = static_cast<size_t>(image->m_pitch) * static_cast<size_t>(image->m_height);
            // Writes each byte from 0 to pitch·height − 1 and reads back both ends.
            std::memset(image->m_data, 0x5A, size);
            EXPECT_EQ(0x5A, image->m_data[0]);
            EXPECT_EQ(0x5A, image->m_data[size - 1]);
        }
    }
}

// Two 1×1 planes that differ in their one value must differ in both hash and equality; once they
// are equal again, they must agree on both.
TEST(PuImage, AlphaEqualityAndHash) {
    std::unique_ptr<image_alpha> zero(create_alpha(1, 1));
    std::unique_ptr<image_alpha> one(create_alpha(1, 1));
    zero->set_pixel(0, 0, 0);
    one->set_pixel(0, 0, 1);
    EXPECT_NE(zero->compute_hash(), one->compute_hash());
    EXPECT_FALSE(*zero == *one);
    one->set_pixel(0, 0, 0);
    one->set_pixel(5, 5, 9); // outside: ignored
    EXPECT_TRUE(*zero == *one);
    EXPECT_EQ(zero->compute_hash(), one->compute_hash());
    // Row 1 of a one-row image lies outside it, so the scanline lookup answers null.
    EXPECT_EQ(nullptr, image_scanline(zero.get(), 1));
}

} // namespace pu_image_test
