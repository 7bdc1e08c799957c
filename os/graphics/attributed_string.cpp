/*
 * Holds text as a list of runs, each with its own attributes and an optional attachment, and lays
 * it out with Pango on Cairo. attrMakeLayout joins the runs' text into one UTF-8 string and gives
 * each run's byte range a font attribute; attachment runs also get a shape attribute that reserves
 * the attachment's bounds. Measuring uses a scratch 1 x 1 context, while drawing builds the same
 * layout on the caller's context, adds per-run colours, shows it and then paints attachment images
 * at their characters' positions. Editing works on byte offsets across run boundaries.
 */
#include "os/graphics/attributed_string.h"

#include <pango/pangocairo.h>

#include <algorithm>

namespace os {

namespace {

// Runs without a font fall back to the 12-point system font, both as the layout's base font and as
// a per-run attribute.
std::shared_ptr<Font> attrRunFont(const TextAttributes& a) {
    return a.font ? a.font : Font::systemFont(12);
}

// The size is absolute, in device units, rather than points at a resolution. The caller frees the
// returned description.
PangoFontDescription* attrFontDescription(const Font& font) {
    PangoFontDescription* desc = pango_font_description_from_string(font.pangoFamilies().c_str());
    pango_font_description_set_absolute_size(desc, font.pointSize() * PANGO_SCALE);
    return desc;
}

// A measuring context without metric hinting, so sizes do not depend on the
// drawing target.
cairo_t* attrMeasuringContext() {
    // One surface for the process and one context per thread, created on first use, never freed,
    // and reused by every measurement.
    static cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    thread_local cairo_t* cr = cairo_create(surface);
    return cr;
}

// Truncates towards zero in Pango units of 1/1024: 10.5 points gives 10752.
int attrPango(double points) {
    return static_cast<int>(points * PANGO_SCALE);
}

PangoLayout* attrMakeLayout(cairo_t* cr, const std::vector<AttributedRun>& runs, double width) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    // Font options are set on each new layout's own Pango context, so every layout measures alike.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(pango_layout_get_context(layout), options);
    cairo_font_options_destroy(options);

    std::string text;
    PangoAttrList* list = pango_attr_list_new();
    // The first run's font becomes the layout default, and per-run attributes override it.
    const TextAttributes base = runs.empty() ? TextAttributes() : runs.front().attributes;
    PangoFontDescription* baseDesc = attrFontDescription(*attrRunFont(base));
    pango_layout_set_font_description(layout, baseDesc);
    pango_font_description_free(baseDesc);
    for (const AttributedRun& run : runs) {
        // Byte offsets into the UTF-8 text, which is what Pango's attribute indices expect.
        auto start = static_cast<guint>(text.size());
        text += run.text;
        auto end = static_cast<guint>(text.size());
        std::shared_ptr<Font> font = attrRunFont(run.attributes);
        PangoFontDescription* desc = attrFontDescription(*font);
        PangoAttribute* fontAttr = pango_attr_font_desc_new(desc);
        pango_font_description_free(desc);
        fontAttr->start_index = start;
        fontAttr->end_index = end;
        pango_attr_list_insert(list, fontAttr);
        if (run.attachment) {
            double lineHeight = fontLineHeight(*font);
            // The reference rectangle is zero-wide and one line tall; TextAttachment's version
            // ignores it.
            Rect b = run.attachment->attachmentBounds(Rect(0, 0, 0, lineHeight));
            // Pango's y grows downwards from the baseline; the bounds' grows up.
            PangoRectangle logical{attrPango(b.origin.x), attrPango(-(b.origin.y + b.size.height)),
                                   attrPango(b.size.width), attrPango(b.size.height)};
            // Example: bounds (0, -2, 16, 16) give y = -(-2 + 16) = -14, so the 16-point box rises
            // 14 points above the baseline and hangs 2 points below it.
            PangoAttribute* shape = pango_attr_shape_new(&logical, &logical);
            shape->start_index = start;
            shape->end_index = end;
            pango_attr_list_insert(list, shape);
        }
    }
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    pango_layout_set_attributes(layout, list);
    pango_attr_list_unref(list);
    // A width of zero, a negative width or one of 1e7 or more leaves the layout unwrapped; the
    // wrap mode matters only once a width is set.
    if (width > 0 && width < 1e7)
        pango_layout_set_width(layout, attrPango(width));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    return layout;
}

} // namespace

// Zero-sized bounds with an image mean the image's own size at the origin; otherwise the stored
// bounds are returned as they are.
Rect TextAttachment::attachmentBounds(const Rect&) const {
    if (m_bounds.size.width == 0 && m_bounds.size.height == 0 && m_image)
        return Rect(Point(), m_image->size());
    return m_bounds;
}

AttributedString::AttributedString(const std::string& text, const TextAttributes& attributes) {
    // Empty text adds no run.
    if (!text.empty())
        m_runs.push_back({text, attributes, nullptr});
}

AttributedString AttributedString::withAttachment(std::shared_ptr<TextAttachment> attachment) {
    AttributedString s;
    s.m_runs.push_back({kAttachmentCharacter, TextAttributes(), std::move(attachment)});
    return s;
}

std::string AttributedString::string() const {
    std::string out;
    for (const AttributedRun& run : m_runs)
        out += run.text;
    return out;
}

// Length in bytes, the unit every offset here uses.
size_t AttributedString::length() const {
    size_t n = 0;
    for (const AttributedRun& run : m_runs)
        n += run.text.size();
    return n;
}

// The range is clamped: end to the length, and begin to end, so begin > end becomes an insertion
// at end. Example: runs "abc" and "def" with [2, 4) replaced by "X" give "ab", "X" and "ef".
void AttributedString::replaceRange(size_t begin, size_t end, const AttributedString& with) {
    size_t total = length();
    end = std::min(end, total);
    begin = std::min(begin, end);
    std::vector<AttributedRun> out;
    size_t pos = 0;
    bool inserted = false;
    auto insertWith = [&] {
        if (!inserted)
            out.insert(out.end(), with.m_runs.begin(), with.m_runs.end());
        inserted = true;
    };
    for (const AttributedRun& run : m_runs) {
        size_t runStart = pos;
        size_t runEnd = pos + run.text.size();
        pos = runEnd;
        // A run ending at or before begin is kept whole, so an insertion at a run boundary goes
        // after that run.
        if (runEnd <= begin) {
            out.push_back(run);
            continue;
        }
        if (runStart >= end) {
            // The first run lying wholly past the range has the replacement placed before it.
            insertWith();
            out.push_back(run);
            continue;
        }
        // The run overlaps [begin, end): keep what lies outside. An
        // attachment is one character and goes whole.
        if (runStart < begin && !run.attachment)
            out.push_back({run.text.substr(0, begin - runStart), run.attributes, nullptr});
        insertWith();
        if (runEnd > end && !run.attachment)
            out.push_back({run.text.substr(end - runStart), run.attributes, nullptr});
    }
    // Reached with the replacement still pending when no run follows the range, for example on an
    // empty string or a range at the end.
    insertWith();
    m_runs = std::move(out);
}

// Runs are copied as they are; neighbours with equal attributes are not merged.
void AttributedString::append(const AttributedString& other) {
    m_runs.insert(m_runs.end(), other.m_runs.begin(), other.m_runs.end());
}

// Attachment runs get the font too, which changes the line height their shape is measured against.
void AttributedString::setFont(const std::shared_ptr<Font>& font) {
    for (AttributedRun& run : m_runs)
        run.attributes.font = font;
}

// Only the width constrains the layout; box.height is not used. The origin is always (0, 0).
Rect AttributedString::boundingRectWithSize(Size box) const {
    if (m_runs.empty())
        return Rect(0, 0, 0, 0);
    PangoLayout* layout = attrMakeLayout(attrMeasuringContext(), m_runs, box.width);
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    g_object_unref(layout);
    return Rect(0, 0, double(logical.width) / PANGO_SCALE, double(logical.height) / PANGO_SCALE);
}

void AttributedString::draw(cairo_t* cr, Point at, double width) const {
    if (!cr || m_runs.empty())
        return;
    cairo_save(cr);
    PangoLayout* layout = attrMakeLayout(cr, m_runs, width);
    // Colours per run: Pango takes 16-bit channels and a separate alpha.
    PangoAttrList* list = pango_attr_list_copy(pango_layout_get_attributes(layout));
    size_t offset = 0;
    for (const AttributedRun& run : m_runs) {
        const Color& c = run.attributes.color;
        // Example: 0.5 gives 32767.5, truncated to 32767; values outside 0..1 are clamped first.
        auto channel = [](double v) { return static_cast<guint16>(std::clamp(v, 0.0, 1.0) * 65535); };
        PangoAttribute* fg = pango_attr_foreground_new(channel(c.red), channel(c.green), channel(c.blue));
        // Alpha is raised to at least 1 of 65535, so a fully transparent colour still passes a
        // non-zero value.
        PangoAttribute* alpha = pango_attr_foreground_alpha_new(std::max<guint16>(1, channel(c.alpha)));
        for (PangoAttribute* attr : {fg, alpha}) {
            attr->start_index = static_cast<guint>(offset);
            attr->end_index = static_cast<guint>(offset + run.text.size());
            pango_attr_list_insert(list, attr);
        }
        offset += run.text.size();
    }
    pango_layout_set_attributes(layout, list);
    pango_attr_list_unref(list);
    // Pango draws the layout with its top-left corner at the current point.
    cairo_move_to(cr, at.x, at.y);
    pango_cairo_show_layout(cr, layout);
    offset = 0;
    for (const AttributedRun& run : m_runs) {
        if (run.attachment && run.attachment->image()) {
            PangoRectangle pos;
            // The attachment character's rectangle comes back in Pango units relative to the
            // layout's origin, so `at` is added to place the image.
            pango_layout_index_to_pos(layout, static_cast<int>(offset), &pos);
            Rect r(at.x + double(pos.x) / PANGO_SCALE, at.y + double(pos.y) / PANGO_SCALE,
                   double(pos.width) / PANGO_SCALE, double(pos.height) / PANGO_SCALE);
            run.attachment->image()->drawInRect(cr, r);
        }
        offset += run.text.size();
    }
    g_object_unref(layout);
    cairo_restore(cr);
}

double fontLineHeight(const Font& font) {
    // The logical height of one line is the font's ascent plus descent.
    TextAttributes a;
    // The font is copied into a shared_ptr to fit TextAttributes; a width of 0 keeps the line
    // unwrapped.
    a.font = std::make_shared<Font>(font);
    std::vector<AttributedRun> runs{{"X", a, nullptr}};
    PangoLayout* layout = attrMakeLayout(attrMeasuringContext(), runs, 0);
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    g_object_unref(layout);
    return double(logical.height) / PANGO_SCALE;
}

} // namespace os
