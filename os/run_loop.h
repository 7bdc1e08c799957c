// A run loop (the platform run loop's and NSTimer's role): a FIFO of work and a
// set of timers, served by whichever thread calls run() or runUntil().
// RunLoop::main() is the application's main loop; "the main thread" is the
// thread running it. post() and timers may be used from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace os {

class RunLoop;

// A timer scheduled on a run loop. invalidate() may be called from any thread,
// any number of times; once it returns the timer does not start another firing
// and its callback (with what it captured) is released.
class Timer {
public:
    void invalidate();
    bool isValid() const;
    std::chrono::nanoseconds interval() const { return m_interval; }
    bool repeats() const { return m_repeats; }

private:
    friend class RunLoop;
    Timer(std::chrono::nanoseconds interval, bool repeats, std::function<void(Timer&)> fn)
        : m_interval(interval), m_repeats(repeats), m_fn(std::move(fn)) {}
    std::function<void(Timer&)> callback() const;

    const std::chrono::nanoseconds m_interval;
    const bool m_repeats;
    mutable std::mutex m_mutex;
    bool m_valid = true;              // guarded by m_mutex
    std::function<void(Timer&)> m_fn; // guarded by m_mutex
};

class RunLoop {
public:
    using Clock = std::chrono::steady_clock;

    RunLoop() = default;
    ~RunLoop() = default;
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // The application's main loop; lives until the process ends.
    static RunLoop& main();
    // The loop the calling thread is running now, or null.
    static RunLoop* current();

    // Serves work and timers until stop(). A stop() that comes before run()
    // makes the next run() return at once, so a stop is never lost.
    void run();
    void stop();
    // Serves work until done() answers true (checked after every item and at
    // least every 10 ms) or the time-out passes, even with work still queued;
    // returns done()'s last answer.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

    // Queues work; items run in the order in which they were posted.
    void post(std::function<void()> fn);
    // Runs fn once after the delay; equal delays keep the posting order.
    void postAfter(std::chrono::nanoseconds delay, std::function<void()> fn);
    // Schedules a timer whose first firing is one interval from now.
    std::shared_ptr<Timer> scheduleTimer(std::chrono::nanoseconds interval, bool repeats,
                                         std::function<void(Timer&)> fn);

    // True on the thread that is running this loop.
    bool isCurrent() const { return m_runner.load() == std::this_thread::get_id(); }

private:
    struct Scheduled {
        std::shared_ptr<Timer> timer; // null for a one-shot postAfter
        std::function<void()> once;
    };
    enum class Exit { Stopped, TimedOut, Done };
    Exit serve(Clock::time_point deadline, const std::function<bool()>* done);
    void addScheduled(Clock::time_point due, Scheduled item);

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_work;                             // guarded by m_mutex
    std::map<std::pair<Clock::time_point, uint64_t>, Scheduled> m_timers; // guarded by m_mutex
    uint64_t m_seq = 0;                                                   // guarded by m_mutex
    bool m_stop = false;                                                  // guarded by m_mutex
    std::atomic<std::thread::id> m_runner{};
};

} // namespace os
