// Timer handles. A CTimerWrapper (usually a member of its user) binds itself on
// its first Schedule to the calling core thread and its timer queue, and calls
// its CTimerWrapperSink there. Timer queues have no lock, so a bound timer is
// scheduled and cancelled only from its own thread; its destructor cancels,
// and must therefore run on that thread too.
#pragma once

#include <cstdint>

#include "core/base/base_types.h"
#include "core/base/loop/timer_queue.h"
#include "core/base/thread_identity.h"
#include "core/base/time_value.h"

class CThreadWrapper;
class CTimerWrapper;

class CTimerWrapperSink {
public:
    virtual void OnTimer(CTimerWrapper* timer) = 0;
    virtual ~CTimerWrapperSink() = default;
};

class CTimerWrapper : public ITimerHandler {
public:
    CTimerWrapper() = default;
    // Cancels (result ignored).
    ~CTimerWrapper() override;
    CTimerWrapper(const CTimerWrapper&) = delete;
    CTimerWrapper& operator=(const CTimerWrapper&) = delete;

    // count: firings, 0 = until cancelled. 0 (or RV_ERROR_FOUND from the queue);
    // RV_ERROR_NOT_AVAILABLE on a thread without a timer queue or not a core
    // thread; RV_ERROR_FAILURE from another thread than the bound one;
    // RV_ERROR_INVALID_ARG for a zero interval with count != 1. Scheduling a
    // scheduled timer replaces its due time.
    int Schedule(CTimerWrapperSink* sink, const CTimeValueWrapper& interval, DWORD count = 0);
    // 0 when not scheduled or not bound, else the queue's Cancel result. On a
    // stopping thread the timer is still taken out of its queue, and the answer
    // is RV_ERROR_INVALID_STATE. From another thread than the bound one the
    // queue is not touched: RV_ERROR_FAILURE.
    int Cancel();
    // Cancels and unbinds, so the next Schedule binds to its caller. 0; from
    // another thread than the bound one a scheduled timer stays bound and
    // scheduled: RV_ERROR_FAILURE.
    int Reset();
    // Clears the state and cancels in the bound queue without any check.
    int Cancel_i();

    BOOL IsScheduled() const { return m_scheduled ? TRUE : FALSE; }
    CThreadWrapper* GetThread() const { return m_thread; }

    void OnTimeout(const CTimeValueWrapper& now, void* arg) override;

private:
    bool m_scheduled = false;
    CThreadWrapper* m_thread = nullptr; // bound thread; not owned
    int32_t m_remaining = 0;            // firings left of a counted schedule; 0 = endless
};
