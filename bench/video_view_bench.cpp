// 1080p frames through QVSDLGLView::display (upload, draw, read-back present)
// on llvmpipe, each row beside its Ref_ row: the same frames converted to
// BGRA with libswscale in this binary. Milliseconds per frame. Beside them,
// the bare GL work of each frame (Ref_GLDraw: the same renderer uploading
// and drawing into a 1080p surface until glFinish, no view, no read-back)
// shows how much of the view's time is llvmpipe's own.
#include <benchmark/benchmark.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <vector>

#include "bench/on_main.h"
#include "bench/versus.h"
#include "kit/av/display/qv_gl_render.h"
#include "kit/av/display/qv_sdl_gl_view.h"
#include "os/gl/gl_context.h"
#include "os/view/screen.h"

namespace {

// Every buffer below is 1920×1080, so all three rows of a format work on the same pixel count.
constexpr int kW = 1920, kH = 1080;

// The vectors own the plane bytes and buffer only points into them, so a Frame must outlive every
// draw or conversion of its buffer.
struct Frame {
    std::vector<uint8_t> y, u, v;
    std::shared_ptr<QVGLBuffer> buffer = QVGLBuffer::init();
};

// For I420, u and v are separate quarter-size planes with a pitch of 960. For any other format, u
// holds one interleaved chroma plane of 1920 bytes by 540 rows and v stays empty.
Frame MakeFrame(uint32_t format) {
    Frame f;
    f.y.assign(static_cast<size_t>(kW) * kH, 0);
    for (size_t i = 0; i < f.y.size(); ++i)
        f.y[i] = static_cast<uint8_t>(16 + (i % kW) * 219 / kW);
    QVGLBuffer& b = *f.buffer;
    b.w = kW;
    b.h = kH;
    b.format = format;
    b.pixels[0] = f.y.data();
    b.pitches[0] = kW;
    if (format == kQVGLFormatI420) {
        f.u.assign(static_cast<size_t>(kW / 2) * (kH / 2), 90);
        f.v.assign(static_cast<size_t>(kW / 2) * (kH / 2), 200);
        b.pixels[1] = f.u.data();
        b.pixels[2] = f.v.data();
        b.pitches[1] = b.pitches[2] = kW / 2;
    } else {
        f.u.assign(static_cast<size_t>(kW) * (kH / 2), 128);
        b.pixels[1] = f.u.data();
        b.pitches[1] = kW;
    }
    return f;
}

void DisplayFrames(benchmark::State& state, uint32_t format, const char* reference) {
    os::Screen::main().setScale(1.0);
    Frame frame = MakeFrame(format);
    qvbench::OnMain(std::chrono::minutes(10), [&] {
        auto view = std::make_shared<QVSDLGLView>(os::Rect(0, 0, kW, kH));
        view->display(frame.buffer); // the renderer is made once, outside the loop
        for (auto _ : state)
            view->display(frame.buffer);
        // The display before the loop and at least one timed display must both have presented;
        // otherwise the row measured nothing.
        if (view->presentCount() < 2)
            state.SkipWithError("nothing was drawn (no EGL display?)");
    });
    // Sets this row beside the swscale reference passed in and the bare-GL reference of the same
    // format.
    Versus(state, {reference, format == kQVGLFormatI420 ? "Ref_GLDrawI420" : "Ref_GLDrawNV12"}, 2.0);
    state.SetItemsProcessed(state.iterations());
}

void DrawFramesBare(benchmark::State& state, uint32_t format) {
    Frame frame = MakeFrame(format);
    // If the context, the surface or makeCurrent fails, the row is skipped and no renderer is
    // made.
    std::unique_ptr<os::GLContext> context = os::GLContext::create(2);
    std::unique_ptr<os::GLSurface> surface = os::GLSurface::create(kW, kH);
    if (!context || !surface || !context->makeCurrent(*surface)) {
        state.SkipWithError("no EGL display");
        return;
    }
    std::unique_ptr<QVGLRender> render;
    if (format == kQVGLFormatI420)
        render = QVGLRender::create<QVYUVRenderI420>();
    else
        render = QVGLRender::create<QVYUVRenderNV12>();
    if (!render || !render->useShader()) {
        state.SkipWithError("the renderer could not be made");
    } else {
        render->setGravity(1, kW, kH);
        glViewport(0, 0, kW, kH);
        // The first upload and draw stay outside the timing, just as the view row displays once
        // before its loop.
        render->renderBuffer(frame.buffer.get());
        // glFinish blocks until llvmpipe has finished the draw, so each iteration times completed
        // work rather than queued commands.
        glFinish();
        for (auto _ : state) {
            render->renderBuffer(frame.buffer.get());
            glFinish();
        }
        state.SetItemsProcessed(state.iterations());
    }
    // The renderer is reset while its context is still current, ahead of releaseCurrent.
    if (render)
        render->reset();
    os::GLContext::releaseCurrent();
}

void ConvertFrames(benchmark::State& state, uint32_t format) {
    Frame frame = MakeFrame(format);
    const AVPixelFormat src = format == kQVGLFormatI420 ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_NV12;
    SwsContext* sws =
        sws_getContext(kW, kH, src, kW, kH, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    std::vector<uint8_t> out(static_cast<size_t>(kW) * kH * 4);
    // For NV12, v is empty, so the third plane is null and u carries the interleaved UV bytes.
    const uint8_t* planes[4] = {frame.y.data(), frame.u.data(), frame.v.empty() ? nullptr : frame.v.data(),
                                nullptr};
    // The NV12 UV stride is 1920 bytes (960 U/V pairs per row); for NV12 swscale reads no third
    // plane, so its stride of 960 goes unused.
    const int strides[4] = {kW, format == kQVGLFormatI420 ? kW / 2 : kW, kW / 2, 0};
    uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
    // BGRA is 4 bytes per pixel, so one output row is 1920*4 = 7680 bytes.
    const int dstStride[4] = {kW * 4, 0, 0, 0};
    for (auto _ : state) {
        sws_scale(sws, planes, strides, 0, kH, dst, dstStride);
        benchmark::DoNotOptimize(out.data());
    }
    sws_freeContext(sws);
    state.SetItemsProcessed(state.iterations());
}

void DisplayI420(benchmark::State& state) {
    DisplayFrames(state, kQVGLFormatI420, "Ref_SwscaleI420");
}
void DisplayNV12(benchmark::State& state) {
    DisplayFrames(state, kQVGLFormatNV12, "Ref_SwscaleNV12");
}
void Ref_SwscaleI420(benchmark::State& state) {
    ConvertFrames(state, kQVGLFormatI420);
}
void Ref_SwscaleNV12(benchmark::State& state) {
    ConvertFrames(state, kQVGLFormatNV12);
}
void Ref_GLDrawI420(benchmark::State& state) {
    DrawFramesBare(state, kQVGLFormatI420);
}
void Ref_GLDrawNV12(benchmark::State& state) {
    DrawFramesBare(state, kQVGLFormatNV12);
}

// Real time is used because the view rows run their loop through qvbench::OnMain, so the time must
// be wall time rather than this thread's CPU.
BENCHMARK(DisplayI420)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Ref_SwscaleI420)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Ref_GLDrawI420)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DisplayNV12)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Ref_SwscaleNV12)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Ref_GLDrawNV12)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
