// The reliable-UDP receive stores against a recording owner on a frozen
// clock: reorder, reassembly, duplicates, NACK and ACK rules, the stall
// give-up, the window and the message-size limits, and both channel modes.
#include "core/tp/udp_recv_buffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "core/base/result_codes.h"
#include "core/base/time_value.h"
#include "testing/thread_test_util.h"

namespace udp_recv_buffer_test {

// The frozen clock in microseconds, read through RecvBufClock once SetUp installs it; tests move
// it by adding to it directly, or through Step, which adds milliseconds times 1000.
std::atomic<int64_t> g_recvBufUs{9000000000};
int64_t RecvBufClock() {
    return g_recvBufUs.load();
}

// One PDU the buffer sent, as the owner decoded it: seq is read for ACKs and list for NACKs, and
// list stays empty when the decoded PDU carries no number list.
struct SentPdu {
    BYTE type;
    BYTE channel;
    DWORD seq;               // ACK
    std::vector<DWORD> list; // NACK
};

class RecvOwner : public ITPUdpRecvOwner {
public:
    // Decodes every outgoing PDU, ACK or NACK alike, through CTPPduNACK: the first flattened byte
    // is taken as the type, and the rest is decoded as the fixed part and then the remaining
    // fields.
    int SendPduData(CDataPackage& pdu) override {
        const std::string b = pdu.FlattenPackage();
        // The view starts one byte in and is one byte shorter, so the type byte already passed to
        // the constructor is not decoded again.
        CDataPackage in(static_cast<DWORD>(b.size() - 1), b.data() + 1, 0, static_cast<DWORD>(b.size() - 1));
        CTPPduNACK decoded(static_cast<BYTE>(b[0]));
        decoded.DecodeFixLength(in);
        decoded.DecodeOther(in);
        SentPdu s{decoded.m_type, decoded.m_channel, decoded.m_seq, {}};
        if (decoded.m_seqs)
            s.list = *decoded.m_seqs;
        sent.push_back(s);
        return RV_OK;
    }
    // Each delivered message is kept flattened, so a reassembled split message shows up as a
    // single string.
    void DeliverToSink(CDataPackage& data) override { delivered.push_back(data.FlattenPackage()); }
    bool IsSessionOpen() const override { return true; }
    // Every give-up reason is kept, so a test can check both that one happened and that only one
    // did.
    void GiveUp(int reason) override { giveUps.push_back(reason); }

    // Swapping hands back everything sent so far and leaves the record empty, so each check sees
    // only what was sent since the previous take.
    std::vector<SentPdu> TakeSent() {
        std::vector<SentPdu> out;
        out.swap(sent);
        return out;
    }
    std::vector<SentPdu> sent;
    std::vector<std::string> delivered;
    std::vector<int> giveUps;
};

// Builds a plain data PDU on the heap with the given number and body; m_payloadLen is a WORD,
// which the bodies here, a few thousand bytes at most, fit.
CTPPduRUDPData* Piece(DWORD seq, const std::string& body) {
    auto* pdu = new CTPPduRUDPData(TP_PDU_RUDP_DATA);
    pdu->m_seq = seq;
    CDataPackage data(static_cast<DWORD>(body.size()), body.data(), 0, static_cast<DWORD>(body.size()));
    pdu->SetData(data);
    pdu->m_payloadLen = static_cast<WORD>(body.size());
    return pdu;
}

// Builds the first piece of a split message: m_wholeLen announces the whole message length, and
// the following numbers, built with Piece, carry the rest.
CTPPduRUDPData* First(DWORD seq, DWORD total, const std::string& body) {
    auto* pdu = new CTPPduRUDPDataSplitFirst();
    pdu->m_seq = seq;
    pdu->m_wholeLen = total;
    CDataPackage data(static_cast<DWORD>(body.size()), body.data(), 0, static_cast<DWORD>(body.size()));
    pdu->SetData(data);
    pdu->m_payloadLen = static_cast<WORD>(body.size());
    return pdu;
}

class RecvBufferFixture : public ThreadManagerFixture {
protected:
    // The clock is installed before the base setup and removed only after the base teardown, so it
    // is in place for the whole life of the thread fixture.
    void SetUp() override {
        SetMonotonicSourceForTest(&RecvBufClock);
        ThreadManagerFixture::SetUp();
    }
    void TearDown() override {
        ThreadManagerFixture::TearDown();
        SetMonotonicSourceForTest(nullptr);
    }
    // Moves the clock by ms milliseconds and then beats m_main, which is what lets the channel
    // buffer's timers run in the ordered-mode test.
    void Step(int64_t ms) {
        g_recvBufUs += ms * 1000;
        m_main->HeartBeat();
    }
    // Feeds a channel data PDU for channel 1 built on the stack, unlike Piece and First, which
    // hand over heap PDUs.
    void Channel(CUdpRecvBufferRTT& buffer, DWORD seq, const std::string& body) {
        CDataPackage data(static_cast<DWORD>(body.size()), body.data(), 0, static_cast<DWORD>(body.size()));
        CTPPduRUDPChannelData pdu(seq, 1, data);
        buffer.RecvData(&pdu);
    }
    RecvOwner m_owner;
};

} // namespace udp_recv_buffer_test

using namespace udp_recv_buffer_test;

// Piece 2 is held while 1 is missing; when 1 arrives, 1 and 2 follow in order, nothing stays held
// and the next expected number is 3. A null PDU is refused with RV_ERROR_INVALID_ARG.
TEST_F(RecvBufferFixture, StreamReordersAndDeliversOnce) {
    CUdpRecvBuffer buffer(&m_owner);
    EXPECT_EQ(buffer.RecvData(nullptr), RV_ERROR_INVALID_ARG);
    buffer.RecvData(Piece(0, "a"));
    buffer.RecvData(Piece(2, "c"));
    EXPECT_EQ(m_owner.delivered, std::vector<std::string>{"a"});
    EXPECT_EQ(buffer.GetHeldCount(), 1u);
    buffer.RecvData(Piece(1, "b"));
    EXPECT_EQ(m_owner.delivered, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(buffer.GetHeldCount(), 0u);
    EXPECT_EQ(buffer.GetNextSN(), 3u);
}

// The announced 3000 bytes equal 1360 + 1360 + 280, so the message is whole only once all three
// pieces are in, even though piece 2 arrives before piece 1.
TEST_F(RecvBufferFixture, SplitMessageIsDeliveredWholeOnce) {
    CUdpRecvBuffer buffer(&m_owner);
    const std::string a(1360, 'x'), b(1360, 'y'), c(280, 'z');
    buffer.RecvData(First(0, 3000, a));
    buffer.RecvData(Piece(2, c));
    buffer.RecvData(Piece(1, b));
    ASSERT_EQ(m_owner.delivered.size(), 1u);
    EXPECT_EQ(m_owner.delivered[0], a + b + c);
}

// Piece 5 is still held when it comes again and logs the "data2" line; piece 0 was already
// delivered and logs the plain line; both count as repeats and neither is delivered again.
TEST_F(RecvBufferFixture, DuplicatesAreDroppedWithTheirLogLines) {
    CUdpRecvBuffer buffer(&m_owner);
    buffer.RecvData(Piece(0, "a"));
    buffer.RecvData(Piece(5, "f"));
    testing::internal::CaptureStderr();
    buffer.RecvData(Piece(5, "f"));
    buffer.RecvData(Piece(0, "a"));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("re-receive data2, sn=5"), std::string::npos);
    EXPECT_NE(log.find("re-receive data, sn=0"), std::string::npos);
    EXPECT_EQ(buffer.GetRepeatCount(), 2u);
    EXPECT_EQ(m_owner.delivered, std::vector<std::string>{"a"});
}

TEST_F(RecvBufferFixture, NackListsTheGapOnlyOnceTheIntervalPassedAndAtMostSeventeen) {
    CUdpRecvBuffer buffer(&m_owner);
    for (DWORD i = 0; i < 10; ++i)
        buffer.RecvData(Piece(i, "p"));
    buffer.RecvData(Piece(12, "p"));
    m_owner.TakeSent();
    // 299 ms after the gap appeared is still too soon; one more millisecond brings the NACK, sent
    // on channel 0, listing 10 and 11, the numbers between 9 and 12.
    g_recvBufUs += 299 * 1000;
    buffer.CheckRequest(0);
    EXPECT_TRUE(m_owner.TakeSent().empty()) << "asked too recently";
    g_recvBufUs += 1000;
    buffer.CheckRequest(0);
    auto sent = m_owner.TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, TP_PDU_NACK);
    EXPECT_EQ(sent[0].channel, 0);
    EXPECT_EQ(sent[0].list, (std::vector<DWORD>{10, 11}));

    // Pieces 0 and 41 leave the forty numbers 1 to 40 missing, but the NACK carries only the first
    // seventeen, 1 to 17.
    CUdpRecvBuffer wide(&m_owner);
    wide.RecvData(Piece(0, "p"));
    wide.RecvData(Piece(41, "p"));
    m_owner.TakeSent();
    g_recvBufUs += 400 * 1000;
    wide.CheckRequest(0);
    sent = m_owner.TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].list.size(), 17u);
    EXPECT_EQ(sent[0].list.front(), 1u);
    EXPECT_EQ(sent[0].list.back(), 17u);
}

// One 1000-byte piece sends nothing by itself; CheckRequest(1) then sends an ACK with 1, the next
// expected number.
TEST_F(RecvBufferFixture, AckAfterEightKilobytesOrOnTheTick) {
    CUdpRecvBuffer buffer(&m_owner);
    buffer.RecvData(Piece(0, std::string(1000, 'a')));
    EXPECT_TRUE(m_owner.TakeSent().empty()) << "a receive with little delivered sends nothing";
    buffer.CheckRequest(1);
    auto sent = m_owner.TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, TP_PDU_ACK);
    EXPECT_EQ(sent[0].seq, 1u) << "the next expected number";
    // Pieces 1 to 8 add 8000 bytes after that ACK; exactly one further ACK comes, carrying 9, the
    // number after the last piece.
    for (DWORD i = 1; i < 9; ++i)
        buffer.RecvData(Piece(i, std::string(1000, 'a')));
    sent = m_owner.TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, TP_PDU_ACK);
    EXPECT_EQ(sent[0].seq, 9u);
}

// Pieces 0 and 3 leave the gap 1 and 2. The checks come 0.5 s, 119.5 s and 121.5 s after it
// appeared: at 119.5 s nothing gives up, at 121.5 s the owner gets RV_NET_ERROR_RUDP_GAVE_UP.
TEST_F(RecvBufferFixture, SameGapOfTwoForTwoMinutesGivesUpAndOneMissingNever) {
    CUdpRecvBuffer two(&m_owner);
    two.RecvData(Piece(0, "p"));
    two.RecvData(Piece(3, "p"));
    g_recvBufUs += 500 * 1000;
    two.CheckRequest(0);
    g_recvBufUs += 119000 * 1000;
    two.CheckRequest(0);
    EXPECT_TRUE(m_owner.giveUps.empty());
    g_recvBufUs += 2000 * 1000;
    two.CheckRequest(0);
    EXPECT_EQ(m_owner.giveUps, std::vector<int>{RV_NET_ERROR_RUDP_GAVE_UP});

    m_owner.giveUps.clear();
    // Pieces 0 and 2 leave only 1 missing; five checks a minute apart, up to 300 s, still give up
    // nothing.
    CUdpRecvBuffer one(&m_owner);
    one.RecvData(Piece(0, "p"));
    one.RecvData(Piece(2, "p"));
    for (int i = 0; i < 5; ++i) {
        g_recvBufUs += 60000 * 1000;
        one.CheckRequest(0);
    }
    EXPECT_TRUE(m_owner.giveUps.empty());
}

TEST_F(RecvBufferFixture, PiecesFarAheadAndOversizedMessagesHoldNothing) {
    // The checks below show a window of 4096 and a message maximum of 4000: with 0 expected, 4096
    // lies just outside the window and 4095 just inside it.
    CUdpRecvBuffer buffer(&m_owner, 4096, 4000);
    buffer.RecvData(Piece(4096, "far"));
    EXPECT_EQ(buffer.GetHeldCount(), 0u) << "beyond the window";
    buffer.RecvData(Piece(4095, "near"));
    EXPECT_EQ(buffer.GetHeldCount(), 1u);

    CUdpRecvBuffer sized(&m_owner, 4096, 4000);
    // 5000 announced is above 4000, so neither the first piece nor piece 1 is kept or delivered.
    sized.RecvData(First(0, 5000, std::string(1000, 'L')));
    sized.RecvData(Piece(1, std::string(1000, 'L')));
    EXPECT_TRUE(m_owner.delivered.empty()) << "a total above the maximum is refused with its pieces";
    // Overshoot: announced 100, pieces of 60 + 60.
    sized.RecvData(First(2, 100, std::string(60, 'o')));
    sized.RecvData(Piece(3, std::string(60, 'o')));
    // 60 + 60 already passes the announced 100, so this last piece of the message goes too.
    sized.RecvData(Piece(4, std::string(10, 'o')));
    EXPECT_TRUE(m_owner.delivered.empty()) << "an overshot message and its rest are dropped";
    // 2 + 2 bytes match the announced 4, and a plain Piece that follows no split stands alone as a
    // whole message.
    sized.RecvData(First(5, 4, "ab"));
    sized.RecvData(Piece(6, "cd"));
    sized.RecvData(Piece(7, "single"));
    EXPECT_EQ(m_owner.delivered, (std::vector<std::string>{"abcd", "single"}));
}

// Without ordering, pieces 3, 1 and 2 reach the sink in arrival order; 2 coming again logs "recv
// less sn=2" and is not passed on.
TEST_F(RecvBufferFixture, ChannelImmediateModePassesEveryPieceAtOnce) {
    CUdpRecvBufferRTT buffer(&m_owner);
    Channel(buffer, 3, "three");
    Channel(buffer, 1, "one");
    Channel(buffer, 2, "two");
    EXPECT_EQ(m_owner.delivered, (std::vector<std::string>{"three", "one", "two"}));
    testing::internal::CaptureStderr();
    Channel(buffer, 2, "two");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("recv less sn=2"), std::string::npos);
    EXPECT_EQ(m_owner.delivered.size(), 3u);
}

// With a 1000 ms maximum wait and one number missing, p2 waits half of it: it is not out at 300 ms
// but is at the 600 ms heartbeat, the first after 500 ms, and 1 counts as missed and stays
// skipped.
TEST_F(RecvBufferFixture, ChannelOrderedModeWaitsHalfOrTheWholeMaximum) {
    CUdpRecvBufferRTT one(&m_owner);
    one.SetOrdered(true);
    one.SetMaxWait(1000);
    Channel(one, 0, "p0");
    Channel(one, 2, "p2");
    EXPECT_EQ(m_owner.delivered, std::vector<std::string>{"p0"});
    Step(300);
    EXPECT_EQ(m_owner.delivered.size(), 1u);
    Step(300);
    EXPECT_EQ(m_owner.delivered, (std::vector<std::string>{"p0", "p2"})) << "first tick after 500 ms";
    EXPECT_EQ(one.GetMissCount(), 1u);
    Channel(one, 1, "late");
    EXPECT_EQ(m_owner.delivered.size(), 2u) << "skipped for good";

    m_owner.delivered.clear();
    CUdpRecvBufferRTT two(&m_owner);
    two.SetOrdered(true);
    two.SetMaxWait(1000);
    // With 1 and 2 missing, q3 waits the whole 1000 ms: still held at 900 ms, delivered at the
    // 1200 ms heartbeat, with both counted as missed. 4097 lies beyond the window from 1, so only
    // q3 is saved.
    Channel(two, 0, "q0");
    Channel(two, 3, "q3");
    Channel(two, 4096 + 1, "far");
    EXPECT_EQ(two.GetSavedCount(), 1u) << "beyond the window";
    Step(300);
    Step(300);
    Step(300);
    EXPECT_EQ(m_owner.delivered, std::vector<std::string>{"q0"}) << "two missing: waits the whole maximum";
    Step(300);
    EXPECT_EQ(m_owner.delivered, (std::vector<std::string>{"q0", "q3"}));
    EXPECT_EQ(two.GetMissCount(), 2u);
}

// The clock moves 2 s first, so the first channel piece at once sends an ACK on channel 1 with 0,
// the last number passed on; a second piece within the same second sends nothing, and SendAck 1001
// ms later reports 1.
TEST_F(RecvBufferFixture, ChannelAcknowledgesAfterASecondWithoutSending) {
    CUdpRecvBufferRTT buffer(&m_owner);
    g_recvBufUs += 2000 * 1000; // more than a second since the (never) last send
    Channel(buffer, 0, "a");
    auto sent = m_owner.TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, TP_PDU_ACK);
    EXPECT_EQ(sent[0].channel, 1);
    EXPECT_EQ(sent[0].seq, 0u);
    Channel(buffer, 1, "b");
    EXPECT_TRUE(m_owner.TakeSent().empty()) << "within a second of the last";
    g_recvBufUs += 1001 * 1000;
    buffer.SendAck();
    sent = m_owner.TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].seq, 1u) << "the last number passed on";
}
