// Test support (header only, tests only): writes SWF bit fields most
// significant bit first, as shape and text records lay them out.
#pragma once

#include <cstdint>
#include <vector>

namespace slidestest {

class BitWriter {
public:
    // The low `bits` bits of value (two's complement for negative values).
    BitWriter& Put(long long value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            m_bits.push_back(((static_cast<unsigned long long>(value) >> i) & 1u) != 0);
        }
        return *this;
    }
    // Starts the next field on a byte boundary.
    BitWriter& Align() {
        while (m_bits.size() % 8) {
            m_bits.push_back(false);
        }
        return *this;
    }
    BitWriter& Byte(uint8_t b) { return Align().Put(b, 8); }
    BitWriter& U16(uint16_t v) {
        return Byte(static_cast<uint8_t>(v & 0xFF)).Byte(static_cast<uint8_t>(v >> 8));
    }

    std::vector<unsigned char> Bytes() const {
        std::vector<unsigned char> out((m_bits.size() + 7) / 8, 0);
        for (size_t i = 0; i < m_bits.size(); ++i) {
            if (m_bits[i]) {
                out[i / 8] = static_cast<unsigned char>(out[i / 8] | (0x80u >> (i % 8)));
            }
        }
        return out;
    }

private:
    std::vector<bool> m_bits;
};

} // namespace slidestest
