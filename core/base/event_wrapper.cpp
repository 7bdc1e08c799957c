/*
 * Implements the event with one mutex and one condition variable. Every call takes the mutex,
 * changes the event's state, and broadcasts so that each blocked waiter re-checks its own release
 * test. Auto-reset events count admissions in m_releases against m_waiters. Manual-reset events
 * use the set flag and a pulse generation.
 */
#include "core/base/event_wrapper.h"

#include "core/base/result_codes.h"

CEventWrapper::CEventWrapper(BYTE manualReset, BYTE initialSignalled, const char* /*name*/)
    : m_manualReset(manualReset ? TRUE : FALSE), m_signalled(initialSignalled ? TRUE : FALSE) {}

int CEventWrapper::WaitImpl(const CTimeValueWrapper* timeout) {
    CLockObjT<CMutexWrapper> guard(m_mutex);
    // An event that is already set is taken without blocking. An auto-reset event is consumed
    // here, so the next caller blocks.
    if (m_signalled) {
        if (!m_manualReset)
            m_signalled = FALSE;
        return RV_OK;
    }
    ++m_waiters;
    // The generation is read before blocking. A manual Pulse that bumps it later releases this
    // waiter even though m_signalled ends FALSE.
    const uint64_t generation = m_pulseGeneration;
    // Released when: manual - set, or a Pulse since we started waiting;
    // auto - a release handed out by Signal/Pulse, or the set state.
    auto released = [&] {
        if (m_manualReset)
            return m_signalled || m_pulseGeneration != generation;
        return m_releases > 0 || m_signalled;
    };
    int rv = m_cond.WaitUntil(released, timeout);
    --m_waiters;
    // A successful auto wake consumes one admission if there is one, otherwise the set state. For
    // example, with the event set and no admissions pending, the first waiter to run clears the
    // flag.
    if (rv == RV_OK && !m_manualReset) {
        if (m_releases > 0)
            --m_releases;
        else
            m_signalled = FALSE;
    }
    return rv;
}

int CEventWrapper::Wait() {
    return WaitImpl(nullptr);
}

int CEventWrapper::TimedWait(const CTimeValueWrapper& timeout) {
    return WaitImpl(&timeout);
}

int CEventWrapper::Signal() {
    CLockObjT<CMutexWrapper> guard(m_mutex);
    if (m_manualReset) {
        m_signalled = TRUE;
        return m_cond.Broadcast();
    }
    // Auto-reset: admit one waiter that is not yet admitted, else stay set.
    if (m_waiters > m_releases) {
        ++m_releases;
        return m_cond.Broadcast();
    }
    m_signalled = TRUE;
    return RV_OK;
}

int CEventWrapper::Pulse() {
    CLockObjT<CMutexWrapper> guard(m_mutex);
    int rv = RV_OK;
    if (m_manualReset) {
        ++m_pulseGeneration;
        rv = m_cond.Broadcast();
    } else if (m_waiters > m_releases) {
        ++m_releases;
        rv = m_cond.Broadcast();
    }
    m_signalled = FALSE;
    return rv;
}

int CEventWrapper::Reset() {
    CLockObjT<CMutexWrapper> guard(m_mutex);
    m_signalled = FALSE;
    return RV_OK;
}
