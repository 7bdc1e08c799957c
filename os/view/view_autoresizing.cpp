// Autoresizing: a change of a view's bounds size carried into the frames of
// its subviews by their masks, as the platform does it.
#include <algorithm>
#include <array>

#include "os/view/view.h"

namespace os {

namespace {

// One axis: the leading margin, the length and the trailing margin, the
// flexible ones taking the change in proportion to their sizes.
void resizeAxis(double& origin, double& length, double oldSuper, double newSuper, bool flexLead,
                bool flexLength, bool flexTrail) {
    const double delta = newSuper - oldSuper;
    if (delta == 0 || !(flexLead || flexLength || flexTrail))
        return;
    const std::array<double, 3> sizes{origin, length, oldSuper - origin - length};
    const std::array<bool, 3> flexible{flexLead, flexLength, flexTrail};
    double total = 0;
    int count = 0;
    for (size_t i = 0; i < 3; ++i)
        if (flexible[i]) {
            total += sizes[i] > 0 ? sizes[i] : 0;
            ++count;
        }
    auto share = [&](size_t i) {
        if (!flexible[i])
            return 0.0;
        if (total > 0)
            return delta * (sizes[i] > 0 ? sizes[i] : 0) / total;
        return delta / count;
    };
    origin += share(0);
    length = std::max(0.0, length + share(1));
}

} // namespace

void View::boundsSizeChanged(Size old) {
    setNeedsLayout();
    if (!m_autoresizesSubviews)
        return;
    const Size now = bounds().size;
    // A subview's own resize may change this view's subviews: walk a copy.
    auto subs = m_subviews;
    for (auto& sub : subs)
        sub->resizeWithOldSuperviewSize(old, now);
}

void View::resizeWithOldSuperviewSize(Size oldSuper, Size newSuper) {
    const unsigned mask = m_autoresizingMask;
    if (mask == ViewAutoresizingNone)
        return;
    Rect f = frame();
    resizeAxis(f.origin.x, f.size.width, oldSuper.width, newSuper.width,
               (mask & ViewAutoresizingFlexibleLeftMargin) != 0, (mask & ViewAutoresizingFlexibleWidth) != 0,
               (mask & ViewAutoresizingFlexibleRightMargin) != 0);
    resizeAxis(f.origin.y, f.size.height, oldSuper.height, newSuper.height,
               (mask & ViewAutoresizingFlexibleTopMargin) != 0, (mask & ViewAutoresizingFlexibleHeight) != 0,
               (mask & ViewAutoresizingFlexibleBottomMargin) != 0);
    setFrame(f);
}

} // namespace os
