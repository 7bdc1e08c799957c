/*
 * Sweeps a shape's path edges into horizontal trapezoids per fill style and reports stroked paths
 * as polylines, using file-level state shared by the free functions. Calls go
 * tesselate_begin_shape, then for each path tesselate_begin_path, its line and curve segments and
 * tesselate_end_path, then tesselate_end_shape. Curves are split recursively into line segments,
 * and each segment is stored pointing downward with its side styles. At the end of the shape the
 * sweep cuts the segments into slabs at each y where one starts or ends, sorts every slab by x and
 * emits the span between neighbouring edges. Because the state is static, only one shape can be
 * tesselated at a time.
 */
#include "kit/slides/render/tesselate.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// One path edge, with the fill style on each side and its line style; -1 means none.
struct fill_segment {
    swf_point m_begin;
    swf_point m_end;
    int m_left_style = -1;
    int m_right_style = -1;
    int m_line_style = -1;

    fill_segment() = default;
    fill_segment(const swf_point& a, const swf_point& b, int left, int right, int line)
        : m_begin(a), m_end(b), m_left_style(left), m_right_style(right), m_line_style(line) {
        if (m_begin.m_y > m_end.m_y) {
            flip(); // segments always run downwards; the styles keep their sides
        }
    }
    void flip() {
        std::swap(m_begin, m_end);
        std::swap(m_left_style, m_right_style);
    }
    float get_height() const { return m_end.m_y - m_begin.m_y; }
};

// Deep enough for any tolerance on 32-bit twip coordinates; it bounds the
// work a page can ask for with a huge edge and a tiny tolerance.
constexpr int kTesselateMaxCurveDepth = 24;

trapezoid_accepter* s_accepter = nullptr;
float s_tolerance = 1.0f;
std::vector<fill_segment> s_current_segments;
std::vector<swf_point> s_current_path;
swf_point s_last_point;
int s_current_left_style = -1;
int s_current_right_style = -1;
int s_current_line_style = -1;
bool s_shape_has_fill = false;

// Shorter segments come first within one top y, so the first of a group is the one that ends
// earliest, which the sweep relies on.
bool compare_segment_y(const fill_segment& a, const fill_segment& b) {
    if (a.m_begin.m_y != b.m_begin.m_y) {
        return a.m_begin.m_y < b.m_begin.m_y;
    }
    return a.get_height() < b.get_height();
}

// Ties on the top x are broken by the bottom x, so edges that meet at a point still sort left to
// right inside the slab.
bool compare_segment_x(const fill_segment& a, const fill_segment& b) {
    if (a.m_begin.m_x != b.m_begin.m_x) {
        return a.m_begin.m_x < b.m_begin.m_x;
    }
    return a.m_end.m_x < b.m_end.m_x;
}

// Each segment in [i0, i1) is cut at y1: the upper piece goes into the slab and the rest stays
// with its begin moved to the cut. For example, (0,0)-(10,20) cut at y1 = 5 gives t = 0.25 and a
// cut at (2.5, 5); a zero-height segment uses t = 1.
void peel_off_and_emit(size_t i0, size_t i1, float y0, float y1) {
    if (i0 >= i1 || y0 == y1) {
        return;
    }
    std::vector<fill_segment> slab;
    slab.reserve(i1 - i0);
    for (size_t i = i0; i < i1; ++i) {
        fill_segment& f = s_current_segments[i];
        const float height = f.get_height();
        const float t = height > 0 ? (y1 - f.m_begin.m_y) / height : 1.0f;
        const swf_point cut(f.m_begin.m_x + t * (f.m_end.m_x - f.m_begin.m_x), y1);
        fill_segment piece = f;
        piece.m_end = cut;
        slab.push_back(piece);
        f.m_begin = cut;
    }
    std::sort(slab.begin(), slab.end(), compare_segment_x);
    // If the leftmost edge has no left style but a right style, each span takes the right style of
    // the edge on its left; otherwise it takes the left style. For example, a leftmost edge with
    // left -1 and right 2 makes the span between edges 0 and 1 style 2.
    const bool use_right = !slab.empty() && slab[0].m_left_style == -1 && slab[0].m_right_style >= 0;
    for (size_t j = 0; j + 1 < slab.size(); ++j) {
        const int style = use_right ? slab[j].m_right_style : slab[j].m_left_style;
        if (style < 0 || !s_accepter) {
            continue; // a hole
        }
        trapezoid tr;
        tr.m_y0 = slab[j].m_begin.m_y;
        tr.m_y1 = slab[j].m_end.m_y;
        tr.m_lx0 = slab[j].m_begin.m_x;
        tr.m_lx1 = slab[j].m_end.m_x;
        tr.m_rx0 = slab[j + 1].m_begin.m_x;
        tr.m_rx1 = slab[j + 1].m_end.m_x;
        s_accepter->accept_trapezoid(style, tr);
    }
}

// With no filled path in the shape, the segments are discarded without a sweep.
void output_current_segments() {
    if (!s_shape_has_fill) {
        s_current_segments.clear();
        return;
    }
    std::vector<fill_segment>& segs = s_current_segments;
    std::sort(segs.begin(), segs.end(), compare_segment_y);
    size_t base = 0;
    while (base < segs.size()) {
        const float ytop = segs[base].m_begin.m_y;
        size_t i1 = base + 1;
        // [base, i1) is the group of segments starting at or above ytop.
        while (i1 < segs.size() && !(segs[i1].m_begin.m_y > ytop)) {
            ++i1;
        }
        // Peeling moves begins down, so each group is sorted again before use.
        std::sort(segs.begin() + static_cast<std::ptrdiff_t>(base),
                  segs.begin() + static_cast<std::ptrdiff_t>(i1), compare_segment_y);
        // If another segment starts before the earliest end in the group, the slab stops there.
        // For example, with A over 0..10, B over 0..20 and C starting at 5, the slab is 0..5 and
        // the next group is A, B and C at 5.
        if (i1 < segs.size() && segs[i1].m_begin.m_y < segs[base].m_end.m_y) {
            const float ybottom = segs[i1].m_begin.m_y;
            if (!(ybottom > ytop)) {
                break; // coordinates that do not order (NaN): nothing more can be swept
            }
            peel_off_and_emit(base, i1, ytop, ybottom);
        } else {
            const float ybottom = segs[base].m_end.m_y;
            peel_off_and_emit(base, i1, ytop, ybottom);
            // Segments peeled to zero height are passed, which moves base to the first one still
            // open.
            while (base < segs.size() && segs[base].m_end.m_y <= ybottom) {
                ++base;
            }
            if (base < i1 && !(segs[base].m_end.m_y > ybottom)) {
                break; // NaN ends: stop rather than loop
            }
        }
    }
    segs.clear();
}

// Subdivides a quadratic curve. m is the chord midpoint and q the curve point at t = 0.5, and
// their Manhattan distance decides whether a straight line to p1 is close enough. For p0 (0,0), c
// (10,10), p1 (20,0): m is (10,0), q is (10,5) and the distance is 5, so tolerance 1 splits it at
// q. A NaN distance or the depth cap ends the recursion.
void tesselate_curve(const swf_point& p0, const swf_point& c, const swf_point& p1, int depth) {
    const swf_point m((p0.m_x + p1.m_x) * 0.5f, (p0.m_y + p1.m_y) * 0.5f);
    const swf_point q((c.m_x + m.m_x) * 0.5f, (c.m_y + m.m_y) * 0.5f);
    const float distance = std::fabs(m.m_x - q.m_x) + std::fabs(m.m_y - q.m_y);
    if (s_tolerance > distance || !(distance == distance) || depth >= kTesselateMaxCurveDepth) {
        tesselate_add_line_segment(p1.m_x, p1.m_y);
        return;
    }
    const swf_point c0((p0.m_x + c.m_x) * 0.5f, (p0.m_y + c.m_y) * 0.5f);
    const swf_point c1((c.m_x + p1.m_x) * 0.5f, (c.m_y + p1.m_y) * 0.5f);
    tesselate_curve(p0, c0, q, depth + 1);
    tesselate_curve(q, c1, p1, depth + 1);
}

} // namespace

void tesselate_begin_shape(trapezoid_accepter* accepter, float curve_error_tolerance) {
    // Whatever an interrupted shape left is dropped, not swept into this one.
    s_current_segments.clear();
    s_current_path.clear();
    s_accepter = accepter;
    // Non-finite tolerances and tolerances below kMinCurveErrorTolerance are replaced by that
    // minimum, which keeps subdivision bounded.
    s_tolerance = std::isfinite(curve_error_tolerance) && curve_error_tolerance > kMinCurveErrorTolerance
                      ? curve_error_tolerance
                      : kMinCurveErrorTolerance;
    s_current_left_style = -1;
    s_current_right_style = -1;
    s_current_line_style = -1;
    s_shape_has_fill = false;
}

void tesselate_begin_path(int style_left, int style_right, int line_style, float ax, float ay) {
    s_current_left_style = style_left;
    s_current_right_style = style_right;
    s_current_line_style = line_style;
    s_last_point = swf_point(ax, ay);
    s_current_path.clear();
    s_current_path.push_back(s_last_point);
    // The bitwise AND is -1 only when both styles are -1, so any side with a fill marks the shape;
    // for example, -1 & 3 is 3.
    if ((style_left & style_right) != -1) {
        s_shape_has_fill = true;
    }
}

void tesselate_add_line_segment(float ax, float ay) {
    // A dropped point leaves s_last_point unchanged, so the next segment starts from the previous
    // point.
    if (!std::isfinite(ax) || !std::isfinite(ay)) {
        return; // the sweep sorts by coordinates; they must order
    }
    const swf_point p(ax, ay);
    s_current_segments.emplace_back(s_last_point, p, s_current_left_style, s_current_right_style,
                                    s_current_line_style);
    s_last_point = p;
    s_current_path.push_back(p);
}

void tesselate_add_curve_segment(float cx, float cy, float ax, float ay) {
    // Each emitted piece goes through tesselate_add_line_segment, which advances s_last_point and
    // extends the polyline.
    tesselate_curve(s_last_point, swf_point(cx, cy), swf_point(ax, ay), 0);
}

void tesselate_end_path() {
    // Only the stroked polyline is reported here; the fill segments stay until the shape ends.
    if (s_current_line_style >= 0 && s_current_path.size() >= 2 && s_accepter) {
        s_accepter->accept_line_strip(s_current_line_style, s_current_path.data(),
                                      static_cast<int>(s_current_path.size()));
    }
    s_current_path.clear();
}

void tesselate_end_shape() {
    output_current_segments();
    // Clearing the accepter makes calls after the shape report nothing, since the emit and
    // end-path steps both check it.
    s_accepter = nullptr;
}
