/*
 * Builds the two chat row cells: each constructor creates its subviews under contentView, the
 * static height functions measure text with the current TextMeasurer to give the row height the
 * table should use, and layoutSubviews places the subviews from contentView's bounds each time the
 * cell is laid out. The 45 taken off the width when measuring a system text matches the layout:
 * the card is 20 narrower than the row and the label 25 narrower than the card.
 */
#include "kit/views/chat/chat_table_view_cells.h"

#include <algorithm>

#include "kit/views/qvp_view_support.h"
#include "os/graphics/text_measurer.h"
#include "os/log.h"

SystemChatTableViewCell::SystemChatTableViewCell(const std::string& reuseIdentifier)
    : os::TableViewCell(reuseIdentifier), m_bgView(std::make_shared<os::View>()),
      m_chatContentLabel(std::make_shared<os::RichTextLabel>()),
      m_deleteButton(std::make_shared<os::Button>()) {
    contentView()->setBackgroundColor(QVPRGB(245, 245, 245));
    m_bgView->setBackgroundColor(os::Color::white());
    contentView()->addSubview(m_bgView);
    m_bgView->addSubview(m_chatContentLabel);
    m_deleteButton->setImage(QVPViewsImage("chat-system-info-delete@2x"));
    // The insets push the image toward the bottom right of the button's 40 by 40 frame.
    m_deleteButton->setImageEdgeInsets({21, 20, 0, 0});
    // The action only logs; nothing is removed.
    m_deleteButton->addTarget([](os::Button&) { os::log("delete clicked"); });
    m_bgView->addSubview(m_deleteButton);
}

double SystemChatTableViewCell::cellHeightForSystemChatText(const std::string& text, double maxWidth) {
    os::TextAttributes a;
    a.font = os::Font::fontWithName("Arial", 12);
    // Falls back to the 12-point system font when Arial cannot be loaded.
    if (!a.font)
        a.font = os::Font::systemFont(12);
    // Wrap width is kept at least 1; height is unbounded so the text never clips. maxWidth 300
    // wraps at 255.
    double h = os::TextMeasurer::current().measure(text, a, {std::max(1.0, maxWidth - 45), 1e9}).size.height;
    // A 40-high text gives 75; a 20-high one gives 55, raised to the 60 minimum.
    return std::max(60.0, h + 35);
}

void SystemChatTableViewCell::layoutSubviews() {
    os::TableViewCell::layoutSubviews();
    os::Rect b = contentView()->bounds();
    // The card sits 10 in from each edge, shrinking to zero size rather than negative in a small
    // row.
    os::Rect card(10, 10, std::max(0.0, b.size.width - 20), std::max(0.0, b.size.height - 20));
    m_bgView->setFrame(card);
    m_chatContentLabel->setFrame(
        os::Rect(5, 5, std::max(0.0, card.size.width - 25), std::max(0.0, card.size.height - 10)));
    // The button fills the card's bottom-right 40 by 40 corner.
    m_deleteButton->setFrame(os::Rect(card.size.width - 40, card.size.height - 40, 40, 40));
}

ChatTableViewCell::ChatTableViewCell(const std::string& reuseIdentifier)
    : os::TableViewCell(reuseIdentifier), m_titleLabel(std::make_shared<os::RichTextLabel>()),
      m_contentLabel(std::make_shared<QVTextAttributeLabel>()) {
    contentView()->setBackgroundColor(QVPRGB(245, 245, 245));
    m_contentLabel->setBackgroundColor(QVPRGB(245, 245, 245));
    m_contentLabel->setFont(os::Font::systemFont(12));
    m_contentLabel->setTextColor(QVPRGB(98, 98, 98));
    contentView()->addSubview(m_titleLabel);
    contentView()->addSubview(m_contentLabel);
}

void ChatTableViewCell::setEmojiText(std::optional<os::AttributedString> text) {
    m_contentLabel->setAttributedText(std::move(text));
}

double ChatTableViewCell::cellHeightFor(const std::optional<os::AttributedString>& text, double maxWidth) {
    if (!text)
        return 30;
    // The 30 matches layoutSubviews: the title takes 5 to 25, the content starts at 25 and is
    // given the row height less 30, so it is exactly the measured height.
    return os::TextMeasurer::current().measure(*text, {maxWidth, 1e9}).size.height + 30;
}

void ChatTableViewCell::layoutSubviews() {
    os::TableViewCell::layoutSubviews();
    os::Rect b = contentView()->bounds();
    double w = std::max(0.0, b.size.width - 20);
    m_titleLabel->setFrame(os::Rect(10, 5, w, 20));
    m_contentLabel->setFrame(os::Rect(10, 25, w, std::max(0.0, b.size.height - 30)));
}
