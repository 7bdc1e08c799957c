// Sending 1 GiB in 64 KiB packages over loopback TCP to
// `socat -u TCP-LISTEN:P /dev/null`: the kit's TCP transport on a network
// thread, driven by OnSend, beside socat's own client reading /dev/zero
// (Ref_SocatSend1GiB). Both end when the sink socat has read everything.
#include <benchmark/benchmark.h>

#include "bench/net_bench_util.h"
#include "bench/versus.h"
#include "core/base/data_package.h"

namespace {
using namespace netbench;

constexpr DWORD kPackage = 64 * 1024;

pid_t StartSink(int port) {
    const pid_t pid = Spawn(
        {"socat", "-u", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr", "/dev/null"});
    WaitListening(port);
    return pid;
}

void Ref_SocatSend1GiB(benchmark::State& state) {
    for (auto _ : state) {
        const int port = FreePort();
        const pid_t sink = StartSink(port);
        const double cpu0 = CpuSeconds(RUSAGE_CHILDREN);
        const pid_t client = Spawn({"socat", "-u", "OPEN:/dev/zero,readbytes=" + std::to_string(kTotalBytes),
                                    "TCP:127.0.0.1:" + std::to_string(port)});
        Wait(client);
        Wait(sink);
        state.counters["cpu_s"] = CpuSeconds(RUSAGE_CHILDREN) - cpu0;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotalBytes));
}

// Sends packages until the transport blocks, again on each OnSend; closes
// after the last byte was taken.
struct Sender : ITransportSink {
    Sender() : m_block(kPackage, '\0') {}
    void OnConnectIndication(int reason, ITransport* transport, IInternalConnector*) {
        if (!transport) {
            m_done = true;
            return;
        }
        m_transport = transport;
        transport->OpenWithSink(this);
        Pump();
    }
    void Pump() {
        while (m_sent < kTotalBytes) {
            if (!m_pending) {
                m_pending = new CDataPackage(kPackage, m_block.data(), CDataPackage::DONT_DELETE, kPackage);
            }
            const int rv = m_transport->SendData(*m_pending);
            if (rv == RV_ERROR_PARTIAL_DATA)
                return; // the rest waits in the package for OnSend
            delete m_pending;
            m_pending = nullptr;
            if (rv != RV_OK)
                break;
            m_sent += kPackage;
        }
        m_transport->Disconnect(0);
        m_transport = nullptr;
        m_done = true;
    }
    void OnReceive(CDataPackage&, ITransport*) override {}
    void OnSend(ITransport*) override { Pump(); }
    void OnDisconnect(int, ITransport*) override {
        m_transport = nullptr;
        m_done = true;
    }
    std::string m_block;
    CSmartPointer<ITransport> m_transport;
    CDataPackage* m_pending = nullptr;
    uint64_t m_sent = 0;
    std::atomic<bool> m_done{false};
};

void NetSend1GiB(benchmark::State& state) {
    Versus(state, "Ref_SocatSend1GiB");
    Core();
    for (auto _ : state) {
        const int port = FreePort();
        const pid_t sinkPeer = StartSink(port);
        const double cpu0 = CpuSeconds(RUSAGE_SELF);
        Sender sender;
        CTcpConnector<Sender>* connector = nullptr;
        RunOnNet([&] {
            connector = new CTcpConnector<Sender>(sender);
            return connector->Connect(CNetAddress("127.0.0.1", static_cast<WORD>(port)));
        });
        while (!sender.m_done)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Wait(sinkPeer);
        RunOnNet([&] {
            delete connector;
            return 0;
        });
        state.counters["cpu_s"] = CpuSeconds(RUSAGE_SELF) - cpu0;
        if (sender.m_sent != kTotalBytes)
            state.SkipWithError("short send");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotalBytes));
}

BENCHMARK(Ref_SocatSend1GiB)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(NetSend1GiB)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
