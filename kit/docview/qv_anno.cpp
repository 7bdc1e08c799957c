// Records, descriptions and hit tests of the annotation classes.
#include "kit/docview/qv_anno.h"

#include <cfloat>
#include <cmath>
#include <cstdio>

#include "os/graphics/font.h"
#include "os/log.h"

namespace {

// For example, {1.5, 2}.
std::string annoPointText(os::Point p) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "{%g, %g}", p.x, p.y);
    return buf;
}

// Hit when p lies in r grown by 30 on every side and not in r shrunk by 30;
// a rectangle under 60 on a side has no inner part.
bool annoRingContains(const os::Rect& r, os::Point p) {
    // Standardizing first makes rectangles with a negative width or height work. For 0,0,100,100
    // the ring runs from -30 to 130 with a hole from 30 to 70, so (10, 50) hits and (50, 50)
    // misses.
    os::Rect outer = r.standardized().insetBy(-30, -30);
    os::Rect inner = r.standardized().insetBy(30, 30);
    return outer.contains(p) && (inner.isNull() || !inner.contains(p));
}

} // namespace

// The path starts at startPoint with round caps and joins.
std::shared_ptr<QVPaintPath> QVPaintPath::paintPathWithLineWidth(double lineWidth, os::Point startPoint) {
    auto path = std::make_shared<QVPaintPath>();
    path->setLineWidth(lineWidth);
    path->setLineCapStyle(os::LineCap::Round);
    path->setLineJoinStyle(os::LineJoin::Round);
    path->moveTo(startPoint);
    return path;
}

// The base class gives an empty layer and never reports a hit.
std::shared_ptr<os::Layer> QVAnnoBase::annoLayerWithAnnoData(QVAnnoData&) {
    return os::Layer::layer();
}

QVAnnoBase* QVAnnoBase::annoContainsPoint(os::Point) {
    return nullptr;
}

std::string QVAnnoBase::baseDescription() const {
    char buf[192];
    // Output longer than the 192-byte buffer is cut off by snprintf.
    std::snprintf(buf, sizeof buf, "[%s] type:%lld annoID:%lld pageID:%u docID:%u ownerID:%lld ", className(),
                  static_cast<long long>(type), static_cast<long long>(annoID), pageID, docID,
                  static_cast<long long>(ownerID));
    return buf;
}

std::string QVAnnoBase::description() const {
    return baseDescription();
}

std::string QVAnnoFreePenEx::description() const {
    std::string out = baseDescription();
    for (const auto& p : points)
        out += "points:" + annoPointText(p) + " ";
    out += "lineSize " + std::to_string(lineSize) + " " + lineColor.description();
    return out;
}

std::string QVAnnoText::description() const {
    // Built from the text's own fields only, without baseDescription.
    return "fontSize:" + std::to_string(fontSize) + " point:" + annoPointText(point) + " text:" + text +
           " color:" + textColor.description();
}

QVAnnoBase* QVAnnoFreePen::annoContainsPoint(os::Point p) {
    // A 40-point square centred on p, so the stroke is hit when any recorded point lies within
    // about 20 of p on both axes.
    os::Rect square(p.x - 20, p.y - 20, 40, 40);
    for (const auto& q : points)
        if (square.contains(q))
            return this;
    return nullptr;
}

QVAnnoBase* QVAnnoLine::getLineDisTan(os::Point p) {
    const os::Point& s = startPoint;
    const os::Point& e = endPoint;
    // Points outside the segment's box grown by 40 are rejected first, which limits the test below
    // to the part of the line near the segment.
    if (p.x < std::min(s.x, e.x) - 40 || p.x > std::max(s.x, e.x) + 40 || p.y < std::min(s.y, e.y) - 40 ||
        p.y > std::max(s.y, e.y) + 40)
        return nullptr;
    // The 0.5 keeps a vertical line from dividing by zero.
    double k = (e.y - s.y) / (e.x - s.x + 0.5);
    // The distance from p to the line through e with slope k. For s = (0, 0) and e = (100, 0), k
    // is 0 and the distance is |p.y|, so (50, 30) hits.
    double distance = std::fabs(k * p.x - p.y + e.y - k * e.x) / std::sqrt(k * k + 1);
    return distance < 40 ? this : nullptr;
}

bool QVAnnoCircle::QVOvalContainPoint(const os::Rect& rect, double x, double y, double offset) {
    double a = rect.size.width / 2, b = rect.size.height / 2;
    double cx = rect.origin.x + a, cy = rect.origin.y + b;
    // The point must lie outside the ellipse shrunk by offset and inside the one grown by offset.
    // For rect 0,0,200,100 with offset 30, the centre (100, 50) misses and (100, 5) hits.
    double ix = (x - cx) / (a - offset), iy = (y - cy) / (b - offset);
    double ox = (x - cx) / (a + offset), oy = (y - cy) / (b + offset);
    bool result = ix * ix + iy * iy > 1 && ox * ox + oy * oy < 1;
    os::log("QVOvalContainPoint %s,x:%.02f,y:%.02f,offset:%.02f,result:%d x0:%.02f y0:%.02f",
            rect.description().c_str(), x, y, offset, result ? 1 : 0, cx, cy);
    return result;
}

QVAnnoBase* QVAnnoCircle::annoContainsPoint(os::Point p) {
    return QVOvalContainPoint(rect, p.x, p.y, 30) ? this : nullptr;
}

QVAnnoBase* QVAnnoRect::annoContainsPoint(os::Point p) {
    return annoRingContains(rect, p) ? this : nullptr;
}

QVAnnoBase* QVAnnoText::annoContainsPoint(os::Point p) {
    os::TextAttributes attributes;
    attributes.font = os::Font::systemFont(fontSize);
    // The text is measured with no width limit in the system font at fontSize, and the ring is
    // placed around the box that starts at point.
    os::Size size = os::boundingRectWithSize(text, {FLT_MAX, FLT_MAX}, attributes).size;
    os::log("QVAnnoText::annoContainsPoint size:{%g, %g}", size.width, size.height);
    return annoRingContains(os::Rect(point, size), p) ? this : nullptr;
}

QVAnnoBase* QVAnnoPoint::annoContainsPoint(os::Point p) {
    // A 4 by 4 square centred on the point.
    return os::Rect(point.x - 2, point.y - 2, 4, 4).contains(p) ? this : nullptr;
}

QVAnnoBase* QVAnnoPicture::annoContainsPoint(os::Point p) {
    // Unlike the ring tests, the whole picture rectangle counts as a hit.
    return rect.contains(p) ? this : nullptr;
}

bool QVAnnoListContains(const std::vector<std::shared_ptr<QVAnnoBase>>& list, const QVAnnoBase& anno) {
    // Null entries are skipped, and the match is decided by isEqual, not by pointer identity.
    for (const auto& a : list)
        if (a && a->isEqual(anno))
            return true;
    return false;
}
