/*
 * Builds paths as a list of elements, each an operation with up to three points, and replays them
 * into a Cairo context. The editing calls append elements and track both the current point and the
 * start of the open subpath, which close returns to. The shape helpers are made only from moveTo,
 * lineTo, curveTo and close. bounds reads the same list, and addToContext turns quadratics into
 * cubics. The two toCairo overloads map the path's cap and join styles to Cairo's.
 */
#include "os/graphics/path.h"

#include <algorithm>
#include <cmath>

namespace os {

Path Path::rect(const Rect& r) {
    Path p;
    p.addRect(r);
    return p;
}

Path Path::ellipseInRect(const Rect& r) {
    Path p;
    p.addEllipseInRect(r);
    return p;
}

// Starts a new subpath: a later close sends the current point back here.
void Path::moveTo(Point p) {
    m_elements.push_back({Op::Move, {p}});
    m_current = m_subpathStart = p;
}

void Path::lineTo(Point p) {
    m_elements.push_back({Op::Line, {p}});
    m_current = p;
}

void Path::quadCurveTo(Point end, Point control) {
    // Stored as control then end, keeping the element's rule that the end point comes last.
    m_elements.push_back({Op::Quad, {control, end}});
    m_current = end;
}

void Path::curveTo(Point end, Point c1, Point c2) {
    m_elements.push_back({Op::Cubic, {c1, c2, end}});
    m_current = end;
}

void Path::close() {
    m_elements.push_back({Op::Close, {}});
    m_current = m_subpathStart;
}

void Path::removeAllPoints() {
    m_elements.clear();
    m_current = m_subpathStart = Point{};
}

void Path::addRect(const Rect& r) {
    moveTo(r.origin);
    lineTo({r.origin.x + r.size.width, r.origin.y});
    lineTo({r.origin.x + r.size.width, r.origin.y + r.size.height});
    lineTo({r.origin.x, r.origin.y + r.size.height});
    close();
}

void Path::addEllipseInRect(const Rect& r0) {
    Rect r = r0.standardized();
    // Four cubic arcs, the usual circle constant.
    const double k = 0.5522847498;
    // Example: a rect at (0,0) sized 4 x 2 gives centre (2,1), a = 2 and b = 1. The path starts at
    // (4,1), and the first arc reaches (2,2) through controls (4, 1 + k) and (2 + 2k, 2); each
    // control sits k times the semi-axis from its on-curve point.
    double cx = r.midX(), cy = r.midY(), a = r.size.width / 2, b = r.size.height / 2;
    moveTo({cx + a, cy});
    curveTo({cx, cy + b}, {cx + a, cy + k * b}, {cx + k * a, cy + b});
    curveTo({cx - a, cy}, {cx - k * a, cy + b}, {cx - a, cy + k * b});
    curveTo({cx, cy - b}, {cx - a, cy - k * b}, {cx - k * a, cy - b});
    curveTo({cx + a, cy}, {cx + k * a, cy - b}, {cx + a, cy - k * b});
    close();
}

Rect Path::bounds() const {
    bool any = false;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    for (const Element& e : m_elements) {
        // The number of points the element holds: 0 for close, 2 for a quadratic, 3 for a cubic, 1
        // for move or line. Control points count, so a quadratic from (0,0) through control (3,3)
        // to (6,0) gives a height of 3 although the curve reaches only 1.5. A path with no points
        // gives Rect::null().
        int n = e.op == Op::Close ? 0 : e.op == Op::Quad ? 2 : e.op == Op::Cubic ? 3 : 1;
        for (int i = 0; i < n; ++i) {
            const Point& p = e.p[i];
            if (!any) {
                x0 = x1 = p.x;
                y0 = y1 = p.y;
                any = true;
            }
            x0 = std::min(x0, p.x);
            x1 = std::max(x1, p.x);
            y0 = std::min(y0, p.y);
            y1 = std::max(y1, p.y);
        }
    }
    return any ? Rect(x0, y0, x1 - x0, y1 - y0) : Rect::null();
}

void Path::addToContext(cairo_t* cr) const {
    Point cur;
    for (const Element& e : m_elements) {
        switch (e.op) {
        case Op::Move:
            cairo_move_to(cr, e.p[0].x, e.p[0].y);
            cur = e.p[0];
            break;
        case Op::Line:
            cairo_line_to(cr, e.p[0].x, e.p[0].y);
            cur = e.p[0];
            break;
        case Op::Quad: {
            // Cairo has cubics only: raise the degree.
            if (!cairo_has_current_point(cr))
                cairo_move_to(cr, cur.x, cur.y);
            const Point& c = e.p[0];
            const Point& p = e.p[1];
            // Each cubic control lies two thirds of the way from an end point towards the
            // quadratic control: from (0,0) with control (3,3) to (6,0) this gives (2,2) and
            // (4,2).
            cairo_curve_to(cr, cur.x + 2.0 / 3 * (c.x - cur.x), cur.y + 2.0 / 3 * (c.y - cur.y),
                           p.x + 2.0 / 3 * (c.x - p.x), p.y + 2.0 / 3 * (c.y - p.y), p.x, p.y);
            cur = p;
            break;
        }
        case Op::Cubic:
            // Without a current point, a Cairo curve would start from its first control point, so
            // the tracked point is moved to first.
            if (!cairo_has_current_point(cr))
                cairo_move_to(cr, cur.x, cur.y);
            cairo_curve_to(cr, e.p[0].x, e.p[0].y, e.p[1].x, e.p[1].y, e.p[2].x, e.p[2].y);
            cur = e.p[2];
            break;
        case Op::Close:
            cairo_close_path(cr);
            break;
        }
    }
}

// Anything other than Round or Square, Butt included, maps to Cairo's butt cap.
cairo_line_cap_t toCairo(LineCap c) {
    switch (c) {
    case LineCap::Round:
        return CAIRO_LINE_CAP_ROUND;
    case LineCap::Square:
        return CAIRO_LINE_CAP_SQUARE;
    default:
        return CAIRO_LINE_CAP_BUTT;
    }
}

// Anything other than Round or Bevel, Miter included, maps to Cairo's miter join.
cairo_line_join_t toCairo(LineJoin j) {
    switch (j) {
    case LineJoin::Round:
        return CAIRO_LINE_JOIN_ROUND;
    case LineJoin::Bevel:
        return CAIRO_LINE_JOIN_BEVEL;
    default:
        return CAIRO_LINE_JOIN_MITER;
    }
}

} // namespace os
