// What BENCHMARK_MAIN() runs, for a benchmark binary whose main first checks
// for a mode of its own (a child process, a tool) and otherwise runs its rows.
#pragma once

#include <benchmark/benchmark.h>

inline int RunBenchmarkMain(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
