/*
 * Checks the SPS size reader, RBSP unescaping and the MP4-to-Annex B helpers against inputs built
 * here. BitWriter composes SPS bits field by field, and MakeSps turns an SpsCase into an escaped
 * NAL unit as an encoder would emit it. The size test feeds each unit twice, once behind a
 * four-byte start code and once bare. The remaining tests use hand-made byte arrays that must
 * either be refused or converted to fixed results.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/media/codec/video/annexb.h"
#include "core/media/codec/video/sps_parser.h"

namespace {

// Builds RBSP bits, then the escaped NAL unit as an encoder would emit it.
class BitWriter {
public:
    // Writes the low n bits of v, most significant first; an n of 0 writes nothing.
    void Bits(uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i)
            Bit((v >> i) & 1);
    }
    // Unsigned exp-Golomb: len leading zeros, then v + 1 in len + 1 bits. For v = 19, x = 20
    // (10100) and the loop stops at len 4, so the code is 0000 10100.
    void Ue(uint32_t v) {
        const uint64_t x = static_cast<uint64_t>(v) + 1;
        int len = 0;
        while ((x >> len) > 1)
            ++len;
        Bits(0, len);
        Bits(static_cast<uint32_t>(x), len + 1);
    }
    // Signed mapping: a positive v becomes 2v - 1 and zero or negative v becomes -2v, so 1, -1 and
    // 2 map to 1, 2 and 3. The 64-bit x keeps 2 * 2147483647 - 1 = 4294967293 from overflowing
    // int32.
    void Se(int32_t v) {
        const int64_t x = v;
        Ue(static_cast<uint32_t>(x > 0 ? 2 * x - 1 : -2 * x));
    }
    // Closes the RBSP with the stop bit and pads with zeros to a byte boundary. It then escapes:
    // once two zero bytes have gone out, a following byte of 0 to 3 gets a 03 in front and the
    // zero count restarts. The header byte is prepended unescaped.
    std::vector<uint8_t> Nal(uint8_t header) {
        Bit(1); // rbsp_stop_one_bit
        while (m_bit)
            Bit(0);
        std::vector<uint8_t> out = {header};
        int zeros = 0;
        for (uint8_t b : m_bytes) {
            if (zeros >= 2 && b <= 3) {
                out.push_back(3);
                zeros = 0;
            }
            zeros = b == 0 ? zeros + 1 : 0;
            out.push_back(b);
        }
        return out;
    }

private:
    // Bits fill each byte from its most significant end; a fresh zero byte is appended whenever
    // m_bit is back at 0.
    void Bit(uint32_t b) {
        if (m_bit == 0)
            m_bytes.push_back(0);
        m_bytes.back() |= static_cast<uint8_t>(b << (7 - m_bit));
        m_bit = (m_bit + 1) % 8;
    }
    std::vector<uint8_t> m_bytes;
    int m_bit = 0;
};

// One SPS fixture in aggregate-initialisation order. It holds the profile and level bytes,
// seq_parameter_set_id, width in macroblocks, height in map units, frame_mbs_only_flag, the size
// the parser must report, and the picture order count type.
struct SpsCase {
    const char* name;
    uint32_t profile, level, spsId;
    uint32_t widthMbs, heightUnits, frameMbsOnly;
    int width, height;
    uint32_t pocType = 2;
    // A first scaling list whose first delta is the largest exp-Golomb value.
    bool hostileScaling = false;
};

// Emits the SPS fields in H.264 syntax order, taking from the case only the values that pick a
// branch or a size. Profile 100 adds the chroma format, bit depth and scaling matrix fields that
// profile 66 leaves out.
std::vector<uint8_t> MakeSps(const SpsCase& c) {
    BitWriter w;
    w.Bits(c.profile, 8);
    w.Bits(0, 8); // constraint flags and reserved bits
    w.Bits(c.level, 8);
    w.Ue(c.spsId);
    if (c.profile == 100) {
        w.Ue(1); // chroma_format_idc
        w.Ue(0);
        w.Ue(0);
        w.Bits(0, 1);
        w.Bits(c.hostileScaling ? 1 : 0, 1); // seq_scaling_matrix_present_flag
        if (c.hostileScaling) {
            w.Bits(1, 1); // list 0 present
            // A delta_scale of 2147483647 maps to code number 4294967293, a 63-bit exp-Golomb
            // code. The other fifteen deltas of this 4x4 list are zero.
            w.Se(2147483647);
            for (int j = 1; j < 16; ++j)
                w.Se(0);
            w.Bits(0, 7); // lists 1..7 absent
        }
    }
    w.Ue(0); // log2_max_frame_num_minus4
    w.Ue(c.pocType);
    if (c.pocType == 1) {
        // Offsets of 32768 code as 16 zeros, 1, 16 zeros: two in a row put
        // 00 00 00 in the RBSP, so the unit must carry emulation-prevention bytes.
        w.Bits(0, 1);
        w.Se(32768);
        w.Se(32768);
        w.Ue(0);
    }
    w.Ue(1); // max_num_ref_frames
    w.Bits(0, 1);
    // Width and height are coded minus one, so 20 macroblocks go out as ue(19).
    w.Ue(c.widthMbs - 1);
    w.Ue(c.heightUnits - 1);
    w.Bits(c.frameMbsOnly, 1);
    // mb_adaptive_frame_field_flag exists only when frame_mbs_only_flag is 0. In that case each
    // map unit is a field pair spanning two macroblock rows, so 34 units give 34 * 2 * 16 = 1088
    // lines.
    if (!c.frameMbsOnly)
        w.Bits(0, 1); // mb_adaptive_frame_field_flag
    w.Bits(1, 1);     // direct_8x8_inference_flag
    w.Bits(0, 1);     // no cropping
    w.Bits(0, 1);     // no VUI
    // 0x67 is nal_ref_idc 3 with nal_unit_type 7, the SPS type.
    return w.Nal(0x67);
}

TEST(SpsParser, SizesFromParameterSets) {
    // The expected sizes follow from the macroblock counts: 20 x 15 gives 320 x 240. 68 map units
    // give 1088 lines, not 1080, because no cropping window is written.
    const SpsCase cases[] = {
        {"baseline 320x240", 66, 30, 0, 20, 15, 1, 320, 240},
        {"high 1080 lines reports whole macroblocks", 100, 40, 0, 120, 68, 1, 1920, 1088},
        {"escaped bytes", 66, 30, 5, 40, 30, 1, 640, 480, 1},
        {"interlaced counts field pairs", 100, 40, 0, 120, 34, 0, 1920, 1088},
        {"hostile scaling delta wraps", 100, 40, 0, 80, 45, 1, 1280, 720, 2, true},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> sps = MakeSps(c);
        // The four-byte start code 00 00 00 01 is the only prefixed form _parse_sps accepts
        // besides a bare unit.
        std::vector<uint8_t> coded = {0, 0, 0, 1};
        coded.insert(coded.end(), sps.begin(), sps.end());
        int w = 0, h = 0;
        EXPECT_EQ(static_cast<int>(c.spsId),
                  SPSParser::_parse_sps(coded.data(), coded.data() + coded.size(), &w, &h))
            << c.name;
        EXPECT_EQ(c.width, w) << c.name;
        EXPECT_EQ(c.height, h) << c.name;
        // The bare unit (no start code) parses the same.
        w = h = 0;
        EXPECT_EQ(static_cast<int>(c.spsId),
                  SPSParser::_parse_sps(sps.data(), sps.data() + sps.size(), &w, &h));
        EXPECT_EQ(c.height, h) << c.name;
    }
}

// Guards the escaped-bytes case above: if its fixture held no 00 00 03, that case would pass
// without any unescaping. Removing the inserted bytes must also leave Unescape's output shorter
// than the unit.
TEST(SpsParser, EscapedFixtureReallyCarriesEmulationPreventionBytes) {
    const SpsCase c = {"escaped", 66, 30, 5, 40, 30, 1, 640, 480, 1};
    std::vector<uint8_t> sps = MakeSps(c);
    const uint8_t epb[] = {0, 0, 3};
    EXPECT_NE(sps.end(), std::search(sps.begin(), sps.end(), epb, epb + 3));
    EXPECT_LT(SPSParser::Unescape(sps.data(), sps.size()).size(), sps.size());
}

// Each entry must yield -1 for malformed input, or -2 for a well-formed unit of another type. A
// three-byte start code is not read as a bare unit, and 0x68 is nal_unit_type 8, a PPS.
TEST(SpsParser, MalformedEntriesAreRefused) {
    struct Case {
        std::vector<uint8_t> bytes;
        int rv;
    } cases[] = {
        {{0, 0, 1, 0x67, 0x42}, -1},       // three-byte start code
        {{0, 0, 0, 1, 0x68, 0xCE}, -2},    // a PPS
        {{0x00, 0x03}, -1},                // too small a prefix value
        {{0, 0, 0, 1}, -1},                // nothing behind the start code
        {{0x67, 0x42, 0x00, 0x1E}, -1},    // truncated before the size
        {{0x67, 0x42, 0, 0x1E, 0xBF}, -1}, // picture order count type 5
    };
    for (const auto& c : cases) {
        int w = 0, h = 0;
        EXPECT_EQ(c.rv, SPSParser::_parse_sps(c.bytes.data(), c.bytes.data() + c.bytes.size(), &w, &h));
    }
}

// Each 4-byte big-endian length becomes 00 00 00 01, so the output is as long as the input: 11
// bytes carrying units of 2 and 1 bytes.
TEST(AnnexB, LengthPrefixedUnitsBecomeStartCodes) {
    const uint8_t in[] = {0, 0, 0, 2, 0x65, 0xAA, 0, 0, 0, 1, 0x41};
    char out[sizeof(in)];
    ASSERT_EQ(11,
              H264ConvMp4ToAnnexBByFrame(reinterpret_cast<const char*>(in), sizeof(in), out, sizeof(out)));
    const uint8_t expect[] = {0, 0, 0, 1, 0x65, 0xAA, 0, 0, 0, 1, 0x41};
    EXPECT_EQ(0, memcmp(expect, out, sizeof(expect)));
}

// The return value is the count of bytes written. Units before a length that runs past the input
// are kept: 4 + 2 = 6 in the first case. An output too small for the first unit, a length of
// 0xFFFFFFFF, or fewer than four bytes each give 0.
TEST(AnnexB, ConversionStopsAtALengthRunningPastTheData) {
    struct Case {
        std::vector<uint8_t> in;
        int capacity;
        int written;
    } cases[] = {
        {{0, 0, 0, 2, 0x65, 0xAA, 0, 0, 0, 9, 0x41}, 11, 6}, // second length beyond the data
        {{0, 0, 0, 2, 0x65, 0xAA}, 5, 0},                    // output too small
        {{0xFF, 0xFF, 0xFF, 0xFF, 1, 2}, 6, 0},              // length near 4 GiB
        {{0, 0, 0}, 3, 0},                                   // shorter than a length
    };
    for (const auto& c : cases) {
        std::vector<char> out(static_cast<size_t>(c.capacity));
        EXPECT_EQ(c.written,
                  H264ConvMp4ToAnnexBByFrame(reinterpret_cast<const char*>(c.in.data()),
                                             static_cast<int>(c.in.size()), out.data(), c.capacity));
    }
}

// The good record holds version 1, then the profile, compatibility and level bytes. Next come 0xFF
// and 0xE1, carrying a length size of four and a count of one SPS, then a 4-byte SPS and one
// 2-byte PPS, each behind a 16-bit length.
TEST(AnnexB, ConfigurationRecordLengthsAreCheckedAgainstTheRecord) {
    const uint8_t good[] = {1,    0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0,    4,   0x67,
                            0x42, 0xC0, 0x1E, 1,    0,    2,    0x68, 0xCE};
    AvcParameterSets sets;
    ASSERT_TRUE(ParseAvcConfigRecord(good, sizeof(good), sets));
    EXPECT_EQ(4u, sets.sps.size());
    EXPECT_EQ(2u, sets.pps.size());
    std::vector<uint8_t> block = BuildParameterSetBlock(sets);
    EXPECT_EQ(18u, block.size());

    struct Case {
        const char* name;
        std::vector<uint8_t> rec;
    } bad[] = {
        {"SPS length beyond record", {1, 0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0xFF, 0xFF, 0x67, 0x42}},
        {"PPS length beyond record",
         {1, 0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0, 2, 0x67, 0x42, 1, 0xFF, 0xF0, 0x68}},
        {"no PPS", {1, 0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0, 2, 0x67, 0x42}},
        {"empty SPS", {1, 0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0, 0, 1, 0, 1, 0x68}},
        {"short", {1, 0x42, 0xC0}},
    };
    // Every bad record must be refused. Cases: an SPS length of 0xFFFF or a PPS length of 0xFFF0
    // running past the record, a record ending before the PPS count, a zero-length SPS, and a
    // record too short for the fixed header.
    for (const auto& c : bad)
        EXPECT_FALSE(ParseAvcConfigRecord(c.rec.data(), c.rec.size(), sets)) << c.name;
}

} // namespace
