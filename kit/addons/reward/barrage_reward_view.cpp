/*
 * Lays out a reward banner: the image subview sits 30 from the left at its own size, centred
 * vertically, and the white title fills the rest with 10 inset top and bottom and 30 on the right.
 */
#include "kit/addons/reward/barrage_reward_view.h"

#include <algorithm>

BarrageRewardView::BarrageRewardView() = default;

std::shared_ptr<BarrageRewardView> BarrageRewardView::initWithTitle(const std::string& title) {
    auto view = std::make_shared<BarrageRewardView>();
    view->customUI(title);
    return view;
}

void BarrageRewardView::customUI(const std::string& title) {
    m_barrageImage = std::make_shared<os::ImageView>();
    addSubview(m_barrageImage);
    m_titleLabel = std::make_shared<os::Label>();
    m_titleLabel->setText(title);
    m_titleLabel->setFont(os::Font::systemFont(12));
    m_titleLabel->setTextColor(os::Color::white());
    addSubview(m_titleLabel);
    setNeedsLayout();
}

void BarrageRewardView::setBarrageImage(std::shared_ptr<os::ImageView> view) {
    // The old image leaves the view before the new one, which may be null, is added.
    if (m_barrageImage) {
        m_barrageImage->removeFromSuperview();
    }
    m_barrageImage = std::move(view);
    if (m_barrageImage) {
        addSubview(m_barrageImage);
    }
    setNeedsLayout();
}

void BarrageRewardView::layoutSubviews() {
    const os::Rect b = bounds();
    double imageRight = 30;
    if (m_barrageImage) {
        // The small image keeps its own size, centred vertically.
        const auto& image = m_barrageImage->image();
        // Without an image, the subview's own bounds give its size.
        const os::Size size = image ? image->size() : m_barrageImage->bounds().size;
        m_barrageImage->setFrame(os::Rect(30, (b.size.height - size.height) / 2, size.width, size.height));
        imageRight = 30 + size.width;
    }
    const double left = imageRight + 5;
    // Bounds 300×60 with a 40×40 image: image at (30,10), title at x 75, width 195, height 40;
    // without an image the title starts at 35.
    m_titleLabel->setFrame(
        os::Rect(left, 10, std::max(0.0, b.size.width - 30 - left), std::max(0.0, b.size.height - 20)));
}
