// Timing driver of bench/diagnosis_zip.sh: packs the given files into one
// archive the way a diagnosis report does (os::ZipArchive, each file under
// its last path component) and prints the wall time and the peak memory.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "os/zip_archive.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s archive.zip file...\n", argv[0]);
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    os::ZipArchive zip(argv[1]);
    bool ok = zip.open();
    for (int i = 2; ok && i < argc; ++i) {
        std::string path = argv[i];
        size_t slash = path.rfind('/');
        ok = zip.addFile(path, slash == std::string::npos ? path : path.substr(slash + 1));
    }
    ok = zip.close() && ok;
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("ok %d ms %.1f maxrss_kib %ld\n", ok ? 1 : 0, ms, usage.ru_maxrss);
    return ok ? 0 : 1;
}
