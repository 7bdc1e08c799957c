// One animation tick of the slide player on a page of three named clips with
// 60 effects (groups of a Wheel, a Circle and a Fade), a Dissolve transition
// of 24 frames between them: CallOnTimer alone, and CallOnTimer with Draw at
// 1024x768 on llvmpipe (run with LP_NUM_THREADS=2), beside raw GL clearing and
// drawing the same covers and masks as one batched triangle strip (Ref_).
// Goal: the draw within 1.5x of the raw GL, tick plus draw under 16.5 ms
// (a quarter of the host's 66 ms tick).
#include <GLES/gl.h>
#include <benchmark/benchmark.h>
#include <ext/stdio_filebuf.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "bench/versus.h"
#include "kit/slides/player/player_pages_test_util.h"
#include "kit/slides/player/swf_player_impl.h"
#include "os/gl/gl_context.h"

namespace {

struct TickSetup {
    std::unique_ptr<os::GLContext> context;
    std::unique_ptr<os::GLSurface> surface;
    slidestest::RecordingSink sink; // outlives the player, which calls it while closing
    std::unique_ptr<SwfPlayerImpl> player;
    int group = 0;

    bool Open() {
        context = os::GLContext::create(1);
        surface = os::GLSurface::create(1024, 768);
        if (!context || !surface || !context->makeCurrent(*surface)) {
            return false;
        }
        player.reset(static_cast<SwfPlayerImpl*>(CreateSwfPlayer()));
        player->SetSink(&sink);
        player->SetViewPort(0, 0, 1024, 768);
        std::string effects;
        for (int i = 0; i < 20; ++i) {
            effects += slidestest::Effect("mc_1", "Wheel", "", "<Amount>4</Amount>") +
                       slidestest::Effect("mc_2", "Circle", "WithPrevious", "<Direction>In</Direction>") +
                       slidestest::Effect("mc_3", "Fade", "AfterPrevious");
        }
        std::vector<uint8_t> page = slidestest::MakeClipPage();
        const std::string xml = slidestest::SlideXml("Dissolve", true, effects);
        return player->OpenFile(page.data(), static_cast<int>(page.size()), const_cast<char*>(xml.data()),
                                static_cast<int>(xml.size()), 1);
    }
    // One host tick; a finished span moves on to the next group, the
    // transition (24 frames) among them.
    void Tick() {
        if (!player->IsTimerRunning()) {
            group = (group + 1) % player->GetGroupCount();
            player->m_nStepEnter = 24;
            player->GotoGroup(group, true);
        }
        player->CallOnTimer();
    }
};

// The covers of the transition's middle frame and the masks of a running
// Wheel and Circle, batched into one triangle strip (degenerate joins).
std::vector<float> BatchedShapes(SwfPlayerImpl& player) {
    player.m_nStepEnter = 24;
    player.m_nStepCur = -12;
    player.m_vecRootMask.clear();
    player.BuildRootMask();
    std::vector<SwfMaskShape> shapes = player.m_vecRootMask;
    player.m_vecClipMask.clear();
    player.BuildClip_Wheel(nullptr, 0, 0, 2000, 2000, 0, 0, "", 4, false, 0.5f);
    player.BuildClip_Circle(nullptr, 0, 0, 2000, 2000, 0, 0, "In", 0.5f);
    shapes.insert(shapes.end(), player.m_vecClipMask.begin(), player.m_vecClipMask.end());
    std::vector<float> strip;
    auto add = [&strip](const float* pts, int floats) {
        if (floats < 2) {
            return;
        }
        if (!strip.empty()) {
            strip.insert(strip.end(), strip.end() - 2, strip.end());
            strip.insert(strip.end(), pts, pts + 2);
        }
        strip.insert(strip.end(), pts, pts + floats);
    };
    for (const SwfMaskShape& s : shapes) {
        if (s.m_nKind == SwfMaskShape::kBox) {
            const float box[8] = {s.m_fBox[0], s.m_fBox[1], s.m_fBox[2], s.m_fBox[1],
                                  s.m_fBox[0], s.m_fBox[3], s.m_fBox[2], s.m_fBox[3]};
            add(box, 8);
        } else {
            add(s.m_vecPoints.data(), s.m_nCount);
        }
    }
    return strip;
}

void Ref_RawGLBatchedCovers(benchmark::State& state) {
    TickSetup s;
    if (!s.Open()) {
        state.SkipWithError("no OpenGL ES 1.1 context");
        return;
    }
    const std::vector<float> strip = BatchedShapes(*s.player);
    for (auto _ : state) {
        glViewport(0, 0, 1024, 768);
        glClearColor(1, 1, 1, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrthof(0, 8000, 6000, 0, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glDisable(GL_TEXTURE_2D);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glColor4ub(255, 255, 255, 255);
        glEnableClientState(GL_VERTEX_ARRAY);
        glVertexPointer(2, GL_FLOAT, 0, strip.data());
        glDrawArrays(GL_TRIANGLE_STRIP, 0, static_cast<GLsizei>(strip.size() / 2));
        glFinish();
    }
    state.counters["vertices"] = static_cast<double>(strip.size() / 2);
}
BENCHMARK(Ref_RawGLBatchedCovers)->Unit(benchmark::kMillisecond);

void BM_PlayerTick(benchmark::State& state) {
    TickSetup s;
    if (!s.Open()) {
        state.SkipWithError("no OpenGL ES 1.1 context");
        return;
    }
    for (auto _ : state) {
        s.Tick();
    }
}
BENCHMARK(BM_PlayerTick);

void BM_PlayerTickAndDraw(benchmark::State& state) {
    Versus(state, "Ref_RawGLBatchedCovers", 1.5);
    TickSetup s;
    if (!s.Open()) {
        state.SkipWithError("no OpenGL ES 1.1 context");
        return;
    }
    for (auto _ : state) {
        s.Tick();
        s.player->Draw(nullptr);
        glFinish();
    }
}
BENCHMARK(BM_PlayerTickAndDraw)->Unit(benchmark::kMillisecond);

// A picture page: OpenFile of the JPEG named by QV_BENCH_PICTURE (2000x1500
// in bench/slide_picture.sh) and its first Draw at 1024x768; the script
// times djpeg and ImageMagick on the same bytes beside it. Registered only
// when the script names a picture.
void BM_PicturePageOpenAndDraw(benchmark::State& state) {
    const char* picture = std::getenv("QV_BENCH_PICTURE");
    TickSetup s;
    if (!picture || !s.Open()) {
        state.SkipWithError("needs QV_BENCH_PICTURE and an OpenGL ES 1.1 context");
        return;
    }
    for (auto _ : state) {
        if (!s.player->OpenFile(picture, nullptr, 2)) {
            state.SkipWithError("the picture does not open");
            return;
        }
        s.player->Draw(nullptr);
        glFinish();
    }
}

} // namespace

// The player writes its log lines to standard output: they go to /dev/null,
// the results to the original standard output.
int main(int argc, char** argv) {
    std::fflush(stdout);
    FILE* results = fdopen(dup(1), "w");
    if (!results || !std::freopen("/dev/null", "w", stdout)) {
        return 1;
    }
    if (std::getenv("QV_BENCH_PICTURE")) {
        benchmark::RegisterBenchmark("BM_PicturePageOpenAndDraw", BM_PicturePageOpenAndDraw)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    __gnu_cxx::stdio_filebuf<char> buffer(results, std::ios::out);
    std::ostream out(&buffer);
    benchmark::ConsoleReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
    reporter.SetOutputStream(&out);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
