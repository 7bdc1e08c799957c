/*
 * Client side of the relay's TCP link: it connects one socket at a time on the main dispatch queue
 * and frames each payload with a 4-byte little-endian length. Once started, it sends a heartbeat
 * frame every 5 seconds. It reports connection changes and received bytes to a weakly held
 * delegate. Socket callbacks hold only a weak pointer to the client and check that they come from
 * the current socket, so replaced or dropped sockets are ignored. m_socketMutex guards
 * m_clientSocket, and most socket calls are made on a copy taken under that lock.
 */
#include "kit/av/screen/qv_tcp_socket_client.h"

#include <chrono>
#include <cstring>

#include "kit/av/screen/qv_as_record.h"
#include "os/dispatch_queue.h"
#include "os/log.h"

// The client is created already owned by a shared_ptr, which weak_from_this needs; without that
// owner the callbacks' weak pointers would be empty and every event would be dropped.
std::shared_ptr<QVTCPSocketClient> QVTCPSocketClient::make() {
    return std::shared_ptr<QVTCPSocketClient>(new QVTCPSocketClient());
}

QVTCPSocketClient::~QVTCPSocketClient() {
    stopHeartbeat();
}

void QVTCPSocketClient::connectServerWithDelegate(const std::shared_ptr<QVTCPSocketClientDelegate>& delegate,
                                                  const std::string& host, uint16_t port) {
    std::weak_ptr<QVTCPSocketClient> weak = weak_from_this();
    auto socketDelegate = std::make_shared<os::TcpSocketDelegate>();
    // Each callback locks the weak pointer, so the socket never keeps the client alive, and events
    // that arrive after the client is gone are dropped.
    socketDelegate->didConnectToHost = [weak](os::TcpSocket& s, const std::string&, uint16_t) {
        if (auto self = weak.lock())
            self->didConnect(s);
    };
    socketDelegate->socketDidDisconnect = [weak](os::TcpSocket& s, int error) {
        if (auto self = weak.lock())
            self->didDisconnect(s, error);
    };
    socketDelegate->didReadData = [weak](os::TcpSocket& s, const std::vector<uint8_t>& data) {
        if (auto self = weak.lock())
            self->didRead(s, data);
    };
    // The new socket replaces the old one under the lock before anything else, so callbacks from
    // the old socket fail the identity checks in didConnect, didDisconnect and didRead.
    std::shared_ptr<os::TcpSocket> previous;
    {
        std::lock_guard<std::mutex> lock(m_socketMutex);
        previous = std::move(m_clientSocket);
        m_clientSocket = os::TcpSocket::create(socketDelegate, os::DispatchQueue::main());
    }
    // The old socket is closed without a word: this client no longer listens to it.
    if (previous)
        previous->setDelegate({});
    // Releasing the old socket here drops this client's reference to it.
    previous.reset();
    // The client keeps its own reference to the socket callbacks, along with the host and port
    // that connectServer reads.
    m_socketDelegate = std::move(socketDelegate);
    m_delegate = delegate;
    m_host = host;
    m_port = port;
    os::log("QVTCPSocketClient connectServerWithDelegate host:%s port:%d", host.c_str(),
            static_cast<int>(port));
    connectServer();
}

void QVTCPSocketClient::connectServer() {
    std::shared_ptr<os::TcpSocket> socket;
    {
        std::lock_guard<std::mutex> lock(m_socketMutex);
        socket = m_clientSocket;
    }
    // A missing socket or a refused connect only writes a log line; no status reaches the delegate
    // here.
    if (!socket || !socket->connectToHost(m_host, m_port, 0))
        os::log("QVTCPSocketClient connectServer socketError--%s",
                socket ? "the socket has connected already" : "no socket");
}

void QVTCPSocketClient::write(const std::vector<uint8_t>& frame) {
    // The socket pointer is copied under the lock and written to outside it, so the socket stays
    // alive through the write even if a disconnect clears m_clientSocket, and the lock is not held
    // during the write.
    std::shared_ptr<os::TcpSocket> socket;
    {
        std::lock_guard<std::mutex> lock(m_socketMutex);
        socket = m_clientSocket;
    }
    if (socket && !socket->writeData(frame))
        os::log("[QVTCPSocketClient] write of %zu bytes refused; frame dropped", frame.size());
}

void QVTCPSocketClient::sendData(const std::vector<uint8_t>& data) {
    // Payloads are dropped without a word until didConnect has set the flag.
    if (!m_isConnection)
        return;
    std::vector<uint8_t> frame;
    frame.reserve(4 + data.size());
    // The length is the low 32 bits of the size, little-endian; a 16-byte video head with 3 data
    // bytes gets 13 00 00 00.
    const uint32_t length = static_cast<uint32_t>(data.size());
    for (int i = 0; i < 4; ++i)
        frame.push_back(static_cast<uint8_t>(length >> (8 * i)));
    frame.insert(frame.end(), data.begin(), data.end());
    write(frame);
}

void QVTCPSocketClient::beginSendHeartbeat() {
    // Stopping any existing timer first means a second call cannot leave two timers running.
    stopHeartbeat();
    std::weak_ptr<QVTCPSocketClient> weak = weak_from_this();
    // This is a repeating 5-second timer on the main run loop. The weak capture lets the client be
    // destroyed while the timer still exists.
    m_heartbeatTimer = os::RunLoop::main().scheduleTimer(std::chrono::seconds(5), true, [weak](os::Timer&) {
        if (auto self = weak.lock())
            self->sendHeartbeat();
    });
}

void QVTCPSocketClient::sendHeartbeat() {
    // The heartbeat goes through write directly, so it is sent whenever a socket exists, whatever
    // the connected flag says. The frame is a length of 4 followed by the heartbeat bytes.
    write(
        {0x04, 0x00, 0x00, 0x00, kQVAsHeartbeat[0], kQVAsHeartbeat[1], kQVAsHeartbeat[2], kQVAsHeartbeat[3]});
}

void QVTCPSocketClient::stopHeartbeat() {
    if (m_heartbeatTimer) {
        m_heartbeatTimer->invalidate();
        m_heartbeatTimer.reset();
    }
}

void QVTCPSocketClient::disConnectServer() {
    // The flag is cleared and status 0 reported before the socket is taken out, so sendData stops
    // at once.
    m_isConnection = false;
    stopHeartbeat();
    if (auto d = m_delegate.lock(); d && d->SocketConnectStatus)
        d->SocketConnectStatus(*this, 0);
    std::shared_ptr<os::TcpSocket> socket;
    {
        std::lock_guard<std::mutex> lock(m_socketMutex);
        // Moving the socket out first makes didDisconnect for it fail the identity check, so the
        // delegate is not told a second time.
        socket = std::move(m_clientSocket);
    }
    if (socket) {
        socket->disconnect();
        socket->setDelegate({});
    }
}

void QVTCPSocketClient::didConnect(os::TcpSocket& socket) {
    {
        std::lock_guard<std::mutex> lock(m_socketMutex);
        // Events from a socket that is no longer the current one are ignored.
        if (m_clientSocket.get() != &socket)
            return;
    }
    os::log("[QVTCPSocketClient] didConnectToHost host:%s port:%d", m_host.c_str(), static_cast<int>(m_port));
    m_isConnection = true;
    if (auto d = m_delegate.lock(); d && d->SocketConnectStatus)
        d->SocketConnectStatus(*this, 2);
    // This starts the first read; didRead asks for each read after it.
    socket.readData();
}

void QVTCPSocketClient::didDisconnect(os::TcpSocket& socket, int error) {
    std::shared_ptr<os::TcpSocket> dropped;
    {
        std::lock_guard<std::mutex> lock(m_socketMutex);
        if (m_clientSocket.get() != &socket)
            return;
        // The socket is taken out under the lock, so a later disconnect finds no socket to act on.
        dropped = std::move(m_clientSocket);
    }
    os::log("[QVTCPSocketClient] socketDidDisconnect %s", error ? std::strerror(error) : "(null)");
    m_isConnection = false;
    if (auto d = m_delegate.lock(); d && d->SocketConnectStatus)
        d->SocketConnectStatus(*this, 0);
    stopHeartbeat();
    // dropped cannot be null here, because it matched the current socket; clearing its delegate
    // stops it from reporting anything more.
    dropped->setDelegate({});
}

void QVTCPSocketClient::didRead(os::TcpSocket& socket, const std::vector<uint8_t>& data) {
    {
        std::lock_guard<std::mutex> lock(m_socketMutex);
        if (m_clientSocket.get() != &socket)
            return;
    }
    if (auto d = m_delegate.lock(); d && d->didReadData)
        d->didReadData(*this, data);
    // The delegate may have dropped the connection meanwhile.
    std::lock_guard<std::mutex> lock(m_socketMutex);
    // More data is requested only if the same socket is still current after the delegate ran;
    // otherwise reading stops.
    if (m_clientSocket.get() == &socket)
        socket.readData();
}
