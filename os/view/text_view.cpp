/*
 * Implements the multi-line view on the shared editing state. It works like the text field, except
 * that line ends are kept and the delegate's didChange runs after each accepted edit instead of
 * targets. Text sits inside the container insets and line padding both when drawn and when
 * measured by contentHeight. The two therefore wrap at the same width.
 */
#include "os/view/text_view.h"

#include <algorithm>

#include "os/graphics/attributed_string.h"
#include "os/graphics/text_measurer.h"

namespace os {

TextView::TextView(const Rect& frame) : View(frame), m_font(Font::systemFont(12)) {}

void TextView::setText(std::string text) {
    assignText(std::move(text));
    setNeedsDisplay();
}

void TextView::setFont(std::shared_ptr<Font> font) {
    // A null font falls back to the system font of size 12.
    m_font = font ? std::move(font) : Font::systemFont(12);
    setNeedsDisplay();
}

void TextView::setTextColor(Color c) {
    m_textColor = c;
    setNeedsDisplay();
}

bool TextView::becomeFirstResponder() {
    if (setFirstResponder(true) && m_delegate.didBeginEditing)
        m_delegate.didBeginEditing(*this);
    return true;
}

bool TextView::resignFirstResponder() {
    if (setFirstResponder(false) && m_delegate.didEndEditing)
        m_delegate.didEndEditing(*this);
    return true;
}

bool TextView::replace(TextRange range, const std::string& with) {
    // The delegate may drop this view while it decides: keep it alive.
    auto keep = weak_from_this().lock();
    // The delegate sees the range unclamped; replaceText clamps it afterwards.
    if (m_delegate.shouldChangeTextInRange && !m_delegate.shouldChangeTextInRange(*this, range, with))
        return false;
    replaceText(range, with);
    setNeedsDisplay();
    if (m_delegate.didChange)
        m_delegate.didChange(*this);
    return true;
}

bool TextView::insertText(const std::string& text) {
    return replace(selectedRange(), text);
}

bool TextView::deleteBackward() {
    const auto range = backwardRange();
    return range && replace(*range, "");
}

double TextView::contentHeight() const {
    TextAttributes a;
    a.font = m_font;
    // The wrap width leaves 5 of padding on each side; e.g. width 100 gives 90. It is at least 1,
    // so a zero-width view still measures.
    double width = std::max(1.0, bounds().size.width - 2 * kLinePadding);
    // An empty text still takes one line.
    double lines =
        TextMeasurer::current().measure(text().empty() ? " " : text(), a, {width, 1e9}).size.height;
    return lines + kContainerInset.top + kContainerInset.bottom;
}

void TextView::draw(cairo_t* cr, const Rect&) {
    if (text().empty())
        return;
    TextAttributes a;
    a.font = m_font;
    a.color = m_textColor;
    Rect b = bounds();
    cairo_save(cr);
    cairo_rectangle(cr, b.origin.x, b.origin.y, b.size.width, b.size.height);
    cairo_clip(cr);
    // Drawn at the same inset origin and wrap width that contentHeight measures with.
    AttributedString(text(), a).draw(cr, {b.origin.x + kLinePadding, b.origin.y + kContainerInset.top},
                                     std::max(1.0, b.size.width - 2 * kLinePadding));
    cairo_restore(cr);
}

void TextView::touchesEnded(const TouchSet&, const Event&) {
    // A touch ending in the view starts editing and is not passed to the next responder.
    becomeFirstResponder();
}

} // namespace os
