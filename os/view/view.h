// Views (the platform's UIView and UIResponder roles), headless. A view owns
// its layer and mirrors its geometry onto it; a superview holds its subviews
// with std::shared_ptr and a subview its superview weakly. Touches climb the
// responder chain (view, then superview) unless a view handles them.
// Main thread only: the check is os::RunLoop::main().isCurrent().
#pragma once

#include <cairo.h>

#include <functional>
#include <memory>
#include <vector>

#include "os/graphics/geometry.h"
#include "os/view/layer.h"

namespace os {

class View;
class Window;
class GestureRecognizer;

enum class TouchPhase { Began, Moved, Stationary, Ended, Cancelled };

class Touch {
public:
    // The location in view's coordinates (the window's when view is null).
    Point locationInView(const View* view) const;
    Point previousLocationInView(const View* view) const;
    TouchPhase phase() const { return m_phase; }
    int tapCount() const { return m_tapCount; }
    // The view the touch began in (null once that view is gone).
    std::shared_ptr<View> view() const { return m_view.lock(); }

private:
    friend class Window;
    Point m_location; // window coordinates
    Point m_previous;
    TouchPhase m_phase = TouchPhase::Began;
    int m_tapCount = 1;
    std::weak_ptr<View> m_view;
    Window* m_window = nullptr;
};

using TouchSet = std::vector<std::shared_ptr<Touch>>;

class Event {
public:
    explicit Event(TouchSet all = {}) : m_all(std::move(all)) {}
    const TouchSet& allTouches() const { return m_all; }

private:
    TouchSet m_all;
};

class Responder {
public:
    virtual ~Responder() = default;
    virtual Responder* nextResponder() const { return nullptr; }
    // By default each passes the call on to the next responder.
    virtual void touchesBegan(const TouchSet& touches, const Event& event);
    virtual void touchesMoved(const TouchSet& touches, const Event& event);
    virtual void touchesEnded(const TouchSet& touches, const Event& event);
    virtual void touchesCancelled(const TouchSet& touches, const Event& event);
};

// Which parts of a view follow a change of its superview's bounds size (the
// platform's autoresizing mask, its bits and numbers).
enum ViewAutoresizing : unsigned {
    ViewAutoresizingNone = 0,
    ViewAutoresizingFlexibleLeftMargin = 1u << 0,
    ViewAutoresizingFlexibleWidth = 1u << 1,
    ViewAutoresizingFlexibleRightMargin = 1u << 2,
    ViewAutoresizingFlexibleTopMargin = 1u << 3,
    ViewAutoresizingFlexibleHeight = 1u << 4,
    ViewAutoresizingFlexibleBottomMargin = 1u << 5,
};

class View : public Responder, public std::enable_shared_from_this<View>, private LayerDelegate {
public:
    explicit View(const Rect& frame = Rect());
    ~View() override;
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    Layer& layer() const { return *m_layer; }
    const std::shared_ptr<Layer>& layerPtr() const { return m_layer; }

    Rect frame() const { return m_layer->frame(); }
    void setFrame(const Rect& frame);
    Rect bounds() const { return m_layer->bounds(); }
    void setBounds(const Rect& bounds);
    Point center() const { return m_layer->position(); }
    void setCenter(Point c) { m_layer->setPosition(c); }
    AffineTransform transform() const { return m_layer->affineTransform(); }
    void setTransform(const AffineTransform& t) { m_layer->setAffineTransform(t); }
    std::optional<Color> backgroundColor() const { return m_layer->backgroundColor(); }
    void setBackgroundColor(std::optional<Color> c) { m_layer->setBackgroundColor(c); }
    double alpha() const { return m_layer->opacity(); }
    void setAlpha(double a) { m_layer->setOpacity(static_cast<float>(a)); }
    bool isHidden() const { return m_layer->isHidden(); }
    void setHidden(bool h) { m_layer->setHidden(h); }
    bool clipsToBounds() const { return m_layer->masksToBounds(); }
    void setClipsToBounds(bool c) { m_layer->setMasksToBounds(c); }
    bool isUserInteractionEnabled() const { return m_interaction; }
    void setUserInteractionEnabled(bool e) { m_interaction = e; }
    long tag() const { return m_tag; }
    void setTag(long t) { m_tag = t; }
    // When this view's bounds size changes, each subview's frame takes the
    // change in the parts its mask makes flexible, shared among them in
    // proportion to their sizes (equally when they are all 0); a subview
    // without flexible parts along an axis keeps its frame along it.
    unsigned autoresizingMask() const { return m_autoresizingMask; }
    void setAutoresizingMask(unsigned mask) { m_autoresizingMask = mask; }
    // On by default; off: subviews keep their frames whatever their masks.
    bool autoresizesSubviews() const { return m_autoresizesSubviews; }
    void setAutoresizesSubviews(bool on) { m_autoresizesSubviews = on; }

    std::shared_ptr<View> superview() const { return m_superview.lock(); }
    const std::vector<std::shared_ptr<View>>& subviews() const { return m_subviews; }
    void addSubview(const std::shared_ptr<View>& view);
    void insertSubview(const std::shared_ptr<View>& view, size_t index);
    void removeFromSuperview();
    void bringSubviewToFront(const std::shared_ptr<View>& view);
    bool isDescendantOfView(const View* view) const;
    // Called after the view got a new superview or lost its superview.
    virtual void didMoveToSuperview() {}
    // The window at the root of this view's tree, or null.
    virtual Window* window() const;

    // Layout: layoutSubviews runs in the next layout pass after setNeedsLayout,
    // or at once in layoutIfNeeded.
    virtual void layoutSubviews() {}
    void setNeedsLayout();
    void layoutIfNeeded();
    bool needsLayout() const { return m_needsLayout; }

    // Display: draw() paints the view's own content in bounds coordinates
    // whenever the tree is rendered; setNeedsDisplay asks for a display pass.
    virtual void setNeedsDisplay();
    virtual void draw(cairo_t* cr, const Rect& rect) {}

    Point convertPointTo(Point p, const View* view) const;
    Point convertPointFrom(Point p, const View* view) const;
    Rect convertRectTo(const Rect& r, const View* view) const;
    Rect convertRectFrom(const Rect& r, const View* view) const;

    // The deepest visible, interactive descendant containing the point (in
    // this view's coordinates): hidden views, views with alpha below 0.01,
    // views with interaction off and points outside a view are skipped.
    virtual View* hitTest(Point p, const Event* event);
    virtual bool pointInside(Point p, const Event* event) const;

    void addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer);
    void removeGestureRecognizer(const GestureRecognizer* recognizer);
    const std::vector<std::shared_ptr<GestureRecognizer>>& gestureRecognizers() const {
        return m_recognizers;
    }

    Responder* nextResponder() const override;

protected:
    // Tells the window that a layout or display pass is due.
    void scheduleFlush() const;

private:
    void drawLayer(Layer& layer, cairo_t* cr) override;
    AffineTransform transformToRoot() const;
    // After a change of the bounds size from old (view_autoresizing.cpp).
    void boundsSizeChanged(Size old);
    void resizeWithOldSuperviewSize(Size oldSuper, Size newSuper);

    std::shared_ptr<Layer> m_layer;
    std::weak_ptr<View> m_superview;
    std::vector<std::shared_ptr<View>> m_subviews;
    std::vector<std::shared_ptr<GestureRecognizer>> m_recognizers;
    bool m_interaction = true;
    bool m_needsLayout = true;
    long m_tag = 0;
    unsigned m_autoresizingMask = ViewAutoresizingNone;
    bool m_autoresizesSubviews = true;
};

// True on the main thread (the thread running os::RunLoop::main()).
bool isMainThread();

} // namespace os
