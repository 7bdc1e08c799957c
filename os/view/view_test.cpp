/*
 * Exercises the view layer end to end. It covers rectangle and transform arithmetic, coordinate
 * conversion and hit testing in a small window tree, deferred layout passes, and touch delivery up
 * the chain of views. It also covers pan, pinch and tap recognition, with and without a
 * shouldBegin veto, and the rendering of a label, border, rounded corners and contents image into
 * snapshots. Small View subclasses record names, layout counts, touch logs and superview moves, so
 * that each test can compare what happened with hand-worked values. View-tree code runs inside
 * qvRunOnMain, because the window asserts main-thread use when it schedules flushes and sends
 * touches.
 */
#include "os/view/view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/view/gesture_recognizer.h"
#include "os/view/label.h"
#include "os/view/window.h"
#include "testing/main_thread.h"

namespace view_test {

using os::Point;
using os::Rect;

TEST(ViewGeometry, RectangleRules) {
    Rect neg(10, 10, -4, -6);
    // standardized flips negative sizes: x runs 10 - 4 = 6 to 10 and y runs 10 - 6 = 4 to 10,
    // giving origin (6, 4) and size (4, 6).
    EXPECT_EQ(neg.standardized(), Rect(6, 4, 4, 6));
    // Containment is half-open: the far edges at 10 are outside. The negative-size rectangle
    // behaves as (0, 0, 10, 10), and a zero-width one contains nothing.
    struct Case {
        Rect r;
        Point p;
        bool in;
    } cases[] = {
        {Rect(0, 0, 10, 10), {0, 0}, true},     {Rect(0, 0, 10, 10), {9.999, 9.999}, true},
        {Rect(0, 0, 10, 10), {10, 5}, false},   {Rect(0, 0, 10, 10), {5, 10}, false},
        {Rect(10, 10, -10, -10), {0, 0}, true}, {Rect(0, 0, 0, 10), {0, 5}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.r.contains(c.p), c.in) << c.r.description() << " " << c.p.x << "," << c.p.y;
    // The union spans x from 0 to 25 and y from -5 to 10, so its width is 25 and its height 15.
    EXPECT_EQ(Rect(0, 0, 10, 10).united(Rect(20, -5, 5, 5)), Rect(0, -5, 25, 15));
    EXPECT_EQ(Rect(0, 0, 10, 10).intersection(Rect(5, 5, 10, 10)), Rect(5, 5, 5, 5));
    // Disjoint rectangles give an intersection for which isNull holds.
    EXPECT_TRUE(Rect(0, 0, 10, 10).intersection(Rect(20, 20, 1, 1)).isNull());
    EXPECT_EQ(Rect(0, 0, 100, 50).insetBy(10, 5), Rect(10, 5, 80, 40));
    // Negative insets grow the rectangle: 30 comes off each origin coordinate and 60 is added to
    // each size.
    EXPECT_EQ(Rect(0, 0, 100, 50).insetBy(-30, -30), Rect(-30, -30, 160, 110));
    // concat applies the scale first and the translation second: (1, 1) scales to (2, 3) and then
    // moves to (7, 10).
    auto t = os::AffineTransform::scale(2, 3).concat(os::AffineTransform::translation(5, 7));
    Point q = t.apply(Point{1, 1});
    EXPECT_EQ(q, (Point{7, 10}));
    // The inverse round-trips only up to floating-point error, hence EXPECT_NEAR.
    Point back = t.inverted().apply(q);
    EXPECT_NEAR(back.x, 1, 1e-12);
    EXPECT_NEAR(back.y, 1, 1e-12);
    // Applied to a rectangle, the scale doubles both the origin (1, 1) and the 2 x 2 size.
    EXPECT_EQ(os::AffineTransform::scale(2, 2).apply(Rect(1, 1, 2, 2)), Rect(2, 2, 4, 4));
}

// Carries a name so that a hit-test result can be reported as a string.
struct NamedView : os::View {
    NamedView(std::string n, Rect f) : os::View(f), name(std::move(n)) {}
    std::string name;
};

// Builds window > a > b with siblings in a, each set up to trip one hit-testing rule. It adds a
// clipping view with an overhanging child and a view scaled about its centre.
TEST(ViewGeometry, ConversionAndHitTestingFollowThePlatformRules) {
    qvRunOnMain([] {
        auto window = std::make_shared<os::Window>(Rect(0, 0, 400, 300));
        auto a = std::make_shared<NamedView>("a", Rect(10, 20, 200, 100));
        auto b = std::make_shared<NamedView>("b", Rect(5, 5, 50, 50));
        auto hidden = std::make_shared<NamedView>("hidden", Rect(100, 0, 50, 50));
        auto faint = std::make_shared<NamedView>("faint", Rect(150, 0, 50, 50));
        auto deaf = std::make_shared<NamedView>("deaf", Rect(100, 50, 50, 50));
        auto clip = std::make_shared<NamedView>("clip", Rect(250, 0, 100, 100));
        auto overhang = std::make_shared<NamedView>("overhang", Rect(50, 50, 100, 100));
        auto scaled = std::make_shared<NamedView>("scaled", Rect(0, 200, 40, 40));
        window->addSubview(a);
        a->addSubview(b);
        a->addSubview(hidden);
        a->addSubview(faint);
        a->addSubview(deaf);
        window->addSubview(clip);
        clip->addSubview(overhang);
        window->addSubview(scaled);
        hidden->setHidden(true);
        faint->setAlpha(0.005);
        deaf->setUserInteractionEnabled(false);
        clip->setClipsToBounds(true);
        scaled->setTransform(os::AffineTransform::scale(2, 2)); // frame becomes (-20, 180, 80, 80)

        // b sits at (5, 5) inside a at (10, 20), so its origin is (15, 25) in the window. A null
        // target converts into window coordinates.
        EXPECT_EQ(b->convertPointTo({0, 0}, nullptr), (Point{15, 25}));
        EXPECT_EQ(b->convertPointFrom({15, 25}, window.get()), (Point{0, 0}));
        EXPECT_EQ(b->convertRectTo(Rect(0, 0, 10, 10), a.get()), Rect(5, 5, 10, 10));
        // A 2x scale about the centre (20, 220) turns 40 x 40 into 80 x 80, spanning -20..60
        // across and 180..260 down.
        EXPECT_EQ(scaled->frame(), Rect(-20, 180, 80, 80));
        // Bounds point (40, 40) is 20 from the bounds centre on each axis. Doubled, that is 40,
        // and added to the centre (20, 220) it gives (60, 260).
        EXPECT_EQ(scaled->convertPointTo({40, 40}, nullptr), (Point{60, 260}));

        // Points are in window coordinates. a's subviews sit at a + (10, 20), so (120, 30) is
        // (110, 10) in a, inside hidden's (100, 0, 50, 50).
        struct Case {
            Point p;
            const char* hit;
        } cases[] = {
            {{20, 30}, "b"},         // inside b
            {{100, 30}, "a"},        // a outside b
            {{120, 30}, "a"},        // hidden view skipped
            {{170, 30}, "a"},        // alpha below 0.01 skipped
            {{120, 80}, "a"},        // interaction off skipped
            {{310, 60}, "overhang"}, // inside clip and overhang
            {{310, 120}, "window"},  // overhang outside its clipping parent
            {{50, 250}, "scaled"},   // inside the transformed frame
            {{500, 10}, "none"},     // outside the window
        };
        for (const auto& c : cases) {
            os::View* hit = window->hitTest(c.p, nullptr);
            // A null result means the point missed the window. The window is named apart because
            // only the other views are NamedViews.
            std::string name = !hit                  ? "none"
                               : hit == window.get() ? "window"
                                                     : static_cast<NamedView*>(hit)->name;
            EXPECT_EQ(name, c.hit) << c.p.x << "," << c.p.y;
        }

        // A bounds origin moves the content.
        a->setBounds(Rect(10, 0, 200, 100));
        // With a's bounds origin at (10, 0), a's content shifts left by 10: b's window x goes from
        // 15 to 5, and y stays 25.
        EXPECT_EQ(b->convertPointTo({0, 0}, nullptr), (Point{5, 25}));
    });
}

// Counts layoutSubviews calls so the test can see how many layout passes ran.
struct LayoutCountingView : os::View {
    using os::View::View;
    int layouts = 0;
    void layoutSubviews() override { ++layouts; }
};

TEST(ViewLayout, SizeChangeRunsOneLayoutPassInTheNextLoopTurn) {
    auto window = std::make_shared<os::Window>(Rect(0, 0, 100, 100));
    auto v = std::make_shared<LayoutCountingView>(Rect(0, 0, 10, 10));
    // Adding the view to the window leads to its first pass, which the count shows only after the
    // main loop has turned.
    qvRunOnMain([&] { window->addSubview(v); });
    EXPECT_TRUE(qvServeMainUntil([&] { return v->layouts == 1; }));
    qvRunOnMain([&] {
        // Two size changes in one turn share a single pass, because scheduleFlush posts at most
        // one flush per turn.
        v->setFrame(Rect(0, 0, 20, 10));
        v->setFrame(Rect(0, 0, 30, 10));
        EXPECT_EQ(v->layouts, 1); // not yet: the pass runs in the next turn
    });
    EXPECT_TRUE(qvServeMainUntil([&] { return v->layouts == 2; }));
    qvRunOnMain([&] {
        v->setFrame(Rect(5, 5, 30, 10)); // same size: no layout
        // After a move that changes only the origin, layoutIfNeeded finds nothing pending, so the
        // count stays at 2.
        v->layoutIfNeeded();
        EXPECT_EQ(v->layouts, 2);
    });
}

// Logs each touch phase with the first touch's location in this view's own coordinates, cut to
// whole points. When built with handles false, it also calls View's default handling, which the
// expected log shows reaching the superview.
struct TouchLogView : os::View {
    TouchLogView(Rect f, std::vector<std::string>& log, std::string name, bool handles)
        : os::View(f), m_log(log), m_name(std::move(name)), m_handles(handles) {}
    void touchesBegan(const os::TouchSet& t, const os::Event& e) override {
        if (note("began", t))
            View::touchesBegan(t, e);
    }
    void touchesMoved(const os::TouchSet& t, const os::Event& e) override {
        if (note("moved", t))
            View::touchesMoved(t, e);
    }
    void touchesEnded(const os::TouchSet& t, const os::Event& e) override {
        if (note("ended", t))
            View::touchesEnded(t, e);
    }
    void touchesCancelled(const os::TouchSet& t, const os::Event& e) override {
        if (note("cancelled", t))
            View::touchesCancelled(t, e);
    }
    // Logs the touch; true when the view passes it on.
    bool note(const char* what, const os::TouchSet& t) {
        // Only the first touch of the set is logged; the tests that use this view send one touch
        // at a time.
        Point p = t.front()->locationInView(this);
        m_log.push_back(m_name + " " + what + " " + std::to_string(int(p.x)) + "," +
                        std::to_string(int(p.y)));
        // With m_handles true, the view is the end of the chain.
        return !m_handles;
    }
    std::vector<std::string>& m_log;
    std::string m_name;
    bool m_handles;
};

TEST(ViewTouches, TouchesReachTheHitViewAndClimbWhenPassedOn) {
    qvRunOnMain([] {
        std::vector<std::string> log;
        auto window = std::make_shared<os::Window>(Rect(0, 0, 200, 200));
        // outer sits at (10, 10) in the window and inner at (10, 10) in outer, so inner is at (20,
        // 20). (25, 25) therefore reads (5, 5) in inner and (15, 15) in outer.
        auto outer = std::make_shared<TouchLogView>(Rect(10, 10, 150, 150), log, "outer", true);
        auto inner = std::make_shared<TouchLogView>(Rect(10, 10, 50, 50), log, "inner", false);
        window->addSubview(outer);
        outer->addSubview(inner);
        // inner passes each phase on and outer keeps it, so every phase logs inner and then outer.
        window->sendTouches(os::TouchPhase::Began, {{25, 25}});
        // The moved touch takes point 0 by index: (30, 35) reads (10, 15) in inner and (20, 25) in
        // outer.
        window->sendTouches(os::TouchPhase::Moved, {{30, 35}});
        window->sendTouches(os::TouchPhase::Ended, {{30, 35}});
        EXPECT_EQ(log,
                  (std::vector<std::string>{"inner began 5,5", "outer began 15,15", "inner moved 10,15",
                                            "outer moved 20,25", "inner ended 10,15", "outer ended 20,25"}));
    });
}

// Runs three recognizers in turn on one view that fills the window. Each is removed before the
// next is added, so they never compete.
TEST(ViewGestures, PanPinchAndTapRecognisedFromSentTouches) {
    qvRunOnMain([] {
        auto window = std::make_shared<os::Window>(Rect(0, 0, 400, 400));
        auto view = std::make_shared<os::View>(Rect(0, 0, 400, 400));
        window->addSubview(view);
        std::vector<os::GestureState> panStates;
        Point translation;
        // The action records each state it is called with and the translation measured in view.
        auto pan = std::make_shared<os::PanGestureRecognizer>([&](os::GestureRecognizer& g) {
            panStates.push_back(g.state());
            translation = static_cast<os::PanGestureRecognizer&>(g).translationInView(view.get());
        });
        view->addGestureRecognizer(pan);
        window->sendTouches(os::TouchPhase::Began, {{10, 10}});
        // As the expected states show, the first move is where the pan reports Began and the
        // second gives Changed.
        window->sendTouches(os::TouchPhase::Moved, {{40, 10}});
        window->sendTouches(os::TouchPhase::Moved, {{60, 30}});
        window->sendTouches(os::TouchPhase::Ended, {{60, 30}});
        EXPECT_EQ(panStates,
                  (std::vector<os::GestureState>{os::GestureState::Began, os::GestureState::Changed,
                                                 os::GestureState::Ended}));
        // Translation is measured from the touch-down: (60 - 10, 30 - 10).
        EXPECT_EQ(translation, (Point{50, 20}));
        EXPECT_EQ(pan->state(), os::GestureState::Possible); // reset after the sequence
        view->removeGestureRecognizer(pan.get());

        double scale = 0;
        auto pinch = std::make_shared<os::PinchGestureRecognizer>(
            [&](os::GestureRecognizer& g) { scale = static_cast<os::PinchGestureRecognizer&>(g).scale(); });
        view->addGestureRecognizer(pinch);
        // The touches start 100 apart and move to 200 apart, so the scale is 200 / 100 = 2.
        window->sendTouches(os::TouchPhase::Began, {{150, 100}, {250, 100}});
        window->sendTouches(os::TouchPhase::Moved, {{100, 100}, {300, 100}});
        EXPECT_DOUBLE_EQ(scale, 2.0);
        EXPECT_EQ(pinch->numberOfTouches(), 2u);
        // Ended with no points keeps each touch's last location, because sendTouches moves touch i
        // only when point i is given.
        window->sendTouches(os::TouchPhase::Ended, {});
        view->removeGestureRecognizer(pinch.get());

        int taps = 0;
        auto tap = std::make_shared<os::TapGestureRecognizer>([&](os::GestureRecognizer&) { ++taps; });
        // Two taps are required, each a began and ended pair one point apart, and the action runs
        // once for the pair.
        tap->numberOfTapsRequired = 2;
        view->addGestureRecognizer(tap);
        for (int i = 0; i < 2; ++i) {
            window->sendTouches(os::TouchPhase::Began, {{50, 50}});
            window->sendTouches(os::TouchPhase::Ended, {{51, 50}});
        }
        EXPECT_EQ(taps, 1);
    });
}

// A shouldBegin that returns false keeps the pan from calling its action, whether it is fed
// touches or driven directly, and leaves the view's touches alone. Once it returns true, the pan
// recognised from touches cancels them.
TEST(ViewGestures, ShouldBeginOfNoBlocksRecognitionAndDriving) {
    qvRunOnMain([] {
        std::vector<std::string> log;
        auto window = std::make_shared<os::Window>(Rect(0, 0, 400, 400));
        auto view = std::make_shared<TouchLogView>(Rect(0, 0, 400, 400), log, "view", true);
        window->addSubview(view);
        int calls = 0;
        auto pan = std::make_shared<os::PanGestureRecognizer>([&](os::GestureRecognizer&) { ++calls; });
        bool allow = false;
        // allow is captured by reference, so changing it later changes the veto without installing
        // a new delegate.
        pan->delegate.shouldBegin = [&](os::GestureRecognizer&) { return allow; };
        view->addGestureRecognizer(pan);
        window->sendTouches(os::TouchPhase::Began, {{10, 10}});
        window->sendTouches(os::TouchPhase::Moved, {{80, 10}});
        window->sendTouches(os::TouchPhase::Ended, {{80, 10}});
        EXPECT_EQ(calls, 0);
        EXPECT_EQ(log.back(), "view ended 80,10"); // touches not cancelled in the view

        // drive bypasses touches; under the veto it fails at once, and reset is needed before the
        // next try.
        EXPECT_EQ(pan->drive(os::GestureState::Began, {5, 5}), os::GestureState::Failed);
        EXPECT_EQ(calls, 0);
        pan->reset();
        allow = true;
        EXPECT_EQ(pan->drive(os::GestureState::Began, {5, 5}), os::GestureState::Began);
        EXPECT_EQ(pan->drive(os::GestureState::Changed, {25, 5}), os::GestureState::Changed);
        // Translation is measured from the Began point: (25 - 5, 5 - 5).
        EXPECT_EQ(pan->translationInView(view.get()), (Point{20, 0}));
        // There are two calls, one for each driven state, now that the veto allows them.
        EXPECT_EQ(calls, 2);

        // Recognised from touches, the pan cancels the view's touches.
        pan->reset();
        log.clear();
        // The pan is recognised on the move, not at touch-down, so the view still logs began. The
        // window then sends it touchesCancelled at the moved location in place of touchesMoved.
        window->sendTouches(os::TouchPhase::Began, {{10, 10}});
        window->sendTouches(os::TouchPhase::Moved, {{80, 10}});
        EXPECT_EQ(log, (std::vector<std::string>{"view began 10,10", "view cancelled 80,10"}));
    });
}

// Records, after each didMoveToSuperview, whether the view then has a superview.
struct ViewMoveRecorder : os::View {
    using os::View::View;
    std::vector<bool> moves; // whether there was a superview after each move
    void didMoveToSuperview() override { moves.push_back(superview() != nullptr); }
};

// Renders a bordered, rounded label with centred text, and then a centred contents image, into
// window snapshots and samples their pixels. It then checks which superview changes count as
// moves.
TEST(ViewControls, LabelBorderCornersAndSuperviewMoves) {
    qvRunOnMain([] {
        auto window = std::make_shared<os::Window>(Rect(0, 0, 100, 60));
        window->setBackgroundColor(os::Color::white());
        auto label = std::make_shared<os::Label>(Rect(10, 10, 10, 10));
        EXPECT_FALSE(label->isUserInteractionEnabled());
        label->setFont(os::Font::systemFont(20));
        label->setText("WW");
        label->setTextColor(os::Color::black());
        label->setTextAlignment(os::TextAlignment::Center);
        // sizeToFit keeps the origin and widens the frame to fit "WW" at 20 points.
        label->sizeToFit();
        EXPECT_EQ(label->frame().origin, os::Point(10, 10));
        EXPECT_GT(label->frame().size.width, 20);
        label->setFrame(Rect(0, 0, 100, 40));
        label->setBackgroundColor(os::Color::rgba(0, 0, 1));
        // The radius is 10 with a 2-point red border, so the sample at (0.5, 0.5) lies outside the
        // curve and shows the window's white.
        label->layer().setCornerRadius(10);
        label->layer().setBorderWidth(2);
        label->layer().setBorderColor(os::Color::rgba(1, 0, 0));
        window->addSubview(label);
        auto image = window->snapshot();
        ASSERT_TRUE(image);
        // Points are doubled to get pixels, so the expected colours rely on the screen scale being
        // 2.
        auto at = [&](double x, double y) { return image->pixelAt(int(x * 2), int(y * 2)); };
        EXPECT_EQ(at(50, 0.5), os::Color::rgba(1, 0, 0)); // border on the top edge
        EXPECT_EQ(at(5, 20), os::Color::rgba(0, 0, 1));   // background inside
        EXPECT_EQ(at(0.5, 0.5), os::Color::white());      // the rounded corner is cut off
        // Centred text: dark pixels in the middle band only.
        auto darkIn = [&](double x0, double x1) {
            // Samples the band y 8..32 every half point. Blue below 0.5 marks text, since the blue
            // background and the white window both have blue 1. The side bands start at 4 and end
            // at 96, which keeps them clear of the 2-point border, whose red also has no blue.
            for (double x = x0; x < x1; x += 0.5)
                for (double y = 8; y < 32; y += 0.5)
                    if (at(x, y).blue < 0.5)
                        return true;
            return false;
        };
        EXPECT_TRUE(darkIn(35, 65));
        EXPECT_FALSE(darkIn(4, 25));
        EXPECT_FALSE(darkIn(75, 96));

        // A centred contents image keeps its own size.
        os::ImageContext green({20, 10}, true, 2.0);
        cairo_set_source_rgb(green.context(), 0, 1, 0);
        cairo_paint(green.context());
        auto holder = std::make_shared<os::View>(Rect(0, 40, 100, 20));
        // Centred in the 100 x 20 holder at y 40, the image covers x 40..60 and y 45..55. So (50,
        // 50) is green, and (35, 50) shows the white window.
        holder->layer().setContents(green.image());
        holder->layer().setContentsGravity(os::ContentsGravity::Center);
        window->addSubview(holder);
        image = window->snapshot();
        EXPECT_EQ(at(50, 50), os::Color::rgba(0, 1, 0));
        EXPECT_EQ(at(35, 50), os::Color::white());

        // Expected moves: added to the window (true), added again to the same parent (no call),
        // moved under label (true), removed (false).
        auto child = std::make_shared<ViewMoveRecorder>(Rect(0, 0, 5, 5));
        window->addSubview(child);
        window->addSubview(child); // reordering is no move
        label->addSubview(child);
        child->removeFromSuperview();
        EXPECT_EQ(child->moves, (std::vector<bool>{true, false, true, false}));
    });
}

} // namespace view_test
