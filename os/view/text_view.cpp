#include "os/view/text_view.h"

#include <algorithm>

#include "os/graphics/attributed_string.h"
#include "os/graphics/text_measurer.h"

namespace os {

TextView::TextView(const Rect& frame) : View(frame), m_font(Font::systemFont(12)) {}

void TextView::setText(std::string text) {
    m_text = std::move(text);
    m_selected = {m_text.size(), 0};
    setNeedsDisplay();
}

void TextView::setFont(std::shared_ptr<Font> font) {
    m_font = font ? std::move(font) : Font::systemFont(12);
    setNeedsDisplay();
}

void TextView::setTextColor(Color c) {
    m_textColor = c;
    setNeedsDisplay();
}

void TextView::setSelectedRange(TextRange range) {
    range.location = std::min(range.location, m_text.size());
    range.length = std::min(range.length, m_text.size() - range.location);
    m_selected = range;
}

bool TextView::becomeFirstResponder() {
    if (m_firstResponder)
        return true;
    m_firstResponder = true;
    if (m_delegate.didBeginEditing)
        m_delegate.didBeginEditing(*this);
    return true;
}

bool TextView::resignFirstResponder() {
    if (!m_firstResponder)
        return true;
    m_firstResponder = false;
    if (m_delegate.didEndEditing)
        m_delegate.didEndEditing(*this);
    return true;
}

bool TextView::replace(TextRange range, const std::string& with) {
    // The delegate may drop this view while it decides: keep it alive.
    auto keep = weak_from_this().lock();
    if (m_delegate.shouldChangeTextInRange && !m_delegate.shouldChangeTextInRange(*this, range, with))
        return false;
    // The delegate may have changed the text meanwhile: clamp again.
    range.location = std::min(range.location, m_text.size());
    range.length = std::min(range.length, m_text.size() - range.location);
    m_text.replace(range.location, range.length, with);
    m_selected = {range.location + with.size(), 0};
    setNeedsDisplay();
    if (m_delegate.didChange)
        m_delegate.didChange(*this);
    return true;
}

bool TextView::insertText(const std::string& text) { return replace(m_selected, text); }

bool TextView::deleteBackward() {
    TextRange r = m_selected;
    if (r.length == 0) {
        if (r.location == 0)
            return false;
        // Back over one whole UTF-8 character.
        size_t start = r.location - 1;
        while (start > 0 && (static_cast<unsigned char>(m_text[start]) & 0xC0) == 0x80)
            --start;
        r = {start, r.location - start};
    }
    return replace(r, "");
}

double TextView::contentHeight() const {
    TextAttributes a;
    a.font = m_font;
    double width = std::max(1.0, bounds().size.width - 2 * kLinePadding);
    // An empty text still takes one line.
    double lines = TextMeasurer::current().measure(m_text.empty() ? " " : m_text, a, {width, 1e9}).size.height;
    return lines + kContainerInset.top + kContainerInset.bottom;
}

void TextView::draw(cairo_t* cr, const Rect&) {
    if (m_text.empty())
        return;
    TextAttributes a;
    a.font = m_font;
    a.color = m_textColor;
    Rect b = bounds();
    cairo_save(cr);
    cairo_rectangle(cr, b.origin.x, b.origin.y, b.size.width, b.size.height);
    cairo_clip(cr);
    AttributedString(m_text, a)
        .draw(cr, {b.origin.x + kLinePadding, b.origin.y + kContainerInset.top},
              std::max(1.0, b.size.width - 2 * kLinePadding));
    cairo_restore(cr);
}

void TextView::touchesEnded(const TouchSet&, const Event&) { becomeFirstResponder(); }

} // namespace os
