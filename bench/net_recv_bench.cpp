// Receiving 1 GiB over loopback TCP from `socat -u OPEN:/dev/zero TCP-LISTEN:P`:
// the kit's TCP connector and transport on a network thread, with a sink that
// only counts, beside socat's own client into /dev/null (Ref_SocatRecv1GiB).
// socat's client is slower than the source, so the kit is measured against the
// physical floor as well: iperf3 moving the same volume over loopback TCP
// (Ref_Iperf3Recv1GiB), the figure the ratio is taken against.
#include <benchmark/benchmark.h>

#include "bench/net_bench_util.h"
#include "bench/versus.h"
#include "core/base/data_package.h"

namespace {
using namespace netbench;

void Ref_SocatRecv1GiB(benchmark::State& state) {
    SocatReceiveReference(state);
}

void Ref_Iperf3Recv1GiB(benchmark::State& state) {
    for (auto _ : state) {
        const int port = FreePort();
        const pid_t server = Spawn({"sh", "-c", "iperf3 -s -1 -p " + std::to_string(port) + " > /dev/null"});
        WaitListening(port);
        const double cpu0 = CpuSeconds(RUSAGE_CHILDREN);
        const pid_t client = Spawn({"sh", "-c",
                                    "iperf3 -c 127.0.0.1 -p " + std::to_string(port) + " -n " +
                                        std::to_string(kTotalBytes) + " -l 128K > /dev/null"});
        Wait(client);
        Wait(server);
        state.counters["cpu_s"] = CpuSeconds(RUSAGE_CHILDREN) - cpu0;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotalBytes));
}

struct CountingSink : ITransportSink {
    void OnConnectIndication(int reason, ITransport* transport, IInternalConnector*) {
        if (transport) {
            m_transport = transport;
            transport->OpenWithSink(this);
        } else {
            m_done = true;
        }
    }
    void OnReceive(CDataPackage& data, ITransport*) override { m_bytes += data.GetPackageLength(); }
    void OnSend(ITransport*) override {}
    void OnDisconnect(int, ITransport*) override {
        m_transport = nullptr;
        m_done = true;
    }
    CSmartPointer<ITransport> m_transport;
    uint64_t m_bytes = 0;
    std::atomic<bool> m_done{false};
};

void NetRecv1GiB(benchmark::State& state) {
    Versus(state, "Ref_Iperf3Recv1GiB");
    Core();
    for (auto _ : state) {
        const int port = FreePort();
        const pid_t source = StartZeroSource(port);
        const double cpu0 = CpuSeconds(RUSAGE_SELF);
        CountingSink sink;
        CTcpConnector<CountingSink>* connector = nullptr;
        RunOnNet([&] {
            connector = new CTcpConnector<CountingSink>(sink);
            return connector->Connect(CNetAddress("127.0.0.1", static_cast<WORD>(port)));
        });
        while (!sink.m_done)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        RunOnNet([&] {
            delete connector;
            return 0;
        });
        Wait(source);
        state.counters["cpu_s"] = CpuSeconds(RUSAGE_SELF) - cpu0;
        if (sink.m_bytes != kTotalBytes)
            state.SkipWithError("short receive");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotalBytes));
}

BENCHMARK(Ref_SocatRecv1GiB)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Ref_Iperf3Recv1GiB)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(NetRecv1GiB)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
