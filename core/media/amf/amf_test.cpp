/*
 * Tests the AMF coders with googletest. It checks fixed bytes for each value kind and U29 lengths
 * written and read back. It also covers tolerant ECMA array decoding, the result codes for
 * malformed or truncated input, and the nesting cap. A final test compares against bytes produced
 * by a Python 3 script run during the test. Encoded checks GetEncodeLen against what Encode
 * writes, Wire turns given bytes into a readable stream, and DecodeValue reads a marker and then
 * dispatches on it.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/base/result_codes.h"
#include "core/media/amf/amf3_byte_array.h"
#include "core/media/amf/amf_object.h"
#include "core/media/amf/amf_type.h"

namespace amf_test {

// Each byte becomes two upper-case hex digits, with one space between bytes; 0x3F gives 3F.
std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty())
            out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string FromHex(const std::string& hex) {
    std::string out;
    // Spaces are skipped and each pair of digits becomes one byte. The i + 1 < size bound drops a
    // lone trailing digit.
    for (size_t i = 0; i + 1 < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        i += 2;
    }
    return out;
}

// Encodes into a stream of exactly GetEncodeLen bytes; fails the test when
// the value writes a different number of bytes.
std::string Encoded(CAmfType& value) {
    CFlashStream s(value.GetEncodeLen());
    EXPECT_EQ(RV_OK, value.Encode(s));
    EXPECT_TRUE(s.Eof(FALSE)) << "GetEncodeLen larger than what Encode wrote";
    return s.m_data->FlattenPackage();
}

// A package over bytes the caller keeps alive.
struct Wire {
    // Members are initialized in declaration order. So data holds the bytes before pkg is built
    // over data.data(), and stream is built over pkg afterwards. Moving data below pkg would build
    // the package over a string that is not yet constructed.
    explicit Wire(std::string bytes)
        : data(std::move(bytes)), pkg(static_cast<DWORD>(data.size()), data.data(), CDataPackage::DONT_DELETE,
                                      static_cast<DWORD>(data.size())),
          stream(pkg, FALSE) {}
    std::string data;
    CDataPackage pkg;
    CFlashStream stream;
};

// A value decoded the way the dispatchers do it: marker first.
std::unique_ptr<CAmfType> DecodeValue(CFlashStream& s, int& rv) {
    UI8 marker = 0;
    rv = s.GetUI8(marker);
    if (RV_FAILED(rv))
        return nullptr;
    CAmfType* value = nullptr;
    rv = DecodeAmfValue(s, marker, AmfDecodeContext::COMMAND_ARGUMENT, value);
    return std::unique_ptr<CAmfType>(value);
}

TEST(AmfTest, ValuesEncodeToGoldenBytes) {
    auto object = std::make_unique<CAmfSimpleObject>(TRUE, AMF_OBJECT);
    object->SetString("app", "live");
    object->SetNumber("n", 1.0);
    object->SetBoolean("b", 2);
    auto typed = std::make_unique<CAmfSimpleObject>(TRUE, AMF_CLASS_OBJECT);
    typed->SetClassName("C");
    auto one = std::make_unique<CAmfECMAArray>();
    one->Set("a", 0.0);
    auto two = std::make_unique<CAmfECMAArray>();
    two->Set("a", std::string("x"));
    two->SetBoolean("b", 0);
    auto key = std::make_unique<CAmfString>(FALSE);
    key->SetValue("app");
    const BYTE abc[] = {'a', 'b', 'c'};
    // A few worked cases. CAmfReference(258) writes 07 01 02, since 258 is 0x0102. A boolean of 7
    // or 2 is written as 01. CAmfString("ab", TRUE) takes the long form 0C with a 32-bit length.
    // The ECMA array of one announces a count of 0.
    struct Case {
        const char* name;
        CAmfType* value;
        const char* hex;
    } cases[] = {
        {"number", new CAmfNumber(1.0), "00 3F F0 00 00 00 00 00 00"},
        {"negative number", new CAmfNumber(-2.5), "00 C0 04 00 00 00 00 00 00"},
        {"boolean", new CAmfBoolean(7), "01 01"},
        {"string", new CAmfString("app"), "02 00 03 61 70 70"},
        {"key form", key.release(), "00 03 61 70 70"},
        {"forced long", new CAmfString("ab", TRUE), "0C 00 00 00 02 61 62"},
        {"null", new CAmfNull(), "05"},
        {"reference", new CAmfReference(258), "07 01 02"},
        {"date", new CAmfDate(1.0, 60), "0B 3F F0 00 00 00 00 00 00 00 3C"},
        {"empty object", new CAmfSimpleObject(TRUE, AMF_OBJECT), "03 00 00 09"},
        {"object", object.release(),
         "03 00 03 61 70 70 02 00 04 6C 69 76 65 00 01 6E 00 3F F0 00 00 00 00 00 00 00 01 62 01 01 00 00 "
         "09"},
        {"typed object", typed.release(), "10 00 01 43 00 00 09"},
        {"empty ecma", new CAmfECMAArray(), "08 00 00 00 00 00 00 09"},
        {"ecma of one", one.release(), "08 00 00 00 00 00 01 61 00 00 00 00 00 00 00 00 00 00 00 09"},
        {"ecma of two", two.release(), "08 00 00 00 02 00 01 61 02 00 01 78 00 01 62 01 00 00 00 09"},
        {"byte array", new CAmf3ByteArray(abc, 3, TRUE), "11 0C 07 61 62 63"},
        {"empty byte array", new CAmf3ByteArray(), "11 0C 01"},
    };
    for (const Case& c : cases) {
        // Every raw pointer in the table, including those released from the unique_ptrs above, is
        // owned and freed here.
        std::unique_ptr<CAmfType> owned(c.value);
        EXPECT_EQ(c.hex, Hex(Encoded(*owned))) << c.name;
    }
}

TEST(AmfTest, LongTextBecomesLongString) {
    // 65536 bytes no longer fit a 16-bit length, so the string goes long: 1 marker byte + 4 length
    // bytes + 65536 = 65541.
    CAmfString s(std::string(65536, 'x'), FALSE);
    EXPECT_EQ(AMF_LONG_STRING, s.GetType());
    const std::string wire = Encoded(s);
    EXPECT_EQ("0C 00 01 00 00", Hex(wire.substr(0, 5)));
    EXPECT_EQ(65541u, wire.size());
}

TEST(AmfTest, U29LengthsUseOneToFourBytes) {
    struct Case {
        unsigned int length;
        const char* hex;
    } cases[] = {{0, "01"},
                 {63, "7F"},
                 {64, "81 01"},
                 {8191, "FF 7F"},
                 {8192, "81 80 01"},
                 {1048575, "FF FF 7F"},
                 {1048576, "80 C0 80 01"},
                 {CAmf3ByteArray::kMaxLength, "BF FF FF FF"}};
    // Length 64 gives v = 129, written 81 01. Length 8192 gives v = 16385, which is at least
    // 0x4000, so three bytes. Length 1048576 gives v = 2097153, which is at least 0x200000, so
    // four bytes.
    for (const Case& c : cases) {
        // One 4-byte stream holds the longest U29, and ReadInt then reads the value back through
        // the same stream.
        CFlashStream s(4);
        EXPECT_EQ(RV_OK, CAmf3ByteArray::WriteInt(s, c.length));
        const std::string wire = s.m_data->FlattenPackage();
        EXPECT_EQ(c.hex, Hex(wire)) << c.length;
        EXPECT_EQ(wire.size(), CAmf3ByteArray::U29Size(c.length)) << c.length;
        int back = -1;
        EXPECT_EQ(RV_OK, CAmf3ByteArray::ReadInt(s, back));
        EXPECT_EQ(static_cast<int>(c.length), back) << c.length;
    }
}

TEST(AmfTest, ByteArrayDecodes) {
    // The body starts at marker 0C, because the 11 before it belongs to the dispatcher. 07 means
    // length 3 with the inline bit set; 01 below means length 0.
    Wire w(FromHex("0C 07 61 62 63"));
    CAmf3ByteArray a;
    EXPECT_EQ(RV_OK, a.Decode(w.stream));
    ASSERT_EQ(3u, a.GetLength());
    EXPECT_EQ("abc", std::string(reinterpret_cast<const char*>(a.GetData()), 3));
    Wire empty(FromHex("0C 01"));
    CAmf3ByteArray b;
    EXPECT_EQ(RV_OK, b.Decode(empty.stream));
    EXPECT_EQ(0u, b.GetLength());
}

TEST(AmfTest, EcmaArrayCountIsOnlyAHint) {
    // Count 0 with three properties and an end marker; then no end marker.
    const char* inputs[] = {
        "00 00 00 00 00 01 61 00 3F F0 00 00 00 00 00 00 00 01 62 01 01 00 01 63 05 00 00 09",
        "00 00 00 00 00 01 61 00 3F F0 00 00 00 00 00 00 00 01 62 01 01 00 01 63 05",
        "00 00 00 09 00 01 61 00 3F F0 00 00 00 00 00 00 00 01 62 01 01 00 01 63 05 00 00 09",
    };
    // The first input has count 0 and is read open-ended. The second also lacks the end marker.
    // The third has count 9 and stops at the end marker after three properties.
    for (const char* hex : inputs) {
        Wire w(FromHex(hex));
        CAmfECMAArray a;
        EXPECT_EQ(RV_OK, a.Decode(w.stream)) << hex;
        ASSERT_EQ(3u, a.GetCount()) << hex;
        EXPECT_EQ(1.0, a.GetValue("a")->AsNumber()->GetValue());
        EXPECT_TRUE(a.GetValue("b")->AsBoolean()->GetValue());
        EXPECT_EQ(nullptr, a.GetValue("c")); // kept without value
        EXPECT_EQ("c", a.GetProperty(2)->GetKey());
        EXPECT_EQ(nullptr, a.GetValue("d"));
        EXPECT_TRUE(w.stream.Eof(TRUE));
    }
}

TEST(AmfTest, OverstatedEcmaCountStopsAtTheEndMarker) {
    // Count 5, one property, end marker, then a number that follows the array.
    Wire w(FromHex("08 00 00 00 05 00 01 61 01 01 00 00 09 00 40 00 00 00 00 00 00 00"));
    int rv = -1;
    // The end marker ends the counted loop after one property, so the number 2.0 (00 40 00 ...) is
    // left unread for the next decode.
    auto array = DecodeValue(w.stream, rv);
    EXPECT_EQ(RV_OK, rv);
    EXPECT_EQ(1u, array->AsEcmaArray()->GetCount());
    auto number = DecodeValue(w.stream, rv);
    ASSERT_TRUE(number && number->AsNumber());
    EXPECT_EQ(2.0, number->AsNumber()->GetValue());
}

TEST(AmfTest, MalformedInputGivesClearResults) {
    struct Case {
        const char* name;
        const char* hex; // a marker, then the body
        int rv;
    } cases[] = {
        {"strict array property", "03 00 01 61 0A 00 00 00 00", RV_ERROR_NOT_IMPLEMENTED},
        {"short string beyond the data", "02 00 10 61 62", RV_ERROR_NOT_OPEN},
        {"long string of 4 GiB in 10 bytes", "0C FF FF FF F0 61 62 63 64 65", RV_ERROR_NOT_OPEN},
        {"byte array of 128 MiB in 8 bytes", "11 0C BF FF FF FF 61 62", RV_ERROR_NOT_OPEN},
        {"byte array reference", "11 0C 02", RV_ERROR_NOT_IMPLEMENTED},
        {"byte array wrong inner marker", "11 09 01", RV_ERROR_NOT_IMPLEMENTED},
        {"object cut in its end marker", "03 00 01 61 05 00 00", RV_ERROR_NOT_OPEN},
        {"unsupported marker", "0D", RV_ERROR_NOT_IMPLEMENTED},
        {"truncated number", "00 3F F0", RV_ERROR_NOT_OPEN},
        {"key beyond the data", "08 00 00 00 01 FF FF 61", RV_ERROR_NOT_OPEN},
    };
    // In these cases, FF FF FF F0 and the byte-array length 2^27 - 1 exceed the bytes present. The
    // U29 02 has its low bit clear, which marks a reference. 00 00 leaves two bytes where an end
    // marker needs three. FF FF promises a 65535-byte key with only one byte left.
    for (const Case& c : cases) {
        Wire w(FromHex(c.hex));
        int rv = -1;
        DecodeValue(w.stream, rv);
        EXPECT_EQ(c.rv, rv) << c.name;
    }
}

TEST(AmfTest, StringWithWrongMarkerFailsAfterOneByte) {
    // The string expects marker 02, so after reading 05 it stops with the other 3 bytes unread.
    Wire w(FromHex("05 00 01 61"));
    CAmfString s(std::string(), FALSE); // marker flag set
    EXPECT_EQ(RV_ERROR_FAILURE, s.Decode(w.stream));
    EXPECT_EQ(3u, w.stream.GetRemaining());
}

TEST(AmfTest, LongStringMarkerReadsA32BitLength) {
    // Marker 0C makes the string read a 4-byte length, here 2 for hi.
    Wire w(FromHex("0C 00 00 00 02 68 69"));
    CAmfString s(std::string(), FALSE);
    EXPECT_EQ(RV_OK, s.Decode(w.stream));
    EXPECT_EQ("hi", s.GetValue());
}

TEST(AmfTest, DeepNestingIsRefusedNotRecursedInto) {
    // 100000 nested objects ("a" -> object) in one message, and arrays alike.
    for (const std::string& level :
         {std::string("\x00\x01\x61\x03", 4), std::string("\x00\x01\x61\x08\0\0\0\0", 8)}) {
        // Each run starts with the container marker that matches its level, adds a zero 4-byte
        // count for an array, and then repeats the level 100000 times with no end markers.
        std::string wire(1, level.back() == '\x03' ? '\x03' : '\x08');
        if (wire[0] == '\x08')
            wire += std::string(4, '\0');
        for (int i = 0; i < 100000; ++i)
            wire += level;
        Wire w(wire);
        int rv = RV_OK;
        DecodeValue(w.stream, rv);
        EXPECT_EQ(RV_ERROR_INVALID_STATE, rv);
    }
    // Nesting up to the cap still decodes.
    std::string ok(1, '\x03');
    // The outer object plus kAmfMaxNesting - 1 nested ones reach the cap exactly, and then one end
    // marker closes each.
    for (unsigned int i = 1; i < kAmfMaxNesting; ++i)
        ok += std::string("\x00\x01\x61\x03", 4);
    for (unsigned int i = 0; i < kAmfMaxNesting; ++i)
        ok += std::string("\x00\x00\x09", 3);
    Wire w(ok);
    int rv = -1;
    DecodeValue(w.stream, rv);
    EXPECT_EQ(RV_OK, rv);
    EXPECT_TRUE(w.stream.Eof(TRUE));
}

TEST(AmfTest, PropertyWithoutValueEncodesAsNull) {
    // Property c, decoded from null 05, keeps no value. Encoding writes 05 back for it, so the
    // bytes round-trip.
    Wire w(FromHex("00 01 63 05 00 00 09"));
    CAmfSimpleObject o(FALSE, AMF_OBJECT);
    ASSERT_EQ(RV_OK, o.Decode(w.stream));
    CFlashStream s(o.GetEncodeLen());
    EXPECT_EQ(RV_OK, o.Encode(s));
    EXPECT_EQ("00 01 63 05 00 00 09", Hex(s.m_data->FlattenPackage()));
}

// An AMF0 writer of our own in Python, from the format's public description,
// produces the bytes; our decoder must read the same values and our encoder
// must give the bytes back.
TEST(AmfTest, DecodesWhatAnIndependentPythonWriterProduces) {
    // The script gives strings of 65536 bytes or more the 0C marker, so the 70000-byte string goes
    // long. It writes ECMA arrays with their true count and prints the whole message as hex.
    const char* script = R"PY(
import struct, sys
def num(v): return b'\x00' + struct.pack('>d', v)
def boolean(v): return b'\x01' + (b'\x01' if v else b'\x00')
def s(v):
    b = v.encode('utf-8')
    return (b'\x02' + struct.pack('>H', len(b)) if len(b) < 65536 else b'\x0c' + struct.pack('>I', len(b))) + b
def key(k):
    b = k.encode('utf-8'); return struct.pack('>H', len(b)) + b
def obj(props): return b'\x03' + b''.join(key(k) + v for k, v in props) + b'\x00\x00\x09'
def ecma(props): return b'\x08' + struct.pack('>I', len(props)) + b''.join(key(k) + v for k, v in props) + b'\x00\x00\x09'
out = s('connect') + num(1) + obj([('app', s('live')), ('tcUrl', s('rtmp://127.0.0.1/live')),
    ('fpad', boolean(False)), ('capabilities', num(15)), ('audioCodecs', num(3191)),
    ('nested', obj([('deep', ecma([('w', num(1920)), ('h', num(1080)), ('name', s('\u00e9t\u00e9'))]))]))])
out += s('x' * 70000) + num(-0.5)
sys.stdout.write(out.hex())
)PY";
    // mkstemp replaces the six X characters with a unique name and opens the file; the script is
    // written there for python3 to run.
    char path[] = "/tmp/qv_amf0_writer_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(static_cast<ssize_t>(strlen(script)), write(fd, script, strlen(script)));
    close(fd);
    // The script's standard output, the hex text, is read to the end. A failed start or a nonzero
    // exit status fails the test.
    FILE* py = popen(("/usr/bin/python3 " + std::string(path)).c_str(), "r");
    ASSERT_NE(nullptr, py);
    std::string hex;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), py)) > 0)
        hex.append(buf, n);
    const int status = pclose(py);
    // The file is removed before the status is checked, so a failing script leaves no file behind.
    unlink(path);
    ASSERT_EQ(0, status);
    std::string wire;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        wire += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));

    Wire w(wire);
    std::string reencoded;
    std::vector<std::unique_ptr<CAmfType>> values;
    // Values are decoded one after another until the stream is empty. Each is re-encoded and
    // appended, so reencoded should equal wire byte for byte.
    while (!w.stream.Eof(TRUE)) {
        int rv = -1;
        values.push_back(DecodeValue(w.stream, rv));
        ASSERT_EQ(RV_OK, rv);
        reencoded += Encoded(*values.back());
    }
    // The five values are connect, the number 1, the command object, the 70000-byte string and
    // -0.5.
    ASSERT_EQ(5u, values.size());
    EXPECT_EQ("connect", values[0]->AsString()->GetValue());
    const CAmfSimpleObject* cmd = values[2]->AsObject();
    ASSERT_TRUE(cmd);
    EXPECT_EQ("live", cmd->GetValue("app")->AsString()->GetValue());
    EXPECT_FALSE(cmd->GetValue("fpad")->AsBoolean()->GetValue());
    EXPECT_EQ(3191.0, cmd->GetValue("audioCodecs")->AsNumber()->GetValue());
    const CAmfECMAArray* deep = cmd->GetValue("nested")->AsObject()->GetValue("deep")->AsEcmaArray();
    ASSERT_TRUE(deep);
    EXPECT_EQ(1080.0, deep->GetValue("h")->AsNumber()->GetValue());
    EXPECT_EQ("\xC3\xA9t\xC3\xA9", deep->GetValue("name")->AsString()->GetValue());
    EXPECT_EQ(70000u, values[3]->AsString()->GetValue().size());
    EXPECT_EQ(-0.5, values[4]->AsNumber()->GetValue());
    // diff becomes the index of the first differing byte, or the length of the shorter string. The
    // failure message shows up to 24 bytes starting 8 bytes before that point.
    size_t diff = 0;
    while (diff < wire.size() && diff < reencoded.size() && wire[diff] == reencoded[diff])
        ++diff;
    EXPECT_EQ(wire.size(), diff) << "re-encoded bytes differ at " << diff << " of " << wire.size() << " / "
                                 << reencoded.size() << ": "
                                 << Hex(reencoded.substr(diff > 8 ? diff - 8 : 0, 24));
}

} // namespace amf_test
