/*
 * Resizes images and composites one image over another on Cairo ARGB32 surfaces. scaledImage and
 * compositeSourceOver both check their inputs with drawable, make a new surface at the target
 * pixel size and stretch a source over it with paintStretched. scaledImage replaces the target's
 * pixels, while compositeSourceOver first copies the background and then lays the foreground over
 * it. Each result keeps the scale of the image it was sized from, and invalid input gives null.
 */
#include "os/graphics/image_compositing.h"

namespace os {

namespace {

// Paints `image` stretched over the whole of a w x h target with `op`.
void paintStretched(cairo_t* cr, const Image& image, int w, int h, cairo_operator_t op) {
    cairo_save(cr);
    // Maps image pixels onto target pixels; for example, a 4-wide image on an 8-wide target is
    // scaled by 2.
    cairo_scale(cr, static_cast<double>(w) / image.pixelWidth(),
                static_cast<double>(h) / image.pixelHeight());
    cairo_set_source_surface(cr, image.surface(), 0, 0);
    // Edges stay sharp instead of fading into the transparent outside.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_set_operator(cr, op);
    // The rectangle is in image pixels before scaling, so after scaling it covers exactly the w x
    // h target.
    cairo_rectangle(cr, 0, 0, image.pixelWidth(), image.pixelHeight());
    cairo_fill(cr);
    cairo_restore(cr);
}

// Requires a non-empty image whose surface can be had; calling surface() also builds it for
// wrapped RGBA bytes.
bool drawable(const std::shared_ptr<Image>& image) {
    return image && image->pixelWidth() > 0 && image->pixelHeight() > 0 && image->surface();
}

} // namespace

std::shared_ptr<Image> scaledImage(const std::shared_ptr<Image>& image, int pixelWidth, int pixelHeight) {
    // Sizes of 0 or less and undrawable images give null instead of an empty surface.
    if (!drawable(image) || pixelWidth <= 0 || pixelHeight <= 0) {
        return nullptr;
    }
    cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixelWidth, pixelHeight);
    if (cairo_surface_status(out) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(out);
        return nullptr;
    }
    cairo_t* cr = cairo_create(out);
    paintStretched(cr, *image, pixelWidth, pixelHeight, CAIRO_OPERATOR_SOURCE);
    cairo_destroy(cr);
    // Keeps the source's scale, so the point size changes along with the pixel size.
    return Image::withSurface(out, image->scale());
}

std::shared_ptr<Image> compositeSourceOver(const std::shared_ptr<Image>& foreground,
                                           const std::shared_ptr<Image>& background) {
    if (!drawable(foreground) || !drawable(background)) {
        return nullptr;
    }
    const int w = background->pixelWidth(), h = background->pixelHeight();
    cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    if (cairo_surface_status(out) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(out);
        return nullptr;
    }
    cairo_t* cr = cairo_create(out);
    // Copies the background as it is, then the foreground, stretched to the background's pixel
    // size, is laid over it.
    cairo_set_source_surface(cr, background->surface(), 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    paintStretched(cr, *foreground, w, h, CAIRO_OPERATOR_OVER);
    cairo_destroy(cr);
    return Image::withSurface(out, background->scale());
}

} // namespace os
