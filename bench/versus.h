// Names the reference a benchmark row is measured against, for bench/run.sh:
// the row's label becomes "vs Ref_Name" (and "goal N", the largest ratio of
// the kit's time over the reference's that is wanted). Call it inside the
// benchmark function, once per run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

inline void Versus(benchmark::State& state, const char* reference, double goal = 0) {
    std::string label = std::string("vs ") + reference;
    if (goal > 0) {
        char text[32];
        std::snprintf(text, sizeof(text), " goal %g", goal);
        label += text;
    }
    state.SetLabel(label);
}
