/*
 * Allocates pixel storage for RGB, RGBA and alpha images. Storage under 4 MiB comes from malloc,
 * and larger storage comes from an anonymous mapping aligned and rounded to 2 MiB. Each image
 * records the byte count it allocated, so its destructor takes the same release path. The file
 * also creates images behind a size check, and compares and hashes alpha images. It decodes JPEG
 * data into RGB, or into RGBA with opaque alpha. Finally it stretches pixel buffers with
 * fixed-point weights in 1/256.
 */
#include "kit/slides/util/pu_image.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "kit/slides/util/log_msg.h"
#include "kit/slides/util/pu_jpeg.h"
#include "kit/slides/util/swf_limits.h"

namespace {

// Page-sized pictures get a mapping of their own, in huge pages populated at
// once. On virtual machines the first write to each 4 KiB page of a fresh
// mapping is a fault that costs more than decoding into it (a 4000x3000
// picture spent 80-600 ms there against 25 ms of decoding); 2 MiB pages
// filled in one call take a few milliseconds. Where huge pages are off the
// advice is ignored and the pages are still populated in one call.
constexpr size_t kMappedPixelsFrom = 4u << 20;
// Both the alignment and the rounding unit of mappings. It must be a power of two for the masks
// below.
constexpr size_t kHugePage = 2u << 20;

// Rounds up to a multiple of 2 MiB. For example, 5 MiB becomes 6 MiB, and 4 MiB stays 4 MiB.
size_t mapped_length(size_t size) {
    return (size + kHugePage - 1) & ~(kHugePage - 1);
}

// The extra huge page leaves room to move start up to a 2 MiB boundary. The unmapped head and tail
// together always come to kHugePage. For example, a raw address 1 MiB past a boundary gives a 1
// MiB head and a 1 MiB tail, while an already aligned raw address gives no head and a whole 2 MiB
// tail.
uint8_t* map_pixels(size_t size) {
    const size_t length = mapped_length(size);
    // One huge page more than needed, to cut an aligned run out of.
    void* raw = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) {
        return nullptr;
    }
    const uintptr_t start = (reinterpret_cast<uintptr_t>(raw) + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1);
    const size_t head = start - reinterpret_cast<uintptr_t>(raw);
    if (head) {
        munmap(raw, head);
    }
    munmap(reinterpret_cast<void*>(start + length), kHugePage - head);
    auto* pixels = reinterpret_cast<uint8_t*>(start);
    // The result is ignored because the call is only advice.
    madvise(pixels, length, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
    // A failed populate still returns the mapping, as the path below does.
    if (madvise(pixels, length, MADV_POPULATE_WRITE) == 0) {
        return pixels;
    }
#endif
    // Older kernels: the pages fault in as the rows are written.
    return pixels;
}

// The product is taken in size_t, so pitch times height cannot overflow int. Exactly 4 MiB is
// already mapped, for example an RGBA picture of 1024 x 1024.
uint8_t* allocate_pixels(int pitch, int height) {
    size_t size = static_cast<size_t>(pitch) * static_cast<size_t>(height);
    if (size >= kMappedPixelsFrom) {
        return map_pixels(size);
    }
    return static_cast<uint8_t*>(malloc(size));
}

// size must equal the size passed to allocate_pixels, so the same threshold picks munmap or free,
// and mapped_length recomputes the rounded length. A null pointer is ignored.
void free_pixels(uint8_t* data, size_t size) {
    if (!data) {
        return;
    }
    if (size >= kMappedPixelsFrom) {
        munmap(data, mapped_length(size));
    } else {
        free(data);
    }
}

// Gives either nullptr or an image whose pixels were allocated. A size refused by
// image_size_allowed is logged, and a failed allocation deletes the half-built image.
template <typename T> T* checked_image(int width, int height) {
    if (!image_size_allowed(width, height)) {
        log_msg("error: image %d x %d refused\n", width, height);
        return nullptr;
    }
    T* image = new T(width, height);
    if (!image->m_data) {
        delete image;
        return nullptr;
    }
    return image;
}

} // namespace

image_rgb::image_rgb(int width, int height) : image_base(nullptr, width, height, image_rgb_pitch(width)) {
    // A failed allocation records 0 bytes; free_pixels then returns at its null check.
    m_data = allocate_pixels(m_pitch, height);
    m_allocated_bytes = m_data ? byte_size() : 0;
}

image_rgb::~image_rgb() {
    free_pixels(m_data, m_allocated_bytes);
}

// Four bytes per pixel with no row padding.
image_rgba::image_rgba(int width, int height) : image_base(nullptr, width, height, width * 4) {
    m_data = allocate_pixels(m_pitch, height);
    m_allocated_bytes = m_data ? byte_size() : 0;
}

image_rgba::~image_rgba() {
    free_pixels(m_data, m_allocated_bytes);
}

// Coordinates outside the image are ignored without notice.
void image_rgba::set_pixel(int x, int y, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    if (x < 0 || x >= m_width || y < 0 || y >= m_height) {
        return;
    }
    uint8_t* p = m_data + static_cast<size_t>(m_pitch) * static_cast<size_t>(y) + static_cast<size_t>(x) * 4;
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = a;
}

// One byte per pixel, so pitch equals width.
image_alpha::image_alpha(int width, int height) : image_base(nullptr, width, height, width) {
    m_data = allocate_pixels(m_pitch, height);
    m_allocated_bytes = m_data ? byte_size() : 0;
}

image_alpha::~image_alpha() {
    free_pixels(m_data, m_allocated_bytes);
}

void image_alpha::set_pixel(int x, int y, uint8_t a) {
    if (x < 0 || x >= m_width || y < 0 || y >= m_height) {
        return;
    }
    m_data[static_cast<size_t>(m_pitch) * static_cast<size_t>(y) + static_cast<size_t>(x)] = a;
}

// Dimensions are compared first, then width bytes of each row.
bool image_alpha::operator==(const image_alpha& other) const {
    if (m_width != other.m_width || m_height != other.m_height) {
        return false;
    }
    for (int y = 0; y < m_height; y++) {
        if (memcmp(image_scanline(this, y), image_scanline(&other, y), static_cast<size_t>(m_width)) != 0) {
            return false;
        }
    }
    return true;
}

// Starts from 5381 and folds each byte in as h * 33 xor byte, with unsigned wraparound. Width and
// height go in high byte first, so width 2 adds 0, 0, 0, 2. Each row's bytes are then folded from
// the last column to the first.
unsigned image_alpha::compute_hash() const {
    unsigned h = 5381;
    auto fold = [&h](unsigned byte) { h = (h * 33) ^ byte; };
    for (int shift = 24; shift >= 0; shift -= 8) {
        fold((static_cast<unsigned>(m_width) >> shift) & 0xFF);
    }
    for (int shift = 24; shift >= 0; shift -= 8) {
        fold((static_cast<unsigned>(m_height) >> shift) & 0xFF);
    }
    for (int y = 0; y < m_height; y++) {
        const uint8_t* row = image_scanline(this, y);
        for (int x = m_width - 1; x >= 0; x--) {
            fold(row[x]);
        }
    }
    return h;
}

image_rgb* create_rgb(int width, int height) {
    return checked_image<image_rgb>(width, height);
}

image_rgba* create_rgba(int width, int height) {
    return checked_image<image_rgba>(width, height);
}

image_alpha* create_alpha(int width, int height) {
    return checked_image<image_alpha>(width, height);
}

// A null image or a row outside 0..height-1 gives nullptr. The offset is computed in size_t.
uint8_t* image_scanline(image_base* image, int y) {
    if (!image || y < 0 || y >= image->m_height) {
        return nullptr;
    }
    return image->m_data + static_cast<size_t>(image->m_pitch) * static_cast<size_t>(y);
}

const uint8_t* image_scanline(const image_base* image, int y) {
    // Shares the bounds check of the non-const overload.
    return image_scanline(const_cast<image_base*>(image), y);
}

// JPEG readers. A decoder failure anywhere gives no image.

image_rgb* image_read_swf_jpeg2_with_tables(jpeg_input* j_in) {
    // Sizes are known only after start_image. Every failure after it still calls finish_image
    // before returning nullptr.
    if (!j_in || !j_in->start_image()) {
        return nullptr;
    }
    std::unique_ptr<image_rgb> image(create_rgb(j_in->get_width(), j_in->get_height()));
    if (!image) {
        j_in->finish_image();
        return nullptr;
    }
    // read_scanlines may deliver fewer rows than the rows remaining, so y advances by what
    // arrived. A count of 0 or less gives up, so a stalled decoder cannot loop.
    for (int y = 0; y < image->m_height;) {
        const int got =
            j_in->read_scanlines(image_scanline(image.get(), y), image->m_pitch, image->m_height - y);
        if (got <= 0) {
            j_in->finish_image();
            return nullptr;
        }
        y += got;
    }
    if (!j_in->finish_image()) {
        return nullptr;
    }
    return image.release();
}

image_rgb* read_jpeg(pu_file* in) {
    // No start_image call is made here: the size is taken straight after create. The unique_ptr
    // releases the decoder on every return.
    std::unique_ptr<jpeg_input> j_in(jpeg_input::create(in));
    if (!j_in) {
        return nullptr;
    }
    std::unique_ptr<image_rgb> image(create_rgb(j_in->get_width(), j_in->get_height()));
    if (!image) {
        return nullptr;
    }
    for (int y = 0; y < image->m_height;) {
        const int got =
            j_in->read_scanlines(image_scanline(image.get(), y), image->m_pitch, image->m_height - y);
        if (got <= 0) {
            return nullptr;
        }
        y += got;
    }
    if (!j_in->finish_image()) {
        return nullptr;
    }
    return image.release();
}

image_rgb* image_read_swf_jpeg2(pu_file* in) {
    // Decodes with a header-only reader through the shared routine above.
    std::unique_ptr<jpeg_input> j_in(jpeg_input::create_swf_jpeg2_header_only(in));
    if (!j_in) {
        return nullptr;
    }
    return image_read_swf_jpeg2_with_tables(j_in.get());
}

// Decodes one RGB row at a time into line and expands it to four bytes per pixel. Every alpha byte
// here is 255.
image_rgba* image_read_swf_jpeg3(pu_file* in) {
    std::unique_ptr<jpeg_input> j_in(jpeg_input::create_swf_jpeg2_header_only(in));
    if (!j_in || !j_in->start_image()) {
        return nullptr;
    }
    std::unique_ptr<image_rgba> image(create_rgba(j_in->get_width(), j_in->get_height()));
    if (!image) {
        j_in->finish_image();
        return nullptr;
    }
    std::vector<uint8_t> line(static_cast<size_t>(image->m_width) * 3);
    for (int y = 0; y < image->m_height; y++) {
        if (!j_in->read_scanline(line.data())) {
            return nullptr;
        }
        uint8_t* out = image_scanline(image.get(), y);
        for (int x = 0; x < image->m_width; x++) {
            out[4 * x] = line[3 * static_cast<size_t>(x)];
            out[4 * x + 1] = line[3 * static_cast<size_t>(x) + 1];
            out[4 * x + 2] = line[3 * static_cast<size_t>(x) + 2];
            out[4 * x + 3] = 255;
        }
    }
    if (!j_in->finish_image()) {
        return nullptr;
    }
    return image.release();
}

// Stretching.

namespace {

// Caps only the destination sides; source sides are limited only by being positive.
constexpr int kStretchMaxSide = 8192;

// For one destination index, the source samples first..last blend with weights that sum to 256.
// Samples strictly between first and last share w_mid.
struct stretch_span {
    int first, last;            // source indices
    int w_first, w_last, w_mid; // weights in 1/256
};

// When shrinking, each destination cell covers 1/s source cells. For example, dst 2 and src 5 give
// s 0.4. Index 0 then covers 0 to 2.5, with first 0 weighted 102, last 2 weighted 51, and w_mid
// 103 for sample 1. Indices past the source end are clamped to src_n - 1.
void build_stretch_table(std::vector<stretch_span>& table, int dst_n, int src_n) {
    table.resize(static_cast<size_t>(dst_n));
    double s = static_cast<double>(dst_n) / static_cast<double>(src_n);
    for (int i = 0; i < dst_n; i++) {
        stretch_span& e = table[static_cast<size_t>(i)];
        if (s < 1) {
            double a = i / s;
            double b = (i + 1) / s;
            e.first = static_cast<int>(a);
            e.last = static_cast<int>(b);
            if (e.first >= src_n) {
                e.first = src_n - 1;
            }
            if (e.last >= src_n) {
                e.last = src_n - 1;
            }
            e.w_first = static_cast<int>((e.first + 1 - a) * s * 256);
            e.w_last = static_cast<int>((b - e.last) * s * 256);
            e.w_mid = 256 - e.w_first - e.w_last;
        } else if (s == 1) {
            e.first = e.last = i;
            e.w_first = 256;
            e.w_last = 0;
            e.w_mid = 0;
        } else {
            // Enlarging blends two neighbours linearly. For example, dst 4 and src 2 give s 2.
            // Index 1 maps to 0.5, giving weights 128 and 128. Index 3 maps to 1.5, where last is
            // clamped to 1, so first equals last.
            double x = i / s;
            e.first = static_cast<int>(x);
            e.last = e.first + 1;
            if (e.first >= src_n) {
                e.first = src_n - 1;
            }
            if (e.last >= src_n) {
                e.last = src_n - 1;
            }
            int f = static_cast<int>((x - e.first) * 256);
            e.w_first = 256 - f;
            e.w_last = f;
            e.w_mid = 0;
        }
    }
}

// Equal indices return first unchanged, and neighbours give a weighted sum shifted down by 8.
// Otherwise w_mid is split evenly over the k middle samples. For example, samples 10, 20, 30 with
// weights 102, 103, 51 give (2060 + 1020 + 1530) >> 8 = 18.
inline int stretch_combine(const stretch_span& e, int first, int last, int mid_sum) {
    if (e.first == e.last) {
        return first;
    }
    if (e.last == e.first + 1) {
        return (e.w_first * first + e.w_last * last) >> 8;
    }
    int k = e.last - e.first - 1;
    return (mid_sum * e.w_mid / k + e.w_first * first + e.w_last * last) >> 8;
}

// Horizontal values of one source row for every destination column.
void stretch_row(const std::vector<stretch_span>& columns, const uint8_t* row, int bpp, int* out) {
    // out must hold columns.size() * bpp ints, and row must reach column last of the final span.
    size_t n = columns.size();
    for (size_t i = 0; i < n; i++) {
        const stretch_span& e = columns[i];
        for (int c = 0; c < bpp; c++) {
            int p0 = row[e.first * bpp + c];
            int p1 = row[e.last * bpp + c];
            int mid = 0;
            for (int x = e.first + 1; x < e.last; x++) {
                mid += row[x * bpp + c];
            }
            out[i * static_cast<size_t>(bpp) + static_cast<size_t>(c)] = stretch_combine(e, p0, p1, mid);
        }
    }
}

// Returns -1 for a non-positive side, a destination side over 8192 or a null buffer, and 0
// otherwise. For each destination row, the horizontal results of source rows first and last are
// kept across lines. The middle rows are summed afresh for every line.
int image_stretch(int dst_w, int dst_h, uint8_t* dst, int dst_pitch, int src_w, int src_h, const uint8_t* src,
                  int src_pitch, int bpp) {
    if (dst_w <= 0 || dst_h <= 0 || src_w <= 0 || src_h <= 0 || dst_w > kStretchMaxSide ||
        dst_h > kStretchMaxSide || !dst || !src) {
        return -1;
    }
    std::vector<stretch_span> columns;
    std::vector<stretch_span> rows;
    build_stretch_table(columns, dst_w, src_w);
    build_stretch_table(rows, dst_h, src_h);
    size_t line = static_cast<size_t>(dst_w) * static_cast<size_t>(bpp);
    std::vector<int> h_first(line), h_last(line), h_mid(line), h_tmp(line);
    int cached_first = -1;
    int cached_last = -1;
    auto src_row = [&](int r) { return src + static_cast<size_t>(src_pitch) * static_cast<size_t>(r); };
    for (int j = 0; j < dst_h; j++) {
        const stretch_span& e = rows[static_cast<size_t>(j)];
        // Enlarging walks the same pair of source rows for several lines.
        if (e.first != cached_first) {
            if (e.first == cached_last) {
                h_first.swap(h_last);
                // After the swap, h_last holds the old first row's values, so it is marked as
                // holding no row.
                cached_last = -1;
            } else {
                stretch_row(columns, src_row(e.first), bpp, h_first.data());
            }
            cached_first = e.first;
        }
        // When first equals last, there is no second row to compute.
        if (e.last != e.first && e.last != cached_last) {
            stretch_row(columns, src_row(e.last), bpp, h_last.data());
            cached_last = e.last;
        }
        bool has_mid = e.last > e.first + 1;
        if (has_mid) {
            // Middle rows are not cached, so each line sums them again from zero.
            std::fill(h_mid.begin(), h_mid.end(), 0);
            for (int r = e.first + 1; r < e.last; r++) {
                stretch_row(columns, src_row(r), bpp, h_tmp.data());
                for (size_t k = 0; k < line; k++) {
                    h_mid[k] += h_tmp[k];
                }
            }
        }
        uint8_t* out = dst + static_cast<size_t>(dst_pitch) * static_cast<size_t>(j);
        for (size_t k = 0; k < line; k++) {
            // When first equals last, h_last may hold another row; stretch_combine then returns
            // h_first anyway.
            int last = e.last != e.first ? h_last[k] : 0;
            out[k] = static_cast<uint8_t>(stretch_combine(e, h_first[k], last, has_mid ? h_mid[k] : 0));
        }
    }
    return 0;
}

} // namespace

// Logs each call, then stretches with 3 bytes per pixel, with both pitches from image_rgb_pitch.
int image_ImageStretch24(int dst_width, int dst_height, uint8_t* dst, int src_width, int src_height,
                         const uint8_t* src) {
    log_msg("image_ImageStretch24 ...(%d, %d) to (%d, %d) \n", src_width, src_height, dst_width, dst_height);
    return image_stretch(dst_width, dst_height, dst, image_rgb_pitch(dst_width), src_width, src_height, src,
                         image_rgb_pitch(src_width), 3);
}

// Logs each call, then stretches with 4 bytes per pixel and unpadded rows.
int image_ImageStretch32(int dst_width, int dst_height, uint8_t* dst, int src_width, int src_height,
                         const uint8_t* src) {
    log_msg("image_ImageStretch32 ...(%d, %d) to (%d, %d) \n", src_width, src_height, dst_width, dst_height);
    return image_stretch(dst_width, dst_height, dst, dst_width * 4, src_width, src_height, src, src_width * 4,
                         4);
}
