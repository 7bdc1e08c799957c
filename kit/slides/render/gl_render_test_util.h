// Test support (header only, tests only): an OpenGL ES 1.1 context and an
// offscreen surface from os/gl with an ogl_render_handler made current, for
// checks that read pixels back. Tests skip when no surfaceless EGL exists.
// TearDown frees the page resources while the handler is still current (so
// bitmaps are deleted through it) and fails the test on any pending GL error.
#pragma once

#include <GLES/gl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kit/slides/render/ogl_render_handler.h"
#include "kit/slides/swf/movie_def_impl.h"
#include "os/gl/gl_context.h"

namespace slidestest {

class GLRenderFixture : public ::testing::Test {
protected:
    // Pixels of the surface; frames are 20 twips per pixel by default.
    static constexpr int kGLWidth = 400;
    static constexpr int kGLHeight = 300;

    void SetUp() override {
        m_context = os::GLContext::create(1);
        m_surface = os::GLSurface::create(kGLWidth, kGLHeight);
        if (!m_context || !m_surface || !m_context->makeCurrent(*m_surface)) {
            GTEST_SKIP() << "no OpenGL ES 1.1 context on a surfaceless EGL display";
        }
        glViewport(0, 0, kGLWidth, kGLHeight);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        render::set_render_handler(&m_handler);
    }

    void TearDown() override {
        if (!m_context) {
            return;
        }
        free_all_resource();
        m_handler.reset_all_texture();
        m_handler.free_all_texture();
        render::set_render_handler(nullptr);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        os::GLContext::releaseCurrent();
    }

    // A frame of kGLWidth × 20 by kGLHeight × 20 twips over the whole surface.
    void BeginFrame() {
        render::set_viewport(0, 0, kGLWidth, kGLHeight);
        render::begin_display(swf_color(0, 0, 0, 0), 0, 0, kGLWidth, kGLHeight, 0, kGLWidth * 20.0f, 0,
                              kGLHeight * 20.0f);
    }
    // Ends the frame and checks that the GL reported no error in it.
    void EndFrame() {
        render::end_display();
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }

    std::vector<uint8_t> Read() {
        m_pixels = m_surface->readRGBA();
        return m_pixels;
    }
    // RGBA of pixel (x, y) of the last Read, top-down.
    std::vector<int> Pixel(int x, int y) const {
        const size_t at = (static_cast<size_t>(y) * kGLWidth + static_cast<size_t>(x)) * 4;
        if (at + 4 > m_pixels.size()) {
            return {};
        }
        return {m_pixels[at], m_pixels[at + 1], m_pixels[at + 2], m_pixels[at + 3]};
    }
    // Whether pixel (x, y) is within tolerance of the colour.
    ::testing::AssertionResult Near(int x, int y, std::vector<int> rgba, int tolerance = 3) const {
        std::vector<int> p = Pixel(x, y);
        if (p.size() != 4) {
            return ::testing::AssertionFailure() << "no pixel at " << x << "," << y;
        }
        for (int c = 0; c < 4; ++c) {
            if (std::abs(p[c] - rgba[c]) > tolerance) {
                return ::testing::AssertionFailure()
                       << "pixel " << x << "," << y << " is " << p[0] << " " << p[1] << " " << p[2] << " "
                       << p[3] << ", expected " << rgba[0] << " " << rgba[1] << " " << rgba[2] << " "
                       << rgba[3];
            }
        }
        return ::testing::AssertionSuccess();
    }

    // Keeps the surface as a PNG under $QV_BINARY_DIR/test-artifacts/.
    void KeepPng(const std::string& name) {
        const char* binary_dir = std::getenv("QV_BINARY_DIR");
        std::filesystem::path dir = std::filesystem::path(binary_dir ? binary_dir : ".") / "test-artifacts";
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        m_surface->writePNG((dir / (name + ".png")).string());
    }

    ogl_render_handler m_handler;
    std::unique_ptr<os::GLContext> m_context;
    std::unique_ptr<os::GLSurface> m_surface;
    std::vector<uint8_t> m_pixels;
};

// A rectangle as a 4-vertex triangle strip in twips.
inline std::vector<float> RectStrip(float x0, float y0, float x1, float y1) {
    return {x0, y0, x1, y0, x0, y1, x1, y1};
}

} // namespace slidestest
