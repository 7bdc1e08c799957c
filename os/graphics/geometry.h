// Plane geometry and colour of the view layer (the platform's CGPoint, CGSize,
// CGRect, CGAffineTransform and UIColor roles): doubles, origin top left, y
// down. Plain values; usable from any thread.
#pragma once

#include <cmath>
#include <string>

namespace os {

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    Point origin;
    Size size;

    Rect() = default;
    Rect(double x, double y, double w, double h) : origin{x, y}, size{w, h} {}
    Rect(Point o, Size s) : origin(o), size(s) {}
    bool operator==(const Rect&) const = default;

    // The same rectangle with a non-negative size.
    Rect standardized() const;
    double minX() const { return standardized().origin.x; }
    double minY() const { return standardized().origin.y; }
    double maxX() const { return standardized().origin.x + std::fabs(size.width); }
    double maxY() const { return standardized().origin.y + std::fabs(size.height); }
    double midX() const { return origin.x + size.width / 2; }
    double midY() const { return origin.y + size.height / 2; }
    bool isEmpty() const { return size.width == 0 || size.height == 0 || isNull(); }
    bool isNull() const { return std::isinf(origin.x) || std::isinf(origin.y); }

    // Lower edges in, upper edges out; an empty rectangle contains nothing.
    bool contains(Point p) const;
    // The smallest rectangle holding both (a null rectangle is ignored).
    Rect united(const Rect& other) const;
    // The common part, or the null rectangle when they do not meet.
    Rect intersection(const Rect& other) const;
    bool intersects(const Rect& other) const { return !intersection(other).isNull(); }
    // Moved in by dx and dy on each side (negative values grow it); a rectangle
    // that would turn inside out becomes the null rectangle.
    Rect insetBy(double dx, double dy) const;
    Rect offsetBy(double dx, double dy) const {
        return Rect(origin.x + dx, origin.y + dy, size.width, size.height);
    }
    static Rect null();
    std::string description() const;
};

struct AffineTransform {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
    bool operator==(const AffineTransform&) const = default;

    static AffineTransform identity() { return {}; }
    static AffineTransform translation(double x, double y) { return {1, 0, 0, 1, x, y}; }
    static AffineTransform scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    static AffineTransform rotation(double angle);
    bool isIdentity() const { return *this == AffineTransform{}; }
    // this first, then other (the platform's concat order).
    AffineTransform concat(const AffineTransform& other) const;
    // The inverse, or this transform unchanged when it cannot be inverted.
    AffineTransform inverted() const;
    Point apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
    // The bounding box of the transformed corners.
    Rect apply(const Rect& r) const;
};

struct Color {
    double red = 0, green = 0, blue = 0, alpha = 0;
    bool operator==(const Color&) const = default;

    static Color rgba(double r, double g, double b, double a = 1.0) { return {r, g, b, a}; }
    static Color black() { return {0, 0, 0, 1}; }
    static Color white() { return {1, 1, 1, 1}; }
    static Color clear() { return {0, 0, 0, 0}; }
    std::string description() const;
};

} // namespace os
