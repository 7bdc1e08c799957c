/*
 * Checks the amount grid, the typing panel and the image loader on their own, outside the overlay.
 * For the grid it covers portrait and landscape layout, and which amounts are selected and
 * payable. For the panel it covers input filtering and the hundredths it pays. The loader's
 * fallback across screen scales is checked too. A snapshot of a 375 x 667 window verifies that the
 * selected and unselected backgrounds drawn are the fixture's colour squares.
 */
#include <gtest/gtest.h>

#include "kit/addons/reward/custom_money_view.h"
#include "kit/addons/reward/default_reward_view.h"
#include "kit/addons/reward/qv_reward_image_loader.h"
#include "kit/addons/reward/reward_views_test_util.h"
#include "os/view/window.h"
#include "testing/main_thread.h"

namespace reward_amount_views_test {

using rewardtest::RewardViewsFixture;

class RewardAmountViewsTest : public RewardViewsFixture {};

// Button frames in button order, so a whole layout is compared in one expectation.
std::vector<os::Rect> AmountFrames(const DefaultRewardView& grid) {
    std::vector<os::Rect> frames;
    for (const auto& button : grid.amountButtons())
        frames.push_back(button->frame());
    return frames;
}

TEST_F(RewardAmountViewsTest, SevenAmountsGiveSixButtonsInTwoRowsInPortraitAndOneRowOtherwise) {
    qvRunOnMain([&] {
        // Only the first six of the seven amounts become buttons. The sixth, "10", shows as
        // "¥10.00", and "20" is dropped.
        const std::vector<std::string> amounts = {"1", "2", "5", "6.66", "8.8", "10", "20"};
        auto grid = DefaultRewardView::initWithArray(amounts);
        ASSERT_EQ(grid->amountButtons().size(), 6u);
        EXPECT_EQ(grid->moneyArr().back(), "¥10.00");
        // A new grid sits just below the screen; finalFrame holds the size it slides up to.
        EXPECT_EQ(grid->frame(), os::Rect(0, 667, 375, 330)) << "parked below the screen";
        EXPECT_EQ(grid->finalFrame().size, (os::Size{375, 330}));
        // Three 80-point buttons with 20-point margins leave 375 - 280 = 95 for two gaps, 47.5
        // each, so origins fall at x 20, 147.5 and 275.
        const double step = (375 - 280) / 2.0 + 80;
        const std::vector<os::Rect> portrait = {
            {20, 100, 80, 40}, {20 + step, 100, 80, 40}, {20 + 2 * step, 100, 80, 40},
            {20, 160, 80, 40}, {20 + step, 160, 80, 40}, {20 + 2 * step, 160, 80, 40},
        };
        EXPECT_EQ(AmountFrames(*grid), portrait);
        // (375 - 200) / 2 = 87.5 centres the custom-amount button; y 210 puts it below the second
        // row.
        EXPECT_EQ(grid->customMoney()->frame(), os::Rect(87.5, 210, 200, 30));
        for (size_t i = 0; i < 6; ++i)
            EXPECT_EQ(grid->amountButtons()[i]->tag(), 1024 + static_cast<long>(i));
        // The first amount is in range, so it starts selected and the pay button is enabled.
        EXPECT_TRUE(grid->amountButtons()[0]->isSelected());
        EXPECT_TRUE(grid->payBut()->isEnabled());

        grid->resetFrame();
        EXPECT_EQ(grid->frame(), os::Rect(0, 667 - 330, 375, 330));

        // Landscape: one row, a shorter grid resting on the bottom edge.
        os::Screen::main().setBounds(os::Rect(0, 0, 667, 375));
        os::Screen::main().setStatusBarOrientation(os::InterfaceOrientationLandscapeRight);
        grid->resetFrame();
        EXPECT_EQ(grid->frame(), os::Rect(0, 375 - 270, 667, 270));
        // In landscape six buttons spread over 667 - 40 = 627 points: (627 - 480) / 5 = 29.4 per
        // gap, so origins are 109.4 apart.
        const double gap = (667 - 40 - 80 * 6) / 5.0 + 80;
        for (size_t i = 0; i < 6; ++i)
            EXPECT_EQ(grid->amountButtons()[i]->frame(),
                      os::Rect(20 + static_cast<double>(i) * gap, 100, 80, 40))
                << i;
        // With one row, the custom-amount and pay buttons move up to y 150 and y 190.
        EXPECT_EQ(grid->customMoney()->frame().origin.y, 150);
        EXPECT_EQ(grid->payBut()->frame().origin.y, 190);

        // Three amounts sit centred at a quarter of the width apart; none
        // puts the custom-amount button right under the slogan.
        auto three = DefaultRewardView::initWithArray(std::vector<std::string>{"1", "2", "3"});
        // Three amounts centre on 333.5 with 166.75 between them; subtracting 40 centres each
        // 80-point button.
        EXPECT_EQ(AmountFrames(*three), (std::vector<os::Rect>{{667 / 2.0 - 667 / 4.0 - 40, 100, 80, 40},
                                                               {667 / 2.0 - 40, 100, 80, 40},
                                                               {667 / 2.0 + 667 / 4.0 - 40, 100, 80, 40}}));
        // The screen is still landscape here. With no amounts the grid is 210 high, the
        // custom-amount button moves up to y 90, and pay starts disabled.
        auto none = DefaultRewardView::initWithArray(std::nullopt);
        EXPECT_TRUE(none->amountButtons().empty());
        EXPECT_EQ(none->finalFrame().size, (os::Size{667, 210}));
        EXPECT_EQ(none->customMoney()->frame().origin.y, 90);
        EXPECT_FALSE(none->payBut()->isEnabled());
    });
}

TEST_F(RewardAmountViewsTest, AFirstAmountOutOfRangeWaitsForAnotherChoiceAndPayingHandsOverHundredths) {
    qvRunOnMain([&] {
        // One first amount lies above the accepted range and one below it; both must leave the
        // grid with no selection and pay disabled.
        for (const char* first : {"2500", "0.001"}) {
            auto grid = DefaultRewardView::initWithArray(std::vector<std::string>{first, "6.66", "0.01"});
            std::vector<uint32_t> paid;
            grid->setPayblock([&](uint32_t hundredths) { paid.push_back(hundredths); });
            EXPECT_FALSE(grid->amountButtons()[0]->isSelected()) << first;
            EXPECT_FALSE(grid->payBut()->isEnabled()) << first;
            // Actions on a disabled pay button reach no pay block.
            grid->payBut()->sendActions();
            EXPECT_TRUE(paid.empty()) << "a disabled pay button pays nothing";

            grid->amountButtons()[1]->sendActions();
            EXPECT_TRUE(grid->amountButtons()[1]->isSelected());
            EXPECT_TRUE(grid->payBut()->isEnabled());
            grid->payBut()->sendActions();
            // Choosing "0.01" deselects "6.66": at most one amount is selected at a time.
            grid->amountButtons()[2]->sendActions();
            EXPECT_FALSE(grid->amountButtons()[1]->isSelected());
            grid->payBut()->sendActions();
            EXPECT_EQ(paid, (std::vector<uint32_t>{666, 1})) << first;

            // Back to the out-of-range amount: selected, but not payable.
            grid->amountButtons()[0]->sendActions();
            EXPECT_TRUE(grid->amountButtons()[0]->isSelected());
            EXPECT_FALSE(grid->payBut()->isEnabled());
        }
    });
}

TEST_F(RewardAmountViewsTest, TheTypingPanelTakesWhatItsRulesAllowAndPaysTheTypedHundredths) {
    qvRunOnMain([&] {
        auto panel = CustomMoneyView::initWithFrame(os::Rect(0, 667, 375, 165));
        // The field is inset 60 points on each side: 375 - 120 = 285.
        EXPECT_EQ(panel->moneyTF()->frame(), os::Rect(60, 50, 285, 40));
        EXPECT_EQ(panel->moneyTF()->keyboardType(), os::KeyboardTypeDecimalPad);
        EXPECT_EQ(panel->moneyTF()->placeholder(), "0.01-2000");
        EXPECT_FALSE(panel->payBut()->isEnabled());
        struct Case {
            const char* typed; // one character at a time
            const char* text;  // what the field holds afterwards
            bool payable;
            uint32_t hundredths;
        };
        // Typed text beyond two decimals or six whole digits is refused. "2000.01" and "12a" are
        // accepted as text but not payable. Their hundredths are still handed over when pay is
        // called directly.
        const Case cases[] = {
            {"12.345", "12.34", true, 1234},
            {"1234567", "123456", false, 12345600},
            {"0.01", "0.01", true, 1},
            {"2000", "2000", true, 200000},
            {"2000.01", "2000.01", false, 200001},
            {"0", "0", false, 0},
            {"6.66", "6.66", true, 666},
            {"12a", "12a", false, 1200},
        };
        for (const Case& c : cases) {
            panel->moneyTF()->setText("");
            for (const char* p = c.typed; *p; ++p)
                panel->moneyTF()->insertText(std::string(1, *p));
            EXPECT_EQ(panel->moneyTF()->text(), c.text) << c.typed;
            EXPECT_EQ(panel->payBut()->isEnabled(), c.payable) << c.typed;
            std::vector<uint32_t> paid;
            panel->setPayblock([&](uint32_t hundredths) { paid.push_back(hundredths); });
            // pay() is called directly, bypassing the button's enabled state, so even unpayable
            // cases report their hundredths.
            panel->pay();
            EXPECT_EQ(paid, std::vector<uint32_t>{c.hundredths}) << c.typed;
        }
        // Deleting is always allowed, even from a full text.
        panel->moneyTF()->setText("12.34");
        // Deleting succeeds even when the text is at its two-decimal limit.
        EXPECT_TRUE(panel->moneyTF()->deleteBackward());
        EXPECT_EQ(panel->moneyTF()->text(), "12.3");
    });
}

TEST_F(RewardAmountViewsTest, ImagesFollowTheScreenScaleFallingBackToTwoAndToTheBareName) {
    qvRunOnMain([&] {
        // At scale 3 with only an @2x file present, the loader falls back to it and reports scale
        // 2.
        os::Screen::main().setScale(3);
        auto only2x = QVRewardImageLoader::getImageByRetina("打赏按钮");
        ASSERT_TRUE(only2x);
        EXPECT_EQ(only2x->scale(), 2);
        rewardtest::WriteSquare(m_quessa + "/打赏按钮@3x", 120, os::Color::white());
        auto with3x = QVRewardImageLoader::getImageByRetina("打赏按钮");
        ASSERT_TRUE(with3x);
        EXPECT_EQ(with3x->pixelWidth(), 120);
        // At scale 2 the loader ignores the 120-pixel @3x file and returns the 100-pixel @2x one.
        os::Screen::main().setScale(2);
        EXPECT_EQ(QVRewardImageLoader::getImageByRetina("打赏按钮")->pixelWidth(), 100)
            << "scale 2 never takes @3x";

        // A file with no scale suffix loads at scale 1. A missing name and a name holding a path
        // both yield null.
        rewardtest::WriteSquare(m_quessa + "/bare", 10, os::Color::black());
        auto bare = QVRewardImageLoader::getImageByRetina("bare");
        ASSERT_TRUE(bare);
        EXPECT_EQ(bare->scale(), 1);
        EXPECT_FALSE(QVRewardImageLoader::getImageByRetina("absent"));
        EXPECT_FALSE(QVRewardImageLoader::getImageByRetina("../Quessa.bundle/bare")) << "names are not paths";
    });
}

TEST_F(RewardAmountViewsTest, GridSnapshot) {
    qvRunOnMain([&] {
        auto window = std::make_shared<os::Window>(os::Rect(0, 0, 375, 667));
        window->setBackgroundColor(os::Color::rgba(0.2, 0.2, 0.2));
        // "2500" is out of range, so the fourth button, "6.66", is chosen to show the selected
        // background.
        auto grid = DefaultRewardView::initWithArray(
            std::vector<std::string>{"1", "5.5", "2500", "6.66", "8.8", "10"});
        window->addSubview(grid);
        grid->resetFrame();
        grid->amountButtons()[3]->sendActions();
        auto image = window->snapshot();
        ASSERT_TRUE(image);
        // The selected amount shows the selected background, another the unselected one.
        const os::Rect selected = grid->convertRectTo(grid->amountButtons()[3]->frame(), window.get());
        const os::Rect other = grid->convertRectTo(grid->amountButtons()[0]->frame(), window.get());
        // The window renders at scale 2, so point coordinates are doubled; 4 pixels in from the
        // corner keeps the sample inside the button.
        auto pixel = [&](const os::Rect& r) {
            return image->pixelAt(static_cast<int>(r.origin.x * 2 + 4), static_cast<int>(r.origin.y * 2 + 4));
        };
        // 0.83 red is the selected square's colour and 0.93 green the unselected one's, both
        // written by the fixture.
        EXPECT_NEAR(pixel(selected).red, 0.83, 0.01);
        EXPECT_NEAR(pixel(other).green, 0.93, 0.01);
        EXPECT_TRUE(window->writePNG(ArtifactPath("reward_amount_grid.png")));
    });
}

} // namespace reward_amount_views_test
