#include "kit/views/vote/vote_themes_list_view.h"

#include <gtest/gtest.h>

#include "os/view/window.h"
#include "testing/main_thread.h"

namespace vote_themes_list_view_test {

// The drop-down list casts a soft black shadow 4 points down and right, at
// half strength, over whatever lies below it.
TEST(VoteThemesListViewShadow, ShadowFallsBelowAndRightOfTheList) {
    qvRunOnMain([] {
        auto window = std::make_shared<os::Window>(os::Rect(0, 0, 140, 120));
        window->setBackgroundColor(os::Color::white());
        auto list = VoteThemesListView::create(os::Rect(20, 20, 80, 60));
        list->setDataArray({"A", "B"});
        list->reloadData();
        window->addSubview(list);
        window->flush();
        auto image = window->snapshot();
        ASSERT_TRUE(image);
        const double scale = image->scale();
        auto grey = [&](double x, double y) {
            return static_cast<int>(image->pixelAt(int(x * scale), int(y * scale)).red * 255 + 0.5);
        };
        EXPECT_NEAR(grey(100.5, 50), 128, 6); // right of the list
        EXPECT_NEAR(grey(60, 80.5), 128, 6);  // below it
        EXPECT_EQ(grey(18, 50), 255);         // none on the left
        EXPECT_EQ(grey(60, 18), 255);         // none above
        EXPECT_EQ(grey(110, 50), 255);        // nor past its blur
        EXPECT_EQ(grey(60, 50), 255);         // the white list over its shadow
    });
}

} // namespace vote_themes_list_view_test
