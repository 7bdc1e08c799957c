// Timing driver for bench/level.sh: GetLevelBySample over a file of 16 kHz
// mono signed 16-bit PCM in 20 ms blocks (640 bytes), as the microphone
// delivers it. Prints "<blocks> <cpu-ms> <sum of levels>" (the sum keeps the
// work from being optimised away and lets the script compare runs).
#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "core/api/live_entry_points.h"

namespace {

double CpuMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: level_tool FILE\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string pcm = bytes.str();
    constexpr size_t kBlock = 640;
    const double cpu0 = CpuMs();
    long sum = 0;
    size_t blocks = 0;
    for (size_t at = 0; at + kBlock <= pcm.size(); at += kBlock, ++blocks)
        sum += GetLevelBySample(pcm.data() + at, static_cast<int>(kBlock));
    const double cpu = CpuMs() - cpu0;
    std::printf("%zu %.1f %ld\n", blocks, cpu, sum);
    return 0;
}
