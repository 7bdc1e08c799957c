// TP over TCP end to end through the transport manager (type 0x10001, thread
// proxies, user on the main task thread), against our own server, socat and
// the scripted peer testing/tp_peer.py, all on 127.0.0.1. Time runs normally
// and is stepped forward by the test where a limit is the point.
#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "core/base/data_package.h"
#include "core/base/result_codes.h"
#include "core/base/time_value.h"
#include "core/net/manager/tp_mgr.h"
#include "core/net/net_address.h"
#include "core/net/net_test_util.h"
#include "core/net/tcp/tcp_acceptor.h"
#include "core/net/thread/thread_proxy_acceptor.h"
#include "core/net/transport.h"
#include "core/tp/tcp_tp.h"
#include "core/tp/tp_connector_acceptor.h"
#include "core/tp/tp_factory.h"
#include "testing/peer_process.h"
#include "testing/thread_test_util.h"

namespace tp_session_test {

// Microseconds added to the real monotonic clock. Step raises it so that timers fall due without
// waiting. It is atomic because the network threads read the clock while the main thread writes
// it.
std::atomic<int64_t> g_offsetUs{0};
int64_t SteppedClock() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000LL + ts.tv_nsec / 1000 + g_offsetUs.load();
}

// TCP carrying the TP framing, the connection type used by every session below.
constexpr ConnType kTcpTP = CT_TCP | CT_ATTR_TP_OVER_TCP;

// CollectingSink that also counts OnSend.
class SessionSink : public CollectingSink {
public:
    explicit SessionSink(QV_THREAD_ID expected) : CollectingSink(expected) {}
    // Counting OnSend lets SendMessage wait for the proxy to accept data again after a refusal.
    void OnSend(ITransport* transport) override {
        CollectingSink::OnSend(transport);
        ++sends;
    }
    int sends = 0;
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The whole file as bytes. A file that does not exist yet reads as "", so polling can start
    // before the peer writes anything.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class TPSessionFixture : public ThreadManagerFixture {
protected:
    void SetUp() override {
        // The stepped clock is installed before the thread manager starts, so its threads read
        // only the stepped time.
        SetMonotonicSourceForTest(&SteppedClock);
        ThreadManagerFixture::SetUp();
        InstallTPSessionFactory();
        m_dir = qvtest::MakeTempDir("tp_session");
        // Both sinks expect their callbacks on this main thread, where deliver-to-requester sends
        // them.
        m_server = std::make_unique<SessionSink>(GetCurrentThreadId());
        m_client = std::make_unique<SessionSink>(GetCurrentThreadId());
    }
    void TearDown() override {
        // Transports are closed first, then the pending connector, then the listener. Only after
        // that is the peer process stopped.
        m_client->DisconnectAll();
        m_server->DisconnectAll();
        if (m_connector) {
            m_connector->CancelConnect();
            m_connector->ReleaseReference();
        }
        if (m_acceptor) {
            m_acceptor->StopListen(0);
            m_acceptor->ReleaseReference();
        }
        Pump([] { return false; }, 50);
        m_peer.Stop();
        // Connections the peer's exit ended, and accepted servers still waiting
        // for their ConnReq (60 s), delete themselves through timers and
        // messages on the network thread: let those run before the threads go.
        Step(61000);
        // Each round wakes the network threads and pumps the main thread, giving deletions that
        // post further messages a chance to finish.
        for (int round = 0; round < 3; ++round) {
            Step(0);
            Pump([] { return false; }, 20);
        }
        ThreadManagerFixture::TearDown();
        SetMonotonicSourceForTest(nullptr);
        qvtest::RemoveTree(m_dir);
    }
    // Moves time forward and lets the network thread look at its timers.
    void Step(int64_t ms) {
        // RunOn returns the task's value, so each network thread has run once after the new time
        // before Step returns.
        g_offsetUs += ms * 1000;
        std::list<CThreadWrapper*> threads;
        m_manager->GetNetworkThreadList(threads);
        for (CThreadWrapper* t : threads)
            RunOn(t, [] { return 0; });
    }
    // Port 0 lets the system pick a port. The real port is read from the TCP acceptor under the
    // thread proxy and the TP acceptor. If there is no acceptor, 0 is returned.
    int Listen(LBStrategy lb = LB_CURRENT_THREAD) {
        EXPECT_EQ(CTPMgr::Instance()->Listen(kTcpTP, m_acceptor, TS_DELIVER_TO_REQUESTER, lb), RV_OK);
        if (!m_acceptor)
            return 0;
        EXPECT_EQ(m_acceptor->StartListen(m_server.get(), CNetAddress("127.0.0.1", 0)), RV_OK);
        auto* tp = static_cast<CTPAcceptorT<CTcpTPServer>*>(
            static_cast<CThreadProxyAcceptor*>(m_acceptor)->GetLowerAcceptor());
        return static_cast<CTcpAcceptor*>(tp->GetLowerAcceptor())->GetListenAddr().GetPort();
    }
    // The id goes in the ConnReq, and the server reads it back as TP_OPT_MULTICAST_ID. A null
    // timeout leaves the connector's own bound in force.
    void Connect(int port, const std::string& id = "", CTimeValueWrapper* timeout = nullptr) {
        ASSERT_EQ(CTPMgr::Instance()->Connect(kTcpTP, m_connector), RV_OK);
        m_connector->AsyncConnect(m_client.get(), CNetAddress("127.0.0.1", static_cast<WORD>(port)), timeout,
                                  id);
    }
    // Client and server, both open.
    void OpenSession(const std::string& id = "room") {
        const int port = Listen();
        Connect(port, id);
        // Both sides must report exactly one result, RV_OK, before the session counts as open.
        ASSERT_TRUE(Pump([&] { return !m_client->results.empty() && !m_server->results.empty(); }));
        ASSERT_EQ(m_client->results, std::vector<int>{RV_OK});
        ASSERT_EQ(m_server->results, std::vector<int>{RV_OK});
    }
    // Sends one message, waiting for OnSend while the proxy refuses.
    void SendMessage(ITransport* t, SessionSink& sink, const std::string& body) {
        // A fresh package is built for each attempt. RV_ERROR_PARTIAL_DATA means the proxy refused
        // the data, so the loop waits for the next OnSend and tries again. Any other error fails
        // the test.
        for (;;) {
            CDataPackage pkg(static_cast<DWORD>(body.size()), body.data(), 0,
                             static_cast<DWORD>(body.size()));
            const int before = sink.sends;
            const int rv = t->SendData(pkg);
            if (rv == RV_OK)
                return;
            ASSERT_EQ(rv, RV_ERROR_PARTIAL_DATA);
            ASSERT_TRUE(Pump([&] { return sink.sends > before; }));
        }
    }
    bool StartPeer(const std::vector<std::string>& args) {
        const char* src = std::getenv("QV_SOURCE_DIR");
        std::vector<std::string> argv{"/usr/bin/python3",
                                      std::string(src ? src : ".") + "/testing/tp_peer.py"};
        argv.insert(argv.end(), args.begin(), args.end());
        // Each run gets its own log, peer1.log, peer2.log and so on, so PeerSaid cannot match text
        // from an earlier peer.
        m_peerLog = m_dir + "/peer" + std::to_string(++m_peerRuns) + ".log";
        return m_peer.Start(argv, m_peerLog);
    }
    bool PeerSaid(const std::string& text, int timeoutMs = 20000) {
        return Pump([&] { return ReadFile(m_peerLog).find(text) != std::string::npos; }, timeoutMs);
    }

    std::string m_dir;
    std::string m_peerLog;
    int m_peerRuns = 0;
    qvtest::PeerProcess m_peer;
    std::unique_ptr<SessionSink> m_server;
    std::unique_ptr<SessionSink> m_client;
    IConnector* m_connector = nullptr;
    IAcceptor* m_acceptor = nullptr;
};

// A byte pattern of (i * 131 + seed) & 0xFF, for example i = 1 with seed 0 gives 131. A different
// seed per message makes a swapped or merged message fail the comparison.
std::string Pattern(size_t n, int seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 131 + seed) & 0xFF);
    return s;
}

} // namespace tp_session_test

using namespace tp_session_test;

TEST_F(TPSessionFixture, MessagesOfEverySizeArriveWholeAndInOrder) {
    OpenSession("room-7");
    ITransport* client = m_client->transports[0].Get();
    ITransport* server = m_server->transports[0].Get();
    std::string id;
    EXPECT_EQ(server->GetOption(TP_OPT_MULTICAST_ID, &id), RV_OK);
    EXPECT_EQ(id, "room-7");
    DWORD type = 0;
    EXPECT_EQ(client->GetOption(TP_OPT_TRANSPORT_TRAN_TYPE, &type), RV_OK);
    EXPECT_EQ(type, kTcpTP);
    // The sizes straddle the 255/256 switch from type 4 to type 5. They also include 64 KiB and 10
    // MiB, which stays under the 16 MiB default maximum. The last message is tiny, so a large one
    // cannot hide a short one queued behind it.
    const std::vector<size_t> sizes{1, 255, 256, 64 * 1024, 10 * 1024 * 1024, 3};
    std::vector<std::string> sent;
    for (size_t i = 0; i < sizes.size(); ++i) {
        sent.push_back(Pattern(sizes[i], static_cast<int>(i)));
        SendMessage(client, *m_client, sent.back());
    }
    // The 60 s wait leaves room for the 10 MiB message on a slow machine.
    ASSERT_TRUE(Pump([&] { return m_server->datagrams.size() >= sent.size(); }, 60000));
    ASSERT_EQ(m_server->datagrams.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i)
        EXPECT_TRUE(m_server->datagrams[i] == sent[i]) << "message " << i << " of " << sizes[i] << " bytes";
    // And back the other way.
    SendMessage(server, *m_server, "pong");
    ASSERT_TRUE(Pump([&] { return !m_client->datagrams.empty(); }));
    EXPECT_EQ(m_client->datagrams[0], "pong");
    // Every callback on either side must have arrived on the main thread.
    EXPECT_EQ(m_client->wrongThread + m_server->wrongThread, 0);
}

TEST_F(TPSessionFixture, DisconnectReasonReachesThePeersSink) {
    OpenSession();
    // Clearing the server's reference means TearDown's DisconnectAll does not close this transport
    // a second time.
    m_server->transports[0]->Disconnect(12345);
    m_server->transports.clear();
    ASSERT_TRUE(Pump([&] { return !m_client->reasons.empty(); }));
    EXPECT_EQ(m_client->reasons, std::vector<int>{12345});
    // The side that disconnects gets no disconnect callback of its own.
    EXPECT_TRUE(m_server->reasons.empty());
}

TEST_F(TPSessionFixture, OptionsSetAndReadFromTheUserThreadThroughTheProxy) {
    OpenSession();
    ITransport* client = m_client->transports[0].Get();
    BYTE on = 1;
    WORD seconds = 70;
    DWORD budget = 1 << 20;
    EXPECT_EQ(client->SetOption(TP_OPT_KEEPALIVE_INTERVAL, &seconds), RV_OK);
    EXPECT_EQ(client->SetOption(TP_OPT_BANDWIDTH, &budget), RV_OK);
    // Carried in order: the last one applied means all were.
    EXPECT_EQ(client->SetOption(TP_OPT_RTT2, &on), RV_OK);
    DWORD rate = 0;
    // Options are carried to the network thread in order, so polling for a readable loss rate
    // waits until the options have been applied there.
    ASSERT_TRUE(Pump([&] { return client->GetOption(TP_OPT_LOSS_RATE, &rate) == RV_OK; }));
    WORD back = 0;
    EXPECT_EQ(client->GetOption(TP_OPT_KEEPALIVE_INTERVAL, &back), RV_OK);
    EXPECT_EQ(back, 70);
    DWORD rtt = 0;
    EXPECT_EQ(client->GetOption(TP_OPT_CURRENT_RTT, &rtt), RV_OK);
    // An option with no handler reports RV_ERROR_NOT_IMPLEMENTED, not a generic failure.
    EXPECT_EQ(client->GetOption(TP_OPT_1025, &rtt), RV_ERROR_NOT_IMPLEMENTED);
    SendMessage(client, *m_client, "after options");
    ASSERT_TRUE(Pump([&] { return !m_server->datagrams.empty(); }));
    EXPECT_EQ(m_server->datagrams[0], "after options");
}

TEST_F(TPSessionFixture, RawConnReqFromSocatIsAnswered) {
    const int port = Listen();
    const std::string in = m_dir + "/connreq.bin";
    // "00 00" is a ConnReq with an empty id: type 0, id length 0.
    std::ofstream(in, std::ios::binary).write("\0\0", 2);
    // socat's -x writes the traffic as hex to its log. -t 3 keeps the socket open for 3 s after
    // the input ends, so the answer can arrive.
    ASSERT_TRUE(m_peer.Start({"socat", "-x", "-t", "3", "OPEN:" + in + ",rdonly!!OPEN:/dev/null,wronly",
                              "TCP:127.0.0.1:" + std::to_string(port)},
                             m_dir + "/socat.log"));
    EXPECT_TRUE(
        Pump([&] { return ReadFile(m_dir + "/socat.log").find("01 00 00 00 00") != std::string::npos; }));
    EXPECT_TRUE(Pump([&] { return !m_server->results.empty(); }));
}

TEST_F(TPSessionFixture, RepeatedConnReqIsAnsweredAndReportedOnce) {
    const int port = Listen();
    // Each expect:1 waits for a type-1 answer, so both ConnReqs must be answered. Only the first
    // should produce a result in the server's sink.
    ASSERT_TRUE(StartPeer({"connect", std::to_string(port), "send:connreq:a", "expect:1", "send:connreq:a",
                           "expect:1", "send:data:hello", "hold"}));
    ASSERT_TRUE(Pump([&] { return !m_server->datagrams.empty(); }));
    EXPECT_EQ(m_server->results, std::vector<int>{RV_OK});
    EXPECT_EQ(m_server->datagrams[0], "hello");
}

TEST_F(TPSessionFixture, InvalidPduFromTheScriptedPeerEndsTheSessionWithInvalidState) {
    const int port = Listen();
    ASSERT_TRUE(StartPeer(
        {"connect", std::to_string(port), "send:connreq:", "expect:1", "send:raw:0b000000000000", "hold"}));
    ASSERT_TRUE(Pump([&] { return !m_server->reasons.empty(); }));
    EXPECT_EQ(m_server->reasons, std::vector<int>{RV_ERROR_INVALID_STATE});
    EXPECT_TRUE(PeerSaid("closed"));
}

TEST_F(TPSessionFixture, ServerThatNeverAnswersGivesTimeoutAtTheBoundOrTheCallersTimeOut) {
    const int port = qvtest::FreeLoopbackPort();
    ASSERT_TRUE(StartPeer({"listen", std::to_string(port), "expect:0", "silent"}));
    ASSERT_TRUE(PeerSaid("listening"));
    Connect(port, "x");
    // The log line shows the ConnReq as type 0 with hex 01 78: an id length of 1 and the byte of
    // "x".
    ASSERT_TRUE(PeerSaid("pdu 0 000178"));
    // At 30 s there is still no result. After a further 31 s the timeout has come, so the default
    // bound lies between 30 and 61 s.
    Step(30000);
    EXPECT_FALSE(Pump([&] { return !m_client->results.empty(); }, 200));
    Step(31000);
    ASSERT_TRUE(Pump([&] { return !m_client->results.empty(); }));
    EXPECT_EQ(m_client->results, std::vector<int>{RV_NET_ERROR_CONNECT_TIMEOUT});
    // The connector is released here so that TearDown does not cancel a connector that has already
    // finished.
    m_connector->ReleaseReference();
    m_connector = nullptr;
    m_peer.Stop();

    // A fresh sink starts with an empty results list for the second connection.
    m_client = std::make_unique<SessionSink>(GetCurrentThreadId());
    ASSERT_TRUE(StartPeer({"listen", std::to_string(port), "expect:0", "silent"}));
    ASSERT_TRUE(PeerSaid("listening"));
    CTimeValueWrapper timeout(2, 0);
    Connect(port, "y", &timeout);
    ASSERT_TRUE(PeerSaid("pdu 0 000179"));
    // A caller timeout of 2 s beats the default bound: stepping 3 s is enough.
    Step(3000);
    ASSERT_TRUE(Pump([&] { return !m_client->results.empty(); }));
    EXPECT_EQ(m_client->results, std::vector<int>{RV_NET_ERROR_CONNECT_TIMEOUT});
}

TEST_F(TPSessionFixture, SilentPeersAreDroppedAfterTwoMinutes) {
    const int port = qvtest::FreeLoopbackPort();
    ASSERT_TRUE(StartPeer({"listen", std::to_string(port), "expect:0", "send:connresp:0", "silent"}));
    ASSERT_TRUE(PeerSaid("listening"));
    Connect(port);
    ASSERT_TRUE(Pump([&] { return !m_client->results.empty(); }));
    ASSERT_EQ(m_client->results, std::vector<int>{RV_OK});
    // Time passes in two steps to a total of 135 s, past two minutes of silence. The check that
    // falls due in the first step can then act in the second.
    Step(125000);
    Step(10000);
    ASSERT_TRUE(Pump([&] { return !m_client->reasons.empty(); }));
    EXPECT_EQ(m_client->reasons, std::vector<int>{RV_NET_ERROR_CONNECTION_LOST});
    m_peer.Stop();

    const int serverPort = Listen();
    // The same silence check applies to an accepted server after its handshake.
    ASSERT_TRUE(StartPeer({"connect", std::to_string(serverPort), "send:connreq:", "expect:1", "silent"}));
    ASSERT_TRUE(Pump([&] { return !m_server->results.empty(); }));
    Step(125000);
    Step(10000);
    ASSERT_TRUE(Pump([&] { return !m_server->reasons.empty(); }));
    EXPECT_EQ(m_server->reasons, std::vector<int>{RV_NET_ERROR_CONNECTION_LOST});
}

TEST_F(TPSessionFixture, CancelDuringTheHandshakeReportsNothingAndCloses) {
    const int port = qvtest::FreeLoopbackPort();
    ASSERT_TRUE(StartPeer({"listen", std::to_string(port), "hold"}));
    ASSERT_TRUE(PeerSaid("listening"));
    Connect(port);
    // "0000" is the start of a ConnReq's hex, which is all the peer needs to show before the
    // cancel.
    ASSERT_TRUE(PeerSaid("pdu 0 0000"));
    m_connector->CancelConnect();
    EXPECT_TRUE(PeerSaid("closed"));
    // A cancelled connector reports no result to its sink.
    EXPECT_TRUE(m_client->results.empty());
}

// ---- two network threads --------------------------------------------------------

namespace tp_session_test {

class TPTwoThreadsFixture : public TPSessionFixture {
protected:
    void SetUp() override {
        // The thread count is set before the base SetUp starts the manager. TearDown restores 1
        // afterwards, so later tests keep a single network thread.
        CThreadManager::SetNetThreadNum(2);
        TPSessionFixture::SetUp();
    }
    void TearDown() override {
        TPSessionFixture::TearDown();
        CThreadManager::SetNetThreadNum(1);
    }
    // Returns the first network thread that is not `than`, or null when there is no other.
    CThreadWrapper* OtherNetworkThread(CThreadWrapper* than) {
        std::list<CThreadWrapper*> threads;
        m_manager->GetNetworkThreadList(threads);
        for (CThreadWrapper* t : threads)
            if (t != than)
                return t;
        return nullptr;
    }
};

} // namespace tp_session_test

TEST_F(TPTwoThreadsFixture, LeastLoadListenerHandsOutServersMovedToTheOtherThread) {
    const int port = Listen(LB_LEAST_LOAD);
    auto* tp = static_cast<CTPAcceptorT<CTcpTPServer>*>(
        static_cast<CThreadProxyAcceptor*>(m_acceptor)->GetLowerAcceptor());
    // The thread the listener runs on. Servers moved away from it are counted below.
    CThreadWrapper* listening = tp->GetNetworkThread();
    ASSERT_TRUE(listening);
    Connect(port, "a");
    IConnector* second = nullptr;
    ASSERT_EQ(CTPMgr::Instance()->Connect(kTcpTP, second), RV_OK);
    // The second connector is local to this test, so it is cancelled and released at the end.
    second->AsyncConnect(m_client.get(), CNetAddress("127.0.0.1", static_cast<WORD>(port)), nullptr, "b");
    ASSERT_TRUE(Pump([&] { return m_server->results.size() == 2 && m_client->results.size() == 2; }));
    int moved = 0;
    for (auto& server : m_server->transports) {
        OS_THREAD_ID bound{};
        ASSERT_EQ(CTPMgr::Instance()->GetBindThreadId(*server, bound), RV_OK);
        if (!IsThreadEqual(bound, listening->GetId()))
            ++moved;
    }
    // With least-load balancing and two threads, at least one of the two accepted servers must be
    // bound to the non-listening thread.
    EXPECT_GE(moved, 1);
    // Moved sessions keep working both ways.
    for (size_t i = 0; i < 2; ++i) {
        SendMessage(m_server->transports[i].Get(), *m_server, "to client " + std::to_string(i));
        SendMessage(m_client->transports[i].Get(), *m_client, "to server " + std::to_string(i));
    }
    ASSERT_TRUE(Pump([&] { return m_server->datagrams.size() == 2 && m_client->datagrams.size() == 2; }));
    second->CancelConnect();
    second->ReleaseReference();
}

TEST_F(TPTwoThreadsFixture, RebindMovesTheBudgetTickWithTheSession) {
    const int port = Listen();
    // A raw session: the result and every event on the network thread.
    CThreadWrapper* first = m_manager->GetDefaultNetworkThread();
    CThreadWrapper* other = OtherNetworkThread(first);
    ASSERT_TRUE(other);
    // A session kept on the network thread delivers its result and events on `first`, so this sink
    // expects that thread.
    auto rawSink = std::make_unique<SessionSink>(first->GetId());
    ASSERT_EQ(CTPMgr::Instance()->Connect(kTcpTP, m_connector, TS_STAY_ON_NETWORK_THREAD), RV_OK);
    m_connector->AsyncConnect(rawSink.get(), CNetAddress("127.0.0.1", static_cast<WORD>(port)), nullptr, "r");
    ASSERT_TRUE(
        Pump([&] { return RunOn(first, [&] { return static_cast<int>(rawSink->results.size()); }) == 1; }));
    ASSERT_TRUE(Pump([&] { return !m_server->results.empty(); }));
    CTPBase* raw = nullptr;
    ASSERT_EQ(RunOn(first,
                    [&] {
                        raw = static_cast<CTPBase*>(rawSink->transports[0].Get());
                        // With the budget at 1000 and a 3000-byte message, delivery depends on
                        // budget ticks, which must keep running on the session's new thread after
                        // Rebind.
                        DWORD budget = 1000;
                        EXPECT_EQ(raw->SetOption(TP_OPT_BANDWIDTH, &budget), RV_OK);
                        const std::string body(3000, 'r');
                        CDataPackage msg(3000, body.data(), 0, 3000);
                        EXPECT_EQ(raw->SendData(msg), RV_OK);
                        return CTPMgr::Instance()->Rebind(*raw, other->GetId());
                    }),
              RV_OK);
    ASSERT_TRUE(
        Pump([&] { return RunOn(other, [&] { return raw->GetBudgetThread() == other ? 1 : 0; }) == 1; }));
    // Each Step of 1 s gives the budget tick one more chance to release bytes, for up to three
    // rounds.
    for (int i = 0; i < 3 && m_server->datagrams.empty(); ++i) {
        Step(1000);
        Pump([&] { return !m_server->datagrams.empty(); }, 300);
    }
    ASSERT_TRUE(Pump([&] { return !m_server->datagrams.empty(); }));
    EXPECT_EQ(m_server->datagrams[0], std::string(3000, 'r'));
    // The disconnect runs on `other`, where the session now lives.
    RunOn(other, [&] {
        rawSink->DisconnectAll();
        return 0;
    });
}
