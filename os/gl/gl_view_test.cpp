/*
 * Exercises GLView against a surfaceless EGL display with the screen scale set to 2, so every
 * point size below doubles into a pixel size. The tests cover several things: display requests are
 * merged through the main run loop, pixels are read back top-down into the layer's contents, the
 * surface is remade on resize, and nothing is drawn for empty bounds or a destroyed view. They
 * also check that layer contents are reused only while unshared, that textures are shared between
 * two views' contexts, and that the ES 2 viewport cap behaves. TearDown releases the current
 * context so no test leaves a surface bound.
 */
#include "os/gl/gl_view.h"

#include <GLES/gl.h>
#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include "os/run_loop.h"
#include "os/view/screen.h"

namespace gl_view_test {

using namespace std::chrono_literals;

// Colour at pixel (x, y) of the presented image, as 0..255 values.
struct Rgba {
    int r, g, b, a;
};
// Each 0..1 channel becomes 0..255 by rounding to nearest, so 1.0 gives 255 and 0.5 gives 128.
Rgba PixelOf(const os::Image& image, int x, int y) {
    os::Color c = image.pixelAt(x, y);
    auto byte = [](double v) { return static_cast<int>(std::lround(v * 255)); };
    return {byte(c.red), byte(c.green), byte(c.blue), byte(c.alpha)};
}

// Clears to opaque blue and fills a red triangle over the upper half of the
// surface (GL's y grows upwards, so it must land in the image's top rows).
void DrawBlueWithRedTriangleOnTop(os::GLView&, const os::Rect&) {
    // With identity matrices these are clip coordinates: the base runs across the middle from x =
    // -1 to 1, and the apex is at the top centre, so the triangle covers the upper half and
    // narrows towards the top.
    static const GLfloat kTriangle[] = {-1, 0, 1, 0, 0, 1};
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    // Both matrices are reset because the fixed-function ES 1.1 state survives from any earlier
    // draw on the same context.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glColor4f(1, 0, 0, 1);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(2, GL_FLOAT, 0, kTriangle);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glDisableClientState(GL_VERTEX_ARRAY);
}

class GLViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!os::GLContext::available()) {
            GTEST_SKIP() << "no surfaceless EGL display";
        }
        os::Screen::main().setScale(2.0);
    }
    void TearDown() override { os::GLContext::releaseCurrent(); }
};

TEST_F(GLViewTest, SetNeedsDisplayDrawsOnceInALaterTurnAndPresentsTopDown) {
    auto view = std::make_shared<os::GLView>(os::Rect{0, 0, 40, 20});
    ASSERT_NE(view->context(), nullptr);
    int draws = 0;
    view->setDrawCallback([&](os::GLView& v, const os::Rect& rect) {
        ++draws;
        EXPECT_EQ(rect.size.width, 40);
        GLint stencil = 0;
        glGetIntegerv(GL_STENCIL_BITS, &stencil);
        EXPECT_EQ(stencil, 8);
        DrawBlueWithRedTriangleOnTop(v, rect);
    });
    // Two requests before the loop turns; only one display may follow.
    view->setNeedsDisplay();
    view->setNeedsDisplay();
    EXPECT_EQ(draws, 0);
    ASSERT_TRUE(os::RunLoop::main().runUntil([&] { return !view->needsDisplay(); }, 5s));
    // The condition never holds, so the loop runs for the full 20 ms, and any second posted
    // display would have run and counted.
    os::RunLoop::main().runUntil([] { return false; }, 20ms); // a second display would show here
    EXPECT_EQ(draws, 1);

    auto image = view->layer().contents();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelWidth(), 80);
    EXPECT_EQ(image->pixelHeight(), 40);
    EXPECT_EQ(image->scale(), 2.0);
    // Row 3 from the top is GL row 36 of 40, so NDC y = 36.5 / 40 * 2 - 1 ≈ 0.83. The triangle is
    // 1 - 0.83 ≈ 0.17 wide on each side there, about ±7 pixels around column 40. Row 36 is GL row
    // 3, below the middle, so it shows only the clear colour. Pixel (1, 1) lies far outside the
    // narrow top of the triangle.
    Rgba apex = PixelOf(*image, 40, 3);    // just under the triangle's top vertex
    Rgba bottom = PixelOf(*image, 40, 36); // lower half: clear colour only
    Rgba corner = PixelOf(*image, 1, 1);   // beside the triangle
    EXPECT_EQ(apex.r, 255) << "the triangle is not in the top rows";
    EXPECT_EQ(apex.b, 0);
    EXPECT_EQ(bottom.b, 255);
    EXPECT_EQ(bottom.r, 0);
    EXPECT_EQ(corner.b, 255);
    EXPECT_EQ(corner.a, 255);

    // display() runs at once and cancels a pending request.
    view->setNeedsDisplay();
    // display() clears the pending flag first, so the closure posted just before finds it false
    // and returns without drawing.
    view->display();
    EXPECT_EQ(draws, 2);
    os::RunLoop::main().runUntil([] { return false; }, 20ms);
    EXPECT_EQ(draws, 2);
}

TEST_F(GLViewTest, ResizeRemakesTheSurfaceAndAGoneViewIsNotDrawn) {
    auto view = std::make_shared<os::GLView>(os::Rect{0, 0, 10, 10});
    int draws = 0;
    view->setDrawCallback([&](os::GLView& v, const os::Rect& rect) {
        ++draws;
        DrawBlueWithRedTriangleOnTop(v, rect);
    });
    view->display();
    // 10 points at scale 2.
    EXPECT_EQ(view->drawableWidth(), 20);
    view->setFrame(os::Rect{0, 0, 30, 16});
    // snapshot() displays, and bindDrawable sees that 30 x 16 points no longer matches 20 x 20
    // pixels, so it resizes the surface to 60 x 32.
    auto image = view->snapshot();
    ASSERT_TRUE(image);
    EXPECT_EQ(view->drawableWidth(), 60);
    EXPECT_EQ(view->drawableHeight(), 32);
    EXPECT_EQ(image->pixelWidth(), 60);
    // The context stays current after display, so this reads the viewport that bindDrawable set.
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 60);
    EXPECT_EQ(viewport[3], 32);
    // The bottom-right image pixel is GL row 0, below the triangle, so it is clear blue.
    EXPECT_EQ(PixelOf(*image, 59, 31).b, 255);

    // Empty bounds: nothing to draw into, no callback.
    view->setFrame(os::Rect{0, 0, 0, 16});
    // A width of 0 rounds to 0 pixels, which fails bindDrawable's check before the callback, so
    // the count stays at 2.
    view->display();
    EXPECT_EQ(draws, 2);

    // The bounds are made drawable again so that, if the posted display did run, it would draw and
    // be counted.
    view->setFrame(os::Rect{0, 0, 10, 10});
    view->setNeedsDisplay();
    // This is the only shared owner, so the view and its m_alive die here; the posted closure's
    // weak_ptr expires, and the closure returns without touching the view.
    view.reset();
    os::RunLoop::main().runUntil([] { return false; }, 20ms);
    EXPECT_EQ(draws, 2);
}

TEST_F(GLViewTest, AKeptSnapshotStaysAsItWasAfterTheNextPresent) {
    auto view = std::make_shared<os::GLView>(os::Rect{0, 0, 8, 4});
    float green = 0;
    view->setDrawCallback([&](os::GLView&, const os::Rect&) {
        // Alpha 0.5 makes every pixel partly transparent, which sends the readback through the
        // premultiplying path.
        glClearColor(1, green, 0, 0.5f);
        glClear(GL_COLOR_BUFFER_BIT);
    });
    // `kept` holds a second reference to the layer's image, so the next present cannot reuse it
    // and must make a new one.
    auto kept = view->snapshot();
    green = 1;
    auto next = view->snapshot();
    ASSERT_TRUE(kept && next);
    EXPECT_NE(next, kept);
    EXPECT_EQ(PixelOf(*kept, 3, 2).g, 0) << "a kept image changed under its holder";
    EXPECT_EQ(PixelOf(*next, 3, 2).g, 255);

    // Held by the layer alone, the image is drawn over in place.
    const os::Image* held = next.get();
    next.reset();
    green = 0;
    view->display();
    ASSERT_EQ(view->layer().contents().get(), held);
    Rgba p = PixelOf(*view->layer().contents(), 3, 2);
    EXPECT_EQ(p.r, 255);
    EXPECT_EQ(p.g, 0);
    // 0.5 * 255 = 127.5, so either rounding, 127 or 128, is accepted.
    EXPECT_NEAR(p.a, 128, 1);
    EXPECT_EQ(PixelOf(*kept, 3, 2).g, 0);
}

TEST_F(GLViewTest, TwoViewsShareTexturesThroughTheGroup) {
    auto maker = std::make_shared<os::GLView>(os::Rect{0, 0, 4, 4});
    auto user = std::make_shared<os::GLView>(os::Rect{0, 0, 4, 4});
    // Each view makes its own context; only the share group links them.
    ASSERT_NE(maker->context(), user->context());
    GLuint texture = 0;
    maker->setDrawCallback([&](os::GLView&, const os::Rect&) {
        static const uint8_t kGreen[4] = {0, 255, 0, 255};
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, kGreen);
        // Finishes the upload before another context samples the texture.
        glFinish();
    });
    user->setDrawCallback([&](os::GLView&, const os::Rect&) {
        static const GLfloat kQuad[] = {-1, -1, 1, -1, -1, 1, 1, 1};
        static const GLfloat kUV[] = {0, 0, 1, 0, 0, 1, 1, 1};
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        // The name is valid under the user's context only through the shared group.
        EXPECT_EQ(glIsTexture(texture), GL_TRUE);
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, texture);
        glColor4f(1, 1, 1, 1);
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glVertexPointer(2, GL_FLOAT, 0, kQuad);
        glTexCoordPointer(2, GL_FLOAT, 0, kUV);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        glDisableClientState(GL_VERTEX_ARRAY);
        glDisable(GL_TEXTURE_2D);
    });
    maker->display();
    ASSERT_NE(texture, 0u);
    auto image = user->snapshot();
    ASSERT_TRUE(image);
    // (4, 4) is inside the 8 x 8 pixel surface that the full-screen quad covers.
    Rgba p = PixelOf(*image, 4, 4);
    EXPECT_EQ(p.g, 255);
    EXPECT_EQ(p.r, 0);
}

TEST_F(GLViewTest, Es2ViewClearsAndTheViewportAnswerIsCapped) {
    auto view = std::make_shared<os::GLView>(os::Rect{0, 0, 3, 2}, 2);
    ASSERT_NE(view->context(), nullptr);
    EXPECT_EQ(view->context()->clientVersion(), 2);
    int dims[2] = {-1, -1};
    int raw[2] = {-1, -1};
    int small[2] = {-1, -1};
    view->setDrawCallback([&](os::GLView&, const os::Rect&) {
        glClearColor(1, 1, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        // These are the values the assertions below expect: the default cap limits the answer to
        // 4096, a cap of 0 gives the raw driver value, and a cap of 100 gives 100.
        os::glGetMaxViewportDims(dims);
        os::setGLMaxViewportCap(0);
        os::glGetMaxViewportDims(raw);
        os::setGLMaxViewportCap(100);
        os::glGetMaxViewportDims(small);
        // Restores the default so later code sees the usual cap.
        os::setGLMaxViewportCap(os::kGLDefaultMaxViewportCap);
    });
    auto image = view->snapshot();
    ASSERT_TRUE(image);
    // (5, 3) is the bottom-right pixel of the 6 x 4 surface.
    Rgba p = PixelOf(*image, 5, 3);
    EXPECT_EQ(p.r, 255);
    EXPECT_EQ(p.g, 255);
    EXPECT_EQ(p.b, 0);
    for (int i = 0; i < 2; ++i) {
        EXPECT_GT(raw[i], 0);
        EXPECT_EQ(dims[i], std::min(raw[i], 4096));
        EXPECT_EQ(small[i], 100);
    }
    os::GLContext::releaseCurrent();
    // With no context current, the first dimension is expected to read 0.
    os::glGetMaxViewportDims(dims);
    EXPECT_EQ(dims[0], 0);
}

} // namespace gl_view_test
