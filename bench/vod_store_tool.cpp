// Timing driver of bench/vod_store.sh: opens the download record store over
// a folder holding "vod.sqlite" and runs progress updates of one recording
// through updataVodDownLoadSize, one statement each, as the downloader does.
// Prints the updates per second.
// Usage: vod_store_tool DOCUMENTS_DIR RECORDING_ID COUNT
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kit/vod/downloads/vod_data_base.h"
#include "os/log.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s DOCUMENTS_DIR RECORDING_ID COUNT\n", argv[0]);
        return 2;
    }
    os::setLogSink([](const std::string&) {});
    VodDataBase db(argv[1], std::string(argv[1]) + "/no-caches");
    const int count = std::atoi(argv[3]);
    const auto start = std::chrono::steady_clock::now();
    int failed = 0;
    for (int i = 0; i < count; ++i) {
        failed += db.updataVodDownLoadSize(argv[2], std::to_string(i % 100)) ? 0 : 1;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("updates=%d failed=%d per_second=%.0f\n", count, failed, seconds > 0 ? count / seconds : 0.0);
    return failed == 0 ? 0 : 1;
}
