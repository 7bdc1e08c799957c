// Attributed text (the platform's NSAttributedString and NSTextAttachment
// roles): a list of runs, each a text with attributes or one attachment (an
// inline image), measured and drawn through Pango. An attachment stands in
// the plain text as U+FFFC ("object replacement character"), so byte offsets
// of string() address runs and attachments alike. Use on one thread.
#pragma once

#include <cairo.h>

#include <memory>
#include <string>
#include <vector>

#include "os/graphics/font.h"
#include "os/graphics/geometry.h"
#include "os/graphics/image.h"

namespace os {

class TextAttachment {
public:
    virtual ~TextAttachment() = default;

    const std::shared_ptr<Image>& image() const { return m_image; }
    void setImage(std::shared_ptr<Image> image) { m_image = std::move(image); }
    const Rect& bounds() const { return m_bounds; }
    void setBounds(const Rect& bounds) { m_bounds = bounds; }

    // The rectangle the attachment takes on a line (y up from the baseline,
    // as the platform has it); by default its bounds, or the image's size.
    virtual Rect attachmentBounds(const Rect& lineFragment) const;

private:
    std::shared_ptr<Image> m_image;
    Rect m_bounds;
};

struct AttributedRun {
    std::string text; // U+FFFC for an attachment
    TextAttributes attributes;
    std::shared_ptr<TextAttachment> attachment;
};

class AttributedString {
public:
    static constexpr const char* kAttachmentCharacter = "\xEF\xBF\xBC";

    AttributedString() = default;
    explicit AttributedString(const std::string& text, const TextAttributes& attributes = {});
    static AttributedString withAttachment(std::shared_ptr<TextAttachment> attachment);

    const std::vector<AttributedRun>& runs() const { return m_runs; }
    // The plain text, attachments as U+FFFC.
    std::string string() const;
    size_t length() const; // in bytes of string()
    bool empty() const { return m_runs.empty(); }

    // Replaces the bytes [begin, end) of string() by the other text; a range
    // outside the text is clamped to it. Runs cut in the middle keep their
    // attributes on both sides.
    void replaceRange(size_t begin, size_t end, const AttributedString& with);
    void append(const AttributedString& other);
    // Sets the font of every run (attachments keep their size).
    void setFont(const std::shared_ptr<Font>& font);

    // The size the text needs in a box of that width (an infinite or huge
    // width never wraps). Origin (0, 0).
    Rect boundingRectWithSize(Size box) const;
    // Draws the text, attachments as their images, top-left at the point.
    void draw(cairo_t* cr, Point at, double width = 0) const;

private:
    std::vector<AttributedRun> m_runs;
};

// The line height of the font (ascent plus descent from Pango's metrics).
double fontLineHeight(const Font& font);

} // namespace os
