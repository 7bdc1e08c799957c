// What paces the tick thread: QVSteadyTickClock waits for the next period on
// the monotonic clock (ticks missed by a long tick are not made up);
// QVManualTickClock lets a test hand out ticks one by one and wait until they
// have run, so heartbeat tests never sleep.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class QVTickClock {
public:
    virtual ~QVTickClock() = default;
    // Called by the tick thread before each tick. Blocks until a tick is due
    // (true) or `running` turns false and wake() is called (false).
    virtual bool waitForTick(const std::atomic<bool>& running) = 0;
    // Makes waiters re-check their running flag.
    virtual void wake() = 0;
};

class QVSteadyTickClock : public QVTickClock {
public:
    explicit QVSteadyTickClock(std::chrono::nanoseconds period = std::chrono::milliseconds(10))
        : m_period(period) {}
    bool waitForTick(const std::atomic<bool>& running) override;
    void wake() override;

private:
    const std::chrono::nanoseconds m_period;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::chrono::steady_clock::time_point m_next{}; // guarded by m_mutex
};

class QVManualTickClock : public QVTickClock {
public:
    // Grants n ticks and waits until the tick thread has run them all; false
    // when that did not happen within the time-out.
    bool tick(int n = 1, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool waitForTick(const std::atomic<bool>& running) override;
    void wake() override;

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    uint64_t m_granted = 0;  // guarded by m_mutex
    uint64_t m_started = 0;  // guarded by m_mutex
    uint64_t m_finished = 0; // guarded by m_mutex
};
