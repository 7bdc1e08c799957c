// TCP listening through CTPMgr::Listen from the main task thread: real client
// sockets on 127.0.0.1, every indication and event on the main task thread.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "core/base/loop/msg.h"
#include "core/base/result_codes.h"
#include "core/net/manager/tp_mgr.h"
#include "core/net/net_address.h"
#include "core/net/net_test_util.h"
#include "core/net/tcp/tcp_acceptor.h"
#include "core/net/thread/thread_proxy_acceptor.h"
#include "testing/peer_process.h"
#include "testing/thread_test_util.h"

namespace {

// Opens a blocking TCP client to the loopback port; on a refused connect it closes the socket and
// returns -1, which the closed-listener check below expects.
int ConnectClient(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

class TcpAcceptorTest : public ThreadManagerFixture {
protected:
    void SetUp() override {
        ThreadManagerFixture::SetUp();
        // The sink gets the main thread's id; the two-client test expects its wrongThread count to
        // stay 0.
        m_sink = std::make_unique<CollectingSink>(GetCurrentThreadId());
    }
    // Teardown order: stop and release the acceptor, disconnect the sink's transports, pump
    // briefly with a never-true predicate so queued messages run, close the client sockets, stop
    // the threads, and free the sink last since pending deliveries may still target it.
    void TearDown() override {
        if (m_acceptor) {
            m_acceptor->StopListen(0);
            m_acceptor->ReleaseReference();
            m_acceptor = nullptr;
        }
        m_sink->DisconnectAll();
        Pump([] { return false; }, 50);
        for (int fd : m_clients)
            close(fd);
        ThreadManagerFixture::TearDown();
        m_sink.reset();
    }
    int Listen(int port) {
        // Through CTPMgr from the main thread the acceptor is a thread proxy, so indications come
        // back as messages on this thread.
        EXPECT_EQ(CTPMgr::Instance()->Listen(CT_TCP, m_acceptor), RV_OK);
        return m_acceptor->StartListen(m_sink.get(), CNetAddress("127.0.0.1", static_cast<WORD>(port)));
    }
    // The base acceptor, asked on its network thread.
    template <class F> int OnNetwork(F fn) {
        return RunOn(m_manager->GetDefaultNetworkThread(), [&] {
            auto* proxy = static_cast<CThreadProxyAcceptor*>(m_acceptor);
            return fn(*static_cast<CTcpAcceptor*>(proxy->GetLowerAcceptor()));
        });
    }

    IAcceptor* m_acceptor = nullptr;
    std::unique_ptr<CollectingSink> m_sink;
    std::vector<int> m_clients;
};

TEST_F(TcpAcceptorTest, ListenOnBusyPortGives20001AndStaysStopped) {
    const int busy = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(listen(busy, 4), 0);
    socklen_t len = sizeof(addr);
    // Binding to port 0 let the system choose a port; getsockname reads it back, and that port is
    // now busy.
    getsockname(busy, reinterpret_cast<sockaddr*>(&addr), &len);
    // The failed listen must leave the acceptor stopped rather than half-open, as the restart
    // below proves.
    EXPECT_EQ(Listen(ntohs(addr.sin_port)), RV_NET_ERROR_SOCKET);
    // Stopped: it may listen again, elsewhere.
    EXPECT_EQ(m_acceptor->StartListen(m_sink.get(), CNetAddress("127.0.0.1", 0)), RV_OK);
    // A second start while listening is refused without disturbing the first.
    EXPECT_EQ(m_acceptor->StartListen(m_sink.get(), CNetAddress("127.0.0.1", 0)),
              RV_ERROR_ALREADY_INITIALIZED);
    close(busy);
}

TEST_F(TcpAcceptorTest, NonNumericListenAddressIsRefused) {
    EXPECT_EQ(Listen(0), RV_OK);
    m_acceptor->StopListen(0);
    // StopListen returned the acceptor to the stopped state, so this refusal comes from the
    // address itself: a host name, not a numeric address.
    EXPECT_EQ(m_acceptor->StartListen(m_sink.get(), CNetAddress("localhost", 0)), RV_ERROR_INVALID_ARG);
}

TEST_F(TcpAcceptorTest, TwoClientsGiveTwoIndicationsOnTheMainThreadWithWorkingTransports) {
    const int port = qvtest::FreeLoopbackPort();
    ASSERT_EQ(Listen(port), RV_OK);
    for (int i = 0; i < 2; ++i) {
        m_clients.push_back(ConnectClient(port));
        ASSERT_GE(m_clients.back(), 0);
    }
    ASSERT_TRUE(Pump([&] { return m_sink->results.size() == 2; }));
    EXPECT_EQ(m_sink->results, (std::vector<int>{RV_OK, RV_OK}));
    ASSERT_EQ(send(m_clients[0], "ab", 2, 0), 2);
    ASSERT_TRUE(Pump([&] { return !m_sink->datagrams.empty(); }));
    EXPECT_EQ(m_sink->datagrams[0], "ab");
    // The reply goes out on the second transport; the loop polls both clients without blocking, so
    // the test does not depend on which client that transport belongs to.
    ASSERT_EQ(SendText(m_sink->transports[1].Get(), "xyz"), RV_OK);
    char buf[8] = {};
    ssize_t n = 0;
    ASSERT_TRUE(Pump([&] {
        n = recv(m_clients[0], buf, sizeof(buf), MSG_DONTWAIT);
        if (n > 0)
            return true;
        n = recv(m_clients[1], buf, sizeof(buf), MSG_DONTWAIT);
        return n > 0;
    }));
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "xyz");
    EXPECT_EQ(m_sink->wrongThread, 0);
}

TEST_F(TcpAcceptorTest, ConnectionAcceptedDuringStopListenIsClosedAndNotReported) {
    const int port = qvtest::FreeLoopbackPort();
    ASSERT_EQ(Listen(port), RV_OK);
    m_clients.push_back(ConnectClient(port));
    ASSERT_GE(m_clients.back(), 0);
    // Wait until the accepted connection's indication is queued for us.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The main thread does not pump here, so the accept indication is still queued, unconsumed,
    // when StopListen runs; the wait gives up after 10 seconds.
    while (m_main->GetMsgQueue()->GetPendingCount() == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GT(m_main->GetMsgQueue()->GetPendingCount(), 0u);
    EXPECT_EQ(m_acceptor->StopListen(0), RV_OK);
    char byte;
    // recv returning 0 is end of stream: the queued connection was closed instead of being handed
    // to the sink.
    ASSERT_TRUE(Pump([&] { return recv(m_clients[0], &byte, 1, MSG_DONTWAIT) == 0; }));
    EXPECT_TRUE(m_sink->results.empty());
    // The listener is closed too.
    EXPECT_EQ(ConnectClient(port), -1);
}

// Accept fails as when the process is out of descriptors until told otherwise.
class CFailingAcceptor : public CTcpAcceptor {
public:
    // Atomic because the main thread clears it while the network thread reads it in Accept_i.
    std::atomic<bool> fail{true};
    int calls = 0; // network thread

protected:
    int Accept_i(sockaddr_in& peer) override {
        ++calls;
        if (fail.load()) {
            // EMFILE is the errno the acceptor sees when the process has no descriptors left.
            errno = EMFILE;
            return -1;
        }
        return CTcpAcceptor::Accept_i(peer);
    }
};

TEST_F(TcpAcceptorTest, OutOfDescriptorsPausesAcceptingInsteadOfSpinning) {
    CThreadWrapper* network = m_manager->GetDefaultNetworkThread();
    CFailingAcceptor* acceptor = nullptr;
    int port = 0;
    ASSERT_EQ(RunOn(network,
                    [&] {
                        // Built and started on the network thread without CTPMgr, so every call on
                        // it and on the sink goes through RunOn.
                        acceptor = new CFailingAcceptor();
                        acceptor->AddReference();
                        // A long pause, so the check below sees the first one.
                        acceptor->SetBackoff(2000, 2000);
                        const int rv = acceptor->StartListen(m_sink.get(), CNetAddress("127.0.0.1", 0));
                        // Port 0 picked a free port; the listen address gives the real one.
                        port = acceptor->GetListenAddr().GetPort();
                        return rv;
                    }),
              RV_OK);
    m_clients.push_back(ConnectClient(port));
    ASSERT_GE(m_clients.back(), 0);
    bool paused = false;
    // Polls for about 5 seconds, one millisecond apart, for the pause to begin.
    for (int i = 0; i < 5000 && !paused; ++i) {
        paused = RunOn(network, [&] { return acceptor->IsAcceptPaused() ? 1 : 0; }) == 1;
        if (!paused)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(paused);
    // The connection is still pending and the listener readable, yet accept
    // was tried once: the listener left the reactor for the pause.
    EXPECT_EQ(RunOn(network, [&] { return acceptor->calls; }), 1);
    acceptor->fail = false;
    // After the pause the pending connection is taken (on the network thread).
    ASSERT_TRUE(
        Pump([&] { return RunOn(network, [&] { return static_cast<int>(m_sink->results.size()); }) == 1; }));
    // Teardown runs on the network thread: the transports and the acceptor belong to it, and
    // StopListen comes before the last reference is dropped.
    RunOn(network, [&] {
        m_sink->DisconnectAll();
        acceptor->StopListen(0);
        acceptor->ReleaseReference();
        return 0;
    });
}

} // namespace
