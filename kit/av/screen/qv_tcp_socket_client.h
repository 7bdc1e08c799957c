// The broadcast side's TCP connection to the host application: connects
// through an os::TcpSocket whose callbacks run on the main queue, writes
// length-framed payloads while connected, hands every received chunk to its
// delegate and reports the connection's status (2 connected, 0 down).
// Owned by QVAsClient. Called on the main queue, except sendData and
// sendHeartbeat, which the encoder's queue may call too (the socket is
// guarded by a lock). Held through std::shared_ptr: socket callbacks hold
// the client weakly.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "os/run_loop.h"
#include "os/tcp_socket.h"

class QVTCPSocketClient;

struct QVTCPSocketClientDelegate {
    std::function<void(QVTCPSocketClient& client, const std::vector<uint8_t>& data)> didReadData;
    // 2 connected, 0 disconnected.
    std::function<void(QVTCPSocketClient& client, int64_t status)> SocketConnectStatus;
};

class QVTCPSocketClient : public std::enable_shared_from_this<QVTCPSocketClient> {
public:
    static std::shared_ptr<QVTCPSocketClient> make();
    ~QVTCPSocketClient();
    QVTCPSocketClient(const QVTCPSocketClient&) = delete;
    QVTCPSocketClient& operator=(const QVTCPSocketClient&) = delete;

    // Drops any previous socket and connects a new one (no time-out).
    void connectServerWithDelegate(const std::shared_ptr<QVTCPSocketClientDelegate>& delegate,
                                   const std::string& host, uint16_t port);
    void connectServer();
    // One frame: the 4-byte little-endian length, then the bytes; only while
    // connected.
    void sendData(const std::vector<uint8_t>& data);
    // A repeating 5 s heartbeat frame on the main loop (nothing in the kit
    // starts it; a host-side user may).
    void beginSendHeartbeat();
    void sendHeartbeat();
    // Marks the connection down, tells the delegate 0, closes and drops the
    // socket.
    void disConnectServer();

    bool isConnection() const { return m_isConnection.load(); }
    uint16_t port() const { return m_port; }
    const std::string& host() const { return m_host; }

private:
    QVTCPSocketClient() = default;
    void didConnect(os::TcpSocket& socket);
    void didDisconnect(os::TcpSocket& socket, int error);
    void didRead(os::TcpSocket& socket, const std::vector<uint8_t>& data);
    void stopHeartbeat();
    void write(const std::vector<uint8_t>& frame);

    std::atomic<bool> m_isConnection{false};
    uint16_t m_port = 0;                                     // main queue only
    std::string m_host;                                      // main queue only
    std::weak_ptr<QVTCPSocketClientDelegate> m_delegate;     // main queue only
    std::shared_ptr<os::TcpSocketDelegate> m_socketDelegate; // main queue only; the socket holds it weakly
    std::shared_ptr<os::Timer> m_heartbeatTimer;             // main queue only
    std::mutex m_socketMutex;
    std::shared_ptr<os::TcpSocket> m_clientSocket; // guarded by m_socketMutex
};
