/*
 * Checks the growth rule of CZKAutoBuf through parameterised write sequences, its refusal of a
 * size past 32 bits, its unsupported Read and its copying Change2Package. It then checks the
 * end-of-memory and null handling of CNoMallocDataBlock. Expected assertion and error output is
 * captured by Quiet so it does not clutter the run.
 */
#include "core/base/auto_buf.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "core/base/data_package.h"
#include "core/base/result_codes.h"

namespace {

// Runs aBody with stderr captured and returns the captured text; the callers here discard it.
template <class F> std::string Quiet(F&& aBody) {
    testing::internal::CaptureStderr();
    aBody();
    return testing::internal::GetCapturedStderr();
}

struct GrowthCase {
    const char* name;
    std::vector<DWORD> writes;
    DWORD capacity;
};

void PrintTo(const GrowthCase& c, std::ostream* os) {
    *os << c.name;
}

class AutoBufGrowth : public testing::TestWithParam<GrowthCase> {};

TEST_P(AutoBufGrowth, OneGrowthMakesRoomForTheWholeWrite) {
    const GrowthCase& c = GetParam();
    CZKAutoBuf buf;
    EXPECT_EQ(1024u, buf.GetCapacity());
    std::string expected;
    for (DWORD n : c.writes) {
        // The fill letter comes from the length so far, so each write gets its own letter and a
        // copy to the wrong offset shows in the final string comparison.
        const std::string part(n, static_cast<char>('a' + expected.size() % 26));
        DWORD written = 0;
        EXPECT_EQ(RV_OK, buf.Write(part.data(), n, &written));
        EXPECT_EQ(n, written);
        expected += part;
    }
    EXPECT_EQ(c.capacity, buf.GetCapacity());
    EXPECT_EQ(expected.size(), buf.GetWriteOffset());
    EXPECT_EQ(expected, buf.Change2String());
}

// Traced through Write: {1024} fits exactly and stays at 1024; {1000,100} needs 1100 and grows to
// 2048; {5000} grows to 1024 + 5000 = 6024; four writes of 600 grow at 1200 to 2048, fit at 1800,
// and grow at 2400 to 3072.
INSTANTIATE_TEST_SUITE_P(ZKAutoBuf, AutoBufGrowth,
                         testing::Values(GrowthCase{"FitsInFirstBlock", {1024}, 1024},
                                         GrowthCase{"SmallOverflowGrowsBy1024", {1000, 100}, 2048},
                                         GrowthCase{"LargeWriteGrowsByItsSize", {5000}, 6024},
                                         GrowthCase{"ManySmallWrites", {600, 600, 600, 600}, 3072}),
                         [](const testing::TestParamInfo<GrowthCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(ZKAutoBuf, SizePastFourGiBIsRefusedAndNothingChanges) {
    CZKAutoBuf buf;
    ASSERT_EQ(RV_OK, buf.Write("0123456789", 10));
    const char* data = buf.GetData();
    DWORD written = 9;
    // The source is never touched: the size is refused before any copy.
    Quiet([&] { EXPECT_EQ(RV_ERROR_OUT_OF_MEMORY, buf.Write("x", UINT32_MAX - 5, &written)); });
    EXPECT_EQ(0u, written);
    EXPECT_EQ(data, buf.GetData());
    EXPECT_EQ(1024u, buf.GetCapacity());
    EXPECT_EQ(10u, buf.GetWriteOffset());
}

TEST(ZKAutoBuf, ReadIsNotSupported) {
    CZKAutoBuf buf;
    buf.Write("ab", 2);
    char out[2];
    Quiet([&] { EXPECT_EQ(RV_ERROR_NOT_IMPLEMENTED, buf.Read(out, 2)); });
}

TEST(ZKAutoBuf, Change2PackageCopiesTheBytes) {
    CZKAutoBuf empty;
    EXPECT_EQ(nullptr, empty.Change2Package());
    EXPECT_EQ("", empty.Change2String());

    CZKAutoBuf buf;
    buf.Write("0123456789", 10);
    CDataPackage* pkg = buf.Change2Package();
    ASSERT_NE(nullptr, pkg);
    EXPECT_EQ(10u, pkg->GetPackageLength());
    EXPECT_TRUE(pkg->GetFlag() & CDataPackage::DUPLICATED);
    // An address different from the buffer's data shows the package holds a copy.
    EXPECT_NE(buf.GetData(), pkg->GetTopLevelReadPtr());
    EXPECT_EQ("0123456789", pkg->FlattenPackage());
    EXPECT_EQ(10u, buf.GetWriteOffset());
    pkg->DestroyPackage();
}

// ---- CNoMallocDataBlock ----------------------------------------------------------

TEST(NoMallocDataBlock, StopsAtTheEndOfItsMemory) {
    char memory[8];
    CNoMallocDataBlock block(memory, sizeof(memory));
    DWORD done = 0;
    EXPECT_EQ(RV_ERROR_PARTIAL_DATA, block.Write("0123456789", 10, &done));
    EXPECT_EQ(8u, done);
    char out[10] = {};
    // The read cursor starts at the beginning independently of the write cursor, so it returns the
    // 8 bytes just written.
    EXPECT_EQ(RV_ERROR_PARTIAL_DATA, block.Read(out, 10, &done));
    EXPECT_EQ(8u, done);
    EXPECT_EQ("01234567", std::string(out, 8));
}

TEST(NoMallocDataBlock, RefusesNullBuffersAndMissingMemory) {
    char memory[4];
    CNoMallocDataBlock block(memory, sizeof(memory));
    Quiet([&] {
        EXPECT_EQ(RV_ERROR_INVALID_ARG, block.Read(nullptr, 1));
        EXPECT_EQ(RV_ERROR_INVALID_ARG, block.Write(nullptr, 1));
        // A block over null memory has null cursors, so both directions report
        // RV_ERROR_NOT_INITIALIZED.
        CNoMallocDataBlock none(nullptr, 4);
        char out[1];
        EXPECT_EQ(RV_ERROR_NOT_INITIALIZED, none.Read(out, 1));
        EXPECT_EQ(RV_ERROR_NOT_INITIALIZED, none.Write("x", 1));
    });
}

} // namespace
