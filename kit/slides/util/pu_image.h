// Decoded pixel buffers (RGB for JPEG pictures and opaque bitmaps, RGBA for
// bitmaps with alpha, one-byte alpha planes for glyphs), the readers of the
// three JPEG forms SWF pages carry, and the stretcher that resizes a bitmap
// to a texture size. The creator of an image owns it and deletes it.
// Rows run top to bottom; RGB rows are padded to a multiple of 4 bytes.
// Main thread only.
//
// Image sizes come from page bytes: the create_* factories and the readers
// refuse (null) images over the limits of swf_limits.h, and buffer sizes are
// computed in size_t.
#pragma once

#include <cstddef>
#include <cstdint>

class jpeg_input;
class pu_file;

class image_base {
public:
    image_base(uint8_t* data, int width, int height, int pitch)
        : m_data(data), m_width(width), m_height(height), m_pitch(pitch) {}
    virtual ~image_base() = default;
    image_base(const image_base&) = delete;
    image_base& operator=(const image_base&) = delete;

    size_t byte_size() const { return static_cast<size_t>(m_pitch) * static_cast<size_t>(m_height); }

    uint8_t* m_data;
    int m_width;
    int m_height;
    int m_pitch;
    // What the derived constructor allocated, kept apart from the size fields
    // (a mip step shrinks those in place).
    size_t m_allocated_bytes = 0;
};

class image_rgb : public image_base {
public:
    image_rgb(int width, int height);
    ~image_rgb() override;
};

class image_rgba : public image_base {
public:
    image_rgba(int width, int height);
    ~image_rgba() override;
    void set_pixel(int x, int y, uint8_t r, uint8_t g, uint8_t b, uint8_t a);
};

class image_alpha : public image_base {
public:
    image_alpha(int width, int height);
    ~image_alpha() override;
    void set_pixel(int x, int y, uint8_t a);
    bool operator==(const image_alpha& other) const;
    unsigned compute_hash() const;
};

// Bytes per RGB row: 3·width + 3 rounded down to a multiple of 4.
inline int image_rgb_pitch(int width) {
    return (width * 3 + 3) & ~3;
}

// Null when the size is refused or memory runs out.
image_rgb* create_rgb(int width, int height);
image_rgba* create_rgba(int width, int height);
image_alpha* create_alpha(int width, int height);

// Row y, or null outside the image.
uint8_t* image_scanline(image_base* image, int y);
const uint8_t* image_scanline(const image_base* image, int y);

// A complete JPEG stream; null when it cannot be decoded.
image_rgb* read_jpeg(pu_file* in);
// DefineBitsJPEG2 data (tables stream, then the image).
image_rgb* image_read_swf_jpeg2(pu_file* in);
// The next image of a decoder that holds the page's JPEGTables.
image_rgb* image_read_swf_jpeg2_with_tables(jpeg_input* j_in);
// DefineBitsJPEG3 colour data as RGBA with alpha 255; the loader applies the plane.
image_rgba* image_read_swf_jpeg3(pu_file* in);

// Resize src to the destination size: bilinear when enlarging, area average
// when shrinking, 8-bit fixed-point weights. Pitches follow the image_rgb
// rule (24) or 4·width (32). Returns 0, or -1 for sizes out of range
// (non-positive, or a destination side over 8192).
int image_ImageStretch24(int dst_width, int dst_height, uint8_t* dst, int src_width, int src_height,
                         const uint8_t* src);
int image_ImageStretch32(int dst_width, int dst_height, uint8_t* dst, int src_width, int src_height,
                         const uint8_t* src);
