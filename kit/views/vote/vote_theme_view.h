// The vote view's header: the theme button (its arrow shows whether the
// theme list is open, a lock while a forced vote holds the viewer) and the
// count of votes received, or the forced-vote notice, in a marquee label.
// Main thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "os/view/button.h"
#include "os/view/marquee_label.h"
#include "os/view/view.h"

class VoteThemeView : public os::View {
public:
    static std::shared_ptr<VoteThemeView> create(const os::Rect& frame);
    explicit VoteThemeView(const os::Rect& frame); // use create()

    bool locked() const { return m_locked; }
    void setLocked(bool locked);
    // The arrow: true up (the list is open).
    bool flag() const { return m_flag; }
    size_t count() const { return m_count; }
    void setCount(size_t count);
    // Puts the theme on the button (not kept).
    void setCurrentTheme(const std::string& theme);
    void setClick(std::function<void()> click) { m_click = std::move(click); }

    // The button's action: the arrow flips (unless locked), then click runs.
    void btnClicked();
    void switchUpDownIcon();
    void setIconUp(bool up);

    const std::shared_ptr<os::MarqueeLabel>& countLabel() const { return m_countLabel; }
    const std::shared_ptr<os::Button>& chooseButton() const { return m_chooseButton; }

    void layoutSubviews() override;

private:
    void commonSetup();
    void showCount();
    void showArrow();

    bool m_locked = false;
    bool m_flag = false;
    size_t m_count = 0;
    std::function<void()> m_click;
    std::shared_ptr<os::MarqueeLabel> m_countLabel;
    std::shared_ptr<os::Button> m_chooseButton;
};
