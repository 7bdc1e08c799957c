// Throughput of TP over TCP on loopback through the transport manager (type
// 0x10001, thread proxies, both ends served by the main task thread pumped in
// a tight loop), 256 MiB in 1 KiB and in 64 KiB messages, beside iperf3 and a
// socat pipe moving the same volume in the same run (Ref_ cases). MB/s and
// CPU seconds (cpu_s: this process, or the reference's processes).
#include <benchmark/benchmark.h>

#include <string>

#include "bench/net_bench_util.h"
#include "bench/versus.h"
#include "core/base/data_package.h"
#include "core/base/log/log_wrapper.h"
#include "core/base/smart_pointer.h"
#include "core/net/manager/tp_mgr.h"
#include "core/net/net_address.h"
#include "core/net/tcp/tcp_acceptor.h"
#include "core/net/thread/thread_proxy_acceptor.h"
#include "core/net/transport.h"
#include "core/tp/tcp_tp.h"
#include "core/tp/tp_connector_acceptor.h"
#include "core/tp/tp_factory.h"

namespace {
using namespace netbench;

// 256 MiB, 268435456 bytes: 262144 sends at 1 KiB, 4096 at 64 KiB.
constexpr uint64_t kTPBytes = 256ull << 20;

void Ref_Iperf3(benchmark::State& state) {
    for (auto _ : state) {
        const int port = FreePort();
        // The server handles a single client and then exits, so the Wait on it below returns once
        // the client's test is done.
        const pid_t server =
            Spawn({"sh", "-c", "iperf3 -s -1 -B 127.0.0.1 -p " + std::to_string(port) + " > /dev/null"});
        WaitListening(port);
        // RUSAGE_CHILDREN counts only reaped children; both processes are waited for after this
        // reading, so cpu_s covers server and client together.
        const double cpu0 = CpuSeconds(RUSAGE_CHILDREN);
        const pid_t client = Spawn({"sh", "-c",
                                    "iperf3 -c 127.0.0.1 -p " + std::to_string(port) + " -n " +
                                        std::to_string(kTPBytes) + " -l 64K > /dev/null"});
        Wait(client);
        Wait(server);
        state.counters["cpu_s"] = CpuSeconds(RUSAGE_CHILDREN) - cpu0;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTPBytes));
}

void Ref_SocatPipe(benchmark::State& state) {
    for (auto _ : state) {
        const int port = FreePort();
        // readbytes caps the source at kTPBytes, so the listener ends after sending exactly the
        // volume the TP cases move.
        const pid_t source = Spawn({"socat", "-u", "OPEN:/dev/zero,readbytes=" + std::to_string(kTPBytes),
                                    "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr"});
        WaitListening(port);
        const double cpu0 = CpuSeconds(RUSAGE_CHILDREN);
        const pid_t client = Spawn({"socat", "-u", "TCP:127.0.0.1:" + std::to_string(port), "/dev/null"});
        Wait(client);
        Wait(source);
        state.counters["cpu_s"] = CpuSeconds(RUSAGE_CHILDREN) - cpu0;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTPBytes));
}

using TPBenchSink = TPEnd;

void TPOverTcp(benchmark::State& state) {
    Versus(state, "Ref_Iperf3");
    set_log_level(0);
    InstallTPSessionFactory();
    CThreadWrapper* main = Core()->GetMainThread();
    const size_t msgSize = static_cast<size_t>(state.range(0));
    const std::string body(msgSize, 'm');
    const ConnType type = CT_TCP | CT_ATTR_TP_OVER_TCP;
    for (auto _ : state) {
        TPBenchSink server;
        TPBenchSink client;
        IAcceptor* acceptor = nullptr;
        IConnector* connector = nullptr;
        CTPMgr::Instance()->Listen(type, acceptor);
        acceptor->StartListen(&server, CNetAddress("127.0.0.1", 0));
        auto* tp = static_cast<CTPAcceptorT<CTcpTPServer>*>(
            static_cast<CThreadProxyAcceptor*>(acceptor)->GetLowerAcceptor());
        // The listen address was port 0, so the real port is read from the TCP acceptor two layers
        // under the thread proxy and TP acceptors; the casts rely on the layering Listen built for
        // this type.
        const WORD port = static_cast<CTcpAcceptor*>(tp->GetLowerAcceptor())->GetListenAddr().GetPort();
        const double cpu0 = CpuSeconds(RUSAGE_SELF);
        CTPMgr::Instance()->Connect(type, connector);
        connector->AsyncConnect(&client, CNetAddress("127.0.0.1", port));
        // Pump until both sink ends hold a transport; a failed client ends the wait early, and the
        // send loop then exits at once.
        while ((!client.m_transport || !server.m_transport) && !client.m_failed)
            main->HeartBeat();
        uint64_t sent = 0;
        // Runs until the server has seen every byte or either end fails; server bytes, not sent
        // bytes, end the transfer.
        while (server.m_bytes < kTPBytes && !client.m_failed && !server.m_failed) {
            // A non-zero SendData clears m_writable and ends the burst without counting that
            // message; only the heartbeat can then let the transports make progress.
            while (sent < kTPBytes && client.m_writable) {
                CDataPackage pkg(static_cast<DWORD>(msgSize), body.data(), 0, static_cast<DWORD>(msgSize));
                if (client.m_transport->SendData(pkg) != 0) {
                    client.m_writable = false;
                    break;
                }
                sent += msgSize;
            }
            main->HeartBeat();
        }
        // RUSAGE_SELF covers every thread of this process, the network threads included.
        state.counters["cpu_s"] = CpuSeconds(RUSAGE_SELF) - cpu0;
        // Anything other than exactly kTPBytes, more or less, marks the run as failed.
        if (server.m_bytes != kTPBytes)
            state.SkipWithError("short receive");
        // The pair is closed even after an error, so the next iteration starts without an open
        // acceptor or connector.
        CloseTPPair(client, server, acceptor, connector, main);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTPBytes));
}

BENCHMARK(Ref_Iperf3)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Ref_SocatPipe)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
// The argument is the message size in bytes, so each of 1 KiB and 64 KiB runs once.
BENCHMARK(TPOverTcp)->Arg(1024)->Arg(64 * 1024)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
