// Deferred deletion. CTimerDeleteT deletes its owner from a zero-delay one-shot
// timer on the launching thread (so an object may drop its last reference from
// inside its own callback); CReferenceControlTimerDeleteT is a reference count
// whose last release does that; CMsgDelT deletes its owner on another thread
// through a message to that thread's queue.
#pragma once

#include "core/base/base_types.h"
#include "core/base/log/log_wrapper.h"
#include "core/base/loop/msg.h"
#include "core/base/loop/timer_queue.h"
#include "core/base/reference_control.h"
#include "core/base/result_codes.h"

class CThreadWrapper;

namespace qv_deferred {
// The calling core thread's timer queue, or null (not a core thread, or a
// thread without timers).
ITimerQueue* CurrentTimerQueue();
// The calling core thread fires no timer any more (the core is shutting down).
bool CurrentThreadRunsNoMoreTimers();
// The thread's message queue, or null.
IMsgQueue* MsgQueueOf(CThreadWrapper* thread);
} // namespace qv_deferred

template <class DeleteType> class CTimerDeleteT : public ITimerHandler {
public:
    explicit CTimerDeleteT(DeleteType* owner) : m_deleteType(owner) {
        QV_ASSERT(m_deleteType);
        QV_ASSERT(static_cast<void*>(owner) != static_cast<void*>(this));
    }
    CTimerDeleteT(const CTimerDeleteT&) = delete;
    CTimerDeleteT& operator=(const CTimerDeleteT&) = delete;

    // Schedules the deletion on the calling thread's timer queue, or deletes
    // the owner at once when that thread fires no timer any more. 0;
    // RV_ERROR_ALREADY_INITIALIZED the second time; RV_ERROR_NOT_AVAILABLE
    // without a current thread or timer queue (the owner then stays alive).
    int Launch() {
        if (m_haveLaunched) {
            QV_ASSERT_LOG_("!m_haveLaunched");
            return RV_ERROR_ALREADY_INITIALIZED;
        }
        m_haveLaunched = TRUE;
        if (qv_deferred::CurrentThreadRunsNoMoreTimers()) {
            // Later would be never: no loop runs this object's callbacks any
            // more, so none of them is on the stack.
            if (DeleteType* owner = m_deleteType)
                delete owner;
            return RV_OK; // this object usually lived inside the owner
        }
        ITimerQueue* queue = qv_deferred::CurrentTimerQueue();
        int rv =
            queue ? queue->Schedule(this, nullptr, CTimeValueWrapper::s_zero, 1) : RV_ERROR_NOT_AVAILABLE;
        if (rv == RV_OK || rv == RV_ERROR_FOUND)
            return RV_OK;
        QV_LOG_WARN_THIS("CTimerDeleteT::Launch, Schedule() failed! rv=" << rv);
        return rv;
    }

    BOOL HaveLaunched() const { return m_haveLaunched; }

    void OnTimeout(const CTimeValueWrapper& /*now*/, void* /*arg*/) override {
        QV_ASSERT(m_haveLaunched);
        // This object usually lives inside the owner: touch nothing after.
        if (DeleteType* owner = m_deleteType)
            delete owner;
    }

private:
    DeleteType* m_deleteType;
    BYTE m_haveLaunched = FALSE;
};

// A reference count whose last release deletes the object from a zero-delay
// timer on the releasing thread. That thread must have a timer queue (the main
// thread or a network thread); elsewhere the launch fails and is logged.
template <class LockType> class CReferenceControlTimerDeleteT : public CReferenceControlT<LockType> {
public:
    CReferenceControlTimerDeleteT() : m_timerDelete(this) {}

protected:
    void OnReferenceDestory() override { (void)m_timerDelete.Launch(); }

private:
    CTimerDeleteT<CReferenceControlTimerDeleteT<LockType>> m_timerDelete;
};

// Deletes its owner on the target thread. Allocated on its own with new: the
// queue deletes the message after running it. Destroyed without running (the
// target queue stopped), it deletes the owner on the destroying thread.
template <class DeleteType> class CMsgDelT : public IMsg {
public:
    explicit CMsgDelT(DeleteType* owner) : m_deleteType(owner) {
        QV_ASSERT(m_deleteType);
        QV_ASSERT(static_cast<void*>(owner) != static_cast<void*>(this));
    }
    ~CMsgDelT() override { DeleteOwner(); }
    CMsgDelT(const CMsgDelT&) = delete;
    CMsgDelT& operator=(const CMsgDelT&) = delete;

    // Posts this message to the thread's queue; from then on the queue owns
    // it. 0; RV_ERROR_INVALID_ARG for a null thread; RV_ERROR_ALREADY_INITIALIZED
    // the second time; RV_ERROR_NOT_AVAILABLE without a queue (message and owner
    // stay with the caller); the post's refusal, after which the owner has
    // already been deleted on this thread.
    int Launch(CThreadWrapper* thread) {
        QV_ASSERT_RETURN(thread, RV_ERROR_INVALID_ARG);
        if (m_haveLaunched) {
            QV_ASSERT_LOG_("!m_haveLaunched");
            return RV_ERROR_ALREADY_INITIALIZED;
        }
        IMsgQueue* queue = qv_deferred::MsgQueueOf(thread);
        if (!queue) {
            QV_LOG_WARN_THIS("CMsgDelT::Launch, no message queue! rv=" << RV_ERROR_NOT_AVAILABLE);
            return RV_ERROR_NOT_AVAILABLE;
        }
        m_haveLaunched = TRUE;
        int rv = queue->Post(this, MP_NORMAL);
        if (rv != RV_OK)
            QV_LOG_WARN("CMsgDelT::Launch, PostEvent() failed! rv=" << rv);
        return rv;
    }

    int OnMsgHandled() override {
        QV_ASSERT(m_haveLaunched);
        QV_ASSERT(!m_haveDeleted);
        DeleteOwner();
        return RV_OK;
    }

private:
    void DeleteOwner() {
        if (m_haveDeleted)
            return;
        m_haveDeleted = TRUE;
        if (DeleteType* owner = m_deleteType)
            delete owner;
    }

    DeleteType* m_deleteType;
    BYTE m_haveDeleted = FALSE;
    BYTE m_haveLaunched = FALSE;
};
