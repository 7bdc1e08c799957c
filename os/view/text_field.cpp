/*
 * Implements the single-line field on the shared editing state. Setters store a value and ask for
 * a redraw. Responder changes notify the delegate only when the flag actually flips. Every typed
 * edit goes through replace: it asks the delegate, strips line ends, applies the clamped
 * replacement and then runs the editing-changed targets. Drawing centres the text, or the
 * placeholder while the text is empty, vertically inside the clipped bounds. endEditing walks a
 * view tree and asks each field and text view to resign.
 */
#include "os/view/text_field.h"

#include <algorithm>

#include "os/graphics/attributed_string.h"
#include "os/graphics/text_measurer.h"

namespace os {

TextField::TextField(const Rect& frame) : View(frame), m_font(Font::systemFont(17)) {}

void TextField::setText(std::string text) {
    assignText(std::move(text));
    setNeedsDisplay();
}

void TextField::setPlaceholder(std::string placeholder) {
    m_placeholder = std::move(placeholder);
    setNeedsDisplay();
}

void TextField::setFont(std::shared_ptr<Font> font) {
    // A null font falls back to the system font of size 17, so drawing always has a font.
    m_font = font ? std::move(font) : Font::systemFont(17);
    setNeedsDisplay();
}

void TextField::setTextColor(Color c) {
    m_textColor = c;
    setNeedsDisplay();
}

bool TextField::becomeFirstResponder() {
    // didBeginEditing runs only on a change from off to on; a repeated call still returns true but
    // tells no one.
    if (setFirstResponder(true) && m_delegate.didBeginEditing)
        m_delegate.didBeginEditing(*this);
    return true;
}

bool TextField::resignFirstResponder() {
    if (setFirstResponder(false) && m_delegate.didEndEditing)
        m_delegate.didEndEditing(*this);
    return true;
}

bool TextField::replace(TextRange range, const std::string& with) {
    // The delegate or a target may drop this field: keep it alive.
    auto keep = weak_from_this().lock();
    // The delegate sees the text as given, before line ends are removed; e.g. pasting "a\nb" is
    // offered as "a\nb" but inserts "ab".
    if (m_delegate.shouldChangeCharactersInRange &&
        !m_delegate.shouldChangeCharactersInRange(*this, range, with))
        return false;
    // One line: line ends typed or pasted are dropped.
    std::string line;
    for (char c : with)
        if (c != '\n' && c != '\r')
            line += c;
    replaceText(range, line);
    setNeedsDisplay();
    // Iterates a copy, so a target that adds targets does not disturb the loop.
    for (const Target& target : std::vector<Target>(m_targets))
        target(*this);
    return true;
}

bool TextField::insertText(const std::string& text) {
    return replace(selectedRange(), text);
}

bool TextField::deleteBackward() {
    const auto range = backwardRange();
    // At the start of the text there is nothing to delete, so this returns false without asking
    // the delegate.
    return range && replace(*range, "");
}

void TextField::draw(cairo_t* cr, const Rect&) {
    const bool placeholder = text().empty();
    const std::string& shown = placeholder ? m_placeholder : text();
    if (shown.empty())
        return;
    TextAttributes a;
    a.font = m_font;
    // The platform draws the placeholder in a light grey.
    a.color = placeholder ? Color::rgba(0.78, 0.78, 0.8) : m_textColor;
    Rect b = bounds();
    AttributedString text(shown, a);
    // The height is measured without a width limit and used to centre the text vertically; e.g.
    // bounds height 30 and text height 20 put the text 5 below the top.
    double height = TextMeasurer::current().measure(text, {1e9, 1e9}).size.height;
    cairo_save(cr);
    cairo_rectangle(cr, b.origin.x, b.origin.y, b.size.width, b.size.height);
    cairo_clip(cr);
    text.draw(cr, {b.origin.x, b.origin.y + (b.size.height - height) / 2});
    cairo_restore(cr);
}

void TextField::touchesEnded(const TouchSet&, const Event&) {
    becomeFirstResponder();
}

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
