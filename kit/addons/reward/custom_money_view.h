// The typing panel of the reward overlay: a title, a back button whose
// action the overlay sets, the currency sign, an amount field (decimal pad,
// at most two decimals and six characters) and a pay button enabled while
// the typed amount is payable; paying hands the amount in hundredths to the
// pay callback. Touches that begin on the panel stop here. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "os/view/button.h"
#include "os/view/label.h"
#include "os/view/text_field.h"
#include "os/view/view.h"

class CustomMoneyView : public os::View {
public:
    using PayBlock = std::function<void(uint32_t hundredths)>;

    static std::shared_ptr<CustomMoneyView> initWithFrame(const os::Rect& frame);
    explicit CustomMoneyView(const os::Rect& frame);

    // The field's should-change rule: judged on the whole current text.
    bool shouldChangeCharacters(const std::string& replacement) const;
    // The field's editing-changed action: the pay button follows the text.
    void textDidChange();
    // Only digits and points (the empty text too).
    static bool validateNumber(const std::string& text);
    void pay();
    // Rests the panel on the screen's bottom edge, full width.
    void resetFrame();

    const std::shared_ptr<os::TextField>& moneyTF() const { return m_moneyTF; }
    const std::shared_ptr<os::Button>& payBut() const { return m_payBut; }
    const std::shared_ptr<os::Button>& backBut() const { return m_backBut; }
    const std::shared_ptr<os::Label>& titleLabel() const { return m_titleLabel; }
    const PayBlock& payblock() const { return m_payblock; }
    void setPayblock(PayBlock block) { m_payblock = std::move(block); }

    void touchesBegan(const os::TouchSet& touches, const os::Event& event) override;

private:
    void customUI();

    std::shared_ptr<os::Label> m_titleLabel;
    std::shared_ptr<os::TextField> m_moneyTF;
    std::shared_ptr<os::Button> m_payBut;
    std::shared_ptr<os::Button> m_backBut;
    PayBlock m_payblock;
};
