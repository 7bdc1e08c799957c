// Test support (header only, tests and benchmarks): document views made on
// the main run loop over the real slide engine, page files written to a
// private folder (a SWF page of three coloured squares, a JFIF JPEG, a 24-bit
// BMP, an Exif-headed JPEG, garbage), a recording delegate whose events go to
// the same list as the view's log lines, and pixel reads of the page surface.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kit/docview/qv_doc_view.h"
#include "kit/slides/player/player_pages_test_util.h"
#include "os/gl/gl_context.h"
#include "os/log.h"
#include "os/paths.h"
#include "os/view/screen.h"
#include "os/view/window.h"
#include "testing/main_thread.h"
#include "testing/peer_process.h"

namespace docviewtest {

// The build tree: $QV_BINARY_DIR (ctest sets it), else the tree above the
// module's own folder, where ctest runs the tests.
inline std::string BuildDir() {
    if (const char* binary = std::getenv("QV_BINARY_DIR"))
        return binary;
    return "../..";
}

// Page files: the SWF page is 400 x 300 units with a red square at (20, 40),
// a green one at (150, 40) and a blue one at (280, 40), 100 units each, on
// white; the pictures are 64 x 48 pixels of one colour.
struct PageFiles {
    std::string dir, swf, jfif, bmp, exif, garbage;
};

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A bottom-up 24-bit BMP of one colour.
inline std::vector<uint8_t> SolidBmp(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
    const int row = (width * 3 + 3) & ~3;
    const uint32_t size = 54u + static_cast<uint32_t>(row * height);
    std::vector<uint8_t> out(size, 0);
    auto u32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    };
    out[0] = 'B';
    out[1] = 'M';
    u32(2, size);
    u32(10, 54);
    u32(14, 40);
    u32(18, static_cast<uint32_t>(width));
    u32(22, static_cast<uint32_t>(height));
    out[26] = 1;
    out[28] = 24;
    u32(34, static_cast<uint32_t>(row * height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const size_t at = 54 + static_cast<size_t>(y * row + x * 3);
            out[at] = b;
            out[at + 1] = g;
            out[at + 2] = r;
        }
    return out;
}

// A baseline JFIF JPEG of one colour made by cjpeg (empty when it fails).
inline std::vector<uint8_t> SolidJpeg(const std::string& dir, int width, int height, uint8_t r, uint8_t g,
                                      uint8_t b) {
    const std::string ppm = dir + "/solid.ppm";
    FILE* f = std::fopen(ppm.c_str(), "wb");
    if (!f)
        return {};
    std::fprintf(f, "P6\n%d %d\n255\n", width, height);
    for (int i = 0; i < width * height; ++i) {
        std::fputc(r, f);
        std::fputc(g, f);
        std::fputc(b, f);
    }
    std::fclose(f);
    const std::string jpg = dir + "/solid.jpg";
    if (std::system(
            ("cjpeg -baseline -quality 95 -outfile '" + jpg + "' '" + ppm + "' >/dev/null 2>&1").c_str()) !=
        0)
        return {};
    return ReadBytes(jpg);
}

inline PageFiles MakePageFiles() {
    PageFiles files;
    files.dir = qvtest::MakeTempDir("qv_docview_");
    if (files.dir.empty())
        return files;
    files.swf = files.dir + "/page.swf";
    WriteBytes(files.swf, slidestest::MakeClipPage(255, 255, 255));
    std::vector<uint8_t> jpeg = SolidJpeg(files.dir, 64, 48, 200, 100, 50);
    files.jfif = files.dir + "/page.jpg";
    WriteBytes(files.jfif, jpeg);
    if (jpeg.size() > 4)
        jpeg[3] = 0xE1; // APP0 becomes APP1, as an Exif header starts
    files.exif = files.dir + "/exif.jpg";
    WriteBytes(files.exif, jpeg);
    files.bmp = files.dir + "/page.bmp";
    WriteBytes(files.bmp, SolidBmp(64, 48, 30, 60, 220));
    files.garbage = files.dir + "/garbage.swf";
    WriteBytes(files.garbage, std::vector<uint8_t>(64, 0x5A));
    return files;
}

inline std::shared_ptr<QVDocPage> Page(const std::string& path, int32_t width = 400, int32_t height = 300,
                                       uint32_t pageID = 7, uint32_t docID = 3) {
    auto page = std::make_shared<QVDocPage>();
    page->filePath = path;
    page->pageWidth = width;
    page->pageHeight = height;
    page->pageID = pageID;
    page->docID = docID;
    return page;
}

class DocViewFixture : public ::testing::Test {
protected:
    void SetUp() override {
        m_oldSink = os::setLogSink([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_events.push_back(line);
        });
        os::Screen::main().setScale(2.0);
        // The build tree's bundle with the marker images.
        os::paths::setResourcesDirectory(BuildDir() + "/resources");
        os::setGLMaxViewportCap(os::kGLDefaultMaxViewportCap);
        if (!os::GLContext::available())
            GTEST_SKIP() << "no surfaceless EGL display";
        m_files = MakePageFiles();
        ASSERT_FALSE(m_files.dir.empty());
    }
    void TearDown() override {
        qvRunOnMain([&] {
            m_window.reset();
            m_views.clear();
        });
        qvtest::RemoveTree(m_files.dir);
        os::setGLMaxViewportCap(os::kGLDefaultMaxViewportCap);
        os::paths::setResourcesDirectory("");
        os::setLogSink(m_oldSink);
    }

    // A view in a window at the origin, made on the main thread.
    std::shared_ptr<QVDocView> MakeView(double width = 800, double height = 600) {
        std::shared_ptr<QVDocView> view;
        qvRunOnMain([&] {
            view = QVDocView::make(os::Rect(0, 0, width, height));
            if (!m_window)
                m_window = std::make_shared<os::Window>(os::Rect(0, 0, width, height));
            m_window->addSubview(view);
        });
        m_views.push_back(view);
        return view;
    }
    // Shows the page on the main thread and serves the loop until drawn.
    void Switch(const std::shared_ptr<QVDocView>& view, const std::shared_ptr<QVDocPage>& page,
                int32_t step = 0) {
        qvRunOnMain([&] { view->switchPage(page, step); });
        Drawn(view);
    }
    void Drawn(const std::shared_ptr<QVDocView>& view) {
        ASSERT_TRUE(qvServeMainUntil([&] { return !view->glkView()->needsDisplay(); }));
    }

    void Note(const std::string& event) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(event);
    }
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    void ClearEvents() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.clear();
    }
    int Count(const std::string& text) {
        int n = 0;
        for (const std::string& e : Events())
            n += e.find(text) != std::string::npos;
        return n;
    }
    // The events holding one of the needles, in order, each reduced to its needle.
    std::vector<std::string> Trace(const std::vector<std::string>& needles) {
        std::vector<std::string> out;
        for (const std::string& e : Events())
            for (const std::string& n : needles)
                if (e.find(n) != std::string::npos) {
                    out.push_back(n);
                    break;
                }
        return out;
    }

    // The page surface's pixel at (x, y) in pixels, as 0..255 RGB.
    static std::vector<int> Pixel(const std::shared_ptr<QVDocView>& view, int x, int y) {
        const auto& image = view->glkView()->layer().contents();
        if (!image)
            return {};
        os::Color c = image->pixelAt(x, y);
        return {int(c.red * 255 + 0.5), int(c.green * 255 + 0.5), int(c.blue * 255 + 0.5)};
    }
    static ::testing::AssertionResult Near(const std::vector<int>& got, const std::vector<int>& want,
                                           int tolerance = 6) {
        if (got.size() != 3)
            return ::testing::AssertionFailure() << "no pixel";
        for (size_t i = 0; i < 3; ++i)
            if (std::abs(got[i] - want[i]) > tolerance)
                return ::testing::AssertionFailure()
                       << got[0] << " " << got[1] << " " << got[2] << " instead of " << want[0] << " "
                       << want[1] << " " << want[2];
        return ::testing::AssertionSuccess();
    }
    static std::string ArtifactPath(const std::string& name) {
        std::filesystem::path dir = std::filesystem::path(BuildDir()) / "test-artifacts";
        std::filesystem::create_directories(dir);
        return (dir / name).string();
    }

    PageFiles m_files;
    std::shared_ptr<os::Window> m_window;
    std::vector<std::shared_ptr<QVDocView>> m_views;
    std::mutex m_mutex;
    std::vector<std::string> m_events;
    os::LogSink m_oldSink;
};

} // namespace docviewtest
