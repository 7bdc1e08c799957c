// UDP through CTPMgr from the main task thread: connection type 2 against a
// socat UDP echo, listening ports against plain client sockets, all on
// 127.0.0.1. Every indication and event must come on the main task thread.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "core/base/result_codes.h"
#include "core/base/singleton.h"
#include "core/net/manager/tp_mgr.h"
#include "core/net/net_address.h"
#include "core/net/net_test_util.h"
#include "core/net/thread/thread_proxy_acceptor.h"
#include "core/net/udp/udp_acceptor.h"
#include "core/net/udp/udp_port.h"
#include "testing/peer_process.h"
#include "testing/thread_test_util.h"

namespace {

bool WaitUdpBound(int port) {
    char wanted[32];
    std::snprintf(wanted, sizeof(wanted), "0100007F:%04X", port);
    for (int i = 0; i < 2000; ++i) {
        std::ifstream udp("/proc/net/udp");
        std::string line;
        while (std::getline(udp, line)) {
            if (line.find(wanted) != std::string::npos)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// A plain UDP socket on 127.0.0.1 standing in for a remote peer.
struct RawPeer {
    RawPeer() {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        socklen_t len = sizeof(addr);
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
    }
    ~RawPeer() { close(fd); }
    void SendTo(int toPort, const std::string& text) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(toPort));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    }
    // One datagram, or false when none came within the wait.
    bool Recv(std::string& out, int waitMs = 5000) const {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, waitMs) != 1)
            return false;
        char buf[2048];
        const ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n < 0)
            return false;
        out.assign(buf, static_cast<size_t>(n));
        return true;
    }
    int fd;
    int port;
};

class UdpTest : public ThreadManagerFixture {
protected:
    void SetUp() override {
        ThreadManagerFixture::SetUp();
        m_sink = std::make_unique<CollectingSink>(GetCurrentThreadId());
    }
    void TearDown() override {
        if (m_connector) {
            m_connector->CancelConnect();
            m_connector->ReleaseReference();
        }
        if (m_acceptor) {
            m_acceptor->StopListen(0);
            m_acceptor->ReleaseReference();
        }
        m_sink->DisconnectAll();
        Pump([] { return false; }, 50);
        CSingletonT<CUdpPortManager>::Instance()->SetMaxPeersPerPort(0);
        // Every port left its manager once its users were gone.
        EXPECT_EQ(CSingletonT<CUdpPortManager>::Instance()->GetPortCount(), 0u);
        ThreadManagerFixture::TearDown();
        m_sink.reset();
    }
    ITransport* Connect(int port, CNetAddress* local = nullptr) {
        if (m_connector) { // one connect per connector
            m_connector->ReleaseReference();
            m_connector = nullptr;
        }
        EXPECT_EQ(CTPMgr::Instance()->Connect(CT_UDP, m_connector), RV_OK);
        const size_t before = m_sink->results.size();
        m_connector->AsyncConnect(m_sink.get(), CNetAddress("127.0.0.1", static_cast<WORD>(port)), nullptr,
                                  std::string(), local);
        if (!Pump([&] { return m_sink->results.size() > before; }) || m_sink->results.back() != RV_OK)
            return nullptr;
        return m_sink->transports.back().Get();
    }
    // Listens on 127.0.0.1 with a port of the system's choice; returns it.
    int Listen() {
        EXPECT_EQ(CTPMgr::Instance()->Listen(CT_UDP, m_acceptor), RV_OK);
        EXPECT_EQ(m_acceptor->StartListen(m_sink.get(), CNetAddress("127.0.0.1", 0)), RV_OK);
        auto* lower =
            static_cast<CUdpAcceptor*>(static_cast<CThreadProxyAcceptor*>(m_acceptor)->GetLowerAcceptor());
        return RunOn(m_manager->GetDefaultNetworkThread(), [&] { return lower->GetListenAddr().GetPort(); });
    }
    bool StartEcho(int port) {
        return m_peer.Start({"socat", "UDP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1", "PIPE"}) &&
               WaitUdpBound(port);
    }

    IConnector* m_connector = nullptr;
    IAcceptor* m_acceptor = nullptr;
    std::unique_ptr<CollectingSink> m_sink;
    qvtest::PeerProcess m_peer;
};

TEST_F(UdpTest, ConnectedTransportEchoesDatagramsInOrderAgainstSocat) {
    const int port = qvtest::FreeLoopbackPort();
    ASSERT_TRUE(StartEcho(port));
    ITransport* transport = Connect(port);
    ASSERT_TRUE(transport);
    int kind = 0;
    EXPECT_EQ(transport->GetOption(TP_OPT_TRANSPORT_TRAN_TYPE, &kind), RV_OK);
    EXPECT_EQ(kind, 2);
    std::vector<std::string> sent;
    for (int i = 0; i < 50; ++i) {
        sent.push_back("datagram-" + std::to_string(i));
        ASSERT_EQ(SendText(transport, sent.back()), RV_OK);
    }
    // socat echoes through a pipe, which may join datagrams: compare the
    // streams. One package per datagram is pinned against plain sockets below.
    std::string all, got;
    for (const auto& d : sent)
        all += d;
    ASSERT_TRUE(Pump([&] {
        got.clear();
        for (const auto& d : m_sink->datagrams)
            got += d;
        return got.size() >= all.size();
    }));
    EXPECT_EQ(got, all);
    EXPECT_EQ(m_sink->wrongThread, 0);
}

TEST_F(UdpTest, BoundLocalPortSendsReachThePeer) {
    const int port = qvtest::FreeLoopbackPort();
    ASSERT_TRUE(StartEcho(port));
    // A given local address: the socket is not connected, each send names the peer.
    CNetAddress local("127.0.0.1", static_cast<WORD>(qvtest::FreeLoopbackPort()));
    ITransport* transport = Connect(port, &local);
    ASSERT_TRUE(transport);
    CNetAddress bound;
    EXPECT_EQ(transport->GetOption(TP_OPT_TRANSPORT_LOCAL_ADDR, &bound), RV_OK);
    EXPECT_EQ(bound.GetPort(), local.GetPort());
    ASSERT_EQ(SendText(transport, "through a bound port"), RV_OK);
    ASSERT_TRUE(Pump([&] { return !m_sink->datagrams.empty(); }));
    EXPECT_EQ(m_sink->datagrams[0], "through a bound port");
    EXPECT_TRUE(m_sink->reasons.empty());
}

TEST_F(UdpTest, SecondTransportForTheSamePeerAndLocalAddressIsRefused) {
    RawPeer peer;
    CNetAddress remote;
    remote.SetIpAddr(htonl(INADDR_LOOPBACK), static_cast<WORD>(peer.port));
    CNetAddress local("127.0.0.1", static_cast<WORD>(qvtest::FreeLoopbackPort()));
    EXPECT_EQ(RunOn(m_manager->GetDefaultNetworkThread(),
                    [&] {
                        CUdpPortManager* ports = CSingletonT<CUdpPortManager>::Instance();
                        CUdpTransport* first = nullptr;
                        CUdpTransport* second = nullptr;
                        if (ports->Connect(remote, &local, first) != RV_OK)
                            return -1;
                        const int rv = ports->Connect(remote, &local, second);
                        CSmartPointer<CUdpTransport> hold(first);
                        first->Disconnect(0);
                        return rv;
                    }),
              RV_ERROR_FOUND);
}

TEST_F(UdpTest, ListeningPortGivesOneIndicationPerNewSourceAndRepliesReachIt) {
    const int port = Listen();
    RawPeer a, b;
    a.SendTo(port, "a1");
    a.SendTo(port, "a2");
    b.SendTo(port, "b1");
    ASSERT_TRUE(Pump([&] { return m_sink->datagrams.size() == 3; }));
    EXPECT_EQ(m_sink->results.size(), 2u);
    ASSERT_EQ(m_sink->transports.size(), 2u);
    // The first datagram of a source comes after its indication, on its transport.
    ITransport* ta = m_sink->from[0];
    EXPECT_EQ(m_sink->datagrams[0], "a1");
    EXPECT_EQ(m_sink->from[1], ta);
    // The listening socket has no default peer: the reply names the source.
    ASSERT_EQ(SendText(ta, "reply"), RV_OK);
    std::string got;
    ASSERT_TRUE(a.Recv(got));
    EXPECT_EQ(got, "reply");
    EXPECT_TRUE(m_sink->reasons.empty());
    EXPECT_EQ(m_sink->wrongThread, 0);
}

TEST_F(UdpTest, EmptyPackageIsOneEmptyDatagramAndTheNextFollows) {
    const int port = Listen();
    RawPeer a;
    a.SendTo(port, "hi");
    ASSERT_TRUE(Pump([&] { return m_sink->datagrams.size() == 1; }));
    ITransport* transport = m_sink->transports[0].Get();
    ASSERT_EQ(SendText(transport, ""), RV_OK);
    ASSERT_EQ(SendText(transport, "next"), RV_OK);
    std::string got = "x";
    ASSERT_TRUE(a.Recv(got));
    EXPECT_EQ(got, "");
    ASSERT_TRUE(a.Recv(got));
    EXPECT_EQ(got, "next");
    EXPECT_FALSE(a.Recv(got, 100)); // nothing repeated
}

TEST_F(UdpTest, ListeningPortCapsItsPeersAndDropsNewSourcesBeyondIt) {
    CSingletonT<CUdpPortManager>::Instance()->SetMaxPeersPerPort(2);
    const int port = Listen();
    RawPeer a, b, c;
    a.SendTo(port, "a");
    b.SendTo(port, "b");
    ASSERT_TRUE(Pump([&] { return m_sink->datagrams.size() == 2; }));
    c.SendTo(port, "c");
    a.SendTo(port, "a again"); // known sources still get through
    ASSERT_TRUE(Pump([&] { return m_sink->datagrams.size() == 3; }));
    Pump([] { return false; }, 50);
    EXPECT_EQ(m_sink->results.size(), 2u);
    EXPECT_EQ(m_sink->datagrams.back(), "a again");
    // A freed place takes a new source again.
    m_sink->transports[1]->Disconnect(0);
    c.SendTo(port, "c again");
    ASSERT_TRUE(Pump([&] { return m_sink->results.size() == 3; }));
}

// A listening port leaves its manager exactly once when it stops, whether its
// passive transports were disconnected first (as the loopback echo benchmark
// ends) or are disconnected by the stop itself.
TEST_F(UdpTest, StoppedListenerLeavesItsManagerOnce) {
    for (bool disconnectFirst : {true, false}) {
        SCOPED_TRACE(disconnectFirst ? "transport disconnected first" : "stopped with its transport");
        const int port = Listen();
        RawPeer a, b;
        a.SendTo(port, "a");
        b.SendTo(port, "b");
        ASSERT_TRUE(Pump([&] { return m_sink->transports.size() == 2; }));
        testing::internal::CaptureStderr();
        if (disconnectFirst)
            m_sink->DisconnectAll();
        Pump([] { return false; }, 20);
        m_acceptor->StopListen(0);
        Pump([] { return false; }, 50);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(log.find("Assert failed"), std::string::npos) << log;
        EXPECT_EQ(CSingletonT<CUdpPortManager>::Instance()->GetPortCount(), 0u);
        m_acceptor->ReleaseReference();
        m_acceptor = nullptr;
        m_sink->DisconnectAll();
        Pump([] { return false; }, 20);
    }
}

TEST_F(UdpTest, DatagramsArrivingAsThePortIsReleasedAreNotReadByIt) {
    // A port whose last user has gone is deleted a moment later; datagrams
    // that reach it in between must not take and drop a reference to it
    // again (that would launch its deletion a second time).
    RawPeer peer;
    for (int round = 0; round < 10; ++round) {
        ITransport* transport = Connect(peer.port);
        ASSERT_TRUE(transport);
        ASSERT_EQ(SendText(transport, "where"), RV_OK);
        // The datagram's source is the client's port: flood it from there on.
        sockaddr_in from{};
        socklen_t fromLen = sizeof(from);
        char buf[16];
        pollfd p{peer.fd, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 5000), 1);
        ASSERT_GT(recvfrom(peer.fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &fromLen), 0);
        const int clientPort = ntohs(from.sin_port);
        std::atomic<bool> stop{false};
        std::thread flood([&] {
            while (!stop)
                peer.SendTo(clientPort, "x");
        });
        testing::internal::CaptureStderr();
        m_sink->DisconnectAll();
        Pump([] { return false; }, 30);
        stop = true;
        flood.join();
        Pump([] { return false; }, 20);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(log.find("Assert failed"), std::string::npos) << log;
        EXPECT_EQ(CSingletonT<CUdpPortManager>::Instance()->GetPortCount(), 0u);
    }
}

TEST_F(UdpTest, ReceiveErrorClosesOnlyTheTransportItBelongsTo) {
    // A peer that is gone: the ICMP answer makes the connected socket's
    // receive fail, and only that transport hears of it.
    int deadPort;
    {
        RawPeer gone;
        deadPort = gone.port;
    }
    RawPeer alive;
    ITransport* healthy = Connect(alive.port);
    ASSERT_TRUE(healthy);
    ITransport* doomed = Connect(deadPort);
    ASSERT_TRUE(doomed);
    ASSERT_EQ(SendText(doomed, "anyone?"), RV_OK);
    ASSERT_TRUE(Pump([&] { return !m_sink->reasons.empty(); }));
    EXPECT_EQ(m_sink->reasons, (std::vector<int>{RV_NET_ERROR_SOCKET}));
    EXPECT_EQ(m_sink->gone[0], doomed);
    ASSERT_EQ(SendText(healthy, "still here"), RV_OK);
    std::string got;
    ASSERT_TRUE(alive.Recv(got));
    EXPECT_EQ(got, "still here");
}

} // namespace
