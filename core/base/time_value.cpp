/*
 * Reads the realtime and monotonic clocks into CTimeValueWrapper values and keeps a millisecond
 * tick measured from a stored base. Every tick and monotonic reading goes through MonotonicUsec,
 * which a test can redirect.
 */
#include "core/base/time_value.h"

#include <atomic>
#include <cerrno>
#include <sys/time.h>
#include <time.h>

#include "core/base/log/log_wrapper.h"

namespace {

std::atomic<QvMonotonicUsecSource> g_monotonicSource{nullptr};
// Monotonic milliseconds at the last ResetTickCountBase; 0 until then.
std::atomic<int64_t> s_process_tick{0};

int64_t MonotonicUsec() {
    // The acquire load pairs with the release store in SetMonotonicSourceForTest.
    if (QvMonotonicUsecSource source = g_monotonicSource.load(std::memory_order_acquire))
        return source();
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

} // namespace

CTimeValueWrapper CTimeValueWrapper::GetTimeOfDay() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return CTimeValueWrapper(ts.tv_sec, ts.tv_nsec / 1000);
}

CTimeValueWrapper CTimeValueWrapper::GetMonotonicTime() {
    int64_t usec = MonotonicUsec();
    return CTimeValueWrapper(usec / 1000000, usec % 1000000);
}

void SetMonotonicSourceForTest(QvMonotonicUsecSource source) {
    g_monotonicSource.store(source, std::memory_order_release);
}

void ResetTickCountBase() {
    int64_t base = MonotonicUsec() / 1000;
    s_process_tick.store(base, std::memory_order_relaxed);
    QV_LOG_INFO("ResetTickCountBase, s_process_tick=" << static_cast<long long>(base));
}

int64_t get_tick_count64() {
    // Before any ResetTickCountBase the base is 0, so the tick equals the monotonic milliseconds.
    return MonotonicUsec() / 1000 - s_process_tick.load(std::memory_order_relaxed);
}

DWORD get_tick_count() {
    // Keeps the low 32 bits: a 64-bit tick of 2^32+7 gives 7.
    return static_cast<DWORD>(get_tick_count64());
}

void Sleep(DWORD msec) {
    timespec req;
    req.tv_sec = msec / 1000;
    // For example, 1500 ms becomes 1 s and 500000000 ns.
    req.tv_nsec = static_cast<long>(msec % 1000) * 1000000L;
    timespec rem;
    while (nanosleep(&req, &rem) != 0) {
        if (errno == EINTR) {
            // A signal cut the sleep short; nanosleep left the time still to go in rem.
            req = rem;
            continue;
        }
        QV_ASSERT(FALSE);
    }
}
