#include "os/view/rich_text_label.h"

namespace os {

RichTextLabel::RichTextLabel(const Rect& frame) : Label(frame) {
    setNumberOfLines(0);
}

void RichTextLabel::setMarkup(std::string markup) {
    m_markup = std::move(markup);
    MarkupDefaults d;
    d.fontSize = font()->pointSize();
    d.color = textColor();
    AttributedString parsed = parseFontMarkup(m_markup, d);
    // The plain text mirrors what is shown, for readers and tests.
    setText(parsed.string());
    setAttributedText(std::move(parsed));
}

} // namespace os
