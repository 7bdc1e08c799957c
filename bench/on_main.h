// Bench drivers: runs work as a task of the main run loop, where the kit's
// managers and views live, and serves the loop from the calling thread until
// that task has run or the limit has passed. Call it from the thread that
// serves the main loop.
#pragma once

#include <chrono>

#include "os/run_loop.h"

namespace qvbench {

template <typename Fn> void OnMain(std::chrono::milliseconds limit, Fn fn) {
    bool done = false;
    os::RunLoop::main().post([&] {
        fn();
        done = true;
    });
    os::RunLoop::main().runUntil([&] { return done; }, limit);
}

} // namespace qvbench
