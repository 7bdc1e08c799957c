/*
 * Checks chunk headers, protocol control messages, AMF0 commands and data messages against fixed
 * byte strings written in hex. Headers are built through Make with the writer's constructor, then
 * encoded and compared; basic and message headers are read back from Wrapped packages built from
 * hex. Control PDUs, commands and notifies are encoded, and also decoded where the test has input
 * bytes, with their parameters checked. Each table row tags its expectations with its name or hex,
 * so a failing row names itself.
 */
#include "core/media/rtmp/rtmp_header.h"

#include <gtest/gtest.h>

#include "core/base/result_codes.h"
#include "core/media/rtmp/rtmp_invoke.h"
#include "core/media/rtmp/rtmp_pdu.h"
#include "core/media/rtmp/rtmp_test_util.h"

namespace {

using rtmp_test::Bytes;
using rtmp_test::Hex;
using rtmp_test::Wrapped;

// The stream is sized to GetEncodeLen and must be at its end afterwards, so any gap between the
// announced and the written length fails here.
std::string Encode(const CRtmpHeader& h) {
    CFlashStream s(h.GetEncodeLen());
    EXPECT_EQ(RV_OK, h.Encode(s));
    EXPECT_TRUE(s.Eof(FALSE));
    return s.m_data->FlattenPackage();
}

// Built with the writer's constructor, so csid must be 2..65599. SetTimestamp decides whether the
// extended field is used, and SetMessageLength keeps 24 bits.
CRtmpHeader Make(HeaderType type, unsigned int csid, DWORD ts, DWORD len, BYTE msgType, DWORD streamId) {
    CRtmpHeader h(type, csid);
    h.SetTimestamp(ts);
    h.SetMessageLength(len);
    h.SetObjectType(msgType);
    h.SetMessageStreamId(streamId);
    return h;
}

TEST(RtmpHeaderTest, HeadersEncodeToGoldenBytes) {
    struct Case {
        const char* name;
        CRtmpHeader header;
        const char* hex;
    } cases[] = {
        {"type 0", Make(HEADER_TYPE_0, 3, 0, 0x21, 20, 1), "03 00 00 00 00 00 21 14 01 00 00 00"},
        {"type 1", Make(HEADER_TYPE_1, 6, 0x10, 0x0102, 8, 1), "46 00 00 10 00 01 02 08"},
        {"type 2", Make(HEADER_TYPE_2, 7, 40, 0, 0, 0), "87 00 00 28"},
        {"type 3", Make(HEADER_TYPE_3, 4, 0, 0, 0, 0), "C4"},
        {"2-byte basic", Make(HEADER_TYPE_1, 69, 1, 2, 9, 0), "40 05 00 00 01 00 00 02 09"},
        {"3-byte basic", Make(HEADER_TYPE_3, 322, 0, 0, 0, 0), "C1 02 01"},
        {"largest id", Make(HEADER_TYPE_2, 65599, 1, 0, 0, 0), "81 FF FF 00 00 01"},
        {"id 319 still 2 bytes", Make(HEADER_TYPE_3, 319, 0, 0, 0, 0), "C0 FF"},
        {"extended type 0", Make(HEADER_TYPE_0, 5, 0x01000000, 4, 18, 1),
         "05 FF FF FF 00 00 04 12 01 00 00 00 01 00 00 00"},
        {"0xFFFFFF is extended", Make(HEADER_TYPE_2, 6, 0xFFFFFF, 0, 0, 0), "86 FF FF FF 00 FF FF FF"},
        {"0xFFFFFE is not", Make(HEADER_TYPE_2, 6, 0xFFFFFE, 0, 0, 0), "86 FF FF FE"},
        {"extended continuation", Make(HEADER_TYPE_0, 6, 0x12345678, 1, 8, 1).Continuation(),
         "C6 12 34 56 78"},
    };
    // Two rows traced. "type 1" on id 6 starts with 0x46 (type bits 01, id 6), then timestamp 00
    // 00 10, length 00 01 02 and type id 08. "extended type 0" writes the marker FF FF FF and the
    // stream id 1 little-endian as 01 00 00 00, then ends with 0x01000000 big-endian.
    for (const Case& c : cases)
        EXPECT_EQ(c.hex, Hex(Encode(c.header))) << c.name;
}

TEST(RtmpHeaderTest, BasicHeadersAreReadWithTheirLength) {
    struct Case {
        const char* hex;
        unsigned int id;
        HeaderType type;
        unsigned short bytes;
    } cases[] = {{"40 05 AA", 69, HEADER_TYPE_1, 2},
                 {"C1 02 01 AA", 322, HEADER_TYPE_3, 3},
                 {"83 AA", 3, HEADER_TYPE_2, 1},
                 {"01 FF FF", 65599, HEADER_TYPE_0, 3}};
    // The remaining length shows how much was consumed. "C1 02 01 AA" takes three bytes for id 64
    // + 2 + 1*256 = 322 and leaves one.
    for (const Case& c : cases) {
        Wrapped w(Bytes(c.hex));
        unsigned int id = 0;
        HeaderType type = HEADER_TYPE_NONE;
        unsigned short bytes = 0;
        EXPECT_EQ(RV_OK, CRtmpHeader::GetChannelID(w.pkg, id, type, bytes)) << c.hex;
        EXPECT_EQ(c.id, id) << c.hex;
        EXPECT_EQ(c.type, type) << c.hex;
        EXPECT_EQ(c.bytes, bytes) << c.hex;
        EXPECT_EQ(w.data.size() - c.bytes, w.pkg.GetPackageLength()) << c.hex;
    }
    // 0x41 announces a 3-byte basic header but only two bytes are there, so the call fails and
    // both bytes stay in the package.
    Wrapped cut(Bytes("41 02"));
    unsigned int id = 0;
    HeaderType type;
    unsigned short bytes;
    EXPECT_EQ(RV_ERROR_NOT_OPEN, CRtmpHeader::GetChannelID(cut.pkg, id, type, bytes));
    EXPECT_EQ(2u, cut.pkg.GetPackageLength());
}

TEST(RtmpHeaderTest, MessageHeaderDecodesWithExtendedTimestamp) {
    // The bytes after a type-0 first byte: timestamp field FF FF FF, length 0x21, type id 20,
    // stream id 1 in little-endian order, then the extended value 0x01020304.
    Wrapped w(Bytes("FF FF FF 00 00 21 14 01 00 00 00 01 02 03 04"));
    CRtmpHeader h(static_cast<unsigned char>(0x03));
    CFlashStream s(w.pkg, FALSE);
    EXPECT_EQ(RV_OK, h.Decode(s));
    EXPECT_TRUE(h.HasExtendedTimestamp());
    EXPECT_EQ(RV_OK, h.DecodeExTS(s));
    EXPECT_EQ(0x01020304u, h.GetTimestamp());
    EXPECT_EQ(0x21u, h.GetMessageLength());
    EXPECT_EQ(20, h.GetObjectType());
    EXPECT_EQ(1u, h.GetMessageStreamId());
    EXPECT_EQ(3u, h.GetChunkStreamId());
    // 12 counts the basic header as one byte; it does not count the extended bytes read here.
    EXPECT_EQ(12, h.GetHeaderLen());

    // 0x83 is type 2 on chunk stream 3, so only the 3-byte timestamp (5) is read, and there is no
    // extended value to take.
    Wrapped plain(Bytes("00 00 05"));
    CRtmpHeader h2(static_cast<unsigned char>(0x83));
    CFlashStream s2(plain.pkg, FALSE);
    EXPECT_EQ(RV_OK, h2.Decode(s2));
    EXPECT_EQ(RV_ERROR_FAILURE, h2.DecodeExTS(s2));

    // A type-3 header has no message header, so Decode fails before it reads anything from the
    // stream.
    CRtmpHeader h3(static_cast<unsigned char>(0xC3));
    CFlashStream s3(plain.pkg, FALSE);
    EXPECT_EQ(RV_ERROR_NOT_OPEN, h3.Decode(s3));
}

TEST(RtmpPduTest, ControlMessagesRoundTrip) {
    struct Case {
        const char* name;
        CRtmpPduBase* pdu;
        const char* hex;
    } cases[] = {
        {"chunk size", new CRtmpChunkSize(4096), "00 00 10 00"},
        {"ack", new CRtmpByteRead(0x01020304), "01 02 03 04"},
        {"window", new CRtmpServerBandwidth(2500000), "00 26 25 A0"},
        {"peer bandwidth", new CRtmpClientBandwidth(2500000, 2), "00 26 25 A0 02"},
        {"stream begin", new CRtmpPing(CRtmpPing::STREAM_BEGIN, 1), "00 00 00 00 00 01"},
        {"buffer length", new CRtmpPing(CRtmpPing::SET_BUFFER_LENGTH, 1, 0), "00 03 00 00 00 01 00 00 00 00"},
        {"ping response", new CRtmpPing(CRtmpPing::PING_RESPONSE, 0x11223344), "00 07 11 22 33 44"},
    };
    // Expected bytes traced: 2500000 is 0x2625A0, written as four big-endian bytes. The peer
    // bandwidth row adds its limit-type byte 02, and each ping row starts with its two-byte event
    // type.
    for (const Case& c : cases) {
        CSmartPointer<CRtmpPduBase> pdu(c.pdu);
        CFlashStream s(pdu->GetLength());
        EXPECT_EQ(RV_OK, pdu->Encode(s)) << c.name;
        EXPECT_EQ(c.hex, Hex(s.m_data->FlattenPackage())) << c.name;
    }
    // A six-byte ping holds the event type and one value. The second parameter reads as
    // CRtmpPing::kAbsent and the length stays 6.
    Wrapped six(Bytes("00 00 00 00 00 01"));
    CRtmpPing ping;
    CFlashStream s(six.pkg, FALSE);
    EXPECT_EQ(RV_OK, ping.Decode(s));
    EXPECT_EQ(1u, ping.GetParam1());
    EXPECT_EQ(CRtmpPing::kAbsent, ping.GetParam2());
    EXPECT_EQ(6u, ping.GetLength());
}

TEST(RtmpInvokeTest, CommandEncodesAndDecodes) {
    CAmfSimpleObject object(TRUE, AMF_OBJECT);
    object.SetString("app", "live");
    CAmfNull null;
    CRtmpInvoke out("connect", 1, TRUE);
    out.AddParam(&object);
    out.AddParam(&null);
    CFlashStream s(out.GetLength());
    ASSERT_EQ(RV_OK, out.Encode(s));
    EXPECT_TRUE(s.Eof(FALSE));
    // The expected bytes follow the AMF0 markers: 02 for the name string, 00 for the number 1.0,
    // 03 for the object and its 00 00 09 end marker, and 05 for the null.
    EXPECT_EQ(
        "02 00 07 63 6F 6E 6E 65 63 74 00 3F F0 00 00 00 00 00 00 03 00 03 61 70 70 02 00 04 6C 69 76 65 "
        "00 00 09 05",
        Hex(s.m_data->FlattenPackage()));

    CRtmpInvoke in(TRUE);
    CFlashStream r(*s.m_data, FALSE);
    EXPECT_EQ(RV_OK, in.Decode(r));
    EXPECT_EQ("connect", in.GetName());
    EXPECT_EQ(1.0, in.GetTransactionId());
    ASSERT_EQ(1u, in.GetParamCount()); // the null is not kept
    EXPECT_EQ("live", in.GetValue("app")->AsString()->GetValue());
}

TEST(RtmpInvokeTest, DecodingCases) {
    // The shared prefix is the command name as an AMF0 string followed by transaction id 1.0.
    const std::string result = "02 00 07 5F 72 65 73 75 6C 74 00 3F F0 00 00 00 00 00 00 ";
    struct Case {
        const char* name;
        std::string hex;
        BYTE amf0;
        int rv;
        size_t params;
    } cases[] = {
        {"_result, null, object", result + "05 03 00 01 61 00 40 00 00 00 00 00 00 00 00 00 09", TRUE, RV_OK,
         1},
        {"amf3 command, any first byte", "7F " + result + "05", FALSE, RV_OK, 0},
        {"second value not a number", "02 00 01 61 02 00 00", TRUE, RV_ERROR_FAILURE, 0},
        {"name not a string", "00 3F F0 00 00 00 00 00 00", TRUE, RV_ERROR_FAILURE, 0},
        {"typed object argument", result + "10 00 00 00 00 09", TRUE, RV_ERROR_NOT_IMPLEMENTED, 0},
        {"byte array argument", result + "11 0C 07 61 62 63", TRUE, RV_OK, 1},
        {"failed argument in the middle", result + "03 00 01 61 0A 00 40 00 00 00 00 00 00 00", TRUE, RV_OK,
         1},
    };
    // With the flag off, the leading byte (7F here) is skipped whatever its value. A name that is
    // not a string, or a second value that is not a number, fails. A typed object (marker 10)
    // gives RV_ERROR_NOT_IMPLEMENTED and keeps no parameters, while a failing value inside an
    // object argument still gives RV_OK with one parameter.
    for (const Case& c : cases) {
        Wrapped w(Bytes(c.hex));
        CRtmpInvoke in(c.amf0);
        CFlashStream s(w.pkg, FALSE);
        EXPECT_EQ(c.rv, in.Decode(s)) << c.name;
        EXPECT_EQ(c.params, in.GetParamCount()) << c.name;
    }
}

TEST(RtmpNotifyTest, DataMessageKeepsValuesAndFirstArray) {
    // The name is followed by two ECMA arrays (marker 08): the first holds a = 2.0 and the second
    // is empty. Both count as parameters, and GetArray returns the first.
    Wrapped two(
        Bytes("02 00 0A 6F 6E 4D 65 74 61 44 61 74 61 08 00 00 00 00 00 01 61 00 40 00 00 00 00 00 00 00 "
              "00 00 09 08 00 00 00 00 00 00 09"));
    CRtmpNotify n;
    CFlashStream s(two.pkg, FALSE);
    EXPECT_EQ(RV_OK, n.Decode(s));
    EXPECT_EQ("onMetaData", n.GetName());
    ASSERT_EQ(2u, n.GetParamCount());
    EXPECT_EQ(n.GetParam(0), n.GetArray());
    EXPECT_EQ(2.0, n.GetArray()->GetValue("a")->AsNumber()->GetValue());

    // The name "x", the number 1.0, then an ECMA array whose value for "b" has marker 0A. Decode
    // stops with RV_ERROR_NOT_IMPLEMENTED, keeps only the number and reports no array.
    Wrapped bad(Bytes("02 00 01 78 00 3F F0 00 00 00 00 00 00 08 00 00 00 00 00 01 62 0A"));
    CRtmpNotify m;
    CFlashStream s2(bad.pkg, FALSE);
    EXPECT_EQ(RV_ERROR_NOT_IMPLEMENTED, m.Decode(s2));
    EXPECT_EQ(1u, m.GetParamCount());
    EXPECT_EQ(nullptr, m.GetArray());

    // Sent again, the decoded message gives back its bytes.
    CFlashStream out(n.GetLength());
    EXPECT_EQ(RV_OK, n.Encode(out));
    EXPECT_EQ(two.data, out.m_data->FlattenPackage());
}

} // namespace
