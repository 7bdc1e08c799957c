// The worker threads of one object's blocking requests: started per
// request, tracked so that the owner's end (or the process's) cancels their
// requests and joins them instead of leaving detached threads behind.
// Thread-safe.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class VodWorkerThreads {
public:
    VodWorkerThreads() = default;
    // Cancels and joins every thread still running.
    ~VodWorkerThreads();
    VodWorkerThreads(const VodWorkerThreads&) = delete;
    VodWorkerThreads& operator=(const VodWorkerThreads&) = delete;

    // Runs work on a new thread; the flag it gets turns true on cancel().
    void start(std::function<void(const std::shared_ptr<std::atomic<bool>>& cancelled)> work);
    // Marks every running thread's work cancelled.
    void cancel();
    // Threads started and not yet joined.
    size_t count() const;

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> cancelled;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    void reapLocked();

    mutable std::mutex m_mutex;
    std::vector<Worker> m_workers; // guarded by m_mutex
};
