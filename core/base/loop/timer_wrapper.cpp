#include "core/base/loop/timer_wrapper.h"

#include "core/base/log/log_wrapper.h"
#include "core/base/loop/thread_manager.h"
#include "core/base/loop/thread_wrapper.h"
#include "core/base/result_codes.h"

CTimerWrapper::~CTimerWrapper() {
    (void)Cancel();
}

int CTimerWrapper::Schedule(CTimerWrapperSink* sink, const CTimeValueWrapper& interval, DWORD count) {
    QV_ASSERT(sink);
    if (!m_thread) {
        QV_ASSERT(!m_scheduled);
        // Peek, not Instance: a timer on an unknown thread must not create the core.
        CThreadManager* manager = CThreadManager::Peek();
        CThreadWrapper* current = manager ? manager->GetCurrentThread() : nullptr;
        if (!current || !current->GetTimerQueue()) {
            QV_LOG_WARN_THIS("timerQueue is null!");
            return RV_ERROR_NOT_AVAILABLE;
        }
        m_thread = current;
    }
    if (m_scheduled) {
        int rv = Cancel();
        if (rv != RV_OK) {
            QV_LOG_WARN_THIS("Cancel() failed! rv=" << rv);
            return rv;
        }
    }
    if (!IsEqualCurrentThread(m_thread->GetId())) {
        QV_LOG_ERROR_THIS(
            "thread not match! open threadid=" << reinterpret_cast<const void*>(m_thread->GetId()));
        return RV_ERROR_FAILURE;
    }
    if (m_thread->RunsNoMoreTimers())
        return RV_ERROR_NOT_AVAILABLE; // it would never fire
    ITimerQueue* queue = m_thread->GetTimerQueue();
    int rv = queue ? queue->Schedule(this, sink, interval, count) : RV_ERROR_NOT_AVAILABLE;
    if (rv == RV_OK || rv == RV_ERROR_FOUND) {
        m_scheduled = true;
        m_remaining = static_cast<int32_t>(count > 0x7FFFFFFF ? 0x7FFFFFFF : count);
        return rv;
    }
    QV_LOG_ERROR_THIS("can't schedule, rv=" << rv);
    return rv;
}

int CTimerWrapper::Cancel() {
    if (!m_scheduled || !m_thread)
        return RV_OK;
    if (!IsEqualCurrentThread(m_thread->GetId()) && !m_thread->HasEnded()) {
        // The queue has no lock: another thread must not touch it while its
        // own thread runs (once that thread ended, as at shutdown, it may).
        QV_LOG_WARN_THIS("thread not match! open threadid="
                         << reinterpret_cast<const void*>(m_thread->GetId())
                         << ", current thread=" << reinterpret_cast<const void*>(GetCurrentThreadId()));
        return RV_ERROR_FAILURE;
    }
    const BOOL stopping = m_thread->IsStopFlagSet();
    m_scheduled = false;
    m_remaining = 0;
    ITimerQueue* queue = m_thread->GetTimerQueue();
    int rv = queue ? queue->Cancel(this) : RV_OK;
    // Taken out of the queue even while the thread stops, so a timer that dies
    // now can never fire into freed memory; the answer still tells the caller.
    return stopping ? RV_ERROR_INVALID_STATE : rv;
}

int CTimerWrapper::Reset() {
    if (m_scheduled && Cancel() == RV_ERROR_FAILURE) {
        // Called off the bound thread: the timer is still in that thread's
        // queue, so unbinding now would leave it to fire into a rebound timer.
        return RV_ERROR_FAILURE;
    }
    m_scheduled = false;
    m_remaining = 0;
    m_thread = nullptr;
    return RV_OK;
}

int CTimerWrapper::Cancel_i() {
    m_scheduled = false;
    m_remaining = 0;
    ITimerQueue* queue = m_thread ? m_thread->GetTimerQueue() : nullptr;
    return queue ? queue->Cancel(this) : RV_OK;
}

void CTimerWrapper::OnTimeout(const CTimeValueWrapper& /*now*/, void* arg) {
    if (!m_scheduled) {
        QV_ASSERT_LOG_("m_scheduled");
        return;
    }
    if (m_remaining > 0 && --m_remaining == 0)
        m_scheduled = false;
    // The sink may cancel, reschedule or destroy this timer: touch nothing after.
    if (CTimerWrapperSink* sink = static_cast<CTimerWrapperSink*>(arg))
        sink->OnTimer(this);
}
