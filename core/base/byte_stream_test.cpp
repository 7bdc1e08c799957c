/*
 * Tests CByteStreamT over data packages, a growing auto buffer and caller memory: integer
 * encodings in both byte orders, length-prefixed text and its size limit, and how failed reads and
 * writes behave afterwards. WriteValue and ReadValue build a package, stream one value through it
 * and hand back the bytes or the value. Hex renders bytes for comparison, and Quiet captures
 * stderr so that expected error logs stay quiet or can be searched. Read and write results are
 * tracked separately: after a write fails, later writes still report failure while reads go on,
 * and after a read fails, writes still succeed.
 */
#include "core/base/byte_stream.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "core/base/auto_buf.h"
#include "core/base/data_package.h"
#include "core/base/result_codes.h"

namespace byte_stream_test {

typedef CByteStreamT<CDataPackage, CLittleEndianConvertor> LeStream;
typedef CByteStreamT<CDataPackage, CBigEndianConvertor> BeStream;

// Renders each byte as two lowercase hex digits with single spaces between bytes, so "\x12\x34"
// becomes "12 34" and an empty input gives an empty string.
std::string Hex(const std::string& bytes) {
    static const char* kDigits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty())
            out += ' ';
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

// Runs the body with stderr captured and returns everything it logged, so that tests can both
// silence expected error logs and search them.
template <class F> std::string Quiet(F&& aBody) {
    testing::internal::CaptureStderr();
    aBody();
    return testing::internal::GetCapturedStderr();
}

// ---- integers in both byte orders ----------------------------------------------

struct IntCase {
    const char* name;
    int bits;
    uint64_t value;
    const char* little;
    const char* big;
};

void PrintTo(const IntCase& c, std::ostream* os) {
    *os << c.name;
}

class IntegerOrder : public testing::TestWithParam<IntCase> {};

// The 16-byte package holds the widest value, 8 bytes; any width other than 8, 16 or 32 is written
// as 64 bits.
template <class Stream> std::string WriteValue(int bits, uint64_t value) {
    CDataPackage pkg(16);
    Stream out(pkg);
    switch (bits) {
    case 8:
        out << static_cast<BYTE>(value);
        break;
    case 16:
        out << static_cast<WORD>(value);
        break;
    case 32:
        out << static_cast<DWORD>(value);
        break;
    default:
        out << static_cast<uint64_t>(value);
        break;
    }
    EXPECT_TRUE(out.IsGood());
    return pkg.FlattenPackage();
}

template <class Stream> uint64_t ReadValue(int bits, const std::string& bytes) {
    // Wraps the caller's bytes with the written count equal to their size, so the package starts
    // full and the read consumes it; the length check below then proves exactly the value's width
    // was taken.
    CDataPackage pkg(static_cast<DWORD>(bytes.size()), bytes.data(), CDataPackage::DONT_DELETE,
                     static_cast<DWORD>(bytes.size()));
    Stream in(pkg);
    uint64_t result = 0;
    if (bits == 8) {
        BYTE v = 0;
        in >> v;
        result = v;
    } else if (bits == 16) {
        WORD v = 0;
        in >> v;
        result = v;
    } else if (bits == 32) {
        DWORD v = 0;
        in >> v;
        result = v;
    } else {
        in >> result;
    }
    EXPECT_TRUE(in.IsGood());
    EXPECT_EQ(0u, pkg.GetPackageLength());
    return result;
}

// For the U16 case, 0x1234 must give "34 12" little-endian and "12 34" big-endian, and each
// encoding must read back to 0x1234 through a stream of the same order.
TEST_P(IntegerOrder, WritesAndReadsBack) {
    const IntCase& c = GetParam();
    const std::string le = WriteValue<LeStream>(c.bits, c.value);
    const std::string be = WriteValue<BeStream>(c.bits, c.value);
    EXPECT_EQ(c.little, Hex(le));
    EXPECT_EQ(c.big, Hex(be));
    EXPECT_EQ(c.value, ReadValue<LeStream>(c.bits, le));
    EXPECT_EQ(c.value, ReadValue<BeStream>(c.bits, be));
}

INSTANTIATE_TEST_SUITE_P(ByteStream, IntegerOrder,
                         testing::Values(IntCase{"U8", 8, 0xA5, "a5", "a5"},
                                         IntCase{"U16", 16, 0x1234, "34 12", "12 34"},
                                         IntCase{"U32", 32, 0x01020304, "04 03 02 01", "01 02 03 04"},
                                         IntCase{"U64", 64, 0x0102030405060708ull, "08 07 06 05 04 03 02 01",
                                                 "01 02 03 04 05 06 07 08"}),
                         [](const testing::TestParamInfo<IntCase>& info) {
                             return std::string(info.param.name);
                         });

// One package is written by one stream and read by a second; the reader consumes from the
// package's read pointer, so the values come back in write order.
TEST(ByteStream, SignedValuesRoundTrip) {
    CDataPackage pkg(32);
    BeStream out(pkg);
    out << static_cast<int8_t>(-2) << static_cast<int16_t>(-300) << static_cast<int32_t>(-70000)
        << static_cast<int64_t>(-5000000000ll);
    BeStream in(pkg);
    int8_t a = 0;
    int16_t b = 0;
    int32_t c = 0;
    int64_t d = 0;
    in >> a >> b >> c >> d;
    EXPECT_TRUE(in.IsGood());
    EXPECT_EQ(-2, a);
    EXPECT_EQ(-300, b);
    EXPECT_EQ(-70000, c);
    EXPECT_EQ(-5000000000ll, d);
}

// ---- text limits -----------------------------------------------------------------

struct TextCase {
    const char* name;
    DWORD length;
    int resultWrite;
    DWORD bytesWritten;
};

void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.name;
}

class TextLimits : public testing::TestWithParam<TextCase> {};

// Each length is tried in both orders. The text is preceded by a 2-byte count, so 32766 bytes of
// text make 32768 bytes in the package, while 32767 or more is refused with nothing written.
TEST_P(TextLimits, LongestTextIs32766Bytes) {
    const TextCase& c = GetParam();
    const std::string text(c.length, 't');
    for (bool big : {false, true}) {
        CDataPackage pkg(80000);
        int result = RV_OK;
        Quiet([&] {
            if (big) {
                BeStream out(pkg);
                out.WriteString(text.data(), c.length);
                result = out.GetResultWrite();
            } else {
                LeStream out(pkg);
                out.WriteString(text.data(), c.length);
                result = out.GetResultWrite();
            }
        });
        EXPECT_EQ(c.resultWrite, result) << (big ? "big" : "little");
        EXPECT_EQ(c.bytesWritten, pkg.GetPackageLength()) << (big ? "big" : "little");
        // A refused write leaves nothing to read back.
        if (c.resultWrite != RV_OK)
            continue;
        // Starts non-empty so the comparison below proves the read replaced it.
        std::string back = "old";
        if (big) {
            BeStream in(pkg);
            in >> back;
            EXPECT_TRUE(in.IsGood());
        } else {
            LeStream in(pkg);
            in >> back;
            EXPECT_TRUE(in.IsGood());
        }
        EXPECT_EQ(text, back);
    }
}

INSTANTIATE_TEST_SUITE_P(ByteStream, TextLimits,
                         testing::Values(TextCase{"Empty", 0, RV_OK, 2}, TextCase{"Short", 3, RV_OK, 5},
                                         TextCase{"Longest", 32766, RV_OK, 32768},
                                         TextCase{"OneTooLong", 32767, RV_ERROR_UNEXPECTED, 0},
                                         TextCase{"FarTooLong", 70000, RV_ERROR_UNEXPECTED, 0}),
                         [](const testing::TestParamInfo<TextCase>& info) {
                             return std::string(info.param.name);
                         });

// The count 3 comes out as "03 00" little-endian and "00 03" big-endian, followed by the text
// bytes unchanged.
TEST(ByteStream, TextCountFollowsTheStreamByteOrder) {
    CDataPackage le(8), be(8);
    LeStream(le).WriteString("abc", 3);
    BeStream(be).WriteString("abc", 3);
    EXPECT_EQ("03 00 61 62 63", Hex(le.FlattenPackage()));
    EXPECT_EQ("00 03 61 62 63", Hex(be.FlattenPackage()));
}

TEST(ByteStream, OverlongTextCountFailsWithoutConsumingTheText) {
    // Read big-endian, the first two bytes give a count of 32767, one past the longest text. The
    // read consumes only those two count bytes, leaves 'x' and 'y' in the package and keeps the
    // target string as it was.
    const char bytes[] = {'\x7f', '\xff', 'x', 'y'};
    CDataPackage pkg(4, bytes, CDataPackage::DONT_DELETE, 4);
    BeStream in(pkg);
    std::string text = "kept";
    std::string log = Quiet([&] { in >> text; });
    EXPECT_EQ(RV_ERROR_UNEXPECTED, in.GetResultRead());
    EXPECT_EQ("kept", text);
    EXPECT_EQ(2u, pkg.GetPackageLength());
    EXPECT_NE(std::string::npos, log.find("CByteStreamT::operator>>CStringWrapper, too long, len=32767"));
}

// ---- sticky failures -------------------------------------------------------------

TEST(ByteStream, ShortReadFailsEveryLaterRead) {
    // Three bytes cannot supply a 4-byte value, so the first read fails. The later WORD read is
    // skipped and keeps 55, but the skipped text read still leaves the string empty rather than
    // "was".
    CDataPackage pkg(3, "\x01\x02\x03", CDataPackage::DONT_DELETE, 3);
    LeStream in(pkg);
    DWORD value = 77;
    WORD after = 55;
    std::string text = "was";
    std::string log = Quiet([&] { in >> value >> after >> text; });
    EXPECT_EQ(RV_ERROR_PARTIAL_DATA, in.GetResultRead());
    EXPECT_EQ(RV_OK, in.GetResultWrite());
    EXPECT_FALSE(in.IsGood());
    EXPECT_EQ(77u, value);
    EXPECT_EQ(55u, after);
    EXPECT_EQ("", text);
    EXPECT_NE(std::string::npos, log.find("CByteStreamT::Read, can't read. m_ResultRead=10013"));
    EXPECT_NE(std::string::npos, log.find("Assert failed: FALSE"));
}

TEST(ByteStream, WriteFailureLeavesReadingAlone) {
    // Six bytes of space: the first DWORD fits, and the second copies only 2 bytes before the
    // write reports partial data.
    CDataPackage pkg(6, nullptr, 0, 0);
    LeStream stream(pkg);
    std::string log =
        Quiet([&] { stream << static_cast<DWORD>(0x11223344) << static_cast<DWORD>(0x55667788); });
    EXPECT_EQ(RV_ERROR_PARTIAL_DATA, stream.GetResultWrite());
    EXPECT_NE(std::string::npos, log.find("CByteStreamT::Write, can't write. m_ResultWrite=10013"));
    // What fitted stays: 4 bytes, then 2 of the second value.
    EXPECT_EQ(6u, pkg.GetPackageLength());
    DWORD first = 0;
    // Reading is unaffected by the failed write and gets the first value back.
    stream >> first;
    EXPECT_EQ(RV_OK, stream.GetResultRead());
    EXPECT_EQ(0x11223344u, first);
    // And a later write stays refused even though nothing else failed.
    Quiet([&] { stream << static_cast<BYTE>(1); });
    EXPECT_EQ(RV_ERROR_PARTIAL_DATA, stream.GetResultWrite());
}

// The auto buffer grows as needed for the 3000-byte text. Change2Package turns its contents into a
// package, which this test reads through and then frees with DestroyPackage.
TEST(ByteStream, RecordRoundTripsThroughAnAutoBuffer) {
    CZKAutoBuf buf;
    CByteStreamT<CZKAutoBuf, CLittleEndianConvertor> out(buf);
    const std::string name(3000, 'n');
    out << static_cast<DWORD>(42) << name << static_cast<uint64_t>(1) << std::string();
    ASSERT_TRUE(out.IsGood());

    CDataPackage* pkg = buf.Change2Package();
    ASSERT_NE(nullptr, pkg);
    LeStream in(*pkg);
    DWORD id = 0;
    uint64_t one = 0;
    std::string readName, empty = "x";
    in >> id >> readName >> one >> empty;
    EXPECT_TRUE(in.IsGood());
    EXPECT_EQ(42u, id);
    EXPECT_EQ(name, readName);
    EXPECT_EQ(1u, one);
    EXPECT_EQ("", empty);
    EXPECT_EQ(0u, pkg->GetPackageLength());
    pkg->DestroyPackage();

    // An auto buffer cannot be read through a stream.
    DWORD dummy = 0;
    // Reading through a stream over an auto buffer is refused and reported as not implemented.
    Quiet([&] { out >> dummy; });
    EXPECT_EQ(RV_ERROR_NOT_IMPLEMENTED, out.GetResultRead());
}

// The 6 bytes exactly fit a WORD plus a DWORD; the same stream then reads both back from the
// block's start.
TEST(ByteStream, WorksOverCallerMemory) {
    char memory[6] = {};
    CNoMallocDataBlock block(memory, sizeof(memory));
    CByteStreamT<CNoMallocDataBlock, CBigEndianConvertor> stream(block);
    stream << static_cast<WORD>(0xBEEF) << static_cast<DWORD>(7);
    EXPECT_TRUE(stream.IsGood());
    WORD w = 0;
    DWORD d = 0;
    stream >> w >> d;
    EXPECT_TRUE(stream.IsGood());
    EXPECT_EQ(0xBEEF, w);
    EXPECT_EQ(7u, d);
}

} // namespace byte_stream_test

namespace byte_stream_direction_test {

// Only 2 bytes are present, so the DWORD read fails. The text read is then skipped but logs again
// and still empties the text, and a write afterwards succeeds.
TEST(ByteStream, ReadFailureLeavesWritingAloneAndLogsEachSkippedRead) {
    CDataPackage pkg(16);
    pkg.Write("\x01\x02", 2);
    CByteStreamT<CDataPackage, CLittleEndianConvertor> stream(pkg);
    DWORD value = 9;
    std::string text = "old";
    testing::internal::CaptureStderr();
    stream >> value >> text;
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(RV_ERROR_PARTIAL_DATA, stream.GetResultRead());
    EXPECT_EQ("", text);
    size_t lines = 0;
    // Searches from one past each hit, so every occurrence is counted once.
    for (size_t at = log.find("can't read"); at != std::string::npos; at = log.find("can't read", at + 1))
        ++lines;
    EXPECT_EQ(2u, lines); // the u32, then the skipped count of the text
    stream << static_cast<WORD>(0x0605);
    EXPECT_EQ(RV_OK, stream.GetResultWrite());
}

} // namespace byte_stream_direction_test
