// Test support for the proxy-connector and detection tests: launchers for the
// real proxies (danted, microsocks, tinyproxy) and socat targets on free
// loopback ports, with their configs in a private temp directory, and a small
// relay that splits or gathers what the proxy sends. Test thread only.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/peer_port_file.h"
#include "testing/peer_process.h"

namespace proxytest {

// One started peer and the port it serves.
struct Peer {
    qvtest::PeerProcess process;
    int port = 0;
};

class Peers {
public:
    Peers() : m_dir(qvtest::MakeTempDir("proxytest")) {}
    ~Peers() {
        m_peers.clear();
        qvtest::RemoveTree(m_dir);
    }

    // socat with fork on a port of the system's choice; `what` is its second
    // address. The port, or 0 when socat did not come to listen.
    int Socat(const std::string& what) {
        m_peers.push_back(std::make_unique<Peer>());
        Peer& p = *m_peers.back();
        p.port = std::max(0, qvtest::StartSocatListener(p.process, {}, ",fork", what));
        return p.port;
    }
    int Echo() { return Socat("PIPE"); }
    // Sends "banner\n" first, then echoes.
    int Banner() { return Socat("SYSTEM:printf banner;cat"); }
    // Accepts and never answers.
    int Silent() { return Socat("SYSTEM:sleep 60"); }

    // SOCKS4 and SOCKS5 without authentication; only `allowedPort` on 127.0.0.1 is passed.
    int Dante(int allowedPort) {
        auto& p = Add();
        const std::string conf = m_dir + "/danted" + std::to_string(p.port) + ".conf";
        std::ofstream(conf) << "logoutput: " << m_dir << "/danted.log\n"
                            << "internal: 127.0.0.1 port = " << p.port << "\nexternal: 127.0.0.1\n"
                            << "socksmethod: none\nclientmethod: none\n"
                            << "user.privileged: root\nuser.unprivileged: nobody\n"
                            << "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                            << "socks pass { from: 127.0.0.0/8 to: 127.0.0.1/32 port = " << allowedPort
                            << " command: connect }\n"
                            << "socks block { from: 0.0.0.0/0 to: 0.0.0.0/0 }\n";
        p.process.Start({"danted", "-f", conf}, m_dir + "/danted.out");
        return Ready(p);
    }
    // SOCKS5; with a user, username/password authentication is demanded.
    int Microsocks(const std::string& user = "", const std::string& password = "") {
        auto& p = Add();
        std::vector<std::string> argv{"microsocks", "-i", "127.0.0.1", "-p", std::to_string(p.port)};
        if (!user.empty())
            argv.insert(argv.end(), {"-u", user, "-P", password});
        p.process.Start(argv, m_dir + "/microsocks.out");
        return Ready(p);
    }
    // HTTP proxy allowing CONNECT to the given ports; with a user, Basic auth.
    int Tinyproxy(const std::vector<int>& connectPorts, const std::string& user = "",
                  const std::string& password = "") {
        auto& p = Add();
        const std::string conf = m_dir + "/tinyproxy" + std::to_string(p.port) + ".conf";
        std::ofstream out(conf);
        out << "Port " << p.port << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nAllow 127.0.0.1\n"
            << "LogLevel Info\n";
        for (int port : connectPorts)
            out << "ConnectPort " << port << "\n";
        if (!user.empty())
            out << "BasicAuth " << user << " " << password << "\n";
        out.close();
        p.process.Start({"tinyproxy", "-d", "-c", conf}, m_dir + "/tinyproxy.out");
        return Ready(p);
    }
    static int ClosedPort() { return qvtest::FreeLoopbackPort(); }

private:
    Peer& Add() {
        m_peers.push_back(std::make_unique<Peer>());
        m_peers.back()->port = qvtest::FreeLoopbackPort();
        return *m_peers.back();
    }
    static int Ready(Peer& p) { return p.process.Running() && qvtest::WaitForPort(p.port) ? p.port : 0; }

    std::string m_dir;
    std::vector<std::unique_ptr<Peer>> m_peers;
};

// A relay for one connection between a client and an upstream proxy. What
// goes up passes as it comes; what comes down is split into single bytes
// (kSplit) or gathered until the upstream is quiet for a moment (kGather), so
// a reply and the bytes after it come in one read.
class Relay {
public:
    enum Mode { kSplit, kGather };
    Relay(int upstreamPort, Mode mode) : m_upstream(upstreamPort), m_mode(mode) {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        socklen_t len = sizeof(a);
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        ::listen(m_listen, 4);
        m_thread = std::thread([this] { Run(); });
    }
    ~Relay() {
        m_stop = true;
        m_thread.join();
        ::close(m_listen);
    }
    int Port() const { return m_port; }

private:
    void Run() {
        int client = -1;
        while (!m_stop && client < 0) {
            pollfd p{m_listen, POLLIN, 0};
            if (poll(&p, 1, 50) > 0)
                client = ::accept(m_listen, nullptr, nullptr);
        }
        if (client < 0)
            return;
        int up = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(m_upstream));
        int one = 1;
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        if (::connect(up, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) {
            std::string pending;
            auto quietSince = std::chrono::steady_clock::now();
            while (!m_stop) {
                pollfd p[2] = {{client, POLLIN, 0}, {up, POLLIN, 0}};
                poll(p, 2, 10);
                char buf[4096];
                if (p[0].revents & (POLLIN | POLLHUP)) {
                    ssize_t n = ::recv(client, buf, sizeof(buf), 0);
                    if (n <= 0)
                        break;
                    ::send(up, buf, static_cast<size_t>(n), MSG_NOSIGNAL);
                }
                if (p[1].revents & (POLLIN | POLLHUP)) {
                    ssize_t n = ::recv(up, buf, sizeof(buf), 0);
                    if (n <= 0)
                        break;
                    pending.append(buf, static_cast<size_t>(n));
                    quietSince = std::chrono::steady_clock::now();
                }
                if (pending.empty())
                    continue;
                if (m_mode == kSplit) {
                    for (char c : pending) {
                        ::send(client, &c, 1, MSG_NOSIGNAL);
                        std::this_thread::sleep_for(std::chrono::milliseconds(15));
                    }
                    pending.clear();
                } else if (std::chrono::steady_clock::now() - quietSince > std::chrono::milliseconds(300)) {
                    ::send(client, pending.data(), pending.size(), MSG_NOSIGNAL);
                    pending.clear();
                }
            }
        }
        ::close(up);
        ::close(client);
    }

    int m_upstream;
    Mode m_mode;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace proxytest
