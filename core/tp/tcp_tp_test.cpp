// TP over TCP driven by hand on the main task thread: a recording lower
// transport stands for TCP, a stand-in lower connector and acceptor deliver
// it, the PDUs are typed in as bytes and time is a frozen clock stepped by
// the test. Covers the handshake rules, invalid PDUs, the budget, the probes,
// the options and the time limits without any wall-clock wait.
#include "core/tp/tcp_tp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/base/data_package.h"
#include "core/base/result_codes.h"
#include "core/base/time_value.h"
#include "core/net/net_address.h"
#include "core/tp/tp_connector_acceptor.h"
#include "core/tp/tp_test_util.h"
#include "testing/thread_test_util.h"

namespace tcp_tp_test {

using tp_test::Bytes;
using tp_test::FrozenClock;
using tp_test::RecordingLower;
using tp_test::StubAcceptor;
using tp_test::StubConnector;
using tp_test::UserSink;

// Every test runs on the main thread's loop and advances only through HeartBeat calls. m_lower
// records each written byte and any disconnect with its reason.
class TcpTPFixture : public ThreadManagerFixture {
protected:
    void SetUp() override {
        // Installed before the thread manager is set up, so that setup already reads the frozen
        // clock.
        FrozenClock::Install();
        ThreadManagerFixture::SetUp();
        // Tick 0 reads as "nothing received yet": start one second in.
        FrozenClock::AdvanceMs(1000);
        m_lower = new RecordingLower();
    }
    void TearDown() override {
        // User-held connections are closed and any pending connect is cancelled before the final
        // beats, so posted work runs while the thread manager still exists.
        for (auto& c : m_user.conns)
            c->Disconnect(0);
        m_user.conns.clear();
        if (m_connector) {
            m_connector->CancelConnect();
            m_connector = nullptr;
        }
        Beat();
        m_lower = nullptr;
        ThreadManagerFixture::TearDown();
        // Restores the default time source once the thread manager is gone.
        SetMonotonicSourceForTest(nullptr);
    }
    void Step(int64_t ms) {
        // Moves the clock first, then beats, so every timer due at the new time fires in this
        // step.
        FrozenClock::AdvanceMs(ms);
        Beat();
    }
    void Beat() {
        // Three heartbeats, so that work posted during one heartbeat can still run in the same
        // beat.
        for (int i = 0; i < 3; ++i)
            m_main->HeartBeat();
    }
    // Feeds bytes to the connection as its lower transport would.
    void Feed(CTPBase* conn, const std::string& bytes) {
        CDataPackage pkg(static_cast<DWORD>(bytes.size()), bytes.data(), 0, static_cast<DWORD>(bytes.size()));
        // m_lower is passed as the transport, matching what the connection stored as its lower
        // transport.
        conn->OnReceive(pkg, m_lower.Get());
    }
    // A client whose TCP connect succeeded: the ConnReq is out.
    CTcpTPClient* StartClient(const std::string& id = "") {
        m_stubConnector = new StubConnector();
        m_connector = new CTPConnectorT<CTcpTPClient>(m_stubConnector.Get(), kTPConnTypeTcp);
        // AsyncConnect hands the new client to the stub connector as its sink. The test then plays
        // the TCP connect's success itself.
        m_connector->AsyncConnect(&m_user, CNetAddress("127.0.0.1", 1), nullptr, id, nullptr);
        auto* client = static_cast<CTcpTPClient*>(m_stubConnector->m_sink);
        client->OnConnectIndication(RV_OK, m_lower.Get(), m_stubConnector.Get());
        return client;
    }
    CTcpTPClient* OpenClient() {
        CTcpTPClient* client = StartClient();
        // A ConnResp with result 0 (type 1, four zero bytes). The wire length is then marked so
        // later checks see only what follows the handshake.
        Feed(client, Bytes({1, 0, 0, 0, 0}));
        EXPECT_EQ(m_user.results, std::vector<int>{RV_OK});
        m_mark = m_lower->wire.size();
        return client;
    }
    // A server over the recording transport, waiting for its ConnReq.
    CTcpTPServer* StartServer() {
        m_stubAcceptor = new StubAcceptor();
        // For each accepted connection the sink template builds a server. That server becomes the
        // recording transport's sink, which is how the test finds it.
        m_acceptor = new CTPAcceptorT<CTcpTPServer>(
            m_stubAcceptor.Get(), new CTPAcceptorSinkT<CTcpTPServer>(), kTPConnTypeTcp, LB_LEAST_LOAD);
        EXPECT_EQ(m_acceptor->StartListen(&m_user, CNetAddress("127.0.0.1", 0)), RV_OK);
        m_stubAcceptor->m_sink->OnConnectIndication(RV_OK, m_lower.Get(), m_stubAcceptor.Get());
        return static_cast<CTcpTPServer*>(m_lower->m_sink);
    }

    CSmartPointer<RecordingLower> m_lower;
    CSmartPointer<StubConnector> m_stubConnector;
    CSmartPointer<CTPConnectorT<CTcpTPClient>> m_connector;
    CSmartPointer<StubAcceptor> m_stubAcceptor;
    CSmartPointer<CTPAcceptorT<CTcpTPServer>> m_acceptor;
    UserSink m_user;
    // Wire offset where the bytes under test begin.
    size_t m_mark = 0;
};

} // namespace tcp_tp_test

using namespace tcp_tp_test;

TEST_F(TcpTPFixture, ClientSendsItsIdAndIsReportedOnceAtTheFirstConnResp) {
    CTcpTPClient* client = StartClient("ab");
    // ConnReq layout: type 0, the id length, then the id bytes.
    EXPECT_EQ(m_lower->wire, Bytes({0, 2, 'a', 'b'}));
    EXPECT_TRUE(m_user.results.empty());
    // Two ConnResps in one delivery; only the first leads to a report.
    Feed(client, Bytes({1, 0, 0, 0, 0, 1, 0, 0, 0, 0}));
    EXPECT_EQ(m_user.results, std::vector<int>{RV_OK}) << "a second ConnResp is ignored";
    EXPECT_EQ(client->GetStatus(), CS_OPEN);
    DWORD type = 0;
    EXPECT_EQ(client->GetOption(TP_OPT_TRANSPORT_TRAN_TYPE, &type), RV_OK);
    EXPECT_EQ(type, 0x10001u);
}

TEST_F(TcpTPFixture, ClientWithAControlByteIdSendsNothing) {
    // The id starts with byte 0x05, so the client refuses it before encoding and no ConnReq goes
    // out.
    StartClient(std::string("\x05") + "abc");
    EXPECT_TRUE(m_lower->wire.empty());
}

TEST_F(TcpTPFixture, RefusingConnRespIsTheConnectResult) {
    CTcpTPClient* client = StartClient();
    // The ConnResp's result is 0x2718 in little-endian order, i.e. 10008. That becomes the connect
    // result; no connection reaches the user and TCP is closed.
    Feed(client, Bytes({1, 0x18, 0x27, 0, 0}));
    EXPECT_EQ(m_user.results, std::vector<int>{10008});
    EXPECT_TRUE(m_user.conns.empty());
    EXPECT_TRUE(m_lower->disconnected);
}

TEST_F(TcpTPFixture, MessageAboveTheMaximumIsRefusedBeforeItLeaves) {
    CTcpTPClient* client = OpenClient();
    // One byte over kTPDefaultMaxMessageSize. Nothing is sent and the package keeps its full
    // length.
    std::string body(kTPDefaultMaxMessageSize + 1, 'm');
    CDataPackage msg(static_cast<DWORD>(body.size()), body.data(), 0, static_cast<DWORD>(body.size()));
    EXPECT_EQ(client->SendData(msg), RV_ERROR_INVALID_ARG);
    EXPECT_EQ(m_lower->SentSince(m_mark), 0u);
    EXPECT_EQ(msg.GetPackageLength(), body.size());
}

TEST_F(TcpTPFixture, WritableLowerTransportDuringTheHandshakeOpensNothing) {
    CTcpTPClient* client = StartClient();
    // OnSend during the handshake must not open the session; data stays refused until the
    // ConnResp.
    client->OnSend(m_lower.Get());
    EXPECT_EQ(client->GetStatus(), CS_CONNECTED);
    CDataPackage msg(2, "hi", 0, 2);
    EXPECT_EQ(client->SendData(msg), RV_ERROR_INVALID_STATE);
    Feed(client, Bytes({1, 0, 0, 0, 0}));
    EXPECT_EQ(client->GetStatus(), CS_OPEN);
    EXPECT_EQ(client->SendData(msg), RV_OK);
}

TEST_F(TcpTPFixture, HandshakeWithoutAnswerEndsWithTimeoutAtTheBound) {
    StartClient();
    // Still nothing at 59 s; by 60.5 s the timeout is reported and TCP is closed with the same
    // reason.
    Step(59000);
    EXPECT_TRUE(m_user.results.empty());
    Step(1500);
    EXPECT_EQ(m_user.results, std::vector<int>{RV_NET_ERROR_CONNECT_TIMEOUT});
    EXPECT_EQ(m_lower->disconnectReason, RV_NET_ERROR_CONNECT_TIMEOUT);
}

TEST_F(TcpTPFixture, CancelledHandshakeReportsNothingEver) {
    StartClient();
    // The cancel closes TCP and cancels the lower connect exactly once. Even past the 60 s bound,
    // no result arrives.
    m_connector->CancelConnect();
    EXPECT_TRUE(m_lower->disconnected);
    EXPECT_EQ(m_stubConnector->cancels, 1);
    Step(61000);
    EXPECT_TRUE(m_user.results.empty());
}

TEST_F(TcpTPFixture, CancelAfterTheHandshakeLeavesTheSessionOpen) {
    CTcpTPClient* client = OpenClient();
    // After open, the cancel leaves the client's session and transport alone.
    m_connector->CancelConnect();
    EXPECT_EQ(client->GetStatus(), CS_OPEN);
    EXPECT_FALSE(m_lower->disconnected);
}

TEST_F(TcpTPFixture, LostTransportDuringTheHandshakeIsConnectionLost) {
    CTcpTPClient* client = StartClient();
    // A loss before any ConnResp is reported as connection lost, not as the socket's own reason.
    client->OnDisconnect(RV_NET_ERROR_SOCKET, m_lower.Get());
    EXPECT_EQ(m_user.results, std::vector<int>{RV_NET_ERROR_CONNECTION_LOST});
}

TEST_F(TcpTPFixture, InvalidPdusEndTheSessionWithInvalidState) {
    struct Case {
        const char* name;
        bool server;
        bool open;
        std::string bytes;
    } cases[] = {
        {"conn resp at a server", true, true, Bytes({1, 0, 0, 0, 0})},
        {"conn req at a client", false, true, Bytes({0, 0})},
        {"type 8 on TCP", false, true, Bytes({8, 0, 0, 0, 0, 0, 0})},
        {"type 9 on TCP", true, true, Bytes({9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"type 10 on TCP", false, true, Bytes({10, 0, 0})},
        {"type 11 on TCP", false, true, Bytes({11, 0, 0, 0, 0, 0, 0})},
        {"type 14 on TCP", true, true, Bytes({14, 0, 0, 0, 0, 0, 0, 0})},
        {"type 15 on TCP", false, true, Bytes({15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"data before open", false, false, Bytes({4, 1, 'x'})},
        {"over-long large data", false, true, Bytes({5, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"type 200", true, true, Bytes({200})},
    };
    // Each case builds a fresh transport, user sink and connection. A server case first opens its
    // session with an empty ConnReq.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_user = UserSink();
        m_lower = new RecordingLower();
        // Dropping the previous case's connector lets StartClient make a new one.
        m_connector = nullptr;
        CTPBase* conn = nullptr;
        if (c.server) {
            conn = StartServer();
            Feed(conn, Bytes({0, 0}));
        } else {
            // The "data before open" case uses a client that is still in its handshake.
            conn = c.open ? static_cast<CTPBase*>(OpenClient()) : StartClient();
        }
        // stderr is captured so the log line naming the bad type can be checked.
        testing::internal::CaptureStderr();
        Feed(conn, c.bytes);
        const std::string log = testing::internal::GetCapturedStderr();
        const unsigned type = static_cast<unsigned char>(c.bytes[0]);
        // Types 16 and up expect the generic decoder message. Type 5, the over-long length, is
        // left out of the log check.
        if (type >= 16) {
            EXPECT_NE(log.find("invalid pdu type=" + std::to_string(type)), std::string::npos);
        } else if (type != 5) {
            EXPECT_NE(log.find("Invalid PDU type, byType=" + std::to_string(type)), std::string::npos);
        }
        EXPECT_TRUE(m_lower->disconnected);
        // An open session reports RV_ERROR_INVALID_STATE to the sink. One still in its handshake
        // reports connection lost as its connect result instead.
        if (c.open)
            EXPECT_EQ(m_user.reasons, std::vector<int>{RV_ERROR_INVALID_STATE});
        else
            EXPECT_EQ(m_user.results, std::vector<int>{RV_NET_ERROR_CONNECTION_LOST});
        // Clean-up inside the loop so that the next case starts with no connections, no listener
        // and no pending messages.
        for (auto& t : m_user.conns)
            t->Disconnect(0);
        m_user.conns.clear();
        if (m_acceptor) {
            m_acceptor->StopListen(0);
            m_acceptor = nullptr;
        }
        Beat();
    }
}

TEST_F(TcpTPFixture, ServerAnswersTheFirstValidConnReqAndReportsOnce) {
    CTcpTPServer* server = StartServer();
    // ConnReq with id "grp". The answer is a ConnResp with result 0.
    Feed(server, Bytes({0, 3, 'g', 'r', 'p'}));
    EXPECT_EQ(m_lower->wire, Bytes({1, 0, 0, 0, 0}));
    ASSERT_EQ(m_user.results, std::vector<int>{RV_OK});
    // A second ConnReq with another id is answered again, but it is not reported and does not
    // change the id.
    Feed(server, Bytes({0, 3, 'x', 'y', 'z'}));
    EXPECT_EQ(m_lower->wire, Bytes({1, 0, 0, 0, 0, 1, 0, 0, 0, 0})) << "answered again";
    EXPECT_EQ(m_user.results.size(), 1u) << "but reported once";
    std::string id;
    EXPECT_EQ(server->GetOption(TP_OPT_MULTICAST_ID, &id), RV_OK);
    EXPECT_EQ(id, "grp") << "the id stays the first one";
    DWORD strategy = 0;
    EXPECT_EQ(server->GetOption(TP_OPT_LB_STRATEGY, &strategy), RV_OK);
    EXPECT_EQ(strategy, static_cast<DWORD>(LB_LEAST_LOAD));
    m_acceptor->StopListen(0);
}

TEST_F(TcpTPFixture, ServerGivenAControlByteIdNeverAnswersAndGoesAfterSixtySeconds) {
    CTcpTPServer* server = StartServer();
    // An id starting with byte 1 fails the control-byte check: no answer and no report.
    Feed(server, Bytes({0, 2, 1, 'x'}));
    EXPECT_TRUE(m_lower->wire.empty());
    EXPECT_TRUE(m_user.results.empty());
    // The reference count is sampled to show later that the server released its transport when it
    // went away.
    const DWORD refsBefore = m_lower->GetReference();
    // The 60 s wait for a ConnReq: still connected at 59 s, gone by 61 s.
    Step(59000);
    EXPECT_FALSE(m_lower->disconnected);
    Step(2000);
    EXPECT_TRUE(m_lower->disconnected) << "the server deleted itself";
    EXPECT_LT(m_lower->GetReference(), refsBefore) << "and let go of its transport";
    m_acceptor->StopListen(0);
}

TEST_F(TcpTPFixture, BudgetSendsOneShareASecondAndOnSendFollowsTheLastOne) {
    CTcpTPClient* client = OpenClient();
    DWORD budget = 1000;
    // A budget of 1000 bytes per second. SendData takes the whole 3000-byte message (returns OK
    // and empties the package), but only 1000 bytes leave now.
    ASSERT_EQ(client->SetOption(TP_OPT_BANDWIDTH, &budget), RV_OK);
    const std::string body(3000, 'q');
    CDataPackage msg(3000, body.data(), 0, 3000);
    EXPECT_EQ(client->SendData(msg), RV_OK);
    EXPECT_EQ(msg.GetPackageLength(), 0u) << "the message is taken whole";
    EXPECT_EQ(m_lower->SentSince(m_mark), 1000u);
    CDataPackage second(1, "x", 0, 1);
    // While the queue holds data, any further send is refused with RV_ERROR_PARTIAL_DATA.
    EXPECT_EQ(client->SendData(second), RV_ERROR_PARTIAL_DATA);
    std::vector<size_t> perTick;
    for (int i = 0; i < 3; ++i) {
        Step(1000);
        perTick.push_back(m_lower->SentSince(m_mark));
    }
    // 3005 bytes in all (5-byte header plus 3000): 1000 at once, 1000 on each of the next two
    // ticks and the last 5 on the third.
    EXPECT_EQ(perTick, (std::vector<size_t>{1000, 1000, 5}));
    // The user hears OnSend once, after the final share has gone.
    EXPECT_EQ(m_user.sends, 1);
    // After the 2-byte ConnReq comes the large-data header: type 5 and a length of 0x0BB8 in
    // little-endian order, i.e. 3000.
    EXPECT_EQ(m_lower->wire.substr(2, 5), Bytes({5, 0xB8, 0x0B, 0, 0}));
}

TEST_F(TcpTPFixture, ZeroBudgetHoldsTheQueueWhileKeepAlivesGoOut) {
    CTcpTPClient* client = OpenClient();
    DWORD budget = 0;
    // With nothing queued, a zero budget still lets the 1-byte keep-alive out. Once a message is
    // queued, nothing at all leaves for the next 30 s.
    ASSERT_EQ(client->SetOption(TP_OPT_BANDWIDTH, &budget), RV_OK);
    Step(20000);
    EXPECT_EQ(m_lower->wire.substr(m_mark), "\x03") << "a keep-alive with nothing queued";
    m_mark = m_lower->wire.size();
    CDataPackage msg(1, "x", 0, 1);
    EXPECT_EQ(client->SendData(msg), RV_OK);
    Step(30000);
    EXPECT_EQ(m_lower->SentSince(m_mark), 0u) << "nothing leaves, not even a keep-alive behind the queue";
}

TEST_F(TcpTPFixture, PartlyTakenAnswerStaysQueuedUntilOnSend) {
    CTcpTPClient* client = OpenClient();
    m_lower->takeLimit = 2;
    // The transport takes only 2 of the 5 answer bytes; the rest must wait in the queue for
    // OnSend.
    Feed(client, Bytes({6, 1, 2, 3, 4})); // RTT request: answered through the queue
    m_lower->takeLimit = 0xFFFFFFFF;
    client->OnSend(m_lower.Get());
    // The full answer: type 7 echoing the request's four bytes.
    EXPECT_EQ(m_lower->wire.substr(m_mark), Bytes({7, 1, 2, 3, 4}));
}

TEST_F(TcpTPFixture, KeepAliveThenProbesOnTheTick) {
    CTcpTPClient* client = OpenClient();
    // Ten seconds with nothing sent produce exactly one keep-alive byte.
    Step(10000);
    EXPECT_EQ(m_lower->wire.substr(m_mark), "\x03") << "a keep-alive within two intervals";
    BYTE on = 1;
    // Turning on TP_OPT_RTT2 makes the tick send probes instead of keep-alives.
    ASSERT_EQ(client->SetOption(TP_OPT_RTT2, &on), RV_OK);
    m_mark = m_lower->wire.size();
    Step(10000);
    ASSERT_GT(m_lower->wire.size(), m_mark);
    EXPECT_EQ(m_lower->wire[m_mark], TP_PDU_RTT2_REQ) << "something was sent since the last byte-count reply";
    const std::string req = m_lower->wire.substr(m_mark, 9);
    // The reply (peer's received total = what we sent) settles the marks.
    const DWORD total = client->GetSendTotal();
    std::string resp = req;
    resp[0] = TP_PDU_RTT2_RESP;
    // The reply carries our send total in little-endian order at offset 5, so the peer appears to
    // have received everything.
    for (int i = 0; i < 4; ++i)
        resp[5 + i] = static_cast<char>((total >> (8 * i)) & 0xFF);
    Feed(client, resp);
    m_mark = m_lower->wire.size();
    Step(10000);
    ASSERT_GT(m_lower->wire.size(), m_mark);
    // Nothing new has been sent since that reply, so the next tick sends a plain RTT request.
    EXPECT_EQ(m_lower->wire[m_mark], TP_PDU_RTT_REQ);
}

TEST_F(TcpTPFixture, RoundTripSampleReplacesOnARiseOrAClearFall) {
    CTcpTPClient* client = OpenClient();
    // Feeds an RTT answer whose tick lies ms in the past and reads back the current RTT.
    auto sample = [&](DWORD ms) {
        const DWORD tick = get_tick_count() - ms;
        Feed(client, Bytes({7, static_cast<int>(tick & 0xFF), static_cast<int>((tick >> 8) & 0xFF),
                            static_cast<int>((tick >> 16) & 0xFF), static_cast<int>(tick >> 24)}));
        DWORD rtt = 0;
        client->GetOption(TP_OPT_CURRENT_RTT, &rtt);
        return rtt;
    };
    struct Case {
        DWORD sample;
        DWORD expected;
    } cases[] = {{80, 80}, {40, 50}, {20, 20}, {50, 50}};
    for (const Case& c : cases) {
        // Two 50 ms samples bring the value back to 50 before each case.
        sample(50);
        ASSERT_EQ(sample(50), 50u);
        EXPECT_EQ(sample(c.sample), c.expected) << c.sample << " over 50";
    }
    // A request is answered with the same tick.
    m_mark = m_lower->wire.size();
    Feed(client, Bytes({6, 9, 8, 7, 6}));
    EXPECT_EQ(m_lower->wire.substr(m_mark), Bytes({7, 9, 8, 7, 6}));
}

TEST_F(TcpTPFixture, ByteCountReplyGivesTheLossRates) {
    CTcpTPClient* client = OpenClient();
    DWORD rate = 0;
    // With probing off, both loss rates are unavailable.
    EXPECT_EQ(client->GetOption(TP_OPT_LOSS_RATE, &rate), RV_ERROR_NOT_OPEN) << "probing off";
    EXPECT_EQ(client->GetOption(TP_OPT_RECENT_LOSS_RATE, &rate), RV_ERROR_NOT_OPEN);
    EXPECT_EQ(client->GetOption(TP_OPT_1025, &rate), RV_ERROR_NOT_IMPLEMENTED);
    BYTE on = 1;
    ASSERT_EQ(client->SetOption(TP_OPT_RTT2, &on), RV_OK);
    // ConnReq (2) + large-data header (5) + 9993 = 10000 bytes sent.
    const std::string body(9993, 'd');
    CDataPackage msg(9993, body.data(), 0, 9993);
    ASSERT_EQ(client->SendData(msg), RV_OK);
    ASSERT_EQ(client->GetSendTotal(), 10000u);
    const DWORD tick = get_tick_count();
    // Byte-count reply (type 13): the echoed tick, then the peer's received total 9000, each in
    // little-endian order.
    std::string resp = Bytes({13});
    for (DWORD v : {tick, DWORD{9000}})
        for (int i = 0; i < 4; ++i)
            resp += static_cast<char>((v >> (8 * i)) & 0xFF);
    Feed(client, resp);
    EXPECT_EQ(client->GetOption(TP_OPT_LOSS_RATE, &rate), RV_OK);
    // 9000 of 10000 bytes received, i.e. 1000 missing, gives 10. The recent rate is the same on
    // this first reply.
    EXPECT_EQ(rate, 10u);
    EXPECT_EQ(client->GetOption(TP_OPT_RECENT_LOSS_RATE, &rate), RV_OK);
    EXPECT_EQ(rate, 10u);
}

TEST_F(TcpTPFixture, KeepAliveIntervalAboveSixtyFiveSecondsIsKept) {
    CTcpTPClient* client = OpenClient();
    WORD seconds = 70;
    ASSERT_EQ(client->SetOption(TP_OPT_KEEPALIVE_INTERVAL, &seconds), RV_OK);
    WORD back = 0;
    ASSERT_EQ(client->GetOption(TP_OPT_KEEPALIVE_INTERVAL, &back), RV_OK);
    // 70 is read back unchanged even though it is above 65.
    EXPECT_EQ(back, 70);
    // The tick keeps its 10 s period; a keep-alive is due only 70 s after the last send.
    Step(60000);
    EXPECT_EQ(m_lower->SentSince(m_mark), 0u);
    Step(20000);
    EXPECT_EQ(m_lower->wire.substr(m_mark), "\x03");
}

TEST_F(TcpTPFixture, SilentPeerIsDroppedAfterTwoMinutesByClientAndServer) {
    CTcpTPClient* client = OpenClient();
    (void)client;
    // Client half: no drop after 110 s of silence; by 130 s the drop has reached both the sink and
    // the transport as connection lost.
    Step(110000);
    EXPECT_TRUE(m_user.reasons.empty());
    Step(20000);
    EXPECT_EQ(m_user.reasons, std::vector<int>{RV_NET_ERROR_CONNECTION_LOST});
    EXPECT_EQ(m_lower->disconnectReason, RV_NET_ERROR_CONNECTION_LOST);

    m_user = UserSink();
    // Fresh sink and transport for the server half, which opens with an empty ConnReq.
    m_lower = new RecordingLower();
    CTcpTPServer* server = StartServer();
    Feed(server, Bytes({0, 0}));
    ASSERT_EQ(m_user.results, std::vector<int>{RV_OK});
    Step(130000);
    EXPECT_EQ(m_user.reasons, std::vector<int>{RV_NET_ERROR_CONNECTION_LOST});
    m_acceptor->StopListen(0);
}

TEST_F(TcpTPFixture, PeerDisconnectReasonReachesTheSinkAndOursReachesThePeer) {
    CTcpTPClient* client = OpenClient();
    // One delivery holds a 2-byte data PDU "hi" and a Disconn whose reason is 0x3039 in
    // little-endian order, i.e. 12345.
    Feed(client, Bytes({4, 2, 'h', 'i', 2, 0x39, 0x30, 0, 0}));
    EXPECT_EQ(m_user.messages, std::vector<std::string>{"hi"});
    EXPECT_EQ(m_user.reasons, std::vector<int>{12345});

    m_user = UserSink();
    m_lower = new RecordingLower();
    CTcpTPClient* other = OpenClient();
    // 777 is 0x0309, so the Disconn on the wire is type 2 followed by 09 03 00 00.
    other->Disconnect(777);
    EXPECT_EQ(m_lower->wire.substr(m_mark), Bytes({2, 0x09, 0x03, 0, 0}));
    EXPECT_TRUE(m_user.reasons.empty()) << "no callback for our own disconnect";
}

TEST_F(TcpTPFixture, OptionsSetFromAnotherThreadRunOnTheBoundThread) {
    CTcpTPClient* client = OpenClient();
    WORD seconds = 30;
    DWORD budget = 500;
    BYTE on = 1;
    // Options set from another thread are posted to the bound thread rather than applied at once.
    std::thread other([&] {
        EXPECT_EQ(client->SetOption(TP_OPT_KEEPALIVE_INTERVAL, &seconds), RV_OK);
        EXPECT_EQ(client->SetOption(TP_OPT_BANDWIDTH, &budget), RV_OK);
        EXPECT_EQ(client->SetOption(TP_OPT_RTT2, &on), RV_OK);
    });
    other.join();
    DWORD rate = 0;
    EXPECT_EQ(client->GetOption(TP_OPT_LOSS_RATE, &rate), RV_ERROR_NOT_OPEN)
        << "not applied before its message ran";
    // One beat runs the posted option messages.
    Beat();
    EXPECT_EQ(client->GetOption(TP_OPT_LOSS_RATE, &rate), RV_OK);
    WORD back = 0;
    client->GetOption(TP_OPT_KEEPALIVE_INTERVAL, &back);
    EXPECT_EQ(back, 30);
    const std::string body(1200, 'b');
    CDataPackage msg(1200, body.data(), 0, 1200);
    EXPECT_EQ(client->SendData(msg), RV_OK);
    // With the 500-byte budget in place, only 500 of the message's bytes leave now.
    EXPECT_EQ(m_lower->SentSince(m_mark), 500u) << "the budget arrived";
}

TEST_F(TcpTPFixture, ConnReqEndsItsDeliveryAndAnEmptyDataPduGivesAnEmptyMessage) {
    CTcpTPServer* server = StartServer();
    // A ConnReq, then an empty data PDU (4, 0) and one carrying "x" in the same delivery; the data
    // PDUs wait.
    Feed(server, Bytes({0, 0, 4, 0, 4, 1, 'x'}));
    ASSERT_EQ(m_user.results, std::vector<int>{RV_OK});
    EXPECT_TRUE(m_user.messages.empty()) << "what follows a ConnReq waits for the next delivery";
    // An empty delivery releases the held PDUs: first the empty message, then "x".
    Feed(server, "");
    EXPECT_EQ(m_user.messages, (std::vector<std::string>{"", "x"}));
    m_acceptor->StopListen(0);
}
