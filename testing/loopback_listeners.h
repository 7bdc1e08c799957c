// Test and benchmark support (header only): listeners on 127.0.0.1 that
// never answer, a port held closed, and a wait for a peer's listening
// socket that does not connect to it. Used on the test's own thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace qvtest {

// True once something listens on 127.0.0.1:port, without connecting to it
// (a socat without fork serves exactly one connection).
inline bool WaitListening(int port, int timeoutMs = 10000) {
    char wanted[32];
    std::snprintf(wanted, sizeof(wanted), "0100007F:%04X", port);
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        std::ifstream tcp("/proc/net/tcp");
        std::string line;
        while (std::getline(tcp, line)) {
            if (line.find(wanted) != std::string::npos && line.find(" 0A ") != std::string::npos)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// A TCP socket listening on 127.0.0.1 and a port of the kernel's choice.
inline int OpenLoopbackListener(int backlog, sockaddr_in& addr) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    addr = sockaddr_in{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    listen(fd, backlog);
    socklen_t len = sizeof(addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return fd;
}

// A listener that never accepts: connects succeed (the kernel queues them)
// and no byte ever comes back.
class NonAcceptingListener {
public:
    NonAcceptingListener() {
        sockaddr_in addr;
        m_fd = OpenLoopbackListener(16, addr);
        m_port = ntohs(addr.sin_port);
    }
    ~NonAcceptingListener() { close(m_fd); }
    NonAcceptingListener(const NonAcceptingListener&) = delete;
    NonAcceptingListener& operator=(const NonAcceptingListener&) = delete;
    int Port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

// A listener whose accept queue is full: further SYNs are dropped, so a
// connect to it neither succeeds nor fails.
class FullBacklogListener {
public:
    FullBacklogListener() {
        sockaddr_in addr;
        m_fd = OpenLoopbackListener(0, addr);
        m_port = ntohs(addr.sin_port);
        // Fill the queue with connections nobody accepts.
        for (int i = 0; i < 4; ++i) {
            int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
            m_fillers.push_back(c);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ~FullBacklogListener() {
        for (int c : m_fillers)
            close(c);
        close(m_fd);
    }
    FullBacklogListener(const FullBacklogListener&) = delete;
    FullBacklogListener& operator=(const FullBacklogListener&) = delete;
    int Port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
    std::vector<int> m_fillers;
};

// A loopback port held bound and never listened on: nothing else takes it
// while the object lives, and every connect to it is refused.
class ClosedLoopbackPort {
public:
    ClosedLoopbackPort() {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        socklen_t len = sizeof(addr);
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
    }
    ~ClosedLoopbackPort() { close(m_fd); }
    ClosedLoopbackPort(const ClosedLoopbackPort&) = delete;
    ClosedLoopbackPort& operator=(const ClosedLoopbackPort&) = delete;
    int Port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

} // namespace qvtest
