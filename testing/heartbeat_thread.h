// Runs test code on the process-wide heartbeat thread, where the kit's bridges
// run their core calls: the code is queued as a heartbeat task and the test
// waits for it (the main run loop is not served meanwhile). Tests only.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "kit/heartbeat/qv_heartbeat.h"

// The heartbeat facade of the tests, started on first use and kept.
inline QVHeartbeat& qvTestHeartbeat() {
    static QVHeartbeat* heartbeat = [] {
        auto* h = new QVHeartbeat();
        h->startHeartbeat();
        return h;
    }();
    return *heartbeat;
}

inline void qvRunOnHeartbeat(const std::function<void()>& work) {
    std::mutex lock;
    std::condition_variable done;
    bool ran = false;
    ASSERT_TRUE(qvTestHeartbeat().addTask([&] {
        work();
        std::lock_guard<std::mutex> hold(lock);
        ran = true;
        done.notify_all();
    }));
    std::unique_lock<std::mutex> hold(lock);
    ASSERT_TRUE(done.wait_for(hold, std::chrono::seconds(30), [&] { return ran; }));
}

// The heartbeat thread's id (the thread that runs heartbeat tasks).
inline std::thread::id qvHeartbeatThreadID() {
    std::thread::id id;
    qvRunOnHeartbeat([&] { id = std::this_thread::get_id(); });
    return id;
}
