// Images of the view layer (the platform's UIImage and image-context roles).
// An image is a Cairo ARGB32 surface with a scale (its size in points is its
// pixel size divided by the scale), or an animated image: frames and a total
// duration. Images are immutable once made and held as std::shared_ptr; they
// may be made on any thread and drawn on the one that draws.
// ImageContext is the drawing context an image is made in; contexts nest per
// thread, the innermost being current().
#pragma once

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "os/graphics/geometry.h"

namespace os {

class Image {
public:
    // Byte order of caller pixels that are wrapped without a copy. Both are
    // taken as premultiplied alpha, 8 bits per channel.
    enum class PixelOrder { RGBA, BGRA };

    // Takes over one reference of an ARGB32 or RGB24 image surface. Null for
    // a null or failed surface or a scale not above 0.
    static std::shared_ptr<Image> withSurface(cairo_surface_t* surface, double scale = 1.0);
    // Wraps caller bytes without copying them; the image keeps `bytes` alive.
    // BGRA bytes are drawn as they are; RGBA bytes are swizzled into a surface
    // the first time the image is drawn. Null when the sizes do not fit.
    static std::shared_ptr<Image> wrapPixels(std::shared_ptr<const uint8_t> bytes, int width, int height,
                                             int stride, PixelOrder order, double scale = 1.0);
    // An animated image; its own pixels are those of its first frame.
    static std::shared_ptr<Image> animated(std::vector<std::shared_ptr<Image>> frames, double duration);
    // PNG or JPEG, told by the first bytes. Null when neither decodes.
    static std::shared_ptr<Image> withData(const std::vector<uint8_t>& data, double scale = 1.0);
    static std::shared_ptr<Image> withContentsOfFile(const std::string& path, double scale = 1.0);

    ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    int pixelWidth() const { return m_width; }
    int pixelHeight() const { return m_height; }
    double scale() const { return m_scale; }
    Size size() const { return {m_width / m_scale, m_height / m_scale}; }

    bool isAnimated() const { return !m_frames.empty(); }
    const std::vector<std::shared_ptr<Image>>& images() const { return m_frames; }
    double duration() const { return m_duration; }

    // The pixels as a Cairo surface (owned by the image; do not destroy).
    cairo_surface_t* surface() const;
    // One pixel, un-premultiplied; transparent black outside the image.
    Color pixelAt(int x, int y) const;
    bool writePNG(const std::string& path) const;
    // Draws the image scaled into rect (points of the context's user space).
    void drawInRect(cairo_t* cr, const Rect& rect, double alpha = 1.0) const;

private:
    Image() = default;

    int m_width = 0;
    int m_height = 0;
    double m_scale = 1.0;
    mutable cairo_surface_t* m_surface = nullptr; // made lazily for wrapped RGBA bytes
    std::shared_ptr<const uint8_t> m_bytes;
    int m_stride = 0;
    PixelOrder m_order = PixelOrder::BGRA;
    std::vector<std::shared_ptr<Image>> m_frames;
    double m_duration = 0;
};

// An offscreen drawing context of a size in points at a scale; its Cairo
// context draws in points. While it lives it is the calling thread's current
// context. Use on one thread.
class ImageContext {
public:
    // A scale of 0 means the main screen's scale.
    ImageContext(Size size, bool opaque, double scale);
    ~ImageContext();
    ImageContext(const ImageContext&) = delete;
    ImageContext& operator=(const ImageContext&) = delete;

    cairo_t* context() const { return m_cr; }
    // A copy of what has been drawn so far.
    std::shared_ptr<Image> image() const;

    // The innermost living context of this thread, or null.
    static ImageContext* current();

private:
    cairo_surface_t* m_surface = nullptr;
    cairo_t* m_cr = nullptr;
    double m_scale = 1.0;
    ImageContext* m_outer = nullptr;
};

} // namespace os
