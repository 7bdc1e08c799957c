// TP over UDP client and server driven by hand on the main task thread over
// recording datagram transports and a frozen clock: ConnReq retries, lost
// ConnResps, the empty id, the late ConnReq, the silence rule and a lower
// transport that left its port. Then end to end through the transport
// manager on 127.0.0.1.
#include "core/tp/udp_tp.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/base/result_codes.h"
#include "core/base/singleton.h"
#include "core/base/time_value.h"
#include "core/net/manager/tp_mgr.h"
#include "core/net/net_address.h"
#include "core/net/net_test_util.h"
#include "core/net/thread/thread_proxy_acceptor.h"
#include "core/net/udp/udp_acceptor.h"
#include "core/net/udp/udp_port.h"
#include "core/tp/tp_connector_acceptor.h"
#include "core/tp/tp_factory.h"
#include "core/tp/tp_test_util.h"
#include "testing/peer_process.h"
#include "testing/thread_test_util.h"

namespace udp_tp_test {

using tp_test::FrozenClock;
using UdpWire = tp_test::RecordingLower;
using tp_test::StubAcceptor;
using tp_test::StubConnector;
using tp_test::UserSink;

// Builds a ConnReq as the client sends it: a zero byte, the id's length in one byte, then the id.
// For example, "room" gives 6 bytes: 0, 4, 'r', 'o', 'o', 'm'.
std::string ConnReq(const std::string& id) {
    return std::string(1, '\0') + static_cast<char>(id.size()) + id;
}

class UdpTPFixture : public ThreadManagerFixture {
protected:
    void SetUp() override {
        // The frozen clock is installed before the thread manager starts, then moved 1 s on, so
        // each test starts from a clock that is already past its start.
        FrozenClock::Install();
        ThreadManagerFixture::SetUp();
        FrozenClock::AdvanceMs(1000);
        // Each test gets a fresh recording transport that keeps every datagram sent through it and
        // whether it was disconnected.
        m_wire = new UdpWire(UdpWire::kDatagram);
    }
    void TearDown() override {
        // Teardown closes the user's connections, stops the listener and drops the test's
        // references. One Step then lets the resulting work run before the wire and the threads
        // go.
        for (auto& c : m_user.conns)
            c->Disconnect(0);
        m_user.conns.clear();
        if (m_acceptor)
            m_acceptor->StopListen(0);
        m_acceptor = nullptr;
        m_connector = nullptr;
        Step(1);
        m_wire = nullptr;
        ThreadManagerFixture::TearDown();
        // Clears the test monotonic source, so the next test starts without one.
        SetMonotonicSourceForTest(nullptr);
    }
    // The clock moves first, so timers due by the new time fire in the heartbeats; the extra
    // heartbeats also run work that those timers post.
    void Step(int64_t ms) {
        FrozenClock::AdvanceMs(ms);
        for (int i = 0; i < 3; ++i)
            m_main->HeartBeat();
    }
    // Hands the bytes to whatever sink the wire now has, that is the TP end that opened it, as if
    // they had come from the network.
    void Deliver(const std::string& bytes) {
        CDataPackage pkg(static_cast<DWORD>(bytes.size()), bytes.data(), 0, static_cast<DWORD>(bytes.size()));
        static_cast<ITransportSink*>(m_wire->m_sink)->OnReceive(pkg, m_wire.Get());
    }
    // The lower connect, still under way.
    void AskClient(const std::string& id) {
        // The stub connector keeps the sink that AsyncConnect passes down, so the lower connect
        // stays pending until a test completes it by hand.
        m_stubConnector = new StubConnector();
        m_connector = new CTPConnectorT<CUdpTPClient>(m_stubConnector.Get(), kTPConnTypeUdp);
        m_connector->AsyncConnect(&m_user, CNetAddress("127.0.0.1", 1), nullptr, id, nullptr);
    }
    void StartClient(const std::string& id) {
        AskClient(id);
        // Completing the lower connect with the wire makes the client send its first ConnReq at
        // once.
        m_stubConnector->m_sink->OnConnectIndication(RV_OK, m_wire.Get(), m_stubConnector.Get());
    }
    void StartServer() {
        // The stub acceptor's sink gets the wire as a new lower transport, which creates a server
        // that waits for a ConnReq.
        m_stubAcceptor = new StubAcceptor();
        m_acceptor = new CTPAcceptorT<CUdpTPServer>(
            m_stubAcceptor.Get(), new CTPAcceptorSinkT<CUdpTPServer>(), kTPConnTypeUdp, LB_CURRENT_THREAD);
        m_acceptor->StartListen(&m_user, CNetAddress("127.0.0.1", 0));
        m_stubAcceptor->m_sink->OnConnectIndication(RV_OK, m_wire.Get(), m_stubAcceptor.Get());
    }

    CSmartPointer<UdpWire> m_wire;
    CSmartPointer<StubConnector> m_stubConnector;
    CSmartPointer<CTPConnectorT<CUdpTPClient>> m_connector;
    CSmartPointer<StubAcceptor> m_stubAcceptor;
    CSmartPointer<CTPAcceptorT<CUdpTPServer>> m_acceptor;
    UserSink m_user;
};

} // namespace udp_tp_test

using namespace udp_tp_test;

TEST_F(UdpTPFixture, UnansweredConnReqIsRepeatedFiftyOneTimesThenConnectionLost) {
    StartClient("room");
    // The first ConnReq goes out at once, before any clock step.
    EXPECT_EQ(m_wire->datagrams, std::vector<std::string>{ConnReq("room")});
    // 49 steps of 100 ms add 49 retries, giving 50 requests in total and still no result.
    for (int i = 0; i < 49; ++i)
        Step(100);
    EXPECT_EQ(m_wire->Count(TP_PDU_CONN_REQ), 50);
    EXPECT_TRUE(m_user.results.empty());
    // The 50th step sends the 51st and last request.
    Step(100);
    EXPECT_EQ(m_wire->Count(TP_PDU_CONN_REQ), 51);
    // The fire 100 ms after the last request finds the limit reached, reports connection lost and
    // closes the wire.
    Step(100);
    EXPECT_EQ(m_user.results, std::vector<int>{RV_NET_ERROR_CONNECTION_LOST});
    EXPECT_TRUE(m_wire->disconnected);
}

TEST_F(UdpTPFixture, ClientReportsTheServersRefusalAndSuccessOnce) {
    StartClient("");
    // The client reports the server's refusal code as its connect result; these bytes are the same
    // ones the server test expects for an empty id.
    Deliver(std::string("\x01\x18\x27\x00\x00", 5));
    EXPECT_EQ(m_user.results, std::vector<int>{RV_ERROR_INVALID_ARG});

    // A fresh user sink and wire give a second client on a clean slate.
    m_user = UserSink();
    m_wire = new UdpWire(UdpWire::kDatagram);
    StartClient("room");
    // The second, identical response is dropped, so success is reported only once.
    Deliver(std::string("\x01\x00\x00\x00\x00", 5));
    Deliver(std::string("\x01\x00\x00\x00\x00", 5));
    EXPECT_EQ(m_user.results, std::vector<int>{RV_OK});
    EXPECT_EQ(m_wire->Count(TP_PDU_RTT_REQ), 1) << "a round-trip probe follows the handshake";
    const size_t before = m_wire->Count(TP_PDU_CONN_REQ);
    // 300 ms is three retry periods; the connect timer was cancelled, so no new ConnReq appears.
    Step(300);
    EXPECT_EQ(static_cast<size_t>(m_wire->Count(TP_PDU_CONN_REQ)), before) << "no retry once open";
}

TEST_F(UdpTPFixture, ServerAnswersEveryConnReqReportsOnceAndRefusesAnEmptyId) {
    StartServer();
    // The server answers an empty id with exactly one datagram and reports nothing.
    Deliver(ConnReq(""));
    EXPECT_EQ(m_wire->datagrams, std::vector<std::string>{std::string("\x01\x18\x27\x00\x00", 5)});
    EXPECT_TRUE(m_user.results.empty()) << "nothing opened for an empty id";
    // Only the first ConnReq that names an id reports the server; the repeat is answered too,
    // making three responses in all.
    Deliver(ConnReq("grp"));
    Deliver(ConnReq("grp"));
    EXPECT_EQ(m_user.results, std::vector<int>{RV_OK});
    EXPECT_EQ(m_wire->Count(TP_PDU_CONN_RESP), 3);
}

TEST_F(UdpTPFixture, ConnReqAfterTheDeadlineEndsTheServerSession) {
    StartServer();
    Deliver(ConnReq("grp"));
    ASSERT_EQ(m_user.results, std::vector<int>{RV_OK});
    // Keep the session alive past two minutes.
    for (int i = 0; i < 13; ++i) {
        Step(10000);
        Deliver(std::string("\x03", 1));
    }
    // This late ConnReq ends the session: the user gets RV_ERROR_FAILURE, and the test expects
    // five Disconn PDUs on the wire.
    Deliver(ConnReq("grp"));
    EXPECT_EQ(m_user.reasons, std::vector<int>{RV_ERROR_FAILURE});
    EXPECT_EQ(m_wire->Count(TP_PDU_DISCONN_REQ), 5);
}

TEST_F(UdpTPFixture, SilenceSendsFiveDisconnsAndEndsWithConnectionLost) {
    StartClient("room");
    Deliver(std::string("\x01\x00\x00\x00\x00", 5));
    ASSERT_EQ(m_user.results, std::vector<int>{RV_OK});
    // With the client's 5 s tick, 23 steps make 115 s of silence, still short of the 120 s rule.
    for (int i = 0; i < 23; ++i)
        Step(5000);
    EXPECT_TRUE(m_user.reasons.empty());
    // 10 s more makes 125 s of silence, so the next tick ends the session with connection lost
    // after five Disconn PDUs.
    Step(10000);
    EXPECT_EQ(m_user.reasons, std::vector<int>{RV_NET_ERROR_CONNECTION_LOST});
    EXPECT_EQ(m_wire->Count(TP_PDU_DISCONN_REQ), 5);
    EXPECT_EQ(m_wire->datagrams.back(), std::string("\x02\x1E\x27\x00\x00", 5)) << "reason 10014";
}

TEST_F(UdpTPFixture, LowerTransportThatLeftItsPortEndsTheSessionOnTheNextTick) {
    StartServer();
    Deliver(ConnReq("grp"));
    ASSERT_EQ(m_user.results, std::vector<int>{RV_OK});
    // From here on, every send through the wire fails.
    m_wire->sendResult = RV_ERROR_NOT_INITIALIZED;
    CDataPackage msg(2, "hi", 0, 2);
    // The user's send still succeeds, and no disconnect reaches the user from inside the call.
    EXPECT_EQ(m_user.conns[0]->SendDataByUDP(msg, DF_RELIABLE, 60, 0), RV_OK);
    EXPECT_TRUE(m_user.reasons.empty()) << "never from inside a user call";
    // The loss is found on the next keep-alive tick, within one 10 s step.
    Step(10000);
    EXPECT_EQ(m_user.reasons, std::vector<int>{RV_NET_ERROR_CONNECTION_LOST});
}

TEST_F(UdpTPFixture, CancelBeforeTheHandshakeReportsNothingAndAfterItLeavesTheSessionOpen) {
    // Before the lower connect completes: a transport that comes later is let go unused.
    AskClient("room");
    // The cancel reaches the stub connector once, while the lower connect is still pending.
    m_connector->CancelConnect();
    EXPECT_EQ(m_stubConnector->cancels, 1);
    // A lower connect that completes after the cancel takes the cancelled branch of
    // OnConnectIndication: nothing is sent and the wire is closed.
    m_stubConnector->m_sink->OnConnectIndication(RV_OK, m_wire.Get(), m_stubConnector.Get());
    EXPECT_TRUE(m_wire->datagrams.empty());
    EXPECT_TRUE(m_wire->disconnected);

    // During the handshake: no more ConnReqs, and a late ConnResp reports nothing.
    m_wire = new UdpWire(UdpWire::kDatagram);
    StartClient("room");
    // A cancel during the handshake closes the wire at once.
    m_connector->CancelConnect();
    EXPECT_TRUE(m_wire->disconnected);
    // This late response is handled by the cancelled branch and reports nothing.
    Deliver(std::string("\x01\x00\x00\x00\x00", 5));
    // Five retry periods pass, but only the first ConnReq was ever sent.
    for (int i = 0; i < 5; ++i)
        Step(100);
    EXPECT_EQ(m_wire->Count(TP_PDU_CONN_REQ), 1);
    // 6 s reaches beyond the 51-request span, and still no result appears.
    Step(6000);
    EXPECT_TRUE(m_user.results.empty());

    // After the handshake: the session stays open and carries data.
    m_wire = new UdpWire(UdpWire::kDatagram);
    StartClient("room");
    Deliver(std::string("\x01\x00\x00\x00\x00", 5));
    ASSERT_EQ(m_user.results, std::vector<int>{RV_OK});
    // Cancelling after the handshake leaves the wire open and the session usable.
    m_connector->CancelConnect();
    EXPECT_FALSE(m_wire->disconnected);
    CDataPackage msg(2, "hi", 0, 2);
    EXPECT_EQ(m_user.conns[0]->SendDataByUDP(msg, DF_RELIABLE, 60, 0), RV_OK);
    EXPECT_EQ(m_wire->datagrams.back().substr(m_wire->datagrams.back().size() - 2), "hi");
    EXPECT_TRUE(m_user.reasons.empty());
}

// ---- end to end ---------------------------------------------------------------------

namespace udp_tp_test {

// The transports the test let go are released through messages that bounce
// between the main and network threads, and every UDP transport leaves its
// port on the network thread: let all of that run before the threads go, or
// whatever is still queued is never freed.
void DrainBeforeTheThreadsGo(CThreadManager* manager, CTaskWrapper* main) {
    // The PumpUntil result is checked, but the four rounds run even if ports remain. Each round is
    // a round trip to the network thread followed by a heartbeat on the main thread.
    EXPECT_TRUE(
        PumpUntil(main, [] { return CSingletonT<CUdpPortManager>::Instance()->GetPortCount() == 0; }));
    for (int round = 0; round < 4; ++round) {
        RunOn(manager->GetDefaultNetworkThread(), [] { return 0; });
        main->HeartBeat();
    }
}

// The UDP port of a TP-over-UDP acceptor that CTPMgr made and that listens.
WORD UdpTPListenPort(IAcceptor* acceptor) {
    // The static casts assume the layering that CTPMgr builds for TP over UDP: a thread proxy over
    // the TP acceptor over a UDP acceptor. Any other acceptor breaks them.
    auto* tp = static_cast<CTPAcceptorT<CUdpTPServer>*>(
        static_cast<CThreadProxyAcceptor*>(acceptor)->GetLowerAcceptor());
    return static_cast<CUdpAcceptor*>(tp->GetLowerAcceptor())->GetListenAddr().GetPort();
}

} // namespace udp_tp_test

TEST(UdpTPEndToEnd, ReliableMessagesThroughTheTransportManager) {
    CThreadManager* manager = CThreadManager::Instance();
    CTaskWrapper* main = manager->GetMainThread();
    InstallTPSessionFactory();
    // TP over UDP is asked for as a UDP connection type with the TP attribute.
    const ConnType type = CT_UDP | CT_ATTR_TP_OVER_UDP;
    CollectingSink server(GetCurrentThreadId());
    CollectingSink client(GetCurrentThreadId());
    IAcceptor* acceptor = nullptr;
    ASSERT_EQ(CTPMgr::Instance()->Listen(type, acceptor), RV_OK);
    ASSERT_EQ(acceptor->StartListen(&server, CNetAddress("127.0.0.1", 0)), RV_OK);
    // Port 0 was requested, so the real port is read back from the bound UDP acceptor; 0 here
    // would mean nothing is bound.
    const WORD port = udp_tp_test::UdpTPListenPort(acceptor);
    ASSERT_NE(port, 0);
    IConnector* connector = nullptr;
    ASSERT_EQ(CTPMgr::Instance()->Connect(type, connector), RV_OK);
    connector->AsyncConnect(&client, CNetAddress("127.0.0.1", port), nullptr, "e2e");
    // Both ends must report before data flows: the client's connect result and the server's
    // accept.
    ASSERT_TRUE(PumpUntil(main, [&] { return !client.results.empty() && !server.results.empty(); }));
    ASSERT_EQ(client.results, std::vector<int>{RV_OK});
    std::vector<std::string> sent;
    // Sizes range from one byte to 20000 bytes. Each body uses its own letter ('a' for the first,
    // 'd' for the last), so swapped or merged messages fail the comparison.
    for (size_t n : {1u, 1360u, 3000u, 20000u}) {
        sent.push_back(std::string(n, static_cast<char>('a' + sent.size())));
        CDataPackage pkg(static_cast<DWORD>(n), sent.back().data(), 0, static_cast<DWORD>(n));
        ASSERT_EQ(client.transports[0]->SendDataByUDP(pkg, DF_RELIABLE, 60, 0), RV_OK);
    }
    ASSERT_TRUE(PumpUntil(main, [&] { return server.datagrams.size() >= sent.size(); }));
    // The messages arrive whole, in order and once each.
    EXPECT_EQ(server.datagrams, sent);
    // The listener stops before the client's Disconn PDUs arrive: to a
    // listening port they would be a new source, that is a new server.
    server.DisconnectAll();
    acceptor->StopListen(0);
    client.DisconnectAll();
    // Releases the references that Listen and Connect handed out.
    acceptor->ReleaseReference();
    connector->ReleaseReference();
    udp_tp_test::DrainBeforeTheThreadsGo(manager, main);
    CThreadManager::Destroy();
}

namespace udp_tp_test {

class LossySink : public CollectingSink {
public:
    explicit LossySink(QV_THREAD_ID expected) : CollectingSink(expected) {}
    // Counts OnSend calls; the send loop below waits on this count after a partial send.
    void OnSend(ITransport* transport) override {
        CollectingSink::OnSend(transport);
        ++sends;
    }
    int sends = 0;
};

std::string ReadAll(const std::string& path) {
    // A missing file reads as empty, so the poll on relay.log just tries again.
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace udp_tp_test

TEST(UdpTPEndToEnd, ReliableStreamSurvivesALossyRelay) {
    CThreadManager* manager = CThreadManager::Instance();
    CTaskWrapper* main = manager->GetMainThread();
    InstallTPSessionFactory();
    const ConnType type = CT_UDP | CT_ATTR_TP_OVER_UDP;
    LossySink server(GetCurrentThreadId());
    LossySink client(GetCurrentThreadId());
    IAcceptor* acceptor = nullptr;
    ASSERT_EQ(CTPMgr::Instance()->Listen(type, acceptor), RV_OK);
    ASSERT_EQ(acceptor->StartListen(&server, CNetAddress("127.0.0.1", 0)), RV_OK);
    const int serverPort = udp_tp_test::UdpTPListenPort(acceptor);
    // The relay's log and statistics file go in a fresh temporary directory that is removed at the
    // end.
    const std::string dir = qvtest::MakeTempDir("tp_udp_relay");
    const int relayPort = qvtest::FreeLoopbackPort();
    // The script is found under QV_SOURCE_DIR, or under the working directory if that variable is
    // unset.
    const char* src = std::getenv("QV_SOURCE_DIR");
    qvtest::PeerProcess relay;
    // The relay listens on relayPort and forwards to the server's port, with the options passed
    // exactly as written here.
    ASSERT_TRUE(
        relay.Start({"/usr/bin/python3", std::string(src ? src : ".") + "/testing/udp_loss_relay.py",
                     std::to_string(relayPort), std::to_string(serverPort), dir + "/stats.json", "--seed",
                     "7", "--loss", "0.05", "--delay", "20", "--reorder", "0.1", "--dup", "0.01"},
                    dir + "/relay.log"));
    // The client connects only after the relay has written "listening" to its log.
    ASSERT_TRUE(
        PumpUntil(main, [&] { return ReadAll(dir + "/relay.log").find("listening") != std::string::npos; }));
    IConnector* connector = nullptr;
    ASSERT_EQ(CTPMgr::Instance()->Connect(type, connector), RV_OK);
    // The client connects to the relay, so the server sees the relay's socket as its source.
    connector->AsyncConnect(&client, CNetAddress("127.0.0.1", static_cast<WORD>(relayPort)), nullptr,
                            "lossy");
    ASSERT_TRUE(PumpUntil(main, [&] { return !client.results.empty() && !server.results.empty(); }));
    ASSERT_EQ(client.results, std::vector<int>{RV_OK});
    std::vector<std::string> sent;
    // A fixed linear congruential sequence, with wraparound modulo 2^32, gives the same sizes on
    // every run. n = 1 + (rng >> 8) % 10000 keeps each message between 1 and 10000 bytes.
    uint32_t rng = 12345;
    for (int i = 0; i < 2000; ++i) {
        rng = rng * 1103515245u + 12345u;
        const size_t n = 1 + (rng >> 8) % 10000;
        std::string body(n, '\0');
        // Byte k of message i is (i + k) & 0xFF, so a shifted, swapped or truncated message fails
        // the comparison.
        for (size_t k = 0; k < n; ++k)
            body[k] = static_cast<char>((i + k) & 0xFF);
        sent.push_back(body);
        for (;;) {
            CDataPackage pkg(static_cast<DWORD>(n), sent.back().data(), 0, static_cast<DWORD>(n));
            const int before = client.sends;
            // RV_ERROR_PARTIAL_DATA means the message was not taken; the loop waits up to 60 s for
            // an OnSend, then sends the same body again. Any other failure stops the test.
            const int rv = client.transports[0]->SendDataByUDP(pkg, DF_RELIABLE, 60, 0);
            if (rv == RV_OK)
                break;
            ASSERT_EQ(rv, RV_ERROR_PARTIAL_DATA);
            ASSERT_TRUE(PumpUntil(
                main, [&] { return client.sends > before; }, 60000));
        }
        // One heartbeat per message lets main-thread work, such as OnSend callbacks, run while
        // sending.
        main->HeartBeat();
    }
    // The wait allows up to 120 s for the lossy relay; the exact size check that follows also
    // rules out duplicates.
    ASSERT_TRUE(PumpUntil(
        main, [&] { return server.datagrams.size() >= sent.size(); }, 120000));
    ASSERT_EQ(server.datagrams.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i)
        ASSERT_TRUE(server.datagrams[i] == sent[i]) << "message " << i;

    // The channel in ordered mode over the same relay: lost pieces come again
    // on request, and what the receiver hands over comes once and in order
    // (the relay reorders, so the immediate mode would not pass this).
    BYTE ordered = 1;
    WORD maxWait = 1000;
    // Both options are set on the server's end, the receiver of the channel messages.
    ASSERT_EQ(server.transports[0]->SetOption(TP_OPT_UDP_CHANNEL_ORDERED, &ordered), RV_OK);
    ASSERT_EQ(server.transports[0]->SetOption(TP_OPT_UDP_CHANNEL_MAX_WAIT, &maxWait), RV_OK);
    // One round trip through the network thread runs before the first channel message is sent.
    RunOn(manager->GetDefaultNetworkThread(), [] { return 0; });
    constexpr uint32_t kChannelMessages = 300;
    for (uint32_t i = 0; i < kChannelMessages; ++i) {
        // The body is the message index i in four little-endian bytes.
        char body[4];
        for (int k = 0; k < 4; ++k)
            body[k] = static_cast<char>((i >> (8 * k)) & 0xFF);
        CDataPackage pkg(4, body, 0, 4);
        // These sends use flag value 1 rather than DF_RELIABLE.
        ASSERT_EQ(client.transports[0]->SendDataByUDP(pkg, static_cast<DataFlag>(1), 1000, 1), RV_OK);
        // Pumping the main thread briefly between sends spaces them out.
        PumpUntil(
            main, [] { return false; }, 2);
    }
    // Turns every datagram after the reliable messages back into its index; any datagram that is
    // not 4 bytes becomes UINT32_MAX, which fails the range check below.
    auto channelIndexes = [&] {
        std::vector<uint32_t> got;
        for (size_t i = sent.size(); i < server.datagrams.size(); ++i) {
            const std::string& d = server.datagrams[i];
            uint32_t v = 0;
            for (size_t k = 0; k < d.size() && k < 4; ++k)
                v |= static_cast<uint32_t>(static_cast<unsigned char>(d[k])) << (8 * k);
            got.push_back(d.size() == 4 ? v : UINT32_MAX);
        }
        return got;
    };
    // At least 270 of the 300 channel messages must arrive within 60 s; the rest may be missing.
    ASSERT_TRUE(PumpUntil(
        main, [&] { return channelIndexes().size() >= kChannelMessages * 9 / 10; }, 60000))
        << channelIndexes().size() << " channel messages arrived";
    // A further 1.5 s, beyond the 1000 ms maximum wait, lets late pieces arrive before the check.
    PumpUntil(
        main, [] { return false; }, 1500);
    const std::vector<uint32_t> got = channelIndexes();
    // Each index is below 300 and strictly greater than the one before it, so gaps are allowed,
    // but duplicates and reordering are not.
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_LT(got[i], kChannelMessages) << "piece " << i;
        if (i > 0) {
            ASSERT_LT(got[i - 1], got[i]) << "piece " << i;
        }
    }
    // Neither end saw a disconnect during the whole run.
    EXPECT_TRUE(server.reasons.empty());
    EXPECT_TRUE(client.reasons.empty());
    server.DisconnectAll();
    acceptor->StopListen(0);
    client.DisconnectAll();
    acceptor->ReleaseReference();
    connector->ReleaseReference();
    udp_tp_test::DrainBeforeTheThreadsGo(manager, main);
    relay.Stop();
    qvtest::RemoveTree(dir);
    CThreadManager::Destroy();
}

namespace udp_tp_test {

std::atomic<int64_t> g_udpTpOffsetUs{0};
// Real monotonic time plus an offset in microseconds, so the test can jump the clock forward
// without waiting.
int64_t UdpTpOffsetClock() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000LL + ts.tv_nsec / 1000 + g_udpTpOffsetUs.load();
}

// The number of TP-over-UDP connections alive in the process.
struct UdpTPLiveCount : CTPUdpBase {
    // The subclass only exposes the protected live counter; it is never instantiated.
    static DWORD Get() { return s_udp_num.load(); }
};

} // namespace udp_tp_test

TEST(UdpTPEndToEnd, StrangerBecomesAServerForAMinuteAndAStoppedListenerEndsItsSession) {
    // The offset clock is installed before the thread manager starts, so every timer uses it.
    SetMonotonicSourceForTest(&udp_tp_test::UdpTpOffsetClock);
    CThreadManager* manager = CThreadManager::Instance();
    CTaskWrapper* main = manager->GetMainThread();
    InstallTPSessionFactory();
    // Moves time forward and lets the network thread look at its timers.
    auto step = [&](int64_t ms) {
        udp_tp_test::g_udpTpOffsetUs += ms * 1000;
        RunOn(manager->GetDefaultNetworkThread(), [] { return 0; });
        main->HeartBeat();
    };
    // Counts are checked relative to this baseline, not as absolute numbers.
    const DWORD alive = udp_tp_test::UdpTPLiveCount::Get();
    const ConnType type = CT_UDP | CT_ATTR_TP_OVER_UDP;
    CollectingSink server(GetCurrentThreadId());
    CollectingSink client(GetCurrentThreadId());
    IAcceptor* acceptor = nullptr;
    ASSERT_EQ(CTPMgr::Instance()->Listen(type, acceptor), RV_OK);
    ASSERT_EQ(acceptor->StartListen(&server, CNetAddress("127.0.0.1", 0)), RV_OK);
    const WORD port = udp_tp_test::UdpTPListenPort(acceptor);
    IConnector* connector = nullptr;
    ASSERT_EQ(CTPMgr::Instance()->Connect(type, connector), RV_OK);
    connector->AsyncConnect(&client, CNetAddress("127.0.0.1", port), nullptr, "room");
    ASSERT_TRUE(PumpUntil(main, [&] { return !client.results.empty() && !server.results.empty(); }));
    ASSERT_EQ(client.results, std::vector<int>{RV_OK});
    // Two more: the client and its server.
    EXPECT_EQ(udp_tp_test::UdpTPLiveCount::Get(), alive + 2);

    // A datagram from another source becomes a server of its own: it answers
    // that source (an empty id is refused), is never reported, and goes after
    // a minute without a ConnReq that names an id.
    const int stranger = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(stranger, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const timeval wait{10, 0};
    // A 10 s receive timeout keeps recv from blocking forever if no answer comes.
    setsockopt(stranger, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    const std::string req = ConnReq("");
    ASSERT_EQ(sendto(stranger, req.data(), req.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)),
              static_cast<ssize_t>(req.size()));
    char answer[16] = {};
    // The answer is the same 5-byte refusal the fixture test expects for an empty id.
    ASSERT_EQ(recv(stranger, answer, sizeof(answer), 0), 5);
    EXPECT_EQ(std::string(answer, 5), std::string("\x01\x18\x27\x00\x00", 5));
    close(stranger);
    // The stranger created a third connection, a server that is never reported to the listener's
    // sink.
    EXPECT_EQ(udp_tp_test::UdpTPLiveCount::Get(), alive + 3);
    // Jumping 61 s puts the stranger's server past the wait for a ConnReq, which goes through
    // ConnReqWaitOver in the server's OnTimer.
    step(61000);
    EXPECT_TRUE(PumpUntil(main, [&] { return udp_tp_test::UdpTPLiveCount::Get() == alive + 2; }));
    // The listener's sink still holds only the first server's success, with no disconnect at
    // either end.
    EXPECT_EQ(server.results, std::vector<int>{RV_OK});
    EXPECT_TRUE(server.reasons.empty());
    EXPECT_TRUE(client.reasons.empty());
    // The original session still carries data after the stranger's server is gone.
    CDataPackage msg(5, "still", 0, 5);
    ASSERT_EQ(client.transports[0]->SendDataByUDP(msg, DF_RELIABLE, 60, 0), RV_OK);
    ASSERT_TRUE(PumpUntil(main, [&] { return !server.datagrams.empty(); }));
    EXPECT_EQ(server.datagrams, std::vector<std::string>{"still"});

    // Stopping the listener takes the session's UDP transport away without a
    // word: the session ends with 20004 within two keep-alive intervals.
    ASSERT_EQ(acceptor->StopListen(0), RV_OK);
    // Two 10 s steps cover the keep-alive ticks needed to find the lost transport.
    step(10000);
    step(10000);
    ASSERT_TRUE(PumpUntil(main, [&] { return !server.reasons.empty(); }));
    EXPECT_EQ(server.reasons, std::vector<int>{RV_NET_ERROR_CONNECTION_LOST});
    // CollectingSink was built with this thread's id; wrongThread staying at 0 checks that the
    // loss was reported on this thread.
    EXPECT_EQ(server.wrongThread, 0);

    server.DisconnectAll();
    client.DisconnectAll();
    acceptor->ReleaseReference();
    connector->ReleaseReference();
    udp_tp_test::DrainBeforeTheThreadsGo(manager, main);
    CThreadManager::Destroy();
    // Clears the offset clock, so later tests use the normal monotonic source.
    SetMonotonicSourceForTest(nullptr);
}
