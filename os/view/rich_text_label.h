// A label that shows font markup (see os/graphics/rich_text_markup.h) as
// attributed runs, wrapping by words at its width (the platform's rich-text
// label packages play this role). Values filled into the markup must be
// escaped with escapeMarkupText. Main thread only.
#pragma once

#include <string>

#include "os/graphics/rich_text_markup.h"
#include "os/view/label.h"

namespace os {

class RichTextLabel : public Label {
public:
    explicit RichTextLabel(const Rect& frame = Rect());

    const std::string& markup() const { return m_markup; }
    // Parses the markup into the label's attributed text; text outside any
    // font element takes the label's font size and text colour.
    void setMarkup(std::string markup);

private:
    std::string m_markup;
};

} // namespace os
