// The asynchronous TCP socket against socat and loopback listeners: bytes
// written come back through an echo peer in order and whole, the caller's
// own disconnect is reported as error 0, a peer that closes is reported
// after its bytes, connects that fail say why, and dropping the socket stops
// every delivery.
#include <gtest/gtest.h>

#include <netinet/in.h>

#include <condition_variable>
#include <mutex>

#include "os/tcp_socket.h"
#include "testing/loopback_listeners.h"
#include "testing/peer_port_file.h"
#include "testing/proxy_peers.h"

namespace tcp_socket_test {

// What the delegate saw, on the test's own delegate queue.
struct SocketRecord {
    std::mutex mutex;
    std::condition_variable changed;
    int connects = 0;
    std::vector<int> disconnects;
    std::string received;
    int writes = 0;
    bool rearmRead = true;

    std::shared_ptr<os::TcpSocketDelegate> delegate() {
        auto d = std::make_shared<os::TcpSocketDelegate>();
        d->didConnectToHost = [this](os::TcpSocket& s, const std::string&, uint16_t) {
            note([&] { ++connects; });
            s.readData();
        };
        d->socketDidDisconnect = [this](os::TcpSocket&, int error) {
            note([&] { disconnects.push_back(error); });
        };
        d->didReadData = [this](os::TcpSocket& s, const std::vector<uint8_t>& data) {
            note([&] { received.append(data.begin(), data.end()); });
            if (rearmRead)
                s.readData();
        };
        d->didWriteData = [this](os::TcpSocket&) { note([&] { ++writes; }); };
        return d;
    }
    template <typename Fn> void note(Fn fn) {
        std::lock_guard<std::mutex> lock(mutex);
        fn();
        changed.notify_all();
    }
    template <typename Pred> bool waitFor(Pred pred) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), pred);
    }
};

class TcpSocketTest : public ::testing::Test {
protected:
    std::shared_ptr<os::DispatchQueue> m_queue = os::DispatchQueue::create("tcp-socket-test");
    SocketRecord m_record;
    std::shared_ptr<os::TcpSocketDelegate> m_delegate = m_record.delegate();
    proxytest::Peers m_peers;
};

TEST_F(TcpSocketTest, EchoedBytesComeBackWholeAndOwnDisconnectIsErrorZero) {
    const int port = m_peers.Echo();
    ASSERT_NE(0, port);
    auto socket = os::TcpSocket::create(m_delegate, m_queue);
    ASSERT_TRUE(socket->connectToHost("127.0.0.1", static_cast<uint16_t>(port), 5));
    EXPECT_FALSE(socket->connectToHost("127.0.0.1", static_cast<uint16_t>(port), 5))
        << "one connection a socket";
    ASSERT_TRUE(m_record.waitFor([&] { return m_record.connects == 1; }));
    EXPECT_TRUE(socket->isConnected());

    // A large write goes out in several sends; the order of writes holds.
    std::string expected;
    for (int i = 0; i < 3; ++i) {
        std::vector<uint8_t> block(300000 + static_cast<size_t>(i));
        for (size_t k = 0; k < block.size(); ++k)
            block[k] = static_cast<uint8_t>(k * 7 + static_cast<size_t>(i));
        expected.append(block.begin(), block.end());
        ASSERT_TRUE(socket->writeData(std::move(block)));
    }
    ASSERT_TRUE(m_record.waitFor([&] { return m_record.received.size() >= expected.size(); }));
    EXPECT_TRUE(m_record.received == expected);
    EXPECT_GE(m_record.writes, 1);

    socket->disconnect();
    ASSERT_TRUE(m_record.waitFor([&] { return !m_record.disconnects.empty(); }));
    EXPECT_EQ(std::vector<int>{0}, m_record.disconnects);
    EXPECT_FALSE(socket->isConnected());
    EXPECT_FALSE(socket->writeData({1, 2, 3})) << "nothing is queued on a closed socket";
}

TEST_F(TcpSocketTest, PeerCloseIsReportedAfterItsBytes) {
    // The peer sends its banner and closes.
    qvtest::PeerProcess peer;
    const int port = qvtest::StartSocatListener(peer, {}, "", "SYSTEM:printf banner");
    ASSERT_GT(port, 0);
    auto socket = os::TcpSocket::create(m_delegate, m_queue);
    ASSERT_TRUE(socket->connectToHost("127.0.0.1", static_cast<uint16_t>(port), 0));
    ASSERT_TRUE(m_record.waitFor([&] { return !m_record.disconnects.empty(); }));
    EXPECT_EQ("banner", m_record.received);
    EXPECT_EQ(std::vector<int>{ECONNRESET}, m_record.disconnects);
}

TEST_F(TcpSocketTest, FailedConnectsSayWhy) {
    qvtest::FullBacklogListener hanging;
    struct Row {
        const char* what;
        std::string host;
        int port;
        double timeout;
        int error;
    } rows[] = {
        {"refused", "127.0.0.1", proxytest::Peers::ClosedPort(), 5, ECONNREFUSED},
        {"time-out", "127.0.0.1", hanging.Port(), 0.3, ETIMEDOUT},
        {"no such name", "no-such-host.invalid", 80, 5, EHOSTUNREACH},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SocketRecord record;
        auto delegate = record.delegate();
        auto socket = os::TcpSocket::create(delegate, m_queue);
        ASSERT_TRUE(socket->connectToHost(row.host, static_cast<uint16_t>(row.port), row.timeout));
        ASSERT_TRUE(record.waitFor([&] { return !record.disconnects.empty(); }));
        EXPECT_EQ(std::vector<int>{row.error}, record.disconnects);
        EXPECT_EQ(0, record.connects);
    }
}

// A socket dropped while its connect hangs stops at once and delivers
// nothing afterwards, even for events already on their way.
TEST_F(TcpSocketTest, DroppedSocketDeliversNothingMore) {
    qvtest::FullBacklogListener hanging;
    auto socket = os::TcpSocket::create(m_delegate, m_queue);
    ASSERT_TRUE(socket->connectToHost("127.0.0.1", static_cast<uint16_t>(hanging.Port()), 0));
    socket.reset();
    m_queue->sync([] {});
    std::lock_guard<std::mutex> lock(m_record.mutex);
    EXPECT_EQ(0, m_record.connects);
    EXPECT_TRUE(m_record.disconnects.empty());
}

} // namespace tcp_socket_test
