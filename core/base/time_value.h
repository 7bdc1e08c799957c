// Time values (seconds + microseconds) and the process tick. Plain values,
// any thread. Durations, due times and ticks use the monotonic clock; the wall
// clock (GetTimeOfDay) is only for log stamps and calendar times.
//
// Test hook: SetMonotonicSourceForTest replaces the monotonic source of
// GetMonotonicTime, get_tick_count and get_tick_count64 (not of kernel waits,
// which always use CLOCK_MONOTONIC), so timer tests can step time by hand.
#pragma once

#include <cstdint>

#include "core/base/base_types.h"

class CTimeValueWrapper {
public:
    constexpr CTimeValueWrapper() = default;
    constexpr CTimeValueWrapper(int64_t sec, int64_t usec) { Set(sec, usec); }

    constexpr void Set(int64_t sec, int64_t usec) {
        // Carry whole seconds first so that a large microsecond count fits 32 bits.
        m_lSec = sec + usec / 1000000;
        m_lUsec = static_cast<int32_t>(usec % 1000000);
        Normalize();
    }
    void SetByTotalMsec(int64_t msec) { Set(msec / 1000, (msec % 1000) * 1000); }

    constexpr int64_t GetSec() const { return m_lSec; }
    constexpr int32_t GetUsec() const { return m_lUsec; }
    int64_t GetTotalInMsec() const { return m_lSec * 1000 + m_lUsec / 1000; }
    int64_t GetTotalInUsec() const { return m_lSec * 1000000 + m_lUsec; }

    // Microseconds into (-1000000, 1000000), then both fields share one sign.
    constexpr void Normalize() {
        if (m_lUsec >= 1000000 || m_lUsec <= -1000000) {
            m_lSec += m_lUsec / 1000000;
            m_lUsec %= 1000000;
        }
        if (m_lSec > 0 && m_lUsec < 0) {
            m_lSec -= 1;
            m_lUsec += 1000000;
        } else if (m_lSec < 0 && m_lUsec > 0) {
            m_lSec += 1;
            m_lUsec -= 1000000;
        }
    }

    // Wall clock (gettimeofday-like): log stamps and calendar times only.
    static CTimeValueWrapper GetTimeOfDay();
    // Monotonic clock (CLOCK_MONOTONIC, or the test source): due times, time-outs.
    static CTimeValueWrapper GetMonotonicTime();

    CTimeValueWrapper& operator+=(const CTimeValueWrapper& o) {
        Set(m_lSec + o.m_lSec, static_cast<int64_t>(m_lUsec) + o.m_lUsec);
        return *this;
    }
    CTimeValueWrapper& operator-=(const CTimeValueWrapper& o) {
        Set(m_lSec - o.m_lSec, static_cast<int64_t>(m_lUsec) - o.m_lUsec);
        return *this;
    }
    friend CTimeValueWrapper operator+(CTimeValueWrapper a, const CTimeValueWrapper& b) { return a += b; }
    friend CTimeValueWrapper operator-(CTimeValueWrapper a, const CTimeValueWrapper& b) { return a -= b; }
    friend constexpr bool operator==(const CTimeValueWrapper& a, const CTimeValueWrapper& b) {
        return a.m_lSec == b.m_lSec && a.m_lUsec == b.m_lUsec;
    }
    friend constexpr bool operator<(const CTimeValueWrapper& a, const CTimeValueWrapper& b) {
        return a.m_lSec < b.m_lSec || (a.m_lSec == b.m_lSec && a.m_lUsec < b.m_lUsec);
    }
    friend constexpr bool operator!=(const CTimeValueWrapper& a, const CTimeValueWrapper& b) {
        return !(a == b);
    }
    friend constexpr bool operator>(const CTimeValueWrapper& a, const CTimeValueWrapper& b) { return b < a; }
    friend constexpr bool operator<=(const CTimeValueWrapper& a, const CTimeValueWrapper& b) {
        return !(b < a);
    }
    friend constexpr bool operator>=(const CTimeValueWrapper& a, const CTimeValueWrapper& b) {
        return !(a < b);
    }

    static const CTimeValueWrapper s_zero;
    // No time limit, wherever a wait time or next-timer time is given.
    static const CTimeValueWrapper s_max;

private:
    int64_t m_lSec = 0;
    int32_t m_lUsec = 0;
};

inline constexpr CTimeValueWrapper CTimeValueWrapper::s_zero{0, 0};
inline constexpr CTimeValueWrapper CTimeValueWrapper::s_max{INT64_MAX, 999999};

// Makes "now" the tick base (the thread manager calls it once at start-up).
void ResetTickCountBase();
// Milliseconds since the tick base, monotonic, 64 bits: never wraps. Prefer it.
int64_t get_tick_count64();
// The same count in 32 bits (wraps after about 49.7 days); for callers that
// only compare short differences.
DWORD get_tick_count();
// Sleeps for the given milliseconds, resuming after signals.
void Sleep(DWORD msec);

// Test hook: microseconds of a monotonic source; nullptr restores CLOCK_MONOTONIC.
typedef int64_t (*QvMonotonicUsecSource)();
void SetMonotonicSourceForTest(QvMonotonicUsecSource source);
