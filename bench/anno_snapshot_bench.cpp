// A 1024x768 view at scale 2 holding 2,000 annotation layers of mixed kinds
// rendered to an image, beside Cairo drawing the same primitives directly.
// Goal: within 1.5x of direct Cairo.
#include <benchmark/benchmark.h>

#include <cairo.h>

#include <cmath>

#include "bench/versus.h"
#include "kit/docview/qv_anno.h"
#include "os/log.h"
#include "os/view/screen.h"
#include "os/view/window.h"

namespace {

constexpr int kSnapshotLayers = 2000;

// Spreads rects over the view using steps of 37 and 53, modulo 900 and 650. Sizes range from
// 40..99 by 30..79. For example, i=10 gives origin (370, 530) and size 50x40.
os::Rect snapshotRect(int i) {
    return os::Rect((i * 37) % 900, (i * 53) % 650, 40 + i % 60, 30 + i % 50);
}

void Ref_CairoDirect(benchmark::State& state) {
    for (auto _ : state) {
        // A 2048x1536 surface scaled by 2 matches the 1024x768 view at screen scale 2. It is
        // created inside the loop, as each snapshot makes a new image.
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 2048, 1536);
        cairo_t* cr = cairo_create(s);
        cairo_scale(cr, 2, 2);
        cairo_set_line_width(cr, 1);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        for (int i = 0; i < kSnapshotLayers; ++i) {
            os::Rect r = snapshotRect(i);
            cairo_set_source_rgba(cr, 1, 0, 0, 1);
            // i % 3 picks a rectangle, an ellipse or a diagonal line, in the same order as the
            // annotation layers.
            switch (i % 3) {
            case 0:
                cairo_rectangle(cr, r.origin.x, r.origin.y, r.size.width, r.size.height);
                break;
            case 1:
                // Draws a unit circle scaled to half the width and height about the centre.
                // Restoring before the stroke keeps the line width out of that scale.
                cairo_save(cr);
                cairo_translate(cr, r.midX(), r.midY());
                cairo_scale(cr, r.size.width / 2, r.size.height / 2);
                cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
                cairo_restore(cr);
                break;
            default:
                cairo_move_to(cr, r.origin.x, r.origin.y);
                cairo_line_to(cr, r.maxX(), r.maxY());
                break;
            }
            // One stroke per primitive, as each annotation is its own layer.
            cairo_stroke(cr);
        }
        // Flushes so that all drawing is finished before the surface is destroyed.
        cairo_surface_flush(s);
        cairo_destroy(cr);
        cairo_surface_destroy(s);
    }
    state.SetItemsProcessed(state.iterations() * kSnapshotLayers);
}
BENCHMARK(Ref_CairoDirect)->Unit(benchmark::kMillisecond)->UseRealTime();

void AnnoLayersSnapshot(benchmark::State& state) {
    Versus(state, "Ref_CairoDirect", 1.5);
    os::setLogSink([](const std::string&) {});
    // Sets the scale before the window is made, so its snapshot is the same 2048x1536 size as the
    // reference surface.
    os::Screen::main().setScale(2.0);
    auto window = std::make_shared<os::Window>(os::Rect(0, 0, 1024, 768));
    for (int i = 0; i < kSnapshotLayers; ++i) {
        os::Rect r = snapshotRect(i);
        std::shared_ptr<QVAnnoBase> anno;
        if (i % 3 == 0) {
            auto a = std::make_shared<QVAnnoRect>();
            a->rect = r;
            a->lineSize = 2;
            a->lineColor = os::Color::rgba(1, 0, 0);
            anno = a;
        } else if (i % 3 == 1) {
            auto a = std::make_shared<QVAnnoCircle>();
            a->rect = r;
            a->lineSize = 2;
            a->lineColor = os::Color::rgba(1, 0, 0);
            anno = a;
        } else {
            auto a = std::make_shared<QVAnnoLineEx>();
            a->startPoint = r.origin;
            a->endPoint = {r.maxX(), r.maxY()};
            a->lineSize = 2;
            a->lineColor = os::Color::rgba(1, 0, 0);
            anno = a;
        }
        QVAnnoData data;
        // Layers are built once, outside the timed loop; an annotation that returns no layer is
        // not added.
        if (auto layer = anno->annoLayerWithAnnoData(data))
            window->layer().addSublayer(layer);
    }
    // Only the snapshot of the already built layer tree is timed.
    for (auto _ : state)
        benchmark::DoNotOptimize(window->snapshot());
    state.SetItemsProcessed(state.iterations() * kSnapshotLayers);
}
BENCHMARK(AnnoLayersSnapshot)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
