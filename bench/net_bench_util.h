// Shared pieces of the TCP benchmarks: socat peers on 127.0.0.1, a free port,
// and a TCP connector driven on the default network thread.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/data_package.h"
#include "core/base/log/log_wrapper.h"
#include "core/base/loop/msg.h"
#include "core/base/loop/thread_manager.h"
#include "core/base/loop/thread_wrapper.h"
#include "core/base/smart_pointer.h"
#include "core/net/acceptor_connector.h"
#include "core/net/tcp/tcp_connector.h"
#include "core/net/transport.h"
#include "testing/loopback_listeners.h"

namespace netbench {

// A socat listener serves one connection: wait for it without connecting.
using qvtest::WaitListening;

constexpr uint64_t kTotalBytes = 1ull << 30;

inline CThreadManager* Core() {
    // Errors only: a line per would-block send would be timed with the kit.
    CLogWrapper::Instance()->SetLogLevel(0);
    static CThreadManager* manager = CThreadManager::Instance();
    return manager;
}

inline int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

inline bool PortOpen(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    close(fd);
    return ok;
}

// A child running args (a program on PATH, or a path); Wait or Kill reaps
// it. It dies with this process. With outFd, its standard output goes there.
inline pid_t Spawn(const std::vector<std::string>& args, int outFd = -1) {
    // Built before the fork: the child of a threaded process may only make
    // async-signal-safe calls, and an allocation there can wait forever on an
    // allocator lock another thread held at the fork.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (outFd >= 0)
            dup2(outFd, 1);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}
inline void Wait(pid_t pid) {
    waitpid(pid, nullptr, 0);
}
inline void Kill(pid_t pid) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

inline double CpuSeconds(int who) {
    rusage ru{};
    getrusage(who, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// socat serving kTotalBytes of zeros to the first client on 127.0.0.1:port.
inline pid_t StartZeroSource(int port) {
    const pid_t pid = Spawn({"socat", "-u", "OPEN:/dev/zero,readbytes=" + std::to_string(kTotalBytes),
                             "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr"});
    WaitListening(port);
    return pid;
}

// The receive reference: socat's own client reading the zero source into /dev/null.
inline void SocatReceiveReference(benchmark::State& state) {
    for (auto _ : state) {
        const int port = FreePort();
        const pid_t source = StartZeroSource(port);
        const double cpu0 = CpuSeconds(RUSAGE_CHILDREN);
        const pid_t client = Spawn({"socat", "-u", "TCP:127.0.0.1:" + std::to_string(port), "/dev/null"});
        Wait(client);
        Wait(source);
        state.counters["cpu_s"] = CpuSeconds(RUSAGE_CHILDREN) - cpu0;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotalBytes));
}

struct RunFn : IMsg {
    explicit RunFn(std::function<int()> fn) : m_fn(std::move(fn)) {}
    int OnMsgHandled() override { return m_fn(); }
    std::function<int()> m_fn;
};
inline int RunOnNet(std::function<int()> fn) {
    return Core()->GetDefaultNetworkThread()->GetMsgQueue()->Send(new RunFn(std::move(fn)));
}

// One end of a TP benchmark connection through the transport manager: takes
// the connection when it comes and counts the bytes received; a refused send
// waits for OnSend.
struct TPEnd : IAcceptorConnectorSink, ITransportSink {
    void OnConnectIndication(int result, ITransport* transport, IAcceptorConnectorId*) override {
        if (result == 0 && transport) {
            m_transport = transport;
            transport->OpenWithSink(this);
        } else {
            m_failed = true;
        }
    }
    void OnReceive(CDataPackage& data, ITransport*) override { m_bytes += data.GetPackageLength(); }
    void OnSend(ITransport*) override { m_writable = true; }
    void OnDisconnect(int, ITransport*) override { m_failed = true; }
    CSmartPointer<ITransport> m_transport;
    uint64_t m_bytes = 0;
    bool m_writable = true;
    bool m_failed = false;
};

// Disconnects both ends, stops the listener, releases the acceptor and the
// connector, and lets the main thread settle what that posted.
inline void CloseTPPair(TPEnd& client, TPEnd& server, IAcceptor* acceptor, IConnector* connector,
                        CThreadWrapper* main) {
    for (TPEnd* end : {&client, &server}) {
        if (end->m_transport)
            end->m_transport->Disconnect(0);
        end->m_transport = nullptr;
    }
    acceptor->StopListen(0);
    acceptor->ReleaseReference();
    connector->ReleaseReference();
    for (int i = 0; i < 5; ++i)
        main->HeartBeat();
}

} // namespace netbench
