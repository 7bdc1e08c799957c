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
#include <thread>
#include <vector>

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
    std::vector<std::string> lines;
    std::ifstream linesIn(argv[2], std::ios::binary);
    for (std::string line; std::getline(linesIn, line);)
        lines.push_back(line);
    int threads = std::max(1, std::atoi(argv[3]));

    SensiviteTextFilter::CKeyText filter("");
    filter.Rebuild(words.str());

    std::vector<std::vector<double>> times(threads);
    std::atomic<size_t> changed{0};
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            std::string out;
            size_t mine = 0;
            times[t].reserve(lines.size() / threads + 1);
            for (size_t i = t; i < lines.size(); i += threads) {
                auto begin = std::chrono::steady_clock::now();
                filter.Filter(lines[i], out);
                auto end = std::chrono::steady_clock::now();
                times[t].push_back(std::chrono::duration<double, std::micro>(end - begin).count());
                if (out != lines[i])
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
