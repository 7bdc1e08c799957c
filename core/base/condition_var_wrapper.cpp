/*
 * Wraps a pthread condition variable bound to a caller's mutex, with the variable set to time its
 * waits on CLOCK_MONOTONIC, the clock ComputeDeadline reads. Wait turns a relative time-out into
 * an absolute deadline through MakeDeadline, or into none, and passes it to WaitDeadline.
 * WaitDeadline maps pthread results to result codes, logging the failures; a failed initialisation
 * is logged and asserted.
 */
#include "core/base/condition_var_wrapper.h"

#include <cerrno>
#include <cstring>

#include "core/base/log/log_wrapper.h"

CConditionVarWrapper::CConditionVarWrapper(CMutexWrapper& mutex) : m_mutex(mutex) {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // The clock has to be set on the attributes before pthread_cond_init; otherwise the timed wait
    // would compare the monotonic deadline against a different clock.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    int err = pthread_cond_init(&m_cond, &attr);
    pthread_condattr_destroy(&attr);
    if (err != 0) {
        QV_LOG_ERROR("CConditionVarWrapper::CConditionVarWrapper, pthread_cond_init() failed! err=" << err);
        QV_ASSERT(FALSE);
    }
}

CConditionVarWrapper::~CConditionVarWrapper() {
    int err = pthread_cond_destroy(&m_cond);
    if (err != 0)
        QV_LOG_ERROR(
            "CConditionVarWrapper::~CConditionVarWrapper, pthread_cond_destroy() failed! err=" << err);
}

timespec CConditionVarWrapper::ComputeDeadline(const CTimeValueWrapper& timeout) {
    // Always the kernel's monotonic clock, the clock the condition waits on.
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Nanoseconds are cut to microseconds. For example, now at 10 s 200000000 ns with a 1.5 s
    // time-out gives 11 s 700000 us, so tv_nsec is 700000000.
    CTimeValueWrapper deadline(now.tv_sec, now.tv_nsec / 1000);
    // A negative time-out is clamped to zero, so the deadline is the current time.
    CTimeValueWrapper rel = timeout < CTimeValueWrapper::s_zero ? CTimeValueWrapper::s_zero : timeout;
    deadline += rel;
    timespec ts;
    ts.tv_sec = static_cast<time_t>(deadline.GetSec());
    ts.tv_nsec = static_cast<long>(deadline.GetUsec()) * 1000L;
    return ts;
}

const timespec* CConditionVarWrapper::MakeDeadline(const CTimeValueWrapper* timeout, timespec& out) {
    // Anything beyond about a century is "no limit" (and keeps the sum in range).
    static constexpr int64_t kNoLimitSec = 100LL * 365 * 24 * 3600;
    if (!timeout || timeout->GetSec() >= kNoLimitSec)
        return nullptr;
    out = ComputeDeadline(*timeout);
    return &out;
}

int CConditionVarWrapper::WaitDeadline(const timespec* deadline) {
    if (!deadline) {
        // Waits with no limit; the caller must already hold the bound mutex.
        int err = pthread_cond_wait(&m_cond, m_mutex.GetMutex());
        if (err != 0) {
            QV_LOG_ERROR("CConditionVarWrapper::Wait, pthread_cond_wait() failed! err=" << err);
            return RV_ERROR_FAILURE;
        }
        return RV_OK;
    }
    int err = pthread_cond_timedwait(&m_cond, m_mutex.GetMutex(), deadline);
    // An interrupted wait counts as a wake-up, so callers re-check their state as they do after a
    // spurious one.
    if (err == 0 || err == EINTR)
        return RV_OK;
    if (err == ETIMEDOUT)
        return RV_ERROR_TIMEOUT;
    char reason[128];
    // This form of strerror_r returns the message pointer, which need not point into reason, so
    // the returned text is what gets logged.
    const char* text = strerror_r(err, reason, sizeof(reason));
    QV_LOG_ERROR("CConditionVarWrapper::Wait, pthread_cond_timedwait() failed! err=" << err
                                                                                     << ", reason=" << text);
    return RV_ERROR_FAILURE;
}

int CConditionVarWrapper::Wait(const CTimeValueWrapper* timeout) {
    // The deadline lives in this frame for the whole wait; MakeDeadline returns either its address
    // or null.
    timespec deadline;
    return WaitDeadline(MakeDeadline(timeout, deadline));
}

int CConditionVarWrapper::Signal() {
    int err = pthread_cond_signal(&m_cond);
    if (err != 0) {
        QV_LOG_ERROR("CConditionVarWrapper::Signal, pthread_cond_signal() failed! err=" << err);
        return RV_ERROR_FAILURE;
    }
    return RV_OK;
}

int CConditionVarWrapper::Broadcast() {
    int err = pthread_cond_broadcast(&m_cond);
    if (err != 0) {
        QV_LOG_ERROR("CConditionVarWrapper::Broadcast, pthread_cond_broadcast() failed! err=" << err);
        return RV_ERROR_FAILURE;
    }
    return RV_OK;
}
