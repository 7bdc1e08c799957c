/*
 * Writes an uncompressed 24-bit BMP: the path, sizes and header are checked or built in memory
 * before the file is opened, then the header and each padded row go out in the order given, and
 * any write or close failure gives -1.
 */
#include "kit/views/bmp_write.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr size_t kBmpPathCapacity = 128;
constexpr uint32_t kBmpHeaderSize = 54;

// Stores the low byte first, as every BMP header field is little-endian.
void putLE(std::vector<uint8_t>& out, size_t at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

} // namespace

extern "C" int bmp_write(const unsigned char* image, int width, int height, const char* name) {
    if (!image || !name || width <= 0 || height <= 0)
        return -1;
    // The path is kept to the 128 bytes it always had; a longer one is refused
    // rather than cut, so a caller never writes a file it did not name.
    char path[kBmpPathCapacity];
    const int n = std::snprintf(path, sizeof path, "%s.bmp", name);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path)
        return -1;
    // Rows pad to 4 bytes: width 3 gives a 9-byte row and 12-byte stride, so height 2 makes 24 +
    // 54 = 78 bytes.
    const uint64_t row = static_cast<uint64_t>(width) * 3;
    const uint64_t stride = (row + 3) / 4 * 4;
    const uint64_t fileSize = stride * static_cast<uint64_t>(height) + kBmpHeaderSize;
    // The header's size field is 32 bits, so larger images are refused before any file exists.
    if (fileSize > UINT32_MAX)
        return -1;
    std::vector<uint8_t> header(kBmpHeaderSize, 0);
    // Written little-endian this puts 'B' then 'M' first.
    putLE(header, 0, 0x4D42, 2);
    putLE(header, 2, static_cast<uint32_t>(fileSize), 4);
    putLE(header, 10, kBmpHeaderSize, 4);
    // 40 is the size of the info header; width, height, one plane and 24 bits per pixel follow,
    // and the zeroed rest means no compression.
    putLE(header, 14, 40, 4);
    putLE(header, 18, static_cast<uint32_t>(width), 4);
    putLE(header, 22, static_cast<uint32_t>(height), 4);
    putLE(header, 26, 1, 2);
    putLE(header, 28, 24, 2);
    FILE* f = std::fopen(path, "wb");
    if (!f)
        return -1;
    bool ok = std::fwrite(header.data(), 1, header.size(), f) == header.size();
    const uint8_t padding[3] = {0, 0, 0};
    // Stride less row is 0 to 3 bytes, written from the zero array after each row.
    const size_t pad = static_cast<size_t>(stride - row);
    for (int y = 0; ok && y < height; ++y) {
        ok = std::fwrite(image + static_cast<size_t>(y) * row, 1, static_cast<size_t>(row), f) == row &&
             (pad == 0 || std::fwrite(padding, 1, pad, f) == pad);
    }
    // fclose's result is checked too, since buffered bytes may fail to reach the file only on
    // close.
    ok = std::fclose(f) == 0 && ok;
    return ok ? 0 : -1;
}
