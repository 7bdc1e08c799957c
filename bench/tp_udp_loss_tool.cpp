// Timing driver of bench/tp_udp_loss.sh: one TP transfer on 127.0.0.1 through
// the transport manager, BYTES each way at once in 1 KiB messages (both ends
// served by the main task thread pumped in a tight loop), over TP-UDP's
// reliable stream ("udp") or over TP over TCP ("tcp"). Whatever loss the
// script set up on the loopback (a network namespace's packet filter) applies
// to both alike; "relay" puts testing/udp_loss_relay.py (ARGS passed to it)
// before the UDP server, for what a filter cannot do (reordering, delay).
// Prints "seconds <s> bytes <received both ways>"; exits 1 when the transfer
// did not finish within LIMIT seconds (default 300).
// Usage: tp_udp_loss_tool udp|tcp BYTES [LIMIT] [relay SCRIPT ARGS...]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/net_bench_util.h"
#include "core/base/data_package.h"
#include "core/base/smart_pointer.h"
#include "core/net/manager/tp_mgr.h"
#include "core/net/net_address.h"
#include "core/net/tcp/tcp_acceptor.h"
#include "core/net/thread/thread_proxy_acceptor.h"
#include "core/net/transport.h"
#include "core/net/udp/udp_acceptor.h"
#include "core/tp/tcp_tp.h"
#include "core/tp/tp_connector_acceptor.h"
#include "core/tp/tp_factory.h"
#include "core/tp/udp_tp.h"

namespace {
using namespace netbench;

constexpr size_t kMsg = 1024;

double NowS() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct End : TPEnd {
    // Sends until the transport refuses or everything is out.
    void Pump(bool udp, uint64_t total, const std::string& body) {
        while (m_transport && m_sent < total && m_writable) {
            CDataPackage pkg(static_cast<DWORD>(kMsg), body.data(), 0, static_cast<DWORD>(kMsg));
            const int rv =
                udp ? m_transport->SendDataByUDP(pkg, DF_RELIABLE, 60, 0) : m_transport->SendData(pkg);
            if (rv != 0) {
                m_writable = false;
                break;
            }
            m_sent += kMsg;
        }
    }
    uint64_t m_sent = 0;
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 3 || (std::strcmp(argv[1], "udp") != 0 && std::strcmp(argv[1], "tcp") != 0)) {
        std::fprintf(stderr, "usage: %s udp|tcp BYTES [LIMIT] [relay SCRIPT ARGS...]\n", argv[0]);
        return 2;
    }
    const bool udp = std::strcmp(argv[1], "udp") == 0;
    const uint64_t total = std::strtoull(argv[2], nullptr, 10);
    const double limit = argc > 3 ? std::atof(argv[3]) : 300;
    std::vector<std::string> relay;
    for (int i = 4; i < argc; ++i)
        relay.emplace_back(argv[i]);
    if (!relay.empty() && (relay.front() != "relay" || relay.size() < 2 || !udp)) {
        std::fprintf(stderr, "relay SCRIPT ARGS... goes with udp only\n");
        return 2;
    }

    CThreadWrapper* main = Core()->GetMainThread();
    InstallTPSessionFactory();
    const ConnType type = udp ? (CT_UDP | CT_ATTR_TP_OVER_UDP) : (CT_TCP | CT_ATTR_TP_OVER_TCP);
    End server;
    End client;
    IAcceptor* acceptor = nullptr;
    IConnector* connector = nullptr;
    CTPMgr::Instance()->Listen(type, acceptor);
    acceptor->StartListen(&server, CNetAddress("127.0.0.1", 0));
    auto* proxy = static_cast<CThreadProxyAcceptor*>(acceptor);
    int port = 0;
    if (udp)
        port = static_cast<CUdpAcceptor*>(
                   static_cast<CTPAcceptorT<CUdpTPServer>*>(proxy->GetLowerAcceptor())->GetLowerAcceptor())
                   ->GetListenAddr()
                   .GetPort();
    else
        port = static_cast<CTcpAcceptor*>(
                   static_cast<CTPAcceptorT<CTcpTPServer>*>(proxy->GetLowerAcceptor())->GetLowerAcceptor())
                   ->GetListenAddr()
                   .GetPort();
    pid_t relayPid = -1;
    if (!relay.empty()) {
        const int front = FreePort();
        std::string cmd =
            "exec /usr/bin/python3 " + relay[1] + " " + std::to_string(front) + " " + std::to_string(port);
        for (size_t i = 2; i < relay.size(); ++i)
            cmd += " " + relay[i];
        const std::string ready = "/tmp/qv_tp_udp_loss_relay_" + std::to_string(getpid());
        relayPid = Spawn({"sh", "-c", cmd + " > " + ready});
        for (int i = 0; i < 250; ++i) {
            FILE* f = std::fopen(ready.c_str(), "r");
            char line[32] = {};
            const bool up = f && std::fgets(line, sizeof(line), f) && std::strncmp(line, "listening", 9) == 0;
            if (f)
                std::fclose(f);
            if (up)
                break;
            usleep(20000);
        }
        std::remove(ready.c_str());
        port = front;
    }
    CTPMgr::Instance()->Connect(type, connector);
    connector->AsyncConnect(&client, CNetAddress("127.0.0.1", static_cast<WORD>(port)), nullptr, "bench");
    const double t0 = NowS();
    while ((!client.m_transport || !server.m_transport) && !client.m_failed && NowS() - t0 < 30)
        main->HeartBeat();

    const std::string body(kMsg, 'l');
    const double start = NowS();
    while ((server.m_bytes < total || client.m_bytes < total) && !client.m_failed && !server.m_failed &&
           NowS() - start < limit) {
        client.Pump(udp, total, body);
        server.Pump(udp, total, body);
        main->HeartBeat();
    }
    const double seconds = NowS() - start;
    const bool done = server.m_bytes == total && client.m_bytes == total;
    std::printf("seconds %.3f bytes %llu\n", seconds,
                static_cast<unsigned long long>(server.m_bytes + client.m_bytes));
    CloseTPPair(client, server, acceptor, connector, main);
    if (relayPid > 0)
        Kill(relayPid);
    return done ? 0 : 1;
}
