// Text measuring for layout (row heights, growing fields): by default Pango
// through boundingRectWithSize; tests install a fixed-metric measurer so that
// heights built on measured text are exact numbers. The measurer is
// process-wide; install and measure on the main thread.
#pragma once

#include <memory>
#include <string>

#include "os/graphics/attributed_string.h"
#include "os/graphics/font.h"
#include "os/graphics/geometry.h"

namespace os {

class TextMeasurer {
public:
    virtual ~TextMeasurer() = default;
    // The size the text needs in a box of that width (lines wrap by words);
    // origin (0, 0).
    virtual Rect measure(const std::string& utf8, const TextAttributes& attributes, Size box) const;
    virtual Rect measure(const AttributedString& text, Size box) const;

    // The installed measurer (Pango's until one is installed).
    static const TextMeasurer& current();
    // Null puts Pango's back.
    static void install(std::shared_ptr<TextMeasurer> measurer);
};

// Every character (code point, attachments included) is `advance` points
// wide and every line `lineHeight` high; a line ends at a line feed or when
// the next character would pass the box's width. Empty text measures 0 x 0.
class FixedMetricTextMeasurer : public TextMeasurer {
public:
    FixedMetricTextMeasurer(double advance, double lineHeight)
        : m_advance(advance), m_lineHeight(lineHeight) {}
    Rect measure(const std::string& utf8, const TextAttributes& attributes, Size box) const override;
    Rect measure(const AttributedString& text, Size box) const override;

private:
    double m_advance;
    double m_lineHeight;
};

} // namespace os
