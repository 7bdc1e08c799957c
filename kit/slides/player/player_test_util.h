// Test support (header only, tests only): the slide player drawing into an
// OpenGL ES 1.1 offscreen surface, with a recording sink, and pixel checks.
// Used on the test's thread.
#pragma once

#include <GLES/gl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kit/slides/player/player_pages_test_util.h"
#include "kit/slides/player/swf_player_impl.h"
#include "kit/slides/swf/swf_fixtures_test_util.h"
#include "os/gl/gl_context.h"

namespace slidestest {

// A private temporary folder for the player's test files, removed when the
// test binary ends (the engine's generated fixture set is not needed).
inline const std::string& PlayerTempDir() {
    // Function-local statics, so the folder is made once per process on the first call, and both
    // objects last until exit; later calls return the same string.
    static FixtureFolder folder;
    // The lambda runs only once. If mkdtemp fails it returns an empty string and folder.path is
    // never assigned, so every caller gets "" from then on.
    static std::string dir = [] {
        // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable array
        // rather than a string literal.
        char pattern[] = "/tmp/slides_player_XXXXXX";
        if (!mkdtemp(pattern)) {
            return std::string();
        }
        // Recording the created name in the folder ties the directory to the folder object's
        // end-of-binary removal.
        folder.path = pattern;
        return folder.path;
    }();
    return dir;
}

// A player drawing into a 400 x 300 offscreen surface (skips without EGL).
class PlayerFixture : public ::testing::Test {
protected:
    // These sizes set the surface, the player's viewport and the row stride Pixel uses, so the
    // three always agree.
    static constexpr int kPlayerWidth = 400;
    static constexpr int kPlayerHeight = 300;

    void SetUp() override {
        m_context = os::GLContext::create(1);
        m_surface = os::GLSurface::create(kPlayerWidth, kPlayerHeight);
        // GTEST_SKIP only returns from SetUp. The body is not run, m_player stays null and
        // TearDown still runs, possibly with a context that was created but never made current.
        if (!m_context || !m_surface || !m_context->makeCurrent(*m_surface)) {
            GTEST_SKIP() << "no OpenGL ES 1.1 context on a surfaceless EGL display";
        }
        // The cast lets tests reach SwfPlayerImpl's members. The unique_ptr frees the player with
        // plain delete, not DestorySwfPlayer.
        m_player.reset(static_cast<SwfPlayerImpl*>(CreateSwfPlayer()));
        // The sink is set before the viewport and any open, so every callback from the start is
        // recorded.
        m_player->SetSink(&m_sink);
        m_player->SetViewPort(0, 0, kPlayerWidth, kPlayerHeight);
    }
    void TearDown() override {
        // The player is destroyed first, while the context is still current; only then is the GL
        // error state checked and the context released.
        m_player.reset();
        if (m_context) {
            // Any GL error the test left pending fails the test here.
            EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
            os::GLContext::releaseCurrent();
        }
    }

    // OpenFile takes non-const pointers, hence the casts. With the default xml the pointer is to
    // an empty buffer of size 0. Id 7 is the id the tests expect in log lines as "(7)".
    bool Open(const std::vector<uint8_t>& page, const std::string& xml = "", int id = 7) {
        return m_player->OpenFile(const_cast<uint8_t*>(page.data()), static_cast<int>(page.size()),
                                  const_cast<char*>(xml.data()), static_cast<int>(xml.size()), id);
    }

    void DrawAndRead() {
        m_player->Draw(nullptr);
        m_pixels = m_surface->readRGBA();
    }
    std::vector<int> Pixel(int x, int y) const {
        // Row-major RGBA, 4 bytes per pixel; for example (10, 2) starts at (2 * 400 + 10) * 4 =
        // 3240.
        const size_t at = (static_cast<size_t>(y) * kPlayerWidth + static_cast<size_t>(x)) * 4;
        // Before DrawAndRead, or for a point past the buffer, the result is empty, and Near
        // reports "no pixel".
        if (at + 4 > m_pixels.size()) {
            return {};
        }
        // Alpha is dropped; only R, G and B are compared.
        return {m_pixels[at], m_pixels[at + 1], m_pixels[at + 2]};
    }
    ::testing::AssertionResult Near(int x, int y, std::vector<int> rgb, int tolerance = 4) const {
        std::vector<int> p = Pixel(x, y);
        if (p.size() != 3) {
            return ::testing::AssertionFailure() << "no pixel at " << x << "," << y;
        }
        for (int c = 0; c < 3; ++c) {
            if (std::abs(p[c] - rgb[static_cast<size_t>(c)]) > tolerance) {
                return ::testing::AssertionFailure()
                       << "pixel " << x << "," << y << " is " << p[0] << " " << p[1] << " " << p[2]
                       << ", expected " << rgb[0] << " " << rgb[1] << " " << rgb[2];
            }
        }
        return ::testing::AssertionSuccess();
    }
    void KeepPng(const std::string& name) {
        const char* binary_dir = std::getenv("QV_BINARY_DIR");
        // Images go to QV_BINARY_DIR/test-artifacts, or ./test-artifacts when the variable is
        // unset. An error creating the directory is kept in ec and not checked.
        std::filesystem::path dir = std::filesystem::path(binary_dir ? binary_dir : ".") / "test-artifacts";
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        m_surface->writePNG((dir / (name + ".png")).string());
    }

    std::unique_ptr<os::GLContext> m_context;
    std::unique_ptr<os::GLSurface> m_surface;
    RecordingSink m_sink;
    std::unique_ptr<SwfPlayerImpl> m_player;
    // Filled only by DrawAndRead, as 4 bytes per pixel.
    std::vector<uint8_t> m_pixels;
};

} // namespace slidestest
