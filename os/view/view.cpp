/*
 * Builds the view tree on layers. Each view owns a layer, reads and writes its geometry through
 * it, and mirrors its subview order into the layer's sublayers. Layout and display requests only
 * set state and ask the window for a flush; layoutIfNeeded then runs layout top-down. Coordinate
 * conversion composes each layer's transform to its superlayer up to the root. Hit testing tries
 * the frontmost subviews first. Responders pass touches up to the superview unless a subclass
 * handles them.
 */
#include "os/view/view.h"

#include <algorithm>

#include "os/run_loop.h"
#include "os/view/gesture_recognizer.h"
#include "os/view/window.h"

namespace os {

bool isMainThread() {
    return RunLoop::main().isCurrent();
}

Point Touch::locationInView(const View* view) const {
    // A null view leaves the point in root coordinates; otherwise it is mapped down into the view.
    return view ? view->convertPointFrom(m_location, nullptr) : m_location;
}

Point Touch::previousLocationInView(const View* view) const {
    return view ? view->convertPointFrom(m_previous, nullptr) : m_previous;
}

void Responder::touchesBegan(const TouchSet& t, const Event& e) {
    // With no next responder the touches are dropped.
    if (Responder* next = nextResponder())
        next->touchesBegan(t, e);
}

void Responder::touchesMoved(const TouchSet& t, const Event& e) {
    if (Responder* next = nextResponder())
        next->touchesMoved(t, e);
}

void Responder::touchesEnded(const TouchSet& t, const Event& e) {
    if (Responder* next = nextResponder())
        next->touchesEnded(t, e);
}

void Responder::touchesCancelled(const TouchSet& t, const Event& e) {
    if (Responder* next = nextResponder())
        next->touchesCancelled(t, e);
}

View::View(const Rect& frame) : m_layer(Layer::layer()) {
    // The layer calls drawLayer through this delegate; the destructor clears it so the layer keeps
    // no pointer to a destroyed view.
    m_layer->setDelegate(this);
    setFrame(frame);
}

View::~View() {
    m_layer->setDelegate(nullptr);
    // Subviews held elsewhere lose their weak link, and recognizers are detached, so nothing
    // points back at this view.
    for (auto& sub : m_subviews)
        sub->m_superview.reset();
    for (auto& r : m_recognizers)
        r->setView(nullptr);
}

void View::setFrame(const Rect& frame) {
    // boundsSizeChanged runs only when the size differs; moving a frame without resizing it
    // triggers no autoresizing.
    Size old = bounds().size;
    m_layer->setFrame(frame);
    if (!(bounds().size == old))
        boundsSizeChanged(old);
}

void View::setBounds(const Rect& b) {
    Size old = bounds().size;
    m_layer->setBounds(b.standardized());
    if (!(bounds().size == old))
        boundsSizeChanged(old);
}

void View::addSubview(const std::shared_ptr<View>& view) {
    insertSubview(view, m_subviews.size());
}

void View::insertSubview(const std::shared_ptr<View>& view, size_t index) {
    // Null, this view itself and any ancestor of it are ignored, since inserting an ancestor would
    // make a cycle.
    if (!view || view.get() == this || isDescendantOfView(view.get()))
        return;
    // keep holds the view while it is detached from its old superview, whose reference might
    // otherwise be the last.
    std::shared_ptr<View> keep = view;
    const bool moved = keep->superview().get() != this;
    // When reordering, erasing first shifts later slots down; e.g. [A,B,C,D] moving B from 1 to 3
    // erases to [A,C,D], index becomes 2, and the result is [A,C,B,D].
    if (!moved) {
        auto it = std::find(m_subviews.begin(), m_subviews.end(), keep);
        size_t old = static_cast<size_t>(it - m_subviews.begin());
        m_subviews.erase(it);
        if (index > old)
            --index;
    } else {
        keep->removeFromSuperview();
    }
    // An index past the end appends.
    index = std::min(index, m_subviews.size());
    m_subviews.insert(m_subviews.begin() + static_cast<long>(index), keep);
    keep->m_superview = weak_from_this();
    // The layer order follows the view order; other sublayers keep their place
    // above the views' layers that precede them.
    size_t layerIndex = 0;
    // The layer goes just after the previous view's layer, or, at index 0, just before the next
    // view's layer, or on top when it is the only view. If the neighbour's layer is not found, it
    // goes on top.
    if (index > 0) {
        const auto& subs = m_layer->sublayers();
        auto prev = std::find(subs.begin(), subs.end(), m_subviews[index - 1]->m_layer);
        layerIndex = prev == subs.end() ? subs.size() : static_cast<size_t>(prev - subs.begin()) + 1;
    } else if (m_subviews.size() > 1) {
        const auto& subs = m_layer->sublayers();
        auto next = std::find(subs.begin(), subs.end(), m_subviews[1]->m_layer);
        layerIndex = next == subs.end() ? subs.size() : static_cast<size_t>(next - subs.begin());
    } else {
        layerIndex = m_layer->sublayers().size();
    }
    keep->m_layer->removeFromSuperlayer();
    // Clamped again because removing the view's own layer may have shortened the list.
    m_layer->insertSublayer(keep->m_layer, std::min(layerIndex, m_layer->sublayers().size()));
    keep->setNeedsLayout();
    setNeedsLayout();
    // didMoveToSuperview runs only for a new superview, not for a reorder within this one.
    if (moved)
        keep->didMoveToSuperview();
}

void View::removeFromSuperview() {
    auto super = superview();
    m_superview.reset();
    m_layer->removeFromSuperlayer();
    // A view with no superview still has its layer detached but gets no didMoveToSuperview.
    if (!super)
        return;
    auto& subs = super->m_subviews;
    subs.erase(std::remove_if(subs.begin(), subs.end(), [this](const auto& v) { return v.get() == this; }),
               subs.end());
    super->setNeedsLayout();
    didMoveToSuperview();
}

void View::bringSubviewToFront(const std::shared_ptr<View>& view) {
    if (view && view->superview().get() == this)
        insertSubview(view, m_subviews.size());
}

bool View::isDescendantOfView(const View* view) const {
    // The walk starts at this view, so a view counts as its own descendant.
    for (const View* v = this; v; v = v->m_superview.lock().get())
        if (v == view)
            return true;
    return false;
}

Window* View::window() const {
    auto super = superview();
    // At the root this returns null, so a non-null result comes from an override.
    return super ? super->window() : nullptr;
}

void View::setNeedsLayout() {
    m_needsLayout = true;
    // Without a window nothing is scheduled; the flag stays set for the next layoutIfNeeded.
    scheduleFlush();
}

void View::layoutIfNeeded() {
    // Top-down: a view lays out its subviews before they lay out theirs.
    if (m_needsLayout) {
        m_needsLayout = false;
        layoutSubviews();
    }
    // Copied so that a subview's layout that changes this list does not disturb the loop.
    auto subs = m_subviews;
    for (auto& sub : subs)
        sub->layoutIfNeeded();
}

void View::setNeedsDisplay() {
    scheduleFlush();
}

void View::scheduleFlush() const {
    if (Window* w = window())
        w->scheduleFlush();
}

void View::drawLayer(Layer&, cairo_t* cr) {
    draw(cr, bounds());
}

AffineTransform View::transformToRoot() const {
    AffineTransform t;
    // Composes each layer's transform to its superlayer, innermost first, and stops at the view
    // with no superview; the root's own transform is not included.
    for (const View* v = this;;) {
        auto super = v->superview();
        if (!super)
            break;
        t = t.concat(v->m_layer->transformToSuperlayer());
        v = super.get();
    }
    return t;
}

Point View::convertPointTo(Point p, const View* view) const {
    Point root = transformToRoot().apply(p);
    // Goes through root coordinates: up from this view, then down into the target by the inverse
    // of its path.
    return view ? view->transformToRoot().inverted().apply(root) : root;
}

Point View::convertPointFrom(Point p, const View* view) const {
    Point root = view ? view->transformToRoot().apply(p) : p;
    return transformToRoot().inverted().apply(root);
}

Rect View::convertRectTo(const Rect& r, const View* view) const {
    AffineTransform t = transformToRoot();
    if (view)
        t = t.concat(view->transformToRoot().inverted());
    return t.apply(r);
}

Rect View::convertRectFrom(const Rect& r, const View* view) const {
    AffineTransform t = view ? view->transformToRoot() : AffineTransform{};
    return t.concat(transformToRoot().inverted()).apply(r);
}

bool View::pointInside(Point p, const Event*) const {
    return bounds().contains(p);
}

View* View::hitTest(Point p, const Event* event) {
    if (isHidden() || !m_interaction || alpha() < 0.01 || !pointInside(p, event))
        return nullptr;
    // The last subview is frontmost, so it is tried first; the point is mapped into its
    // coordinates by inverting its transform to this layer.
    for (auto it = m_subviews.rbegin(); it != m_subviews.rend(); ++it) {
        View* sub = it->get();
        Point q = sub->m_layer->transformToSuperlayer().inverted().apply(p);
        if (View* hit = sub->hitTest(q, event))
            return hit;
    }
    return this;
}

void View::addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer) {
    if (!recognizer)
        return;
    // A recognizer belongs to one view at a time: its old view gives it up first, and it is never
    // listed twice here.
    if (View* old = recognizer->view(); old && old != this)
        old->removeGestureRecognizer(recognizer.get());
    if (std::find(m_recognizers.begin(), m_recognizers.end(), recognizer) == m_recognizers.end())
        m_recognizers.push_back(recognizer);
    recognizer->setView(this);
}

void View::removeGestureRecognizer(const GestureRecognizer* recognizer) {
    auto it = std::find_if(m_recognizers.begin(), m_recognizers.end(),
                           [recognizer](const auto& r) { return r.get() == recognizer; });
    if (it == m_recognizers.end())
        return;
    (*it)->setView(nullptr);
    m_recognizers.erase(it);
}

Responder* View::nextResponder() const {
    // Null when there is no superview or it is gone, which ends the chain.
    return m_superview.lock().get();
}

} // namespace os
