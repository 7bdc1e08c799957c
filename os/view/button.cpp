/*
 * A push button that keeps its content and state in fields, with each setter requesting a redraw.
 * Where the title and image go is worked out from the bounds less their insets whenever they are
 * drawn or queried. Touches move the highlight, and a touch that ends inside the bounds runs the
 * targets through sendActions, which does nothing while the button is disabled.
 */
#include "os/view/button.h"

namespace os {

Button::Button(const Rect& frame) : View(frame), m_font(Font::systemFont(15)) {}

void Button::setTitle(std::string title) {
    m_title = std::move(title);
    setNeedsDisplay();
}

void Button::setTitleColor(Color c) {
    m_titleColor = c;
    setNeedsDisplay();
}

void Button::setTitleFont(std::shared_ptr<Font> font) {
    // A null font falls back to the size-15 system font, so a null argument never replaces the
    // font.
    m_font = font ? std::move(font) : Font::systemFont(15);
    setNeedsDisplay();
}

void Button::setBackgroundImage(std::shared_ptr<Image> image, EdgeInsets capInsets) {
    m_background = ResizableImage{std::move(image), capInsets};
    setNeedsDisplay();
}

void Button::setImage(std::shared_ptr<Image> image) {
    m_image = std::move(image);
    setNeedsDisplay();
}

void Button::setImageEdgeInsets(EdgeInsets insets) {
    m_imageInsets = insets;
    setNeedsDisplay();
}

void Button::setTitleEdgeInsets(EdgeInsets insets) {
    m_titleInsets = insets;
    setNeedsDisplay();
}

void Button::setEnabled(bool enabled) {
    m_enabled = enabled;
    // Disabling during a touch drops the highlight, so the button is not left drawn as pressed.
    if (!enabled)
        m_highlighted = false;
    setNeedsDisplay();
}

void Button::setSelected(bool selected) {
    m_selected = selected;
    setNeedsDisplay();
}

void Button::sendActions() {
    if (!m_enabled)
        return;
    // A target may replace the list (or drop the button): run a copy, and
    // keep the button alive while it runs.
    auto keep = weak_from_this().lock();
    std::vector<Target> targets = m_targets;
    for (auto& t : targets)
        t(*this);
}

Size Button::titleSize() const {
    if (m_title.empty())
        return {};
    TextAttributes a;
    a.font = m_font;
    return boundingRectWithSize(m_title, {1e9, 1e9}, a).size;
}

Rect Button::titleRect() const {
    Rect box = m_titleInsets.inset(bounds());
    Size s = titleSize();
    return Rect(box.midX() - s.width / 2, box.midY() - s.height / 2, s.width, s.height);
}

Rect Button::imageRect() const {
    if (!m_image)
        return Rect();
    Rect box = m_imageInsets.inset(bounds());
    Size s = m_image->size();
    // The image is centred in the inset box. With bounds of 100 x 40 and insets {4.5, 10, 4.5,
    // 82}, the box runs from x 10 to 18 with centre (14, 20), so a 10 x 10 image sits at (9, 15).
    return Rect(box.midX() - s.width / 2, box.midY() - s.height / 2, s.width, s.height);
}

void Button::draw(cairo_t* cr, const Rect&) {
    if (m_background)
        drawResizableImage(cr, m_background, bounds());
    if (m_image)
        m_image->drawInRect(cr, imageRect(), m_enabled ? 1.0 : 0.5);
    if (!m_title.empty()) {
        TextAttributes a;
        a.font = m_font;
        a.color = m_titleColor;
        // Disabled content draws at half alpha: the image at 0.5, and the title colour with its
        // alpha halved.
        if (!m_enabled)
            a.color.alpha *= 0.5;
        drawText(cr, m_title, titleRect().origin, a);
    }
}

void Button::touchesBegan(const TouchSet& touches, const Event&) {
    if (!m_enabled || touches.empty())
        return;
    m_highlighted = true;
    setNeedsDisplay();
}

void Button::touchesMoved(const TouchSet& touches, const Event&) {
    if (!m_enabled || touches.empty())
        return;
    m_highlighted = bounds().contains(touches.front()->locationInView(this));
}

void Button::touchesEnded(const TouchSet& touches, const Event&) {
    // Only the first touch decides. The highlight is cleared and a redraw requested before the
    // targets run, so a target sees the button unhighlighted.
    bool inside = !touches.empty() && bounds().contains(touches.front()->locationInView(this));
    m_highlighted = false;
    setNeedsDisplay();
    if (inside)
        sendActions();
}

void Button::touchesCancelled(const TouchSet&, const Event&) {
    m_highlighted = false;
    setNeedsDisplay();
}

} // namespace os
