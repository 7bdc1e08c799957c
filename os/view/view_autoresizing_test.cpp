/*
 * Checks autoresizing against frames worked out by hand. One table applies several masks to a
 * single parent resize. A three-level tree then shows that the change reaches grandchildren, that
 * moving a bounds origin resizes nothing, and that turning off autoresizesSubviews stops the
 * change at that view.
 */
#include <gtest/gtest.h>

#include "os/view/view.h"
#include "testing/main_thread.h"

namespace view_autoresizing_test {

using os::Rect;

// A 100 x 100 parent grown to 160 x 40 (+60 wide, -60 high), with a child at
// (10, 20, 40, 30): margins 10 and 50 across, 20 and 50 down.
TEST(ViewAutoresizing, ParentSizeChangeReachesTheFlexibleParts) {
    using namespace os;
    // Width and height, worked: the width grows 40 + 60 = 100. The height would be 30 - 60 = -30,
    // and resizeAxis clamps it to 0. The origins stay because no margin is flexible.
    struct Case {
        const char* what;
        unsigned mask;
        Rect expected;
    } cases[] = {
        {"none", ViewAutoresizingNone, Rect(10, 20, 40, 30)},
        {"width and height", ViewAutoresizingFlexibleWidth | ViewAutoresizingFlexibleHeight,
         Rect(10, 20, 100, 0)},
        {"left margin, top margin", ViewAutoresizingFlexibleLeftMargin | ViewAutoresizingFlexibleTopMargin,
         Rect(70, -40, 40, 30)},
        // Shared by size: 10 : 50 across, 20 : 50 down.
        {"both margins",
         ViewAutoresizingFlexibleLeftMargin | ViewAutoresizingFlexibleRightMargin |
             ViewAutoresizingFlexibleTopMargin | ViewAutoresizingFlexibleBottomMargin,
         Rect(20, 20 - 60.0 * 20 / 70, 40, 30)},
        {"width and right margin", ViewAutoresizingFlexibleWidth | ViewAutoresizingFlexibleRightMargin,
         Rect(10, 20, 40 + 60.0 * 40 / 90, 30)},
    };
    qvRunOnMain([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            // Fresh views for each case, so every mask starts from the same 100 x 100 parent and
            // the same child frame.
            auto parent = std::make_shared<View>(Rect(0, 0, 100, 100));
            auto child = std::make_shared<View>(Rect(10, 20, 40, 30));
            // The mask is set before addSubview, and nothing resizes until the parent's setFrame
            // below.
            child->setAutoresizingMask(c.mask);
            parent->addSubview(child);
            // Only the size matters here: resizeAxis sees the old and new parent sizes, so the
            // parent's new origin (5, 5) does not move the child.
            parent->setFrame(Rect(5, 5, 160, 40));
            const Rect f = child->frame();
            EXPECT_DOUBLE_EQ(f.origin.x, c.expected.origin.x);
            EXPECT_DOUBLE_EQ(f.origin.y, c.expected.origin.y);
            EXPECT_DOUBLE_EQ(f.size.width, c.expected.size.width);
            EXPECT_DOUBLE_EQ(f.size.height, c.expected.size.height);
        }
    });
}

TEST(ViewAutoresizing, ResizeCarriesDownTheTreeAndCanBeSwitchedOff) {
    using namespace os;
    qvRunOnMain([] {
        const unsigned fill = ViewAutoresizingFlexibleWidth | ViewAutoresizingFlexibleHeight;
        auto root = std::make_shared<View>(Rect(0, 0, 100, 100));
        auto middle = std::make_shared<View>(Rect(0, 0, 100, 100));
        auto leaf = std::make_shared<View>(Rect(10, 10, 80, 80));
        middle->setAutoresizingMask(fill);
        leaf->setAutoresizingMask(fill);
        root->addSubview(middle);
        middle->addSubview(leaf);
        // middle has zero margins, so only its length flexes: 100 -> 200 wide and 100 -> 150 high.
        // leaf then gets middle's change of +100 and +50, all of it into its size, since its
        // margins are fixed.
        root->setBounds(Rect(0, 0, 200, 150));
        EXPECT_EQ(middle->frame(), Rect(0, 0, 200, 150));
        EXPECT_EQ(leaf->frame(), Rect(10, 10, 180, 130));
        // Moving the bounds' origin (a scroll) is no size change.
        root->setBounds(Rect(30, 30, 200, 150));
        // middle keeps 200 x 150, because a bounds change with the same size carries nothing to
        // the subviews.
        EXPECT_EQ(middle->frame(), Rect(0, 0, 200, 150));
        middle->setAutoresizesSubviews(false);
        // middle still follows root back to 100 x 100, since root applies middle's own mask. With
        // autoresizesSubviews off, middle's boundsSizeChanged returns early and leaf keeps 180 x
        // 130.
        root->setBounds(Rect(0, 0, 100, 100));
        EXPECT_EQ(middle->frame(), Rect(0, 0, 100, 100));
        EXPECT_EQ(leaf->frame(), Rect(10, 10, 180, 130));
    });
}

} // namespace view_autoresizing_test
