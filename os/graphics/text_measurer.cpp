/*
 * Holds the process-wide text measurer and a fixed-metric one. current returns the installed
 * measurer or, when none is installed, a base instance that measures through boundingRectWithSize;
 * install swaps it under the same lock. FixedMetricTextMeasurer counts code points and lays them
 * on lines of fixed width and height, so measured sizes are exact multiples.
 */
#include "os/graphics/text_measurer.h"

#include <algorithm>
#include <mutex>

namespace os {

namespace {

std::mutex g_measurerLock;
std::shared_ptr<TextMeasurer> g_measurer; // guarded by g_measurerLock

const TextMeasurer& pangoMeasurer() {
    // Built on first use and kept for the life of the process.
    static const TextMeasurer measurer;
    return measurer;
}

} // namespace

Rect TextMeasurer::measure(const std::string& utf8, const TextAttributes& attributes, Size box) const {
    if (utf8.empty())
        return Rect(0, 0, 0, 0);
    return boundingRectWithSize(utf8, box, attributes);
}

Rect TextMeasurer::measure(const AttributedString& text, Size box) const {
    return text.boundingRectWithSize(box);
}

const TextMeasurer& TextMeasurer::current() {
    std::lock_guard<std::mutex> guard(g_measurerLock);
    // The installed measurer lives until replaced; callers measure on the
    // main thread, where replacing happens too.
    return g_measurer ? *g_measurer : pangoMeasurer();
}

void TextMeasurer::install(std::shared_ptr<TextMeasurer> measurer) {
    std::lock_guard<std::mutex> guard(g_measurerLock);
    g_measurer = std::move(measurer);
}

Rect FixedMetricTextMeasurer::measure(const std::string& utf8, const TextAttributes&, Size box) const {
    if (utf8.empty())
        return Rect(0, 0, 0, 0);
    // A box width of 0 or less means no wrapping.
    double limit = box.width > 0 ? box.width : 1e300;
    double widest = 0, line = 0;
    int lines = 1;
    for (size_t i = 0; i < utf8.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        if ((c & 0xC0) == 0x80)
            continue; // continuation byte: same character
        // A line feed always starts a line, so text ending in one measures one extra, empty line.
        if (c == '\n') {
            widest = std::max(widest, line);
            line = 0;
            ++lines;
            continue;
        }
        // A line always takes at least one character, so a character wider than the box still sits
        // alone. Example: with advance 10 and width 25, 'abcd' wraps before 'c' and measures 20
        // wide by two lines.
        if (line > 0 && line + m_advance > limit) {
            widest = std::max(widest, line);
            line = 0;
            ++lines;
        }
        line += m_advance;
    }
    widest = std::max(widest, line);
    return Rect(0, 0, widest, lines * m_lineHeight);
}

Rect FixedMetricTextMeasurer::measure(const AttributedString& text, Size box) const {
    // Attributes are dropped: only the plain string is measured.
    return measure(text.string(), TextAttributes(), box);
}

} // namespace os
