/*
 * Reads the coded picture size from an H.264 SPS. _parse_sps finds the unit, strips
 * emulation-prevention bytes with Unescape, and walks the fields with a parser over the result,
 * skipping everything up to the macroblock counts. ReadBits, ReadUe and ReadSe share the bit
 * position m_pos, and bits past the end read as zero.
 */
#include "core/media/codec/video/sps_parser.h"

// Entry n has the low n bits set, for n from 0 to 32.
const uint32_t SPSParser::i_mask[33] = {
    0x0,       0x1,       0x3,        0x7,        0xf,        0x1f,      0x3f,     0x7f,      0xff,
    0x1ff,     0x3ff,     0x7ff,      0xfff,      0x1fff,     0x3fff,    0x7fff,   0xffff,    0x1ffff,
    0x3ffff,   0x7ffff,   0xfffff,    0x1fffff,   0x3fffff,   0x7fffff,  0xffffff, 0x1ffffff, 0x3ffffff,
    0x7ffffff, 0xfffffff, 0x1fffffff, 0x3fffffff, 0x7fffffff, 0xffffffff};

SPSParser::SPSParser(const std::vector<BYTE>& rbsp) : m_data(rbsp.data()), m_len(rbsp.size()) {}

std::vector<BYTE> SPSParser::Unescape(const BYTE* data, size_t len) {
    std::vector<BYTE> out;
    out.reserve(len);
    int zeros = 0;
    for (size_t i = 0; i < len; ++i) {
        // An 03 after two zeros is an emulation-prevention byte: 00 00 03 01 becomes 00 00 01, and
        // the zero count restarts.
        if (zeros >= 2 && data[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = data[i] == 0 ? zeros + 1 : 0;
        out.push_back(data[i]);
    }
    return out;
}

// Bits past the end read as 0.
uint32_t SPSParser::ReadBits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
        uint32_t bit = 0;
        if (m_pos < m_len * 8)
            bit = (m_data[m_pos / 8] >> (7 - m_pos % 8)) & 1;
        ++m_pos;
        v = (v << 1) | bit;
    }
    return v & i_mask[n];
}

uint32_t SPSParser::ReadUe() {
    int zeros = 0;
    // Exp-Golomb coding counts the leading zeros, then reads that many bits: 00101 gives 2^2 - 1 +
    // 1 = 4. Thirty-two or more zeros give 0.
    while (zeros < 32 && ReadBits(1) == 0) {
        if (Exhausted())
            return 0;
        ++zeros;
    }
    if (zeros >= 32)
        return 0;
    return static_cast<uint32_t>((1ull << zeros) - 1 + ReadBits(zeros));
}

int32_t SPSParser::ReadSe() {
    uint32_t k = ReadUe();
    // Codes 1, 2, 3 and 4 map to 1, -1, 2 and -2.
    return (k & 1) ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
}

void SPSParser::SkipScalingList(int size) {
    int last = 8, next = 8;
    for (int j = 0; j < size; ++j) {
        // delta_scale may be any 32-bit value in a hostile unit: wrap it in a
        // wider type so the sum cannot overflow.
        if (next != 0)
            next = static_cast<int>(((last + static_cast<int64_t>(ReadSe())) % 256 + 256) % 256);
        // Once next reaches 0, no more deltas are read and the later entries repeat the last
        // value.
        last = next == 0 ? last : next;
    }
}

int SPSParser::_parse_sps(const BYTE* start, const BYTE* end, int* width, int* height) {
    if (!start || !end || end <= start || !width || !height)
        return -1;
    const size_t total = static_cast<size_t>(end - start);
    size_t header;
    // The unit either has a 4-byte start code in front, or no header when its first two bytes read
    // as a value of at least 4.
    if (total >= 2 && start[0] == 0 && start[1] == 0) {
        if (total < 5 || start[2] != 0 || start[3] != 1)
            return -1;
        header = 4;
    } else {
        if (total < 2 || ((start[0] << 8) | start[1]) < 4)
            return -1;
        header = 0;
    }
    if ((start[header] & 0x0F) != 7)
        return -2;
    // The unit ends at the next start code (the parameter-set block holds the PPS behind it).
    size_t stop = total;
    for (size_t i = header + 1; i + 2 < total; ++i) {
        if (start[i] == 0 && start[i + 1] == 0 && start[i + 2] == 1) {
            stop = i;
            break;
        }
    }
    std::vector<BYTE> rbsp = Unescape(start + header + 1, stop - header - 1);
    SPSParser r(rbsp);

    const uint32_t profile = r.ReadBits(8);
    r.ReadBits(3); // constraint_set0..2
    r.ReadBits(5);
    r.ReadBits(8); // level_idc
    const uint32_t spsId = r.ReadUe();
    if (spsId > 31)
        return -1;
    // These high profiles carry the chroma format, bit depths and scaling matrices before the
    // common fields.
    switch (profile) {
    case 44:
    case 83:
    case 86:
    case 100:
    case 110:
    case 118:
    case 122:
    case 128:
    case 138:
    case 144:
    case 244: {
        const uint32_t chroma = r.ReadUe();
        if (chroma == 3)
            r.ReadBits(1);
        r.ReadUe();
        r.ReadUe();
        r.ReadBits(1);
        if (r.ReadBits(1)) {
            // There are eight lists, or twelve for 4:4:4; the first six are 4x4 (16 entries) and
            // the rest 8x8 (64).
            const int lists = chroma == 3 ? 12 : 8;
            for (int i = 0; i < lists; ++i)
                if (r.ReadBits(1))
                    r.SkipScalingList(i < 6 ? 16 : 64);
        }
        break;
    }
    default:
        break;
    }
    r.ReadUe(); // log2_max_frame_num_minus4
    const uint32_t pocType = r.ReadUe();
    if (pocType == 0) {
        r.ReadUe();
    } else if (pocType == 1) {
        r.ReadBits(1);
        r.ReadSe();
        r.ReadSe();
        uint32_t cycle = r.ReadUe();
        // The count bounds the loop, so at most 256 values are read.
        if (cycle > 256)
            cycle = 256;
        for (uint32_t i = 0; i < cycle; ++i)
            r.ReadSe();
    } else if (pocType > 2) {
        return -1;
    }
    r.ReadUe(); // max_num_ref_frames
    r.ReadBits(1);
    const uint32_t widthMbs = r.ReadUe();
    const uint32_t heightMapUnits = r.ReadUe();
    // Field-coded streams count map units in field pairs: twice the rows.
    const uint32_t frameMbsOnly = r.ReadBits(1);
    // Limits of 1023 keep the results at most 16384 wide and 32768 high, under the decoder's
    // 0xFFFF check.
    if (r.Exhausted() || widthMbs > 1023 || heightMapUnits > 1023)
        return -1;
    *width = static_cast<int>((widthMbs + 1) * 16);
    *height = static_cast<int>((heightMapUnits + 1) * 16 * (2 - frameMbsOnly));
    // The SPS id, from 0 to 31, marks success; negative values are failures, with -2 when the unit
    // is not an SPS.
    return static_cast<int>(spsId);
}
