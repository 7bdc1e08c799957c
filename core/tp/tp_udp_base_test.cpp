// The TP-over-UDP connection base over a recording datagram transport on the
// main task thread: delivery kinds and sizes, the dispatcher's rules, the
// send window's OnSend, probes and the closed-channel refusal.
#include "core/tp/tp_udp_base.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "core/base/result_codes.h"
#include "core/base/time_value.h"
#include "core/net/net_address.h"
#include "core/tp/tp_test_util.h"
#include "testing/thread_test_util.h"

namespace tp_udp_base_test {

using tp_test::Bytes;
using tp_test::FrozenClock;
using tp_test::RecordingLower;

// Records what the connection hands its user: each message flattened to a string, every OnSend and
// every disconnect reason, so the tests compare against what arrived, in order.
class UdpUser : public ITransportSink {
public:
    void OnReceive(CDataPackage& data, ITransport*) override { messages.push_back(data.FlattenPackage()); }
    void OnSend(ITransport*) override { ++sends; }
    void OnDisconnect(int reason, ITransport*) override { reasons.push_back(reason); }
    std::vector<std::string> messages;
    std::vector<int> reasons;
    int sends = 0;
};

// The base with the handshake done by hand.
class TestUdpConn : public CTPUdpBase {
public:
    // Skips the handshake: it attaches the recording lower transport with this connection as its
    // sink and sets CS_CONNECTED directly. Open() then moves to CS_OPEN, the only state in which
    // data is accepted.
    TestUdpConn(CThreadWrapper* thread, bool server, ITransport* lower) : CTPUdpBase(thread, "", server) {
        m_lowerTransport = lower;
        lower->OpenWithSink(this);
        m_status = CS_CONNECTED;
    }
    void Open() { m_status = CS_OPEN; }
    using CTPUdpBase::SendDisconn;
};

class UdpBaseFixture : public ThreadManagerFixture {
protected:
    void SetUp() override {
        // The frozen clock is installed before the thread manager and advanced 1 s, so tick counts
        // only move when a test calls AdvanceMs; the RTT test depends on this.
        FrozenClock::Install();
        ThreadManagerFixture::SetUp();
        FrozenClock::AdvanceMs(1000);
        m_lower = new RecordingLower(RecordingLower::kDatagram);
    }
    // Drops the connection first, then runs the main thread's heartbeat three times so work it
    // queued runs while the lower transport still exists. The clock source is reset last.
    void TearDown() override {
        m_conn = nullptr;
        for (int i = 0; i < 3; ++i)
            m_main->HeartBeat();
        m_lower = nullptr;
        ThreadManagerFixture::TearDown();
        SetMonotonicSourceForTest(nullptr);
    }
    // With open == false the connection stays in CS_CONNECTED, the handshaking state that the
    // handshake test feeds data to.
    TestUdpConn* Make(bool server, bool open) {
        m_conn = new TestUdpConn(m_main, server, m_lower.Get());
        m_conn->OpenWithSink(&m_user);
        if (open)
            m_conn->Open();
        return m_conn.Get();
    }
    // Feeds raw bytes to the connection as one datagram from the lower transport.
    void Receive(const std::string& datagram) {
        CDataPackage pkg(static_cast<DWORD>(datagram.size()), datagram.data(), 0,
                         static_cast<DWORD>(datagram.size()));
        m_conn->OnReceive(pkg, m_lower.Get());
    }
    // DF_RELIABLE with a nonzero ttl on channel 0 takes the reliable stream, which cuts the
    // message into numbered pieces. With ttl 0 it becomes plain data.
    int Reliable(const std::string& body) {
        CDataPackage pkg(static_cast<DWORD>(body.size()), body.data(), 0, static_cast<DWORD>(body.size()));
        return m_conn->SendDataByUDP(pkg, DF_RELIABLE, 60, 0);
    }

    CSmartPointer<RecordingLower> m_lower;
    CSmartPointer<TestUdpConn> m_conn;
    UdpUser m_user;
};

} // namespace tp_udp_base_test

using namespace tp_udp_base_test;

// At the default pack size of 1360, 3000 bytes become 1360 + 1360 + 280. The first piece has an
// 11-byte header and the later pieces have 7-byte headers.
TEST_F(UdpBaseFixture, ReliableMessagesAreCutIntoNumberedPiecesAndPlainDataIsBounded) {
    TestUdpConn* conn = Make(false, true);
    ASSERT_EQ(Reliable(std::string(3000, 'r')), RV_OK);
    auto sent = m_lower->Take();
    ASSERT_EQ(sent.size(), 3u);
    // Type 9, sequence 0 in four bytes, piece length 0x0550 = 1360, then whole length 0x0BB8 =
    // 3000, little-endian.
    EXPECT_EQ(sent[0].substr(0, 11), Bytes({9, 0, 0, 0, 0, 0x50, 0x05, 0xB8, 0x0B, 0, 0}));
    EXPECT_EQ(sent[0].size(), 11u + 1360);
    EXPECT_EQ(sent[1].substr(0, 7), Bytes({8, 1, 0, 0, 0, 0x50, 0x05}));
    EXPECT_EQ(sent[2].substr(0, 7), Bytes({8, 2, 0, 0, 0, 0x18, 0x01}));
    EXPECT_EQ(sent[2].size(), 7u + 280);
    ASSERT_EQ(Reliable(std::string(1360, 'r')), RV_OK);
    sent = m_lower->Take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0][0], TP_PDU_RUDP_DATA);
    std::string plain(1360, 'p');
    CDataPackage pkg(1360, plain.data(), 0, 1360);
    EXPECT_EQ(conn->SendData(pkg), RV_ERROR_INVALID_ARG);
    DWORD held = 0;
    EXPECT_EQ(conn->GetOption(TP_OPT_UDP_SEND_BUFFER_BYTES, &held), RV_OK);
    // The window counts encoded pieces, all still unacknowledged: 3000 + 11 + 7 + 7 for the first
    // message, plus 1360 + 7 for the single-piece second one.
    EXPECT_EQ(held, 3000u + 11 + 7 + 7 + 1360 + 7);
}

// The requested 2000 is capped at kMaxPackSize 1450, so 3000 splits into 1450 + 1450 + 100, still
// three pieces.
TEST_F(UdpBaseFixture, PacketSizeOptionIsCappedAndZeroTimeToLiveMeansPlainData) {
    TestUdpConn* conn = Make(false, true);
    WORD size = 2000;
    ASSERT_EQ(conn->SetOption(TP_OPT_UDP_MAX_PACK_SIZE, &size), RV_OK);
    ASSERT_EQ(Reliable(std::string(3000, 'r')), RV_OK);
    auto sent = m_lower->Take();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].size(), 11u + 1450);
    CDataPackage pkg(3, "abc", 0, 3);
    EXPECT_EQ(conn->SendDataByUDP(pkg, DF_RELIABLE, 0, 0), RV_OK);
    sent = m_lower->Take();
    ASSERT_EQ(sent.size(), 1u);
    // A plain data PDU: type 4, a length byte, then the bytes.
    EXPECT_EQ(sent[0], Bytes({4, 3, 'a', 'b', 'c'}));
}

// The first of the five datagrams is the disconnect, type 2 followed by four zero bytes. The user
// then gets RV_ERROR_INVALID_STATE.
TEST_F(UdpBaseFixture, DataWhileHandshakingSendsDisconnAndEndsWithInvalidState) {
    Make(false, false);
    Receive(Bytes({4, 1, 'x'}));
    auto sent = m_lower->Take();
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[0], Bytes({2, 0, 0, 0, 0}));
    EXPECT_EQ(m_user.reasons, std::vector<int>{RV_ERROR_INVALID_STATE});
}

// A connection response arriving at a server sends nothing back, but the session still ends with
// RV_ERROR_INVALID_STATE.
TEST_F(UdpBaseFixture, ConnRespAtAServerEndsWithoutDisconn) {
    Make(true, true);
    Receive(Bytes({1, 0, 0, 0, 0}));
    EXPECT_TRUE(m_lower->Take().empty());
    EXPECT_EQ(m_user.reasons, std::vector<int>{RV_ERROR_INVALID_STATE});
}

// The piece claims 0x10 = 16 payload bytes but only two follow, so the datagram is refused and
// nothing is delivered.
TEST_F(UdpBaseFixture, LengthRunningPastTheDatagramIsInvalid) {
    Make(false, true);
    Receive(Bytes({8, 0, 0, 0, 0, 0x10, 0, 'a', 'b'}));
    EXPECT_EQ(m_user.reasons, std::vector<int>{RV_ERROR_INVALID_STATE});
    EXPECT_TRUE(m_user.messages.empty());
}

// The type 6 probe is answered by a type 7 echoing its four bytes, and parsing then continues to
// the type 4 data in the same datagram.
TEST_F(UdpBaseFixture, ProbeAndDataInOneDatagramAreBothHandled) {
    Make(false, true);
    Receive(Bytes({6, 1, 2, 3, 4, 4, 2, 'h', 'i'}));
    EXPECT_EQ(m_lower->Take(), std::vector<std::string>{Bytes({7, 1, 2, 3, 4})});
    EXPECT_EQ(m_user.messages, std::vector<std::string>{"hi"});
}

// A type 13 answer carries two DWORDs, a tick 300 ms in the past and zero. Within the first minute
// it is ignored and the RTT stays at 50. After 61 s the same answer sets the RTT to 300.
TEST_F(UdpBaseFixture, ByteCountAnswerWithinAMinuteChangesNothing) {
    TestUdpConn* conn = Make(false, true);
    const DWORD tick = get_tick_count();
    std::string resp = Bytes({13});
    for (DWORD v : {tick - 300, DWORD{0}})
        for (int i = 0; i < 4; ++i)
            resp += static_cast<char>((v >> (8 * i)) & 0xFF);
    Receive(resp);
    DWORD rtt = 0;
    conn->GetOption(TP_OPT_CURRENT_RTT, &rtt);
    EXPECT_EQ(rtt, 50u) << "the first minute is not measured";
    FrozenClock::AdvanceMs(61000);
    const DWORD later = get_tick_count();
    resp = Bytes({13});
    for (DWORD v : {later - 300, DWORD{0}})
        for (int i = 0; i < 4; ++i)
            resp += static_cast<char>((v >> (8 * i)) & 0xFF);
    Receive(resp);
    conn->GetOption(TP_OPT_CURRENT_RTT, &rtt);
    EXPECT_EQ(rtt, 300u);
}

// Each 10000-byte message is 7 × 1360 + 480, so 8 pieces and 10060 encoded bytes. 26 messages hold
// 261560, still under 262144, so the 27th is accepted and takes the count to 271620. Every later
// send is refused with RV_ERROR_PARTIAL_DATA.
TEST_F(UdpBaseFixture, FullSendWindowRefusesAndTheDrainingAckGivesOneOnSend) {
    Make(false, true);
    int messages = 0;
    while (Reliable(std::string(10000, 'w')) == RV_OK)
        ++messages;
    EXPECT_EQ(messages, 27) << "the window is 256 KiB of encoded pieces";
    EXPECT_EQ(Reliable("x"), RV_ERROR_PARTIAL_DATA);
    // The peer expects everything up to the last piece: all acknowledged.
    Receive(Bytes({11, 0, 0xFF, 0xFF, 0, 0, 1}));
    // The repeated acknowledgement frees nothing more, so OnSend is reported only once.
    Receive(Bytes({11, 0, 0xFF, 0xFF, 0, 0, 1}));
    EXPECT_EQ(m_user.sends, 1);
    EXPECT_EQ(Reliable("x"), RV_OK);
}

// Type 14 and type 15 channel pieces are both delivered, in arrival order.
TEST_F(UdpBaseFixture, ChannelPiecesOfBothTypesReachTheUser) {
    Make(false, true);
    Receive(Bytes({14, 0, 0, 0, 0, 1, 0, 1, 'a'}));
    Receive(Bytes({15, 1, 0, 0, 0, 1, 0, 1, 9, 0, 0, 0, 'b'}));
    EXPECT_EQ(m_user.messages, (std::vector<std::string>{"a", "b"}));
}

// A channel message must fit one datagram: 1361 exceeds the default 1360. Channel 0 is refused
// with RV_ERROR_FAILURE. After SendDisconn, both the channel and the reliable stream answer
// RV_ERROR_NOT_OPEN.
TEST_F(UdpBaseFixture, ChannelRefusesLongMessagesAndSendsAfterDisconn) {
    TestUdpConn* conn = Make(false, true);
    std::string longer(1361, 'c');
    CDataPackage big(1361, longer.data(), 0, 1361);
    EXPECT_EQ(conn->SendDataByUDP(big, static_cast<DataFlag>(1), 100, 1), RV_ERROR_INVALID_ARG);
    CDataPackage small(1, "c", 0, 1);
    EXPECT_EQ(conn->SendDataByUDP(small, static_cast<DataFlag>(1), 100, 1), RV_OK);
    EXPECT_EQ(conn->SendDataByUDP(small, static_cast<DataFlag>(1), 100, 0), RV_ERROR_FAILURE);
    EXPECT_EQ(conn->SendDisconn(0), RV_OK);
    EXPECT_EQ(conn->SendDataByUDP(small, static_cast<DataFlag>(1), 100, 1), RV_ERROR_NOT_OPEN);
    EXPECT_EQ(Reliable("x"), RV_ERROR_NOT_OPEN);
}
