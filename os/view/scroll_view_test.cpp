/*
 * Tests the scroll view through a real window: drags go in as touches that its pan recognizer
 * turns into offsets. The cases check where the offset settles with and without paging, that the
 * end callback runs once per drag, that subviews draw and hit-test where the offset puts them, and
 * that a recognizer kept past its view does nothing.
 */
#include "os/view/scroll_view.h"

#include <gtest/gtest.h>

#include "os/view/window.h"
#include "testing/main_thread.h"

namespace scroll_view_test {

using os::Point;
using os::Rect;

// A 100 x 50 scroll view at (0, 0) of a window, over 350 x 50 of content:
// three and a half pages, the last offset 250.
struct Scroller {
    std::shared_ptr<os::Window> window = std::make_shared<os::Window>(Rect(0, 0, 100, 50));
    std::shared_ptr<os::ScrollView> scroll = std::make_shared<os::ScrollView>(Rect(0, 0, 100, 50));
    std::shared_ptr<os::View> marker = std::make_shared<os::View>(Rect(300, 10, 10, 10));
    int scrolls = 0;
    int ends = 0;
    Scroller() {
        scroll->setContentSize({350, 50});
        scroll->addSubview(marker);
        scroll->delegate.didScroll = [this](os::ScrollView&) { ++scrolls; };
        scroll->delegate.didEndScrolling = [this](os::ScrollView&) { ++ends; };
        window->addSubview(scroll);
        window->flush();
    }
    // A drag through the window's touches, from x to x.
    void drag(double from, double to) {
        window->sendTouches(os::TouchPhase::Began, {{from, 25}});
        window->sendTouches(os::TouchPhase::Moved, {{(from + to) / 2, 25}});
        window->sendTouches(os::TouchPhase::Moved, {{to, 25}});
        window->sendTouches(os::TouchPhase::Ended, {{to, 25}});
    }
};

TEST(ScrollView, DragsMoveTheContentInsideItsEdgesAndPagingSettlesOnAPage) {
    qvRunOnMain([] {
        // start is the offset before the drag, from and to the touch's x, settled the expected
        // offset. For the quarter-page case the drag of -30 from offset 0 gives 30, which rounds
        // to page 0, the start page, but 30 is at least 25, so it turns to page 1, offset 100.
        struct Case {
            const char* what;
            bool paging;
            double start;
            double from, to;
            double settled;
        } cases[] = {
            {"free drag", false, 0, 90, 30, 60},
            {"free drag past the end stops at the last offset", false, 200, 90, 0, 250},
            {"free drag past the start stops at 0", false, 50, 10, 90, 0},
            {"a quarter page turns to the next page", true, 0, 90, 60, 100},
            {"less than a quarter stays", true, 100, 50, 30, 100},
            {"a drag back turns to the previous page", true, 200, 20, 60, 100},
            {"the last page is the content's end, not a whole page", true, 200, 90, 10, 250},
        };
        // Last-page case: dragging 80 from offset 200 gives 280, clamped to the maximum 250, which
        // rounds to page 3; that is not the start page 2, and page 3's offset of 300 is cut to
        // 250.
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            // A fresh Scroller per case, so each case's counters start at zero.
            Scroller s;
            s.scroll->setPagingEnabled(c.paging);
            s.scroll->setContentOffset({c.start, 0});
            s.drag(c.from, c.to);
            EXPECT_EQ(s.scroll->contentOffset(), (Point{c.settled, 0}));
            EXPECT_EQ(s.ends, 1);
        }
    });
}

TEST(ScrollView, OffsetMovesWhereSubviewsDrawAndTakeTouches) {
    qvRunOnMain([] {
        Scroller s;
        s.marker->setBackgroundColor(os::Color::rgba(1, 0, 0));
        s.window->setBackgroundColor(os::Color::white());
        EXPECT_EQ(s.window->hitTest({5, 15}, nullptr), s.scroll.get()); // the marker is out of sight
        s.scroll->setContentOffset({295, 0});
        EXPECT_EQ(s.scrolls, 1);
        EXPECT_EQ(s.scroll->bounds().origin, (Point{295, 0}));
        // At offset 295 the marker's content x of 300 to 310 shows at window x 5 to 15, so (10,
        // 15) hits it and its pixel is red, while x 30 shows the white window.
        EXPECT_EQ(s.window->hitTest({10, 15}, nullptr), s.marker.get());
        auto image = s.window->snapshot();
        ASSERT_TRUE(image);
        // Pixels are read at point positions times the image's scale, so the checks hold at any
        // scale.
        const double scale = image->scale();
        EXPECT_EQ(image->pixelAt(int(10 * scale), int(15 * scale)), os::Color::rgba(1, 0, 0));
        EXPECT_EQ(image->pixelAt(int(30 * scale), int(15 * scale)), os::Color::white());
        // Switched off, a drag moves nothing.
        s.scroll->setScrollEnabled(false);
        s.drag(90, 10);
        EXPECT_EQ(s.scroll->contentOffset(), (Point{295, 0}));
    });
}

// A pan recognizer kept after its scroll view is gone drives nothing.
TEST(ScrollView, PanOutlivingItsViewIsHarmless) {
    qvRunOnMain([] {
        std::shared_ptr<os::PanGestureRecognizer> pan;
        {
            auto scroll = std::make_shared<os::ScrollView>(Rect(0, 0, 100, 50));
            pan = scroll->panGestureRecognizer();
        }
        // Destroying the scroll view cleared the recognizer's view, so its target's cast finds no
        // ScrollView and the driven states reach no handler.
        EXPECT_EQ(pan->view(), nullptr);
        pan->drive(os::GestureState::Began, {50, 25});
        pan->drive(os::GestureState::Ended, {10, 25});
    });
}

} // namespace scroll_view_test
