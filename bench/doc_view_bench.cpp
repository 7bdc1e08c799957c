// The document view on the real engine and Mesa, 1024x768 points at scale 2
// (2048x1536 pixels):
// - a page switch of a page with 200 annotations until its first frame is
//   read back into the view and the annotations are rendered, beside the
//   engine drawing the same page into a GL surface read back the same way
//   plus Cairo drawing the same annotations (goal: within 1.2x);
// - 100 pinch steps, each redrawn and read back, beside 100 plain readbacks
//   of the same size (goal: within 2x).
#include <benchmark/benchmark.h>

#include <GLES/gl.h>
#include <cairo.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bench/versus.h"
#include "kit/docview/qv_doc_view.h"
#include "kit/slides/player/player_pages_test_util.h"
#include "os/gl/gl_context.h"
#include "os/log.h"
#include "os/run_loop.h"
#include "os/view/screen.h"

namespace {

constexpr int kDocAnnos = 200;

// Runs fn on the main run loop (view code checks it runs there).
void onMain(const std::function<void()>& fn) {
    bool done = false;
    os::RunLoop::main().post([&] {
        fn();
        done = true;
    });
    os::RunLoop::main().runUntil([&] { return done; }, std::chrono::minutes(10));
}

const std::string& docPagePath() {
    static const std::string path = [] {
        std::string p = (std::filesystem::temp_directory_path() / "qv_doc_view_bench.swf").string();
        std::vector<uint8_t> bytes = slidestest::MakeClipPage(255, 255, 255);
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return p;
    }();
    return path;
}

os::Rect annoRect(int i) {
    return os::Rect((i * 37) % 340, (i * 53) % 250, 20 + i % 40, 15 + i % 30);
}

std::shared_ptr<QVDocPage> docPage() {
    auto page = std::make_shared<QVDocPage>();
    page->filePath = docPagePath();
    page->pageWidth = 400;
    page->pageHeight = 300;
    page->pageID = 1;
    page->docID = 1;
    for (int i = 0; i < kDocAnnos; ++i) {
        auto rect = std::make_shared<QVAnnoRect>();
        rect->type = QVDocumentAnnoTypeRect;
        rect->annoID = i + 1;
        rect->rect = annoRect(i);
        rect->lineSize = 4;
        rect->lineColor = os::Color::rgba(1, 0, 0);
        page->annosArray.push_back(rect);
    }
    return page;
}

// A current OpenGL ES 1.1 context on a 2048 x 1536 surface; false when none.
struct ReferenceSurface {
    std::unique_ptr<os::GLContext> context = os::GLContext::create(1);
    std::unique_ptr<os::GLSurface> surface = os::GLSurface::create(2048, 1536);
    bool current() { return context && surface && context->makeCurrent(*surface); }
    ~ReferenceSurface() { os::GLContext::releaseCurrent(); }
};

void quiet() {
    os::setLogSink([](const std::string&) {});
    os::Screen::main().setScale(2.0);
}

// A 1024 x 768 document view, or none (and the benchmark skipped) without
// an EGL display. On the main run loop.
std::shared_ptr<QVDocView> benchView(benchmark::State& state) {
    if (!os::GLContext::available()) {
        state.SkipWithError("no surfaceless EGL display");
        return nullptr;
    }
    return QVDocView::make(os::Rect(0, 0, 1024, 768));
}

void Ref_EngineDrawAndCairoAnnos(benchmark::State& state) {
    quiet();
    onMain([&] {
        ReferenceSurface gl;
        if (!gl.current()) {
            state.SkipWithError("no OpenGL ES 1.1 context");
            return;
        }
        SwfPlayerBase* engine = QVSwfPlayer::sharedSwfPlayer()->engine();
        // 400 x 300 units at 2.56 points each: the whole-page fit of 1024 x 768.
        const double k = 2.56 * 2;
        for (auto _ : state) {
            engine->OpenFile(docPagePath().c_str(), nullptr, 0);
            glClearColor(0, 0, 0, 0);
            glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
            engine->SetViewPort(0, 0, 2048, 1536);
            engine->Draw(nullptr);
            benchmark::DoNotOptimize(gl.surface->readRGBA());
            cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 2048, 1536);
            cairo_t* cr = cairo_create(s);
            cairo_set_source_rgba(cr, 1, 0, 0, 1);
            cairo_set_line_width(cr, 4);
            for (int i = 0; i < kDocAnnos; ++i) {
                os::Rect r = annoRect(i);
                cairo_rectangle(cr, r.origin.x * k, r.origin.y * k, r.size.width * k, r.size.height * k);
                cairo_stroke(cr);
            }
            cairo_surface_flush(s);
            cairo_destroy(cr);
            cairo_surface_destroy(s);
        }
    });
}
BENCHMARK(Ref_EngineDrawAndCairoAnnos)->Unit(benchmark::kMillisecond)->UseRealTime();

void DocViewSwitchPage(benchmark::State& state) {
    quiet();
    Versus(state, "Ref_EngineDrawAndCairoAnnos", 1.2);
    onMain([&] {
        auto view = benchView(state);
        if (!view)
            return;
        std::shared_ptr<QVDocPage> page = docPage();
        for (auto _ : state) {
            view->switchPage(page, 0);
            view->glkView()->display();
            os::ImageContext annos(view->annosView()->bounds().size, false, 2.0);
            view->annosView()->layer().renderInContext(annos.context());
            benchmark::DoNotOptimize(annos.image());
        }
    });
}
BENCHMARK(DocViewSwitchPage)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr int kZoomSteps = 100;

void Ref_ReadPixels(benchmark::State& state) {
    quiet();
    onMain([&] {
        ReferenceSurface gl;
        if (!gl.current()) {
            state.SkipWithError("no OpenGL ES 1.1 context");
            return;
        }
        std::vector<uint8_t> pixels(2048u * 1536u * 4u);
        for (auto _ : state) {
            for (int i = 0; i < kZoomSteps; ++i) {
                glReadPixels(0, 0, 2048, 1536, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
                benchmark::DoNotOptimize(pixels.data());
            }
        }
    });
}
BENCHMARK(Ref_ReadPixels)->Unit(benchmark::kMillisecond)->UseRealTime();

void DocViewPinchZoom(benchmark::State& state) {
    quiet();
    Versus(state, "Ref_ReadPixels", 2.0);
    onMain([&] {
        auto view = benchView(state);
        if (!view)
            return;
        view->switchPage(docPage(), 0);
        for (auto _ : state) {
            view->pinchGes()->drive(os::GestureState::Began, {512, 384}, 2, 1.0);
            for (int i = 0; i < kZoomSteps; ++i) {
                // In and out by turns, so the zoom stays below the GL maximum.
                view->pinchGes()->drive(os::GestureState::Changed, {512, 384}, 2, i % 2 ? 1.0 : 1.2);
                view->glkView()->display();
            }
            view->pinchGes()->drive(os::GestureState::Ended, {512, 384}, 2, 1.0);
        }
    });
}
BENCHMARK(DocViewPinchZoom)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
