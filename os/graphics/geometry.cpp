/*
 * Implements the rectangle, transform and colour operations. Rectangles with negative sizes are
 * standardized before use, and a rectangle with an infinite origin is the null rectangle, which
 * united skips and which intersection and insetBy return when no rectangle is left. Transforms map
 * a point as x' = a x + c y + tx and y' = b x + d y + ty.
 */
#include "os/graphics/geometry.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace os {

// Flips a negative side across its origin: (10, 0, -4, 2) becomes (6, 0, 4, 2).
Rect Rect::standardized() const {
    Rect r = *this;
    if (r.size.width < 0) {
        r.origin.x += r.size.width;
        r.size.width = -r.size.width;
    }
    if (r.size.height < 0) {
        r.origin.y += r.size.height;
        r.size.height = -r.size.height;
    }
    return r;
}

bool Rect::contains(Point p) const {
    if (isNull() || isEmpty())
        return false;
    Rect r = standardized();
    return p.x >= r.origin.x && p.x < r.origin.x + r.size.width && p.y >= r.origin.y &&
           p.y < r.origin.y + r.size.height;
}

Rect Rect::null() {
    const double inf = std::numeric_limits<double>::infinity();
    return Rect(inf, inf, 0, 0);
}

Rect Rect::united(const Rect& other) const {
    if (isNull())
        return other.standardized();
    if (other.isNull())
        return standardized();
    double x0 = std::min(minX(), other.minX());
    double y0 = std::min(minY(), other.minY());
    double x1 = std::max(maxX(), other.maxX());
    double y1 = std::max(maxY(), other.maxY());
    return Rect(x0, y0, x1 - x0, y1 - y0);
}

Rect Rect::intersection(const Rect& other) const {
    if (isNull() || other.isNull())
        return null();
    double x0 = std::max(minX(), other.minX());
    double y0 = std::max(minY(), other.minY());
    double x1 = std::min(maxX(), other.maxX());
    double y1 = std::min(maxY(), other.maxY());
    // Rectangles that share only an edge give a zero-width result, which is not null, so
    // intersects counts them as meeting.
    if (x1 < x0 || y1 < y0)
        return null();
    return Rect(x0, y0, x1 - x0, y1 - y0);
}

Rect Rect::insetBy(double dx, double dy) const {
    if (isNull())
        return *this;
    Rect r = standardized();
    r.origin.x += dx;
    r.origin.y += dy;
    r.size.width -= 2 * dx;
    r.size.height -= 2 * dy;
    // For example (0, 0, 10, 10) inset by (2, 3) is (2, 3, 6, 4), while inset by (6, 0) would have
    // width -2, so it becomes null.
    if (r.size.width < 0 || r.size.height < 0)
        return null();
    return r;
}

std::string Rect::description() const {
    char buf[128];
    std::snprintf(buf, sizeof buf, "{{%g, %g}, {%g, %g}}", origin.x, origin.y, size.width, size.height);
    return buf;
}

AffineTransform AffineTransform::rotation(double angle) {
    double c = std::cos(angle), s = std::sin(angle);
    return {c, s, -s, c, 0, 0};
}

AffineTransform AffineTransform::concat(const AffineTransform& o) const {
    // translation(1, 0).concat(scale(2, 2)) moves first and then scales, which gives tx 2.
    return {a * o.a + b * o.c, a * o.b + b * o.d,          c * o.a + d * o.c,
            c * o.b + d * o.d, tx * o.a + ty * o.c + o.tx, tx * o.b + ty * o.d + o.ty};
}

AffineTransform AffineTransform::inverted() const {
    double det = a * d - b * c;
    // A singular matrix such as scale(0, 1) has no inverse.
    if (det == 0)
        return *this;
    AffineTransform r;
    r.a = d / det;
    r.b = -b / det;
    r.c = -c / det;
    r.d = a / det;
    // This translation makes the inverse map the point (tx, ty) back to the origin.
    r.tx = (c * ty - d * tx) / det;
    r.ty = (b * tx - a * ty) / det;
    return r;
}

Rect AffineTransform::apply(const Rect& r0) const {
    if (r0.isNull())
        return r0;
    Rect r = r0.standardized();
    // All four corners are transformed because a rotation can move any of them to the edge of the
    // bounding box.
    Point p[4] = {apply(r.origin), apply(Point{r.origin.x + r.size.width, r.origin.y}),
                  apply(Point{r.origin.x, r.origin.y + r.size.height}),
                  apply(Point{r.origin.x + r.size.width, r.origin.y + r.size.height})};
    double x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
    for (const Point& q : p) {
        x0 = std::min(x0, q.x);
        x1 = std::max(x1, q.x);
        y0 = std::min(y0, q.y);
        y1 = std::max(y1, q.y);
    }
    return Rect(x0, y0, x1 - x0, y1 - y0);
}

std::string Color::description() const {
    char buf[96];
    std::snprintf(buf, sizeof buf, "RGBA %g %g %g %g", red, green, blue, alpha);
    return buf;
}

} // namespace os
