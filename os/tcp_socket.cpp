/*
 * A client TCP connection driven by one poll thread per socket. connectToHost makes the wake pipe
 * and starts run, which connects and then serves reads and writes until finish closes the
 * descriptor and reports once. The public methods only change state under m_mutex and write a byte
 * to the wake pipe; the poll thread picks up the change after draining it. Every delegate call
 * goes through deliver, which posts to the delegate queue holding only a weak reference. The
 * destructor sets m_stopping, wakes and joins the thread, then closes the pipe.
 */
#include "os/tcp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace os {
namespace {

// Each recv takes at most 65,536 bytes, so one didReadData carries at most that much.
constexpr size_t kTcpSocketReadChunk = 64 * 1024;

// A connect that the caller abandoned: reported as the caller's own disconnect.
constexpr int kTcpSocketAbandoned = -1;

} // namespace

std::shared_ptr<TcpSocket> TcpSocket::create(std::weak_ptr<TcpSocketDelegate> delegate,
                                             std::shared_ptr<DispatchQueue> delegateQueue) {
    // A null queue falls back to the main queue, so deliver always has a queue to post to.
    if (!delegateQueue)
        delegateQueue = DispatchQueue::main();
    // The constructor is private, so make_shared cannot reach it; the object must be held by a
    // shared_ptr for weak_from_this in deliver to work.
    return std::shared_ptr<TcpSocket>(new TcpSocket(std::move(delegate), std::move(delegateQueue)));
}

TcpSocket::~TcpSocket() {
    // Set before the join so that connectBlocking and serve, which check it each round, leave
    // their loops.
    m_stopping = true;
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Taken out under the lock because connectToHost assigns m_thread under the same lock.
        thread = std::move(m_thread);
    }
    // Without this byte, a poll with no time-out (a hanging connect with timeout 0) would never
    // return and the join would block.
    wake();
    if (thread.joinable())
        thread.join(); // the poll thread never holds a reference, so this is never it
    // The pipe is closed only after the join, because the poll thread reads it until it exits.
    if (m_wakeRead >= 0)
        close(m_wakeRead);
    if (m_wakeWrite >= 0)
        close(m_wakeWrite);
}

void TcpSocket::setDelegate(std::weak_ptr<TcpSocketDelegate> delegate) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_delegate = std::move(delegate);
}

void TcpSocket::wake() {
    const int fd = m_wakeWrite.load();
    if (fd >= 0) {
        // The pipe is non-blocking: when it is full the write fails and is ignored, which is
        // harmless because a full pipe already wakes poll.
        const char byte = 1;
        (void)!write(fd, &byte, 1);
    }
}

template <typename Fn> void TcpSocket::deliver(Fn fn) {
    // Only a weak reference travels to the queue. If the socket is gone when the job runs, the job
    // does nothing.
    std::weak_ptr<TcpSocket> weak = weak_from_this();
    m_queue->async([weak, fn = std::move(fn)]() mutable {
        auto self = weak.lock();
        if (!self)
            return;
        std::shared_ptr<TcpSocketDelegate> delegate;
        {
            std::lock_guard<std::mutex> lock(self->m_mutex);
            // Read under the lock because setDelegate may replace it from another thread; an
            // expired or null delegate drops the event.
            delegate = self->m_delegate.lock();
        }
        if (delegate)
            fn(*self, *delegate);
    });
}

bool TcpSocket::connectToHost(const std::string& host, uint16_t port, double timeoutSeconds) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Once m_started is set every later call fails, so each socket connects at most once.
    if (m_started || host.empty())
        return false;
    int pipeFds[2];
    // Both ends are non-blocking so that draining on the poll thread and waking from callers never
    // block.
    if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    m_wakeRead = pipeFds[0];
    m_wakeWrite = pipeFds[1];
    m_started = true;
    m_thread = std::thread([this, host, port, timeoutSeconds] { run(host, port, timeoutSeconds); });
    return true;
}

bool TcpSocket::writeData(std::vector<uint8_t> data) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The limit is checked before the empty case. With the default limit of 16,777,216 bytes
        // and 16,000,000 already queued, an 800,000-byte write is refused because the sum,
        // 16,800,000, passes it.
        if (!m_started || m_closed || m_backlog + data.size() > m_maxWriteBacklog.load())
            return false;
        // An empty write is accepted but queues nothing, so no didWriteData follows it.
        if (data.empty())
            return true;
        m_backlog += data.size();
        m_writes.push_back(std::move(data));
    }
    wake();
    return true;
}

void TcpSocket::readData() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Each call adds one pending read. serve does one recv per pending read and stops asking
        // for POLLIN when the count reaches zero.
        ++m_reads;
    }
    wake();
}

void TcpSocket::disconnect() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_started || m_closed)
            return;
        // Only the flag is set here; the poll thread sees it, closes the descriptor in finish and
        // reports error 0.
        m_closed = true;
    }
    wake();
}

void TcpSocket::run(std::string host, uint16_t port, double timeoutSeconds) {
    pthread_setname_np(pthread_self(), "qv-tcp-socket");
    // 0 means connected, kTcpSocketAbandoned means disconnect or the destructor ended the wait,
    // and any other value is an errno.
    const int result = connectBlocking(host, port, timeoutSeconds);
    if (result != 0) {
        // An abandoned connect is reported as 0, like the caller's own disconnect.
        finish(result == kTcpSocketAbandoned ? 0 : result);
        return;
    }
    // Set before didConnectToHost is queued, so isConnected is already true inside that callback.
    m_connected = true;
    deliver([host, port](TcpSocket& s, TcpSocketDelegate& d) {
        if (d.didConnectToHost)
            d.didConnectToHost(s, host, port);
    });
    serve();
}

int TcpSocket::connectBlocking(const std::string& host, uint16_t port, double timeoutSeconds) {
    using Clock = std::chrono::steady_clock;
    // A non-positive time-out means no deadline: waitMs stays -1 and poll waits for the socket or
    // the wake pipe.
    const bool limited = timeoutSeconds > 0;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(limited ? timeoutSeconds : 0));

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // Any lookup failure is reported as EHOSTUNREACH. Only the first IPv4 address returned is
    // tried.
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found)
        return EHOSTUNREACH;
    sockaddr_in address = *reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    freeaddrinfo(found);
    address.sin_port = htons(port);

    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    // Stored at once so that finish closes the descriptor on every failure path below.
    m_fd = fd;
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0)
        return 0;
    // EINPROGRESS is the normal start of a non-blocking connect; the loop below waits for it to
    // complete.
    if (errno != EINPROGRESS)
        return errno;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Checked each round, so a disconnect or destruction during the wait returns as soon
            // as the wake byte arrives.
            if (m_closed || m_stopping)
                return kTcpSocketAbandoned;
        }
        int waitMs = -1;
        if (limited) {
            // The remaining time is recomputed each round, so wake-ups do not extend the wait.
            // With 0.3 s and a wake after 100 ms, the next poll waits about 200 ms.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return ETIMEDOUT;
            waitMs = static_cast<int>(left);
        }
        pollfd fds[2] = {{fd, POLLOUT, 0}, {m_wakeRead, POLLIN, 0}};
        if (poll(fds, 2, waitMs) < 0 && errno != EINTR)
            return errno;
        if (fds[1].revents) {
            char drain[64];
            // Emptied so that the next poll does not return at once for the same bytes.
            while (read(m_wakeRead, drain, sizeof(drain)) > 0) {
            }
        }
        if (fds[0].revents) {
            int error = 0;
            socklen_t length = sizeof(error);
            // SO_ERROR gives the connect's outcome: 0 on success, otherwise a value such as
            // ECONNREFUSED, which becomes the disconnect error.
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
            return error;
        }
    }
}

void TcpSocket::serve() {
    std::vector<uint8_t> chunk(kTcpSocketReadChunk);
    for (;;) {
        bool wantRead, wantWrite;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_closed || m_stopping)
                break; // our own disconnect: queued writes are dropped, as the platform package does
            wantRead = m_reads > 0;
            wantWrite = !m_writes.empty();
        }
        // The socket is polled only for what is pending. Hang-up and error still appear in revents
        // even when the mask asks for neither POLLIN nor POLLOUT.
        pollfd fds[2] = {{m_fd, static_cast<short>((wantRead ? POLLIN : 0) | (wantWrite ? POLLOUT : 0)), 0},
                         {m_wakeRead, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            finish(errno);
            return;
        }
        if (fds[1].revents) {
            char drain[64];
            while (read(m_wakeRead, drain, sizeof(drain)) > 0) {
            }
            // New requests take effect only when the next round re-reads wantRead and wantWrite.
            continue; // look at the new requests first
        }
        const short events = fds[0].revents;
        // While a read is pending, a hang-up or error also leads to a recv, so bytes still
        // buffered are delivered before the close is seen. This is how a banner arrives ahead of
        // ECONNRESET.
        if (wantRead && (events & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t n = recv(m_fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
            if (n > 0) {
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    // One recv satisfies one readData, however many bytes it returned.
                    --m_reads;
                }
                std::vector<uint8_t> data(chunk.begin(), chunk.begin() + n);
                deliver([data = std::move(data)](TcpSocket& s, TcpSocketDelegate& d) {
                    if (d.didReadData)
                        d.didReadData(s, data);
                });
                continue;
            }
            if (n == 0) {
                // A recv of 0 is an orderly close by the peer, reported as ECONNRESET.
                finish(ECONNRESET);
                return;
            }
            if (errno != EAGAIN && errno != EINTR) {
                finish(errno);
                return;
            }
        }
        if (events & POLLOUT) {
            bool wroteOne = false;
            int error = 0;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // Sends as long as the socket accepts bytes. A partial send leaves m_writeOffset
                // inside the front buffer, and the rest goes out on a later POLLOUT.
                while (!m_writes.empty()) {
                    const std::vector<uint8_t>& front = m_writes.front();
                    const ssize_t n = send(m_fd, front.data() + m_writeOffset, front.size() - m_writeOffset,
                                           MSG_DONTWAIT | MSG_NOSIGNAL);
                    if (n < 0) {
                        if (errno != EAGAIN && errno != EINTR)
                            error = errno;
                        break;
                    }
                    m_writeOffset += static_cast<size_t>(n);
                    if (m_writeOffset < front.size())
                        break;
                    // The backlog shrinks by a buffer's full size only after the whole buffer has
                    // gone out.
                    m_backlog -= front.size();
                    m_writes.pop_front();
                    m_writeOffset = 0;
                    wroteOne = true;
                }
            }
            // One didWriteData per round, however many buffers completed in it.
            if (wroteOne)
                deliver([](TcpSocket& s, TcpSocketDelegate& d) {
                    if (d.didWriteData)
                        d.didWriteData(s);
                });
            if (error) {
                finish(error);
                return;
            }
            continue;
        }
        if (events & (POLLERR | POLLHUP | POLLNVAL)) {
            int error = 0;
            socklen_t length = sizeof(error);
            getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length);
            // With no pending socket error, a hang-up counts as the peer's close (ECONNRESET).
            finish(error ? error : ECONNRESET);
            return;
        }
    }
    finish(0);
}

void TcpSocket::finish(int error) {
    // The descriptor is closed on every call, before the once-only report below.
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
    m_connected = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Only the first finish reports; later calls return here.
        if (m_reported)
            return;
        m_reported = true;
        if (m_closed)
            error = 0; // the caller's own disconnect wins over what the socket said since
        m_closed = true;
        // Queued writes are dropped, and m_closed makes any later writeData fail.
        m_writes.clear();
        m_backlog = 0;
    }
    // During destruction no report is queued.
    if (m_stopping)
        return; // nobody is left to tell
    deliver([error](TcpSocket& s, TcpSocketDelegate& d) {
        if (d.socketDidDisconnect)
            d.socketDidDisconnect(s, error);
    });
}

} // namespace os
