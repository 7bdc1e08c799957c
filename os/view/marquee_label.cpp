/*
 * Tells whether the label's text, measured in an effectively unbounded box, is wider than its
 * bounds.
 */
#include "os/view/marquee_label.h"

namespace os {

MarqueeLabel::MarqueeLabel(const Rect& frame) : Label(frame) {}

bool MarqueeLabel::isScrolling() const {
    if (text().empty() && !attributedText())
        return false;
    return sizeThatFits(Size{1e9, 1e9}).width > bounds().size.width;
}

} // namespace os
