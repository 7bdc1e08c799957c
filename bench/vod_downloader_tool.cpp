// Timing driver of bench/record_download.sh's kit row: downloads a whole
// recording through VodDownLoader (the shared bridge, the core's download
// service pumped by the 10 ms heartbeat, a record-store row written at each
// progress report) into "<data home>/Documents/QuorvaneVodDownloads/bench",
// serving the main run loop on this thread, and prints the final percentage,
// the wall time and the process's CPU seconds.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "core/base/log/log_wrapper.h"
#include "kit/vod/downloads/vod_data_base.h"
#include "kit/vod/downloads/vod_down_loader.h"
#include "os/log.h"
#include "os/paths.h"
#include "os/run_loop.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s http://host:port/path/index.xml data-home\n", argv[0]);
        return 2;
    }
    CLogWrapper::Instance()->SetLogLevel(0); // errors only: logging would dominate the timing
    os::setLogSink([](const std::string&) {});
    os::paths::setDataHome(argv[2]);
    int percent = 0;
    bool failed = false;
    auto delegate = std::make_shared<VodDownLoadDelegate>();
    delegate->onDLPosition = [&](const std::string&, float p) { percent = static_cast<int>(p); };
    delegate->onDLError = [&](const std::string&, int32_t) { failed = true; };
    auto item = std::make_shared<downItem>();
    item->strDownloadID = "bench";
    item->strURL = std::string(argv[1]);
    item->mDomain = "127.0.0.1";
    VodDataBase::shareMyDdataBase().insertVodItem(*item);
    const auto start = std::chrono::steady_clock::now();
    auto loader = VodDownLoader::initWithDelegate(delegate);
    loader->download(item, false);
    // Done when the finished status has been handled (the row is state 3).
    os::RunLoop::main().runUntil([&] { return failed || (percent == 100 && !loader->isDownloading()); },
                                 std::chrono::minutes(10));
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    auto row = VodDataBase::shareMyDdataBase().searchVodItem("bench");
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                       (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::printf("percent %d state %d ms %.1f cpu_s %.2f\n", percent, row ? row->state : -1, ms, cpu);
    std::fflush(stdout);
    // The bridge and the heartbeat live for the process: end it here.
    std::_Exit(percent == 100 && row && row->state == 3 ? 0 : 1);
}
