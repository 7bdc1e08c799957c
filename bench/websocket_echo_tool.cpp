// Timing driver of bench/websocket_echo.sh: opens a WebSocket client channel
// with the kit's transport, sends <MiB> MiB in binary messages of <KiB> KiB
// (masked, as every client frame is), keeps at most 64 of them unanswered, and
// checks every echoed message against what was sent. Pumps the main task
// thread as the heartbeat thread does and prints
// "messages <n> bytes <b> ms <wall time from the open channel to the last echo>".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "core/base/data_package.h"
#include "core/base/log/log_wrapper.h"
#include "core/base/loop/thread_manager.h"
#include "core/base/loop/thread_wrapper.h"
#include "core/http/http_manager.h"
#include "core/http/websocket_transport.h"

namespace {

constexpr unsigned long kWindow = 64;

class EchoSink : public ITransportSink {
public:
    EchoSink(unsigned long aCount, size_t aSize) : m_count(aCount), m_message(aSize, '\0') {}

    void OnReceive(CDataPackage& aData, ITransport*) override {
        const std::string got = aData.FlattenPackage();
        // Each message carries its sequence number in its first bytes.
        std::string want = m_message;
        Stamp(want, received);
        if (got != want)
            ++mismatches;
        ++received;
        bytes += got.size();
        SendMore();
    }
    void OnSend(ITransport*) override {
        if (!open) {
            open = true;
            start = std::chrono::steady_clock::now();
        }
        SendMore();
    }
    void OnDisconnect(int aReason, ITransport*) override {
        std::fprintf(stderr, "channel closed, reason %d\n", aReason);
        failed = true;
    }

    void SendMore() {
        while (open && sent < m_count && sent - received < kWindow) {
            Stamp(m_message, sent);
            CDataPackage pkg(static_cast<DWORD>(m_message.size()), m_message.data(),
                             CDataPackage::DONT_DELETE, static_cast<DWORD>(m_message.size()));
            const int rv = transport->SendData(pkg);
            if (rv == RV_ERROR_PARTIAL_DATA)
                return; // OnSend follows
            if (rv != 0) {
                std::fprintf(stderr, "send failed: %d\n", rv);
                failed = true;
                return;
            }
            ++sent;
        }
    }
    bool Done() const { return failed || received == m_count; }

    ITransport* transport = nullptr;
    bool open = false;
    bool failed = false;
    unsigned long sent = 0, received = 0, mismatches = 0;
    unsigned long long bytes = 0;
    std::chrono::steady_clock::time_point start;

private:
    static void Stamp(std::string& aMessage, unsigned long aSeq) {
        std::memcpy(aMessage.data(), &aSeq, std::min(sizeof(aSeq), aMessage.size()));
    }
    unsigned long m_count;
    std::string m_message;
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s ws://host:port/path MiB KiB\n", argv[0]);
        return 2;
    }
    const unsigned long mib = std::strtoul(argv[2], nullptr, 10);
    const size_t kib = std::strtoul(argv[3], nullptr, 10);
    if (kib == 0 || mib == 0)
        return 2;
    CLogWrapper::Instance()->SetLogLevel(0); // errors only: logging would dominate the timing
    CTaskWrapper* main = CThreadManager::Instance()->GetMainThread();
    EchoSink sink(mib * 1024 / kib, kib * 1024);
    ITransport* transport = nullptr;
    if (CHttpManager::Instance()->WSClient(transport, argv[1], 0) != 0 || !transport)
        return 1;
    BYTE binary = 1;
    transport->SetOption(CWebSocketTransport::OPT_BINARY, &binary);
    sink.transport = transport;
    transport->OpenWithSink(&sink);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (!sink.Done() && std::chrono::steady_clock::now() < limit) {
        main->HeartBeat();
        // A short beat: the kit's heartbeat is 10 ms, which would only measure the tick.
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sink.start).count();
    transport->Disconnect(CWebSocketFrame::CLOSE_NORMAL);
    transport->ReleaseReference();
    main->HeartBeat();
    std::printf("messages %lu bytes %llu ms %.1f\n", sink.received, sink.bytes, ms);
    if (sink.mismatches)
        std::fprintf(stderr, "%lu echoed messages differ from what was sent\n", sink.mismatches);
    return sink.Done() && !sink.failed && !sink.mismatches ? 0 : 1;
}
