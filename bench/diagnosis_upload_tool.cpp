// Timing driver of bench/diagnosis_upload.sh: uploads one file with
// QVFileUpload (the multipart form of the diagnosis report, file part
// "file1"), serving the main queue on this thread, and prints the outcome
// and the wall time from reading the file to the answer.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "kit/common/records/qv_file_upload.h"
#include "os/run_loop.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s http://host:port/path file\n", argv[0]);
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    // The upload takes the file's bytes in memory. They are copied once from
    // the mapped file: resizing a vector first would write every fresh page
    // with zeros before the read wrote it again.
    std::vector<uint8_t> data;
    const int fd = ::open(argv[2], O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_size > 0) {
        const auto size = static_cast<size_t>(st.st_size);
        void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapped != MAP_FAILED) {
            ::madvise(mapped, size, MADV_SEQUENTIAL);
            const auto* bytes = static_cast<const uint8_t*>(mapped);
            data.assign(bytes, bytes + size);
            ::munmap(mapped, size);
        }
    }
    if (fd >= 0)
        ::close(fd);
    const auto read = std::chrono::steady_clock::now();
    std::string path = argv[2];
    std::string name = path.substr(path.rfind('/') + 1);
    bool done = false, ok = false;
    QVFileUpload::create()->uploadFile(
        argv[1], {{"filekey", "file1"}}, name, std::move(data),
        [&](const std::vector<uint8_t>&) { done = ok = true; },
        [&](const std::optional<os::URLError>&) { done = true; });
    os::RunLoop::main().runUntil([&] { return done; }, std::chrono::minutes(10));
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const double readMs = std::chrono::duration<double, std::milli>(read - start).count();
    std::printf("ok %d ms %.1f read_ms %.1f\n", ok ? 1 : 0, ms, readMs);
    return ok ? 0 : 1;
}
