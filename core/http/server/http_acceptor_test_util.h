// Test support for the HTTP server and acceptor tests: a fixture that runs an
// acceptor on 127.0.0.1 with the test thread as the main task thread, a sink
// that hands each request to a test handler, raw client sockets and external
// clients (curl, python3) run while the test thread keeps beating.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/data_package.h"
#include "core/base/result_codes.h"
#include "core/base/smart_pointer.h"
#include "core/http/http_manager.h"
#include "core/http/server/http_acceptor.h"
#include "core/http/server/http_server.h"
#include "core/net/net_address.h"
#include "testing/peer_process.h"
#include "testing/thread_test_util.h"

namespace qvtest {

// Answers every request of every connection through `handler`, echoes every
// WebSocket message back and keeps every connection alive until TearDown.
class CTestHttpSink : public IHttpAcceptorSink, public ITransportSink {
public:
    using Handler = std::function<void(IHttpServer*, CDataPackage&)>;

    void OnHttpConnect(IHttpServer* conn, CDataPackage* body) override {
        ++httpConnects;
        conns.emplace_back(conn);
        conn->OpenWithSink(this);
        if (body)
            OnReceive(*body, conn);
    }
    void OnWebSocketConnect(ITransport* ws) override {
        webSockets.emplace_back(ws);
        ws->OpenWithSink(this);
    }
    void OnReceive(CDataPackage& data, ITransport* t) override {
        for (auto& c : conns) {
            if (c.Get() == t) {
                ++requests;
                if (handler)
                    handler(c.Get(), data);
                return;
            }
        }
        // A WebSocket message: echo it.
        std::string text = data.FlattenPackage();
        messages.push_back(text);
        t->SendData(data);
    }
    void OnSend(ITransport*) override {}
    void OnDisconnect(int, ITransport*) override { ++disconnects; }
    void CloseAll() {
        for (auto& c : conns)
            c->Disconnect(0);
        for (auto& w : webSockets)
            w->Disconnect(1000);
        conns.clear();
        webSockets.clear();
    }

    Handler handler;
    std::vector<CSmartPointer<IHttpServer>> conns;
    std::vector<CSmartPointer<ITransport>> webSockets;
    std::vector<std::string> messages;
    int httpConnects = 0;
    int requests = 0;
    int disconnects = 0;
};

class HttpAcceptorFixture : public ThreadManagerFixture {
protected:
    void TearDown() override {
        m_sink.CloseAll();
        if (m_acceptor) {
            m_acceptor->StopListen(0);
            m_acceptor->ReleaseReference();
            m_acceptor = nullptr;
        }
        Pump([] { return false; }, 50);
        ThreadManagerFixture::TearDown();
    }
    // Listens on a free port; returns it (0 on failure).
    int Start(DWORD flags) {
        if (CHttpManager::Instance()->Server(m_acceptor, flags) != 0)
            return 0;
        const int port = FreeLoopbackPort();
        if (m_acceptor->StartListen(&m_sink, CNetAddress("127.0.0.1", static_cast<WORD>(port))) != 0)
            return 0;
        m_port = port;
        return port;
    }
    // Runs a shell command (output captured) on a helper thread while the
    // test thread beats; returns its standard output.
    std::string RunWhilePumping(const std::string& command, int* exitCode = nullptr) {
        std::atomic<bool> done{false};
        std::string out;
        int status = -1;
        std::thread worker([&] {
            if (FILE* p = popen(command.c_str(), "r")) {
                char buf[4096];
                size_t n;
                while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
                    out.append(buf, n);
                status = pclose(p);
            }
            done = true;
        });
        Pump([&] { return done.load(); }, 30000);
        worker.join();
        if (exitCode)
            *exitCode = status;
        return out;
    }
    int Connect() {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(m_port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
            close(fd);
            return -1;
        }
        m_fds.push_back(fd);
        return fd;
    }
    // Reads until `pred(received)` holds, the peer closes or time runs out.
    std::string ReadUntil(int fd, const std::function<bool(const std::string&)>& pred) {
        std::string got;
        Pump([&] {
            char buf[4096];
            ssize_t n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
            if (n > 0)
                got.append(buf, static_cast<size_t>(n));
            return pred(got) || n == 0;
        });
        return got;
    }
    static bool HasHead(const std::string& s) { return s.find("\r\n\r\n") != std::string::npos; }
    static void SendAll(int fd, const std::string& s) {
        ASSERT_EQ(send(fd, s.data(), s.size(), 0), ssize_t(s.size()));
    }

    ~HttpAcceptorFixture() override {
        for (int fd : m_fds)
            close(fd);
    }

    IHttpAcceptor* m_acceptor = nullptr;
    CTestHttpSink m_sink;
    int m_port = 0;
    std::vector<int> m_fds;
};

inline void Answer(IHttpServer* conn, const std::string& text) {
    CDataPackage body(static_cast<DWORD>(text.size()), text.data(), CDataPackage::DONT_DELETE,
                      static_cast<DWORD>(text.size()));
    conn->PrepareResponse(body);
    conn->Response();
}

} // namespace qvtest
