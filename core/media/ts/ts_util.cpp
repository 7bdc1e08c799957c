/*
 * Supplies the table-driven MPEG section CRC and a start-code scan that hops between zero bytes
 * with memchr.
 */
#include "core/media/ts/ts_util.h"

#include <array>
#include <cstring>

#include "core/base/log/log_wrapper.h"

namespace {

constexpr std::array<uint32_t, 256> MakeCrcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        // Entry i is byte i placed in the top of the register and shifted through eight polynomial
        // steps.
        uint32_t c = i << 24;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

} // namespace

uint32_t CTSUtil::CRC(uint32_t crc, const uint8_t* buf, uint32_t len) {
    // Swapping in and back out lets one call's result seed the next call over the bytes that
    // follow.
    uint32_t reg = __builtin_bswap32(crc);
    for (uint32_t i = 0; i < len; ++i)
        reg = (reg << 8) ^ kCrcTable[((reg >> 24) ^ buf[i]) & 0xFF];
    return __builtin_bswap32(reg);
}

const uint8_t* CTSUtil::FindStartCode(const uint8_t* p, const uint8_t* end) {
    if (p > end) {
        QV_ASSERT(p <= end);
        return end;
    }
    while (end - p >= 3) {
        // memchr finds the next candidate zero quickly in long slices.
        const uint8_t* z = static_cast<const uint8_t*>(std::memchr(p, 0, static_cast<size_t>(end - p - 2)));
        if (!z)
            return end;
        if (z[1] == 0 && z[2] == 1)
            return z + 3;
        p = z + 1;
    }
    return end;
}
