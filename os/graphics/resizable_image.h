// Stretchable images (the platform's resizableImageWithCapInsets: role): an
// image with cap insets whose corners keep their size while the edges and
// the centre stretch to fill a rectangle. Plain values; drawn on the thread
// that draws.
#pragma once

#include <cairo.h>

#include <memory>

#include "os/graphics/geometry.h"
#include "os/graphics/image.h"

namespace os {

// Insets in points: top, left, bottom, right (the platform's order).
struct EdgeInsets {
    double top = 0, left = 0, bottom = 0, right = 0;
    bool operator==(const EdgeInsets&) const = default;
    Rect inset(const Rect& r) const {
        return Rect(r.origin.x + left, r.origin.y + top, r.size.width - left - right,
                    r.size.height - top - bottom);
    }
};

struct ResizableImage {
    std::shared_ptr<Image> image;
    EdgeInsets capInsets;
    bool operator==(const ResizableImage&) const = default;
    explicit operator bool() const { return image != nullptr; }
};

// Draws the image into rect in nine pieces: corners at their size, edges
// stretched along their length, the centre stretched both ways. Caps larger
// than the image or the rectangle are cut down to fit.
void drawResizableImage(cairo_t* cr, const ResizableImage& image, const Rect& rect);

} // namespace os
