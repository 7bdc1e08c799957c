// A drawing path (the platform's Bezier-path role): moves, lines, quadratic
// and cubic curves, rectangles and ellipses, with its own line width, caps
// and joins. A value; copy it to keep a state. Used on one thread at a time.
#pragma once

#include <cairo.h>

#include <deque>

#include "os/graphics/geometry.h"

namespace os {

enum class LineCap { Butt, Round, Square };
enum class LineJoin { Miter, Round, Bevel };

class Path {
public:
    enum class Op { Move, Line, Quad, Cubic, Close };
    struct Element {
        Op op;
        Point p[3]; // end point last; control points first
    };

    Path() = default;
    virtual ~Path() = default;
    static Path rect(const Rect& r);
    static Path ellipseInRect(const Rect& r);

    void moveTo(Point p);
    void lineTo(Point p);
    void quadCurveTo(Point end, Point control);
    void curveTo(Point end, Point control1, Point control2);
    void addRect(const Rect& r);
    void addEllipseInRect(const Rect& r);
    void close();
    void removeAllPoints();

    bool isEmpty() const { return m_elements.empty(); }
    const std::deque<Element>& elements() const { return m_elements; }
    Point currentPoint() const { return m_current; }
    // The box of every point, control points included (the platform's bounds).
    Rect bounds() const;

    double lineWidth() const { return m_lineWidth; }
    void setLineWidth(double w) { m_lineWidth = w; }
    LineCap lineCapStyle() const { return m_cap; }
    void setLineCapStyle(LineCap c) { m_cap = c; }
    LineJoin lineJoinStyle() const { return m_join; }
    void setLineJoinStyle(LineJoin j) { m_join = j; }

    // Appends the path to the context's current path.
    void addToContext(cairo_t* cr) const;

private:
    // A deque: a path that grows piece by piece (an incremental stroke) never
    // moves what it already holds, so each piece costs the same.
    std::deque<Element> m_elements;
    Point m_current;
    Point m_subpathStart;
    double m_lineWidth = 1.0;
    LineCap m_cap = LineCap::Butt;
    LineJoin m_join = LineJoin::Miter;
};

cairo_line_cap_t toCairo(LineCap c);
cairo_line_join_t toCairo(LineJoin j);

} // namespace os
