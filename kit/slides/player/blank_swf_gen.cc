// Build-time generator of the built-in picture page: a compressed SWF whose
// one bitmap (a small baseline JPEG) fills one rectangle placed once. The
// player shows a JPEG or BMP picture by loading this page with the picture
// standing in for the bitmap. Writes a C++ source holding the bytes.
//
// Usage: blank_swf_gen OUT.cpp
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <zlib.h>

namespace {

// Writes values most significant bit first and pushes a byte each time eight bits collect. Only
// the low `bits` bits are kept, so put(-256, 10) writes 1100000000.
struct Bits {
    std::vector<uint8_t> out;
    unsigned acc = 0;
    int n = 0;
    void put(long value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            acc = (acc << 1) | ((static_cast<unsigned long>(value) >> i) & 1u);
            if (++n == 8) {
                out.push_back(static_cast<uint8_t>(acc));
                acc = 0;
                n = 0;
            }
        }
    }
    // Zero-pads to the next byte, and adds nothing when already aligned.
    void align() {
        if (n) {
            put(0, 8 - n);
        }
    }
    void byte(int v) { put(v & 0xFF, 8); }
    void u16(int v) {
        byte(v & 0xFF);
        byte((v >> 8) & 0xFF);
    }
};

// The short header applies when the body is under 63 bytes and not forced long: type << 6 |
// length, low byte first. For example, type 9 with 3 bytes is 0x243, written 0x43 0x02. Otherwise
// the length field is 0x3F and the length follows in four bytes.
void tag(std::vector<uint8_t>& out, int type, const std::vector<uint8_t>& body, bool long_form) {
    const size_t n = body.size();
    if (!long_form && n < 63) {
        const unsigned h = static_cast<unsigned>(type << 6) | static_cast<unsigned>(n);
        out.push_back(static_cast<uint8_t>(h & 0xFF));
        out.push_back(static_cast<uint8_t>(h >> 8));
    } else {
        const unsigned h = static_cast<unsigned>(type << 6) | 0x3F;
        out.push_back(static_cast<uint8_t>(h & 0xFF));
        out.push_back(static_cast<uint8_t>(h >> 8));
        for (int i = 0; i < 4; ++i) {
            out.push_back(static_cast<uint8_t>(n >> (8 * i)));
        }
    }
    out.insert(out.end(), body.begin(), body.end());
}

// A 5-bit width of 10 comes first, then four 10-bit values: 45 bits padded to 6 bytes. Each value
// must fit -512 to 511.
void rect(Bits& b, int x0, int x1, int y0, int y1) {
    b.put(10, 5);
    b.put(x0, 10);
    b.put(x1, 10);
    b.put(y0, 10);
    b.put(y1, 10);
    b.align();
}

std::vector<uint8_t> small_jpeg() {
    // Red rises 8 per column (to 248) and green 10 per row (to 230), so neither wraps a byte.
    const int w = 32, h = 24;
    std::vector<uint8_t> rgb(static_cast<size_t>(w * h * 3));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &rgb[static_cast<size_t>((y * w + x) * 3)];
            p[0] = static_cast<uint8_t>(x * 8);
            p[1] = static_cast<uint8_t>(y * 10);
            p[2] = 128;
        }
    }
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    // libjpeg allocates `mem` and sets `size`; the bytes are copied out before it is freed.
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = w;
    c.image_height = h;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 75, TRUE);
    jpeg_start_compress(&c, TRUE);
    // Each row starts next_scanline x 32 x 3 bytes in, and each write advances next_scanline.
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = &rgb[static_cast<size_t>(c.next_scanline) * w * 3];
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<uint8_t> out(mem, mem + size);
    jpeg_destroy_compress(&c);
    free(mem);
    return out;
}

} // namespace

// A wrong argument count returns 2; the other failures return 1.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: blank_swf_gen OUT.cpp\n");
        return 2;
    }
    std::vector<uint8_t> body;
    {
        Bits b;
        rect(b, 0, 256, 0, 192);
        b.u16(0x0040); // 0.25 frames per second
        b.u16(1);
        body = b.out;
    }
    tag(body, 69, {0x08, 0, 0, 0}, false);
    tag(body, 9, {0xFF, 0xFF, 0xFF}, false);
    {
        std::vector<uint8_t> bits = {1, 0};
        std::vector<uint8_t> jpeg = small_jpeg();
        bits.insert(bits.end(), jpeg.begin(), jpeg.end());
        // This tag always takes the long header. Its body opens with id 1, low byte first, which
        // the fill's u16(1) below names.
        tag(body, 21, bits, true);
    }
    {
        Bits b;
        b.u16(2);
        rect(b, 0, 256, 0, 192);
        b.byte(1);    // one fill style
        b.byte(0x40); // repeating bitmap fill
        b.u16(1);
        // Matrix: scale 8.0 by 8.0, no rotation, no translation.
        b.put(1, 1);
        b.put(21, 5);
        // 8 << 16 is 524288, which fits in 21 signed bits. The 32 x 24 picture times 8 spans 256 x
        // 192, the size of the rectangle.
        b.put(8L << 16, 21);
        b.put(8L << 16, 21);
        b.put(0, 1);
        b.put(0, 5);
        b.align();
        b.byte(0);   // no line styles
        b.put(1, 4); // fill index bits
        b.put(0, 4); // line index bits
        // Style change: fill style 1 as fill 1, no move.
        b.put(0, 1);
        b.put(0b00100, 5);
        b.put(1, 1);
        // The four edges sum to zero, so the outline closes at its start.
        const int edges[4][2] = {{256, 0}, {0, 192}, {-256, 0}, {0, -192}};
        for (const auto& e : edges) {
            b.put(1, 1); // edge
            b.put(1, 1); // straight
            // The field holds the coordinate width minus 2, so each edge coordinate takes 10 bits.
            b.put(10 - 2, 4);
            b.put(0, 1); // not general
            if (e[0] != 0) {
                b.put(0, 1);
                b.put(e[0], 10);
            } else {
                b.put(1, 1);
                b.put(e[1], 10);
            }
        }
        b.put(0, 6); // end
        b.align();
        tag(body, 32, b.out, false);
    }
    tag(body, 26, {0x06, 1, 0, 2, 0, 0x00}, false);
    tag(body, 1, {}, false);
    tag(body, 0, {}, false);

    // compress2 replaces zsize with the real size. A failure exits with 1 before any file is
    // written.
    uLongf zsize = compressBound(static_cast<uLong>(body.size()));
    std::vector<uint8_t> z(zsize);
    if (compress2(z.data(), &zsize, body.data(), static_cast<uLong>(body.size()), 9) != Z_OK) {
        return 1;
    }
    z.resize(zsize);
    // The stored length is the uncompressed size plus the 8 header bytes, not the size written.
    const uint32_t length = static_cast<uint32_t>(8 + body.size());
    std::vector<uint8_t> page = {'C', 'W', 'S', 9};
    for (int i = 0; i < 4; ++i) {
        page.push_back(static_cast<uint8_t>(length >> (8 * i)));
    }
    page.insert(page.end(), z.begin(), z.end());

    FILE* out = std::fopen(argv[1], "w");
    if (!out) {
        return 1;
    }
    std::fprintf(out, "// Generated by blank_swf_gen at build time.\n");
    std::fprintf(out, "extern const unsigned char g_BlankSwf[];\nextern const int g_BlankSwfSize;\n");
    std::fprintf(out, "const unsigned char g_BlankSwf[] = {");
    // Every index that is a multiple of 16 begins a new indented line.
    for (size_t i = 0; i < page.size(); ++i) {
        std::fprintf(out, "%s0x%02X,", i % 16 ? " " : "\n    ", page[i]);
    }
    std::fprintf(out, "\n};\nconst int g_BlankSwfSize = %zu;\n", page.size());
    // A write error reported at close also fails the step.
    return std::fclose(out) == 0 ? 0 : 1;
}
