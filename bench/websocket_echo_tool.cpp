// Timing driver of bench/websocket_echo.sh: opens a WebSocket client channel
// with the kit's transport, sends <MiB> MiB in binary messages of <KiB> KiB
// (masked, as every client frame is), keeps at most 64 of them unanswered, and
// checks every echoed message against what was sent. Pumps the main task
// thread as the heartbeat thread does and prints
// "messages <n> bytes <b> ms <wall time from the open channel to the last echo>".
// The floors beside it, with the same output: "plain MiB KiB" echoes the same
// messages, window and check through a plain TCP echo loop on a thread of
// this process (no framing, no masking: the least the loopback costs), and
// "memcpy MiB KiB" copies each message out and back again.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
#include "core/http/websocket/websocket_transport.h"

namespace {

constexpr unsigned long kWindow = 64;

// Each message carries its sequence number in its first bytes.
void StampMessage(std::string& aMessage, unsigned long aSeq) {
    std::memcpy(aMessage.data(), &aSeq, std::min(sizeof(aSeq), aMessage.size()));
}

class EchoSink : public ITransportSink {
public:
    EchoSink(unsigned long aCount, size_t aSize) : m_count(aCount), m_message(aSize, '\0') {}

    void OnReceive(CDataPackage& aData, ITransport*) override {
        const std::string got = aData.FlattenPackage();
        std::string want = m_message;
        StampMessage(want, received);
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
            StampMessage(m_message, sent);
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
    unsigned long m_count;
    std::string m_message;
};

// A thread that sends back whatever arrives on one accepted connection until it closes.
void EchoLoop(int aListener) {
    const int fd = accept(aListener, nullptr, nullptr);
    if (fd < 0)
        return;
    std::string buf(64 * 1024, '\0');
    for (;;) {
        const ssize_t n = read(fd, buf.data(), buf.size());
        if (n <= 0)
            break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(fd, buf.data() + done, static_cast<size_t>(n - done));
            if (w <= 0) {
                close(fd);
                return;
            }
            done += w;
        }
    }
    close(fd);
}

int PlainEcho(unsigned long aCount, size_t aSize) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return 1;
    std::thread echo(EchoLoop, listener);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 && errno != EINPROGRESS)
        return 1;
    const auto start = std::chrono::steady_clock::now();
    std::string out(aSize, '\0'), want(aSize, '\0'), in(aSize, '\0');
    unsigned long sent = 0, received = 0, mismatches = 0;
    unsigned long long bytes = 0;
    size_t outAt = aSize, inAt = 0; // outAt == aSize: no message half sent
    while (received < aCount) {
        if (outAt == aSize && sent < aCount && sent - received < kWindow) {
            StampMessage(out, sent++);
            outAt = 0;
        }
        pollfd p{fd, static_cast<short>(POLLIN | (outAt < aSize ? POLLOUT : 0)), 0};
        if (poll(&p, 1, 10000) != 1)
            break;
        if ((p.revents & POLLOUT) && outAt < aSize) {
            const ssize_t w = write(fd, out.data() + outAt, aSize - outAt);
            if (w > 0)
                outAt += static_cast<size_t>(w);
        }
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = read(fd, in.data() + inAt, aSize - inAt);
            if (n <= 0)
                break;
            inAt += static_cast<size_t>(n);
            if (inAt == aSize) {
                StampMessage(want, received++);
                if (in != want)
                    ++mismatches;
                bytes += aSize;
                inAt = 0;
            }
        }
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    close(fd);
    echo.join();
    close(listener);
    std::printf("messages %lu bytes %llu ms %.1f\n", received, bytes, ms);
    return received == aCount && mismatches == 0 ? 0 : 1;
}

int MemcpyEcho(unsigned long aCount, size_t aSize) {
    std::string out(aSize, '\0'), wire(aSize * kWindow, '\1'), back(aSize, '\0');
    unsigned long long bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (unsigned long seq = 0; seq < aCount; ++seq) {
        StampMessage(out, seq);
        char* at = wire.data() + (seq % kWindow) * aSize;
        std::memcpy(at, out.data(), aSize);
        std::memcpy(back.data(), at, aSize);
        bytes += aSize;
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    StampMessage(out, aCount - 1);
    std::printf("messages %lu bytes %llu ms %.1f\n", aCount, bytes, ms);
    return back == out ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s ws://host:port/path|plain|memcpy MiB KiB\n", argv[0]);
        return 2;
    }
    const unsigned long mib = std::strtoul(argv[2], nullptr, 10);
    const size_t kib = std::strtoul(argv[3], nullptr, 10);
    if (kib == 0 || mib == 0)
        return 2;
    const std::string mode = argv[1];
    if (mode == "plain")
        return PlainEcho(mib * 1024 / kib, kib * 1024);
    if (mode == "memcpy")
        return MemcpyEcho(mib * 1024 / kib, kib * 1024);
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
