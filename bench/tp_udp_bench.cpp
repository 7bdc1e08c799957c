// TP over UDP through the transport manager (type 0x40002, thread proxies,
// both ends served by the main task thread pumped in a tight loop), the
// reliable stream in 1 KiB messages unless said otherwise:
// - TPOverUdp: 100 MiB on loopback, beside iperf3's UDP blast of 1360-byte
//   datagrams in the same run (Ref_Iperf3Udp; goodput = what its receiver got).
//   iperf3's sender and receiver are two processes; so are the two ends of
//   TPOverUdp, the receiving one being this binary run with
//   --tp-udp-receiver, and its messages fill one piece each (1360 bytes, the
//   stream's default piece and iperf3's datagram). TPOverUdpOneProcess keeps
//   both ends in one process, on one network thread that makes every send and
//   receive call of both, in 1 KiB messages as before;
// - TPOverUdpLossy/<loss per mille>: through testing/udp_loss_relay.py with
//   20 ms delay each way; goodput, the 99th percentile of message latency
//   (send call to delivery) and wire_ratio, the bytes both ends sent into
//   the relay (before its drops) over the payload bytes. The volume is QV_TP_UDP_LOSS_MIB
//   (default 16 MiB). Run from the source tree or with QV_SOURCE_DIR set.
#include <benchmark/benchmark.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bench/benchmark_main.h"
#include "bench/net_bench_util.h"
#include "bench/versus.h"
#include "core/base/data_package.h"
#include "core/base/log/log_wrapper.h"
#include "core/base/smart_pointer.h"
#include "core/net/manager/tp_mgr.h"
#include "core/net/net_address.h"
#include "core/net/thread/thread_proxy_acceptor.h"
#include "core/net/transport.h"
#include "core/net/udp/udp_acceptor.h"
#include "core/tp/tp_connector_acceptor.h"
#include "core/tp/tp_factory.h"
#include "core/tp/udp_tp.h"

namespace {
using namespace netbench;

constexpr uint64_t kUdpBytes = 100ull << 20;
constexpr size_t kUdpMsg = 1024;

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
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
        const pid_t server =
            Spawn({"sh", "-c", "exec iperf3 -s -1 -B 127.0.0.1 -p " + std::to_string(port) + " > /dev/null"});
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

// Sends at least total bytes in reliable messages of `message` bytes, each
// stamped with its send time, pumping the main thread until finished() or ten
// minutes; the seconds from the first send until then.
template <typename Finished>
double Send(TPEnd& client, uint64_t total, CThreadWrapper* main, Finished finished,
            size_t message = kUdpMsg) {
    std::string body(message, 'u');
    const int64_t t0 = NowNs();
    const int64_t deadline = t0 + 600ll * 1000000000;
    uint64_t sent = 0;
    while (!finished() && !client.m_failed && NowNs() < deadline) {
        while (sent < total && client.m_writable) {
            const int64_t now = NowNs();
            std::memcpy(body.data(), &now, sizeof(now));
            CDataPackage pkg(static_cast<DWORD>(message), body.data(), 0, static_cast<DWORD>(message));
            if (client.m_transport->SendDataByUDP(pkg, DF_RELIABLE, 60, 0) != 0) {
                client.m_writable = false;
                break;
            }
            sent += message;
        }
        main->HeartBeat();
    }
    return (NowNs() - t0) / 1e9;
}

const ConnType kTPUdp = CT_UDP | CT_ATTR_TP_OVER_UDP;

// Listens for one TP-over-UDP end on 127.0.0.1 and a port the system
// chooses; that port.
int ListenTPUdp(TPEnd& server, IAcceptor*& acceptor) {
    CTPMgr::Instance()->Listen(kTPUdp, acceptor);
    acceptor->StartListen(&server, CNetAddress("127.0.0.1", 0));
    auto* tp = static_cast<CTPAcceptorT<CUdpTPServer>*>(
        static_cast<CThreadProxyAcceptor*>(acceptor)->GetLowerAcceptor());
    return static_cast<CUdpAcceptor*>(tp->GetLowerAcceptor())->GetListenAddr().GetPort();
}

// One transfer of total bytes from a client to a server; startRelay, when
// given, puts a relay before the server and returns the port the client
// connects to. Returns seconds of the transfer, or a negative value on failure.
double Transfer(uint64_t total, int (*startRelay)(int serverPort, void* ctx), void* ctx,
                std::vector<int64_t>* latencies) {
    CThreadWrapper* main = Core()->GetMainThread();
    UdpBenchSink server;
    UdpBenchSink client;
    server.m_latencies = latencies;
    IAcceptor* acceptor = nullptr;
    IConnector* connector = nullptr;
    const int serverPort = ListenTPUdp(server, acceptor);
    const int port = startRelay ? startRelay(serverPort, ctx) : serverPort;
    CTPMgr::Instance()->Connect(kTPUdp, connector);
    connector->AsyncConnect(&client, CNetAddress("127.0.0.1", static_cast<WORD>(port)), nullptr, "bench");
    while ((!client.m_transport || !server.m_transport) && !client.m_failed)
        main->HeartBeat();
    const double seconds =
        Send(client, total, main, [&] { return server.m_bytes >= total || server.m_failed; });
    const bool ok = server.m_bytes == total;
    CloseTPPair(client, server, acceptor, connector, main);
    return ok ? seconds : -1;
}

// The receiving end of TPOverUdp, in a process of its own: prints "port N"
// once it listens and "done" once total bytes have arrived, then serves until
// the sender leaves (or its parent ends: the kernel sends it SIGKILL then).
int ReceiverMain(uint64_t total) {
    set_log_level(0);
    InstallTPSessionFactory();
    CThreadWrapper* main = Core()->GetMainThread();
    TPEnd server;
    IAcceptor* acceptor = nullptr;
    std::printf("port %d\n", ListenTPUdp(server, acceptor));
    std::fflush(stdout);
    bool told = false;
    while (!server.m_failed) {
        main->HeartBeat();
        if (!told && server.m_bytes >= total) {
            std::printf("done\n");
            std::fflush(stdout);
            told = true;
        }
    }
    return told ? 0 : 1;
}

// Starts this binary as the receiver of total bytes; its pid, the port it
// listens on (0 when it did not say) and the stream of what it prints.
pid_t StartReceiver(uint64_t total, int& port, FILE*& said) {
    port = 0;
    said = nullptr;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    const pid_t pid = Spawn({"/proc/self/exe", "--tp-udp-receiver", std::to_string(total)}, fds[1]);
    close(fds[1]);
    said = fdopen(fds[0], "r");
    char line[64];
    if (pid > 0 && said && std::fgets(line, sizeof(line), said))
        std::sscanf(line, "port %d", &port);
    return pid;
}

void TPOverUdp(benchmark::State& state) {
    Versus(state, "Ref_Iperf3Udp", 2);
    set_log_level(0);
    InstallTPSessionFactory();
    CThreadWrapper* main = Core()->GetMainThread();
    for (auto _ : state) {
        int port = 0;
        FILE* said = nullptr;
        const pid_t receiver = StartReceiver(kUdpBytes, port, said);
        std::atomic<bool> done{false};
        std::thread listen([&] {
            char line[64];
            while (said && std::fgets(line, sizeof(line), said))
                if (std::strncmp(line, "done", 4) == 0)
                    done = true;
        });
        TPEnd client;
        IConnector* connector = nullptr;
        double seconds = -1;
        if (port > 0) {
            CTPMgr::Instance()->Connect(kTPUdp, connector);
            connector->AsyncConnect(&client, CNetAddress("127.0.0.1", static_cast<WORD>(port)), nullptr,
                                    "bench");
            while (!client.m_transport && !client.m_failed)
                main->HeartBeat();
            if (client.m_transport)
                seconds = Send(
                    client, kUdpBytes, main, [&] { return done.load(); }, CTPUdpBase::kDefaultPackSize);
        }
        if (!done)
            seconds = -1;
        if (client.m_transport)
            client.m_transport->Disconnect(0);
        client.m_transport = nullptr;
        if (connector)
            connector->ReleaseReference();
        for (int i = 0; i < 5; ++i)
            main->HeartBeat();
        if (receiver > 0)
            Kill(receiver);
        listen.join();
        if (said)
            std::fclose(said);
        if (seconds <= 0) {
            state.SkipWithError("short receive");
            break;
        }
        state.counters["goodput_MBps"] = kUdpBytes / seconds / 1e6;
    }
}

void TPOverUdpOneProcess(benchmark::State& state) {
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
BENCHMARK(TPOverUdpOneProcess)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(TPOverUdpLossy)->Arg(10)->Arg(50)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--tp-udp-receiver") == 0)
        return ReceiverMain(std::strtoull(argv[2], nullptr, 10));
    return RunBenchmarkMain(argc, argv);
}
