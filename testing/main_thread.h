// Runs test code on the main thread: view code checks that it runs inside
// os::RunLoop::main(), so a test posts its work there and serves the loop
// until the work has run.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "os/run_loop.h"

inline void qvRunOnMain(const std::function<void()>& work) {
    bool done = false;
    os::RunLoop::main().post([&] {
        work();
        done = true;
    });
    ASSERT_TRUE(os::RunLoop::main().runUntil([&] { return done; }, std::chrono::seconds(30)));
}

// Serves the main loop until the predicate holds (false after the time-out).
inline bool qvServeMainUntil(const std::function<bool()>& done) {
    return os::RunLoop::main().runUntil(done, std::chrono::seconds(30));
}
