// A label (the platform's UILabel role): a text drawn in a font and colour
// with an alignment, vertically centred in its bounds. One line by default;
// with numberOfLines 0 (any number) or above 1 the text wraps by words at
// the bounds' width. An attributed text, when set, is drawn instead of the
// plain text with its own fonts and colours. Like the platform's, a label
// takes no touches until user interaction is switched on. Main thread only.
#pragma once

#include <memory>
#include <string>

#include <optional>

#include "os/graphics/attributed_string.h"
#include "os/graphics/font.h"
#include "os/view/view.h"

namespace os {

enum class TextAlignment { Left, Center, Right };

class Label : public View {
public:
    explicit Label(const Rect& frame = Rect());

    const std::string& text() const { return m_text; }
    void setText(std::string text);
    // The system font of size 17 until set.
    const std::shared_ptr<Font>& font() const { return m_font; }
    void setFont(std::shared_ptr<Font> font);
    Color textColor() const { return m_textColor; }
    void setTextColor(Color c);
    TextAlignment textAlignment() const { return m_alignment; }
    void setTextAlignment(TextAlignment a);

    // 1 by default; 0 means as many as the text needs.
    int numberOfLines() const { return m_lines; }
    void setNumberOfLines(int n);
    const std::optional<AttributedString>& attributedText() const { return m_attributed; }
    // Replaces the plain text's drawing; none puts the plain text back.
    void setAttributedText(std::optional<AttributedString> text);

    // The size the text needs: on one line, or wrapped at box's width when
    // the label has more than one line (0 x 0 without text).
    Size sizeThatFits(Size box) const;
    // Resizes the label to its text, keeping its origin.
    void sizeToFit();

    void draw(cairo_t* cr, const Rect& rect) override;

private:
    TextAttributes attributes() const;

    std::string m_text;
    std::shared_ptr<Font> m_font;
    Color m_textColor = Color::black();
    TextAlignment m_alignment = TextAlignment::Left;
    int m_lines = 1;
    std::optional<AttributedString> m_attributed;
};

} // namespace os
