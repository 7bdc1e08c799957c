/*
 * Panel for typing a custom reward amount: each edit passes only when rewardTypingAllowed accepts
 * it, each change re-enables the pay button per rewardTypedAmountPayable, and a tap turns the text
 * into hundredths via rewardHundredths and hands them to the pay block.
 */
#include "kit/addons/reward/custom_money_view.h"

#include "kit/addons/reward/default_reward_view.h"
#include "kit/addons/reward/qv_reward_amount.h"
#include "kit/addons/reward/qv_reward_image_loader.h"
#include "os/view/screen.h"

CustomMoneyView::CustomMoneyView(const os::Rect& frame) : os::View(frame) {}

// customUI runs only after make_shared, because it calls shared_from_this, which needs an owning
// shared_ptr.
std::shared_ptr<CustomMoneyView> CustomMoneyView::initWithFrame(const os::Rect& frame) {
    auto view = std::make_shared<CustomMoneyView>(frame);
    view->setBackgroundColor(os::Color::white());
    view->customUI();
    return view;
}

void CustomMoneyView::customUI() {
    const double w = bounds().size.width;
    // Centred: a 200-wide label starts at (w − 200) / 2.
    m_titleLabel = std::make_shared<os::Label>(os::Rect((w - 200) / 2, 10, 200, 20));
    m_titleLabel->setText(rewardLocalized("自定义金额"));
    m_titleLabel->setFont(os::Font::systemFont(18));
    m_titleLabel->setTextAlignment(os::TextAlignment::Center);
    addSubview(m_titleLabel);

    m_backBut = std::make_shared<os::Button>(os::Rect(0, 0, 40, 40));
    m_backBut->setBackgroundImage(QVRewardImageLoader::getImageByRetina("其他金额返回"));
    addSubview(m_backBut);

    auto separator = std::make_shared<os::View>(os::Rect(30, 85, w - 60, 1));
    separator->setBackgroundColor(rewardRGB(179, 179, 179));
    addSubview(separator);

    auto sign = std::make_shared<os::Label>(os::Rect(30, 60, 30, 20));
    sign->setText("¥");
    sign->setFont(os::Font::systemFont(18));
    sign->setTextAlignment(os::TextAlignment::Center);
    sign->setTextColor(rewardRGB(51, 51, 51));
    addSubview(sign);

    // Closures hold the view weakly; the field and button belong to the view, so a strong capture
    // would keep it alive through its own subviews.
    std::weak_ptr<CustomMoneyView> weak = std::static_pointer_cast<CustomMoneyView>(shared_from_this());
    m_moneyTF = std::make_shared<os::TextField>(os::Rect(60, 50, w - 90, 40));
    m_moneyTF->setPlaceholder(rewardLocalized("0.01-2000"));
    m_moneyTF->setFont(os::Font::systemFont(18));
    m_moneyTF->setTextColor(rewardRGB(51, 51, 51));
    m_moneyTF->setKeyboardType(os::KeyboardTypeDecimalPad);
    os::TextFieldDelegate delegate;
    delegate.shouldChangeCharactersInRange = [weak](os::TextField&, os::TextRange,
                                                    const std::string& replacement) {
        auto self = weak.lock();
        // Once the view is gone every edit is allowed.
        return !self || self->shouldChangeCharacters(replacement);
    };
    m_moneyTF->setDelegate(std::move(delegate));
    m_moneyTF->addEditingChangedTarget([weak](os::TextField&) {
        if (auto self = weak.lock()) {
            self->textDidChange();
        }
    });
    auto bar = std::make_shared<os::View>(os::Rect(0, 0, os::Screen::main().bounds().size.width, 1));
    bar->setBackgroundColor(rewardRGB(179, 179, 179));
    m_moneyTF->setInputAccessoryView(bar);
    addSubview(m_moneyTF);

    m_payBut = std::make_shared<os::Button>(os::Rect(30, 105, w - 60, 40));
    // Disabled until the typed text is payable.
    m_payBut->setEnabled(false);
    rewardApplyPayButtonLook(*m_payBut);
    m_payBut->setTitleColor(os::Color::white());
    m_payBut->setTitle(rewardLocalized("支付宝支付"));
    m_payBut->setTitleFont(os::Font::systemFont(17));
    m_payBut->addTarget([weak](os::Button&) {
        if (auto self = weak.lock()) {
            self->pay();
        }
    });
    addSubview(m_payBut);
}

bool CustomMoneyView::shouldChangeCharacters(const std::string& replacement) const {
    return rewardTypingAllowed(m_moneyTF->text(), replacement);
}

bool CustomMoneyView::validateNumber(const std::string& text) {
    // Only digits and dots pass, with no check of their order: "1.2.3" and the empty text both
    // pass.
    return text.find_first_not_of("0123456789.") == std::string::npos;
}

void CustomMoneyView::textDidChange() {
    m_payBut->setEnabled(rewardTypedAmountPayable(m_moneyTF->text()));
    rewardApplyPayButtonLook(*m_payBut);
}

void CustomMoneyView::pay() {
    // The amount is computed even without a pay block; nothing else happens then.
    const uint32_t hundredths = rewardHundredths(m_moneyTF->text());
    if (m_payblock) {
        m_payblock(hundredths);
    }
}

void CustomMoneyView::resetFrame() {
    const os::Rect screen = os::Screen::main().bounds();
    const os::Rect f = frame();
    // Pins the panel to the bottom of the main screen at full width, keeping its height and x: on
    // a 375×667 screen a 150-high panel lands at y 517.
    setFrame(os::Rect(f.origin.x, screen.size.height - f.size.height, screen.size.width, f.size.height));
}

// Empty body: the base class's handling of a touch start does not run for this panel.
void CustomMoneyView::touchesBegan(const os::TouchSet&, const os::Event&) {}
