/*
 * Builds and reads images held as Cairo image surfaces. A surface comes from decoded PNG or JPEG
 * data, from a surface handed in, or from caller bytes. Bytes are wrapped in place when they are
 * BGRA with Cairo's own stride, and otherwise copied into a new surface the first time surface()
 * is called. pixelAt, writePNG and drawInRect all go through surface(), so that conversion happens
 * on first use. ImageContext draws offscreen and links itself into a per-thread chain of nested
 * contexts whose head is current().
 */
#include "os/graphics/image.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include <jpeglib.h>

#include "os/view/screen.h"

namespace os {

namespace {

// Read cursor over a byte vector, passed as the closure to Cairo's PNG stream reader.
struct ImagePngReader {
    const std::vector<uint8_t>* data;
    size_t pos;
};

cairo_status_t imageReadPngChunk(void* closure, unsigned char* out, unsigned int length) {
    auto* r = static_cast<ImagePngReader*>(closure);
    // When fewer than `length` bytes remain, returns a read error instead of reading past the end.
    // `pos` only advances by lengths that fit, so the subtraction cannot wrap.
    if (r->data->size() - r->pos < length)
        return CAIRO_STATUS_READ_ERROR;
    std::memcpy(out, r->data->data() + r->pos, length);
    r->pos += length;
    return CAIRO_STATUS_SUCCESS;
}

// `mgr` is the first member, so the jpeg_error_mgr pointer that libjpeg holds can be cast back to
// the whole struct to reach `jump`.
struct ImageJpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

void imageJpegErrorExit(j_common_ptr cinfo) {
    // libjpeg's error_exit must not return. This jumps back to the setjmp in imageDecodeJpeg,
    // which frees the decoder and any surface.
    std::longjmp(reinterpret_cast<ImageJpegError*>(cinfo->err)->jump, 1);
}

// Drops libjpeg's warnings and trace messages instead of printing them.
void imageJpegSilence(j_common_ptr, int) {}

// The largest side accepted from a file: keeps a forged header from asking
// for gigabytes.
constexpr int kImageMaxSide = 16384;

cairo_surface_t* imageDecodeJpeg(const std::vector<uint8_t>& data) {
    jpeg_decompress_struct cinfo;
    ImageJpegError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = imageJpegErrorExit;
    err.mgr.emit_message = imageJpegSilence;
    // volatile keeps the value reliable after longjmp returns to setjmp. It stays null until the
    // surface exists, so an error while reading the header destroys no surface.
    cairo_surface_t* volatile surface = nullptr;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        if (surface)
            cairo_surface_destroy(surface);
        return nullptr;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&cinfo, TRUE);
    // Asks libjpeg to convert to RGB; anything that does not end with 3 components is rejected
    // just below.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    int w = static_cast<int>(cinfo.output_width), h = static_cast<int>(cinfo.output_height);
    // Rejects empty or oversized pictures before allocating; a 20000-pixel-wide header, for
    // example, returns null.
    if (w <= 0 || h <= 0 || w > kImageMaxSide || h > kImageMaxSide || cinfo.output_components != 3) {
        jpeg_destroy_decompress(&cinfo);
        return nullptr;
    }
    // RGB24 ignores the top byte of each word, and pixelAt reads such surfaces as opaque.
    surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    // Cairo requires a flush before its data is written directly and mark_dirty afterwards, which
    // is done below once all rows are in.
    cairo_surface_flush(surface);
    unsigned char* base = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    std::vector<unsigned char> row(static_cast<size_t>(w) * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[1] = {row.data()};
        unsigned y = cinfo.output_scanline;
        // Each scanline is read into `row`, then packed as 0xff, R, G, B into one native word per
        // pixel of row y.
        jpeg_read_scanlines(&cinfo, rows, 1);
        auto* out = reinterpret_cast<uint32_t*>(base + static_cast<size_t>(y) * stride);
        for (int x = 0; x < w; ++x)
            out[x] =
                0xff000000u | (uint32_t(row[3 * x]) << 16) | (uint32_t(row[3 * x + 1]) << 8) | row[3 * x + 2];
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    cairo_surface_mark_dirty(surface);
    return surface;
}

} // namespace

// Takes over the caller's reference and destroys it on any rejection, so the caller never has to
// clean up. !(scale > 0) also rejects NaN.
std::shared_ptr<Image> Image::withSurface(cairo_surface_t* surface, double scale) {
    if (!surface)
        return nullptr;
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE || !(scale > 0)) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    std::shared_ptr<Image> img(new Image);
    img->m_surface = surface;
    img->m_width = cairo_image_surface_get_width(surface);
    img->m_height = cairo_image_surface_get_height(surface);
    img->m_scale = scale;
    return img;
}

std::shared_ptr<Image> Image::wrapPixels(std::shared_ptr<const uint8_t> bytes, int width, int height,
                                         int stride, PixelOrder order, double scale) {
    // A stride below width*4 would make rows overlap, so it is refused; larger strides allow row
    // padding.
    if (!bytes || width <= 0 || height <= 0 || stride < width * 4 || !(scale > 0))
        return nullptr;
    std::shared_ptr<Image> img(new Image);
    img->m_bytes = std::move(bytes);
    img->m_width = width;
    img->m_height = height;
    img->m_stride = stride;
    img->m_order = order;
    img->m_scale = scale;
    // Zero-copy only when the bytes are BGRA and the stride equals Cairo's for that width, for
    // example 8 for width 2. Otherwise m_surface stays null until surface() builds it.
    if (order == PixelOrder::BGRA && stride == cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width)) {
        // Cairo only reads these bytes: the image never draws into itself.
        img->m_surface = cairo_image_surface_create_for_data(const_cast<uint8_t*>(img->m_bytes.get()),
                                                             CAIRO_FORMAT_ARGB32, width, height, stride);
    }
    return img;
}

// Null frames are dropped first. The image takes the first frame's size and scale and adds its own
// reference to that frame's surface, which its destructor releases.
std::shared_ptr<Image> Image::animated(std::vector<std::shared_ptr<Image>> frames, double duration) {
    std::erase(frames, nullptr);
    if (frames.empty())
        return nullptr;
    std::shared_ptr<Image> img(new Image);
    const Image& first = *frames.front();
    img->m_width = first.m_width;
    img->m_height = first.m_height;
    img->m_scale = first.m_scale;
    img->m_surface = cairo_surface_reference(first.surface());
    img->m_frames = std::move(frames);
    img->m_duration = duration;
    return img;
}

std::shared_ptr<Image> Image::withData(const std::vector<uint8_t>& data, double scale) {
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // The leading bytes pick the decoder. If the PNG stream fails, Cairo returns an error surface,
    // which withSurface destroys, giving null.
    if (data.size() >= 8 && std::memcmp(data.data(), kPng, 8) == 0) {
        ImagePngReader reader{&data, 0};
        return withSurface(cairo_image_surface_create_from_png_stream(imageReadPngChunk, &reader), scale);
    }
    if (data.size() >= 3 && data[0] == 0xff && data[1] == 0xd8 && data[2] == 0xff)
        return withSurface(imageDecodeJpeg(data), scale);
    return nullptr;
}

std::shared_ptr<Image> Image::withContentsOfFile(const std::string& path, double scale) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return nullptr;
    // Reads the whole file into memory; an unreadable file gives null above.
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return withData(data, scale);
}

Image::~Image() {
    if (m_surface)
        cairo_surface_destroy(m_surface);
}

cairo_surface_t* Image::surface() const {
    // m_surface is mutable, so this const method builds the surface once and caches it. Bytes are
    // copied as they are, still premultiplied; for BGRA, R and B are swapped back so every word
    // holds A, R, G, B as Cairo expects.
    if (!m_surface && m_bytes) {
        // RGBA bytes, or BGRA with a stride Cairo cannot take: swizzle once.
        m_surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, m_width, m_height);
        cairo_surface_flush(m_surface);
        unsigned char* base = cairo_image_surface_get_data(m_surface);
        int stride = cairo_image_surface_get_stride(m_surface);
        for (int y = 0; y < m_height; ++y) {
            const uint8_t* in = m_bytes.get() + static_cast<size_t>(y) * m_stride;
            auto* out = reinterpret_cast<uint32_t*>(base + static_cast<size_t>(y) * stride);
            for (int x = 0; x < m_width; ++x, in += 4) {
                uint32_t r = in[0], g = in[1], b = in[2];
                if (m_order == PixelOrder::BGRA)
                    std::swap(r, b);
                out[x] = (uint32_t(in[3]) << 24) | (r << 16) | (g << 8) | b;
            }
        }
        cairo_surface_mark_dirty(m_surface);
    }
    return m_surface;
}

Color Image::pixelAt(int x, int y) const {
    cairo_surface_t* s = surface();
    // Returns transparent black both for out-of-range coordinates and for an image with no
    // surface.
    if (!s || x < 0 || y < 0 || x >= m_width || y >= m_height)
        return Color::clear();
    cairo_surface_flush(s);
    const unsigned char* base = cairo_image_surface_get_data(s);
    uint32_t v = reinterpret_cast<const uint32_t*>(base + static_cast<size_t>(y) *
                                                              cairo_image_surface_get_stride(s))[x];
    // Divides by the stored alpha to undo premultiplication. For example, alpha 128 and green 128
    // give green 1.0 and alpha 0.502. RGB24 surfaces count as alpha 255, and alpha 0 gives clear.
    double a = cairo_image_surface_get_format(s) == CAIRO_FORMAT_RGB24 ? 255.0 : double(v >> 24);
    if (a == 0)
        return Color::clear();
    return {((v >> 16) & 0xff) / a, ((v >> 8) & 0xff) / a, (v & 0xff) / a, a / 255.0};
}

bool Image::writePNG(const std::string& path) const {
    cairo_surface_t* s = surface();
    return s && cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

void Image::drawInRect(cairo_t* cr, const Rect& r0, double alpha) const {
    cairo_surface_t* s = surface();
    // A standardized rectangle has a non-negative size, so an empty target or an empty image draws
    // nothing.
    Rect r = r0.standardized();
    if (!s || !cr || m_width == 0 || m_height == 0 || r.isEmpty())
        return;
    cairo_save(cr);
    cairo_translate(cr, r.origin.x, r.origin.y);
    // Scales the image's pixel grid onto the rectangle; PAD keeps the edges from fading, and the
    // clip stops at the image's extent.
    cairo_scale(cr, r.size.width / m_width, r.size.height / m_height);
    cairo_set_source_surface(cr, s, 0, 0);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_rectangle(cr, 0, 0, m_width, m_height);
    cairo_clip(cr);
    cairo_paint_with_alpha(cr, alpha);
    cairo_restore(cr);
}

namespace {
// Head of this thread's chain of live ImageContexts, linked through m_outer.
thread_local ImageContext* t_currentImageContext = nullptr;
}

ImageContext::ImageContext(Size size, bool opaque, double scale) {
    m_scale = scale > 0 ? scale : Screen::main().scale();
    // The pixel size is points times scale, rounded up and at least 1. For example, 10.2 points at
    // scale 2 give 21 pixels.
    int w = std::max(1, static_cast<int>(std::ceil(size.width * m_scale)));
    int h = std::max(1, static_cast<int>(std::ceil(size.height * m_scale)));
    m_surface = cairo_image_surface_create(opaque ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32, w, h);
    m_cr = cairo_create(m_surface);
    // An opaque context starts black instead of with undefined contents; the scale is applied
    // afterwards so drawing is in points.
    if (opaque) {
        cairo_set_source_rgb(m_cr, 0, 0, 0);
        cairo_paint(m_cr);
    }
    cairo_scale(m_cr, m_scale, m_scale);
    // Pushes this context onto the head of the thread's chain.
    m_outer = t_currentImageContext;
    t_currentImageContext = this;
}

ImageContext::~ImageContext() {
    // Contexts end innermost first; one ending out of order is unlinked.
    for (ImageContext** p = &t_currentImageContext; *p; p = &(*p)->m_outer) {
        if (*p == this) {
            *p = m_outer;
            break;
        }
    }
    cairo_destroy(m_cr);
    cairo_surface_destroy(m_surface);
}

std::shared_ptr<Image> ImageContext::image() const {
    cairo_surface_flush(m_surface);
    int w = cairo_image_surface_get_width(m_surface), h = cairo_image_surface_get_height(m_surface);
    // Copies with SOURCE into a new surface of the same format, so later drawing in this context
    // does not change an image already returned.
    cairo_surface_t* copy = cairo_image_surface_create(cairo_image_surface_get_format(m_surface), w, h);
    cairo_t* cr = cairo_create(copy);
    cairo_set_source_surface(cr, m_surface, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    return Image::withSurface(copy, m_scale);
}

ImageContext* ImageContext::current() {
    return t_currentImageContext;
}

} // namespace os
