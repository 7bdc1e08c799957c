// The reward overlay: a clear, full-screen view over the application's key
// window that slides up the amount grid, or the typing panel when the host
// configured no amounts, lifts the typing panel above the keyboard, keeps
// its panels on the screen's bottom edge through rotations, and hands a paid
// amount to the live session manager's reward call ("QVPPlayerManager",
// looked up by name). One shared instance, from showInWindow to hideInWindow
// or invalidate. Registered as "QVRewardView" (IQVRewardView). Main thread
// only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/addons/reward/custom_money_view.h"
#include "kit/addons/reward/default_reward_view.h"
#include "os/notification_center.h"
#include "os/view/view.h"
#include "os/view/window.h"

class QVRewardView : public os::View {
public:
    static constexpr double kCustomHeight = 165;

    // The class methods of the overlay.
    static void showInWindow();
    static void hideInWindow();
    static void invalidate();
    // The shared instance, or null.
    static std::shared_ptr<QVRewardView> shared();

    static std::shared_ptr<QVRewardView> initWithFrame(const os::Rect& frame);
    explicit QVRewardView(const os::Rect& frame);
    ~QVRewardView() override;

    void show();
    void hide();
    void showReward();
    void customMoneyClick();
    void backDefaulePay();
    void clickBackground() { hide(); }
    void pay_runtime(uint32_t hundredths);
    void keyboardFramechange(const os::Notification& notification);
    void keyboardWillHide(const os::Notification& notification);
    void statusChanged(const os::Notification& notification);
    // The key window (the one root window), or null.
    static std::shared_ptr<os::Window> currentWindow();

    const std::shared_ptr<DefaultRewardView>& rewardView() const { return m_rewardView; }
    const std::shared_ptr<CustomMoneyView>& customMoneyView() const { return m_customMoneyView; }
    const std::shared_ptr<os::View>& backgroundView() const { return m_backgroundView; }
    const std::optional<std::vector<std::string>>& rewards() const { return m_rewards; }
    bool isCustomViewBottom() const { return m_isCustomViewBottom; }
    bool isHideKeybroad() const { return m_isHideKeybroad; }

private:
    void setUp();
    void addObserver();
    bool hasRewards() const { return m_rewards && !m_rewards->empty(); }
    os::Rect parkedCustomFrame() const;

    std::shared_ptr<DefaultRewardView> m_rewardView;
    std::shared_ptr<CustomMoneyView> m_customMoneyView;
    std::shared_ptr<os::View> m_backgroundView;
    std::optional<std::vector<std::string>> m_rewards;
    bool m_isCustomViewBottom = false;
    bool m_isHideKeybroad = false;
};
