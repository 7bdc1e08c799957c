// The result bar of a vote option: the share as "NN%" (truncated) beside a
// bar filled to the share. PercentageImageView draws the bar with Cairo.
// Main thread only.
#pragma once

#include <memory>

#include "os/view/label.h"
#include "os/view/view.h"

class PercentageImageView : public os::View {
public:
    explicit PercentageImageView(const os::Rect& frame = os::Rect());

    float percent() const { return m_percent; }
    // Stores the share (0 to 1) and redraws.
    void setPercent(float percent);
    os::Color foregroundColor() const { return m_foregroundColor; }
    void setForegroundColor(os::Color color);

    // Fills and strokes (line width 2) the share of the width, full height.
    void draw(cairo_t* cr, const os::Rect& rect) override;

private:
    float m_percent = 0;
    os::Color m_foregroundColor;
};

class PercentageView : public os::View {
public:
    explicit PercentageView(const os::Rect& frame = os::Rect());

    double percentage() const { return m_percentage; }
    void setPercentage(double percentage);
    const std::shared_ptr<os::Label>& textLabel() const { return m_textLabel; }
    const std::shared_ptr<PercentageImageView>& imageView() const { return m_imageView; }

    void layoutSubviews() override;

private:
    double m_percentage = 0;
    std::shared_ptr<os::Label> m_textLabel;
    std::shared_ptr<PercentageImageView> m_imageView;
};
