#include "os/gl/gl_image.h"

#include <cairo.h>

#include <algorithm>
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

// Bytes of GL rows read at a time: small enough that a band is still in the
// cache when it is converted, so the surface's pixels cross memory once on
// their way into the image rather than three times.
constexpr size_t kGLReadBandBytes = 256 * 1024;

// Pixels taken at a time: a run that holds a partly transparent pixel is
// premultiplied again while it is still in the first-level cache.
constexpr int kGLStoreRun = 64;

// n pixels (straight alpha, RGBA or BGRA bytes) into Cairo's premultiplied
// native-endian words.
void glStoreRun(const uint8_t* in, bool bgra, int n, uint32_t* out) {
    // A pixel is its own premultiplied word when it is opaque or wholly
    // transparent black, as nearly every pixel of a drawn page and of the
    // cleared space around it is: first take the run as it is (loops the
    // compiler vectorises) and premultiply it only when some pixel was
    // neither.
    uint32_t partial = 0;
    if (bgra) {
        // BGRA bytes are only read on little-endian hosts, where they
        // already are Cairo's words.
        for (int x = 0; x < n; ++x) {
            uint32_t px;
            std::memcpy(&px, in + 4 * x, 4);
            partial |= static_cast<uint32_t>(px < 0xff000000u) & static_cast<uint32_t>(px != 0);
            out[x] = px;
        }
    } else {
        for (int x = 0; x < n; ++x) {
            const uint32_t px = (uint32_t{in[4 * x + 3]} << 24) | (uint32_t{in[4 * x]} << 16) |
                                (uint32_t{in[4 * x + 1]} << 8) | in[4 * x + 2];
            partial |= static_cast<uint32_t>(px < 0xff000000u) & static_cast<uint32_t>(px != 0);
            out[x] = px;
        }
    }
    if (!partial) {
        return;
    }
    const int ri = bgra ? 2 : 0, bi = bgra ? 0 : 2;
    for (int x = 0; x < n; ++x, in += 4) {
        const uint32_t a = in[3];
        const uint32_t r = (in[ri] * a + 127) / 255;
        const uint32_t g = (in[1] * a + 127) / 255;
        const uint32_t b = (in[bi] * a + 127) / 255;
        out[x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
}

// `rows` GL rows from GL row `y0` (bottom first) into a Cairo ARGB32 surface
// of height h (top first).
void glStoreRows(const uint8_t* band, bool bgra, int w, int h, int y0, int rows, cairo_surface_t* s) {
    unsigned char* base = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    const size_t rowBytes = static_cast<size_t>(w) * 4;
    for (int i = 0; i < rows; ++i) {
        const uint8_t* in = band + static_cast<size_t>(i) * rowBytes;
        auto* out = reinterpret_cast<uint32_t*>(base + static_cast<size_t>(h - 1 - y0 - i) * stride);
        for (int x = 0; x < w; x += kGLStoreRun) {
            glStoreRun(in + 4 * static_cast<size_t>(x), bgra, std::min(kGLStoreRun, w - x), out + x);
        }
    }
}

// Reads the whole surface into `s` band by band through `readBuffer`. The
// first band is read before `s` is touched, so a surface that cannot be read
// (no current context on it) leaves `s` as it was.
bool glReadInto(const GLSurface& glSurface, std::vector<uint8_t>& readBuffer, cairo_surface_t* s) {
    const int w = glSurface.width(), h = glSurface.height();
    const size_t rowBytes = static_cast<size_t>(w) * 4;
    const int band =
        static_cast<int>(std::clamp<size_t>(kGLReadBandBytes / rowBytes, 1, static_cast<size_t>(h)));
    // Resizing to the size it already has neither allocates nor clears.
    readBuffer.resize(static_cast<size_t>(band) * rowBytes);
    bool* wantBGRA = nullptr;
    bool bgra = false;
    if constexpr (std::endian::native == std::endian::little) {
        wantBGRA = &bgra;
    }
    for (int y = 0; y < h; y += band) {
        const int rows = std::min(band, h - y);
        if (!glSurface.readPixelRows(y, rows, readBuffer.data(), wantBGRA)) {
            if (y > 0) {
                cairo_surface_mark_dirty(s);
            }
            return false;
        }
        if (y == 0) {
            cairo_surface_flush(s);
        }
        glStoreRows(readBuffer.data(), bgra, w, h, y, rows, s);
    }
    cairo_surface_mark_dirty(s);
    return true;
}

} // namespace

std::shared_ptr<Image> imageFromGLSurface(const GLSurface& glSurface, double scale) {
    std::vector<uint8_t> readBuffer;
    return imageFromGLSurface(glSurface, scale, readBuffer, nullptr);
}

std::shared_ptr<Image> imageFromGLSurface(const GLSurface& glSurface, double scale,
                                          std::vector<uint8_t>& readBuffer,
                                          const std::shared_ptr<Image>& previous) {
    const int w = glSurface.width(), h = glSurface.height();
    if (w < 1 || h < 1 || !(scale > 0)) {
        return nullptr;
    }
    if (glImageReusable(previous, w, h, scale)) {
        return glReadInto(glSurface, readBuffer, previous->surface()) ? previous : nullptr;
    }
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS || !glReadInto(glSurface, readBuffer, s)) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    return Image::withSurface(s, scale);
}

} // namespace os
