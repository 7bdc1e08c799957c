// Whole pages built in the test, loaded through the engine's tag loaders and
// drawn through the OpenGL handler into an offscreen surface.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kit/slides/render/gl_render_test_util.h"
#include "kit/slides/swf/movie_def_impl.h"
#include "kit/slides/swf/movie_root.h"
#include "kit/slides/swf/pages_test_util.h"
#include "kit/slides/swf/swf_fixtures_test_util.h"
#include "kit/slides/text/text_pages_test_util.h"

namespace swf_page_render_test {

using slidestest::MakeTestPage;

// Sample points of the test page: inside flat areas, away from edges.
const int kPageSamples[][2] = {{50, 50},   {150, 50},  {250, 150}, {350, 150},
                               {250, 250}, {350, 250}, {20, 280}};

// DrawTestPage must run before Samples, since Samples reads the pixels that Read captured.
class PageRender : public slidestest::GLRenderFixture {
protected:
    // Loads and draws the test page; the pixels are then in m_pixels.
    void DrawTestPage() {
        std::vector<uint8_t> page = MakeTestPage();
        std::unique_ptr<movie_def_impl> def(create_movie_mem(page.data(), static_cast<int>(page.size())));
        ASSERT_TRUE(def);
        // Checking the characters and the bitmap first makes a loading failure show before any
        // drawing.
        ASSERT_NE(def->get_character_def(2), nullptr);
        ASSERT_NE(def->get_character_def(3), nullptr);
        ASSERT_NE(def->get_bitmap_character(1), nullptr);
        std::unique_ptr<movie_root> root(def->create_instance());
        root->set_display_viewport(0, 0, kGLWidth, kGLHeight);
        root->advance(0);
        render::free_all_texture();
        root->display();
        // The GL error state is checked after the whole page is drawn, before the pixels are read.
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        Read();
    }
    // The first line is the GL_RENDERER string, then one line per point in kPageSamples with the
    // values Pixel returns for it. The comparison test counts four values per point, for example
    // "255 0 0 255".
    std::string Samples() const {
        std::ostringstream out;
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
    EXPECT_TRUE(Near(50, 50, {255, 0, 0, 255}));
    EXPECT_TRUE(Near(150, 50, {0, 0, 128, 255}));
    // The shape samples allow a difference of 8 per channel, while the first two points use Near's
    // default.
    EXPECT_TRUE(Near(250, 150, {255, 0, 0, 255}, 8));
    EXPECT_TRUE(Near(350, 150, {0, 255, 0, 255}, 8));
    EXPECT_TRUE(Near(250, 250, {0, 0, 255, 255}, 8));
    EXPECT_TRUE(Near(350, 250, {255, 255, 255, 255}, 8));
    // A child run of this test under another rasteriser reports its samples here.
    if (const char* out = std::getenv("QV_SLIDES_SAMPLES_OUT")) {
        // Writes the renderer line and samples to the file the parent test named.
        std::ofstream(out) << Samples();
    }
}

// Reruns this binary as a child with softpipe and checks that both rasterisers give values within
// 8 at every sample point. The child skips this test, so it does not start another child.
TEST_F(PageRender, LlvmpipeAndSoftpipeAgreeAtSamplePoints) {
    if (std::getenv("QV_SLIDES_SAMPLES_OUT")) {
        GTEST_SKIP() << "inside the child run";
    }
    DrawTestPage();
    const std::string mine = Samples();
    // Named by process: the same test may run in another build side by side.
    const std::string path =
        ::testing::TempDir() + "slides_softpipe_samples_" + std::to_string(::getpid()) + ".txt";
    // Removing a leftover file keeps a child that writes nothing from being compared against old
    // values.
    std::remove(path.c_str());
    // /proc/self/exe names this test binary, and the filter runs only the drawing test, which
    // writes its samples because QV_SLIDES_SAMPLES_OUT is set.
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
    // The child must report softpipe and a renderer unlike the parent's; otherwise one rasteriser
    // would be compared with itself.
    EXPECT_NE(renderer_b.find("softpipe"), std::string::npos) << renderer_b;
    EXPECT_NE(renderer_a, renderer_b);
    int va = 0, vb = 0, count = 0;
    // Values are read in pairs, and the child's file must hold at least as many as the parent's.
    while (a >> va) {
        ASSERT_TRUE(static_cast<bool>(b >> vb));
        EXPECT_LE(std::abs(va - vb), 8) << "value " << count;
        ++count;
    }
    // Seven sample points times four values make 28.
    EXPECT_EQ(count, 4 * static_cast<int>(std::size(kPageSamples)));
    std::remove(path.c_str());
}

// Mutated pages through the engine's loaders and one drawing on Mesa: every
// run ends with a result, and the GL reports no error.
TEST_F(PageRender, MutatedPagesLoadAndDrawOnce) {
    // The text page goes through the glyph cache as the player loads pages.
    struct BitmapFontOn {
        // The guard saves the bitmap-font setting and restores it in its destructor, so it is
        // restored even when an ASSERT ends the test early.
        bool saved = is_bitmap_font_enable();
        BitmapFontOn() { enable_bitmap_font(true); }
        ~BitmapFontOn() { enable_bitmap_font(saved); }
    } bitmap_font_on;
    // The fixture files join the generated pages only when a fixture directory is configured.
    std::vector<std::vector<uint8_t>> originals = {MakeTestPage(), slidestest::MakeTextPage(3)};
    for (const char* name : {"jpeg.swf", "c_jpeg.swf", "basic.swf"}) {
        if (!slidestest::FixtureDir().empty()) {
            originals.push_back(slidestest::ReadFile(slidestest::Fixture(name)));
        }
    }
    // A fixed seed gives every run the same mutations, so a failing round can be repeated.
    std::mt19937 rng(20261214);
    for (const std::vector<uint8_t>& original : originals) {
        for (int round = 0; round < 60; ++round) {
            std::vector<uint8_t> bytes = original;
            // One to eight bytes change, and never the first 8, the SWF signature, version and
            // length, so mutated bytes reach the tag loaders rather than failing at the header.
            const int flips = 1 + static_cast<int>(rng() % 8);
            for (int f = 0; f < flips; ++f) {
                bytes[8 + rng() % (bytes.size() - 8)] = static_cast<uint8_t>(rng());
            }
            if (rng() % 4 == 0) {
                // One round in four also truncates the file to between 8 and size - 1 bytes.
                bytes.resize(8 + rng() % (bytes.size() - 8));
            }
            std::unique_ptr<movie_def_impl> def(
                create_movie_mem(bytes.data(), static_cast<int>(bytes.size())));
            // A null definition is an accepted result; only a crash or a GL error fails the round.
            if (def) {
                std::unique_ptr<movie_root> root(def->create_instance());
                root->set_display_viewport(0, 0, kGLWidth, kGLHeight);
                root->advance(0.1f);
                render::free_all_texture();
                root->display();
            }
            // Resources and textures are released every round, so each round starts from the same
            // state; the assert message names the round.
            def.reset();
            free_all_resource();
            render::reset_all_texture();
            ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << round;
        }
    }
}

TEST_F(PageRender, ReplacementBmpShowsOnTheOneBitmapPage) {
    // 40 x 30 pixels, 24-bit: red left half, blue right half (rows bottom
    // first, blue-green-red).
    const int w = 40, h = 30, stride = 120;
    // The file size is the 54-byte header plus 120 * 30 = 3654 bytes of pixels. Each row is 40 * 3
    // = 120 bytes, already a multiple of 4, so rows need no padding.
    std::vector<uint8_t> bmp = {'B', 'M'};
    auto put32 = [&bmp](uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            bmp.push_back(static_cast<uint8_t>(v >> (8 * i)));
        }
    };
    put32(54 + stride * h);
    put32(0);
    // Offset of the pixel data, followed by the 40-byte information header size, the width and the
    // height.
    put32(54);
    put32(40);
    put32(w);
    put32(h);
    // One plane and 24 bits per pixel, as two 16-bit little-endian values.
    bmp.insert(bmp.end(), {1, 0, 24, 0});
    // The remaining header fields, compression included, are zero up to byte 54.
    bmp.resize(54, 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const bool left = x < w / 2;
            bmp.insert(bmp.end(),
                       {static_cast<uint8_t>(left ? 0 : 255), 0, static_cast<uint8_t>(left ? 255 : 0)});
        }
    }
    // The replacement image is set just before this load and cleared right after it, so only this
    // page uses it.
    set_replace_img(bmp.data(), static_cast<int>(bmp.size()));
    std::vector<uint8_t> page = slidestest::MakeOneBitmapPage();
    std::unique_ptr<movie_def_impl> def(create_movie_mem(page.data(), static_cast<int>(page.size())));
    set_replace_img(nullptr, 0);
    ASSERT_TRUE(def);
    // The frame size follows the replacement image: 40 * 8 = 320 and 30 * 8 = 240.
    EXPECT_FLOAT_EQ(def->get_frame_size().get_x_max(), w * 8.0f);
    EXPECT_FLOAT_EQ(def->get_frame_size().get_y_max(), h * 8.0f);
    std::unique_ptr<movie_root> root(def->create_instance());
    root->set_display_viewport(0, 0, kGLWidth, kGLHeight);
    root->advance(0);
    root->display();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    Read();
    KeepPng("page_replacement_bmp");
    // The quarter points fall inside the red half and the blue half.
    EXPECT_TRUE(Near(kGLWidth / 4, kGLHeight / 2, {255, 0, 0, 255}, 8));
    EXPECT_TRUE(Near(3 * kGLWidth / 4, kGLHeight / 2, {0, 0, 255, 255}, 8));
    // The replacement size is cleared at the end, as the image itself was after loading.
    set_replace_img_size(0, 0);
}

} // namespace swf_page_render_test
