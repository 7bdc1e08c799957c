// A condition variable bound to a CMutexWrapper (not owned; it must outlive
// this). Deadlines run on CLOCK_MONOTONIC, so setting the wall clock never
// shortens or stretches a wait. Callers hold the bound mutex exactly once.
#pragma once

#include <pthread.h>
#include <time.h>

#include "core/base/mutex_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/time_value.h"

class CConditionVarWrapper {
public:
    explicit CConditionVarWrapper(CMutexWrapper& mutex);
    ~CConditionVarWrapper();
    CConditionVarWrapper(const CConditionVarWrapper&) = delete;
    CConditionVarWrapper& operator=(const CConditionVarWrapper&) = delete;

    // One wait, up to the relative time-out (null: no limit; s_max: no limit).
    // May return 0 on a wake-up nobody signalled: callers re-check their state,
    // or use WaitUntil. 0 when woken, RV_ERROR_TIMEOUT, or RV_ERROR_FAILURE.
    int Wait(const CTimeValueWrapper* timeout = nullptr);

    // Waits until pred() holds, looping over spurious wake-ups, with one fixed
    // deadline. 0 when pred() holds, RV_ERROR_TIMEOUT, or RV_ERROR_FAILURE.
    template <class Pred> int WaitUntil(Pred pred, const CTimeValueWrapper* timeout = nullptr) {
        timespec deadline;
        const timespec* dl = MakeDeadline(timeout, deadline);
        while (!pred()) {
            int rv = WaitDeadline(dl);
            if (rv == RV_ERROR_TIMEOUT)
                return pred() ? RV_OK : RV_ERROR_TIMEOUT;
            if (rv != RV_OK)
                return rv;
        }
        return RV_OK;
    }

    int Signal();
    int Broadcast();

    // The absolute CLOCK_MONOTONIC deadline of a wait of this length.
    static timespec ComputeDeadline(const CTimeValueWrapper& timeout);
    // Null for no limit (null time-out, s_max or a deadline past the clock's
    // range), else fills `out` and returns it.
    static const timespec* MakeDeadline(const CTimeValueWrapper* timeout, timespec& out);
    // One wait up to an absolute monotonic deadline (null: no limit).
    int WaitDeadline(const timespec* deadline);

private:
    CMutexWrapper& m_mutex;
    pthread_cond_t m_cond;
};
