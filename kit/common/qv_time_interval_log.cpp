/*
 * Counts calls and, once the time since the window opened reaches the interval, hands the count to
 * the callback, resets it and opens the next window.
 */
#include "kit/common/qv_time_interval_log.h"

#include <chrono>

int64_t QVTimeIntervalLog::timeInterval() {
    if (m_timeInterval <= 0) {
        m_timeInterval = 10;
    }
    return m_timeInterval;
}

void QVTimeIntervalLog::logCount(const std::function<void(int64_t)>& callback) {
    double now =
        m_clock ? m_clock()
                : std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // A start time of zero means no window is open yet, so the first call opens one.
    if (preTime <= 0) {
        preTime = now;
    }
    ++total;
    if (now - preTime >= static_cast<double>(timeInterval())) {
        int64_t count = total;
        total = 0;
        if (callback) {
            callback(count);
        }
        preTime = now;
    }
}
