/*
 * Exercises the reward overlay as a host would, through its registered class and its shared
 * instance, on a 375 x 667 key window. With no amounts the typing panel opens alone and one
 * background tap closes everything. With amounts the grid slides up, the custom-amount button
 * brings in the panel, and background taps close first the keyboard or the panel, then the
 * overlay. Further cases cover landscape keyboard handling, showing twice, relayout on rotation,
 * and paying through a manager double. Every test body runs on the main thread via qvRunOnMain.
 */
#include "kit/addons/reward/qv_reward_view.h"

#include <gtest/gtest.h>

#include "kit/addons/qv_player_manager_reward_interface.h"
#include "kit/addons/qv_quessa_config_interface.h"
#include "kit/addons/qv_reward_view_interface.h"
#include "kit/addons/reward/reward_views_test_util.h"
#include "os/class_registry.h"
#include "os/notification_center.h"
#include "os/view/keyboard.h"
#include "testing/main_thread.h"

namespace qv_reward_view_test {

// Registered as "QVQuessaConfig" and returns its amounts unchanged, so both "no list" (nullopt)
// and "empty list" can be tested.
class ConfigDouble : public IQVQuessaConfig {
public:
    std::optional<std::vector<std::string>> amounts;
    std::optional<std::vector<std::string>> rewardArray() const override { return amounts; }
};

// One reward call's arguments. The defaulted equality lets a whole call list be checked with a
// single EXPECT_EQ.
struct RewardCall {
    uint32_t count;
    std::string comment;
    int32_t type;
    uint64_t expireTime;
    std::optional<std::string> extra;
    bool operator==(const RewardCall&) const = default;
};

// Registered as "QVPPlayerManager"; it records every reward call in arrival order and does nothing
// else.
class ManagerDouble : public IQVPPlayerManagerReward {
public:
    std::vector<RewardCall> calls;
    void reward(uint32_t count, const std::string& comment, int32_t type, uint64_t expireTime,
                const std::optional<std::string>& extra) override {
        calls.push_back({count, comment, type, expireTime, extra});
    }
};

class QVRewardViewTest : public rewardtest::RewardViewsFixture {
protected:
    // The base SetUp runs first, so the screen is already 375 x 667 at scale 2 when a window of
    // the same frame is made key.
    void SetUp() override {
        RewardViewsFixture::SetUp();
        qvRunOnMain([&] {
            window = std::make_shared<os::Window>(os::Rect(0, 0, 375, 667));
            window->makeKeyAndVisible();
        });
    }
    // The overlay is invalidated while the window still exists, since the shared overlay is a
    // subview of it. The base TearDown afterwards unregisters both doubles' classes.
    void TearDown() override {
        qvRunOnMain([&] {
            QVRewardView::invalidate();
            window.reset();
        });
        RewardViewsFixture::TearDown();
    }
    // The registered factory hands back the same captured config on every lookup, and the capture
    // keeps it alive for as long as the registration holds it.
    void Configure(std::optional<std::vector<std::string>> amounts) {
        auto config = std::make_shared<ConfigDouble>();
        config->amounts = std::move(amounts);
        os::ClassRegistry::shared().registerClass("QVQuessaConfig", [config] {
            return std::static_pointer_cast<void>(std::shared_ptr<IQVQuessaConfig>(config));
        });
    }
    // Null only when no "QVRewardView" class is registered; the factory's result is cast to the
    // overlay's interface.
    std::shared_ptr<IQVRewardView> Overlay() {
        auto cls = os::ClassRegistry::shared().classNamed("QVRewardView");
        return cls ? std::static_pointer_cast<IQVRewardView>(cls()) : nullptr;
    }
    // A tap at the top of the screen, where only the overlay's background is.
    void TapBackground() {
        // Began and Ended at the same point make a tap at (10, 10), above the tallest panel (330
        // points on a 667-point screen).
        window->sendTouches(os::TouchPhase::Began, {{10, 10}});
        window->sendTouches(os::TouchPhase::Ended, {{10, 10}});
    }
    // The keyboard frame always rests on the current screen's bottom edge, so the same helper
    // serves portrait and landscape. The sender is null.
    static void Keyboard(const char* name, double height) {
        const os::Rect screen = os::Screen::main().bounds();
        os::NotificationCenter::defaultCenter().postNotification(
            name, nullptr,
            os::keyboardUserInfo(os::Rect(0, screen.size.height - height, screen.size.width, height)));
    }
    // Shown means the shared overlay is a direct subview of this test's window.
    bool Shown() const {
        auto overlay = QVRewardView::shared();
        return overlay && overlay->superview().get() == window.get();
    }
    // True only when the view's direct superview is the shared overlay.
    static bool InOverlay(const std::shared_ptr<os::View>& view) {
        auto overlay = QVRewardView::shared();
        return overlay && view->superview() == overlay;
    }

    std::shared_ptr<os::Window> window;
};

// The first pass has no config class at all; the second registers one with an empty list. Both
// must behave as "no amounts".
TEST_F(QVRewardViewTest, WithoutAmountsTheTypingPanelOpensAloneAndClosingItClosesTheOverlay) {
    qvRunOnMain([&] {
        for (bool registered : {false, true}) {
            if (registered)
                Configure(std::vector<std::string>{}); // a configuration with an empty list
            auto overlay = Overlay();
            ASSERT_TRUE(overlay) << "registered by the add-on itself";
            overlay->showInWindow();
            auto view = QVRewardView::shared();
            ASSERT_TRUE(view && Shown());
            EXPECT_EQ(view->frame(), os::Rect(0, 0, 375, 667));
            EXPECT_FALSE(InOverlay(view->rewardView()));
            auto panel = view->customMoneyView();
            ASSERT_TRUE(InOverlay(panel));
            EXPECT_TRUE(panel->backBut()->isHidden());
            // 667 - 165 = 502: the panel, kCustomHeight tall, rests on the bottom edge even before
            // any keyboard notification.
            EXPECT_EQ(panel->frame(), os::Rect(0, 667 - 165, 375, 165));
            EXPECT_TRUE(panel->moneyTF()->isFirstResponder()) << "the keyboard comes up";

            // With no grid to fall back to, one tap removes the panel, drops the keyboard and
            // takes the overlay off the window.
            TapBackground();
            EXPECT_FALSE(InOverlay(panel));
            EXPECT_FALSE(panel->moneyTF()->isFirstResponder());
            EXPECT_EQ(view->superview(), nullptr) << "closing the panel closed the overlay";
            // After invalidate no shared instance is left, so the next pass builds a fresh
            // overlay.
            overlay->invalidate();
            EXPECT_FALSE(QVRewardView::shared());
        }
    });
}

TEST_F(QVRewardViewTest, WithAmountsTheFirstTapClosesThePanelOrOnlyTheKeyboardAndTheNextClosesTheOverlay) {
    qvRunOnMain([&] {
        Configure(std::vector<std::string>{"5", "6.66"});
        // Keyboard heights: one that leaves room above it, one that does not.
        for (double keyboard : {216.0, 480.0}) {
            QVRewardView::showInWindow();
            auto view = QVRewardView::shared();
            ASSERT_TRUE(view && Shown());
            EXPECT_EQ(view->rewards(), (std::vector<std::string>{"5", "6.66"}));
            ASSERT_TRUE(InOverlay(view->rewardView()));
            // Two amounts give a 270-point grid, raised to 667 - 270 = 397.
            EXPECT_EQ(view->rewardView()->frame(), os::Rect(0, 667 - 270, 375, 270));

            // With a grid present, the custom-amount button brings in the panel with its back
            // button visible.
            view->rewardView()->customMoney()->sendActions();
            auto panel = view->customMoneyView();
            ASSERT_TRUE(InOverlay(panel));
            EXPECT_FALSE(panel->backBut()->isHidden());
            Keyboard(os::kKeyboardWillShowNotification, keyboard);
            // Portrait: the panel rests on the keyboard either way.
            EXPECT_EQ(panel->frame(), os::Rect(0, 667 - keyboard - 165, 375, 165)) << keyboard;
            EXPECT_EQ(view->subviews().back(), panel) << "in front of the grid";
            const bool bottom = keyboard > 667 - 165 - 30;
            EXPECT_EQ(view->isCustomViewBottom(), bottom);

            // With the 480-point keyboard the first tap only resigns the field and sets
            // isHideKeybroad; a second tap is then needed to remove the panel.
            TapBackground();
            if (bottom) {
                // The first tap only dismissed the keyboard.
                EXPECT_TRUE(InOverlay(panel));
                EXPECT_FALSE(panel->moneyTF()->isFirstResponder());
                EXPECT_TRUE(view->isHideKeybroad());
                TapBackground();
            }
            EXPECT_FALSE(InOverlay(panel));
            EXPECT_TRUE(InOverlay(view->rewardView())) << "the grid stays";
            EXPECT_TRUE(Shown());

            // Once the panel is gone, a tap closes the overlay and the grid returns to y 667, just
            // below the screen.
            TapBackground();
            EXPECT_FALSE(Shown());
            EXPECT_FALSE(InOverlay(view->rewardView()));
            EXPECT_EQ(view->rewardView()->frame(), os::Rect(0, 667, 375, 270)) << "parked again";
            // hideInWindow also clears the shared instance, so the second keyboard height starts
            // from a new overlay.
            QVRewardView::hideInWindow();
            EXPECT_FALSE(QVRewardView::shared());
        }
    });
}

// The screen is landscape, 667 x 375, and no config is registered, so only the panel opens.
TEST_F(QVRewardViewTest, WithoutRoomAboveTheKeyboardTheLandscapePanelStaysWhereItIs) {
    qvRunOnMain([&] {
        os::Screen::main().setBounds(os::Rect(0, 0, 667, 375));
        os::Screen::main().setStatusBarOrientation(os::InterfaceOrientationLandscapeRight);
        QVRewardView::showInWindow();
        auto view = QVRewardView::shared();
        ASSERT_TRUE(view);
        auto panel = view->customMoneyView();
        ASSERT_TRUE(InOverlay(panel));
        const os::Rect raised(0, 375 - 165, 667, 165);
        EXPECT_EQ(panel->frame(), raised);
        // The panel keeps its raised frame at y 210 and is flagged bottom.
        Keyboard(os::kKeyboardWillShowNotification, 200); // 375 - 200 - 165 = 10
        EXPECT_EQ(panel->frame(), raised);
        EXPECT_TRUE(view->isCustomViewBottom());
        EXPECT_FALSE(view->isHideKeybroad());
        // Going away without room: the panel stays, the keyboard is gone.
        Keyboard(os::kKeyboardWillHideNotification, 200);
        EXPECT_TRUE(InOverlay(panel));
        EXPECT_TRUE(view->isHideKeybroad());

        // With room the panel rides the keyboard, and leaves with it.
        Keyboard(os::kKeyboardWillShowNotification, 100);
        EXPECT_EQ(panel->frame(), os::Rect(0, 375 - 100 - 165, 667, 165));
        EXPECT_FALSE(view->isCustomViewBottom());
        // Without the bottom flag the panel leaves with the keyboard, parked at y 375, just off
        // screen.
        Keyboard(os::kKeyboardWillHideNotification, 100);
        EXPECT_FALSE(InOverlay(panel));
        EXPECT_EQ(panel->frame(), os::Rect(0, 375, 667, 165));
    });
}

TEST_F(QVRewardViewTest, ShowingTwiceReplaysTheSlideInAndRotationReLaysTheGridAndTheBackground) {
    qvRunOnMain([&] {
        Configure(std::vector<std::string>{"1", "2", "3", "4", "5", "6"});
        QVRewardView::showInWindow();
        auto view = QVRewardView::shared();
        ASSERT_TRUE(view);
        auto grid = view->rewardView();
        // Six amounts make two rows in portrait: a 330-point grid at 667 - 330 = 337.
        EXPECT_EQ(grid->frame(), os::Rect(0, 667 - 330, 375, 330));
        // Parking the grid by hand shows that a second showInWindow slides it up again. The count
        // check proves that this call reuses the one overlay and adds no second subview.
        grid->setFrame(os::Rect(0, 667, 375, 330)); // as if parked again
        QVRewardView::showInWindow();
        EXPECT_EQ(QVRewardView::shared(), view) << "the same overlay";
        EXPECT_EQ(std::count(window->subviews().begin(), window->subviews().end(), view), 1);
        EXPECT_EQ(grid->frame(), os::Rect(0, 667 - 330, 375, 330));

        // Setting the orientation after the bounds triggers the relayout. The grid becomes 270
        // high with all six buttons in one row at y 100, and the overlay and its background match
        // the new screen.
        os::Screen::main().setBounds(os::Rect(0, 0, 667, 375));
        os::Screen::main().setStatusBarOrientation(os::InterfaceOrientationLandscapeLeft);
        EXPECT_EQ(grid->frame(), os::Rect(0, 375 - 270, 667, 270));
        EXPECT_EQ(grid->amountButtons()[5]->frame().origin.y, 100) << "one row";
        EXPECT_EQ(view->frame(), os::Rect(0, 0, 667, 375));
        EXPECT_EQ(view->backgroundView()->frame(), os::Rect(0, 0, 667, 375));
        EXPECT_EQ(view->customMoneyView()->frame(), os::Rect(0, 375 - 165, 667, 165));
    });
}

TEST_F(QVRewardViewTest, PayingCallsTheManagersRewardWithTheHundredths) {
    qvRunOnMain([&] {
        Configure(std::vector<std::string>{"5", "6.66"});
        QVRewardView::showInWindow();
        auto view = QVRewardView::shared();
        ASSERT_TRUE(view);
        // Without the manager's class paying does nothing.
        view->rewardView()->payBut()->sendActions();

        auto manager = std::make_shared<ManagerDouble>();
        os::ClassRegistry::shared().registerClass("QVPPlayerManager", [manager] {
            return std::static_pointer_cast<void>(std::shared_ptr<IQVPPlayerManagerReward>(manager));
        });
        // The second amount, "6.66", pays 666 hundredths. Typing "0.01" in the panel pays 1. The
        // remaining arguments are fixed: an empty comment, type 0, expireTime 900 and no extra.
        view->rewardView()->amountButtons()[1]->sendActions();
        view->rewardView()->payBut()->sendActions();
        view->rewardView()->customMoney()->sendActions();
        view->customMoneyView()->moneyTF()->insertText("0");
        view->customMoneyView()->moneyTF()->insertText(".");
        view->customMoneyView()->moneyTF()->insertText("0");
        view->customMoneyView()->moneyTF()->insertText("1");
        view->customMoneyView()->payBut()->sendActions();
        EXPECT_EQ(manager->calls,
                  (std::vector<RewardCall>{{666, "", 0, 900, std::nullopt}, {1, "", 0, 900, std::nullopt}}));
        // Paying leaves the overlay on screen.
        EXPECT_TRUE(Shown()) << "closing is the host's call";
    });
}

} // namespace qv_reward_view_test
