// QVAsRecord's picture utilities for the host side.
#include <cairo.h>

#include <cstring>
#include <new>

#include "kit/av/screen/qv_as_record.h"
#include "os/log.h"
#include "os/view/screen.h"

std::shared_ptr<os::Image> QVAsRecord::imageFromBuffer(const os::PixelBuffer& buffer) {
    // Other formats give null, because rows are copied as width x 4 bytes of a single plane.
    if (buffer.pixelFormat() != os::kPixelFormatBGRA)
        return nullptr;
    const int w = buffer.width(), h = buffer.height();
    // The copy is tightly packed: each row keeps width x 4 bytes and drops any padding that the
    // source's bytesPerRow adds.
    const size_t row = static_cast<size_t>(w) * 4;
    // The array is made with nothrow new and an array deleter, so a failed allocation gives null
    // instead of throwing.
    std::shared_ptr<uint8_t> bytes(new (std::nothrow) uint8_t[row * static_cast<size_t>(h)],
                                   std::default_delete<uint8_t[]>());
    if (!bytes)
        return nullptr;
    const os::PixelBuffer::Plane& p = buffer.plane(0);
    for (int y = 0; y < h; ++y)
        std::memcpy(bytes.get() + row * static_cast<size_t>(y),
                    p.base + static_cast<size_t>(y) * p.bytesPerRow, row);
    return os::Image::wrapPixels(bytes, w, h, static_cast<int>(row), os::Image::PixelOrder::BGRA);
}

std::shared_ptr<os::PixelBuffer> QVAsRecord::CVPixelBufferRefFromUiImage(const os::Image& image) {
    auto buffer = os::PixelBuffer::create(image.pixelWidth(), image.pixelHeight(), os::kPixelFormatBGRA);
    if (!buffer || !image.surface())
        return nullptr;
    const os::PixelBuffer::Plane& p = buffer->plane(0);
    // The cairo surface only wraps the buffer's memory. Drawing therefore writes straight into the
    // new buffer, and destroying the surface leaves the pixels in place. CAIRO_FORMAT_ARGB32 is a
    // native-endian 32-bit format, laid out as bytes B, G, R, A on little-endian machines.
    cairo_surface_t* target =
        cairo_image_surface_create_for_data(p.base, CAIRO_FORMAT_ARGB32, p.width, p.height, p.bytesPerRow);
    cairo_t* cr = cairo_create(target);
    cairo_set_source_surface(cr, image.surface(), 0, 0);
    // SOURCE replaces the destination pixels instead of blending with them, so the result does not
    // depend on what the new buffer held before.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    // Flushing finishes any pending drawing before the status check and before the buffer is
    // handed back.
    cairo_surface_flush(target);
    const bool ok = cairo_surface_status(target) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(target);
    return ok ? buffer : nullptr;
}

std::shared_ptr<os::Image> QVAsRecord::convertBitmapRGBA8ToUIImage(const uint8_t* buffer, int width,
                                                                   int height) {
    // The 16384 cap bounds the copy at 16384 x 16384 x 4 bytes and keeps width x 4 within int.
    // Each rejection logs the same line that the test counts.
    if (!buffer || width <= 0 || height <= 0 || width > 16384 || height > 16384) {
        os::log("Error context not created");
        return nullptr;
    }
    // The caller must supply at least width x height x 4 bytes, taken as tightly packed rows.
    const size_t size = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    std::shared_ptr<uint8_t> bytes(new (std::nothrow) uint8_t[size], std::default_delete<uint8_t[]>());
    if (!bytes) {
        os::log("Error: Memory not allocated for bitmap");
        return nullptr;
    }
    std::memcpy(bytes.get(), buffer, size);
    // The image is tagged with the main screen's scale, not with 1.
    auto image = os::Image::wrapPixels(bytes, width, height, width * 4, os::Image::PixelOrder::RGBA,
                                       os::Screen::main().scale());
    if (!image)
        os::log("Error context not created");
    return image;
}
