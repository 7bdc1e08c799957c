// Gesture recognizers (the platform's UIGestureRecognizer family): pan,
// pinch and tap. They recognise from the touches a window delivers to the
// view they are attached to (and its descendants), or are driven by a test
// through drive(), which passes through shouldBegin exactly as recognition
// does. Targets are std::function; the view holds its recognizers, a
// recognizer refers to its view without owning it. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "os/graphics/geometry.h"
#include "os/view/view.h"

namespace os {

enum class GestureState { Possible, Began, Changed, Ended, Cancelled, Failed };
// A discrete gesture's success is the Ended state (the platform's Recognized).
constexpr GestureState GestureRecognized = GestureState::Ended;

class GestureRecognizer;

struct GestureRecognizerDelegate {
    std::function<bool(GestureRecognizer&)> shouldBegin;
    std::function<bool(GestureRecognizer&, const Touch&)> shouldReceiveTouch;
    std::function<bool(GestureRecognizer&, GestureRecognizer& other)> shouldRecognizeSimultaneously;
};

class GestureRecognizer : public std::enable_shared_from_this<GestureRecognizer> {
public:
    using Target = std::function<void(GestureRecognizer&)>;

    GestureRecognizer() = default;
    explicit GestureRecognizer(Target target) { addTarget(std::move(target)); }
    virtual ~GestureRecognizer() = default;
    GestureRecognizer(const GestureRecognizer&) = delete;
    GestureRecognizer& operator=(const GestureRecognizer&) = delete;

    void addTarget(Target target) { m_targets.push_back(std::move(target)); }
    GestureState state() const { return m_state; }
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    bool cancelsTouchesInView() const { return m_cancelsTouches; }
    void setCancelsTouchesInView(bool c) { m_cancelsTouches = c; }
    GestureRecognizerDelegate delegate;

    View* view() const { return m_view; }
    // The centroid of the touches, in view's coordinates.
    Point locationInView(const View* view) const;
    size_t numberOfTouches() const;

    // A test's stand-in for touches: sets the location (window coordinates),
    // the touch count and, for a pinch, the scale, then moves to state. A
    // move from Possible to Began (or to Ended for a discrete gesture) asks
    // shouldBegin and fails instead when it answers false. Returns the state.
    GestureState drive(GestureState state, Point location, size_t touches = 1, double scale = 1.0);

    // Called by the window with the touches of this recognizer.
    virtual void touchesBegan(const TouchSet& touches, const Event& event);
    virtual void touchesMoved(const TouchSet& touches, const Event& event);
    virtual void touchesEnded(const TouchSet& touches, const Event& event);
    virtual void touchesCancelled(const TouchSet& touches, const Event& event);
    // Back to Possible with no touches, after an end or failure.
    virtual void reset();

    void setView(View* view) { m_view = view; } // by View only
    // Whether this one may recognise together with other.
    bool canRecognizeWith(GestureRecognizer& other);
    // Sets the state as recognition does (shouldBegin first) and calls the
    // targets for Began, Changed, Ended and Cancelled.
    void setState(GestureState state);

protected:
    virtual bool isDiscrete() const { return false; }
    virtual void setDrivenScale(double) {}
    // A driven gesture begins at this location (window coordinates).
    virtual void drivenBeginAt(Point) {}
    const TouchSet& touches() const { return m_touches; }
    Point touchCentroid() const;

private:
    std::vector<Target> m_targets;
    GestureState m_state = GestureState::Possible;
    bool m_enabled = true;
    bool m_cancelsTouches = true;
    View* m_view = nullptr; // cleared by the view when it goes
    TouchSet m_touches;
    Point m_lastLocation;                  // window coordinates, kept when the last touch ends
    std::optional<Point> m_drivenLocation; // window coordinates
    size_t m_drivenTouches = 0;
};

class PanGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;
    size_t minimumNumberOfTouches = 1;
    size_t maximumNumberOfTouches = SIZE_MAX;
    // The movement since the gesture began, in view's coordinates.
    Point translationInView(const View* view) const;
    void setTranslation(Point translation, const View* view);

    void touchesBegan(const TouchSet& touches, const Event& event) override;
    void touchesMoved(const TouchSet& touches, const Event& event) override;
    void touchesEnded(const TouchSet& touches, const Event& event) override;
    void reset() override;

protected:
    void drivenBeginAt(Point location) override { m_start = location; }

private:
    Point m_start; // window coordinates
};

class PinchGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;
    double scale() const { return m_scale; }
    void setScale(double s) { m_scale = s; }

    void touchesBegan(const TouchSet& touches, const Event& event) override;
    void touchesMoved(const TouchSet& touches, const Event& event) override;
    void touchesEnded(const TouchSet& touches, const Event& event) override;
    void reset() override;

protected:
    void setDrivenScale(double s) override { m_scale = s; }

private:
    double spread() const;
    double m_startSpread = 0;
    double m_scale = 1.0;
};

class TapGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;
    size_t numberOfTapsRequired = 1;
    size_t numberOfTouchesRequired = 1;

    void touchesBegan(const TouchSet& touches, const Event& event) override;
    void touchesMoved(const TouchSet& touches, const Event& event) override;
    void touchesEnded(const TouchSet& touches, const Event& event) override;
    void reset() override;

protected:
    bool isDiscrete() const override { return true; }

private:
    size_t m_taps = 0;
    size_t m_maxTouches = 0;
    Point m_start;
};

} // namespace os
