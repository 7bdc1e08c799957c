/*
 * Shows a vote option's result as a right-aligned "NN%" label beside a filled bar. PercentageView
 * owns the label and a PercentageImageView. Its setPercentage passes one share to both: the label
 * gets it truncated to whole percent, and the bar gets it as a float. The bar keeps its grey
 * background colour, and each setter asks for a redraw. The redraw fills and outlines the share of
 * the bar's width in the foreground colour.
 */
#include "kit/views/vote/percentage_view.h"

#include <cmath>

#include "kit/views/qvp_view_support.h"

PercentageImageView::PercentageImageView(const os::Rect& frame)
    : os::View(frame), m_foregroundColor(QVPRGB(201, 69, 63)) {
    setBackgroundColor(QVPRGB(224, 224, 224));
}

void PercentageImageView::setPercent(float percent) {
    m_percent = percent;
    setNeedsDisplay();
}

void PercentageImageView::setForegroundColor(os::Color color) {
    m_foregroundColor = color;
    setNeedsDisplay();
}

void PercentageImageView::draw(cairo_t* cr, const os::Rect&) {
    const os::Rect b = bounds();
    // No share draws nothing: the stroke of an empty rectangle would still
    // show a line.
    const double share = std::isfinite(m_percent) ? m_percent : 0;
    // A NaN or infinite share counts as 0, so it also takes this early return and leaves only the
    // grey background.
    if (share <= 0)
        return;
    // The clip to bounds keeps the 2-wide stroke inside the bar. Half of that stroke lies outside
    // the filled rectangle's edges. A share above 1 is also cut off at the bar's right edge.
    cairo_save(cr);
    cairo_rectangle(cr, b.origin.x, b.origin.y, b.size.width, b.size.height);
    cairo_clip(cr);
    cairo_set_line_width(cr, 2);
    cairo_set_source_rgba(cr, m_foregroundColor.red, m_foregroundColor.green, m_foregroundColor.blue,
                          m_foregroundColor.alpha);
    cairo_rectangle(cr, b.origin.x, b.origin.y, share * b.size.width, b.size.height);
    cairo_fill_preserve(cr);
    cairo_stroke(cr);
    cairo_restore(cr);
}

PercentageView::PercentageView(const os::Rect& frame) : os::View(frame) {
    m_textLabel = std::make_shared<os::Label>();
    m_textLabel->setTextColor(QVPRGB(182, 50, 44));
    m_textLabel->setFont(os::Font::systemFont(12));
    m_textLabel->setTextAlignment(os::TextAlignment::Right);
    addSubview(m_textLabel);
    m_imageView = std::make_shared<PercentageImageView>();
    addSubview(m_imageView);
}

void PercentageView::setPercentage(double percentage) {
    m_percentage = percentage;
    // The text truncates, not rounds: 2 of 3 gives 66.67, shown as "66%".
    m_textLabel->setText(std::to_string(static_cast<int>(percentage * 100)) + "%");
    m_imageView->setPercent(static_cast<float>(percentage));
}

void PercentageView::layoutSubviews() {
    // 20, the label (40), the standard 8, the bar (40), 20; both 12 high,
    // centred vertically. A narrower view gives up the outer margins first.
    const os::Rect b = bounds();
    // The margin is (width - 88) / 2, held between 0 and 20. Width 128 gives 20, width 100 gives
    // 6, and width 80 gives 0, with the bar then at x 48.
    const double margin = std::max(0.0, std::min(20.0, (b.size.width - 88) / 2));
    const double y = (b.size.height - 12) / 2;
    m_textLabel->setFrame(os::Rect(margin, y, 40, 12));
    m_imageView->setFrame(os::Rect(margin + 48, y, 40, 12));
}
