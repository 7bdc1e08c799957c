// Timing driver of bench/filter_text.sh: builds the sensitive-word filter from
// a word list and filters every line of a text file, on one or more threads
// at once (as the application's threads call FilterText). Prints the lines per
// second, the 99th-percentile time of one call and how many lines changed.
// Usage: filter_text_tool WORDS LINES THREADS
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/log/log_wrapper.h"
#include "core/live/key_text.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s WORDS LINES THREADS\n", argv[0]);
        return 2;
    }
    set_log_level(0);
    std::ifstream wordsIn(argv[1], std::ios::binary);
    std::stringstream words;
    words << wordsIn.rdbuf();
    // The lines are read where the file is mapped, as grep reads them: a
    // string per line, or a copy of the file, would cost the driver more
    // (allocation and first touches of fresh memory) than the filter spends
    // matching.
    std::string_view text;
    int fd = open(argv[2], O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
        std::perror(argv[2]);
        return 1;
    }
    const size_t size = static_cast<size_t>(st.st_size);
    void* mapped = size ? mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0) : nullptr;
    close(fd);
    if (mapped == MAP_FAILED) {
        std::perror(argv[2]);
        return 1;
    }
    text = std::string_view(static_cast<const char*>(mapped), size);
    std::vector<std::pair<size_t, size_t>> lines; // offset, length
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        lines.emplace_back(at, end - at);
        at = end + 1;
    }
    int threads = std::max(1, std::atoi(argv[3]));

    SensiviteTextFilter::CKeyText filter("");
    filter.Rebuild(words.str());

    std::vector<std::vector<double>> times(threads);
    std::atomic<size_t> changed{0};
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            std::string line, out;
            size_t mine = 0;
            times[t].reserve(lines.size() / threads + 1);
            for (size_t i = t; i < lines.size(); i += threads) {
                line.assign(text.substr(lines[i].first, lines[i].second));
                auto begin = std::chrono::steady_clock::now();
                filter.Filter(line, out);
                auto end = std::chrono::steady_clock::now();
                times[t].push_back(std::chrono::duration<double, std::micro>(end - begin).count());
                if (out != line)
                    ++mine;
            }
            changed += mine;
        });
    }
    for (std::thread& w : workers)
        w.join();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::vector<double> all;
    for (auto& v : times)
        all.insert(all.end(), v.begin(), v.end());
    std::sort(all.begin(), all.end());
    double p99 = all.empty() ? 0 : all[std::min(all.size() - 1, all.size() * 99 / 100)];
    std::printf("threads=%d lines=%zu seconds=%.3f lines_per_s=%.0f p99_us=%.1f changed=%zu\n", threads,
                lines.size(), seconds, lines.size() / seconds, p99, changed.load());
    return 0;
}
