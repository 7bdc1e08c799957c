#include "os/gl/gl_image.h"

#include <cairo.h>

#include <bit>
#include <cstring>

namespace os {

namespace {

// Whether `image` may be overwritten in place: a still image of the wanted
// size and scale that `image` alone owns, whose Cairo surface no pattern or
// context still references.
bool glImageReusable(const std::shared_ptr<Image>& image, int w, int h, double scale) {
    if (!image || image.use_count() != 1 || image->isAnimated() || image->pixelWidth() != w ||
        image->pixelHeight() != h || image->scale() != scale) {
        return false;
    }
    cairo_surface_t* s = image->surface();
    return s && cairo_surface_get_reference_count(s) == 1 &&
           cairo_image_surface_get_format(s) == CAIRO_FORMAT_ARGB32;
}

// GL rows (bottom first, straight alpha, RGBA or BGRA bytes) into a Cairo
// ARGB32 surface (top first, premultiplied native-endian words), in one pass.
void glStoreRows(const uint8_t* bottomUp, bool bgra, int w, int h, cairo_surface_t* s) {
    cairo_surface_flush(s);
    unsigned char* base = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    const size_t rowBytes = static_cast<size_t>(w) * 4;
    const int ri = bgra ? 2 : 0, bi = bgra ? 0 : 2;
    for (int y = 0; y < h; ++y) {
        const uint8_t* in = bottomUp + static_cast<size_t>(h - 1 - y) * rowBytes;
        auto* out = reinterpret_cast<uint32_t*>(base + static_cast<size_t>(y) * stride);
        // Most rows of a drawn page are opaque: first take the row as opaque
        // (loops the compiler vectorises) and premultiply it, still in the
        // cache, only when it was not.
        uint32_t alphas = 0xff;
        if (bgra) {
            // BGRA bytes are only read on little-endian hosts, where they
            // already are Cairo's words.
            for (int x = 0; x < w; ++x) {
                uint32_t px;
                std::memcpy(&px, in + 4 * x, 4);
                alphas &= px >> 24;
                out[x] = px;
            }
        } else {
            for (int x = 0; x < w; ++x) {
                alphas &= in[4 * x + 3];
                out[x] = 0xff000000u | (uint32_t{in[4 * x]} << 16) | (uint32_t{in[4 * x + 1]} << 8) | in[4 * x + 2];
            }
        }
        if (alphas == 0xff) {
            continue;
        }
        for (int x = 0; x < w; ++x, in += 4) {
            const uint32_t a = in[3];
            const uint32_t r = (in[ri] * a + 127) / 255;
            const uint32_t g = (in[1] * a + 127) / 255;
            const uint32_t b = (in[bi] * a + 127) / 255;
            out[x] = (a << 24) | (r << 16) | (g << 8) | b;
        }
    }
    cairo_surface_mark_dirty(s);
}

} // namespace

std::shared_ptr<Image> imageFromGLSurface(const GLSurface& glSurface, double scale) {
    std::vector<uint8_t> readBuffer;
    return imageFromGLSurface(glSurface, scale, readBuffer, nullptr);
}

std::shared_ptr<Image> imageFromGLSurface(const GLSurface& glSurface, double scale, std::vector<uint8_t>& readBuffer,
                                          const std::shared_ptr<Image>& previous) {
    const int w = glSurface.width(), h = glSurface.height();
    if (w < 1 || h < 1 || !(scale > 0)) {
        return nullptr;
    }
    // Resizing to the size it already has neither allocates nor clears.
    readBuffer.resize(static_cast<size_t>(w) * h * 4);
    bool bgra = false;
    if (!glSurface.readPixels(readBuffer.data(), std::endian::native == std::endian::little ? &bgra : nullptr)) {
        return nullptr;
    }
    if (glImageReusable(previous, w, h, scale)) {
        glStoreRows(readBuffer.data(), bgra, w, h, previous->surface());
        return previous;
    }
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    glStoreRows(readBuffer.data(), bgra, w, h, s);
    return Image::withSurface(s, scale);
}

} // namespace os
