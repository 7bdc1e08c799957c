/*
 * Draws an image stretched into a rectangle as a three-by-three grid, with the corners at their
 * point size and the edges and centre scaled. drawResizableImage cuts the cap insets to fit,
 * derives the grid lines in the image and in the target, and hands each of the nine source and
 * target cells to resizableDrawPiece. That function clips to the cell and scales the image surface
 * into it.
 */
#include "os/graphics/resizable_image.h"

#include <algorithm>

namespace os {

namespace {

// Draws the source rectangle (points of the image) into the target rectangle.
void resizableDrawPiece(cairo_t* cr, const Image& image, const Rect& from, const Rect& to) {
    // Empty cells occur whenever a cap is 0; skipping them also keeps the scale below from
    // dividing by zero.
    if (from.size.width <= 0 || from.size.height <= 0 || to.size.width <= 0 || to.size.height <= 0)
        return;
    cairo_surface_t* surface = image.surface();
    if (!surface)
        return;
    double s = image.scale();
    cairo_save(cr);
    cairo_rectangle(cr, to.origin.x, to.origin.y, to.size.width, to.size.height);
    cairo_clip(cr);
    cairo_translate(cr, to.origin.x, to.origin.y);
    // Source points become pixels through the image scale: a 10-point piece of a scale-2 image is
    // 20 pixels, so a 30-point target scales by 1.5.
    cairo_scale(cr, to.size.width / (from.size.width * s), to.size.height / (from.size.height * s));
    cairo_set_source_surface(cr, surface, -from.origin.x * s, -from.origin.y * s);
    // Padding repeats the surface's edge pixels beyond it, so filtering near a border does not
    // blend in transparency.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_paint(cr);
    cairo_restore(cr);
}

} // namespace

void drawResizableImage(cairo_t* cr, const ResizableImage& r, const Rect& rect) {
    if (!cr || !r.image || rect.size.width <= 0 || rect.size.height <= 0)
        return;
    Size is = r.image->size();
    EdgeInsets c = r.capInsets;
    // Caps may not overlap within the image nor within the target.
    auto fit = [](double& a, double& b, double limit) {
        a = std::max(0.0, a);
        b = std::max(0.0, b);
        if (a + b > limit && a + b > 0) {
            // Both caps shrink in proportion: left 30 and right 10 against a limit of 20 become 15
            // and 5.
            double k = limit / (a + b);
            a *= k;
            b *= k;
        }
    };
    fit(c.left, c.right, std::min(is.width, rect.size.width));
    fit(c.top, c.bottom, std::min(is.height, rect.size.height));
    // Grid lines in image points and, below, in the target; cell (i, j) spans from line i to line
    // i + 1 on each axis.
    double sx[4] = {0, c.left, is.width - c.right, is.width};
    double sy[4] = {0, c.top, is.height - c.bottom, is.height};
    double x0 = rect.origin.x, y0 = rect.origin.y;
    double tx[4] = {x0, x0 + c.left, x0 + rect.size.width - c.right, x0 + rect.size.width};
    double ty[4] = {y0, y0 + c.top, y0 + rect.size.height - c.bottom, y0 + rect.size.height};
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            resizableDrawPiece(cr, *r.image, Rect(sx[i], sy[j], sx[i + 1] - sx[i], sy[j + 1] - sy[j]),
                               Rect(tx[i], ty[j], tx[i + 1] - tx[i], ty[j + 1] - ty[j]));
}

} // namespace os
