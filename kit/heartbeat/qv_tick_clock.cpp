/*
 * Implements the two clocks. Each guards its state with its own mutex and condition variable, and
 * wake only notifies, so a waiter re-reads the running flag.
 */
#include "kit/heartbeat/qv_tick_clock.h"

bool QVSteadyTickClock::waitForTick(const std::atomic<bool>& running) {
    std::unique_lock<std::mutex> lock(m_mutex);
    auto now = std::chrono::steady_clock::now();
    // Example with a 10 ms period: next 100, now 115 gives 110 < 115, so the next tick is due at
    // 125. With now 105 the tick at 100 is still taken at once, and the next is due at 110.
    if (m_next == std::chrono::steady_clock::time_point{} || m_next + m_period < now) {
        m_next = now + m_period; // first tick, or ticks were missed: start a new phase
    }
    if (m_cv.wait_until(lock, m_next, [&] { return !running.load(); })) {
        return false;
    }
    m_next += m_period;
    return true;
}

void QVSteadyTickClock::wake() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cv.notify_all();
}

bool QVManualTickClock::tick(int n, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // n of zero or less grants nothing; the call then only waits for ticks already granted.
    m_granted += static_cast<uint64_t>(n > 0 ? n : 0);
    uint64_t target = m_granted;
    m_cv.notify_all();
    return m_cv.wait_for(lock, timeout, [&] { return m_finished >= target; });
}

bool QVManualTickClock::waitForTick(const std::atomic<bool>& running) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // tick(2) from zero: the thread takes ticks 1 and 2, and on its third call finished becomes 2,
    // which meets the target and releases tick.
    m_finished = m_started; // being asked again means the previous tick is over
    m_cv.notify_all();
    m_cv.wait(lock, [&] { return !running.load() || m_granted > m_started; });
    if (!running.load()) {
        return false;
    }
    ++m_started;
    return true;
}

void QVManualTickClock::wake() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cv.notify_all();
}
