// A manual- or auto-reset event. Manual: once set it stays set and wakes every
// waiter. Auto: each Signal admits one Wait. Pulse wakes waiters without leaving
// the event set. Waits loop on the event's state, so a spurious wake-up never
// returns early. Any thread; takes its own mutex, so users hold nothing.
#pragma once

#include "core/base/base_types.h"
#include "core/base/condition_var_wrapper.h"
#include "core/base/mutex_wrapper.h"
#include "core/base/time_value.h"

class CEventWrapper {
public:
    CEventWrapper(BYTE manualReset = FALSE, BYTE initialSignalled = FALSE, const char* name = nullptr);
    ~CEventWrapper() = default;
    CEventWrapper(const CEventWrapper&) = delete;
    CEventWrapper& operator=(const CEventWrapper&) = delete;

    // Blocks until released; 0, or the failure of the condition wait.
    int Wait();
    // Like Wait with a relative time-out; RV_ERROR_TIMEOUT when it expires.
    int TimedWait(const CTimeValueWrapper& timeout);
    int Signal();
    int Pulse();
    // Clears the set state.
    int Reset();

protected:
    int WaitImpl(const CTimeValueWrapper* timeout);

    CMutexWrapper m_mutex;
    CConditionVarWrapper m_cond{m_mutex};
    // All below guarded by m_mutex.
    BYTE m_manualReset;
    BYTE m_signalled;
    int m_waiters = 0;
    // Auto-reset: waiters admitted by Signal/Pulse and not yet returned.
    int m_releases = 0;
    // Manual-reset: bumped by Pulse so that the waiters present then return.
    uint64_t m_pulseGeneration = 0;
};
