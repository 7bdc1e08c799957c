// The document view's pan, pinch-zoom, swipe and border slide, driven through
// the recognizers.
#include <gtest/gtest.h>

#include "kit/docview/doc_view_test_util.h"

namespace qv_doc_view_gestures_test {

using docviewtest::Page;
using os::GestureState;
using os::Point;
using os::Rect;

class DocViewGestures : public docviewtest::DocViewFixture {
protected:
    std::shared_ptr<QVDocView> Show(int32_t pw, int32_t ph, int cap = os::kGLDefaultMaxViewportCap) {
        os::setGLMaxViewportCap(cap);
        auto view = MakeView(800, 600);
        Switch(view, Page(m_files.swf, pw, ph));
        delegate = std::make_shared<QVDocViewDelegate>();
        delegate->slideToLeft = [this](QVDocView&) { slides.push_back("left"); };
        delegate->slideToRight = [this](QVDocView&) { slides.push_back("right"); };
        view->setDelegate(delegate);
        return view;
    }
    static void Pan(const std::shared_ptr<QVDocView>& view, Point from, const std::vector<Point>& steps,
                    size_t touches = 1) {
        qvRunOnMain([&] {
            view->panGes()->drive(GestureState::Began, from, touches);
            for (Point p : steps)
                view->panGes()->drive(GestureState::Changed, p, touches);
            view->panGes()->drive(GestureState::Ended, steps.back(), touches);
        });
    }
    static void Pinch(const std::shared_ptr<QVDocView>& view, Point at, const std::vector<double>& scales,
                      bool end) {
        qvRunOnMain([&] {
            view->pinchGes()->drive(GestureState::Began, at, 2, 1.0);
            for (double s : scales)
                view->pinchGes()->drive(GestureState::Changed, at, 2, s);
            if (end)
                view->pinchGes()->drive(GestureState::Ended, at, 2, scales.back());
        });
    }
    Rect OverlayFrame(const std::shared_ptr<QVDocView>& view) { return view->annosView()->layer().frame(); }

    std::shared_ptr<QVDocViewDelegate> delegate;
    std::vector<std::string> slides;
};

TEST_F(DocViewGestures, SwipesOnAPageThatFits) {
    auto view = Show(400, 300);
    struct Case {
        double dx;
        std::vector<std::string> slides;
    };
    // The page fits: every step clamps to 0 and what is left over decides.
    const Case cases[] = {{25, {"right"}}, {-25, {"left"}}, {20.5, {}}, {-20.5, {}}, {10, {}}};
    for (const Case& c : cases) {
        slides.clear();
        Pan(view, {400, 300}, {{400 + c.dx, 310}});
        EXPECT_EQ(slides, c.slides) << c.dx;
        EXPECT_TRUE(view->annosView()->layer().affineTransform().isIdentity()) << c.dx;
        EXPECT_EQ(view->lastViewPortX(), 0) << c.dx;
    }
    // Without the delegate's members nothing is sent or logged.
    delegate->slideToRight = nullptr;
    ClearEvents();
    Pan(view, {400, 300}, {{430, 300}});
    EXPECT_EQ(Count("docViewSlideToRight"), 0);
}

TEST_F(DocViewGestures, PinchZoomPanAndSnapBack) {
    auto view = Show(300, 400); // page (175, 0, 450, 600)
    // Zoom in by 1.2 about the page's middle: narrower than the view, so
    // the end centres it across and keeps the edges outside down.
    Pinch(view, {400, 300}, {1.2}, true);
    Rect f = OverlayFrame(view);
    EXPECT_NEAR(f.size.width, 540, 1e-6);
    EXPECT_NEAR(f.size.height, 720, 1e-6);
    EXPECT_NEAR(f.origin.x, 130, 1e-6);
    EXPECT_TRUE(f.origin.y <= 0 && f.origin.y + f.size.height >= 600);
    EXPECT_NEAR(view->lastViewPortWidth(), 1080, 1e-6);
    EXPECT_NEAR(view->lastViewPortX(), 260, 1e-6);
    EXPECT_NEAR(view->lastViewPortY(), (600 - f.origin.y - 720) * 2, 1e-6);

    // Now the page pans up and down (not across), the viewport moving with
    // the overlay, and stays where the finger lifts.
    Pan(view, {400, 300}, {{400, 280}, {400, 200}});
    f = OverlayFrame(view);
    EXPECT_LT(f.origin.y, -100);
    EXPECT_NEAR(f.origin.x, 130, 1e-6);
    EXPECT_NEAR(view->lastViewPortY(), (600 - f.origin.y - f.size.height) * 2, 1e-6);
    Pan(view, {400, 300}, {{400, 300}});
    EXPECT_EQ(OverlayFrame(view), f);

    // Ending below the fit snaps back to the fit rectangle and viewport.
    Pinch(view, {400, 300}, {0.5}, true);
    EXPECT_TRUE(view->annosView()->layer().affineTransform().isIdentity());
    EXPECT_EQ(view->annosView()->frame(), view->pageRect());
    EXPECT_EQ(view->lastViewPortX(), 350);
    EXPECT_EQ(view->lastViewPortWidth(), 900);
    EXPECT_EQ(view->lastViewPortHeight(), 1200);
}

TEST_F(DocViewGestures, ZoomStopsAtTheGLMaximum) {
    auto view = Show(400, 300, 3200); // viewport 1600 × 1200 pixels
    Pinch(view, {400, 300}, {2.0}, false);
    EXPECT_EQ(view->lastViewPortWidth(), 3200);
    ClearEvents();
    Pinch(view, {400, 300}, {1.5}, false);
    EXPECT_EQ(Count("QVDocView::_onPinch max openGL"), 1);
    EXPECT_EQ(view->lastViewPortWidth(), 3200);
    // Pinching in still works.
    Pinch(view, {400, 300}, {0.8}, false);
    EXPECT_NEAR(view->lastViewPortWidth(), 2560, 1e-6);
    // A step that would pass the maximum is refused with its own line.
    ClearEvents();
    Pinch(view, {400, 300}, {1.5}, false);
    EXPECT_EQ(Count("max openGL width"), 1);
    EXPECT_NEAR(view->lastViewPortWidth(), 2560, 1e-6);
}

TEST_F(DocViewGestures, DelegateVetoBlocksPanAndPinch) {
    auto view = Show(400, 300);
    int asked = 0;
    delegate->gestureRecognizerShouldBegin = [&](QVDocView&, os::GestureRecognizer&) {
        ++asked;
        return false;
    };
    qvRunOnMain([&] {
        EXPECT_EQ(view->pinchGes()->drive(GestureState::Began, {400, 300}, 2, 2.0), GestureState::Failed);
        view->pinchGes()->reset();
        EXPECT_EQ(view->panGes()->drive(GestureState::Began, {400, 300}), GestureState::Failed);
        view->panGes()->reset();
    });
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(view->lastViewPortWidth(), 1600);
}

TEST_F(DocViewGestures, BorderSlideStepsAndReports) {
    auto view = Show(300, 400); // page (175, 0, 450, 600)
    std::vector<std::pair<float, bool>> borders;
    int states = 0;
    delegate->slideBorder = [&](QVDocView&, float position, bool isEnd) {
        borders.emplace_back(position, isEnd);
    };
    delegate->slideState = [&](QVDocView&, os::GestureRecognizer&) { ++states; };
    view->isSlideToPosition = true;
    qvRunOnMain([&] {
        view->panGes()->drive(GestureState::Began, {400, 300});
        view->panGes()->drive(GestureState::Changed, {405, 300});
    });
    // The first step brings the page's left edge to the view's, and reports nothing.
    EXPECT_NEAR(OverlayFrame(view).origin.x, 0, 1e-6);
    EXPECT_NEAR(view->lastViewPortX(), 0, 1e-6);
    EXPECT_TRUE(borders.empty());
    qvRunOnMain([&] { view->panGes()->drive(GestureState::Ended, {405, 300}); });
    ASSERT_EQ(borders.size(), 1u);
    EXPECT_TRUE(borders[0].second);
    EXPECT_EQ(states, 3); // every callback, the start included
    // Without the mode nothing of it runs.
    view->isSlideToPosition = false;
    Pan(view, {400, 300}, {{405, 300}});
    EXPECT_EQ(states, 3);
    EXPECT_EQ(borders.size(), 1u);
}

} // namespace qv_doc_view_gestures_test
