// Tesselation of filled outlines of 1 000 and 10 000 edges at tolerances of
// 2, 0.5 and 0.1 twips by the slide engine's sweep, beside GLU's tesselator
// (Ref_) on the same flattened outlines. Counters: trapezoid or triangle
// count and the covered area relative to the outline's own area (both
// should read 1 within 0.1%).
#include <GL/glu.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench/versus.h"
#include "kit/slides/render/tesselate.h"

namespace {

// A wavy closed outline of n quadratic edges around a circle (radius 100 000
// twips, an amplitude of 3%), control points off the chord so every
// tolerance matters.
struct TessOutline {
    // anchors[i] is where edge i ends, and controls[i] is that edge's quadratic control point.
    std::vector<swf_point> anchors;
    std::vector<swf_point> controls;
};

TessOutline MakeOutline(int edges) {
    TessOutline o;
    const double pi = std::acos(-1.0);
    for (int i = 0; i < edges; ++i) {
        const double a0 = 2 * pi * i / edges;
        const double a1 = 2 * pi * (i + 1) / edges;
        const double am = (a0 + a1) / 2;
        // Seven waves around the circle keep the radius between 97 000 and 103 000; for 1000 edges
        // and i = 0, a1 is about 0.00628, and the radius there is about 100 132.
        const double r1 = 100000 * (1 + 0.03 * std::sin(7 * a1));
        // The midpoint radius is pushed out by 0.05%, which keeps each control point off its
        // chord.
        const double rm = 100000 * (1 + 0.03 * std::sin(7 * am)) * 1.0005;
        o.anchors.emplace_back(static_cast<float>(r1 * std::cos(a1)), static_cast<float>(r1 * std::sin(a1)));
        o.controls.emplace_back(static_cast<float>(rm * std::cos(am)), static_cast<float>(rm * std::sin(am)));
    }
    return o;
}

void FeedOutline(const TessOutline& o, int fill, int line) {
    // The path starts at the last anchor, so the final segment returns to its own start and closes
    // the outline.
    const swf_point& start = o.anchors.back();
    tesselate_begin_path(fill, -1, line, start.m_x, start.m_y);
    for (size_t i = 0; i < o.anchors.size(); ++i) {
        tesselate_add_curve_segment(o.controls[i].m_x, o.controls[i].m_y, o.anchors[i].m_x, o.anchors[i].m_y);
    }
    tesselate_end_path();
}

class BenchAccepter : public trapezoid_accepter {
public:
    void accept_trapezoid(int, const trapezoid& t) override {
        // Each trapezoid adds its mean width times its height; widths of 10 and 20 over a height
        // of 4 give 60.
        area += 0.5 * ((static_cast<double>(t.m_rx0) - t.m_lx0) + (static_cast<double>(t.m_rx1) - t.m_lx1)) *
                (static_cast<double>(t.m_y1) - t.m_y0);
        ++count;
    }
    void accept_line_strip(int, const swf_point coords[], int n) override {
        // Every call replaces the stored points, so only the last strip received is kept.
        points.assign(coords, coords + n);
    }
    double area = 0;
    long count = 0;
    std::vector<swf_point> points;
};

// The flattened polyline the engine makes at that tolerance.
std::vector<swf_point> Flatten(const TessOutline& o, float tolerance) {
    BenchAccepter acc;
    tesselate_begin_shape(&acc, tolerance);
    FeedOutline(o, -1, 0);
    tesselate_end_shape();
    return acc.points;
}

double PolygonArea(const std::vector<swf_point>& pts) {
    double twice = 0;
    // This is the shoelace sum, with j trailing i and starting at the last point so the polygon
    // closes; the unit square (0,0), (1,0), (1,1), (0,1) gives twice = 2 and an area of 1.
    for (size_t i = 0, j = pts.size() - 1; i < pts.size(); j = i++) {
        twice += static_cast<double>(pts[j].m_x) * pts[i].m_y - static_cast<double>(pts[i].m_x) * pts[j].m_y;
    }
    return std::fabs(twice) / 2;
}

void BM_SweepTesselate(benchmark::State& state) {
    Versus(state, "Ref_GluTesselate");
    const TessOutline o = MakeOutline(static_cast<int>(state.range(0)));
    // The second argument is in tenths, so 20, 5 and 1 become tolerances of 2, 0.5 and 0.1.
    const float tolerance = static_cast<float>(state.range(1)) / 10.0f;
    // The reference area is computed before timing starts, from the polyline the engine flattens
    // at this tolerance.
    const double expected = PolygonArea(Flatten(o, tolerance));
    double area = 0;
    long pieces = 0;
    for (auto _ : state) {
        BenchAccepter acc;
        tesselate_begin_shape(&acc, tolerance);
        FeedOutline(o, 0, -1);
        tesselate_end_shape();
        benchmark::ClobberMemory();
        area = acc.area;
        pieces = acc.count;
    }
    // Both counters come from the last iteration.
    state.counters["pieces"] = static_cast<double>(pieces);
    state.counters["area_ratio"] = area / expected;
}

// GLU: triangles of the same flattened polygon, areas summed in callbacks.
struct GluState {
    GLenum mode = 0;
    std::vector<const GLdouble*> verts;
    double area = 0;
    long triangles = 0;
};
// The GLU callbacks receive no user pointer, so each iteration points this global at its own state
// first.
GluState* g_glu = nullptr;

void GluTriangle(const GLdouble* a, const GLdouble* b, const GLdouble* c) {
    // The triangle's area is half the absolute cross product; (0,0), (2,0), (0,2) gives 2.
    g_glu->area += std::fabs((b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1])) / 2;
    ++g_glu->triangles;
}
void GLAPIENTRY GluBegin(GLenum mode) {
    g_glu->mode = mode;
    g_glu->verts.clear();
}
void GLAPIENTRY GluVertex(void* v) {
    g_glu->verts.push_back(static_cast<const GLdouble*>(v));
}
void GLAPIENTRY GluEnd() {
    const auto& v = g_glu->verts;
    // GLU can emit separate triangles, fans or strips; fabs in GluTriangle makes the alternating
    // winding of a strip irrelevant.
    if (g_glu->mode == GL_TRIANGLES) {
        for (size_t i = 0; i + 2 < v.size(); i += 3)
            GluTriangle(v[i], v[i + 1], v[i + 2]);
    } else if (g_glu->mode == GL_TRIANGLE_FAN) {
        for (size_t i = 1; i + 1 < v.size(); ++i)
            GluTriangle(v[0], v[i], v[i + 1]);
    } else if (g_glu->mode == GL_TRIANGLE_STRIP) {
        for (size_t i = 0; i + 2 < v.size(); ++i)
            GluTriangle(v[i], v[i + 1], v[i + 2]);
    }
}
void GLAPIENTRY GluCombine(GLdouble coords[3], void* [4], GLfloat[4], void** out) {
    // Moving the inner vectors when the outer one grows keeps their data pointers valid; the
    // vertices build up across all iterations and are never cleared.
    static std::vector<std::vector<GLdouble>> extra;
    extra.push_back({coords[0], coords[1], coords[2]});
    *out = extra.back().data();
}

void Ref_GluTesselate(benchmark::State& state) {
    const TessOutline o = MakeOutline(static_cast<int>(state.range(0)));
    const float tolerance = static_cast<float>(state.range(1)) / 10.0f;
    const std::vector<swf_point> flat = Flatten(o, tolerance);
    const double expected = PolygonArea(flat);
    std::vector<GLdouble> coords;
    for (const swf_point& p : flat) {
        // Each flattened point becomes three doubles with z = 0, and its address serves as both
        // the vertex location and the vertex data.
        coords.insert(coords.end(), {p.m_x, p.m_y, 0.0});
    }
    GLUtesselator* tess = gluNewTess();
    gluTessCallback(tess, GLU_TESS_BEGIN, reinterpret_cast<_GLUfuncptr>(GluBegin));
    gluTessCallback(tess, GLU_TESS_VERTEX, reinterpret_cast<_GLUfuncptr>(GluVertex));
    gluTessCallback(tess, GLU_TESS_END, reinterpret_cast<_GLUfuncptr>(GluEnd));
    gluTessCallback(tess, GLU_TESS_COMBINE, reinterpret_cast<_GLUfuncptr>(GluCombine));
    gluTessProperty(tess, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_ODD);
    // A fixed normal means GLU does not compute one from the vertices.
    gluTessNormal(tess, 0, 0, 1);
    GluState st;
    for (auto _ : state) {
        // The state is reset every pass, so the counters reflect only the final pass.
        st = GluState();
        g_glu = &st;
        gluTessBeginPolygon(tess, nullptr);
        gluTessBeginContour(tess);
        for (size_t i = 0; i + 1 < flat.size(); ++i) { // the last point closes onto the first
            gluTessVertex(tess, &coords[3 * i], &coords[3 * i]);
        }
        gluTessEndContour(tess);
        gluTessEndPolygon(tess);
        benchmark::ClobberMemory();
    }
    gluDeleteTess(tess);
    state.counters["pieces"] = static_cast<double>(st.triangles);
    state.counters["area_ratio"] = st.area / expected;
}

void TessArgs(benchmark::internal::Benchmark* b) {
    // Two edge counts at three tolerances give six cases, and both benchmarks use the same ones.
    for (int edges : {1000, 10000}) {
        for (int tenths : {20, 5, 1}) {
            b->Args({edges, tenths});
        }
    }
}

} // namespace

BENCHMARK(BM_SweepTesselate)->Apply(TessArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(Ref_GluTesselate)->Apply(TessArgs)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
