// Fonts and attributed-text drawing (the platform's UIFont and
// NSAttributedString drawing roles) through Pango over Cairo. Fonts are found
// by family through fontconfig; the system font falls back to a CJK face so
// Chinese text shows. Measuring and drawing run on the drawing thread.
#pragma once

#include <cairo.h>

#include <memory>
#include <string>

#include "os/graphics/geometry.h"

namespace os {

class Font {
public:
    // Null ("no such font") unless fontconfig knows the family.
    static std::shared_ptr<Font> fontWithName(const std::string& family, double size);
    static std::shared_ptr<Font> systemFont(double size);

    const std::string& familyName() const { return m_family; }
    double pointSize() const { return m_size; }
    std::string description() const;
    // The Pango family list and size in points, e.g. "Sans,WenQuanYi Zen Hei 12".
    const std::string& pangoFamilies() const { return m_pangoFamilies; }

    Font(std::string family, std::string pangoFamilies, double size)
        : m_family(std::move(family)), m_pangoFamilies(std::move(pangoFamilies)), m_size(size) {}

private:
    std::string m_family;
    std::string m_pangoFamilies;
    double m_size;
};

struct TextAttributes {
    std::shared_ptr<Font> font; // the system font at 12 when absent
    Color color = Color::black();
    double kerning = 0;     // extra points between characters
    double lineSpacing = 0; // extra points between lines
    // Lay the text out from the top of its first line (the platform's
    // line-fragment origin option); otherwise from its baseline.
    bool lineFragmentOrigin = true;
};

// The rectangle the text needs when laid out in a box of that width (lines
// wrap at the width; an infinite or huge width never wraps). Origin (0, 0).
Rect boundingRectWithSize(const std::string& utf8, Size box, const TextAttributes& attributes);
// Draws the text with its top-left corner at the point.
void drawText(cairo_t* cr, const std::string& utf8, Point at, const TextAttributes& attributes);

} // namespace os
