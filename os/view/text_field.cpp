#include "os/view/text_field.h"

#include <algorithm>

#include "os/graphics/attributed_string.h"
#include "os/graphics/text_measurer.h"

namespace os {

TextField::TextField(const Rect& frame) : View(frame), m_font(Font::systemFont(17)) {}

void TextField::setText(std::string text) {
    m_text = std::move(text);
    m_selected = {m_text.size(), 0};
    setNeedsDisplay();
}

void TextField::setPlaceholder(std::string placeholder) {
    m_placeholder = std::move(placeholder);
    setNeedsDisplay();
}

void TextField::setFont(std::shared_ptr<Font> font) {
    m_font = font ? std::move(font) : Font::systemFont(17);
    setNeedsDisplay();
}

void TextField::setTextColor(Color c) {
    m_textColor = c;
    setNeedsDisplay();
}

void TextField::setSelectedRange(TextRange range) {
    range.location = std::min(range.location, m_text.size());
    range.length = std::min(range.length, m_text.size() - range.location);
    m_selected = range;
}

bool TextField::becomeFirstResponder() {
    if (m_firstResponder)
        return true;
    m_firstResponder = true;
    if (m_delegate.didBeginEditing)
        m_delegate.didBeginEditing(*this);
    return true;
}

bool TextField::resignFirstResponder() {
    if (!m_firstResponder)
        return true;
    m_firstResponder = false;
    if (m_delegate.didEndEditing)
        m_delegate.didEndEditing(*this);
    return true;
}

bool TextField::replace(TextRange range, const std::string& with) {
    // The delegate or a target may drop this field: keep it alive.
    auto keep = weak_from_this().lock();
    if (m_delegate.shouldChangeCharactersInRange && !m_delegate.shouldChangeCharactersInRange(*this, range, with))
        return false;
    range.location = std::min(range.location, m_text.size());
    range.length = std::min(range.length, m_text.size() - range.location);
    // One line: line ends typed or pasted are dropped.
    std::string line;
    for (char c : with)
        if (c != '\n' && c != '\r')
            line += c;
    m_text.replace(range.location, range.length, line);
    m_selected = {range.location + line.size(), 0};
    setNeedsDisplay();
    for (const Target& target : std::vector<Target>(m_targets))
        target(*this);
    return true;
}

bool TextField::insertText(const std::string& text) { return replace(m_selected, text); }

bool TextField::deleteBackward() {
    TextRange r = m_selected;
    if (r.length == 0) {
        if (r.location == 0)
            return false;
        size_t start = r.location - 1;
        while (start > 0 && (static_cast<unsigned char>(m_text[start]) & 0xC0) == 0x80)
            --start;
        r = {start, r.location - start};
    }
    return replace(r, "");
}

void TextField::draw(cairo_t* cr, const Rect&) {
    const bool placeholder = m_text.empty();
    const std::string& shown = placeholder ? m_placeholder : m_text;
    if (shown.empty())
        return;
    TextAttributes a;
    a.font = m_font;
    // The platform draws the placeholder in a light grey.
    a.color = placeholder ? Color::rgba(0.78, 0.78, 0.8) : m_textColor;
    Rect b = bounds();
    AttributedString text(shown, a);
    double height = TextMeasurer::current().measure(text, {1e9, 1e9}).size.height;
    cairo_save(cr);
    cairo_rectangle(cr, b.origin.x, b.origin.y, b.size.width, b.size.height);
    cairo_clip(cr);
    text.draw(cr, {b.origin.x, b.origin.y + (b.size.height - height) / 2});
    cairo_restore(cr);
}

void TextField::touchesEnded(const TouchSet&, const Event&) { becomeFirstResponder(); }

bool endEditing(View& root) {
    bool done = true;
    if (auto* field = dynamic_cast<TextField*>(&root))
        done = field->resignFirstResponder() && done;
    if (auto* text = dynamic_cast<TextView*>(&root))
        done = text->resignFirstResponder() && done;
    // Resigning may change the tree: walk a copy.
    for (const auto& child : std::vector<std::shared_ptr<View>>(root.subviews()))
        done = endEditing(*child) && done;
    return done;
}

} // namespace os
