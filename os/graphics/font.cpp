/*
 * Builds Pango layouts from text and attributes to measure and draw it through Cairo, and makes
 * fonts whose family fontconfig knows. Both boundingRectWithSize and drawText go through
 * fontMakeLayout and then switch off metric hinting with fontApplyOptions, so a measured size
 * matches what is drawn. Measuring uses a per-thread context on a shared 1x1 surface; drawing uses
 * the caller's context. Each Font carries a Pango family list ending in a CJK face, which Pango
 * falls back to for characters the first family lacks.
 */
#include "os/graphics/font.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

#include <cstdio>

namespace os {

namespace {

// The CJK face of the system font: Debian's fonts-wqy-zenhei.
constexpr const char* kFontCjkFallback = "WenQuanYi Zen Hei";

// Lists fontconfig fonts matching only the family; any match counts, so style and size play no
// part in the answer.
bool fontFamilyKnown(const std::string& family) {
    if (family.empty())
        return false;
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet* set = FcFontList(nullptr, pattern, objects);
    bool found = set && set->nfont > 0;
    if (set)
        FcFontSetDestroy(set);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return found;
}

// Returns a new layout the caller must release with g_object_unref. Sizes go in Pango units
// (points times PANGO_SCALE), so a width of 200 becomes 200 * PANGO_SCALE; a width of 0, or of 1e7
// and above, is left unset and lines never wrap.
PangoLayout* fontMakeLayout(cairo_t* cr, const std::string& text, double width, const TextAttributes& a) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    std::shared_ptr<Font> font = a.font ? a.font : Font::systemFont(12);
    PangoFontDescription* desc = pango_font_description_from_string(font->pangoFamilies().c_str());
    pango_font_description_set_absolute_size(desc, font->pointSize() * PANGO_SCALE);
    pango_layout_set_font_description(layout, desc);
    pango_font_description_free(desc);
    if (width > 0 && width < 1e7)
        pango_layout_set_width(layout, static_cast<int>(width * PANGO_SCALE));
    // Breaks at word boundaries, and inside a word only when that word alone is wider than the
    // line.
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    if (a.lineSpacing != 0)
        pango_layout_set_spacing(layout, static_cast<int>(a.lineSpacing * PANGO_SCALE));
    if (a.kerning != 0) {
        PangoAttrList* list = pango_attr_list_new();
        // The letter-spacing attribute has no range set, so it covers the whole text.
        pango_attr_list_insert(list,
                               pango_attr_letter_spacing_new(static_cast<int>(a.kerning * PANGO_SCALE)));
        pango_layout_set_attributes(layout, list);
        pango_attr_list_unref(list);
    }
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    return layout;
}

// A context with no hinting of metrics, so sizes do not depend on the target.
cairo_t* fontMeasuringContext() {
    // One 1x1 surface serves all threads and each thread gets one context, both kept for the life
    // of the process.
    static cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    thread_local cairo_t* cr = [] {
        cairo_t* c = cairo_create(surface);
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        cairo_set_font_options(c, options);
        cairo_font_options_destroy(options);
        return c;
    }();
    return cr;
}

void fontApplyOptions(PangoLayout* layout) {
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(pango_layout_get_context(layout), options);
    pango_layout_context_changed(layout);
    cairo_font_options_destroy(options);
}

} // namespace

std::shared_ptr<Font> Font::fontWithName(const std::string& family, double size) {
    if (!fontFamilyKnown(family))
        return nullptr;
    return std::make_shared<Font>(family, family + "," + kFontCjkFallback, size);
}

std::shared_ptr<Font> Font::systemFont(double size) {
    return std::make_shared<Font>("System", std::string("Sans,") + kFontCjkFallback, size);
}

std::string Font::description() const {
    char buf[64];
    // %g drops trailing zeros, so a system font at 12 reads font-family: "System"; font-size:
    // 12pt.
    std::snprintf(buf, sizeof buf, "; font-size: %gpt", m_size);
    return "font-family: \"" + m_family + "\"" + buf;
}

Rect boundingRectWithSize(const std::string& text, Size box, const TextAttributes& a) {
    if (text.empty())
        return Rect(0, 0, 0, 0);
    PangoLayout* layout = fontMakeLayout(fontMeasuringContext(), text, box.width, a);
    fontApplyOptions(layout);
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    g_object_unref(layout);
    return Rect(0, 0, double(logical.width) / PANGO_SCALE, double(logical.height) / PANGO_SCALE);
}

void drawText(cairo_t* cr, const std::string& text, Point at, const TextAttributes& a) {
    if (!cr || text.empty())
        return;
    // Saving and restoring keeps the colour and current point set here out of the caller's
    // context.
    cairo_save(cr);
    PangoLayout* layout = fontMakeLayout(cr, text, 0, a);
    fontApplyOptions(layout);
    double y = at.y;
    // Without the line-fragment origin the point is the first baseline, so the layout moves up by
    // the baseline offset.
    if (!a.lineFragmentOrigin)
        y -= double(pango_layout_get_baseline(layout)) / PANGO_SCALE;
    cairo_move_to(cr, at.x, y);
    cairo_set_source_rgba(cr, a.color.red, a.color.green, a.color.blue, a.color.alpha);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
    cairo_restore(cr);
}

} // namespace os
