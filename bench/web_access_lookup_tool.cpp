// Timing driver of bench/web_access_lookup.sh: COUNT room-number lookups
// (QVWebAccess::accessInfoByNumber) against the site at DOMAIN, one after the
// other on the main run loop, as an application would make them. Prints the
// lookups per second and how many answered 0.
// Usage: web_access_lookup_tool DOMAIN COUNT
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kit/common/records/qv_web_access.h"
#include "os/log.h"
#include "os/run_loop.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DOMAIN COUNT\n", argv[0]);
        return 2;
    }
    os::setLogSink([](const std::string&) {});
    const int count = std::atoi(argv[2]);
    auto access = QVWebAccess::create();
    auto param = std::make_shared<QVConnectInfo>();
    param->setDomain(std::string(argv[1]));
    int done = 0, ok = 0;
    std::function<void()> next;
    next = [&] {
        param->setRoomNumber(std::to_string(100000 + done));
        access->accessInfoByNumber(param, [&](unsigned long code, const nlohmann::json&) {
            ++done;
            ok += code == 0;
            if (done < count) {
                next();
            }
        });
    };
    auto start = std::chrono::steady_clock::now();
    next();
    os::RunLoop::main().runUntil([&] { return done >= count; }, std::chrono::seconds(600));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%d lookups (%d answered 0) in %.1f ms: %.0f lookups/s\n", done, ok, seconds * 1000,
                done / seconds);
    return 0;
}
