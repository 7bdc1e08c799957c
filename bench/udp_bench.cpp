// UDP echo throughput: a client socket sends 1200-byte datagrams (a window of
// them in flight) to an echo on 127.0.0.1 and counts what comes back. The
// reference echo is socat; the kit's is a listening CUdpPort on the default
// network thread that sends every datagram back on its transport. Datagrams
// per second and lost datagrams are reported for both. socat is no floor, so
// the kit is also measured against two written here: a plain receive-and-send
// loop on a thread of this process (the least an echo in user space does),
// and memcpy of the same bytes into the echo and out again.
// QV_UDP_BENCH_COUNT sets the number of datagrams (default 1000000).
#include <poll.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/net_bench_util.h"
#include "bench/versus.h"
#include "core/base/data_package.h"
#include "core/net/acceptor_connector.h"
#include "core/net/net_address.h"
#include "core/net/transport.h"
#include "core/net/udp/udp_acceptor.h"

namespace {

constexpr size_t kDatagram = 1200;
constexpr int kWindow = 64;

long Count() {
    const char* env = std::getenv("QV_UDP_BENCH_COUNT");
    const long n = env ? std::atol(env) : 0;
    return n > 0 ? n : 1000000;
}

int UdpFreePort() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

// Drives one echo: returns datagrams echoed; `lost` gets the ones that never came back.
long Drive(int port, long total, long& lost) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    int size = 1 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    char out[kDatagram];
    std::memset(out, 'u', sizeof(out));
    char in[2048];
    long sent = 0, echoed = 0, inFlight = 0;
    lost = 0;
    while (sent < total || inFlight > 0) {
        while (sent < total && inFlight < kWindow) {
            if (send(fd, out, sizeof(out), 0) != static_cast<ssize_t>(sizeof(out)))
                break;
            ++sent;
            ++inFlight;
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 200) != 1) { // nothing for a while: what is out is lost
            lost += inFlight;
            inFlight = 0;
            continue;
        }
        while (recv(fd, in, sizeof(in), MSG_DONTWAIT) > 0) {
            ++echoed;
            if (inFlight > 0)
                --inFlight;
        }
    }
    close(fd);
    return echoed;
}

void Report(benchmark::State& state, long echoed, long lost) {
    state.SetItemsProcessed(echoed);
    state.counters["lost"] = static_cast<double>(lost);
}

void Ref_SocatUdpEcho(benchmark::State& state) {
    const int port = UdpFreePort();
    // Every datagram is kDatagram bytes, so reads of that size keep them apart in the pipe.
    const pid_t pid = netbench::Spawn({"socat", "-b", std::to_string(kDatagram),
                                       "UDP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1", "PIPE"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    long echoed = 0, lost = 0;
    for (auto _ : state)
        echoed = Drive(port, Count(), lost);
    netbench::Kill(pid);
    Report(state, echoed, lost);
}

// The floor of an echo: one thread that receives each datagram and sends it
// straight back, with nothing between the two calls.
void Ref_PlainUdpEcho(benchmark::State& state) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        close(fd);
        state.SkipWithError("no UDP socket for the plain echo");
        return;
    }
    std::atomic<bool> quit{false};
    std::thread echo([&] {
        char in[2048];
        while (!quit.load(std::memory_order_relaxed)) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) != 1)
                continue;
            sockaddr_in from{};
            socklen_t fromLen = sizeof(from);
            const ssize_t n = recvfrom(fd, in, sizeof(in), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
            if (n > 0)
                (void)sendto(fd, in, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), fromLen);
        }
    });
    long echoed = 0, lost = 0;
    for (auto _ : state)
        echoed = Drive(ntohs(addr.sin_port), Count(), lost);
    quit = true;
    echo.join();
    close(fd);
    Report(state, echoed, lost);
}

// The bytes alone: each datagram copied into an echo's buffer and out again,
// between buffers already touched.
void Ref_MemcpyUdpEcho(benchmark::State& state) {
    std::vector<char> out(kDatagram * kWindow, 'u');
    std::vector<char> echo(kDatagram * kWindow, 0);
    std::vector<char> back(kDatagram * kWindow, 0);
    const long total = Count();
    for (auto _ : state) {
        for (long i = 0; i < total; ++i) {
            const size_t at = static_cast<size_t>(i % kWindow) * kDatagram;
            std::memcpy(&echo[at], &out[at], kDatagram);
            std::memcpy(&back[at], &echo[at], kDatagram);
            benchmark::ClobberMemory();
        }
        benchmark::DoNotOptimize(back.data());
    }
    Report(state, total, 0);
}

// Echoes every datagram on its own transport, on the network thread.
class EchoSink : public IAcceptorConnectorSink, public ITransportSink {
public:
    void OnConnectIndication(int result, ITransport* transport, IAcceptorConnectorId*) override {
        if (result == 0 && transport) {
            m_transport = transport;
            transport->OpenWithSink(this);
        }
    }
    void OnReceive(CDataPackage& data, ITransport* transport) override { (void)transport->SendData(data); }
    void OnSend(ITransport*) override {}
    void OnDisconnect(int, ITransport*) override {}
    CSmartPointer<ITransport> m_transport;
};

class CallMsg : public IMsg {
public:
    explicit CallMsg(std::function<int()> fn) : m_fn(std::move(fn)) {}
    int OnMsgHandled() override { return m_fn(); }

private:
    std::function<int()> m_fn;
};

void KitUdpPortEcho(benchmark::State& state) {
    Versus(state, {"Ref_SocatUdpEcho", "Ref_PlainUdpEcho", "Ref_MemcpyUdpEcho"});
    CThreadWrapper* network = netbench::Core()->GetDefaultNetworkThread();
    EchoSink sink;
    CUdpAcceptor* acceptor = nullptr;
    int port = 0;
    network->GetMsgQueue()->Send(new CallMsg([&] {
        acceptor = new CUdpAcceptor();
        acceptor->AddReference();
        const int rv = acceptor->StartListen(&sink, CNetAddress("127.0.0.1", 0));
        port = acceptor->GetListenAddr().GetPort();
        return rv;
    }));
    long echoed = 0, lost = 0;
    for (auto _ : state)
        echoed = Drive(port, Count(), lost);
    network->GetMsgQueue()->Send(new CallMsg([&] {
        if (sink.m_transport)
            sink.m_transport->Disconnect(0);
        sink.m_transport = nullptr;
        acceptor->StopListen(0);
        acceptor->ReleaseReference();
        return 0;
    }));
    Report(state, echoed, lost);
}

} // namespace

BENCHMARK(Ref_SocatUdpEcho)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Ref_PlainUdpEcho)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Ref_MemcpyUdpEcho)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(KitUdpPortEcho)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
