/*
 * Builds the vote view's two question rows and lays them out with frames computed by hand, not
 * with constraints. The choice row adds four subviews to its content view: a check image, a
 * wrapping label, the correct-answer mark and the percentage bar. Its static cellHeightFor
 * predicts the row height from the label's text, using the same font as the label. The essay row
 * puts a stretchable field background and a clear text view over one inset rectangle, with the
 * text view on top.
 */
#include "kit/views/vote/vote_cells.h"

#include <algorithm>

#include "kit/views/qvp_view_support.h"
#include "os/graphics/resizable_image.h"
#include "os/graphics/text_measurer.h"

VoteChoiceTypeCell::VoteChoiceTypeCell(const std::string& reuseIdentifier)
    : os::TableViewCell(reuseIdentifier) {
    m_checkImageView = std::make_shared<os::ImageView>();
    m_contentLabel = std::make_shared<os::Label>();
    // This must stay the same font that cellHeightFor measures with, or the predicted row height
    // will not fit the label.
    m_contentLabel->setFont(os::Font::systemFont(12));
    m_contentLabel->setNumberOfLines(0);
    m_correctImageView = std::make_shared<os::ImageView>();
    m_percentageView = std::make_shared<PercentageView>();
    for (const std::shared_ptr<os::View>& v : std::initializer_list<std::shared_ptr<os::View>>{
             m_checkImageView, m_contentLabel, m_correctImageView, m_percentageView})
        contentView()->addSubview(v);
}

double VoteChoiceTypeCell::cellHeightFor(const std::string& text, double maxWidth) {
    os::TextAttributes a;
    a.font = os::Font::systemFont(12);
    // The measuring width is kept at least 1 so that a very narrow table still measures; the 20000
    // height leaves the text room to run long. Example: maxWidth 320 gives a width of 133.
    const double h =
        os::TextMeasurer::current().measure(text, a, {std::max(1.0, maxWidth - 187), 20000}).size.height;
    // Example: a text measured 30 high gives 70; an empty or one-line text measuring 4 or less
    // falls back to the 44 floor.
    return std::max(44.0, h + 40);
}

void VoteChoiceTypeCell::layoutSubviews() {
    os::TableViewCell::layoutSubviews();
    // "H:|-[check(17)]-[content]-[correct(26)]-[percentage(128)]-|" with the
    // standard spacing of 8.
    const os::Rect b = contentView()->bounds();
    // Example for a width of 320: percentageX is 184, correctX is 150, and the label gets 150 - 41
    // = 109 points starting at 33 (8 + 17 + 8).
    const double percentageX = b.size.width - 8 - 128;
    const double correctX = percentageX - 8 - 26;
    m_checkImageView->setFrame(os::Rect(8, 18, 17, 17));
    m_contentLabel->setFrame(
        os::Rect(33, 8, std::max(0.0, correctX - 8 - 33), std::max(0.0, b.size.height - 16)));
    m_correctImageView->setFrame(os::Rect(correctX, 19, 26, 12));
    m_percentageView->setFrame(os::Rect(percentageX, 19, 128, 12));
}

namespace {
// The essay field's background, stretched outside its caps of 10.
class VoteEssayBackgroundView : public os::ImageView {
public:
    // Only the middle of the image stretches; the four 10-point caps keep their size.
    VoteEssayBackgroundView() : m_image{QVPViewsImage("vote_essay_bg@2x"), {10, 10, 10, 10}} {}
    void draw(cairo_t* cr, const os::Rect&) override {
        // An empty image draws nothing, which leaves the view transparent.
        if (m_image)
            os::drawResizableImage(cr, m_image, bounds());
    }

private:
    os::ResizableImage m_image;
};
} // namespace

VoteEssayTypeCell::VoteEssayTypeCell(const std::string& reuseIdentifier)
    : os::TableViewCell(reuseIdentifier) {
    m_bgImageView = std::make_shared<VoteEssayBackgroundView>();
    m_textView = std::make_shared<os::TextView>();
    // The clear background lets the field image beneath show through, because the text view is
    // added after it and sits on top.
    m_textView->setBackgroundColor(os::Color::clear());
    contentView()->addSubview(m_bgImageView);
    contentView()->addSubview(m_textView);
}

void VoteEssayTypeCell::layoutSubviews() {
    os::TableViewCell::layoutSubviews();
    // Both views share the content bounds inset by 8 on every side, so the text lies exactly over
    // its field.
    const os::Rect inner = contentView()->bounds().insetBy(8, 8);
    m_bgImageView->setFrame(inner);
    m_textView->setFrame(inner);
}
