/*
 * Exercises the surfaceless GL service end to end: context versions and buffer depths, clearing
 * and reading back, texture sharing between contexts of one version, top-down row order and PNG
 * output, size and version limits, resizing, and moving a context to another thread. The fixture
 * skips every test when no display can be opened and releases the current context after each one.
 */
#include "os/gl/gl_context.h"

#include <GLES/gl.h>
#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace gl_context_test {

// The pixel at (x, y) of top-down RGBA bytes.
const uint8_t* PixelAt(const std::vector<uint8_t>& rgba, int width, int x, int y) {
    // Top-down rows of width * 4 bytes: (1, 1) at width 20 starts at byte (20 + 1) * 4 = 84.
    return rgba.data() + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
}

// Draws a textured quad over the whole viewport under an ES 1.1 context.
void DrawTexturedQuad(GLuint texture) {
    // Identity matrices map these corners to the whole viewport, and texture coordinates 0..1
    // stretch the texture over it.
    static const GLfloat kCorners[] = {-1, -1, 1, -1, -1, 1, 1, 1};
    static const GLfloat kUV[] = {0, 0, 1, 0, 0, 1, 1, 1};
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texture);
    glColor4f(1, 1, 1, 1);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glVertexPointer(2, GL_FLOAT, 0, kCorners);
    glTexCoordPointer(2, GL_FLOAT, 0, kUV);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisable(GL_TEXTURE_2D);
}

class GLContextTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!os::GLContext::available()) {
            GTEST_SKIP() << "no surfaceless EGL display (Mesa's libegl-mesa0 missing?)";
        }
    }
    void TearDown() override { os::GLContext::releaseCurrent(); }
};

TEST_F(GLContextTest, Es11ContextHasVersionAndStencil) {
    auto surface = os::GLSurface::create(16, 16);
    auto context = os::GLContext::create(1);
    ASSERT_TRUE(surface && context);
    ASSERT_TRUE(context->makeCurrent(*surface));
    EXPECT_TRUE(context->isCurrent());
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    ASSERT_NE(version, nullptr);
    // rfind at position 0 is a prefix test.
    EXPECT_EQ(std::string(version).rfind("OpenGL ES-CM 1.1", 0), 0u) << version;
    GLint stencil = 0, alpha = 0, depth = 0;
    glGetIntegerv(GL_STENCIL_BITS, &stencil);
    glGetIntegerv(GL_ALPHA_BITS, &alpha);
    glGetIntegerv(GL_DEPTH_BITS, &depth);
    EXPECT_EQ(stencil, 8);
    EXPECT_EQ(alpha, 8);
    EXPECT_GT(depth, 0);
    os::GLContext::releaseCurrent();
    EXPECT_FALSE(context->isCurrent());
}

TEST_F(GLContextTest, Es20ContextClearsAndReadsBack) {
    auto surface = os::GLSurface::create(8, 4);
    auto context = os::GLContext::create(2);
    ASSERT_TRUE(surface && context);
    ASSERT_TRUE(context->makeCurrent(*surface));
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    ASSERT_NE(version, nullptr);
    // The driver may return a higher version that still serves ES 2.0 clients, so ES 3 is
    // accepted.
    EXPECT_EQ(std::string(version).rfind("OpenGL ES 2", 0) == 0 ||
                  std::string(version).rfind("OpenGL ES 3", 0) == 0,
              true)
        << version;
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    std::vector<uint8_t> rgba = surface->readRGBA();
    ASSERT_EQ(rgba.size(), 8u * 4u * 4u);
    // (7, 3) is the bottom-right pixel of the 8 x 4 surface; channel 2 is blue.
    EXPECT_EQ(PixelAt(rgba, 8, 7, 3)[2], 255);
    EXPECT_EQ(PixelAt(rgba, 8, 7, 3)[0], 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GLContextTest, TextureMadeUnderOneContextDrawsUnderAnotherOfItsGroup) {
    auto surface = os::GLSurface::create(4, 4);
    auto maker = os::GLContext::create(1);
    auto drawer = os::GLContext::create(1);
    ASSERT_TRUE(surface && maker && drawer);
    ASSERT_TRUE(maker->makeCurrent(*surface));
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    const uint8_t green[4 * 4] = {0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255};
    // Without mipmaps the default minification filter would leave the texture incomplete, so it
    // would not draw.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, green);
    // Finishes the upload before another context uses the texture.
    glFinish();

    ASSERT_TRUE(drawer->makeCurrent(*surface));
    EXPECT_TRUE(glIsTexture(texture));
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    DrawTexturedQuad(texture);
    std::vector<uint8_t> rgba = surface->readRGBA();
    ASSERT_EQ(rgba.size(), 64u);
    // Green at (1, 1) rather than the red clear shows the shared texture drew under the second
    // context.
    EXPECT_EQ(PixelAt(rgba, 4, 1, 1)[0], 0);
    EXPECT_EQ(PixelAt(rgba, 4, 1, 1)[1], 255);
    glDeleteTextures(1, &texture);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GLContextTest, QuadAtTopLeftReadsBackAtTopLeftAndWritesPng) {
    auto surface = os::GLSurface::create(20, 10);
    auto context = os::GLContext::create(1);
    ASSERT_TRUE(surface && context);
    ASSERT_TRUE(context->makeCurrent(*surface));
    glViewport(0, 0, 20, 10);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // With top at 0 the quad at 0..5 lands in the top-left corner, which readRGBA's row flip must
    // keep at the top.
    glOrthof(0, 20, 10, 0, -1, 1); // y grows downwards, as pages do
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    const GLfloat quad[] = {0, 0, 5, 0, 0, 5, 5, 5};
    glColor4f(1, 0, 0, 1);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(2, GL_FLOAT, 0, quad);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glDisableClientState(GL_VERTEX_ARRAY);

    std::vector<uint8_t> rgba = surface->readRGBA();
    ASSERT_EQ(rgba.size(), 20u * 10u * 4u);
    const uint8_t* topLeft = PixelAt(rgba, 20, 1, 1);
    const uint8_t* bottomRight = PixelAt(rgba, 20, 18, 8);
    const uint8_t* bottomLeft = PixelAt(rgba, 20, 1, 8);
    EXPECT_EQ(topLeft[0], 255);
    EXPECT_EQ(topLeft[3], 255);
    // Bottom pixels keep the transparent clear, so the quad was not drawn flipped.
    EXPECT_EQ(bottomRight[3], 0);
    EXPECT_EQ(bottomLeft[3], 0);

    // Artifacts go under the build directory when it is given, else under the working directory.
    const char* binaryDir = std::getenv("QV_BINARY_DIR");
    std::filesystem::path dir = std::filesystem::path(binaryDir ? binaryDir : ".") / "test-artifacts";
    std::filesystem::create_directories(dir);
    std::filesystem::path png = dir / "gl_context_top_left.png";
    ASSERT_TRUE(surface->writePNG(png.string()));
    std::ifstream in(png, std::ios::binary);
    char magic[8] = {};
    in.read(magic, 8);
    // Checks the file begins with the eight-byte PNG signature.
    EXPECT_EQ(std::memcmp(magic, "\x89PNG\r\n\x1a\n", 8), 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GLContextTest, ReadbackNeedsItsSurfaceCurrentAndSizesAreBounded) {
    auto a = os::GLSurface::create(4, 4);
    auto b = os::GLSurface::create(4, 4);
    auto context = os::GLContext::create(1);
    ASSERT_TRUE(a && b && context);
    EXPECT_TRUE(a->readRGBA().empty()); // nothing current
    ASSERT_TRUE(context->makeCurrent(*a));
    EXPECT_TRUE(b->readRGBA().empty()); // another surface is current
    EXPECT_EQ(a->readRGBA().size(), 64u);

    EXPECT_EQ(os::GLSurface::create(0, 4), nullptr);
    // 100000 exceeds the 8192-pixel bound on each side.
    EXPECT_EQ(os::GLSurface::create(4, 100000), nullptr);
    EXPECT_EQ(os::GLContext::create(3), nullptr);
    // Valid pixels, but Cairo cannot create a file in a missing directory.
    EXPECT_FALSE(os::GLSurface::writePNG("/nonexistent-dir/x.png", a->readRGBA().data(), 4, 4));

    // Released first because resizing destroys the pbuffer a current context would still draw
    // into.
    os::GLContext::releaseCurrent();
    ASSERT_TRUE(b->resize(30, 12));
    // A rejected size leaves the earlier 30 x 12 size in place.
    EXPECT_FALSE(b->resize(0, 12));
    EXPECT_EQ(b->width(), 30);
    ASSERT_TRUE(context->makeCurrent(*b));
    EXPECT_EQ(b->readRGBA().size(), 30u * 12u * 4u);
}

TEST_F(GLContextTest, ContextMovesToAnotherThreadAfterRelease) {
    auto surface = os::GLSurface::create(4, 4);
    auto context = os::GLContext::create(1);
    ASSERT_TRUE(surface && context);
    ASSERT_TRUE(context->makeCurrent(*surface));
    // Released here first, since a context is current on one thread at a time.
    os::GLContext::releaseCurrent();
    std::vector<uint8_t> seen;
    std::thread worker([&] {
        if (context->makeCurrent(*surface)) {
            glClearColor(0, 1, 0, 1);
            glClear(GL_COLOR_BUFFER_BIT);
            seen = surface->readRGBA();
            os::GLContext::releaseCurrent();
        }
    });
    worker.join();
    ASSERT_EQ(seen.size(), 64u);
    EXPECT_EQ(PixelAt(seen, 4, 2, 2)[1], 255);
    // The worker released the context, and current state is per thread, so the main thread sees it
    // not current.
    EXPECT_FALSE(context->isCurrent());
}

} // namespace gl_context_test
