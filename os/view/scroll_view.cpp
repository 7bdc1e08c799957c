#include "os/view/scroll_view.h"

#include <algorithm>
#include <cmath>

namespace os {

namespace {

// The share of a page a drag must cover to turn the page.
constexpr double kPageTurnShare = 0.25;

// The page a finished drag along one axis settles on, as an offset.
double settleAxis(double offset, double translation, double start, double page, double maximum) {
    if (page <= 0)
        return std::clamp(offset, 0.0, maximum);
    const double lastPage = std::ceil(maximum / page - 1e-9);
    double target = std::round(offset / page);
    const double startPage = std::round(start / page);
    if (target == startPage && std::fabs(translation) >= kPageTurnShare * page)
        target += translation < 0 ? 1 : -1;
    target = std::clamp(target, 0.0, std::max(0.0, lastPage));
    return std::min(target * page, maximum);
}

} // namespace

ScrollView::ScrollView(const Rect& frame) : View(frame), m_pan(std::make_shared<PanGestureRecognizer>()) {
    // The recognizer may outlive this view in a caller's hands: it reaches
    // the view through view(), which the view clears when it goes.
    m_pan->addTarget([](GestureRecognizer& g) {
        if (auto* self = dynamic_cast<ScrollView*>(g.view()))
            if (auto* pan = dynamic_cast<PanGestureRecognizer*>(&g))
                self->handlePan(*pan);
    });
    m_pan->setCancelsTouchesInView(false);
    addGestureRecognizer(m_pan);
}

void ScrollView::setContentSize(Size size) {
    m_contentSize = Size{std::max(0.0, size.width), std::max(0.0, size.height)};
    setNeedsLayout();
}

void ScrollView::setContentOffset(Point offset) {
    Rect b = bounds();
    if (b.origin == offset)
        return;
    b.origin = offset;
    setBounds(b);
    setNeedsDisplay();
    if (delegate.didScroll)
        delegate.didScroll(*this);
}

Point ScrollView::maximumContentOffset() const {
    const Size view = bounds().size;
    return {std::max(0.0, m_contentSize.width - view.width),
            std::max(0.0, m_contentSize.height - view.height)};
}

bool ScrollView::isScrollEnabled() const {
    return m_pan->isEnabled();
}

void ScrollView::setScrollEnabled(bool enabled) {
    m_pan->setEnabled(enabled);
}

Point ScrollView::settledOffset(Point offset, Point translation) const {
    const Point maximum = maximumContentOffset();
    if (!m_paging)
        return {std::clamp(offset.x, 0.0, maximum.x), std::clamp(offset.y, 0.0, maximum.y)};
    const Size page = bounds().size;
    return {settleAxis(offset.x, translation.x, m_dragStart.x, page.width, maximum.x),
            settleAxis(offset.y, translation.y, m_dragStart.y, page.height, maximum.y)};
}

void ScrollView::handlePan(PanGestureRecognizer& pan) {
    // Window coordinates: the view's own ones move with the offset.
    const Point t = pan.translationInView(nullptr);
    if (pan.state() == GestureState::Began)
        m_dragStart = contentOffset();
    const Point maximum = maximumContentOffset();
    const Point dragged{std::clamp(m_dragStart.x - t.x, 0.0, maximum.x),
                        std::clamp(m_dragStart.y - t.y, 0.0, maximum.y)};
    switch (pan.state()) {
    case GestureState::Began:
    case GestureState::Changed:
        setContentOffset(dragged);
        break;
    case GestureState::Ended:
    case GestureState::Cancelled:
        setContentOffset(settledOffset(dragged, t));
        if (delegate.didEndScrolling)
            delegate.didEndScrolling(*this);
        break;
    default:
        break;
    }
}

} // namespace os
