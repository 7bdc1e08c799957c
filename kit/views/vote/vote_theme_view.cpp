/*
 * Builds the vote view's header with a two-step construction: create makes the shared_ptr, then
 * runs commonSetup. The second step is needed because setup captures a weak pointer from
 * shared_from_this. Two flags drive the display. m_flag chooses the up or down arrow image.
 * m_locked replaces the image with a lock and the count with the forced-vote notice. While locked,
 * count changes are stored but not shown, and the arrow does not flip. Unlocking redraws both from
 * the stored state.
 */
#include "kit/views/vote/vote_theme_view.h"

#include "kit/views/qvp_view_support.h"

VoteThemeView::VoteThemeView(const os::Rect& frame) : os::View(frame) {}

std::shared_ptr<VoteThemeView> VoteThemeView::create(const os::Rect& frame) {
    auto view = std::make_shared<VoteThemeView>(frame);
    // This cannot run in the constructor, because shared_from_this needs an existing owning
    // shared_ptr.
    view->commonSetup();
    return view;
}

void VoteThemeView::commonSetup() {
    m_countLabel = std::make_shared<os::MarqueeLabel>();
    m_countLabel->scrollDuration = 5;
    m_countLabel->fadeLength = 10;
    m_countLabel->leadingBuffer = 5;
    m_countLabel->trailingBuffer = 5;
    m_countLabel->setTextColor(QVPRGB(182, 50, 44));
    m_countLabel->setFont(os::Font::systemFont(15));
    addSubview(m_countLabel);
    // The label starts out showing the initial count of 0 with its unit.
    showCount();

    m_chooseButton = std::make_shared<os::Button>();
    m_chooseButton->setTitleColor(os::Color::black());
    m_chooseButton->setTitleFont(os::Font::systemFont(15));
    // The left and right caps of 25 keep their shape, and only the middle stretches to the
    // 130-point width.
    m_chooseButton->setBackgroundImage(QVPViewsImage("vote_theme_bg@2x"), {0, 25, 0, 25});
    m_chooseButton->setImage(QVPViewsImage("vote_down@2x"));
    // These insets push the arrow toward the button's right end, and the title's 30-point right
    // inset keeps the text clear of it.
    m_chooseButton->setImageEdgeInsets({4, 103, 5, 10});
    m_chooseButton->setTitleEdgeInsets({5, 5, 5, 30});
    m_chooseButton->setTitle(QVPLocalized("当前共有问卷调查"));
    // The capture is weak because the button is owned by this view; a strong capture would form a
    // cycle.
    std::weak_ptr<VoteThemeView> weak = std::static_pointer_cast<VoteThemeView>(shared_from_this());
    m_chooseButton->addTarget([weak](os::Button&) {
        if (auto self = weak.lock())
            self->btnClicked();
    });
    addSubview(m_chooseButton);
    setNeedsLayout();
}

void VoteThemeView::layoutSubviews() {
    // "H:|-[button(130)]-[count]-|", both 26 high and centred vertically.
    const os::Rect b = bounds();
    // Example: a height of 40 gives y = 7.
    const double y = (b.size.height - 26) / 2;
    m_chooseButton->setFrame(os::Rect(8, y, 130, 26));
    // The label starts at 146 (8 + 130 + 8), and its width leaves an 8-point right margin.
    m_countLabel->setFrame(os::Rect(146, y, std::max(0.0, b.size.width - 154), 26));
}

void VoteThemeView::btnClicked() {
    switchUpDownIcon();
    // The callback runs even when locked, when the arrow has stayed unchanged.
    if (m_click)
        m_click();
}

void VoteThemeView::showArrow() {
    m_chooseButton->setImage(QVPViewsImage(m_flag ? "vote_up@2x" : "vote_down@2x"));
}

void VoteThemeView::switchUpDownIcon() {
    if (m_locked)
        return;
    m_flag = !m_flag;
    showArrow();
}

// This is not guarded by m_locked, so calling it while locked puts an arrow in place of the lock
// image.
void VoteThemeView::setIconUp(bool up) {
    m_flag = up;
    showArrow();
}

void VoteThemeView::showCount() {
    m_countLabel->setText(std::to_string(m_count) + QVPLocalized("份"));
}

void VoteThemeView::setLocked(bool locked) {
    m_locked = locked;
    if (locked) {
        m_chooseButton->setImage(QVPViewsImage("vote_locked@2x"));
        m_countLabel->setText(QVPLocalized("当前为强制投票，需要提交才能切换！"));
        return;
    }
    // Unlocking restores both the stored count and the arrow matching m_flag.
    showCount();
    showArrow();
}

void VoteThemeView::setCount(size_t count) {
    m_count = count;
    // While locked, the count is only stored; setLocked(false) displays it.
    if (!m_locked)
        showCount();
}

void VoteThemeView::setCurrentTheme(const std::string& theme) {
    m_chooseButton->setTitle(theme);
}
