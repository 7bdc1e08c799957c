#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/base/result_codes.h"
#include "core/media/rtmp/rtmp_chunk_reader.h"
#include "core/media/rtmp/rtmp_chunk_writer.h"
#include "core/media/rtmp/rtmp_invoke.h"
#include "core/media/rtmp/rtmp_packet.h"
#include "core/media/rtmp/rtmp_test_util.h"

namespace {

using rtmp_test::Bytes;
using rtmp_test::Hex;
using rtmp_test::Wrapped;

CRtmpHeader MessageHeader(unsigned int csid, BYTE type, DWORD len) {
    CRtmpHeader h(HEADER_TYPE_0, csid);
    h.SetObjectType(type);
    h.SetMessageLength(len);
    return h;
}

// ---- packet assembly ----

TEST(RtmpPacketTest, VideoGathersAcrossChunksWithoutDecoding) {
    CSmartPointer<CRtmpPacket> p(
        CRtmpPacket::NewRtmpPacket(MessageHeader(6, RTMP_OBJECT_VIDEO, 300), RTMP_OBJECT_NONE));
    const std::string payload(300, 'v');
    Wrapped a(payload.substr(0, 128)), b(payload.substr(128, 128)), c(payload.substr(256));
    EXPECT_EQ(RV_ERROR_PARTIAL_DATA, p->AddData(a.pkg));
    EXPECT_EQ(RV_ERROR_PARTIAL_DATA, p->AddData(b.pkg));
    EXPECT_EQ(RV_OK, p->AddData(c.pkg));
    EXPECT_EQ(nullptr, p->GetPdu());
    EXPECT_EQ(300u, p->GetDataLen());
    EXPECT_EQ(payload, p->GetData()->FlattenPackage());
    EXPECT_EQ(128u, a.pkg.GetPackageLength()); // the caller's package is not consumed
}

TEST(RtmpPacketTest, CompletedMessagesByType) {
    struct Case {
        const char* name;
        BYTE type;
        const char* hex;
        int rv;
        BOOL pdu;
        DWORD keptLen;
    } cases[] = {
        {"set chunk size", RTMP_OBJECT_CHUNK_SIZE, "00 00 10 00", RV_OK, TRUE, 0},
        {"command with a bad name", RTMP_OBJECT_INVOKE, "00 3F F0 00 00 00 00 00 00", RV_ERROR_FAILURE, FALSE,
         0},
        {"unsupported type", RTMP_OBJECT_FLEX_STREAM, "01 02 03", RV_ERROR_NOT_IMPLEMENTED, FALSE, 3},
    };
    for (const Case& c : cases) {
        Wrapped body(Bytes(c.hex));
        CSmartPointer<CRtmpPacket> p(CRtmpPacket::NewRtmpPacket(
            MessageHeader(3, c.type, static_cast<DWORD>(body.data.size())), RTMP_OBJECT_NONE));
        EXPECT_EQ(c.rv, p->AddData(body.pkg)) << c.name;
        EXPECT_EQ(c.pdu, p->GetPdu() != nullptr) << c.name;
        EXPECT_EQ(c.keptLen, p->GetDataLen()) << c.name;
        if (c.type == RTMP_OBJECT_CHUNK_SIZE) {
            EXPECT_EQ(4096u, static_cast<CRtmpChunkSize*>(p->GetPdu())->GetValue());
        }
        p->ResetData();
        EXPECT_EQ(0u, p->GetDataLen());
    }
}

TEST(RtmpPacketTest, FirstHeaderTypeIsKeptUntilReset) {
    CSmartPointer<CRtmpPacket> p(CRtmpPacket::NewRtmpPacket(MessageHeader(5, 18, 0), RTMP_OBJECT_NONE));
    Wrapped nothing("");
    EXPECT_EQ(RV_OK, p->AddData(nothing.pkg)); // an empty message produces nothing
    p->ResetData();
    p->SetHeader(CRtmpHeader(HEADER_TYPE_3, 5));
    p->SetHeader(CRtmpHeader(HEADER_TYPE_0, 5));
    EXPECT_EQ(HEADER_TYPE_3, p->GetFirstHeaderType());
}

// ---- chunk reader and writer ----

struct Message {
    unsigned int csid;
    BYTE type;
    DWORD timestamp;
    DWORD streamId;
    std::string payload; // raw bytes for audio/video, the body re-encoded otherwise
    bool operator==(const Message&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Message& m) {
    return os << "{csid " << m.csid << " type " << int(m.type) << " ts " << m.timestamp << " sid "
              << m.streamId << " len " << m.payload.size() << "}";
}

class Collector : public IRtmpChunkReaderSink {
public:
    int OnRtmpMessage(CRtmpPacket& aPacket, DWORD aTimestamp) override {
        const CRtmpHeader& h = aPacket.GetHeader();
        Message m{h.GetChunkStreamId(), h.GetObjectType(), aTimestamp, h.GetMessageStreamId(), {}};
        if (aPacket.GetPdu()) {
            CFlashStream s(aPacket.GetPdu()->GetLength());
            aPacket.GetPdu()->Encode(s);
            m.payload = s.m_data->FlattenPackage();
        } else if (aPacket.GetData()) {
            m.payload = aPacket.GetData()->FlattenPackage();
        }
        messages.push_back(m);
        lengths.push_back(h.GetMessageLength());
        return RV_OK;
    }
    std::vector<Message> messages;
    std::vector<DWORD> lengths; // as announced in the headers
};

// Sends each message through the writer; a Set Chunk Size also changes the
// writer's size after it, as a session does.
std::string WriteStream(const std::vector<Message>& messages, CRtmpChunkWriter& writer) {
    std::string wire;
    for (const Message& m : messages) {
        Wrapped payload(m.payload);
        CRtmpHeader header;
        CDataPackage* out =
            writer.EncodeMessage(m.csid, m.type, &payload.pkg, m.timestamp, m.streamId, header);
        EXPECT_NE(nullptr, out) << m;
        if (!out)
            continue;
        wire += out->FlattenPackage();
        out->DestroyPackage();
        writer.Commit(header, m.timestamp);
        if (m.type == RTMP_OBJECT_CHUNK_SIZE) {
            const unsigned char* b = reinterpret_cast<const unsigned char*>(m.payload.data());
            EXPECT_EQ(RV_OK, writer.SetChunkSize((DWORD{b[0]} << 24) | (b[1] << 16) | (b[2] << 8) | b[3]));
        }
    }
    return wire;
}

std::vector<Message> SampleMessages() {
    std::vector<Message> v;
    CAmfSimpleObject props(TRUE, AMF_OBJECT);
    props.SetString("app", "live");
    CRtmpInvoke connect("connect", 1, TRUE);
    connect.AddParam(&props);
    CFlashStream s(connect.GetLength());
    connect.Encode(s);
    v.push_back({RTMP_CSID_COMMAND, RTMP_OBJECT_INVOKE, 0, 0, s.m_data->FlattenPackage()});
    v.push_back({RTMP_CSID_AUDIO, RTMP_OBJECT_AUDIO, 0, 1, std::string(200, 'a')});
    v.push_back({RTMP_CSID_AUDIO, RTMP_OBJECT_AUDIO, 23, 1, std::string(200, 'b')}); // type 2
    v.push_back({RTMP_CSID_AUDIO, RTMP_OBJECT_AUDIO, 46, 1, std::string(200, 'c')}); // type 3
    v.push_back({RTMP_CSID_VIDEO, RTMP_OBJECT_VIDEO, 0, 1, std::string(1000, 'k')});
    v.push_back({RTMP_CSID_VIDEO, RTMP_OBJECT_VIDEO, 40, 1, std::string(77, 'p')}); // type 1
    v.push_back({RTMP_CSID_PROTOCOL, RTMP_OBJECT_CHUNK_SIZE, 0, 0, Bytes("00 00 01 00")});
    v.push_back({RTMP_CSID_VIDEO, RTMP_OBJECT_VIDEO, 80, 1, std::string(700, 'q')});
    v.push_back({64, RTMP_OBJECT_AUDIO, 5, 20, std::string(3, 'x')});
    v.push_back({320, RTMP_OBJECT_AUDIO, 6, 20, std::string(3, 'y')});
    v.push_back({65599, RTMP_OBJECT_AUDIO, 7, 20, std::string(300, 'z')});
    v.push_back({258, RTMP_OBJECT_VIDEO, 9, 20, std::string(5, '2')});
    v.push_back({RTMP_CSID_PROTOCOL, RTMP_OBJECT_PING, 0, 0, Bytes("00 06 00 00 00 2A")});
    // Past 0xFFFFFF ms (4.66 hours): extended timestamps, also on continuation chunks.
    v.push_back({RTMP_CSID_VIDEO, RTMP_OBJECT_VIDEO, 0x01000000, 1, std::string(600, 'e')});
    v.push_back({RTMP_CSID_VIDEO, RTMP_OBJECT_VIDEO, 0x01000028, 1, std::string(600, 'f')});
    v.push_back({RTMP_CSID_DATA, RTMP_OBJECT_NOTIFY, 0xFFFFFFF0, 1, Bytes("02 00 01 61")});
    return v;
}

TEST(RtmpChunkTest, StreamSplitAtEveryByteGivesSameMessages) {
    const std::vector<Message> sent = SampleMessages();
    CRtmpChunkWriter writer;
    const std::string wire = WriteStream(sent, writer);

    for (size_t cut = 0; cut <= wire.size(); ++cut) {
        Collector sink;
        CRtmpChunkReader reader(&sink);
        Wrapped first(wire.substr(0, cut)), second(wire.substr(cut));
        ASSERT_EQ(RV_OK, reader.Receive(first.pkg)) << cut;
        ASSERT_EQ(RV_OK, reader.Receive(second.pkg)) << cut;
        ASSERT_EQ(sent, sink.messages) << "cut at " << cut;
        EXPECT_EQ(256u, reader.GetChunkSize());
        EXPECT_EQ(wire.size(), reader.GetBytesReceived());
    }
    Collector sink;
    CRtmpChunkReader reader(&sink);
    for (char c : wire) {
        Wrapped one(std::string(1, c));
        ASSERT_EQ(RV_OK, reader.Receive(one.pkg));
    }
    EXPECT_EQ(sent, sink.messages);
}

// What ffmpeg sent when publishing a 0.3 s clip (H.264 + AAC) to a test server,
// captured after the handshake: connect at chunk size 128, its Set Chunk Size
// 4096, the stream commands, metadata and media with compressed headers. The
// table was read from the capture by an independent parser (Python).
TEST(RtmpChunkTest, CapturedFfmpegPublishSplitAtEveryByte) {
    const char* src = std::getenv("QV_SOURCE_DIR");
    std::ifstream in(std::string(src ? src : ".") + "/core/media/rtmp/testdata/ffmpeg_publish.rtmp",
                     std::ios::binary);
    const std::string wire((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(2959u, wire.size());
    struct Expected {
        BYTE type;
        DWORD streamId, timestamp, length;
    };
    const Expected expected[] = {
        {20, 0, 0, 140},   {1, 0, 0, 4},     {20, 0, 0, 30},  {20, 0, 0, 26},   {20, 0, 0, 25},
        {20, 1, 0, 31},    {18, 1, 0, 309},  {9, 1, 0, 48},   {8, 1, 0, 7},     {8, 1, 0, 359},
        {9, 1, 128, 1022}, {8, 1, 128, 312}, {9, 1, 228, 16}, {8, 1, 256, 309}, {9, 1, 328, 66},
        {8, 1, 384, 7},    {9, 1, 328, 5},   {20, 0, 0, 28},  {20, 0, 0, 34},
    };
    Collector whole;
    CRtmpChunkReader reader(&whole);
    Wrapped all(wire);
    ASSERT_EQ(RV_OK, reader.Receive(all.pkg));
    ASSERT_EQ(std::size(expected), whole.messages.size());
    for (size_t i = 0; i < whole.messages.size(); ++i) {
        const Message& m = whole.messages[i];
        EXPECT_EQ(expected[i].type, m.type) << i;
        EXPECT_EQ(expected[i].streamId, m.streamId) << i;
        EXPECT_EQ(expected[i].timestamp, m.timestamp) << i;
        EXPECT_EQ(expected[i].length, whole.lengths[i]) << i;
    }
    EXPECT_EQ(4096u, reader.GetChunkSize());

    for (size_t cut = 1; cut < wire.size(); ++cut) {
        Collector sink;
        CRtmpChunkReader split(&sink);
        Wrapped first(wire.substr(0, cut)), second(wire.substr(cut));
        ASSERT_EQ(RV_OK, split.Receive(first.pkg)) << cut;
        ASSERT_EQ(RV_OK, split.Receive(second.pkg)) << cut;
        ASSERT_EQ(whole.messages, sink.messages) << "cut at " << cut;
    }
}

TEST(RtmpChunkTest, WriterCompressesHeadersOnlyAboveId4) {
    CRtmpChunkWriter writer;
    struct Step {
        unsigned int csid;
        BYTE type;
        DWORD len;
        DWORD ts;
        DWORD sid;
        HeaderType expect;
    } steps[] = {
        {6, 8, 10, 0, 1, HEADER_TYPE_0},  {6, 8, 10, 20, 1, HEADER_TYPE_2}, {6, 8, 10, 40, 1, HEADER_TYPE_3},
        {6, 8, 11, 60, 1, HEADER_TYPE_1}, {6, 8, 11, 50, 1, HEADER_TYPE_0}, {6, 8, 11, 70, 2, HEADER_TYPE_0},
        {3, 20, 10, 0, 0, HEADER_TYPE_0}, {3, 20, 10, 0, 0, HEADER_TYPE_0},
    };
    for (const Step& s : steps) {
        const CRtmpHeader h = writer.ChooseHeader(s.csid, s.type, s.len, s.ts, s.sid);
        EXPECT_EQ(s.expect, h.GetHeaderType()) << s.ts;
        writer.Commit(h, s.ts);
    }
}

TEST(RtmpChunkTest, InterleavedChunksOnSmallChunkSize) {
    // Chunk size 4: a 6-byte audio message on id 4 interleaved with a 5-byte
    // video message on id 258 (a 2-byte basic header), a type-2 chunk and a
    // type-3 chunk each starting a new audio message, then a message on id 2,
    // which must not be mixed with id 258 (same low byte).
    const std::string wire = Bytes("04 00 00 0A 00 00 06 08 01 00 00 00 61 61 61 61 "
                                   "00 C2 00 00 14 00 00 05 09 01 00 00 00 76 76 76 76 "
                                   "C4 61 61 "
                                   "C0 C2 76 "
                                   "84 00 00 05 62 62 62 62 C4 62 62 "
                                   "C4 63 63 63 63 C4 63 63 "
                                   "02 00 00 00 00 00 04 01 00 00 00 00 00 00 00 80");
    for (size_t cut = 0; cut <= wire.size(); ++cut) {
        Collector s;
        CRtmpChunkReader rr(&s);
        ASSERT_EQ(RV_OK, rr.SetChunkSize(4));
        Wrapped a(wire.substr(0, cut)), b(wire.substr(cut));
        ASSERT_EQ(RV_OK, rr.Receive(a.pkg));
        ASSERT_EQ(RV_OK, rr.Receive(b.pkg));
        const std::vector<Message> expected = {
            {4, 8, 10, 1, "aaaaaa"}, {258, 9, 20, 1, "vvvvv"},           {4, 8, 15, 1, "bbbbbb"},
            {4, 8, 20, 1, "cccccc"}, {2, 1, 0, 0, Bytes("00 00 00 80")},
        };
        ASSERT_EQ(expected, s.messages) << cut;
        EXPECT_EQ(128u, rr.GetChunkSize());
        EXPECT_EQ(3u, rr.GetChunkStreamCount()); // 2, 4 and 258 kept apart
    }
}

TEST(RtmpChunkTest, HostileChunkStreamsStopTheReader) {
    struct Case {
        const char* name;
        const char* hex;
        int rv;
    } cases[] = {
        {"set chunk size 0", "02 00 00 00 00 00 04 01 00 00 00 00 00 00 00 00", RV_ERROR_INVALID_ARG},
        {"set chunk size with bit 31", "02 00 00 00 00 00 04 01 00 00 00 00 80 00 10 00",
         RV_ERROR_INVALID_ARG},
        {"set chunk size above 0xFFFFFF", "02 00 00 00 00 00 04 01 00 00 00 00 01 00 00 00",
         RV_ERROR_INVALID_ARG},
        {"type 3 on an unseen id", "C5 00", RV_ERROR_NOT_OPEN},
        {"type 2 on an unseen id", "85 00 00 01", RV_ERROR_NOT_OPEN},
    };
    for (const Case& c : cases) {
        Collector sink;
        CRtmpChunkReader reader(&sink);
        Wrapped w(Bytes(c.hex));
        EXPECT_EQ(c.rv, reader.Receive(w.pkg)) << c.name;
        EXPECT_TRUE(reader.IsStopped()) << c.name;
        EXPECT_TRUE(sink.messages.empty()) << c.name;
        EXPECT_EQ(128u, reader.GetChunkSize()) << c.name;
        Wrapped more(Bytes("02"));
        EXPECT_EQ(RV_ERROR_INVALID_STATE, reader.Receive(more.pkg)) << c.name;
    }
}

TEST(RtmpChunkTest, WriterRefusesInvalidChunkSizesAndIds) {
    CRtmpChunkWriter writer;
    EXPECT_EQ(RV_ERROR_INVALID_ARG, writer.SetChunkSize(0));
    EXPECT_EQ(RV_ERROR_INVALID_ARG, writer.SetChunkSize(0x80000000u));
    EXPECT_EQ(128u, writer.GetChunkSize());
    Wrapped p("x");
    CRtmpHeader h;
    EXPECT_EQ(nullptr, writer.EncodeMessage(1, 8, &p.pkg, 0, 1, h));
    EXPECT_EQ(nullptr, writer.EncodeMessage(65600, 8, &p.pkg, 0, 1, h));
    CRtmpPing pong(CRtmpPing::PING_RESPONSE, 42);
    CDataPackage* out = writer.EncodePdu(pong, RTMP_CSID_PROTOCOL, 0, 0, h);
    ASSERT_NE(nullptr, out);
    EXPECT_EQ("02 00 00 00 00 00 06 04 00 00 00 00 00 07 00 00 00 2A", Hex(out->FlattenPackage()));
    out->DestroyPackage();
}

} // namespace
