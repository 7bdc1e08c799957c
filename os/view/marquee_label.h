// A label that scrolls a text too long for it (the marquee label package's
// role), headless: nothing is animated. isScrolling() says whether the text
// (on one line, in the label's font) is wider than the label; the scroll
// settings are kept for the application. The text is drawn as a label
// draws it, cut at the bounds. Main thread only.
#pragma once

#include "os/view/label.h"

namespace os {

class MarqueeLabel : public Label {
public:
    explicit MarqueeLabel(const Rect& frame = Rect());

    // Whether the text is wider than the label.
    bool isScrolling() const;

    // One loop's duration in seconds (5 until set).
    double scrollDuration = 5;
    // The width of the faded edges (10 until set).
    double fadeLength = 10;
    // Space before and after the text while it scrolls (5 each until set).
    double leadingBuffer = 5;
    double trailingBuffer = 5;
};

} // namespace os
