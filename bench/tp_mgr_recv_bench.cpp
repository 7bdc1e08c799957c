// Receiving 1 GiB from `socat -u OPEN:/dev/zero TCP-LISTEN:P` the way the kit
// does: CTPMgr::Connect (type 1, strategy 0) from the main task thread, every
// package crossing to it through the thread-proxy transport. The main thread is
// pumped in a tight loop and at the heartbeat's 10 ms tick, beside socat's own
// client into /dev/null (Ref_SocatRecv1GiBMain) timed in the same run.
#include <benchmark/benchmark.h>

#include "bench/net_bench_util.h"
#include "bench/versus.h"
#include "core/base/data_package.h"
#include "core/net/manager/tp_mgr.h"
#include "core/net/net_address.h"
#include "core/net/transport.h"

namespace {
using namespace netbench;

void Ref_SocatRecv1GiBMain(benchmark::State& state) {
    SocatReceiveReference(state);
}

struct MainSink : IAcceptorConnectorSink, ITransportSink {
    void OnConnectIndication(int result, ITransport* transport, IAcceptorConnectorId*) override {
        if (result == 0 && transport) {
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
    bool m_done = false;
};

// state.range(0): milliseconds slept between beats (0 = tight loop).
void MainThreadRecv1GiB(benchmark::State& state) {
    Versus(state, "Ref_SocatRecv1GiBMain");
    CThreadManager* core = Core();
    CThreadWrapper* main = core->GetMainThread();
    const int tickMs = static_cast<int>(state.range(0));
    for (auto _ : state) {
        const int port = FreePort();
        const pid_t source = StartZeroSource(port);
        const double cpu0 = CpuSeconds(RUSAGE_SELF);
        MainSink sink;
        IConnector* connector = nullptr;
        CTPMgr::Instance()->Connect(CT_TCP, connector, TS_DELIVER_TO_REQUESTER);
        connector->AsyncConnect(&sink, CNetAddress("127.0.0.1", static_cast<WORD>(port)));
        while (!sink.m_done) {
            main->HeartBeat();
            if (tickMs)
                std::this_thread::sleep_for(std::chrono::milliseconds(tickMs));
        }
        connector->ReleaseReference();
        for (int i = 0; i < 5; ++i)
            main->HeartBeat();
        Wait(source);
        state.counters["cpu_s"] = CpuSeconds(RUSAGE_SELF) - cpu0;
        if (sink.m_bytes != kTotalBytes)
            state.SkipWithError("short receive");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotalBytes));
}

BENCHMARK(Ref_SocatRecv1GiBMain)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(MainThreadRecv1GiB)->Arg(0)->Arg(10)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
