// Timing driver of bench/rtmp_recv.sh: plays one RTMP URL with the kit's
// client session until the server ends the stream, pumping the main task
// thread as the heartbeat thread does, and prints
// "messages <n> bytes <b> ms <wall time from Connect to the end>"; exits 1
// when the session failed or received nothing.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "core/base/data_package.h"
#include "core/base/log/log_wrapper.h"
#include "core/base/loop/thread_manager.h"
#include "core/base/loop/thread_wrapper.h"
#include "core/base/smart_pointer.h"
#include "core/media/rtmp/rtmp_cli_session.h"

namespace {

class CountingSink : public IZKRtmpCliSessionSink {
public:
    explicit CountingSink(std::string aStream) : m_stream(std::move(aStream)) {}
    void OnConnect(int aResult) override {
        if (aResult == 0) {
            session->Play(m_stream);
        } else {
            failed = true;
            done = true;
        }
    }
    void OnPlay(int) override {}
    void OnPublish(int, const std::string) override {}
    void OnRecvAVData(CDataPackage& aPayload, BYTE, unsigned int) override {
        ++messages;
        bytes += aPayload.GetPackageLength();
    }
    void OnStop(int) override { done = true; }
    void OnMetaData(CRtmpNotify*, unsigned int) override { ++messages; }

    IZKRtmpCliSession* session = nullptr;
    unsigned long messages = 0;
    unsigned long long bytes = 0;
    bool done = false;
    bool failed = false; // the connection was refused or broke before the stream

private:
    std::string m_stream;
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s rtmp://host:port/app stream\n", argv[0]);
        return 2;
    }
    CLogWrapper::Instance()->SetLogLevel(0); // errors only: logging would dominate the timing
    CThreadManager* manager = CThreadManager::Instance();
    CTaskWrapper* main = manager->GetMainThread();
    CountingSink sink(argv[2]);
    CSmartPointer<IZKRtmpCliSession> session(CreateCliSession());
    sink.session = session.Get();
    const auto start = std::chrono::steady_clock::now();
    if (session->Connect(argv[1], "", &sink) != 0)
        return 1;
    const auto limit = start + std::chrono::minutes(5);
    while (!sink.done && std::chrono::steady_clock::now() < limit) {
        main->HeartBeat();
        // A short beat: the kit's heartbeat is 10 ms, which would only measure the tick.
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    session->Stop();
    session = nullptr;
    main->HeartBeat();
    std::printf("messages %lu bytes %llu ms %.1f\n", sink.messages, sink.bytes, ms);
    // A refused connection or an empty stream is no result to time.
    return sink.done && !sink.failed && sink.bytes > 0 ? 0 : 1;
}
