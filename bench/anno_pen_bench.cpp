// An incremental pen stroke of 10,000 one-point pieces drawn into one layer,
// beside building the same smoothed path in one go with Cairo. Goals: the
// last thousand pieces cost at most 1.5x the first thousand (counter
// "last_over_first"), and the whole within 2x of the one-go path.
#include <benchmark/benchmark.h>

#include <cairo.h>

#include <chrono>

#include "bench/versus.h"
#include "kit/docview/qv_anno.h"
#include "os/log.h"

namespace {

// Each piece adds one point to the stroke.
constexpr int kPenPieces = 10000;

// x cycles through 0..999, and y rises by one every ten samples plus a 0..6 offset. For example,
// i=1234 gives (234, 123+2) = (234, 125).
os::Point penSample(int i) {
    return {double(i % 1000), double(i / 10 + (i % 7))};
}

void Ref_CairoOneGoPath(benchmark::State& state) {
    // The 4x4 surface is never drawn on; only the path is built.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 4, 4);
    cairo_t* cr = cairo_create(s);
    for (auto _ : state) {
        cairo_new_path(cr);
        os::Point pre = penSample(0);
        cairo_move_to(cr, pre.x, pre.y);
        for (int i = 1; i < kPenPieces; ++i) {
            os::Point p = penSample(i);
            os::Point mid{(pre.x + p.x) / 2, (pre.y + p.y) / 2};
            // Both control points sit at the previous sample, and the curve ends at the midpoint
            // between it and the new sample: 9,999 curves in all.
            cairo_curve_to(cr, pre.x, pre.y, pre.x, pre.y, mid.x, mid.y);
            pre = p;
        }
        // Copying the path and reading num_data keeps the built path from being optimized away.
        cairo_path_t* path = cairo_copy_path(cr);
        benchmark::DoNotOptimize(path->num_data);
        cairo_path_destroy(path);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    state.SetItemsProcessed(state.iterations() * kPenPieces);
}
BENCHMARK(Ref_CairoOneGoPath)->Unit(benchmark::kMillisecond);

void AnnoIncrementalPen(benchmark::State& state) {
    Versus(state, "Ref_CairoOneGoPath", 2);
    os::setLogSink([](const std::string&) {});
    double first = 0, last = 0;
    for (auto _ : state) {
        QVAnnoFreePenEx stroke;
        stroke.type = 16;
        stroke.lineSize = 2;
        // The first call, with one point and stepType 1, creates the layer. Later calls are handed
        // that layer through data.
        stroke.points = {penSample(0)};
        stroke.stepType = 1;
        QVAnnoData begin;
        std::shared_ptr<os::Layer> layer = stroke.annoLayerWithAnnoData(begin);
        QVAnnoData data;
        data.layer = layer;
        auto t = std::chrono::steady_clock::now();
        for (int i = 1; i < kPenPieces; ++i) {
            stroke.points.push_back(penSample(i));
            // The middle pieces use step 2 and the last one (i=9999) uses step 3.
            stroke.stepType = i + 1 == kPenPieces ? 3 : 2;
            stroke.annoLayerWithAnnoData(data);
            // The first window runs from the start of the loop through i=1000. The last one
            // restarts at i=9000 and ends after i=9999, so it covers 999 pieces against 1,000.
            if (i == 1000 || i == kPenPieces - 1) {
                auto now = std::chrono::steady_clock::now();
                double ns = std::chrono::duration<double, std::nano>(now - t).count();
                (i == 1000 ? first : last) += ns;
            }
            if (i == kPenPieces - 1000)
                t = std::chrono::steady_clock::now();
        }
        benchmark::DoNotOptimize(stroke.position);
    }
    // Reports 0 if no first window was measured.
    state.counters["last_over_first"] = first > 0 ? last / first : 0;
    state.SetItemsProcessed(state.iterations() * kPenPieces);
}
BENCHMARK(AnnoIncrementalPen)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
