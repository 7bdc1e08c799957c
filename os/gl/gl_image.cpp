#include "os/gl/gl_image.h"

#include <cairo.h>

namespace os {

std::shared_ptr<Image> imageFromGLSurface(const GLSurface& glSurface, double scale) {
    std::vector<uint8_t> rgba = glSurface.readRGBA();
    int w = glSurface.width(), h = glSurface.height();
    if (rgba.size() != static_cast<size_t>(w) * h * 4)
        return nullptr;
    // GL gives straight alpha; Cairo wants it premultiplied.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_surface_flush(s);
    unsigned char* base = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < h; ++y) {
        const uint8_t* in = rgba.data() + static_cast<size_t>(y) * w * 4;
        auto* out = reinterpret_cast<uint32_t*>(base + static_cast<size_t>(y) * stride);
        for (int x = 0; x < w; ++x, in += 4) {
            uint32_t a = in[3];
            auto pm = [a](uint32_t c) { return (c * a + 127) / 255; };
            out[x] = (a << 24) | (pm(in[0]) << 16) | (pm(in[1]) << 8) | pm(in[2]);
        }
    }
    cairo_surface_mark_dirty(s);
    return Image::withSurface(s, scale);
}

} // namespace os
