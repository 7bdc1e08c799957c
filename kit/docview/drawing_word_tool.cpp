/*
 * Measures and draws a multi-line text one character at a time. Both steps share the same split
 * into lines and characters, and the same attributes with zero kerning and spacing.
 * calculateLineWidthAndHeight sums the measured width of each character per line and keeps the
 * largest sum. draw advances x by those same widths, so a drawn line is as wide as the width that
 * was measured.
 */
#include "kit/docview/drawing_word_tool.h"

#include <vector>

#include "os/graphics/image.h"
#include "os/log.h"

namespace {

// Splits UTF-8 text into lines at line feeds, each line into characters of
// one UTF-16 unit (a surrogate pair, a code point above U+FFFF, stays whole).
// Invalid bytes are taken one at a time so nothing is lost or overrun.
std::vector<std::vector<std::string>> wordToolCharacters(const std::string& text) {
    // Starting with one empty line means an empty text gives a single line with no characters.
    std::vector<std::vector<std::string>> lines(1);
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte sets the length: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx gives 3,
        // 11110xxx gives 4, and any other byte gives 1. For example, "你" starts with 0xE4 and
        // takes 3 bytes.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        // A sequence cut off by the end of the text is taken as a single byte.
        if (i + n > text.size())
            n = 1;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80)
                n = 1;
        // Every line feed starts a new line, so a trailing "\n" adds an empty last line.
        if (c == '\n')
            lines.emplace_back();
        else
            lines.back().push_back(text.substr(i, n));
        i += n;
    }
    return lines;
}

} // namespace

os::TextAttributes DrawingWordTool::attributes() const {
    os::TextAttributes a;
    a.font = font;
    a.color = m_lineColor;
    a.kerning = 0;
    a.lineSpacing = 0;
    a.lineFragmentOrigin = true;
    return a;
}

void DrawingWordTool::calculateLineWidthAndHeight() {
    os::log("+++++++++++++++++++++++++++++%s", font ? font->description().c_str() : "(null)");
    os::TextAttributes a = attributes();
    double lineHeight = 0;
    lineMaxWidth = 0;
    auto lines = wordToolCharacters(drawStr);
    for (const auto& line : lines) {
        double sum = 0;
        for (const auto& ch : line) {
            sum += os::boundingRectWithSize(ch, {fonSize, fonSize}, a).size.width;
            // The line height is set only when some line has a character. So "ab\ncd" at fonSize
            // 20 gives textHeight 40, while "\n\n" gives 0.
            lineHeight = fonSize;
        }
        lineMaxWidth = std::max(lineMaxWidth, sum);
    }
    textHeight = lineHeight * static_cast<double>(lines.size());
}

void DrawingWordTool::draw() {
    os::ImageContext* context = os::ImageContext::current();
    // Without a current image context nothing is drawn.
    if (!context)
        return;
    os::TextAttributes a = attributes();
    auto lines = wordToolCharacters(drawStr);
    for (size_t k = 0; k < lines.size(); ++k) {
        double x = drawRect.origin.x;
        for (const auto& ch : lines[k]) {
            // Line k starts at drawRect.origin.y + k * fonSize, with no baseline adjustment.
            os::drawText(context->context(), ch, {x, fonSize * static_cast<double>(k) + drawRect.origin.y},
                         a);
            x += os::boundingRectWithSize(ch, {fonSize, fonSize}, a).size.width;
        }
    }
}
