// Timing driver of bench/doc_page.sh: fetches N pages into a cache folder
// with the live players' document page cache, all at once, pumping the main
// task thread on this thread in a tight loop. The pages' 1 s wait before
// their first request is stepped over with a clock offset, so the time runs
// from the first request to the last page written. Prints the pages in
// their files, the bytes, the wall time and the process's CPU seconds.
// With --list: the CDN, HLS and WebSocket players' page pipeline instead, as
// the CDN player runs it: every page queued on its one download list, fetched
// one after another by one request object into the folder.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "core/base/log/log_wrapper.h"
#include "core/base/loop/thread_manager.h"
#include "core/base/loop/thread_wrapper.h"
#include "core/base/time_value.h"
#include "core/cdn/cdn_player.h"
#include "core/live/common/pages/live_doc_page.h"
#include "core/live/common/pages/live_page_pipeline.h"

namespace {

std::atomic<int64_t> g_docPageToolOffsetUs{0};
int64_t DocPageToolNowUs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000 + g_docPageToolOffsetUs.load();
}

double DocPageToolCpu() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The page pipeline of a CDN player that writes into the given folder.
int DocPageToolList(const std::string& base, int count, const std::string& dir) {
    CTaskWrapper* main = CThreadManager::Instance()->GetMainThread();
    int rv = 1;
    {
        CRtmpCDNPlayer player(1, 2, "bench", "alb", VIDEO_RAW_RGB24, AUDIO_16K_MONO, FALSE, dir, FALSE, TRUE,
                              0, "rtmp://127.0.0.1/live/s");
        CLivePagePipeline& pages = player.PagesForTest();
        CLivePageSettings settings = pages.Settings();
        settings.strCacheDir = dir;
        pages.Configure(settings);
        pages.SetPageBase(base);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i)
            pages.FetchAhead("p" + std::to_string(i) + ".swf");
        const auto limit = start + std::chrono::minutes(5);
        while (std::chrono::steady_clock::now() < limit &&
               (pages.PageRequest() || !pages.DownloadList().empty()))
            main->HeartBeat();
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        long long bytes = 0;
        for (const CPageInfo& page : pages.History()) {
            FILE* file = std::fopen(page.strFilePath.c_str(), "rb");
            if (file) {
                std::fseek(file, 0, SEEK_END);
                bytes += std::ftell(file);
                std::fclose(file);
            }
        }
        const int done = static_cast<int>(pages.History().size());
        std::printf("pages %d failed %d bytes %lld ms %.1f cpu_s %.2f\n", done, count - done, bytes, ms,
                    DocPageToolCpu());
        rv = done == count ? 0 : 1;
    }
    main->HeartBeat();
    return rv;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--list") {
        CLogWrapper::Instance()->SetLogLevel(0);
        return DocPageToolList(argv[2], std::atoi(argv[3]), argv[4]);
    }
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s [--list] http://host:port/dir/ count cache-dir/\n", argv[0]);
        return 2;
    }
    CLogWrapper::Instance()->SetLogLevel(0); // errors only: logging would dominate the timing
    SetMonotonicSourceForTest(&DocPageToolNowUs);
    CTaskWrapper* main = CThreadManager::Instance()->GetMainThread();
    const int count = std::atoi(argv[2]);
    std::vector<std::unique_ptr<CDocPage>> pages;
    for (int i = 0; i < count; ++i) {
        const std::string name = "p" + std::to_string(i) + ".swf";
        pages.push_back(std::make_unique<CDocPage>(argv[1] + name, name, argv[3]));
        pages.back()->Fetch(FALSE);
    }
    g_docPageToolOffsetUs += 1000000;
    const auto start = std::chrono::steady_clock::now();
    const auto limit = start + std::chrono::minutes(5);
    int inFile = 0;
    int failed = 0;
    while (std::chrono::steady_clock::now() < limit) {
        main->HeartBeat();
        inFile = failed = 0;
        for (const auto& page : pages) {
            inFile += page->IsInFile() ? 1 : 0;
            failed += page->IsFailed() ? 1 : 0;
        }
        if (inFile + failed == count)
            break;
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    long long bytes = 0;
    for (const auto& page : pages)
        bytes += page->GetLength();
    pages.clear();
    main->HeartBeat();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                       (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::printf("pages %d failed %d bytes %lld ms %.1f cpu_s %.2f\n", inFile, failed, bytes, ms, cpu);
    return inFile == count ? 0 : 1;
}
