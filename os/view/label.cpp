#include "os/view/label.h"

namespace os {

Label::Label(const Rect& frame) : View(frame), m_font(Font::systemFont(17)) {
    setUserInteractionEnabled(false);
}

void Label::setText(std::string text) {
    m_text = std::move(text);
    setNeedsDisplay();
}

void Label::setFont(std::shared_ptr<Font> font) {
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

Size Label::sizeThatFits(Size) const {
    return boundingRectWithSize(m_text, {1e9, 1e9}, attributes()).size;
}

void Label::sizeToFit() {
    Rect f = frame();
    f.size = sizeThatFits(f.size);
    setFrame(f);
}

void Label::draw(cairo_t* cr, const Rect&) {
    if (m_text.empty())
        return;
    Rect b = bounds();
    Size need = sizeThatFits(b.size);
    double x = b.origin.x;
    if (m_alignment == TextAlignment::Center)
        x += (b.size.width - need.width) / 2;
    else if (m_alignment == TextAlignment::Right)
        x += b.size.width - need.width;
    double y = b.origin.y + (b.size.height - need.height) / 2;
    drawText(cr, m_text, {x, y}, attributes());
}

} // namespace os
