// Timing driver of bench/diagnosis_upload.sh: uploads one file with
// QVFileUpload (the multipart form of the diagnosis report, file part
// "file1"), serving the main queue on this thread, and prints the outcome
// and the wall time from reading the file to the answer.
#include <chrono>
#include <cstdio>
#include <string>

#include "kit/common/diagnosis/qv_whole_file.h"
#include "kit/common/records/qv_file_upload.h"
#include "os/run_loop.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s http://host:port/path file\n", argv[0]);
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    // The upload takes the file's bytes in memory, read as the diagnosis
    // report reads its archive.
    std::vector<uint8_t> data = qvReadRegularFile(argv[2]).value_or(std::vector<uint8_t>{});
    const auto read = std::chrono::steady_clock::now();
    std::string path = argv[2];
    std::string name = path.substr(path.rfind('/') + 1);
    bool done = false, ok = false;
    QVFileUpload::create()->uploadFile(
        argv[1], {{"filekey", "file1"}}, name, std::move(data),
        [&](const std::vector<uint8_t>&) { done = ok = true; },
        [&](const std::optional<os::URLError>&) { done = true; });
    os::RunLoop::main().runUntil([&] { return done; }, std::chrono::minutes(10));
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const double readMs = std::chrono::duration<double, std::milli>(read - start).count();
    std::printf("ok %d ms %.1f read_ms %.1f\n", ok ? 1 : 0, ms, readMs);
    return ok ? 0 : 1;
}
