/*
 * Tests for the graphics of the view layer. A window holding shape, image and text layers is
 * written to PNG and read back pixel by pixel at scale 2. The other tests cover font lookup and
 * measuring, bundle image lookup by screen scale with '..' names refused, wrapping and swizzling
 * of caller bytes, GL surfaces read back into premultiplied images, attributed strings keeping
 * runs through replacements, and compositing. Tests that change the resources directory or the
 * main screen's scale set them back before they end. The GL tests skip themselves when no EGL
 * display is available.
 */
#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "os/gl/gl_context.h"
#include "os/gl/gl_image.h"
#include "os/graphics/attributed_string.h"
#include "os/graphics/bundle.h"
#include "os/graphics/font.h"
#include "os/graphics/image_compositing.h"
#include "os/paths.h"
#include "os/view/screen.h"
#include "os/view/window.h"
#include "testing/main_thread.h"
#include "testing/peer_process.h"

namespace graphics_test {

using os::Color;
using os::Point;
using os::Rect;

// Directory for files that tests leave behind: test-artifacts under QV_BINARY_DIR, or under the
// working directory when that variable is unset. It is created with its parents on every call, so
// a caller can write into it at once.
std::string artifactDir() {
    const char* bin = std::getenv("QV_BINARY_DIR");
    std::string dir = std::string(bin ? bin : ".") + "/test-artifacts";
    std::filesystem::create_directories(dir);
    return dir;
}

// Compares each channel with a tolerance of 0.02 on the 0..1 scale, about 5 steps of 255, so
// rounding from premultiplication and antialiasing does not fail the check. `what` labels each
// failure so the sampled spot can be told apart.
void expectColorNear(const Color& got, const Color& want, const char* what) {
    EXPECT_NEAR(got.red, want.red, 0.02) << what;
    EXPECT_NEAR(got.green, want.green, 0.02) << what;
    EXPECT_NEAR(got.blue, want.blue, 0.02) << what;
    EXPECT_NEAR(got.alpha, want.alpha, 0.02) << what;
}

// Draws one line of mixed Latin and CJK text at (4,4) in a black 16-point system font, so the
// snapshot can check that both scripts leave ink.
struct TextView : os::View {
    using os::View::View;
    void draw(cairo_t* cr, const Rect&) override {
        os::TextAttributes a;
        a.font = os::Font::systemFont(16);
        a.color = Color::black();
        os::drawText(cr, "Hello 你好", {4, 4}, a);
    }
};

// Builds a 160x120-point window with a dashed red line, a blue circle, a green image layer and a
// text view, then writes it as PNG. The checks read the file back and expect pixel (2x, 2y) to
// show point (x, y).
TEST(GraphicsSnapshot, SmallTreeRendersToAValidPngWithTheRightPixels) {
    qvRunOnMain([] {
        auto window = std::make_shared<os::Window>(Rect(0, 0, 160, 120));
        window->setBackgroundColor(Color::white());

        // Dash pattern of 20 on and 20 off starting at x=10: the first dash covers 10..30 and the
        // gap 30..50, so x=15 is red and x=40 white. The 6-wide round cap reaches 3 points before
        // x=10, so x=8 is red too.
        auto dashed = os::ShapeLayer::layer();
        dashed->setFrame(Rect(0, 0, 160, 120));
        os::Path line;
        line.moveTo({10, 10});
        line.lineTo({150, 10});
        dashed->setPath(line);
        dashed->setFillColor(std::nullopt);
        dashed->setStrokeColor(Color::rgba(1, 0, 0));
        dashed->setLineWidth(6);
        dashed->setLineCap(os::LineCap::Round);
        dashed->setLineDashPattern({20, 20});
        window->layer().addSublayer(dashed);

        auto filled = os::ShapeLayer::layer();
        filled->setFrame(Rect(0, 0, 160, 120));
        // Circle of radius 20 centred at (120,80). Point (101,61) lies inside its bounding box but
        // outside the circle, so it must stay white.
        filled->setPath(os::Path::ellipseInRect(Rect(100, 60, 40, 40)));
        filled->setFillColor(Color::rgba(0, 0, 1));
        window->layer().addSublayer(filled);

        // A 2x2 green image from caller bytes (BGRA, premultiplied).
        auto bytes = std::shared_ptr<uint8_t>(new uint8_t[16], std::default_delete<uint8_t[]>());
        // Bytes {0,255,0,255} read in BGRA order give B=0, G=255, R=0, A=255, which is opaque
        // green. The stride of 8 (2 pixels x 4 bytes) lets wrapPixels hand the bytes to Cairo
        // without swizzling them.
        for (int i = 0; i < 4; ++i) {
            uint8_t px[4] = {0, 255, 0, 255};
            std::copy(px, px + 4, bytes.get() + 4 * i);
        }
        auto image = os::Image::wrapPixels(bytes, 2, 2, 8, os::Image::PixelOrder::BGRA);
        ASSERT_TRUE(image);
        auto imageLayer = os::Layer::layer();
        imageLayer->setFrame(Rect(10, 60, 30, 30));
        imageLayer->setContents(image);
        window->layer().addSublayer(imageLayer);

        // The text view covers points y 90..120; the dark-pixel scan below looks inside it, at
        // rows 92..118.
        auto text = std::make_shared<TextView>(Rect(0, 90, 160, 30));
        window->addSubview(text);

        std::string path = artifactDir() + "/os_graphics_snapshot.png";
        ASSERT_TRUE(window->writePNG(path));
        // The checks expect the PNG to be 320x240, twice the window's point size. The scale passed
        // here only labels the image; the sampling below addresses raw pixels.
        auto shot = os::Image::withContentsOfFile(path, 2);
        ASSERT_TRUE(shot);
        EXPECT_EQ(shot->pixelWidth(), 320);
        EXPECT_EQ(shot->pixelHeight(), 240);
        expectColorNear(shot->pixelAt(2 * 15, 2 * 10), Color::rgba(1, 0, 0), "first dash");
        expectColorNear(shot->pixelAt(2 * 40, 2 * 10), Color::white(), "gap between dashes");
        expectColorNear(shot->pixelAt(2 * 8, 2 * 10), Color::rgba(1, 0, 0), "round cap before the start");
        expectColorNear(shot->pixelAt(2 * 120, 2 * 80), Color::rgba(0, 0, 1), "ellipse centre");
        expectColorNear(shot->pixelAt(2 * 101, 2 * 61), Color::white(), "outside the ellipse");
        expectColorNear(shot->pixelAt(2 * 25, 2 * 75), Color::rgba(0, 1, 0), "image layer");
        // Both the Latin and the CJK text left dark pixels in their halves.
        auto darkIn = [&](int x0, int x1) {
            int dark = 0;
            for (int y = 2 * 92; y < 2 * 118; ++y)
                for (int x = x0; x < x1; ++x)
                    if (shot->pixelAt(x, y).red < 0.3)
                        ++dark;
            return dark;
        };
        os::TextAttributes a;
        a.font = os::Font::systemFont(16);
        // The width of "Hello " in the same font sets the split between the halves at x = 4 +
        // latinWidth points. For example, a width of 45 puts the split at pixel 98.
        double latinWidth = os::boundingRectWithSize("Hello ", {1e9, 1e9}, a).size.width;
        EXPECT_GT(darkIn(2 * 4, int(2 * (4 + latinWidth))), 20);
        // 320 is the right edge of the snapshot in pixels, so this half holds the CJK characters.
        EXPECT_GT(darkIn(int(2 * (4 + latinWidth)), 320), 20);

        std::string out;
        // The external PNG validator runs only when it is installed; its output is attached to a
        // failure.
        if (!qvtest::FindProgram("pngcheck").empty()) {
            EXPECT_EQ(qvtest::RunProgram({"pngcheck", path}, &out), 0) << out;
        }
    });
}

// A made-up family name gives null, while the CJK font must be installed for this test to pass.
// One ideograph at 20 points measures over 10 wide and 15 tall within a 20x20 limit, and the empty
// string measures exactly zero.
TEST(GraphicsText, FontLookupAndMeasuring) {
    EXPECT_FALSE(os::Font::fontWithName("No Such Family 3141", 12));
    auto cjk = os::Font::fontWithName("WenQuanYi Zen Hei", 20);
    ASSERT_TRUE(cjk);
    os::TextAttributes a;
    a.font = cjk;
    Rect one = os::boundingRectWithSize("中", {20, 20}, a);
    EXPECT_GT(one.size.width, 10);
    EXPECT_GT(one.size.height, 15);
    EXPECT_EQ(os::boundingRectWithSize("", {20, 20}, a).size, (os::Size{0, 0}));
}

TEST(GraphicsBundle, NamedImageByScaleAndPathNamesRefused) {
    std::string dir = qvtest::MakeTempDir("qv-bundle");
    os::paths::setResourcesDirectory(dir);
    std::filesystem::create_directories(dir + "/Drovel.bundle");
    auto writePng = [](const std::string& path, int side) {
        // Writes a blank ARGB32 PNG of `side` pixels; only its size matters to the lookups.
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
        cairo_surface_write_to_png(s, path.c_str());
        cairo_surface_destroy(s);
    };
    writePng(dir + "/Drovel.bundle/pencil@2x.png", 40);
    writePng(dir + "/Drovel.bundle/pencil.png", 20);
    auto bundle = os::Bundle::named("Drovel");
    ASSERT_TRUE(bundle);
    // The main screen's scale is shared by every test, so it is saved here and restored after both
    // lookups.
    double oldScale = os::Screen::main().scale();
    os::Screen::main().setScale(2.0);
    auto at2 = bundle->imageNamed("pencil");
    ASSERT_TRUE(at2);
    EXPECT_EQ(at2->scale(), 2.0);
    EXPECT_EQ(at2->size(), (os::Size{20, 20}));
    os::Screen::main().setScale(1.0);
    auto at1 = bundle->imageNamed("pencil");
    ASSERT_TRUE(at1);
    EXPECT_EQ(at1->scale(), 1.0);
    EXPECT_EQ(at1->pixelWidth(), 20);
    os::Screen::main().setScale(oldScale);
    // A name climbing out of the bundle with '..' is refused by imageNamed, pathForResource and
    // Bundle::named alike, while a plain name in the same bundle still resolves.
    EXPECT_FALSE(bundle->imageNamed("../Drovel.bundle/pencil"));
    EXPECT_FALSE(bundle->pathForResource("../x", "png"));
    EXPECT_FALSE(os::Bundle::named("../etc"));
    EXPECT_TRUE(bundle->pathForResource("pencil", "png"));
    // Resets the resources directory and deletes the temporary tree, so later tests do not see
    // this bundle.
    os::paths::setResourcesDirectory("");
    qvtest::RemoveTree(dir);
}

TEST(GraphicsBundle, MarkerImagesAreBuiltIntoTheBuildTreesResourceBundle) {
    // The build writes the images to <build>/resources; ctest runs the tests
    // in <build>/os.
    const char* binary = std::getenv("QV_BINARY_DIR");
    // The relative fallback matches ctest's working directory, <build>/os, when QV_BINARY_DIR is
    // unset.
    const std::string resources = binary ? std::string(binary) + "/resources" : std::string("../resources");
    os::paths::setResourcesDirectory(resources);
    auto bundle = os::Bundle::named("QVResource");
    ASSERT_TRUE(bundle) << resources;
    for (const char* name : {"arrow@2x", "cross@2x", "pencil@2x"}) {
        auto path = bundle->pathForResource(name, "png");
        ASSERT_TRUE(path) << name;
        // Read at scale 2: a size of 20x20 points means each @2x file is 40x40 pixels.
        auto image = os::Image::withContentsOfFile(*path, 2.0);
        ASSERT_TRUE(image) << name;
        EXPECT_EQ(image->size(), (os::Size{20, 20})) << name;
        // Drawn, not blank: some pixel is opaque and a corner is see-through.
        bool opaque = false;
        // Looks for any pixel with alpha above 0.99. A blank or fully transparent file finds none.
        for (int y = 0; y < image->pixelHeight(); ++y)
            for (int x = 0; x < image->pixelWidth(); ++x)
                opaque = opaque || image->pixelAt(x, y).alpha > 0.99;
        EXPECT_TRUE(opaque) << name;
        // The top-right and bottom-left corners add up to alpha below 2 only when at least one of
        // them is not fully opaque.
        EXPECT_LT(image->pixelAt(image->pixelWidth() - 1, 0).alpha +
                      image->pixelAt(0, image->pixelHeight() - 1).alpha,
                  2.0)
            << name;
    }
    os::paths::setResourcesDirectory("");
}

// Bytes {255,0,0,255} in RGBA order are opaque red; pixelAt forces the swizzle into a Cairo
// surface, so a wrong channel order would show up here.
TEST(GraphicsImage, RgbaBytesAreSwizzledAndJpegDecodes) {
    auto bytes = std::shared_ptr<uint8_t>(new uint8_t[4]{255, 0, 0, 255}, std::default_delete<uint8_t[]>());
    auto image = os::Image::wrapPixels(bytes, 1, 1, 4, os::Image::PixelOrder::RGBA);
    ASSERT_TRUE(image);
    expectColorNear(image->pixelAt(0, 0), Color::rgba(1, 0, 0), "RGBA red");
    // Three bytes match neither the PNG nor the JPEG leading bytes. The five bytes pass the JPEG
    // check but cannot be decoded, so the error path must also give null.
    EXPECT_FALSE(os::Image::withData({1, 2, 3}));
    EXPECT_FALSE(os::Image::withData({0xff, 0xd8, 0xff, 0, 0}));
}

// An 8x4-pixel surface read at scale 2 must keep its pixel width and measure 4x2 points.
TEST(GraphicsImage, GlSurfaceReadsBackIntoAnImage) {
    if (!os::GLContext::available())
        GTEST_SKIP() << "no EGL display";
    auto context = os::GLContext::create(2);
    auto surface = os::GLSurface::create(8, 4);
    ASSERT_TRUE(context && surface);
    ASSERT_TRUE(context->makeCurrent(*surface));
    auto image = os::imageFromGLSurface(*surface, 2.0);
    os::GLContext::releaseCurrent();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelWidth(), 8);
    EXPECT_EQ(image->size(), (os::Size{4, 2}));
}

// The image's premultiplied words against the surface's straight RGBA
// bytes (top row first), pixel by pixel.
::testing::AssertionResult ImageHoldsPremultiplied(os::Image& image, const std::vector<uint8_t>& rgba, int w,
                                                   int h) {
    // Rebuilds each expected 32-bit word from straight RGBA: alpha in the top byte, then R, G and
    // B each premultiplied and rounded to nearest. For example, c=255 and a=128 give
    // (32640+127)/255 = 128.
    cairo_surface_t* s = image.surface();
    cairo_surface_flush(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Row y of `rgba` is taken as row y of the image; the surface bytes are read top row
            // first.
            const uint8_t* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
            const uint32_t a = p[3];
            const uint32_t want = (a << 24) | (((p[0] * a + 127) / 255) << 16) |
                                  (((p[1] * a + 127) / 255) << 8) | ((p[2] * a + 127) / 255);
            uint32_t got = 0;
            // memcpy reads one native-endian word, which is how Cairo ARGB32 stores a pixel,
            // without an unaligned or aliasing pointer cast.
            std::memcpy(&got, data + static_cast<size_t>(y) * stride + 4 * static_cast<size_t>(x), 4);
            if (got != want)
                return ::testing::AssertionFailure()
                       << "pixel " << x << "," << y << ": 0x" << std::hex << got << " instead of 0x" << want;
        }
    }
    return ::testing::AssertionSuccess();
}

// A surface tall enough to be read in several bands (the last one short),
// with opaque, wholly transparent, partly transparent and transparent
// coloured pixels, alone or in runs, at band edges and across the width.
TEST(GraphicsImage, GlSurfaceReadsBackBandByBandWithEveryAlpha) {
    if (!os::GLContext::available())
        GTEST_SKIP() << "no EGL display";
    const int w = 97, h = 3001;
    auto context = os::GLContext::create(2);
    auto surface = os::GLSurface::create(w, h);
    ASSERT_TRUE(context && surface);
    ASSERT_TRUE(context->makeCurrent(*surface));
    struct Patch {
        int x, y, w, h;
        float r, g, b, a;
    };
    // Clears the whole surface unscissored, then clears each patch through a scissor. Patches
    // therefore get their exact colours with no blending. The scissor is turned off at the end so
    // later GL calls are not clipped.
    auto paint = [&](float r, float g, float b, float a, const std::vector<Patch>& patches) {
        glDisable(GL_SCISSOR_TEST);
        glClearColor(r, g, b, a);
        glClear(GL_COLOR_BUFFER_BIT);
        glEnable(GL_SCISSOR_TEST);
        for (const Patch& p : patches) {
            glScissor(p.x, p.y, p.w, p.h);
            glClearColor(p.r, p.g, p.b, p.a);
            glClear(GL_COLOR_BUFFER_BIT);
        }
        glDisable(GL_SCISSOR_TEST);
    };
    paint(0.2f, 0.6f, 1.0f, 1.0f,
          {{0, 0, w, 1, 0, 0, 0, 0},                    // the bottom row transparent black
           {70, 5, 1, 1, 1, 0.5f, 0.25f, 0.5f},         // one half-transparent pixel in the second run
           {3, 674, 1, 2, 0.8f, 0.4f, 0.2f, 0},         // transparent but coloured, across a band edge
           {0, 1000, w, 400, 0, 0, 0, 0},               // a transparent block
           {10, 1200, 60, 3, 0.9f, 0.9f, 0.1f, 0.3f},   // partly transparent inside it
           {96, h - 1, 1, 1, 0.1f, 0.2f, 0.3f, 0.7f}}); // the top right corner
    // readRGBA gives the straight, whole-surface reference that the image is checked against; it
    // must be exactly w*h*4 bytes.
    std::vector<uint8_t> rgba = surface->readRGBA();
    ASSERT_EQ(rgba.size(), static_cast<size_t>(w) * h * 4);
    std::vector<uint8_t> band;
    // `band` is a scratch buffer that the caller lends to the read; nullptr means there is no
    // image to reuse. A band smaller than the whole surface shows the surface was read piece by
    // piece.
    auto image = os::imageFromGLSurface(*surface, 1.0, band, nullptr);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->pixelHeight(), h);
    EXPECT_LT(band.size(), rgba.size()) << "read in bands";
    EXPECT_TRUE(ImageHoldsPremultiplied(*image, rgba, w, h));

    // Read again into the image it gave, now that only it holds it.
    paint(0, 0, 0, 0, {{0, 2000, w, 1001, 1, 1, 1, 1}, {50, 2500, 2, 2, 0.5f, 0.5f, 0.5f, 0.5f}});
    rgba = surface->readRGBA();
    os::Image* before = image.get();
    image = os::imageFromGLSurface(*surface, 1.0, band, image);
    ASSERT_TRUE(image);
    EXPECT_EQ(image.get(), before);
    EXPECT_TRUE(ImageHoldsPremultiplied(*image, rgba, w, h));
    os::GLContext::releaseCurrent();
}

// Starts from "abcde" in red, one attachment and "fg" without attributes, which makes three runs.
// Each case replaces a byte range with "#" and checks the resulting text and run count. The first
// run stays red only when the replacement starts after offset 0.
TEST(GraphicsAttributedString, ReplaceRangeKeepsRunsAndAttachments) {
    auto marker = std::make_shared<os::TextAttachment>();
    os::TextAttributes red;
    red.color = Color::rgba(1, 0, 0);
    struct Case {
        size_t begin, end;
        const char* want;
        size_t runs;
    } cases[] = {
        {1, 3, "a#de|fg", 5},     // inside the first run
        {0, 0, "#abcde|fg", 4},   // insert at the start
        {5, 6, "abcde#fg", 3},    // part of the attachment takes it whole
        {4, 9, "abcd#g", 3},      // across runs
        {10, 99, "abcde|fg#", 4}, // clamped to the end
    };
    // Offsets count bytes: the attachment character takes 3 bytes (5..7) and "fg" sits at 8..9.
    // Case {4,9} therefore removes 'e', the attachment and 'f', leaving "abcd#g".
    for (const auto& c : cases) {
        os::AttributedString s("abcde", red);
        s.append(os::AttributedString::withAttachment(marker));
        s.append(os::AttributedString("fg"));
        s.replaceRange(c.begin, c.end, os::AttributedString("#"));
        std::string shown = s.string();
        // Each 3-byte attachment character is shown as '|' so the expected strings stay readable.
        for (size_t at = shown.find(os::AttributedString::kAttachmentCharacter); at != std::string::npos;
             at = shown.find(os::AttributedString::kAttachmentCharacter))
            shown.replace(at, 3, "|");
        EXPECT_EQ(shown, c.want) << c.begin << "-" << c.end;
        EXPECT_EQ(s.runs().size(), c.runs) << c.begin << "-" << c.end;
        EXPECT_EQ(s.runs().front().attributes.color == red.color, c.begin > 0) << c.begin << "-" << c.end;
    }
}

// A w x h image filled with one colour over the rectangle (x, y, rw, rh) and
// transparent elsewhere.
std::shared_ptr<os::Image> CompositingPatch(int w, int h, double scale, os::Rect r, os::Color c) {
    // A new Cairo image surface starts fully transparent, so only the filled rectangle has colour.
    // withSurface takes over this surface's reference.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
    cairo_rectangle(cr, r.origin.x, r.origin.y, r.size.width, r.size.height);
    cairo_fill(cr);
    cairo_destroy(cr);
    return os::Image::withSurface(s, scale);
}

TEST(GraphicsCompositing, SourceOverStretchesTheForegroundToTheBackground) {
    // The page is 8x8 pixels at scale 2 and fully red. The foreground is 4x4 pixels with
    // half-transparent green in columns 2..3; stretched by 2 it covers page columns 4..7. There,
    // 0.5 green over red gives red 0.5, green 0.5, alpha 1.
    auto page = CompositingPatch(8, 8, 2.0, os::Rect(0, 0, 8, 8), os::Color::rgba(1, 0, 0, 1));
    // Half the page's pixel size: transparent left half, half-transparent green right half.
    auto annos = CompositingPatch(4, 4, 1.0, os::Rect(2, 0, 2, 4), os::Color::rgba(0, 1, 0, 0.5));
    // The result takes the background's pixel size and scale, not the foreground's.
    auto out = os::compositeSourceOver(annos, page);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->pixelWidth(), 8);
    EXPECT_EQ(out->pixelHeight(), 8);
    EXPECT_EQ(out->scale(), 2.0);
    struct Sample {
        int x, y;
        double r, g, a;
    };
    for (const Sample& p : {Sample{0, 0, 1, 0, 1}, Sample{1, 7, 1, 0, 1}, Sample{6, 0, 0.5, 0.5, 1},
                            Sample{7, 7, 0.5, 0.5, 1}}) {
        os::Color c = out->pixelAt(p.x, p.y);
        EXPECT_NEAR(c.red, p.r, 0.01) << p.x << "," << p.y;
        EXPECT_NEAR(c.green, p.g, 0.01) << p.x << "," << p.y;
        EXPECT_NEAR(c.blue, 0, 0.01);
        EXPECT_NEAR(c.alpha, p.a, 0.01);
    }
    // Over a transparent background the foreground's own alpha stays.
    auto clear = CompositingPatch(4, 4, 1.0, os::Rect(0, 0, 0, 0), os::Color::clear());
    os::Color kept = os::compositeSourceOver(annos, clear)->pixelAt(3, 1);
    EXPECT_NEAR(kept.alpha, 0.5, 0.01);
    EXPECT_NEAR(kept.green, 1, 0.01);
    EXPECT_FALSE(os::compositeSourceOver(nullptr, page));
    EXPECT_FALSE(os::compositeSourceOver(annos, nullptr));

    // scaledImage stretches the 4x4 image to 12x2 and keeps its scale of 1. The rightmost column
    // falls in the green half and the leftmost in the transparent half.
    auto bigger = os::scaledImage(annos, 12, 2);
    ASSERT_TRUE(bigger);
    EXPECT_EQ(bigger->pixelWidth(), 12);
    EXPECT_EQ(bigger->pixelHeight(), 2);
    EXPECT_EQ(bigger->scale(), 1.0);
    EXPECT_NEAR(bigger->pixelAt(11, 1).alpha, 0.5, 0.01);
    EXPECT_NEAR(bigger->pixelAt(0, 0).alpha, 0, 0.01);
    EXPECT_FALSE(os::scaledImage(annos, 0, 2));
}

} // namespace graphics_test
