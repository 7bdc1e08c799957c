// Messages: the one way work crosses threads in the core. A sender creates an
// IMsg with new and hands it to the target thread's IMsgQueue (Post, or Send
// with a wait); from then on the queue owns it and ends it with exactly one
// OnDestory, after OnMsgHandled when it runs on the queue's owner thread, or
// alone when the queue refuses or drops it.
#pragma once

#include <cstdint>

#include "core/base/base_types.h"
#include "core/base/condition_var_wrapper.h"
#include "core/base/mutex_wrapper.h"

class IMsg {
public:
    // The message's work, on the queue's owner thread; 0 is success.
    virtual int OnMsgHandled() = 0;
    // Ends the message after it ran or when it was dropped; deletes it by
    // default. Messages that outlive their handling override it.
    virtual void OnDestory() { delete this; }
    virtual ~IMsg() = default;
};

class IMsgQueue {
public:
    // Only MP_NORMAL is used; every queue keeps one first-in, first-out order.
    enum MsgPriority { MP_NORMAL = 1 };

    // Any thread. 0; RV_ERROR_INVALID_ARG for a null message (nothing called);
    // RV_ERROR_NOT_INITIALIZED once the queue is stopped (message ended).
    virtual int Post(IMsg* msg, MsgPriority priority = MP_NORMAL) = 0;
    // Any thread; blocks until the owner thread has run the message and returns
    // the message's own result (inline on the owner thread). RV_ERROR_INVALID_ARG
    // for a null message; RV_ERROR_NOT_OPEN once the queue is stopped.
    virtual int Send(IMsg* msg) = 0;
    // Advisory: read without a lock.
    virtual DWORD GetPendingCount() = 0;
    virtual ~IMsgQueue() = default;
};

// Shorthand used by every sender.
constexpr IMsgQueue::MsgPriority MP_NORMAL = IMsgQueue::MP_NORMAL;

class CMsgQueueBase;

// Carries one synchronous Send from another thread. The owner thread runs the
// wrapped message and hands the result over under the wrapper's own mutex; the
// sender waits for that hand-over (spurious wake-ups loop) and then frees the
// wrapper itself. The owner's last touch of the wrapper is the unlock of the
// hand-over, so nothing is ever posted back to a queue that may be gone.
class CSendMsg : public IMsg {
public:
    CSendMsg(IMsg* msg, CMsgQueueBase* queue);
    ~CSendMsg() override;
    CSendMsg(const CSendMsg&) = delete;
    CSendMsg& operator=(const CSendMsg&) = delete;

    // Owner thread: runs the wrapped message once and keeps its result
    // (RV_ERROR_NOT_AVAILABLE without one).
    int OnMsgHandled() override;
    // Owner thread (or whoever ends it): ends the wrapped message, marks the
    // wrapper handled and wakes the sender. A message dropped without running
    // leaves the preset RV_ERROR_INVALID_STATE as the result.
    void OnDestory() override;

    // Sending thread: waits until the wrapper is handled, frees it and returns
    // the stored result. Never returns before the owner is done with it.
    int WaitResultAndDeleteThis();

    // For the sender when the queue refused the wrapper (already ended).
    BOOL IsHandled() const;

private:
    IMsg* m_msg;            // owner thread; cleared once ended
    CMsgQueueBase* m_queue; // not owned; only for log lines
    mutable CMutexWrapper m_mutex;
    CConditionVarWrapper m_cond{m_mutex};
    BOOL m_handled = FALSE;   // guarded by m_mutex
    BOOL m_abandoned = FALSE; // guarded by m_mutex: the sender gave up waiting
    int m_result;             // written by the owner before m_handled is set
};
