// The TCP connector and transport on a network thread, against real peers on
// 127.0.0.1: socat, or a socket the test itself holds where the peer must stay
// silent or stop reading.
#include "core/net/tcp/tcp_connector.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/data_package.h"
#include "core/base/result_codes.h"
#include "core/base/singleton.h"
#include "core/net/tcp/tcp_transport.h"
#include "testing/peer_port_file.h"
#include "testing/peer_process.h"
#include "testing/thread_test_util.h"

namespace tcp_connector_test {

// Waits for a condition the network thread makes true; the bound only guards
// against a hang, it is no timing assertion.
bool WaitFor(const std::function<bool()>& pred, int ms = 20000) {
    for (int i = 0; i < ms / 5; ++i) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

// Upper of the connector and sink of the transport; lives on the network thread.
struct Harness : ITransportSink {
    void OnConnectIndication(int reason, ITransport* transport, IInternalConnector*) {
        if (transport) {
            m_transport = transport;
            EXPECT_EQ(transport->OpenWithSink(this), RV_OK);
        }
        m_result = reason;
        ++m_indications;
    }
    void OnReceive(CDataPackage& data, ITransport* transport) override {
        m_largestPiece = std::max<size_t>(m_largestPiece, data.GetPackageLength());
        m_received += data.FlattenPackage();
        if (m_disconnectOnReceive)
            transport->Disconnect(0);
    }
    void OnSend(ITransport*) override { ++m_onSend; }
    void OnDisconnect(int reason, ITransport*) override {
        m_receivedAtDisconnect = m_received.size();
        m_disconnectReason = reason;
        ++m_disconnects;
    }

    CSmartPointer<ITransport> m_transport;
    std::atomic<int> m_result{-1};
    std::atomic<int> m_indications{0};
    std::atomic<int> m_onSend{0};
    std::atomic<int> m_disconnects{0};
    std::atomic<int> m_disconnectReason{0};
    std::string m_received;            // network thread only
    size_t m_largestPiece = 0;         // network thread only
    size_t m_receivedAtDisconnect = 0; // network thread only
    bool m_disconnectOnReceive = false;
};

typedef CTcpConnector<Harness> CTestConnector;

// A listening socket of the test's own: it accepts only when asked.
struct Listener {
    explicit Listener(int backlog = 16) {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        EXPECT_EQ(listen(m_fd, backlog), 0);
        socklen_t len = sizeof(addr);
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
    }
    ~Listener() {
        for (int fd : m_clients)
            close(fd);
        close(m_fd);
    }
    int Accept() {
        const int fd = accept(m_fd, nullptr, nullptr);
        if (fd >= 0)
            m_clients.push_back(fd);
        return fd;
    }
    int m_fd = -1;
    int m_port = 0;
    std::vector<int> m_clients;
};

class TcpConnectorTest : public ThreadManagerFixture {
protected:
    void SetUp() override {
        ThreadManagerFixture::SetUp();
        m_net = m_manager->GetDefaultNetworkThread();
        ASSERT_TRUE(m_net);
    }
    void TearDown() override {
        TearDownConnect();
        ThreadManagerFixture::TearDown();
    }
    // Drops connector and transport on the network thread and forgets the results.
    void TearDownConnect() {
        RunOn(m_net, [this] {
            delete m_connector;
            m_connector = nullptr;
            if (m_harness.m_transport)
                m_harness.m_transport->Disconnect(0);
            m_harness.m_transport = nullptr;
            m_harness.m_received.clear();
            m_harness.m_largestPiece = 0;
            m_harness.m_indications = 0;
            m_harness.m_result = -1;
            return 0;
        });
        // Released transports go on a zero-delay timer of the network thread:
        // let it run before the thread stops.
        for (int i = 0; i < 3; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            RunOn(m_net, [] { return 0; });
        }
    }
    int Connect(const CNetAddress& peer) {
        return RunOn(m_net, [&] {
            m_connector = new CTestConnector(m_harness);
            return m_connector->Connect(peer);
        });
    }
    int ConnectToList(const CNetAddress& peer, CAddrInfoListPtr list) {
        return RunOn(m_net, [&] {
            m_connector = new CTestConnector(m_harness);
            return m_connector->ConnectToList(peer, list);
        });
    }
    int Send(const std::string& bytes) {
        return RunOn(m_net, [&] {
            CDataPackage package(static_cast<DWORD>(bytes.size()), bytes.data(), CDataPackage::DONT_DELETE,
                                 static_cast<DWORD>(bytes.size()));
            return m_harness.m_transport->SendData(package);
        });
    }
    std::string Received() {
        std::string out;
        RunOn(m_net, [&] {
            out = m_harness.m_received;
            return 0;
        });
        return out;
    }
    bool StartEcho(qvtest::PeerProcess& peer, int& port) {
        port = qvtest::StartSocatListener(peer, {}, ",fork", "PIPE");
        return port > 0;
    }

    CThreadWrapper* m_net = nullptr;
    Harness m_harness;
    CTestConnector* m_connector = nullptr;
};

TEST_F(TcpConnectorTest, ConnectsAndEchoes) {
    qvtest::PeerProcess peer;
    int port = 0;
    ASSERT_TRUE(StartEcho(peer, port));
    ASSERT_EQ(Connect(CNetAddress("127.0.0.1", static_cast<WORD>(port))), 0);
    ASSERT_TRUE(WaitFor([&] { return m_harness.m_indications > 0; }));
    ASSERT_EQ(m_harness.m_result, RV_OK);
    CNetAddress remote;
    ASSERT_EQ(
        RunOn(m_net, [&] { return m_harness.m_transport->GetOption(TP_OPT_TRANSPORT_PEER_ADDR, &remote); }),
        RV_OK);
    EXPECT_EQ(remote.GetPort(), port);
    EXPECT_EQ(remote.GetWholeAddress(FALSE, 0), "127.0.0.1:" + std::to_string(port));
    ASSERT_EQ(Send("hello"), RV_OK);
    EXPECT_TRUE(WaitFor([&] { return Received() == "hello"; }));
    EXPECT_EQ(m_harness.m_indications, 1);
}

TEST_F(TcpConnectorTest, RefusedPortReportsSocketErrorOnce) {
    const int port = qvtest::FreeLoopbackPort(); // nothing listens there
    ASSERT_EQ(Connect(CNetAddress("127.0.0.1", static_cast<WORD>(port))), 0);
    ASSERT_TRUE(WaitFor([&] { return m_harness.m_indications > 0; }));
    EXPECT_EQ(m_harness.m_result, RV_NET_ERROR_SOCKET);
    EXPECT_FALSE(m_harness.m_transport);
    RunOn(m_net, [] { return 0; }); // one more reactor pass: nothing further
    EXPECT_EQ(m_harness.m_indications, 1);
}

TEST_F(TcpConnectorTest, PortZeroAndWildcardHostFailAtOnce) {
    EXPECT_EQ(Connect(CNetAddress("127.0.0.1", 0)), -1);
    RunOn(m_net, [this] {
        delete m_connector;
        m_connector = nullptr;
        return 0;
    });
    EXPECT_EQ(Connect(CNetAddress("0.0.0.0", 80)), -1);
    EXPECT_EQ(m_harness.m_indications, 0);
}

// An entry list built by the test, as the resolver would hand it out.
struct EntryList {
    void AddV4(int port) {
        auto* in = new sockaddr_in{};
        in->sin_family = AF_INET;
        in->sin_port = htons(static_cast<uint16_t>(port));
        in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        Add(AF_INET, reinterpret_cast<sockaddr*>(in), sizeof(*in));
    }
    void AddV4MappedV6(int port) {
        auto* in6 = new sockaddr_in6{};
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET6, "::ffff:127.0.0.1", &in6->sin6_addr);
        Add(AF_INET6, reinterpret_cast<sockaddr*>(in6), sizeof(*in6));
    }
    void Add(int family, sockaddr* addr, socklen_t len) {
        auto* entry = new addrinfo{};
        entry->ai_family = family;
        entry->ai_socktype = SOCK_STREAM;
        entry->ai_addr = addr;
        entry->ai_addrlen = len;
        if (m_entries.empty())
            m_head = entry;
        else
            m_entries.back()->ai_next = entry;
        m_entries.push_back(entry);
    }
    CAddrInfoListPtr Share() {
        std::vector<addrinfo*> entries = m_entries;
        return CAddrInfoListPtr(m_head, [entries](const addrinfo*) {
            for (addrinfo* e : entries) {
                if (e->ai_family == AF_INET6)
                    delete reinterpret_cast<sockaddr_in6*>(e->ai_addr);
                else
                    delete reinterpret_cast<sockaddr_in*>(e->ai_addr);
                delete e;
            }
        });
    }
    addrinfo* m_head = nullptr;
    std::vector<addrinfo*> m_entries;
};

// The first entries fail after the connect started (the IPv6 entry of a dual
// host, a dead address); the connector moves on and succeeds on the last.
TEST_F(TcpConnectorTest, FailedEntriesGiveWayToTheNext) {
    qvtest::PeerProcess peer;
    int port = 0;
    ASSERT_TRUE(StartEcho(peer, port));
    const int dead = qvtest::FreeLoopbackPort();
    struct Case {
        const char* name;
        std::function<void(EntryList&)> build;
        int expected;
    };
    const Case cases[] = {
        {"v6 refused then v4",
         [&](EntryList& l) {
             l.AddV4MappedV6(dead);
             l.AddV4(port);
         },
         RV_OK},
        {"v4 refused then v4",
         [&](EntryList& l) {
             l.AddV4(dead);
             l.AddV4(dead);
             l.AddV4(port);
         },
         RV_OK},
        {"every entry refused",
         [&](EntryList& l) {
             l.AddV4(dead);
             l.AddV4MappedV6(dead);
         },
         RV_NET_ERROR_SOCKET},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EntryList list;
        c.build(list);
        ASSERT_EQ(ConnectToList(CNetAddress("127.0.0.1", static_cast<WORD>(port)), list.Share()), 0);
        ASSERT_TRUE(WaitFor([&] { return m_harness.m_indications > 0; }));
        EXPECT_EQ(m_harness.m_result, c.expected);
        EXPECT_EQ(m_harness.m_transport != nullptr, c.expected == RV_OK);
        TearDownConnect();
    }
}

// A peer whose backlog is full never answers the handshake: no indication
// comes from the connector (the time-out belongs to the layer above), and a
// Close silences it for good.
TEST_F(TcpConnectorTest, SilentPeerStaysPendingUntilClosed) {
    Listener silent(0);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) { // fill the accept queue
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(silent.m_port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        fillers.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(Connect(CNetAddress("127.0.0.1", static_cast<WORD>(silent.m_port))), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(m_harness.m_indications, 0);
    EXPECT_EQ(RunOn(m_net, [this] { return m_connector->GetHandle() != OS_INVALID_HANDLE ? 1 : 0; }), 1);
    RunOn(m_net, [this] { return m_connector->Close(); });
    RunOn(m_net, [] { return 0; });
    EXPECT_EQ(m_harness.m_indications, 0);
    for (int fd : fillers)
        close(fd);
}

class TcpTransportTest : public TcpConnectorTest {
protected:
    // Connects to the test's own listener and accepts the server side.
    int ConnectToListener(Listener& listener) {
        EXPECT_EQ(Connect(CNetAddress("127.0.0.1", static_cast<WORD>(listener.m_port))), 0);
        EXPECT_TRUE(WaitFor([&] { return m_harness.m_indications > 0; }));
        EXPECT_EQ(m_harness.m_result, RV_OK);
        return listener.Accept();
    }
};

TEST_F(TcpTransportTest, BlockedSendGivesPartialThenOnSendAndAllBytesArrive) {
    Listener listener;
    const int server = ConnectToListener(listener);
    ASSERT_GE(server, 0);
    std::string payload(4 * 1024 * 1024, '\0');
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>(i * 7);
    CDataPackage package(static_cast<DWORD>(payload.size()), payload.data(), CDataPackage::DONT_DELETE,
                         static_cast<DWORD>(payload.size()));
    DWORD leftAfterFirst = 0;
    ASSERT_EQ(RunOn(m_net, [&] { return m_harness.m_transport->SendData(package); }), RV_ERROR_PARTIAL_DATA);
    RunOn(m_net, [&] {
        leftAfterFirst = package.GetPackageLength();
        return 0;
    });
    EXPECT_GT(leftAfterFirst, 0u);
    EXPECT_LT(leftAfterFirst, payload.size());
    // Still blocked: at most what the kernel's growing send buffer made room
    // for is taken, and the package holds exactly the rest.
    EXPECT_EQ(RunOn(m_net, [&] { return m_harness.m_transport->SendData(package); }), RV_ERROR_PARTIAL_DATA);
    RunOn(m_net, [&] {
        EXPECT_LE(package.GetPackageLength(), leftAfterFirst);
        EXPECT_GT(package.GetPackageLength(), 0u);
        return 0;
    });

    std::string got;
    std::thread reader([&] {
        char buf[65536];
        while (got.size() < payload.size()) {
            const ssize_t n = recv(server, buf, sizeof(buf), 0);
            if (n <= 0)
                break;
            got.append(buf, static_cast<size_t>(n));
        }
    });
    int sends = 0;
    for (;;) {
        ASSERT_TRUE(WaitFor([&] { return m_harness.m_onSend > sends; }));
        sends = m_harness.m_onSend;
        const int rv = RunOn(m_net, [&] { return m_harness.m_transport->SendData(package); });
        if (rv == RV_OK)
            break;
        ASSERT_EQ(rv, RV_ERROR_PARTIAL_DATA);
    }
    reader.join();
    EXPECT_TRUE(got == payload);
    EXPECT_EQ(m_harness.m_disconnects, 0);
}

TEST_F(TcpTransportTest, PeerCloseGivesExactlyOneDisconnect) {
    Listener listener;
    const int server = ConnectToListener(listener);
    ASSERT_GE(server, 0);
    ASSERT_EQ(send(server, "bye", 3, 0), 3);
    shutdown(server, SHUT_RDWR);
    ASSERT_TRUE(WaitFor([&] { return m_harness.m_disconnects > 0; }));
    EXPECT_EQ(Received(), "bye");
    EXPECT_EQ(m_harness.m_disconnectReason, RV_NET_ERROR_SOCKET);
    EXPECT_EQ(Send("late"), RV_ERROR_INVALID_STATE);
    RunOn(m_net, [] { return 0; });
    EXPECT_EQ(m_harness.m_disconnects, 1);
}

// A send to a peer that reset the connection fails with 20001 (no SIGPIPE
// kills the process) and the loss is reported once, from a fresh call stack.
TEST_F(TcpTransportTest, SendToResetPeerFailsWithoutSignal) {
    Listener listener;
    const int server = ConnectToListener(listener);
    ASSERT_GE(server, 0);
    linger hard{1, 0};
    setsockopt(server, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
    shutdown(server, SHUT_RDWR);
    int rv = RV_OK;
    for (int i = 0; i < 2000 && rv == RV_OK; ++i) {
        rv = RunOn(m_net, [&] {
            // Two tries in one message, so that reading the reset cannot come between.
            std::string bytes(1024, 'x');
            CDataPackage package(1024, bytes.data(), CDataPackage::DONT_DELETE, 1024);
            int r = m_harness.m_transport->SendData(package);
            if (r == RV_OK) {
                usleep(1000);
                CDataPackage again(1024, bytes.data(), CDataPackage::DONT_DELETE, 1024);
                r = m_harness.m_transport->SendData(again);
            }
            return r;
        });
        if (m_harness.m_disconnects > 0)
            break; // the reactor saw the loss first: also sound
    }
    if (m_harness.m_disconnects == 0) {
        EXPECT_EQ(rv, RV_NET_ERROR_SOCKET);
    }
    ASSERT_TRUE(WaitFor([&] { return m_harness.m_disconnects > 0; }));
    RunOn(m_net, [] { return 0; });
    EXPECT_EQ(m_harness.m_disconnects, 1);
    EXPECT_EQ(m_harness.m_disconnectReason, RV_NET_ERROR_SOCKET);
}

TEST_F(TcpTransportTest, DisconnectInsideOnReceiveEndsSilently) {
    qvtest::PeerProcess peer;
    int port = 0;
    ASSERT_TRUE(StartEcho(peer, port));
    m_harness.m_disconnectOnReceive = true;
    ASSERT_EQ(Connect(CNetAddress("127.0.0.1", static_cast<WORD>(port))), 0);
    ASSERT_TRUE(WaitFor([&] { return m_harness.m_indications > 0; }));
    ASSERT_EQ(m_harness.m_result, RV_OK);
    ASSERT_EQ(Send("ping"), RV_OK);
    ASSERT_TRUE(WaitFor([&] { return !Received().empty(); }));
    EXPECT_EQ(Send("more"), RV_ERROR_INVALID_STATE);
    RunOn(m_net, [] { return 0; });
    EXPECT_EQ(m_harness.m_disconnects, 0);
}

TEST_F(TcpTransportTest, OpenWithNullSinkAndUnknownOptionAreRefused) {
    Listener listener;
    ASSERT_GE(ConnectToListener(listener), 0);
    RunOn(m_net, [this] {
        ITransport* t = m_harness.m_transport.Get();
        EXPECT_EQ(t->OpenWithSink(nullptr), RV_ERROR_INVALID_ARG);
        int value = 0;
        EXPECT_EQ(t->GetOption(1017, &value), RV_ERROR_INVALID_ARG);
        EXPECT_EQ(t->SetOption(1017, &value), RV_ERROR_INVALID_ARG);
        EXPECT_EQ(t->GetOption(TP_OPT_TRANSPORT_TRAN_TYPE, &value), RV_OK);
        EXPECT_EQ(value, 1);
        return 0;
    });
}

} // namespace tcp_connector_test

namespace tcp_connector_test {

// Binding to the thread the transport already runs on counts it in that
// thread's load without moving it; closing takes it out again.
TEST_F(TcpTransportTest, BindToOwnThreadCountsLoadUntilClosed) {
    Listener listener;
    ASSERT_GE(ConnectToListener(listener), 0);
    CNetworkThreadManager* lb = CSingletonT<CNetworkThreadManager>::Instance();
    RunOn(m_net, [&] {
        ITransport* t = m_harness.m_transport.Get();
        DWORD before = 0, during = 0, after = 0;
        EXPECT_EQ(lb->GetThreadLoad(m_net->GetId(), before), RV_OK);
        CBindThreadOptParam param(m_net, LB_CURRENT_THREAD, "");
        EXPECT_EQ(t->SetOption(TP_OPT_BIND_THREAD, &param), RV_OK);
        EXPECT_EQ(t->SetOption(TP_OPT_BIND_THREAD, &param), RV_OK); // counted once
        OS_THREAD_ID bound{};
        EXPECT_EQ(t->GetOption(TP_OPT_BIND_THREAD, &bound), RV_OK);
        EXPECT_TRUE(IsThreadEqual(bound, m_net->GetId()));
        lb->GetThreadLoad(m_net->GetId(), during);
        EXPECT_EQ(during, before + 1);
        t->Disconnect(0);
        lb->GetThreadLoad(m_net->GetId(), after);
        EXPECT_EQ(after, before);
        EXPECT_EQ(t->SetOption(TP_OPT_BIND_THREAD, &param), RV_ERROR_INVALID_STATE);
        return 0;
    });
}

} // namespace tcp_connector_test

namespace tcp_connector_test {

// The peer writes while the network thread is held, so that everything it
// wrote waits in the socket when the transport next reads; what does not fit
// is written after the thread is let go. With `close` the peer shuts its side
// right behind its last byte.
void WriteWhileHeld(CThreadWrapper* net, int peer, const std::string& bytes, bool close) {
    size_t sent = 0;
    RunOn(net, [&] {
        while (sent < bytes.size()) {
            const ssize_t n =
                send(peer, bytes.data() + sent, bytes.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += static_cast<size_t>(n);
        }
        if (sent == bytes.size() && close)
            shutdown(peer, SHUT_WR);
        return 0;
    });
    while (sent < bytes.size()) {
        const ssize_t n = send(peer, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        ASSERT_GT(n, 0);
        sent += static_cast<size_t>(n);
    }
    if (close)
        shutdown(peer, SHUT_WR);
}

// Whatever the peer's writes and however much waits at a read: every byte
// arrives once and in order, no piece is larger than one receive buffer, and
// a peer that closes right behind its data has all of it delivered before the
// one disconnect.
TEST_F(TcpTransportTest, EveryByteArrivesInOrderBeforeThePeersClose) {
    struct Case {
        const char* name;
        int receiveBuffer;          // 0: the transport's own size
        std::vector<size_t> writes; // each written in a wake of its own, the last closes
        size_t pieces;              // writes of this many bytes each in the first of them
    } cases[] = {
        {"many small writes read together", 0, {1500 * 37}, 37},
        {"more waits than one read takes", 4 << 20, {3 << 20}, 0},
        {"reads that shrink and grow",
         4 << 20,
         {100000, 20000, 300, 700000, 70000, 1, 40000, 90000, 30000},
         0},
        {"a lone byte", 0, {1}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Listener listener;
        const int server = ConnectToListener(listener);
        ASSERT_GE(server, 0);
        if (c.receiveBuffer) {
            RunOn(m_net, [&] {
                int size = c.receiveBuffer;
                return m_harness.m_transport->SetOption(TP_OPT_TRANSPORT_RCV_BUF_LEN, &size);
            });
        }
        std::string all;
        for (size_t i = 0; i < c.writes.size(); ++i) {
            std::string bytes(c.writes[i], '\0');
            for (size_t k = 0; k < bytes.size(); ++k)
                bytes[k] = static_cast<char>((all.size() + k) * 13 + (all.size() + k) / 4093);
            all += bytes;
            const bool last = i + 1 == c.writes.size();
            if (c.pieces) {
                RunOn(m_net, [&] {
                    for (size_t at = 0; at < bytes.size(); at += c.pieces)
                        EXPECT_EQ(send(server, bytes.data() + at, std::min(c.pieces, bytes.size() - at), 0),
                                  static_cast<ssize_t>(std::min(c.pieces, bytes.size() - at)));
                    return 0;
                });
                if (last)
                    shutdown(server, SHUT_WR);
            } else {
                WriteWhileHeld(m_net, server, bytes, last);
            }
            if (!last) {
                ASSERT_TRUE(WaitFor([&] { return Received().size() == all.size(); }));
            }
        }
        ASSERT_TRUE(WaitFor([&] { return m_harness.m_disconnects > 0; }));
        RunOn(m_net, [&] {
            EXPECT_TRUE(m_harness.m_received == all) << m_harness.m_received.size() << " of " << all.size();
            EXPECT_EQ(m_harness.m_receivedAtDisconnect, all.size());
            EXPECT_LE(m_harness.m_largestPiece, static_cast<size_t>(CThreadInfo::kRecvBufferSize));
            return 0;
        });
        EXPECT_EQ(m_harness.m_disconnects, 1);
        EXPECT_EQ(m_harness.m_disconnectReason, RV_NET_ERROR_SOCKET);
        TearDownConnect();
        m_harness.m_disconnects = 0;
    }
}

} // namespace tcp_connector_test
