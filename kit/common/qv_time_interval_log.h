// Counts calls and reports the count once per window (10 s by default), so a
// callback that fires hundreds of times a second logs once every few seconds.
// Used by one thread at a time. The clock can be replaced for tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class QVTimeIntervalLog {
public:
    using Clock = std::function<double()>; // seconds since 1970

    QVTimeIntervalLog() = default;
    explicit QVTimeIntervalLog(int64_t seconds) : m_timeInterval(seconds) {}

    // Counts this call; on the first call at or after the window's end, hands
    // the count (this call included) to the callback and opens a new window.
    void logCount(const std::function<void(int64_t count)>& callback);

    std::string moduleName;
    // A value of 0 or less reads as (and becomes) 10.
    int64_t timeInterval();
    void setTimeInterval(int64_t seconds) { m_timeInterval = seconds; }
    double preTime = 0;
    int64_t total = 0;
    void setClock(Clock clock) { m_clock = std::move(clock); }

private:
    int64_t m_timeInterval = 0;
    Clock m_clock;
};
