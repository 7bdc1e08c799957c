/*
 * Implements a label that measures and paints either plain text with its font, colour and
 * alignment, or an attributed string that replaces them. Setters store the value and request a
 * redisplay. draw() uses sizeThatFits to position the text inside the bounds, clipped to them.
 */
#include "os/view/label.h"

#include <algorithm>

namespace os {

Label::Label(const Rect& frame) : View(frame), m_font(Font::systemFont(17)) {
    setUserInteractionEnabled(false);
}

void Label::setText(std::string text) {
    m_text = std::move(text);
    setNeedsDisplay();
}

void Label::setFont(std::shared_ptr<Font> font) {
    // A null font falls back to the 17-point system font, so measuring always has one.
    m_font = font ? std::move(font) : Font::systemFont(17);
    setNeedsDisplay();
}

void Label::setTextColor(Color c) {
    m_textColor = c;
    setNeedsDisplay();
}

void Label::setTextAlignment(TextAlignment a) {
    m_alignment = a;
    setNeedsDisplay();
}

TextAttributes Label::attributes() const {
    TextAttributes a;
    a.font = m_font;
    a.color = m_textColor;
    return a;
}

void Label::setNumberOfLines(int n) {
    // Negative line counts are stored as 0.
    m_lines = n < 0 ? 0 : n;
    setNeedsDisplay();
}

void Label::setAttributedText(std::optional<AttributedString> text) {
    m_attributed = std::move(text);
    setNeedsDisplay();
}

Size Label::sizeThatFits(Size box) const {
    // A single line, or a box with no width, is measured unwrapped against a very wide limit.
    // Otherwise the text wraps at the box width.
    double width = m_lines == 1 ? 1e9 : (box.width > 0 ? box.width : 1e9);
    if (m_attributed)
        return m_attributed->boundingRectWithSize({width, 1e9}).size;
    return boundingRectWithSize(m_text, {width, 1e9}, attributes()).size;
}

void Label::sizeToFit() {
    Rect f = frame();
    f.size = sizeThatFits(f.size);
    setFrame(f);
}

void Label::draw(cairo_t* cr, const Rect&) {
    if (m_attributed ? m_attributed->empty() : m_text.empty())
        return;
    Rect b = bounds();
    Size need = sizeThatFits(b.size);
    if (m_lines != 1)
        need.height = std::min(need.height, b.size.height);
    double x = b.origin.x;
    if (m_alignment == TextAlignment::Center)
        x += (b.size.width - need.width) / 2;
    else if (m_alignment == TextAlignment::Right)
        x += b.size.width - need.width;
    double y = b.origin.y + (b.size.height - need.height) / 2;
    // A wrap width of 0 means no wrapping.
    double wrap = m_lines == 1 ? 0 : b.size.width;
    cairo_save(cr);
    cairo_rectangle(cr, b.origin.x, b.origin.y, b.size.width, b.size.height);
    cairo_clip(cr);
    if (m_attributed) {
        m_attributed->draw(cr, {x, y}, wrap);
    } else if (wrap > 0) {
        // Wrapped text is laid out from the label's left edge.
        AttributedString(m_text, attributes()).draw(cr, {b.origin.x, y}, wrap);
    } else {
        drawText(cr, m_text, {x, y}, attributes());
    }
    cairo_restore(cr);
}

} // namespace os
