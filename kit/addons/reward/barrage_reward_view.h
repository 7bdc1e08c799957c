// A banner a host application may use to announce a reward: its own image
// (set by the host), a small image 30 from the left edge and the title in
// white beside it. The host places the banner; the inside follows its size.
// Main thread only.
#pragma once

#include <memory>
#include <string>

#include "os/view/image_view.h"
#include "os/view/label.h"

class BarrageRewardView : public os::ImageView {
public:
    static std::shared_ptr<BarrageRewardView> initWithTitle(const std::string& title);
    BarrageRewardView();

    const std::shared_ptr<os::ImageView>& barrageImage() const { return m_barrageImage; }
    void setBarrageImage(std::shared_ptr<os::ImageView> view);
    const std::shared_ptr<os::Label>& titleLabel() const { return m_titleLabel; }

    void layoutSubviews() override;

private:
    void customUI(const std::string& title);

    std::shared_ptr<os::ImageView> m_barrageImage;
    std::shared_ptr<os::Label> m_titleLabel;
};
