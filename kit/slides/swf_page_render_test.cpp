// Whole pages built in the test, loaded through the engine's tag loaders and
// drawn through the OpenGL handler into an offscreen surface.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kit/slides/movie_def_impl.h"
#include "kit/slides/movie_root.h"
#include "kit/slides/testing/bit_writer.h"
#include "kit/slides/testing/gl_render_fixture.h"
#include "kit/slides/testing/swf_fixtures.h"

namespace swf_page_render_test {

using slidestest::BitWriter;

// Writes the long form of the tag header: the type shifted left six bits with all six length bits
// set, then the body size as four little-endian bytes. Type 26 gives 26 * 64 | 63 = 1727, written
// 0xBF 0x06, even for an empty body.
void PageTag(std::vector<uint8_t>& out, int type, const std::vector<uint8_t>& body) {
    const unsigned header = static_cast<unsigned>(type << 6) | 0x3F;
    out.push_back(static_cast<uint8_t>(header & 0xFF));
    out.push_back(static_cast<uint8_t>(header >> 8));
    const uint32_t n = static_cast<uint32_t>(body.size());
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(n >> (8 * i)));
    }
    out.insert(out.end(), body.begin(), body.end());
}

// Five bits hold the field width 16, so each coordinate must fit a signed 16-bit value; the
// rectangle then ends on a byte boundary.
void PageRect(BitWriter& w, int x0, int x1, int y0, int y1) {
    w.Put(16, 5).Put(x0, 16).Put(x1, 16).Put(y0, 16).Put(y1, 16).Align();
}

// A MATRIX with an optional uniform scale and a translation.
void PageMatrix(BitWriter& w, double scale, int tx, int ty) {
    // A scale of 0 writes no scale fields; otherwise it becomes 16.16 fixed point in 31-bit
    // fields, so 500 gives 32768000. Translations use 17-bit fields, limiting tx and ty to
    // -65536..65535.
    if (scale != 0) {
        const long long fixed = static_cast<long long>(scale * 65536.0);
        w.Put(1, 1).Put(31, 5).Put(fixed, 31).Put(fixed, 31);
    } else {
        w.Put(0, 1);
    }
    w.Put(0, 1).Put(17, 5).Put(tx, 17).Put(ty, 17).Align();
}

// Shape records: a square of that side from (0, 0), filled on the left with fill 1.
void PageSquareRecords(BitWriter& w, int side) {
    w.Put(1, 4).Put(0, 4);
    // With one fill-index bit and no line-style bits, this record moves to (0, 0) in 16-bit fields
    // and selects fill 1 in a single bit.
    w.Put(0, 1).Put(0b00011, 5).Put(16, 5).Put(0, 16).Put(0, 16).Put(1, 1);
    const int steps[4][2] = {{side, 0}, {0, side}, {-side, 0}, {0, -side}};
    for (const auto& s : steps) {
        // Four straight edges with 16-bit deltas (the width field stores 16 - 2) go right, down,
        // left and up back to the start; six zero bits then end the records.
        w.Put(1, 1).Put(1, 1).Put(16 - 2, 4).Put(1, 1).Put(s[0], 16).Put(s[1], 16);
    }
    w.Put(0, 6).Align();
}

std::vector<uint8_t> PagePlace(int depth, int id, int tx, int ty) {
    BitWriter w;
    w.Byte(0x06).U16(static_cast<uint16_t>(depth)).U16(static_cast<uint16_t>(id));
    PageMatrix(w, 0, tx, ty);
    return w.Bytes();
}

// A 400 x 300 pixel page: dark blue background, a red square (solid fill,
// DefineShape3) at the top left and a bitmap-filled square (DefineShape,
// clipped bitmap of four 4 x 4 colour blocks from DefineBitsLossless2) at
// the bottom right.
std::vector<uint8_t> MakeTestPage() {
    std::vector<uint8_t> tags;
    PageTag(tags, 9, {0, 0, 128});

    std::vector<uint8_t> argb;
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            // Four 4 x 4 blocks: pixel (5, 2) gets block 0 * 2 + 1 = 1, green. Each pixel is alpha
            // 255 then RGB, 256 bytes before zlib.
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
    // Bitmap id 1 as a little-endian 16-bit value, a format byte, then width 8 and height 8,
    // followed by the compressed pixels.
    std::vector<uint8_t> lossless = {1, 0, 5, 8, 0, 8, 0};
    lossless.insert(lossless.end(), z.begin(), z.end());
    PageTag(tags, 36, lossless);

    BitWriter solid;
    solid.U16(2);
    PageRect(solid, 0, 2000, 0, 2000);
    // One solid red fill with alpha 255 and no line styles; the 2000-twip square is 100 pixels.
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
    // At (4000, 2000) twips the bitmap square covers pixels 200..400 by 100..300; each bitmap
    // pixel spans 25 pixels, so each colour block is 100 pixels square.
    PageTag(tags, 26, PagePlace(2, 3, 4000, 2000));
    PageTag(tags, 1, {});
    PageTag(tags, 0, {});

    BitWriter header;
    header.Byte('F').Byte('W').Byte('S').Byte(8).U16(0).U16(0);
    PageRect(header, 0, 8000, 0, 6000);
    // Frame rate 12 in 8.8 fixed point, then one frame; the rectangle above is 400 x 300 pixels at
    // 20 twips each.
    header.U16(12 << 8).U16(1);
    std::vector<uint8_t> page = header.Bytes();
    page.insert(page.end(), tags.begin(), tags.end());
    // The length covers the whole page, header included, and replaces the zero bytes 4 to 7
    // written above.
    const uint32_t length = static_cast<uint32_t>(page.size());
    for (int i = 0; i < 4; ++i) {
        page[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(length >> (8 * i));
    }
    return page;
}

// Sample points of the test page: inside flat areas, away from edges.
const int kPageSamples[][2] = {{50, 50},   {150, 50},  {250, 150}, {350, 150},
                               {250, 250}, {350, 250}, {20, 280}};

class PageRender : public slidestest::GLRenderFixture {
protected:
    // Loads and draws the test page; the pixels are then in m_pixels.
    void DrawTestPage() {
        std::vector<uint8_t> page = MakeTestPage();
        std::unique_ptr<movie_def_impl> def(create_movie_mem(page.data(), static_cast<int>(page.size())));
        ASSERT_TRUE(def);
        ASSERT_NE(def->get_character_def(2), nullptr);
        ASSERT_NE(def->get_character_def(3), nullptr);
        ASSERT_NE(def->get_bitmap_character(1), nullptr);
        std::unique_ptr<movie_root> root(def->create_instance());
        root->set_display_viewport(0, 0, kGLWidth, kGLHeight);
        root->advance(0);
        render::free_all_texture();
        root->display();
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        Read();
    }
    std::string Samples() const {
        std::ostringstream out;
        // First the renderer name, then one line of channel values per sample, read back as
        // integers by the comparison test.
        out << reinterpret_cast<const char*>(glGetString(GL_RENDERER)) << "\n";
        for (const auto& p : kPageSamples) {
            for (int c : Pixel(p[0], p[1])) {
                out << c << " ";
            }
            out << "\n";
        }
        return out.str();
    }
};

TEST_F(PageRender, ShapesBitmapFillAndBackgroundDraw) {
    DrawTestPage();
    KeepPng("page_shapes_bitmap");
    // (50, 50) lies in the red square's 0..100 pixels and (150, 50) on the background; the four
    // points at 250 and 350 fall in the four colour blocks of the bitmap square, allowed 8 per
    // channel.
    EXPECT_TRUE(Near(50, 50, {255, 0, 0, 255}));
    EXPECT_TRUE(Near(150, 50, {0, 0, 128, 255}));
    EXPECT_TRUE(Near(250, 150, {255, 0, 0, 255}, 8));
    EXPECT_TRUE(Near(350, 150, {0, 255, 0, 255}, 8));
    EXPECT_TRUE(Near(250, 250, {0, 0, 255, 255}, 8));
    EXPECT_TRUE(Near(350, 250, {255, 255, 255, 255}, 8));
    // A child run of this test under another rasteriser reports its samples here.
    if (const char* out = std::getenv("QV_SLIDES_SAMPLES_OUT")) {
        std::ofstream(out) << Samples();
    }
}

TEST_F(PageRender, LlvmpipeAndSoftpipeAgreeAtSamplePoints) {
    // The child process runs the drawing test with this variable set; skipping here keeps a child
    // from launching another.
    if (std::getenv("QV_SLIDES_SAMPLES_OUT")) {
        GTEST_SKIP() << "inside the child run";
    }
    DrawTestPage();
    const std::string mine = Samples();
    const std::string path = ::testing::TempDir() + "slides_softpipe_samples.txt";
    // Removed first so a file left by an earlier run cannot pass for the child's output.
    std::remove(path.c_str());
    // Runs this same binary, found through /proc/self/exe, with the softpipe Gallium driver and
    // only the drawing test, which writes its samples to path.
    const std::string command = "GALLIUM_DRIVER=softpipe QV_SLIDES_SAMPLES_OUT=" + path + " " +
                                std::filesystem::read_symlink("/proc/self/exe").string() +
                                " --gtest_filter=PageRender.ShapesBitmapFillAndBackgroundDraw";
    ASSERT_TRUE(slidestest::Shell(command));
    std::ifstream in(path);
    std::stringstream theirs;
    theirs << in.rdbuf();
    std::istringstream a(mine), b(theirs.str());
    std::string renderer_a, renderer_b;
    std::getline(a, renderer_a);
    std::getline(b, renderer_b);
    EXPECT_NE(renderer_b.find("softpipe"), std::string::npos) << renderer_b;
    // Differing renderer lines show the two runs did not use one rasteriser.
    EXPECT_NE(renderer_a, renderer_b);
    int va = 0, vb = 0, count = 0;
    while (a >> va) {
        ASSERT_TRUE(static_cast<bool>(b >> vb));
        EXPECT_LE(std::abs(va - vb), 8) << "value " << count;
        ++count;
    }
    // Seven samples of four channels give 28 values.
    EXPECT_EQ(count, 4 * static_cast<int>(std::size(kPageSamples)));
    std::remove(path.c_str());
}

} // namespace swf_page_render_test
