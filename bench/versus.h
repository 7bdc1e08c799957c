// Names the reference a benchmark row is measured against, for bench/run.sh:
// the row's label becomes "vs Ref_Name" (and "goal N", the largest ratio of
// the kit's time over the reference's that is wanted). Call it inside the
// benchmark function, once per run. A row may name several references (a
// peer program and the physical floor beside it): it is then compared with
// each, the goal applying to the first.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <initializer_list>
#include <string>

inline void Versus(benchmark::State& state, std::initializer_list<const char*> references, double goal = 0) {
    std::string label;
    for (const char* reference : references) {
        const bool first = label.empty();
        if (!first)
            label += ", ";
        label += std::string("vs ") + reference;
        if (goal > 0 && first) {
            char text[32];
            std::snprintf(text, sizeof(text), " goal %g", goal);
            label += text;
        }
    }
    state.SetLabel(label);
}

inline void Versus(benchmark::State& state, const char* reference, double goal = 0) {
    Versus(state, {reference}, goal);
}

// Compares the row's counter `counter` (a time or a size: smaller is better)
// with the same counter of the reference, instead of the throughput.
inline void VersusOn(benchmark::State& state, const char* reference, const char* counter, double goal = 0) {
    std::string label = std::string("vs ") + reference + " on " + counter;
    if (goal > 0) {
        char text[32];
        std::snprintf(text, sizeof(text), " goal %g", goal);
        label += text;
    }
    state.SetLabel(label);
}
