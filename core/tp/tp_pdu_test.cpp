// The TP wire format: byte layouts of the PDUs, and the stream cutter fed
// whole, byte by byte and with PDUs across deliveries.
#include "core/tp/tp_pdu.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/base/data_package.h"
#include "core/base/result_codes.h"

namespace tp_pdu_test {

// Writes each byte as two upper-case hex digits, high nibble (c >> 4) then low nibble (c & 15),
// with one space between bytes and none at the ends. For example "\x0B\x01" gives "0B 01", and an
// empty string gives "".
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

// Runs one encode call into a new heap package of `capacity` bytes, then flattens every level into
// a single string, so a payload attached as a further level is included. The package is freed with
// DestroyPackage. A failed encode is recorded, but its output is still returned for the
// comparison.
std::string Encoded(const std::function<int(CDataPackage&)>& encode, DWORD capacity) {
    auto* pkg = new CDataPackage(capacity, nullptr, CDataPackage::DUPLICATED);
    EXPECT_EQ(encode(*pkg), RV_OK);
    std::string out = pkg->FlattenPackage();
    pkg->DestroyPackage();
    return out;
}

// One row of the layout table: a label for failure messages, an encoder, the header room the
// encoder needs, and the expected bytes as Hex writes them.
struct LayoutCase {
    const char* name;
    std::function<int(CDataPackage&)> encode;
    DWORD capacity;
    std::string hex;
};

// Returns n bytes that cycle through 'a'..'z', so position 26 is 'a' again. Bytes that differ by
// position make a shifted or truncated payload show up in a comparison.
std::string Payload(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + i % 26);
    return s;
}

} // namespace tp_pdu_test

using namespace tp_pdu_test;

// Every multi-byte field is little-endian. For example, 20004 is 0x4E24 and is written "24 4E 00
// 00". In the split-first row, 3000 is 0x0BB8 and is written "B8 0B 00 00" after the seq and the
// 2-byte payload length. Its capacity of 11 is the header alone, because the payload comes as a
// further level. In the ack row, no-resend 7 goes out as 01, so only its truth survives. The last
// row shows that an RUDP PDU without a payload writes nothing at all.
TEST(TPPdu, EncodedLayoutsMatchTheWireTable) {
    const std::vector<LayoutCase> cases = {
        {"keep-alive", [](CDataPackage& p) { return CTPPduKeepalive().Encode(p); }, 1, "03"},
        {"empty conn req", [](CDataPackage& p) { return CTPPduConnReq("").Encode(p); }, 2, "00 00"},
        {"conn req ab", [](CDataPackage& p) { return CTPPduConnReq("ab").Encode(p); }, 4, "00 02 61 62"},
        {"conn resp", [](CDataPackage& p) { return CTPPduConnResp(0).Encode(p); }, 5, "01 00 00 00 00"},
        {"rtt req", [](CDataPackage& p) { return CTPPduRTT(DWORD{0x01020304}).Encode(p); }, 5,
         "06 04 03 02 01"},
        {"rtt resp", [](CDataPackage& p) { return CTPPduRTT(0x01020304, TP_PDU_RTT_RESP).Encode(p); }, 5,
         "07 04 03 02 01"},
        {"disconn 20004", [](CDataPackage& p) { return CTPPduDisconnReq(20004).Encode(p); }, 5,
         "02 24 4E 00 00"},
        {"rtt2 req", [](CDataPackage& p) { return CTPPduRTT2(1, 0x0A0B0C0D, TP_PDU_RTT2_REQ).Encode(p); }, 9,
         "0C 01 00 00 00 0D 0C 0B 0A"},
        {"ack 5 channel no-resend", [](CDataPackage& p) { return CTPPduNACK(5, 7, 1).Encode(p); }, 7,
         "0B 01 05 00 00 00 01"},
        {"empty nack",
         [](CDataPackage& p) {
             // An empty list gives count 0: the bytes are type, channel, then count.
             std::vector<DWORD> none;
             return CTPPduNACK(none, 1, 1).Encode(p);
         },
         3, "0A 01 00"},
        {"rudp data",
         [](CDataPackage& p) {
             CDataPackage payload(2, "xy", 0, 2);
             return CTPPduRUDPData(7, payload).Encode(p);
         },
         7, "08 07 00 00 00 02 00 78 79"},
        {"rudp split first",
         [](CDataPackage& p) {
             CDataPackage payload(1, "z", 0, 1);
             return CTPPduRUDPDataSplitFirst(3000, 1, payload).Encode(p);
         },
         11, "09 01 00 00 00 01 00 B8 0B 00 00 7A"},
        {"channel data",
         [](CDataPackage& p) {
             CDataPackage payload(1, "z", 0, 1);
             return CTPPduRUDPChannelData(2, 1, payload).Encode(p);
         },
         8, "0E 02 00 00 00 01 00 01 7A"},
        {"rudp without payload writes nothing",
         [](CDataPackage& p) { return CTPPduRUDPData(TP_PDU_RUDP_DATA).Encode(p); }, 7, ""},
    };
    // The case name goes into each failure message, so a mismatch points to its row.
    for (const auto& c : cases)
        EXPECT_EQ(Hex(Encoded(c.encode, c.capacity)), c.hex) << c.name;
}

// Lengths 1 and 255 keep type 4 with a one-byte length. Length 256 switches to type 5 with a
// four-byte length, written 00 01 00 00 (0x100 little-endian).
TEST(TPPdu, DataTypeFollowsTheLengthAndThePayloadIsAttachedNotCopied) {
    struct Case {
        size_t len;
        BYTE type;
        std::string head;
    } cases[] = {
        {1, TP_PDU_DATA, "04 01"}, {255, TP_PDU_DATA, "04 FF"}, {256, TP_PDU_LARGE_DATA, "05 00 01 00 00"}};
    for (const Case& c : cases) {
        const std::string body = Payload(c.len);
        CDataPackage payload(static_cast<DWORD>(body.size()), body.data(), 0,
                             static_cast<DWORD>(body.size()));
        CTPPduData pdu(&payload, static_cast<DWORD>(body.size()));
        EXPECT_EQ(pdu.m_type, c.type);
        // The output gets exactly the header size, 2 or 5 bytes, so the payload has to arrive as a
        // separate level and not be copied into this block.
        auto* out = new CDataPackage(pdu.GetFixLength(), nullptr, CDataPackage::DUPLICATED);
        ASSERT_EQ(pdu.Encode(*out), RV_OK);
        EXPECT_NE(out->GetNext(), nullptr) << "payload is a further level";
        const std::string wire = out->FlattenPackage();
        out->DestroyPackage();
        EXPECT_EQ(wire.size(), pdu.GetFixLength() + c.len);
        EXPECT_EQ(Hex(wire.substr(0, pdu.GetFixLength())), c.head);
        EXPECT_EQ(wire.substr(pdu.GetFixLength()), body);
        // The PDU holds a duplicate, so the caller's stack package still reports its full length
        // after Encode.
        EXPECT_EQ(payload.GetPackageLength(), c.len) << "the caller's package is not consumed";
    }
}

// Numbers 0..299 are sent, and only the last 255 survive: 300 - 255 = 45, so the list runs
// 45..299. With copy 0 the list is borrowed, which is fine here because `seqs` outlives the
// temporary PDU.
TEST(TPPdu, NackOfThreeHundredKeepsTheLastTwoHundredFiftyFive) {
    std::vector<DWORD> seqs;
    for (DWORD i = 0; i < 300; ++i)
        seqs.push_back(i);
    const std::string wire =
        Encoded([&](CDataPackage& p) { return CTPPduNACK(seqs, 0, 0).Encode(p); }, 3 + 255 * 4);
    ASSERT_EQ(wire.size(), 3u + 255 * 4);
    // Byte 2 is the count, right after the type and channel bytes.
    EXPECT_EQ(static_cast<unsigned char>(wire[2]), 255);
    // The decoder is given the bytes after the type byte, as the reader hands them out. Its fixed
    // part is channel and count, and DecodeOther then reads the count numbers, four bytes each.
    CDataPackage in(static_cast<DWORD>(wire.size() - 1), wire.data() + 1, 0,
                    static_cast<DWORD>(wire.size() - 1));
    CTPPduNACK decoded(TP_PDU_NACK);
    ASSERT_EQ(decoded.DecodeFixLength(in), RV_OK);
    ASSERT_EQ(decoded.DecodeOther(in), RV_OK);
    ASSERT_TRUE(decoded.m_seqs);
    ASSERT_EQ(decoded.m_seqs->size(), 255u);
    EXPECT_EQ(decoded.m_seqs->front(), 45u);
    EXPECT_EQ(decoded.m_seqs->back(), 299u);
}

TEST(TPPdu, FixedPartsDecodeBackToTheirFields) {
    const std::string ack =
        Encoded([](CDataPackage& p) { return CTPPduNACK(0x01020304, 1, 1).Encode(p); }, 7);
    // The 7-byte ack minus its type byte leaves the 6-byte fixed part: one byte, the seq, then one
    // byte.
    CDataPackage in(6, ack.data() + 1, 0, 6);
    CTPPduNACK a(TP_PDU_ACK);
    ASSERT_EQ(a.DecodeFixLength(in), RV_OK);
    EXPECT_EQ(a.m_seq, 0x01020304u);
    EXPECT_TRUE(a.m_noResend);
    EXPECT_EQ(a.m_channel, 1);

    const std::string split = Encoded(
        [](CDataPackage& p) {
            CDataPackage payload(3, "abc", 0, 3);
            return CTPPduRUDPDataSplitFirst(4000, 9, payload).Encode(p);
        },
        11);
    // The 10 bytes are the split-first header after the type byte, with the payload level left
    // out. The payload length 3 is read from the header itself.
    CDataPackage in2(10, split.data() + 1, 0, 10);
    CTPPduRUDPDataSplitFirst s;
    ASSERT_EQ(s.DecodeFixLength(in2), RV_OK);
    EXPECT_EQ(s.m_seq, 9u);
    EXPECT_EQ(s.m_payloadLen, 3);
    EXPECT_EQ(s.m_wholeLen, 4000u);

    // Two bytes cannot hold the four-byte result of a conn resp, so decoding must fail rather than
    // read past the end.
    CDataPackage shortIn(2, "\x01\x02", 0, 2);
    CTPPduConnResp resp;
    EXPECT_NE(resp.DecodeFixLength(shortIn), RV_OK) << "a short fixed part is a read failure";
}

// ---- the cutter ----------------------------------------------------------------

namespace tp_pdu_test {

// A cut PDU reduced to comparable values: its type, its fixed bytes, and its variable part
// flattened ("" when there was none). operator== lets whole runs be compared as vectors.
struct Cut {
    BYTE type;
    std::string fixed;
    std::string data;
    bool operator==(const Cut& o) const { return type == o.type && fixed == o.fixed && data == o.data; }
};

// Feeds `wire` in deliveries of `step` bytes (0: whole), cutting after each
// until the reader needs more; an error step ends the run.
std::vector<Cut> CutAll(const std::string& wire, size_t step, CTPPduReader::Step* last = nullptr,
                        DWORD maxLen = kTPDefaultMaxMessageSize) {
    CTPPduReader reader(maxLen);
    std::vector<Cut> out;
    size_t pos = 0;
    CTPPduReader::Step s = CTPPduReader::NEED_MORE;
    while (pos < wire.size()) {
        // Step 0 sends the whole wire at once. Otherwise the last chunk is whatever is left: 341
        // bytes in steps of 64 gives five chunks of 64 and one of 21.
        const size_t n = step == 0 ? wire.size() : std::min(step, wire.size() - pos);
        // The chunk lives on the stack for one iteration only. Append keeps its own duplicate of
        // the unread bytes, so the reader can still see them after the chunk goes out of scope.
        CDataPackage pkg(static_cast<DWORD>(n), wire.data() + pos, 0, static_cast<DWORD>(n));
        reader.Append(pkg);
        pos += n;
        // One delivery can complete several PDUs, so cutting continues until the reader asks for
        // more or reports an error.
        for (;;) {
            CTPPduReader::Pdu pdu;
            s = reader.Next(pdu);
            if (s != CTPPduReader::PDU)
                break;
            Cut c{pdu.type, std::string(reinterpret_cast<const char*>(pdu.fixed), pdu.fixedLen), ""};
            // The data is null for a zero-length variable part. Otherwise the caller owns it and
            // must free it with DestroyPackage.
            if (pdu.data) {
                c.data = pdu.data->FlattenPackage();
                pdu.data->DestroyPackage();
            }
            out.push_back(c);
        }
        // INVALID_TYPE and TOO_LONG end the run. Only NEED_MORE goes on to the next chunk.
        if (s != CTPPduReader::NEED_MORE)
            break;
    }
    if (last)
        *last = s;
    return out;
}

// Nine PDUs, 341 bytes in all, covering fixed-only types, a conn req with a two-byte id, empty and
// short data, and large data. The large data announces 0x12C = 300 as "2C 01 00 00".
std::string SampleStream() {
    std::string wire;
    wire += std::string("\x00\x02id", 4);           // conn req
    wire += std::string("\x01\x00\x00\x00\x00", 5); // conn resp
    wire += "\x03";                                 // keep-alive
    wire += std::string("\x04\x00", 2);             // empty data
    wire += std::string("\x04\x03", 2) + "abc";     // data
    const std::string big = Payload(300);
    wire += std::string("\x05\x2C\x01\x00\x00", 5) + big;           // large data
    wire += std::string("\x06\x01\x02\x03\x04", 5);                 // rtt req
    wire += std::string("\x0D\x01\x00\x00\x00\x02\x00\x00\x00", 9); // rtt2 resp
    wire += std::string("\x02\x24\x4E\x00\x00", 5);                 // disconn
    return wire;
}

} // namespace tp_pdu_test

// The small steps split PDUs at every offset. With step 7, for example, the first chunk holds the
// 4-byte conn req plus three bytes of the conn resp, which then has to finish in the next chunk.
TEST(TPPduReader, ByteAtATimeAndOddChunksGiveTheSamePdusAsWholeDelivery) {
    const std::string wire = SampleStream();
    const std::vector<Cut> whole = CutAll(wire, 0);
    ASSERT_EQ(whole.size(), 9u);
    EXPECT_EQ(whole[0].type, TP_PDU_CONN_REQ);
    EXPECT_EQ(whole[0].data, "id");
    EXPECT_EQ(whole[3].type, TP_PDU_DATA);
    EXPECT_EQ(whole[3].data, "") << "a zero-length data PDU gives an empty payload";
    EXPECT_EQ(whole[4].data, "abc");
    EXPECT_EQ(whole[5].type, TP_PDU_LARGE_DATA);
    EXPECT_EQ(whole[5].data, Payload(300));
    // The rtt req's fixed part is its four tick bytes, kept raw and not decoded.
    EXPECT_EQ(whole[6].fixed, std::string("\x01\x02\x03\x04", 4));
    EXPECT_EQ(whole[8].type, TP_PDU_DISCONN_REQ);
    for (size_t step : {1u, 2u, 3u, 7u, 64u})
        EXPECT_EQ(CutAll(wire, step), whole) << "step " << step;
}

// The keep-alive before each bad type byte checks that the earlier PDU is still cut before the
// reader reports the invalid type.
TEST(TPPduReader, TypesAboveFifteenAreInvalidWhereverTheyAppear) {
    for (int type = 16; type <= 255; ++type) {
        CTPPduReader::Step last;
        std::string wire = "\x03";
        wire += static_cast<char>(type);
        const auto cuts = CutAll(wire, 0, &last);
        EXPECT_EQ(cuts.size(), 1u);
        EXPECT_EQ(last, CTPPduReader::INVALID_TYPE) << type;
    }
}

// Fed one byte at a time, 0xFFFFFFFF is refused as soon as its four length bytes are in, before
// any payload bytes arrive. 0x400 = 1024 exactly equals the maximum and is accepted, so the bound
// is inclusive.
TEST(TPPduReader, AnnouncedLengthAboveTheMaximumIsRefusedBeforeBuffering) {
    CTPPduReader::Step last;
    const std::string wire("\x05\xFF\xFF\xFF\xFF", 5);
    EXPECT_TRUE(CutAll(wire, 1, &last, 1024).empty());
    EXPECT_EQ(last, CTPPduReader::TOO_LONG);
    const std::string fits = std::string("\x05\x00\x04\x00\x00", 5) + Payload(1024);
    EXPECT_EQ(CutAll(fits, 0, &last, 1024).size(), 1u);
    EXPECT_EQ(TPMaxMessageSize(), kTPDefaultMaxMessageSize);
}

TEST(TPPduReader, HalfPduStaysPendingWithItsState) {
    CTPPduReader reader;
    // The type 5 byte plus two of its four length bytes: the fixed part is not complete yet.
    CDataPackage head(3, "\x05\x10\x00", 0, 3);
    reader.Append(head);
    CTPPduReader::Pdu pdu;
    EXPECT_EQ(reader.Next(pdu), CTPPduReader::NEED_MORE);
    EXPECT_EQ(reader.PendingType(), TP_PDU_LARGE_DATA);
    // Two bytes remain buffered, not three, because the type byte has been taken into the pending
    // state.
    EXPECT_EQ(reader.Buffered(), 2u);
    CDataPackage rest(2, "\x00\x00", 0, 2);
    reader.Append(rest);
    EXPECT_EQ(reader.Next(pdu), CTPPduReader::NEED_MORE);
    // With the length 0x10 now complete, the reader holds 16 as the announced length and waits for
    // those payload bytes.
    EXPECT_EQ(reader.PendingDataLen(), 16u);
}
