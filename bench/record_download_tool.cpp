// Timing driver of bench/record_download.sh: downloads a whole recording (its
// index, media and page files) into a folder with the whole-session download,
// pumping the main task thread on this thread in a tight loop, and prints the
// final percentage, the bytes of the completed files, the wall time and the
// process's CPU seconds.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "core/base/log/log_wrapper.h"
#include "core/base/loop/thread_manager.h"
#include "core/base/loop/thread_wrapper.h"
#include "core/base/smart_pointer.h"
#include "core/record/download/remote_playback.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s http://host:port/path/index.xml save-folder\n", argv[0]);
        return 2;
    }
    CLogWrapper::Instance()->SetLogLevel(0); // errors only: logging would dominate the timing
    CTaskWrapper* main = CThreadManager::Instance()->GetMainThread();
    const std::string folder = argv[2];
    BYTE percent = 0;
    uint64_t bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    {
        CSmartPointer<CRemotePlayback> play(new CRemotePlayback());
        if (play->Init(argv[1], folder + "/index.xml", folder, 0, 2, "", 0) != 0) {
            std::fprintf(stderr, "download did not start\n");
            return 1;
        }
        const auto limit = start + std::chrono::minutes(10);
        while (percent < 100 && std::chrono::steady_clock::now() < limit) {
            main->HeartBeat();
            percent = play->DownloadPercent();
        }
        bytes = play->GetRecvTotal();
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    main->HeartBeat();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                       (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::printf("percent %d bytes %llu ms %.1f cpu_s %.2f\n", percent, static_cast<unsigned long long>(bytes),
                ms, cpu);
    return percent == 100 ? 0 : 1;
}
