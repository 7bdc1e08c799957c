// The WebSocket frame codec in memory: header sizes by payload length, masked
// round trips decoded one byte at a time, fresh keys per frame, framing
// errors giving 1002, and several frames in one receive.
#include "core/http/websocket/websocket_frame.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/base/data_package.h"
#include "core/base/result_codes.h"

namespace {

// Builds a body that cycles 'a'..'z', so a shifted or still-masked byte shows up in a comparison.
std::string Payload(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + i % 26);
    return s;
}

// Encodes one frame and returns its wire bytes.
std::string EncodeFrame(BYTE opcode, BYTE mask, const std::string& body, BYTE fin = 1) {
    // DONT_DELETE wraps the string's bytes without taking ownership. The frame's constructor
    // duplicates them.
    CDataPackage in(static_cast<DWORD>(body.size()), body.data(), CDataPackage::DONT_DELETE,
                    static_cast<DWORD>(body.size()));
    // An empty body passes null, which takes the constructor's no-payload path.
    CWebSocketFrame frame(opcode, mask, body.empty() ? nullptr : &in, fin);
    CDataPackage* out = nullptr;
    EXPECT_EQ(frame.Encode(out), 0);
    // Encode hands ownership of `out` to the caller, hence the DestroyPackage after flattening.
    std::string wire = out->FlattenPackage();
    out->DestroyPackage();
    return wire;
}

// Decode duplicates its input, so this stack package may go away after the call.
int Feed(CWebSocketFrame& dec, const std::string& bytes) {
    CDataPackage pkg(static_cast<DWORD>(bytes.size()), bytes.data(), CDataPackage::DONT_DELETE,
                     static_cast<DWORD>(bytes.size()));
    return dec.Decode(pkg);
}

std::string PayloadOf(const CWebSocketFrame& f) {
    return f.GetPayload() ? f.GetPayload()->FlattenPackage() : "";
}

struct LengthCase {
    size_t length;
    size_t header; // unmasked header bytes
};

class FrameLength : public ::testing::TestWithParam<LengthCase> {};

// Checks the header size and the clear payload that follows it. It then decodes the masked form
// one byte at a time, so each decoder step must wait correctly across receive boundaries.
TEST_P(FrameLength, HeaderSizeAndByteByByteMaskedRoundTrip) {
    const LengthCase c = GetParam();
    const std::string body = Payload(c.length);

    std::string plain = EncodeFrame(CWebSocketFrame::OP_BINARY, 0, body);
    ASSERT_EQ(plain.size(), c.header + c.length);
    // 0x82 is FIN plus the binary opcode.
    EXPECT_EQ(static_cast<BYTE>(plain[0]), 0x82);
    EXPECT_EQ(plain.substr(c.header), body);
    if (c.header == 10) { // 64-bit length: four zero bytes, then the 32-bit length
        EXPECT_EQ(plain.substr(2, 4), std::string(4, '\0'));
    }

    std::string masked = EncodeFrame(CWebSocketFrame::OP_BINARY, 1, body);
    // Masking adds exactly the 4 key bytes after the header.
    ASSERT_EQ(masked.size(), c.header + 4 + c.length);
    EXPECT_TRUE(static_cast<BYTE>(masked[1]) & 0x80);
    if (c.length >= 16) { // the payload is not sent in clear
        EXPECT_NE(masked.substr(c.header + 4, 16), body.substr(0, 16));
    }

    CWebSocketFrame dec;
    // Every byte except the last must give RV_ERROR_PARTIAL_DATA. In the 0-length case the frame
    // is 6 bytes (2 header, 4 key) and completes on the last key byte.
    for (size_t i = 0; i + 1 < masked.size(); ++i)
        ASSERT_EQ(Feed(dec, masked.substr(i, 1)), RV_ERROR_PARTIAL_DATA) << "byte " << i;
    ASSERT_EQ(Feed(dec, masked.substr(masked.size() - 1)), 0);
    EXPECT_TRUE(dec.IsFin());
    EXPECT_TRUE(dec.IsMasked());
    EXPECT_EQ(dec.GetOpcode(), CWebSocketFrame::OP_BINARY);
    EXPECT_EQ(dec.GetPayloadLength(), c.length);
    EXPECT_EQ(PayloadOf(dec), body);
    // Once the only frame is consumed, no input is pending.
    EXPECT_EQ(dec.Continue(), RV_ERROR_PARTIAL_DATA);
}

// The lengths sit on each side of the 7-bit and 16-bit limits: 125/126 and 65535/65536.
INSTANTIATE_TEST_SUITE_P(Lengths, FrameLength,
                         ::testing::Values(LengthCase{0, 2}, LengthCase{125, 2}, LengthCase{126, 4},
                                           LengthCase{65535, 4}, LengthCase{65536, 10}));

TEST(WebSocketFrame, EveryMaskedFrameGetsAFreshKey) {
    std::set<std::string> keys;
    for (int i = 0; i < 32; ++i) {
        std::string wire = EncodeFrame(CWebSocketFrame::OP_PING, 1, "");
        ASSERT_EQ(wire.size(), 6u); // an empty masked ping: header and key
        // Bytes 2..5 of an empty masked frame are the key.
        keys.insert(wire.substr(2, 4));
    }
    // 32 draws of 32 random bits: a repeat is practically impossible.
    EXPECT_EQ(keys.size(), 32u);
}

struct BadCase {
    const char* name;
    std::string bytes;
};

class FrameProtocolError : public ::testing::TestWithParam<BadCase> {};

TEST_P(FrameProtocolError, Gives1002) {
    CWebSocketFrame dec;
    EXPECT_EQ(Feed(dec, GetParam().bytes), CWebSocketFrame::CLOSE_PROTOCOL_ERROR) << GetParam().name;
}

// Each case trips a different framing check in the header step or the 64-bit length step.
INSTANTIATE_TEST_SUITE_P(
    Errors, FrameProtocolError,
    ::testing::Values(BadCase{"close with 16-bit length", std::string("\x88\x7e\x00\x7e", 4)},
                      BadCase{"ping without FIN", std::string("\x09\x00", 2)},
                      BadCase{"RSV1 set", std::string("\xc1\x00", 2)},
                      BadCase{"RSV3 set", std::string("\x91\x00", 2)},
                      BadCase{"64-bit length top bit",
                              std::string("\x82\x7f\x80\x00\x00\x00\x00\x00\x00\x01", 10)}));

TEST(WebSocketFrame, OversizedPayloadIsRefusedBeforeBuffering) {
    CWebSocketFrame dec;
    dec.SetMaxPayload(1000);
    // 0x7e selects the 16-bit length form, and 0x03E9 is 1001, one over the limit. The error comes
    // back without any payload byte being sent.
    EXPECT_EQ(Feed(dec, std::string("\x82\x7e\x03\xe9", 4)), CWebSocketFrame::CLOSE_MESSAGE_TOO_BIG);
}

TEST(WebSocketFrame, SeveralFramesInOneReceive) {
    // Concatenates three frames into one buffer: a non-final text frame, an empty ping between the
    // fragments, and a masked continuation. Each later frame is decoded from the leftover pending
    // bytes through Continue.
    std::string wire = EncodeFrame(CWebSocketFrame::OP_TEXT, 0, "first", 0) +
                       EncodeFrame(CWebSocketFrame::OP_PING, 0, "") +
                       EncodeFrame(CWebSocketFrame::OP_CONTINUATION, 1, "second");
    CWebSocketFrame dec;
    ASSERT_EQ(Feed(dec, wire), 0);
    EXPECT_FALSE(dec.IsFin());
    EXPECT_EQ(PayloadOf(dec), "first");
    ASSERT_EQ(dec.Continue(), 0);
    EXPECT_EQ(dec.GetOpcode(), CWebSocketFrame::OP_PING);
    // An empty payload leaves GetPayload null.
    EXPECT_EQ(dec.GetPayload(), nullptr);
    ASSERT_EQ(dec.Continue(), 0);
    EXPECT_EQ(dec.GetOpcode(), CWebSocketFrame::OP_CONTINUATION);
    EXPECT_EQ(PayloadOf(dec), "second");
    EXPECT_EQ(dec.Continue(), RV_ERROR_PARTIAL_DATA);
    // A frame split across the next receives still decodes.
    std::string next = EncodeFrame(CWebSocketFrame::OP_TEXT, 1, Payload(300));
    // A 300-byte masked frame has a 4-byte header plus a 4-byte key. The first two feeds cover
    // those 8 bytes, and the last feed carries the payload.
    EXPECT_EQ(Feed(dec, next.substr(0, 3)), RV_ERROR_PARTIAL_DATA);
    EXPECT_EQ(Feed(dec, next.substr(3, 5)), RV_ERROR_PARTIAL_DATA);
    ASSERT_EQ(Feed(dec, next.substr(8)), 0);
    EXPECT_EQ(PayloadOf(dec), Payload(300));
}

TEST(WebSocketFrame, CloseFramePayloadAndReasons) {
    CWebSocketFrame frame(CWebSocketFrame::OP_CLOSE, 0, nullptr, 1);
    frame.SetClose(1000, "");
    CDataPackage* out = nullptr;
    ASSERT_EQ(frame.Encode(out), 0);
    // 0x88 is FIN plus close, 0x02 is the payload length, and 0x03 0xE8 is code 1000.
    EXPECT_EQ(out->FlattenPackage(), std::string("\x88\x02\x03\xe8", 4));
    out->DestroyPackage();

    CWebSocketFrame longReason(CWebSocketFrame::OP_CLOSE, 0, nullptr, 1);
    longReason.SetClose(4000, std::string(200, 'x'));
    // The 200-byte reason is cut to 123 bytes, plus the 2 bytes of the code.
    EXPECT_EQ(longReason.GetPayloadLength(), 125u); // control frames stay decodable

    EXPECT_EQ(CWebSocketFrame::GetReason(1001), "Remote peer is going away");
    EXPECT_EQ(CWebSocketFrame::GetReason(1002), "Protocol error");
    EXPECT_EQ(CWebSocketFrame::GetReason(1012), "");
}

// 37 bytes exercise both the word loop (32 bytes) and the 5-byte tail, at each of the four phases.
TEST(WebSocketFrame, XorMatchesBytewiseMaskAtAnyPhase) {
    const BYTE key[4] = {0x12, 0x34, 0x56, 0x78};
    std::string data = Payload(37);
    for (size_t phase = 0; phase < 4; ++phase) {
        std::string fast = data;
        CWebSocketFrame::XorWithKey(key, reinterpret_cast<unsigned char*>(fast.data()), fast.size(), phase);
        for (size_t i = 0; i < data.size(); ++i)
            ASSERT_EQ(static_cast<BYTE>(fast[i]), static_cast<BYTE>(data[i] ^ key[(i + phase) & 3]));
    }
}

} // namespace
