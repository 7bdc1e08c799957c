/*
 * Unit tests pin CFlashStream's wire behaviour: the byte order of each integer width and of the
 * double, the UI24 reader ignoring its flag, refused writes and short reads leaving everything
 * untouched, Peek against GetData, whether the caller's package is consumed, and the end checks
 * with and without a package.
 */
#include "core/media/amf/flash_stream.h"

#include <gtest/gtest.h>

#include <string>

#include "core/base/result_codes.h"

namespace {

// Flattens the stream's package into a string so that the written bytes can be compared directly.
std::string Bytes(const CFlashStream& s) {
    return s.m_data->FlattenPackage();
}

TEST(FlashStreamTest, IntegersFollowTheByteOrderFlag) {
    // Table-driven: each case pairs a Put call with the exact bytes it must produce; 258 is
    // 0x0102, so the big-endian form is 01 02.
    struct Case {
        const char* name;
        int (*put)(CFlashStream&);
        std::string wire;
    } cases[] = {
        {"u16 big", [](CFlashStream& s) { return s.PutUI16(258, TRUE); }, std::string("\x01\x02", 2)},
        {"u16 little", [](CFlashStream& s) { return s.PutUI16(258, FALSE); }, std::string("\x02\x01", 2)},
        {"u24 big", [](CFlashStream& s) { return s.PutUI24(258, TRUE); }, std::string("\x00\x01\x02", 3)},
        {"u24 little", [](CFlashStream& s) { return s.PutUI24(258, FALSE); }, std::string("\x02\x01\x00", 3)},
        {"u24 drops high byte", [](CFlashStream& s) { return s.PutUI24(0xAB010203u); },
         std::string("\x01\x02\x03", 3)},
        {"u32 little", [](CFlashStream& s) { return s.PutUI32(1, FALSE); },
         std::string("\x01\x00\x00\x00", 4)},
        {"u32 big", [](CFlashStream& s) { return s.PutUI32(0x01020304u); },
         std::string("\x01\x02\x03\x04", 4)},
        {"double", [](CFlashStream& s) { return s.PutDouble(1.0); },
         std::string("\x3F\xF0\x00\x00\x00\x00\x00\x00", 8)},
    };
    for (const Case& c : cases) {
        // The stream is sized exactly to the expected bytes, so Eof(FALSE) afterwards shows that
        // the put used all the space and no more.
        CFlashStream s(static_cast<unsigned int>(c.wire.size()));
        EXPECT_EQ(RV_OK, c.put(s)) << c.name;
        EXPECT_EQ(c.wire, Bytes(s)) << c.name;
        EXPECT_TRUE(s.Eof(FALSE)) << c.name;
    }
}

TEST(FlashStreamTest, ReadersDecodeBigEndianAndUi24IgnoresItsFlag) {
    // Five fields back to back: UI24 258 read once with TRUE and once with FALSE, the double 1.0,
    // UI16 little-endian 258, and UI32 little-endian 0x01020304, for 3 + 3 + 8 + 2 + 4 = 20 bytes.
    const std::string wire("\x00\x01\x02\x00\x01\x02\x3F\xF0\x00\x00\x00\x00\x00\x00\x02\x01\x04\x03\x02\x01",
                           20);
    CDataPackage pkg(static_cast<DWORD>(wire.size()), wire.data(), CDataPackage::DONT_DELETE,
                     static_cast<DWORD>(wire.size()));
    // Borrowed (flag FALSE), so each read consumes the package itself.
    CFlashStream s(pkg, FALSE);
    UI24 a = 0, b = 0;
    double d = 0;
    UI16 w = 0;
    UI32 dw = 0;
    EXPECT_EQ(RV_OK, s.GetUI24(a, TRUE));
    // Passing FALSE still reads big-endian, giving 258 for the second 00 01 02.
    EXPECT_EQ(RV_OK, s.GetUI24(b, FALSE));
    EXPECT_EQ(RV_OK, s.GetDouble(d));
    EXPECT_EQ(RV_OK, s.GetUI16(w, FALSE));
    EXPECT_EQ(RV_OK, s.GetUI32(dw, FALSE));
    EXPECT_EQ(258u, a);
    EXPECT_EQ(258u, b);
    EXPECT_EQ(1.0, d);
    EXPECT_EQ(258, w);
    EXPECT_EQ(0x01020304u, dw);
    // All 20 bytes have been consumed.
    EXPECT_TRUE(s.Eof(TRUE));
}

TEST(FlashStreamTest, WriteBeyondSpaceIsRefusedWithoutWriting) {
    // Four bytes of space: the UI32 fills them, so the UI8 is refused and the bytes stay 00 00 00
    // 07.
    CFlashStream s(4);
    EXPECT_EQ(RV_OK, s.PutUI32(7));
    EXPECT_EQ(RV_ERROR_NOT_OPEN, s.PutUI8(1));
    EXPECT_EQ(std::string("\x00\x00\x00\x07", 4), Bytes(s));
}

TEST(FlashStreamTest, ShortReadLeavesByteAndVariableUntouched) {
    const char one = 0x55;
    CDataPackage pkg(1, &one, CDataPackage::DONT_DELETE, 1);
    CFlashStream s(pkg, FALSE);
    UI16 v = 0x1234;
    // One unread byte cannot satisfy a two-byte read.
    EXPECT_EQ(RV_ERROR_NOT_OPEN, s.GetUI16(v));
    EXPECT_EQ(0x1234, v);
    // The byte is still unread after the refused read.
    EXPECT_EQ(1u, pkg.GetPackageLength());
}

TEST(FlashStreamTest, PeekDoesNotAdvanceButGetDataDoes) {
    const char abc[] = "abc";
    CDataPackage pkg(3, abc, CDataPackage::DONT_DELETE, 3);
    CFlashStream s(pkg, FALSE);
    BYTE p[3] = {}, g[3] = {};
    // Peek copies the bytes but leaves all 3 unread, which GetData then consumes.
    EXPECT_EQ(RV_OK, s.Peek(p, 3));
    EXPECT_EQ(3u, s.GetRemaining());
    EXPECT_EQ(RV_OK, s.GetData(g, 3));
    EXPECT_EQ(0, memcmp(p, g, 3));
    EXPECT_TRUE(s.Eof(TRUE));
}

TEST(FlashStreamTest, DuplicateFlagDecidesWhetherTheCallersPackageIsConsumed) {
    const char abcd[] = "abcd";
    CDataPackage pkg(4, abcd, CDataPackage::DONT_DELETE, 4);
    {
        // The duplicate is read to its end inside the scope while the caller's package keeps all 4
        // bytes.
        CFlashStream dup(pkg, TRUE);
        UI32 v = 0;
        EXPECT_EQ(RV_OK, dup.GetUI32(v));
        EXPECT_TRUE(dup.Eof(TRUE));
    }
    EXPECT_EQ(4u, pkg.GetPackageLength());
    {
        // Without duplication, the read takes 'a' from the caller's package, leaving 3 bytes.
        CFlashStream same(pkg, FALSE);
        UI8 v = 0;
        EXPECT_EQ(RV_OK, same.GetUI8(v));
        EXPECT_EQ('a', v);
    }
    EXPECT_EQ(3u, pkg.GetPackageLength());
}

TEST(FlashStreamTest, EofOnEmptyAndOnMissingPackage) {
    // A default package has nothing to read, so the stream is at its read end.
    CDataPackage empty;
    CFlashStream s(empty, FALSE);
    EXPECT_TRUE(s.Eof(TRUE));
    CFlashStream none(0);
    // The package is destroyed and the pointer cleared by hand to model a stream without a
    // package; the destructor then has nothing to free.
    none.m_data->DestroyPackage();
    none.m_data = nullptr;
    EXPECT_TRUE(none.Eof(TRUE));
    EXPECT_TRUE(none.Eof(FALSE));
    UI8 v = 9;
    // With no package, a reader fails and leaves its output at 9.
    EXPECT_EQ(RV_ERROR_NOT_OPEN, none.GetUI8(v));
    EXPECT_EQ(9, v);
}

} // namespace
