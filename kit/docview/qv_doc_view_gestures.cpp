// The document view's pan, pinch-zoom, swipe and border-slide gestures. A
// zoom or pan moves the overlay layer's transform and the engine's viewport
// together, so page and annotations stay aligned.
#include <cmath>

#include "kit/docview/qv_doc_view.h"
#include "os/log.h"
#include "os/view/screen.h"

namespace {

// A pan callback whose drag runs past the clamped movement by more than this many points marks the
// pan as a page swipe; _onPan compares the absolute leftover against it.
constexpr double kSlideOvershoot = 20;

// Opens a transaction with implicit actions turned off, so the layer changes that follow take
// effect at once; every caller closes it with os::Transaction::commit.
void beginQuietly() {
    os::Transaction::begin();
    os::Transaction::setDisableActions(true);
}

} // namespace

// Any recognizer can be vetoed by the delegate; with no delegate, or no callback set on it, every
// gesture may begin.
bool QVDocView::gestureRecognizerShouldBegin(os::GestureRecognizer& recognizer) {
    if (auto d = delegate(); d && d->gestureRecognizerShouldBegin)
        return d->gestureRecognizerShouldBegin(*this, recognizer);
    return true;
}

// Puts the overlay back to the unzoomed fit and recomputes the viewport in pixels from the page
// offsets and rect. The transform is cleared before the frame is set, so the frame applies to the
// untransformed layer. Example at native scale 2 with page rect (175, 0, 450, 600): X 350, width
// 900, height 1200, as the snap-back test expects.
void QVDocView::_onTap() {
    beginQuietly();
    m_annosView->layer().setAffineTransform(os::AffineTransform::identity());
    m_annosView->setFrame(m_pageRect);
    const double s = os::Screen::main().nativeScale();
    m_lastViewPortX = m_offX * s;
    m_lastViewPortY = m_offY * s;
    m_lastViewPortWidth = m_pageRect.size.width * s;
    m_lastViewPortHeight = m_pageRect.size.height * s;
    m_glkView->setNeedsDisplay();
    os::Transaction::commit();
}

// An offset of -21 or less asks the delegate to slide right, 21 or more to slide left, and
// anything between sends nothing. _onPan passes the negated, truncated leftover: a leftover of 25
// gives -25, so right; 20.5 passes the 20-point test but truncates to -20, so nothing is sent.
void QVDocView::slideByOffsetX(int32_t offset) {
    auto d = delegate();
    if (offset <= -21) {
        if (d && d->slideToRight) {
            os::log("%s docViewSlideToRight", "QVDocView::slideByOffsetX");
            d->slideToRight(*this);
        }
    } else if (offset >= 21) {
        if (d && d->slideToLeft) {
            os::log("%s docViewSlideToLeft", "QVDocView::slideByOffsetX");
            d->slideToLeft(*this);
        }
    }
}

// Picture dragging takes the whole gesture. Otherwise each callback after Began measures the
// finger's step in the overlay's coordinates, clamps it to the view, applies it to the layer
// transform, and moves the engine viewport by the same amount in pixels.
void QVDocView::_onPan(os::PanGestureRecognizer& pan) {
    if (isDragPicture()) {
        processPanPictureAnno(pan);
        return;
    }
    // This runs before the Began return, so slideState hears every callback; the border test
    // counts three for Began, Changed and Ended.
    if (isSlideToPosition)
        if (auto d = delegate(); d && d->slideState)
            d->slideState(*this, pan);
    const os::Point location = pan.locationInView(m_annosView.get());
    // Began only records the start point and clears the swipe and border state; nothing moves.
    if (pan.state() == os::GestureState::Began) {
        m_panBorderX = 0;
        m_isSlideNextPage = false;
        m_lastPanPoint = location;
        os::log("%s Recognizer began {%g, %g}", "QVDocView::_onPan", location.x, location.y);
        return;
    }
    m_panX = location.x - m_lastPanPoint.x;
    m_panY = location.y - m_lastPanPoint.y;
    const os::Rect f = m_annosView->layer().frame();
    const double x = f.origin.x, y = f.origin.y, w = f.size.width, h = f.size.height;
    const double W = frame().size.width, H = frame().size.height;
    const double unclampedX = m_panX;
    // Gives the step one axis may take. If the overlay lies wholly inside the view it does not
    // move. If the step would bring the leading edge past 0, the edge stops at 0. If the trailing
    // edge would come inside the view, it stops at the view's edge. Otherwise the full step is
    // taken. Example: x 130, w 540, view 800 is wholly inside, so a zoomed page narrower than the
    // view pans only vertically.
    auto clamp = [](double pos, double len, double view, double step) {
        if (pos >= 0 && pos + len <= view)
            return 0.0;
        if (pos + step >= 0)
            return -pos;
        if (pos + len + step <= view)
            return view - len - pos;
        return step;
    };
    m_panX = clamp(x, w, W, m_panX);
    m_panY = clamp(y, h, H, m_panY);
    // The leftover is the part of the drag the clamp refused. Once its magnitude passes 20 it is
    // frozen until the next Began. For a page that fits, a drag of 25 clamps to 0 and leaves 25.
    if (!m_isSlideNextPage) {
        m_slidePanX = unclampedX - m_panX;
        if (std::fabs(m_slidePanX) > kSlideOvershoot)
            m_isSlideNextPage = true;
    }
    // Runs after the swipe leftover is measured, so its rewrite of m_panX does not count toward a
    // swipe.
    if (isSlideToPosition)
        processNetMeeting(pan);
    beginQuietly();
    // The step is combined with the transform already on the layer, so earlier zoom and pans are
    // kept.
    m_annosView->layer().setAffineTransform(
        os::AffineTransform::translation(m_panX, m_panY).concat(m_annosView->layer().affineTransform()));
    // The finger's point on the moved page: taking the point from before the
    // move would count this step again, backwards, at the next callback.
    m_lastPanPoint = pan.locationInView(m_annosView.get());
    // The point step becomes viewport pixels through the ratio of viewport size to page rect size.
    // For example, at 1.2 zoom and native scale 2 that is 1080 / 450 = 2.4. Y is subtracted
    // because the viewport's Y counts up from the bottom, as _onPinch computes it. The checks skip
    // the division for a page without size.
    if (m_pageRect.size.width > 0)
        m_lastViewPortX += m_panX * m_lastViewPortWidth / m_pageRect.size.width;
    if (m_pageRect.size.height > 0)
        m_lastViewPortY -= m_panY * m_lastViewPortHeight / m_pageRect.size.height;
    m_glkView->setNeedsDisplay();
    os::Transaction::commit();
    // A swipe is sent only when the gesture ends, and only if the leftover passed the threshold,
    // after the move is committed.
    if (pan.state() == os::GestureState::Ended && m_isSlideNextPage)
        slideByOffsetX(static_cast<int32_t>(std::trunc(-m_slidePanX)));
}

// Reshapes the horizontal step in slide-to-position mode. A left edge inside the view is pulled
// back to 0, scaled by page width over frame width, and nothing is reported. In the border test, x
// 175 with w 450 equal to the page width gives -175. Otherwise the drag beyond the right border
// builds up in m_panBorderX, which is negative, and is reported to slideBorder.
void QVDocView::processNetMeeting(os::PanGestureRecognizer& pan) {
    const os::Rect f = m_annosView->layer().frame();
    const float x = static_cast<float>(f.origin.x);
    const float w = static_cast<float>(f.size.width);
    const double W = frame().size.width;
    const double Pw = m_pageRect.size.width;
    if (x > 0) {
        m_panX = -x * (Pw / w);
        return;
    }
    // If the step would open a gap on the right, it becomes the step that puts the right edge on
    // the view's edge. The first stop starts m_panBorderX, and later raw steps add to it.
    if (x + m_panX + w < W) {
        const double step = m_panX;
        m_panX = W - (x + w);
        if (m_panX < 0 && m_panBorderX >= 0)
            m_panBorderX = m_panX;
        else
            m_panBorderX += static_cast<float>(step);
        // A remaining step under one point is treated as no movement.
        if (std::fabs(m_panX) < 1)
            m_panX = 0;
    } else if (m_panBorderX >= 0) {
        const float q = static_cast<float>((Pw / w) * x);
        if (q + m_panX > 0)
            m_panX = q < 0 ? -q : 0;
    } else if (m_panX > 0) {
        m_panBorderX = std::fmin(0.0, m_panBorderX + m_panX);
        m_panX = 0;
    }
    const bool ended = pan.state() == os::GestureState::Ended;
    if (auto d = delegate(); d && d->slideBorder) {
        // The pending border distance is turned positive and converted from page units to the
        // frame's current scale.
        const float position = static_cast<float>(w / Pw) * static_cast<float>(-m_panBorderX);
        d->slideBorder(*this, position, ended);
    }
    // Reset at the end so the next pan starts without a border slide; Began clears it as well.
    if (ended)
        m_panBorderX = 0;
}

// On Ended, an overlay smaller than the fit in either direction snaps back through _onTap.
// Otherwise each axis is placed and the viewport origin is read from the placed frame. During the
// gesture, each callback applies the incremental scale, keeps the pinch point under the fingers,
// and keeps the viewport within the GL maximum.
void QVDocView::_onPinch(os::PinchGestureRecognizer& pinch) {
    const char* const me = "QVDocView::_onPinch";
    if (isDragPicture()) {
        processPinchPictureAnno(pinch);
        return;
    }
    const double s = os::Screen::main().nativeScale();
    const double W = frame().size.width, H = frame().size.height;
    os::Layer& overlay = m_annosView->layer();
    if (pinch.state() == os::GestureState::Ended) {
        os::Rect f = overlay.frame();
        if (f.size.width < m_pageRect.size.width || f.size.height < m_pageRect.size.height) {
            _onTap();
            return;
        }
        // On an axis longer than the view, any gap at an edge is closed; a shorter axis is
        // centred. Example: 450 × 1.2 = 540 in a view 800 wide gives (800 - 540) / 2 = 130, so
        // viewport X is 260 at native scale 2.
        auto place = [](double pos, double len, double view) {
            if (len > view) {
                if (pos >= 0)
                    return 0.0;
                if (pos + len <= view)
                    return view - len;
                return pos;
            }
            return (view - len) / 2;
        };
        beginQuietly();
        f.origin.x = place(f.origin.x, f.size.width, W);
        f.origin.y = place(f.origin.y, f.size.height, H);
        // Moves the zoomed layer (its transform holds the zoom and the pan).
        const os::Rect current = overlay.frame();
        const os::Point at = overlay.position();
        overlay.setPosition({at.x + f.origin.x - current.origin.x, at.y + f.origin.y - current.origin.y});
        const os::Rect placed = overlay.frame();
        m_lastViewPortX = placed.origin.x * s;
        m_lastViewPortY = (H - placed.origin.y - placed.size.height) * s;
        m_glkView->setNeedsDisplay();
        os::Transaction::commit();
        return;
    }
    // Checked after the Ended branch, so a gesture that ends with one finger still settles.
    if (pinch.numberOfTouches() < 2)
        return;
    const os::Point location = pinch.locationInView(m_annosView.get());
    // At the maximum, zooming in is refused, but the baseline is reset so the next step is
    // measured from here; pinching out still passes.
    if ((m_lastViewPortWidth >= m_glMaxWidth || m_lastViewPortHeight >= m_glMaxHeight) && pinch.scale() > 1) {
        m_lastPinchScale = 1;
        m_lastPinchPoint = location;
        os::log("%s max openGL", me);
        return;
    }
    if (pinch.state() == os::GestureState::Began) {
        m_lastPinchScale = 1;
        m_lastPinchPoint = location;
        os::log("%s _lastViewPortWidth %f,_lastViewPortHeight %f,scale %f", me, m_lastViewPortWidth,
                m_lastViewPortHeight, pinch.scale());
    }
    // pinch.scale() is cumulative from Began, and m_lastPinchScale is the part already applied.
    // Scales 1.2 then 1.5 give k = 1.2, then 1.5 - 1.2 + 1 = 1.3.
    const double k = pinch.scale() - m_lastPinchScale + 1;
    m_pinchOffsetScale = k;
    // A step that would carry the viewport past the maximum is refused whole. In the test, 2560 ×
    // 1.5 = 3840 is refused against a cap of 3200.
    if (m_lastViewPortWidth * k > m_glMaxWidth) {
        m_lastPinchScale = 1;
        m_lastPinchPoint = location;
        os::log("%s max openGL width", me);
        return;
    }
    if (m_lastViewPortHeight * k > m_glMaxHeight) {
        m_lastPinchScale = 1;
        m_lastPinchPoint = location;
        os::log("%s max openGL height", me);
        return;
    }
    beginQuietly();
    m_glkView->setNeedsDisplay();
    overlay.setAffineTransform(os::AffineTransform::scale(k, k).concat(overlay.affineTransform()));
    m_lastPinchScale = pinch.scale();
    // The location in the overlay's own (now zoomed) space.
    const os::Point moved = pinch.locationInView(m_annosView.get());
    // Moves the overlay by how far the pinch point drifted under the zoom, so the point stays
    // under the fingers.
    overlay.setAffineTransform(
        os::AffineTransform::translation(moved.x - m_lastPinchPoint.x, moved.y - m_lastPinchPoint.y)
            .concat(overlay.affineTransform()));
    // Read again after the move, so the next callback measures from the moved overlay, as in
    // _onPan.
    m_lastPinchPoint = pinch.locationInView(m_annosView.get());
    m_lastViewPortWidth *= k;
    m_lastViewPortHeight *= k;
    const os::Rect f = overlay.frame();
    m_lastViewPortX = f.origin.x * s;
    // Measured from the view's bottom edge, in pixels, matching the viewport's upward Y.
    m_lastViewPortY = (H - f.origin.y - f.size.height) * s;
    os::Transaction::commit();
}
