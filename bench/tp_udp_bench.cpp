// TP over UDP through the transport manager (type 0x40002, thread proxies,
// both ends served by the main task thread pumped in a tight loop), the
// reliable stream in 1 KiB messages:
// - TPOverUdp: 100 MiB on loopback, beside iperf3's UDP blast of 1360-byte
//   datagrams in the same run (Ref_Iperf3Udp; goodput = what its receiver got);
// - TPOverUdpLossy/<loss per mille>: through testing/udp_loss_relay.py with
//   20 ms delay each way; goodput, the 99th percentile of message latency
//   (send call to delivery) and wire_ratio, the bytes both ends sent into
//   the relay (before its drops) over the payload bytes. The volume is QV_TP_UDP_LOSS_MIB
//   (default 16 MiB). Run from the source tree or with QV_SOURCE_DIR set.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/net_bench_util.h"
#include "bench/versus.h"
#include "core/base/data_package.h"
#include "core/base/log/log_wrapper.h"
#include "core/base/smart_pointer.h"
#include "core/net/net_address.h"
#include "core/net/thread_proxy_acceptor.h"
#include "core/net/tp_mgr.h"
#include "core/net/transport.h"
#include "core/net/udp_acceptor.h"
#include "core/tp/tp_connector_acceptor.h"
#include "core/tp/tp_factory.h"
#include "core/tp/udp_tp.h"

namespace {
using namespace netbench;

constexpr uint64_t kUdpBytes = 100ull << 20;
constexpr size_t kUdpMsg = 1024;

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The number after "key": at or after from; -1 when absent.
double JsonNumber(const std::string& text, const std::string& key, size_t from = 0) {
    const size_t at = text.find("\"" + key + "\":", from);
    if (at == std::string::npos)
        return -1;
    return std::atof(text.c_str() + at + key.size() + 3);
}

void Ref_Iperf3Udp(benchmark::State& state) {
    const std::string out = "/tmp/qv_tp_udp_iperf3_" + std::to_string(getpid()) + ".json";
    for (auto _ : state) {
        const int port = FreePort();
        const pid_t server = Spawn({"sh", "-c", "exec iperf3 -s -1 -B 127.0.0.1 -p " + std::to_string(port) + " > /dev/null"});
        WaitListening(port);
        const pid_t client = Spawn({"sh", "-c",
                                    "exec iperf3 -u -b 0 -l 1360 -J -c 127.0.0.1 -p " + std::to_string(port) +
                                        " -n " + std::to_string(kUdpBytes) + " > " + out});
        Wait(client);
        Wait(server);
        const std::string json = ReadFile(out);
        const size_t end = json.find("\"end\":");
        const size_t sum = json.find("\"sum\":", end == std::string::npos ? 0 : end);
        const double bytes = JsonNumber(json, "bytes", sum);
        const double seconds = JsonNumber(json, "seconds", sum);
        const double lost = JsonNumber(json, "lost_percent", sum);
        if (bytes <= 0 || seconds <= 0 || lost < 0) {
            state.SkipWithError("no iperf3 summary");
            break;
        }
        state.counters["sent_MBps"] = bytes / seconds / 1e6;
        state.counters["lost_pct"] = lost;
        state.counters["goodput_MBps"] = bytes * (1 - lost / 100) / seconds / 1e6;
    }
    std::remove(out.c_str());
}

struct UdpBenchSink : TPEnd {
    void OnReceive(CDataPackage& data, ITransport* transport) override {
        TPEnd::OnReceive(data, transport);
        if (m_latencies) {
            const std::string body = data.FlattenPackage();
            int64_t sentNs = 0;
            if (body.size() >= sizeof(sentNs)) {
                std::memcpy(&sentNs, body.data(), sizeof(sentNs));
                m_latencies->push_back(NowNs() - sentNs);
            }
        }
    }
    std::vector<int64_t>* m_latencies = nullptr;
};

// One transfer of total bytes from a client to a server; startRelay, when
// given, puts a relay before the server and returns the port the client
// connects to. Returns seconds of the transfer, or a negative value on failure.
double Transfer(uint64_t total, int (*startRelay)(int serverPort, void* ctx), void* ctx,
                std::vector<int64_t>* latencies) {
    CThreadWrapper* main = Core()->GetMainThread();
    const ConnType type = CT_UDP | CT_ATTR_TP_OVER_UDP;
    UdpBenchSink server;
    UdpBenchSink client;
    server.m_latencies = latencies;
    IAcceptor* acceptor = nullptr;
    IConnector* connector = nullptr;
    CTPMgr::Instance()->Listen(type, acceptor);
    acceptor->StartListen(&server, CNetAddress("127.0.0.1", 0));
    auto* tp = static_cast<CTPAcceptorT<CUdpTPServer>*>(
        static_cast<CThreadProxyAcceptor*>(acceptor)->GetLowerAcceptor());
    const int serverPort = static_cast<CUdpAcceptor*>(tp->GetLowerAcceptor())->GetListenAddr().GetPort();
    const int port = startRelay ? startRelay(serverPort, ctx) : serverPort;
    CTPMgr::Instance()->Connect(type, connector);
    connector->AsyncConnect(&client, CNetAddress("127.0.0.1", static_cast<WORD>(port)), nullptr, "bench");
    while ((!client.m_transport || !server.m_transport) && !client.m_failed)
        main->HeartBeat();
    std::string body(kUdpMsg, 'u');
    const int64_t t0 = NowNs();
    const int64_t deadline = t0 + 600ll * 1000000000;
    uint64_t sent = 0;
    while (server.m_bytes < total && !client.m_failed && !server.m_failed && NowNs() < deadline) {
        while (sent < total && client.m_writable) {
            const int64_t now = NowNs();
            std::memcpy(body.data(), &now, sizeof(now));
            CDataPackage pkg(static_cast<DWORD>(kUdpMsg), body.data(), 0, static_cast<DWORD>(kUdpMsg));
            if (client.m_transport->SendDataByUDP(pkg, DF_RELIABLE, 60, 0) != 0) {
                client.m_writable = false;
                break;
            }
            sent += kUdpMsg;
        }
        main->HeartBeat();
    }
    const double seconds = (NowNs() - t0) / 1e9;
    const bool ok = server.m_bytes == total;
    CloseTPPair(client, server, acceptor, connector, main);
    return ok ? seconds : -1;
}

void TPOverUdp(benchmark::State& state) {
    Versus(state, "Ref_Iperf3Udp");
    set_log_level(0);
    InstallTPSessionFactory();
    for (auto _ : state) {
        const double cpu0 = CpuSeconds(RUSAGE_SELF);
        const double seconds = Transfer(kUdpBytes, nullptr, nullptr, nullptr);
        if (seconds <= 0) {
            state.SkipWithError("short receive");
            break;
        }
        state.counters["cpu_s"] = CpuSeconds(RUSAGE_SELF) - cpu0;
        state.counters["goodput_MBps"] = kUdpBytes / seconds / 1e6;
    }
}

struct RelayRun {
    double loss = 0;
    std::string dir;
    pid_t pid = -1;
};

int StartRelay(int serverPort, void* ctx) {
    auto* run = static_cast<RelayRun*>(ctx);
    const char* src = std::getenv("QV_SOURCE_DIR");
    const std::string script = std::string(src ? src : ".") + "/testing/udp_loss_relay.py";
    const int port = FreePort();
    const std::string log = run->dir + "/relay.log";
    run->pid = Spawn({"sh", "-c",
                      "exec /usr/bin/python3 " + script + " " + std::to_string(port) + " " +
                          std::to_string(serverPort) + " " + run->dir + "/stats.json --seed 11 --loss " +
                          std::to_string(run->loss) + " --delay 20 > " + log + " 2>&1"});
    for (int i = 0; i < 200 && ReadFile(log).find("listening") == std::string::npos; ++i)
        usleep(20000);
    return port;
}

uint64_t LossBytes() {
    const char* mib = std::getenv("QV_TP_UDP_LOSS_MIB");
    const long n = mib ? std::atol(mib) : 16;
    return static_cast<uint64_t>(n > 0 ? n : 16) << 20;
}

void TPOverUdpLossy(benchmark::State& state) {
    set_log_level(0);
    InstallTPSessionFactory();
    const uint64_t total = LossBytes();
    for (auto _ : state) {
        RelayRun run;
        run.loss = static_cast<double>(state.range(0)) / 1000.0;
        char tmpl[] = "/tmp/qv_tp_udp_bench_XXXXXX";
        run.dir = mkdtemp(tmpl);
        std::vector<int64_t> latencies;
        latencies.reserve(total / kUdpMsg);
        const double seconds = Transfer(total, &StartRelay, &run, &latencies);
        Kill(run.pid);
        const std::string stats = ReadFile(run.dir + "/stats.json");
        std::remove((run.dir + "/stats.json").c_str());
        std::remove((run.dir + "/relay.log").c_str());
        rmdir(run.dir.c_str());
        if (seconds <= 0 || latencies.empty()) {
            state.SkipWithError("short receive");
            break;
        }
        std::sort(latencies.begin(), latencies.end());
        const double up = JsonNumber(stats, "up_sent_bytes");
        const double down = JsonNumber(stats, "down_sent_bytes");
        state.counters["MiB"] = static_cast<double>(total >> 20);
        state.counters["goodput_MBps"] = total / seconds / 1e6;
        state.counters["p99_ms"] = latencies[latencies.size() * 99 / 100] / 1e6;
        state.counters["wire_ratio"] = (up + down) / static_cast<double>(total);
        state.counters["up_ratio"] = up / static_cast<double>(total);
    }
}

BENCHMARK(Ref_Iperf3Udp)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(TPOverUdp)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(TPOverUdpLossy)->Arg(10)->Arg(50)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
