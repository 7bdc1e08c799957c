// The amount grid of the reward overlay: a title, a slogan, up to six
// preset amount buttons (the host's amounts, two decimals shown), a
// custom-amount button whose action the overlay sets, and a pay button that
// hands the current amount, in hundredths, to the pay callback. The grid is
// parked below the screen when made; resetFrame rests it on the bottom edge
// and, with four or more amounts, lays the buttons out for the orientation in
// force (two rows of three in portrait, one row otherwise). Touches that
// begin on the grid stop here. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "os/view/button.h"
#include "os/view/label.h"
#include "os/view/view.h"

class DefaultRewardView : public os::View {
public:
    using PayBlock = std::function<void(uint32_t hundredths)>;
    // Amount buttons carry this tag plus their index in moneyArr.
    static constexpr long kAmountTagBase = 1024;

    // The host's amount texts (none or empty: no amount buttons).
    static std::shared_ptr<DefaultRewardView>
    initWithArray(const std::optional<std::vector<std::string>>& amounts);
    explicit DefaultRewardView(const os::Rect& frame);

    void resetFrame();
    void chooseMoney(os::Button& button);
    void pay();

    const std::vector<std::string>& moneyArr() const { return m_moneyArr; }
    const std::vector<std::shared_ptr<os::Button>>& amountButtons() const { return m_amountButtons; }
    const std::shared_ptr<os::Button>& currentBut() const { return m_currentBut; }
    const std::shared_ptr<os::Label>& nicklabel() const { return m_nicklabel; }
    const std::shared_ptr<os::Label>& textLabel() const { return m_textLabel; }
    const std::shared_ptr<os::Button>& customMoney() const { return m_customMoney; }
    const std::shared_ptr<os::Button>& payBut() const { return m_payBut; }
    const PayBlock& payblock() const { return m_payblock; }
    void setPayblock(PayBlock block) { m_payblock = std::move(block); }
    // The grid's shown size (width and height are used).
    os::Rect finalFrame() const { return m_finalFrame; }
    void setFinalFrame(const os::Rect& frame) { m_finalFrame = frame; }

    void touchesBegan(const os::TouchSet& touches, const os::Event& event) override;

private:
    void customUI();
    // Places the amount buttons and the custom-amount button for the
    // orientation in force.
    void layoutAmounts();
    void applyAmountLook(os::Button& button) const;

    std::vector<std::string> m_moneyArr;
    std::vector<std::shared_ptr<os::Button>> m_amountButtons;
    std::shared_ptr<os::Button> m_currentBut;
    std::shared_ptr<os::Label> m_nicklabel;
    std::shared_ptr<os::Label> m_textLabel;
    std::shared_ptr<os::Button> m_customMoney;
    std::shared_ptr<os::Button> m_payBut;
    PayBlock m_payblock;
    os::Rect m_finalFrame;
    size_t m_configuredCount = 0; // amounts given, before the cut to six
};

// The pay buttons' look: "打赏按钮" when enabled, "打赏按钮-不可点击"
// when not, stretched with caps of 20 left and right.
void rewardApplyPayButtonLook(os::Button& button);
// The main bundle's translation of a text, the text itself without one.
std::string rewardLocalized(const std::string& key);
// An opaque colour from 0..255 channels.
os::Color rewardRGB(int r, int g, int b);
