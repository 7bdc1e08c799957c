// Timing driver of bench/hongbao_grab.sh: COUNT red-envelope grabs
// (QVHongbaoImpl::grabHongbao) against the service at ADDRESS (ending in
// "/"), one after the other, each started when the previous answer reached
// the delegate on the main run loop. Prints how many answered with result 0.
// Usage: hongbao_grab_tool ADDRESS COUNT
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kit/addons/hongbao/qv_hongbao_impl.h"
#include "os/log.h"
#include "os/run_loop.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s ADDRESS COUNT\n", argv[0]);
        return 2;
    }
    os::setLogSink([](const std::string&) {});
    const int count = std::atoi(argv[2]);
    auto client = QVHongbaoImpl::instanceHongbaoImpl();
    QVHongbaoImplParams params;
    params.strAddress = argv[1];
    params.llUserID = 42;
    params.strUserName = "bench";
    auto delegate = std::make_shared<QVHongbaoImplDelegate>();
    int done = 0, ok = 0, offMain = 0;
    delegate->onHongbaoGrabHongbao = [&](int32_t result, const std::string&, int32_t) {
        ++done;
        ok += result == 0;
        offMain += !os::RunLoop::main().isCurrent();
        if (done < count) {
            client->grabHongbao("h" + std::to_string(done));
        }
    };
    client->handleHongbaoParams(params, delegate);
    auto start = std::chrono::steady_clock::now();
    client->grabHongbao("h0");
    os::RunLoop::main().runUntil([&] { return done >= count; }, std::chrono::seconds(600));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%d grabs (%d answered 0, %d off the main thread) in %.1f ms: %.0f grabs/s\n", done, ok,
                offMain, seconds * 1000, done / seconds);
    return offMain == 0 ? 0 : 1;
}
