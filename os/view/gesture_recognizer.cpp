/*
 * Implements touch-driven state machines for pan, pinch and tap recognition on a shared base that
 * tracks the active touches, their centroid and the current GestureState. The window feeds
 * touchesBegan, Moved, Ended and Cancelled. Each subclass first lets the base update its touch
 * list, then moves between Possible, Began, Changed, Ended and Failed through setState, which
 * consults shouldBegin and notifies targets. drive() sets a location and touch count that take
 * precedence over real touches until the next touchesBegan. Once a recognizer has ended or failed,
 * it starts no new gesture until reset() returns it to Possible.
 */
#include "os/view/gesture_recognizer.h"

#include <algorithm>
#include <cmath>

namespace os {

namespace {
// How far touches move before a pan begins or a tap fails, in points.
constexpr double kGestureHysteresis = 10.0;
// How much the spread of two fingers changes before a pinch begins.
constexpr double kPinchHysteresis = 0.05;
} // namespace

void GestureRecognizer::setEnabled(bool enabled) {
    m_enabled = enabled;
    // A running gesture is cancelled first, so targets hear Cancelled before reset wipes the state
    // back to Possible. A Possible gesture only resets and notifies no one.
    if (!enabled && (m_state == GestureState::Began || m_state == GestureState::Changed))
        setState(GestureState::Cancelled);
    if (!enabled)
        reset();
}

// A driven location takes precedence over real touches. With no touches, the location saved at the
// last touchesEnded is returned. Otherwise the result is the average of the touch positions in
// window coordinates: touches at (0,0) and (10,20) give (5,10).
Point GestureRecognizer::touchCentroid() const {
    if (m_drivenLocation)
        return *m_drivenLocation;
    if (m_touches.empty())
        return m_lastLocation;
    Point sum;
    size_t n = 0;
    for (const auto& t : m_touches) {
        Point p = t->locationInView(nullptr);
        sum.x += p.x;
        sum.y += p.y;
        ++n;
    }
    return n ? Point{sum.x / n, sum.y / n} : sum;
}

Point GestureRecognizer::locationInView(const View* view) const {
    Point p = touchCentroid();
    // A null view gets window coordinates unchanged.
    return view ? view->convertPointFrom(p, nullptr) : p;
}

size_t GestureRecognizer::numberOfTouches() const {
    // While driven, the count passed to drive() is reported instead of the real touch list.
    return m_drivenLocation ? m_drivenTouches : m_touches.size();
}

// Location and scale are stored before setState, so targets called from it already see them.
// drivenBeginAt runs only on the Possible to Began step, so a pan measures later translation from
// there. The returned state is Failed when the start was refused.
GestureState GestureRecognizer::drive(GestureState state, Point location, size_t touches, double scale) {
    m_drivenLocation = location;
    m_drivenTouches = touches;
    setDrivenScale(scale);
    if (state == GestureState::Began && m_state == GestureState::Possible)
        drivenBeginAt(location);
    setState(state);
    return m_state;
}

// Either side's delegate may allow simultaneous recognition, and a missing callback counts as no.
bool GestureRecognizer::canRecognizeWith(GestureRecognizer& other) {
    if (delegate.shouldRecognizeSimultaneously && delegate.shouldRecognizeSimultaneously(*this, other))
        return true;
    return other.delegate.shouldRecognizeSimultaneously &&
           other.delegate.shouldRecognizeSimultaneously(other, *this);
}

void GestureRecognizer::setState(GestureState state) {
    // Starting means leaving Possible for Began, or for Ended on a discrete recognizer whose only
    // success is Ended. When the recognizer is disabled or shouldBegin answers false, the start
    // becomes Failed, and Failed is never reported to targets.
    bool starting = m_state == GestureState::Possible &&
                    (state == GestureState::Began || (isDiscrete() && state == GestureState::Ended));
    if (starting && ((!m_enabled) || (delegate.shouldBegin && !delegate.shouldBegin(*this))))
        state = GestureState::Failed;
    m_state = state;
    if (state == GestureState::Began || state == GestureState::Changed || state == GestureState::Ended ||
        state == GestureState::Cancelled) {
        auto keep = shared_from_this(); // a target may drop the recognizer
        // Targets run from a copy, so a target that adds another target cannot invalidate the
        // loop.
        auto targets = m_targets;
        for (auto& t : targets)
            t(*this);
    }
}

void GestureRecognizer::touchesBegan(const TouchSet& touches, const Event&) {
    // A touch delivered twice is counted once, and any real touch ends driven mode.
    for (const auto& t : touches)
        if (std::find(m_touches.begin(), m_touches.end(), t) == m_touches.end())
            m_touches.push_back(t);
    m_drivenLocation.reset();
}

void GestureRecognizer::touchesMoved(const TouchSet&, const Event&) {}

void GestureRecognizer::touchesEnded(const TouchSet& touches, const Event&) {
    // An ended gesture still answers where it ended.
    m_lastLocation = touchCentroid();
    for (const auto& t : touches)
        std::erase(m_touches, t);
}

void GestureRecognizer::touchesCancelled(const TouchSet& touches, const Event& event) {
    // Cancelled touches are removed as if ended. A running gesture then reports Cancelled, and one
    // not yet begun fails.
    touchesEnded(touches, event);
    if (m_state == GestureState::Began || m_state == GestureState::Changed)
        setState(GestureState::Cancelled);
    else if (m_state == GestureState::Possible)
        setState(GestureState::Failed);
}

void GestureRecognizer::reset() {
    m_state = GestureState::Possible;
    m_touches.clear();
    m_lastLocation = {};
    m_drivenLocation.reset();
    m_drivenTouches = 0;
}

// Pan.

Point PanGestureRecognizer::translationInView(const View* view) const {
    // Both points are in window coordinates. With a view, each endpoint is converted separately,
    // which keeps the view's origin offset out of the difference.
    Point now = touchCentroid();
    if (!view)
        return {now.x - m_start.x, now.y - m_start.y};
    Point a = view->convertPointFrom(m_start, nullptr), b = view->convertPointFrom(now, nullptr);
    return {b.x - a.x, b.y - a.y};
}

void PanGestureRecognizer::setTranslation(Point translation, const View* view) {
    Point now = touchCentroid();
    Point zero = view ? view->convertPointTo(Point{}, nullptr) : Point{};
    Point t = view ? view->convertPointTo(translation, nullptr) : translation;
    // Moves the start so that translationInView(view) now reads translation. The translation is
    // converted to window space relative to the converted origin, then subtracted from the
    // centroid. With no view, a centroid of (30,40) and a translation of (0,0) put the start at
    // (30,40).
    m_start = {now.x - (t.x - zero.x), now.y - (t.y - zero.y)};
}

void PanGestureRecognizer::touchesBegan(const TouchSet& t, const Event& e) {
    GestureRecognizer::touchesBegan(t, e);
    // The start is taken only while Possible, so a finger added mid-pan does not restart the
    // translation.
    if (state() == GestureState::Possible)
        m_start = touchCentroid();
    // Too many fingers before the pan begins fails it. Extra fingers after it has begun are
    // tolerated.
    if (touches().size() > maximumNumberOfTouches && state() == GestureState::Possible)
        setState(GestureState::Failed);
}

void PanGestureRecognizer::touchesMoved(const TouchSet&, const Event&) {
    size_t n = touches().size();
    if (state() == GestureState::Possible) {
        Point d = translationInView(nullptr);
        // Begins once the centroid is 10 points from the start with an allowed touch count. A move
        // of (6,8) has length 10 and begins.
        if (n >= minimumNumberOfTouches && n <= maximumNumberOfTouches &&
            std::hypot(d.x, d.y) >= kGestureHysteresis)
            setState(GestureState::Began);
    } else if (state() == GestureState::Began || state() == GestureState::Changed) {
        setState(GestureState::Changed);
    }
}

void PanGestureRecognizer::touchesEnded(const TouchSet& t, const Event& e) {
    GestureRecognizer::touchesEnded(t, e);
    // The pan ends only when the last finger lifts.
    if (!touches().empty())
        return;
    if (state() == GestureState::Began || state() == GestureState::Changed)
        setState(GestureState::Ended);
    else if (state() == GestureState::Possible)
        setState(GestureState::Failed);
}

void PanGestureRecognizer::reset() {
    GestureRecognizer::reset();
    m_start = {};
}

// Pinch.

double PinchGestureRecognizer::spread() const {
    // Uses the first two touches in the list and ignores any others. Fewer than two give 0.
    const auto& t = touches();
    if (t.size() < 2)
        return 0;
    Point a = t[0]->locationInView(nullptr), b = t[1]->locationInView(nullptr);
    return std::hypot(a.x - b.x, a.y - b.y);
}

void PinchGestureRecognizer::touchesBegan(const TouchSet& t, const Event& e) {
    GestureRecognizer::touchesBegan(t, e);
    // The reference spread is captured at the moment exactly two fingers are down.
    if (touches().size() == 2 && state() == GestureState::Possible)
        m_startSpread = spread();
}

void PinchGestureRecognizer::touchesMoved(const TouchSet&, const Event&) {
    // Without a positive starting spread the ratio is undefined, so moves are ignored.
    if (touches().size() < 2 || m_startSpread <= 0)
        return;
    // Fingers 100 apart that move to 106 give a scale of 1.06, which passes the 0.05 threshold and
    // begins the pinch.
    m_scale = spread() / m_startSpread;
    if (state() == GestureState::Possible) {
        if (std::fabs(m_scale - 1.0) >= kPinchHysteresis)
            setState(GestureState::Began);
    } else if (state() == GestureState::Began || state() == GestureState::Changed) {
        setState(GestureState::Changed);
    }
}

void PinchGestureRecognizer::touchesEnded(const TouchSet& t, const Event& e) {
    GestureRecognizer::touchesEnded(t, e);
    // Dropping below two fingers ends a running pinch. A pinch that never began fails only once
    // every finger has lifted.
    if (touches().size() >= 2)
        return;
    if (state() == GestureState::Began || state() == GestureState::Changed)
        setState(GestureState::Ended);
    else if (state() == GestureState::Possible && touches().empty())
        setState(GestureState::Failed);
}

void PinchGestureRecognizer::reset() {
    GestureRecognizer::reset();
    m_startSpread = 0;
    m_scale = 1.0;
}

// Tap.

void TapGestureRecognizer::touchesBegan(const TouchSet& t, const Event& e) {
    GestureRecognizer::touchesBegan(t, e);
    // m_maxTouches is 0 only at the start of a tap, so the first finger down records where the tap
    // began.
    if (m_maxTouches == 0)
        m_start = touchCentroid();
    // Tracks the most fingers down at once during this tap.
    m_maxTouches = std::max(m_maxTouches, touches().size());
    if (m_maxTouches > numberOfTouchesRequired && state() == GestureState::Possible)
        setState(GestureState::Failed);
}

void TapGestureRecognizer::touchesMoved(const TouchSet&, const Event&) {
    Point p = touchCentroid();
    // Moving the centroid 10 points or more from the tap's start fails it.
    if (state() == GestureState::Possible &&
        std::hypot(p.x - m_start.x, p.y - m_start.y) >= kGestureHysteresis)
        setState(GestureState::Failed);
}

void TapGestureRecognizer::touchesEnded(const TouchSet& t, const Event& e) {
    GestureRecognizer::touchesEnded(t, e);
    if (!touches().empty() || state() != GestureState::Possible)
        return;
    // Too few fingers, such as one finger on a two-finger tap, also fails.
    if (m_maxTouches != numberOfTouchesRequired) {
        setState(GestureState::Failed);
        return;
    }
    // Clearing the count lets the next tap of a multi-tap take a fresh start point, while m_taps
    // keeps counting until reset. With two taps required, the first lift stays Possible and the
    // second reports Ended.
    m_maxTouches = 0;
    if (++m_taps >= numberOfTapsRequired)
        setState(GestureRecognized);
}

void TapGestureRecognizer::reset() {
    GestureRecognizer::reset();
    m_taps = 0;
    m_maxTouches = 0;
}

} // namespace os
