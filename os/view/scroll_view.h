// A scrolling view (the platform's UIScrollView role), headless. The content
// offset is the bounds' origin, so subviews placed in content coordinates
// move, draw and take touches where the offset puts them. A pan gesture
// recognizer of its own drags the content, kept between the origin and the
// content's far edge; with paging on, a finished drag settles on a page (a
// page is the bounds' size): the nearest one, or the next one in the drag's
// direction once the drag covered a quarter of a page. Nothing is animated:
// the settled offset is set at once. Main thread only.
#pragma once

#include <functional>
#include <memory>

#include "os/view/gesture_recognizer.h"
#include "os/view/view.h"

namespace os {

class ScrollView;

struct ScrollViewDelegate {
    // After every change of the content offset.
    std::function<void(ScrollView&)> didScroll;
    // After a drag ended and the offset settled.
    std::function<void(ScrollView&)> didEndScrolling;
};

class ScrollView : public View {
public:
    explicit ScrollView(const Rect& frame = Rect());

    Size contentSize() const { return m_contentSize; }
    void setContentSize(Size size);
    Point contentOffset() const { return bounds().origin; }
    // Sets the offset as given (a caller may go past the edges, as on the
    // platform); drags keep it inside them.
    void setContentOffset(Point offset);
    // The largest offset a drag reaches: content size less bounds size, not
    // below 0.
    Point maximumContentOffset() const;
    bool isPagingEnabled() const { return m_paging; }
    void setPagingEnabled(bool paging) { m_paging = paging; }
    bool isScrollEnabled() const;
    void setScrollEnabled(bool enabled);
    const std::shared_ptr<PanGestureRecognizer>& panGestureRecognizer() const { return m_pan; }
    ScrollViewDelegate delegate;

private:
    void handlePan(PanGestureRecognizer& pan);
    // The offset a finished drag settles on.
    Point settledOffset(Point offset, Point translation) const;

    Size m_contentSize;
    bool m_paging = false;
    Point m_dragStart;
    std::shared_ptr<PanGestureRecognizer> m_pan;
};

} // namespace os
