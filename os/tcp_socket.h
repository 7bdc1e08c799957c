// An asynchronous TCP client socket (the role of the platform's asynchronous
// socket package): connect to a host and port with an optional time-out,
// queue writes, ask for reads, disconnect. The socket's own poll thread does
// the I/O; the delegate is called on the queue given at creation (the main
// queue for the kit), and only while the socket object lives.
//
// Threads: every method may be called from any thread. Held through
// std::shared_ptr; dropping the last reference closes the connection, stops
// the poll thread and delivers nothing more.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os/dispatch_queue.h"

namespace os {

class TcpSocket;

struct TcpSocketDelegate {
    std::function<void(TcpSocket& socket, const std::string& host, uint16_t port)> didConnectToHost;
    // error 0 after the caller's own disconnect, else an errno value
    // (ETIMEDOUT for the connect time-out, EHOSTUNREACH for a name that does
    // not resolve, ECONNRESET when the peer closed).
    std::function<void(TcpSocket& socket, int error)> socketDidDisconnect;
    std::function<void(TcpSocket& socket, const std::vector<uint8_t>& data)> didReadData;
    std::function<void(TcpSocket& socket)> didWriteData;
};

class TcpSocket : public std::enable_shared_from_this<TcpSocket> {
public:
    // Writes queued beyond this many bytes are refused.
    static constexpr size_t kDefaultMaxWriteBacklog = 16u << 20;

    static std::shared_ptr<TcpSocket> create(std::weak_ptr<TcpSocketDelegate> delegate,
                                             std::shared_ptr<DispatchQueue> delegateQueue);
    ~TcpSocket();
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    // Starts connecting (IPv4; the name is resolved on the poll thread);
    // timeoutSeconds <= 0 waits without limit. False when a connection was
    // already started on this socket or the host is empty.
    bool connectToHost(const std::string& host, uint16_t port, double timeoutSeconds);
    // Queues bytes; didWriteData follows once they all went out. False when
    // not connecting or connected, or when the backlog would pass its limit.
    bool writeData(std::vector<uint8_t> data);
    // Asks for the next bytes that arrive: one didReadData per call.
    void readData();
    // Closes the connection; socketDidDisconnect(0) follows when it was open
    // or opening.
    void disconnect();
    // A null delegate detaches: nothing more is delivered.
    void setDelegate(std::weak_ptr<TcpSocketDelegate> delegate);

    bool isConnected() const { return m_connected.load(); }
    void setMaxWriteBacklog(size_t bytes) { m_maxWriteBacklog = bytes; }

private:
    TcpSocket(std::weak_ptr<TcpSocketDelegate> delegate, std::shared_ptr<DispatchQueue> queue)
        : m_queue(std::move(queue)), m_delegate(std::move(delegate)) {}
    void run(std::string host, uint16_t port, double timeoutSeconds);
    int connectBlocking(const std::string& host, uint16_t port, double timeoutSeconds); // poll thread
    void serve();                                                                       // poll thread
    void wake();
    void finish(int error); // poll thread: closes and reports once
    template <typename Fn> void deliver(Fn fn);

    const std::shared_ptr<DispatchQueue> m_queue;
    std::atomic<size_t> m_maxWriteBacklog{kDefaultMaxWriteBacklog};
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_stopping{false};

    mutable std::mutex m_mutex;
    std::weak_ptr<TcpSocketDelegate> m_delegate; // guarded by m_mutex
    bool m_started = false;                      // guarded by m_mutex
    bool m_closed = false;                       // guarded by m_mutex; disconnect asked or done
    bool m_reported = false;                     // guarded by m_mutex; socketDidDisconnect sent
    std::deque<std::vector<uint8_t>> m_writes;   // guarded by m_mutex
    size_t m_writeOffset = 0;                    // guarded by m_mutex; sent of m_writes.front()
    size_t m_backlog = 0;                        // guarded by m_mutex
    int m_reads = 0;                             // guarded by m_mutex; reads asked and not served
    std::atomic<int> m_wakeRead{-1};             // the wake pipe: made by connectToHost,
    std::atomic<int> m_wakeWrite{-1};            // closed by the destructor
    int m_fd = -1;                               // poll thread only
    std::thread m_thread;                        // guarded by m_mutex
};

} // namespace os
