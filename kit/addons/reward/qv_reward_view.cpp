/*
 * A full-screen reward overlay, of which at most one exists at a time, held in a static slot. It
 * is shown in the key window and reached by other add-ons through the "QVRewardView" registry
 * class. It holds a transparent background that takes taps, a grid of preset amounts and a
 * custom-amount panel that rests just below the screen and slides up with the keyboard. Both the
 * grid and the panel pass the chosen amount, in hundredths, to pay_runtime, which forwards it to
 * the player manager found in the registry. Keyboard and orientation notifications move the panel,
 * and two flags make hide dismiss a shown keyboard before it closes the panel.
 */
#include "kit/addons/reward/qv_reward_view.h"

#include "kit/addons/qv_player_manager_reward_interface.h"
#include "kit/addons/qv_quessa_config_interface.h"
#include "kit/addons/qv_reward_view_interface.h"
#include "os/class_registry.h"
#include "os/view/gesture_recognizer.h"
#include "os/view/keyboard.h"
#include "os/view/screen.h"
#include "os/view/text_field.h"
#include "os/view/view_animation.h"

namespace {

// Every class method and shared() go through this one slot, which is what keeps the overlay
// single.
std::shared_ptr<QVRewardView>& rewardViewSlot() {
    static auto* slot = new std::shared_ptr<QVRewardView>(); // never freed: read during exit
    return *slot;
}

os::Rect overlayScreenBounds() {
    return os::Screen::main().bounds();
}

// The registry's "QVRewardView": the overlay's class methods.
class QVRewardViewClass : public IQVRewardView {
public:
    // The forwarding object holds no state; each method acts on whatever overlay the slot holds at
    // the time of the call.
    void showInWindow() override { QVRewardView::showInWindow(); }
    void hideInWindow() override { QVRewardView::hideInWindow(); }
    void invalidate() override { QVRewardView::invalidate(); }
    std::optional<std::vector<std::string>> rewards() const override {
        auto shared = QVRewardView::shared();
        return shared ? shared->rewards() : std::nullopt;
    }
};

// Registered during static initialisation; each lookup by name makes a new forwarding object
// around the same slot.
const os::ClassRegistration g_rewardViewRegistration("QVRewardView", [] {
    return std::static_pointer_cast<void>(
        std::shared_ptr<IQVRewardView>(std::make_shared<QVRewardViewClass>()));
});

} // namespace

// Created on first show at the size of the main screen at that moment; later shows reuse it, and
// statusChanged resizes it on rotation.
void QVRewardView::showInWindow() {
    if (!rewardViewSlot()) {
        const os::Rect screen = overlayScreenBounds();
        rewardViewSlot() = initWithFrame(os::Rect(0, 0, screen.size.width, screen.size.height));
    }
    // The slot may be emptied while showing: keep the overlay for the call.
    auto overlay = rewardViewSlot();
    overlay->show();
}

// The slot is emptied at once while the hide animation runs, so a following showInWindow builds a
// fresh overlay; the animation's closures keep the old one alive until they finish.
void QVRewardView::hideInWindow() {
    auto overlay = rewardViewSlot();
    if (overlay) {
        overlay->hide();
    }
    rewardViewSlot().reset();
}

// Unlike hideInWindow, removes the overlay at once with no animation.
void QVRewardView::invalidate() {
    auto overlay = rewardViewSlot();
    if (overlay) {
        overlay->removeFromSuperview();
    }
    rewardViewSlot().reset();
}

std::shared_ptr<QVRewardView> QVRewardView::shared() {
    return rewardViewSlot();
}

QVRewardView::QVRewardView(const os::Rect& frame) : os::View(frame) {}

// The observers were added with this as their token, so one call removes all three.
QVRewardView::~QVRewardView() {
    os::NotificationCenter::defaultCenter().removeObserver(this);
}

// Two steps because setUp needs shared_from_this, which is not usable inside the constructor.
std::shared_ptr<QVRewardView> QVRewardView::initWithFrame(const os::Rect& frame) {
    auto view = std::make_shared<QVRewardView>(frame);
    view->setUp();
    return view;
}

void QVRewardView::setUp() {
    // Every closure handed to a subview, button or notification captures this weak pointer, so the
    // overlay's own children never keep it alive.
    std::weak_ptr<QVRewardView> weak = std::static_pointer_cast<QVRewardView>(shared_from_this());
    m_backgroundView = std::make_shared<os::View>(bounds());
    m_backgroundView->setBackgroundColor(os::Color::clear());
    m_backgroundView->addGestureRecognizer(
        std::make_shared<os::TapGestureRecognizer>([weak](os::GestureRecognizer&) {
            if (auto self = weak.lock()) {
                self->clickBackground();
            }
        }));
    // Placed at index 0, under the grid and the panel, so only taps outside those reach
    // clickBackground.
    insertSubview(m_backgroundView, 0);

    // The preset amounts come from QVQuessaConfig when that class is registered; otherwise
    // m_rewards keeps its initial value.
    if (auto configClass = os::ClassRegistry::shared().classNamed("QVQuessaConfig")) {
        if (auto config = std::static_pointer_cast<IQVQuessaConfig>(configClass())) {
            m_rewards = config->rewardArray();
        }
    }

    auto pay = [weak](uint32_t hundredths) {
        if (auto self = weak.lock()) {
            self->pay_runtime(hundredths);
        }
    };
    // The grid and the panel share one pay closure, so both pay through pay_runtime.
    m_rewardView = DefaultRewardView::initWithArray(m_rewards);
    m_rewardView->customMoney()->addTarget([weak](os::Button&) {
        if (auto self = weak.lock()) {
            self->customMoneyClick();
        }
    });
    m_rewardView->setPayblock(pay);

    // Starts parked below the screen; customMoneyClick raises it from there.
    m_customMoneyView = CustomMoneyView::initWithFrame(parkedCustomFrame());
    m_customMoneyView->setPayblock(pay);
    m_customMoneyView->backBut()->addTarget([weak](os::Button&) {
        if (auto self = weak.lock()) {
            self->backDefaulePay();
        }
    });
    addObserver();
}

void QVRewardView::addObserver() {
    std::weak_ptr<QVRewardView> weak = std::static_pointer_cast<QVRewardView>(shared_from_this());
    auto& center = os::NotificationCenter::defaultCenter();
    center.addObserver(this, os::kKeyboardWillShowNotification, nullptr, [weak](const os::Notification& n) {
        if (auto self = weak.lock()) {
            self->keyboardFramechange(n);
        }
    });
    center.addObserver(this, os::kKeyboardWillHideNotification, nullptr, [weak](const os::Notification& n) {
        if (auto self = weak.lock()) {
            self->keyboardWillHide(n);
        }
    });
    center.addObserver(this, os::kStatusBarOrientationDidChangeNotification, nullptr,
                       [weak](const os::Notification& n) {
                           if (auto self = weak.lock()) {
                               self->statusChanged(n);
                           }
                       });
}

// Just below the bottom edge: on a screen 375 by 812 this is (0, 812, 375, kCustomHeight).
os::Rect QVRewardView::parkedCustomFrame() const {
    const os::Rect screen = overlayScreenBounds();
    return os::Rect(0, screen.size.height, screen.size.width, kCustomHeight);
}

std::shared_ptr<os::Window> QVRewardView::currentWindow() {
    return os::Window::keyWindow();
}

// Taken out of any superview first, so a repeated show puts the overlay on top in the current key
// window. With no key window, showReward still runs on an overlay that is not on screen.
void QVRewardView::show() {
    auto keep = std::static_pointer_cast<QVRewardView>(shared_from_this());
    if (superview()) {
        removeFromSuperview();
    }
    if (auto window = currentWindow()) {
        window->addSubview(keep);
    }
    showReward();
}

void QVRewardView::showReward() {
    // With no presets the custom panel opens directly; its back button is then hidden because the
    // grid was never added.
    if (!hasRewards()) {
        customMoneyClick();
        return;
    }
    addSubview(m_rewardView);
    auto grid = m_rewardView;
    // resetFrame is called inside the animation, so the grid moves from its current frame, below
    // the screen after an earlier hide, to the frame resetFrame sets.
    os::animateWithDuration(0.25, [grid] { grid->resetFrame(); });
}

void QVRewardView::customMoneyClick() {
    if (m_rewardView->superview().get() != this) {
        m_customMoneyView->backBut()->setHidden(true);
    }
    // Always restarts from the parked frame, so the panel slides up the same way however it was
    // left; the text field takes focus only once the slide has ended.
    m_customMoneyView->setFrame(parkedCustomFrame());
    addSubview(m_customMoneyView);
    auto panel = m_customMoneyView;
    const os::Rect screen = overlayScreenBounds();
    os::animateWithDuration(
        0.1,
        [panel, screen] {
            panel->setFrame(
                os::Rect(0, screen.size.height - kCustomHeight, screen.size.width, kCustomHeight));
        },
        [panel](bool) { panel->moneyTF()->becomeFirstResponder(); });
}

void QVRewardView::keyboardFramechange(const os::Notification& notification) {
    const os::Rect keyboard = os::keyboardEndFrame(notification.userInfo);
    if (keyboard.isNull()) {
        return;
    }
    const double duration = os::keyboardAnimationDuration(notification.userInfo);
    const unsigned long curve = static_cast<unsigned long>(os::keyboardAnimationCurve(notification.userInfo));
    const os::Rect screen = overlayScreenBounds();
    // Space left above the keyboard once the panel sits on it: with a screen 812 high and a
    // keyboard 336 high this is 476 minus kCustomHeight.
    const double room = screen.size.height - keyboard.size.height - kCustomHeight;
    auto keep = std::static_pointer_cast<QVRewardView>(shared_from_this());
    auto onKeyboard = [keep, keyboard, screen, duration, curve] {
        auto panel = keep->m_customMoneyView;
        // The shift by 16 places the keyboard's curve where the animation options take it, so the
        // panel moves with the keyboard.
        os::animateWithDuration(duration, 0, curve << 16, [panel, keyboard, screen] {
            panel->setFrame(os::Rect(0, keyboard.minY() - kCustomHeight, screen.size.width, kCustomHeight));
        });
        // Brought to the front only when it belongs to this overlay.
        if (panel->superview().get() == keep.get()) {
            keep->bringSubviewToFront(panel);
        }
    };
    // With more than 30 points to spare the panel rides on the keyboard and is not marked as
    // sitting at the bottom.
    if (room > 30) {
        m_isCustomViewBottom = false;
        onKeyboard();
        return;
    }
    // When space is tight the panel follows the keyboard only in portrait. Either way it is marked
    // as at the bottom with the keyboard up, so the next hide only dismisses the keyboard.
    if (os::Screen::main().statusBarOrientation() == os::InterfaceOrientationPortrait) {
        onKeyboard();
    }
    m_isCustomViewBottom = true;
    m_isHideKeybroad = false;
}

// Acts only while the panel is shown in this overlay; a missing end frame counts as a keyboard of
// height 0.
void QVRewardView::keyboardWillHide(const os::Notification& notification) {
    if (m_customMoneyView->superview().get() != this) {
        return;
    }
    const os::Rect keyboard = os::keyboardEndFrame(notification.userInfo);
    const double height = keyboard.isNull() ? 0 : keyboard.size.height;
    const double room = overlayScreenBounds().size.height - height - kCustomHeight;
    // With room to spare the panel is parked and removed. Otherwise it stays where it is and only
    // the flag is set, so the next hide closes the panel.
    if (room > 30) {
        auto panel = m_customMoneyView;
        const os::Rect parked = parkedCustomFrame();
        os::animateWithDuration(
            0.25, [panel, parked] { panel->setFrame(parked); },
            [panel](bool) { panel->removeFromSuperview(); });
        return;
    }
    m_isHideKeybroad = true;
}

// Closes only the panel; the grid stays as it is.
void QVRewardView::backDefaulePay() {
    m_customMoneyView->moneyTF()->resignFirstResponder();
    auto panel = m_customMoneyView;
    const os::Rect parked = parkedCustomFrame();
    os::animateWithDuration(
        0.25, [panel, parked] { panel->setFrame(parked); }, [panel](bool) { panel->removeFromSuperview(); });
}

void QVRewardView::hide() {
    auto keep = std::static_pointer_cast<QVRewardView>(shared_from_this());
    const os::Rect screen = overlayScreenBounds();
    // First case: the custom panel is showing.
    if (m_customMoneyView->superview().get() == this) {
        // A tight layout with the keyboard still up: this call only ends editing and sets the
        // flag, so a second hide is needed to close the panel.
        if (m_isCustomViewBottom && !m_isHideKeybroad) {
            os::endEditing(*this);
            m_isHideKeybroad = true;
            return;
        }
        auto panel = m_customMoneyView;
        const os::Rect parked = parkedCustomFrame();
        os::animateWithDuration(
            0.25, [panel, parked] { panel->setFrame(parked); },
            [keep, panel](bool) {
                panel->removeFromSuperview();
                os::endEditing(*panel);
                // The overlay goes too only when it has no grid; otherwise the grid stays, and a
                // later hide takes it down.
                if (!keep->hasRewards()) {
                    keep->removeFromSuperview();
                }
            });
        return;
    }
    // Neither panel nor grid is showing, so the overlay is removed at once.
    if (m_rewardView->superview().get() != this) {
        if (superview()) {
            removeFromSuperview();
        }
        return;
    }
    // The grid slides below the screen, then is reset to its final size still below the screen, so
    // the next showReward animates it up from there.
    auto grid = m_rewardView;
    os::animateWithDuration(
        0.25,
        [grid, screen] {
            grid->setFrame(os::Rect(0, screen.size.height, screen.size.width, grid->frame().size.height));
        },
        [keep, grid, screen](bool) {
            grid->removeFromSuperview();
            const os::Rect final = grid->finalFrame();
            grid->setFrame(os::Rect(0, screen.size.height, final.size.width, final.size.height));
            keep->removeFromSuperview();
        });
}

// On rotation both children recompute their frames, and the background and the overlay take the
// new screen bounds.
void QVRewardView::statusChanged(const os::Notification&) {
    m_rewardView->resetFrame();
    m_customMoneyView->resetFrame();
    const os::Rect screen = overlayScreenBounds();
    const os::Rect full(0, 0, screen.size.width, screen.size.height);
    m_backgroundView->setFrame(full);
    setFrame(full);
}

// Sends the amount with an empty comment, type 0, an expire time of 900 and no extra. Nothing
// happens when the player manager is not registered or its factory gives null.
void QVRewardView::pay_runtime(uint32_t hundredths) {
    auto managerClass = os::ClassRegistry::shared().classNamed("QVPPlayerManager");
    if (!managerClass) {
        return;
    }
    if (auto manager = std::static_pointer_cast<IQVPPlayerManagerReward>(managerClass())) {
        manager->reward(hundredths, "", 0, 900, std::nullopt);
    }
}
