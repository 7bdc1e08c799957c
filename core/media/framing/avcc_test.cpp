// Reading AVC configuration records and length-prefixed NAL units.
#include "core/media/framing/avcc.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<BYTE> Bytes(std::initializer_list<int> v) {
    std::vector<BYTE> out;
    for (int b : v)
        out.push_back(static_cast<BYTE>(b));
    return out;
}

// Each record is built around a 2-byte SPS (67 42): version, profile, compatibility, level,
// length-size byte, SPS count, then the SPS length at offset 6. The case name says which byte
// breaks the record.
TEST(AvccTest, RecordChecksNameWhatFailed) {
    struct Case {
        const char* name;
        std::vector<BYTE> rec;
        AvcRecordCheck check;
    } cases[] = {
        {"good", Bytes({1, 0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0, 2, 0x67, 0x42, 1, 0, 1, 0x68}), AVC_RECORD_OK},
        {"empty PPS", Bytes({1, 0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0, 2, 0x67, 0x42, 1, 0, 0}), AVC_RECORD_OK},
        {"eight bytes", Bytes({1, 0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0, 0}), AVC_RECORD_TOO_SHORT},
        {"empty SPS", Bytes({1, 0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0, 0, 1, 0, 1, 0x68}), AVC_RECORD_EMPTY_SPS},
        {"SPS to the end", Bytes({1, 0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0, 2, 0x67, 0x42}),
         AVC_RECORD_SPS_PAST_END},
        {"SPS length near 64 KiB", Bytes({1, 0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0xFF, 0xFF, 0x67, 0x42}),
         AVC_RECORD_SPS_PAST_END},
        {"no PPS length", Bytes({1, 0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0, 2, 0x67, 0x42, 1, 0}),
         AVC_RECORD_PPS_PAST_END},
        {"PPS past the end", Bytes({1, 0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0, 2, 0x67, 0x42, 1, 0, 2, 0x68}),
         AVC_RECORD_PPS_PAST_END},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AvcParameterSets sets;
        // sps is seeded with {9}, so a refused read that still wrote `out` would show up in the
        // check below.
        sets.sps = {9};
        EXPECT_EQ(ReadAvcConfigRecord(c.rec.data(), c.rec.size(), sets), c.check);
        if (c.check != AVC_RECORD_OK) {
            EXPECT_EQ(sets.sps, std::vector<BYTE>{9}); // untouched on refusal
        }
    }
    AvcParameterSets sets;
    // A null record is refused as too short even when the length claims 20 bytes.
    EXPECT_EQ(ReadAvcConfigRecord(nullptr, 20, sets), AVC_RECORD_TOO_SHORT);
    const auto good = Bytes({1, 0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0, 2, 0x67, 0x42, 1, 0, 1, 0x68});
    ASSERT_EQ(ReadAvcConfigRecord(good.data(), good.size(), sets), AVC_RECORD_OK);
    // The block built from the good record is a start code, the SPS 67 42, a start code, the PPS
    // 68, and a trailing start code for the slice that follows.
    EXPECT_EQ(BuildParameterSetBlock(sets), Bytes({0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0, 0, 0, 1}));
}

// The cases are a 2-byte unit with 2 spare bytes, a zero-length unit, a length one past the data,
// a length of 0xFFFFFFFF, and fewer than the 4 length bytes.
TEST(AvccTest, UnitLengthsAreCheckedAgainstWhatIsLeft) {
    struct Case {
        std::vector<BYTE> data;
        bool ok;
        size_t len;
    } cases[] = {
        {Bytes({0, 0, 0, 2, 0x65, 0xAA, 0, 0}), true, 2},
        {Bytes({0, 0, 0, 0}), true, 0},
        {Bytes({0, 0, 0, 3, 0x65, 0xAA}), false, 0},
        {Bytes({0xFF, 0xFF, 0xFF, 0xFF, 1, 2}), false, 0},
        {Bytes({0, 0, 0}), false, 0},
    };
    for (const auto& c : cases) {
        const BYTE* nal = nullptr;
        // len starts at 99 and nal at null, so only successful reads are checked for what they
        // wrote; nal must point just behind the 4 length bytes.
        size_t len = 99;
        EXPECT_EQ(ReadAvccUnit(c.data.data(), c.data.size(), nal, len), c.ok);
        if (c.ok) {
            EXPECT_EQ(len, c.len);
            EXPECT_EQ(nal, c.data.data() + 4);
        }
    }
}

} // namespace
