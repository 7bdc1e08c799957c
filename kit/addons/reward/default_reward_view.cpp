/*
 * Builds the amount grid. initWithArray turns the host's amounts into titles, picks the height to
 * show and calls customUI. customUI makes the labels, one button per title (at most six), the
 * custom-amount button and the pay button, then places them through layoutAmounts. The first
 * amount button starts selected only when its amount is payable, and the pay button is enabled
 * only while the selected amount is payable. chooseMoney moves the selection, and pay reads the
 * amount back through the current button's tag. The grid is made below the screen, so resetFrame
 * must run before it is seen.
 */
#include "kit/addons/reward/default_reward_view.h"

#include "kit/addons/reward/qv_reward_amount.h"
#include "kit/addons/reward/qv_reward_image_loader.h"
#include "os/graphics/bundle.h"
#include "os/log.h"
#include "os/view/screen.h"

namespace {

// Any orientation value other than this one, landscape included, counts as not portrait and gets
// the one-row layout.
bool rewardGridPortrait() {
    return os::Screen::main().statusBarOrientation() == os::InterfaceOrientationPortrait;
}

constexpr double kGridSloganBottom = 70; // title at 20 (20 high), slogan 10 below it (20 high)

} // namespace

os::Color rewardRGB(int r, int g, int b) {
    return os::Color::rgba(r / 255.0, g / 255.0, b / 255.0);
}

std::string rewardLocalized(const std::string& key) {
    auto main = os::Bundle::mainBundle();
    return main ? main->localizedString(key) : key;
}

void rewardApplyPayButtonLook(os::Button& button) {
    const char* name = button.isEnabled() ? "打赏按钮" : "打赏按钮-不可点击";
    button.setBackgroundImage(QVRewardImageLoader::getImageByRetina(name), os::EdgeInsets{0, 20, 0, 20});
}

DefaultRewardView::DefaultRewardView(const os::Rect& frame) : os::View(frame) {}

std::shared_ptr<DefaultRewardView>
DefaultRewardView::initWithArray(const std::optional<std::vector<std::string>>& amounts) {
    const os::Rect screen = os::Screen::main().bounds();
    const double w = screen.size.width;
    const double h = screen.size.height;
    // Made at y = h, just below the screen, at the tall height; only m_finalFrame carries the
    // height to show, which resetFrame applies.
    auto view = std::make_shared<DefaultRewardView>(os::Rect(0, h, w, 330));
    // With no amounts there are only the title, the slogan, the custom-amount button and the pay
    // button, so 210 is enough.
    if (!amounts || amounts->empty()) {
        view->m_finalFrame = os::Rect(0, 0, w, 210);
    } else {
        for (const std::string& amount : *amounts) {
            view->m_moneyArr.push_back(rewardAmountTitle(amount));
        }
        // This count is taken before customUI cuts the titles to six, so seven amounts still count
        // as four or more in resetFrame.
        view->m_configuredCount = amounts->size();
        // Two rows need 330 in portrait. One row in landscape fits in 270, and so do three or
        // fewer amounts in any orientation.
        const bool tall = amounts->size() >= 4 && rewardGridPortrait();
        view->m_finalFrame = os::Rect(0, 0, w, tall ? 330 : 270);
    }
    view->setBackgroundColor(os::Color::white());
    // customUI runs after make_shared because it calls shared_from_this, which needs the view to
    // be owned by a shared_ptr already.
    view->customUI();
    return view;
}

void DefaultRewardView::customUI() {
    const double w = bounds().size.width;
    m_nicklabel = std::make_shared<os::Label>(os::Rect(20, 20, w - 40, 20));
    m_nicklabel->setText("打赏");
    m_nicklabel->setTextAlignment(os::TextAlignment::Center);
    m_nicklabel->setFont(os::Font::systemFont(18));
    m_nicklabel->setTextColor(rewardRGB(102, 102, 102));
    addSubview(m_nicklabel);

    m_textLabel = std::make_shared<os::Label>(os::Rect(20, 50, w - 40, 20));
    m_textLabel->setText("[分君身上暖，感恩心缱绻]");
    m_textLabel->setTextAlignment(os::TextAlignment::Center);
    m_textLabel->setFont(os::Font::systemFont(15));
    m_textLabel->setTextColor(rewardRGB(102, 102, 102));
    addSubview(m_textLabel);

    if (m_moneyArr.size() > 6) {
        m_moneyArr.resize(6);
    }
    // The actions hold a weak pointer because the buttons are subviews of this view, and a strong
    // pointer would form a cycle that keeps both alive.
    std::weak_ptr<DefaultRewardView> weak = std::static_pointer_cast<DefaultRewardView>(shared_from_this());
    for (size_t i = 0; i < m_moneyArr.size(); ++i) {
        auto button = std::make_shared<os::Button>(os::Rect(0, 0, 80, 40));
        button->setTitle(m_moneyArr[i]);
        button->setTitleFont(os::Font::systemFont(13));
        // pay finds the amount through this tag: the tag minus kAmountTagBase indexes m_moneyArr.
        button->setTag(kAmountTagBase + static_cast<long>(i));
        button->addTarget([weak](os::Button& tapped) {
            if (auto self = weak.lock()) {
                self->chooseMoney(tapped);
            }
        });
        applyAmountLook(*button);
        m_amountButtons.push_back(button);
        addSubview(button);
    }
    if (!m_amountButtons.empty()) {
        m_currentBut = m_amountButtons.front();
        // The button is selected only when payable, so an unpayable first amount leaves no button
        // selected and the pay button disabled.
        m_currentBut->setSelected(rewardPresetPayable(m_moneyArr.front()));
        applyAmountLook(*m_currentBut);
    }

    m_customMoney = std::make_shared<os::Button>(os::Rect(0, 0, 200, 30));
    m_customMoney->setTitle(rewardLocalized("自定义金额"));
    m_customMoney->setTitleFont(os::Font::systemFont(12));
    m_customMoney->setTitleColor(rewardRGB(56, 134, 239));
    addSubview(m_customMoney);
    layoutAmounts();

    m_payBut = std::make_shared<os::Button>();
    // The enabled state is set before the look because rewardApplyPayButtonLook picks its image
    // from isEnabled.
    m_payBut->setEnabled(!m_amountButtons.empty() && m_currentBut->isSelected());
    rewardApplyPayButtonLook(*m_payBut);
    m_payBut->setTitleColor(os::Color::white());
    m_payBut->setTitle(rewardLocalized("支付宝支付"));
    m_payBut->setTitleFont(os::Font::systemFont(17));
    const auto& image = m_payBut->backgroundImage().image;
    // The height follows the background image, and is 44 when no image loads.
    const double height = image ? image->size().height : 44;
    m_payBut->setFrame(os::Rect(20, m_customMoney->frame().maxY() + 10, w - 40, height));
    m_payBut->addTarget([weak](os::Button&) {
        if (auto self = weak.lock()) {
            self->pay();
        }
    });
    addSubview(m_payBut);
}

void DefaultRewardView::layoutAmounts() {
    const double w = os::Screen::main().bounds().size.width;
    const size_t n = m_amountButtons.size();
    const double mid = w / 2;
    for (size_t i = 0; i < n; ++i) {
        double left = 0;
        double top = 100;
        // One to three buttons are spread around the centre by fractions of the width. For w = 375
        // and n = 2, the lefts are 187.5 ∓ 62.5 − 40, which gives 85 and 210.
        if (n <= 3) {
            static const double kOffsets[3][3] = {{0, 0, 0}, {-1.0 / 6, 1.0 / 6, 0}, {-0.25, 0, 0.25}};
            left = mid + kOffsets[n - 1][i] * w - 40;
        } else if (rewardGridPortrait()) {
            // Three columns with 20 margins: three 80-wide buttons plus the margins take 280, and
            // the two gaps share the rest. For w = 375 the lefts are 20, 147.5 and 275, so the
            // last button ends at 355.
            left = 20 + static_cast<double>(i % 3) * ((w - 280) / 2 + 80);
            top = kGridSloganBottom + 30 + static_cast<double>(i / 3) * 60;
        } else {
            // One row with 20 margins and equal gaps. For n = 4 and w = 667, each gap is (667 − 40
            // − 320) / 3 ≈ 102.3. n is at least 4 here, so n − 1 is never zero.
            left = 20 + static_cast<double>(i) *
                            ((w - 40 - 80.0 * static_cast<double>(n)) / static_cast<double>(n - 1) + 80);
            top = kGridSloganBottom + 30;
        }
        m_amountButtons[i]->setFrame(os::Rect(left, top, 80, 40));
    }
    // The custom-amount button sits under the last row: at 90 with no amounts, 150 under one row
    // and 210 under two rows.
    double customTop = kGridSloganBottom + 20;
    if (n >= 1 && n <= 3) {
        customTop = kGridSloganBottom + 80;
    } else if (n >= 4) {
        customTop = kGridSloganBottom + (rewardGridPortrait() ? 140 : 80);
    }
    m_customMoney->setFrame(os::Rect((w - 200) / 2, customTop, 200, 30));
}

void DefaultRewardView::applyAmountLook(os::Button& button) const {
    const bool selected = button.isSelected();
    button.setTitleColor(selected ? os::Color::white() : rewardRGB(211, 76, 63));
    button.setBackgroundImage(QVRewardImageLoader::getImageByRetina(selected ? "打赏按钮" : "打赏按钮-未选"));
}

void DefaultRewardView::resetFrame() {
    const os::Rect screen = os::Screen::main().bounds();
    // Only four or more amounts change layout and height with the orientation. With fewer, nothing
    // is laid out again and the height from initWithArray stays.
    if (m_configuredCount >= 4) {
        m_finalFrame = os::Rect(0, 0, screen.size.width, rewardGridPortrait() ? 330 : 270);
        layoutAmounts();
        if (m_payBut) {
            const double height = m_payBut->frame().size.height;
            // The pay button follows the moved custom-amount button and keeps its own height.
            m_payBut->setFrame(
                os::Rect(20, m_customMoney->frame().maxY() + 10, screen.size.width - 40, height));
        }
    }
    // Bottom-aligned: y is the screen height minus the shown height.
    setFrame(os::Rect(0, screen.size.height - m_finalFrame.size.height, screen.size.width,
                      m_finalFrame.size.height));
}

void DefaultRewardView::chooseMoney(os::Button& button) {
    // Tapping the already-selected button changes nothing.
    if (button.isSelected()) {
        return;
    }
    if (m_currentBut) {
        m_currentBut->setSelected(false);
        applyAmountLook(*m_currentBut);
    }
    button.setSelected(true);
    applyAmountLook(button);
    // The tapped button arrives by reference, so the owning pointer is found by address to let
    // m_currentBut hold it.
    for (const auto& candidate : m_amountButtons) {
        if (candidate.get() == &button) {
            m_currentBut = candidate;
        }
    }
    // Payability is judged from the title text: "¥2000.00" enables the pay button and "¥2000.01"
    // disables it.
    m_payBut->setEnabled(rewardPresetPayable(button.title()) && !button.title().empty());
    rewardApplyPayButtonLook(*m_payBut);
}

void DefaultRewardView::pay() {
    if (!m_currentBut) {
        return;
    }
    // An index outside m_moneyArr returns without calling the pay callback.
    const long index = m_currentBut->tag() - kAmountTagBase;
    if (index < 0 || static_cast<size_t>(index) >= m_moneyArr.size()) {
        return;
    }
    // The amount is read from the stored title, so "¥6.66" pays 666.
    const uint32_t hundredths = rewardTitleHundredths(m_moneyArr[static_cast<size_t>(index)]);
    os::log("money : %u", hundredths);
    if (m_payblock) {
        m_payblock(hundredths);
    }
}

void DefaultRewardView::touchesBegan(const os::TouchSet&, const os::Event&) {}
