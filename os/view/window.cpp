/*
 * Implements the root window: the key-window slot, the once-per-turn layout flush, snapshot
 * rendering and the touch pipeline. sendTouches keeps the open touch sequence in m_touches and, at
 * touch-down, fixes the recognizer list in m_activeRecognizers. deliver then feeds each phase to
 * those recognizers first and to the touched views after. When a recognizer recognises,
 * failRivalsOf fails rivals that cannot run with it. A recognizer that cancels touches ends the
 * views' part of the sequence, which is recorded in m_viewTouchesCancelled.
 */
#include "os/view/window.h"

#include <cassert>
#include <map>

#include "os/run_loop.h"
#include "os/view/screen.h"

namespace os {

namespace {
// Main thread only, as every window call.
std::weak_ptr<Window>& keyWindowSlot() {
    // The slot holds a weak pointer, so it never keeps a window alive, and keyWindow returns null
    // once that window is gone.
    static auto* slot = new std::weak_ptr<Window>(); // never freed: read during exit
    return *slot;
}
} // namespace

std::shared_ptr<Window> Window::keyWindow() {
    return keyWindowSlot().lock();
}

void Window::makeKeyAndVisible() {
    // shared_from_this requires the window to be owned by a shared_ptr, hence std::make_shared.
    keyWindowSlot() = std::static_pointer_cast<Window>(shared_from_this());
    setHidden(false);
}

bool Window::isKeyWindow() const {
    return keyWindowSlot().lock().get() == this;
}

Window::Window(const Rect& frame) : View(frame.isEmpty() ? Screen::main().bounds() : frame) {}

Window::~Window() = default;

void Window::scheduleFlush() {
    // Views are main-thread objects; tests post their view code to the main loop.
    assert(isMainThread() && "view tree changed off the main thread");
    // Coalesces: every change made in one turn rides on the single posted flush.
    if (m_flushPosted)
        return;
    m_flushPosted = true;
    // The posted task holds only a weak pointer, so a window destroyed before the loop turns is
    // skipped.
    std::weak_ptr<View> weak = weak_from_this();
    RunLoop::main().post([weak] {
        if (auto self = weak.lock())
            static_cast<Window*>(self.get())->flush();
    });
}

void Window::flush() {
    // The flag is cleared before layout, so changes made during layoutIfNeeded can post another
    // flush.
    m_flushPosted = false;
    layoutIfNeeded();
}

std::shared_ptr<Image> Window::snapshot() {
    layoutIfNeeded();
    ImageContext context(bounds().size, false, Screen::main().scale());
    layer().renderInContext(context.context());
    return context.image();
}

bool Window::writePNG(const std::string& path) {
    auto image = snapshot();
    return image && image->writePNG(path);
}

void Window::sendTouches(TouchPhase phase, const std::vector<Point>& points) {
    assert(isMainThread() && "touches sent off the main thread");
    if (phase == TouchPhase::Began) {
        // A sequence still open is cancelled first. With no points given, each of its touches
        // keeps its last location.
        if (!m_touches.empty())
            sendTouches(TouchPhase::Cancelled, {});
        m_touches.clear();
        m_activeRecognizers.clear();
        m_viewTouchesCancelled = false;
        TouchSet began;
        for (const Point& p : points) {
            // Points that hit nothing make no touch. If none hit, the method returns with
            // m_touches empty, and later phases are ignored until the next Began.
            View* hit = hitTest(p, nullptr);
            if (!hit)
                continue;
            auto touch = std::make_shared<Touch>();
            touch->m_location = touch->m_previous = p;
            touch->m_phase = TouchPhase::Began;
            touch->m_view = hit->weak_from_this();
            touch->m_window = this;
            began.push_back(touch);
        }
        if (began.empty())
            return;
        m_touches = began;
        // The recognizers of the hit view and its ancestors, nearest first.
        for (View* v = began.front()->view().get(); v; v = v->superview().get()) {
            for (const auto& r : v->gestureRecognizers()) {
                if (!r->isEnabled())
                    continue;
                if (r->delegate.shouldReceiveTouch && !r->delegate.shouldReceiveTouch(*r, *began.front()))
                    continue;
                m_activeRecognizers.push_back(r);
            }
        }
        deliver(phase, began);
        return;
    }
    if (m_touches.empty())
        return;
    // Points match touches by index: extra points are ignored, and a touch with no point keeps its
    // location while its previous location catches up to it.
    for (size_t i = 0; i < m_touches.size(); ++i) {
        Touch& t = *m_touches[i];
        t.m_previous = t.m_location;
        if (i < points.size())
            t.m_location = points[i];
        t.m_phase = phase;
    }
    TouchSet touches = m_touches;
    deliver(phase, touches);
    if (phase == TouchPhase::Ended || phase == TouchPhase::Cancelled) {
        // Only recognizers in a final state are reset here. The list is dropped either way, so the
        // next Began builds a new one.
        for (auto& r : m_activeRecognizers) {
            GestureState s = r->state();
            if (s == GestureState::Ended || s == GestureState::Cancelled || s == GestureState::Failed)
                r->reset();
        }
        m_touches.clear();
        m_activeRecognizers.clear();
    }
}

void Window::failRivalsOf(GestureRecognizer& winner) {
    // A rival fails only while it is still Possible, and only when the winner's canRecognizeWith
    // refuses it.
    for (auto& r : m_activeRecognizers)
        if (r.get() != &winner && r->state() == GestureState::Possible && !winner.canRecognizeWith(*r))
            r->setState(GestureState::Failed);
}

void Window::deliver(TouchPhase phase, const TouchSet& touches) {
    // The event carries the whole open sequence, even when touches is only part of it.
    Event event(m_touches);
    auto recognizers = m_activeRecognizers; // targets may change the tree
    for (auto& r : recognizers) {
        GestureState before = r->state();
        // Failed recognizers and those no longer attached to a view are passed over.
        if (before == GestureState::Failed || !r->view())
            continue;
        switch (phase) {
        case TouchPhase::Began:
            r->touchesBegan(touches, event);
            break;
        case TouchPhase::Moved:
        case TouchPhase::Stationary:
            r->touchesMoved(touches, event);
            break;
        case TouchPhase::Ended:
            r->touchesEnded(touches, event);
            break;
        case TouchPhase::Cancelled:
            r->touchesCancelled(touches, event);
            break;
        }
        GestureState after = r->state();
        // Recognition is a step out of Possible made in this very call, either into Began or
        // straight to Ended.
        bool recognized = before == GestureState::Possible &&
                          (after == GestureState::Began || after == GestureState::Ended);
        if (recognized) {
            failRivalsOf(*r);
            // Cancelling happens at most once per sequence and never on the Began phase, so the
            // views still see their touch-down. Touches are grouped by view, so each view gets a
            // single touchesCancelled call.
            if (r->cancelsTouchesInView() && !m_viewTouchesCancelled && phase != TouchPhase::Began) {
                m_viewTouchesCancelled = true;
                std::map<View*, TouchSet> byView;
                for (const auto& t : m_touches)
                    if (auto v = t->view())
                        byView[v.get()].push_back(t);
                for (auto& [v, set] : byView)
                    v->touchesCancelled(set, event);
            }
        }
    }
    // After a cancel, the views receive no further phases of this sequence.
    if (m_viewTouchesCancelled)
        return;
    // Each entry holds a shared_ptr so the view stays alive through its call. The map orders views
    // by address, not by their place in the tree.
    std::map<View*, std::pair<std::shared_ptr<View>, TouchSet>> byView;
    for (const auto& t : touches) {
        if (auto v = t->view()) {
            auto& entry = byView[v.get()];
            entry.first = v;
            entry.second.push_back(t);
        }
    }
    for (auto& [raw, entry] : byView) {
        View& v = *entry.first;
        switch (phase) {
        case TouchPhase::Began:
            v.touchesBegan(entry.second, event);
            break;
        case TouchPhase::Moved:
        case TouchPhase::Stationary:
            v.touchesMoved(entry.second, event);
            break;
        case TouchPhase::Ended:
            v.touchesEnded(entry.second, event);
            break;
        case TouchPhase::Cancelled:
            v.touchesCancelled(entry.second, event);
            break;
        }
    }
}

} // namespace os
