// Message queues of the core threads. Any thread posts or sends; only the owner
// thread (recorded with SetThreadId when its thread starts) takes messages out
// and runs them, in arrival order. CMsgQueueBase is the logic, locked through
// the LockQueue/UnlockQueue hooks of its kinds: CCondVariableMsgQueue (task
// threads and the main thread; the owner sleeps while it is empty) and
// CMsgQueueByMutex (base of the network threads' reactor queue).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>

#include "core/base/base_types.h"
#include "core/base/condition_var_wrapper.h"
#include "core/base/loop/msg.h"
#include "core/base/mutex_wrapper.h"
#include "core/base/thread_identity.h"
#include "core/base/time_value.h"

class CMsgQueueBase : public IMsgQueue {
public:
    // A batch, or the pending list itself: taking everything is one swap.
    typedef std::deque<IMsg*> MsgsType;

    // Pops of "everything".
    static constexpr DWORD kAllMsgs = 0xFFFFFFFF;
    // A backlog above this many messages is reported, at most every 3 s.
    static constexpr DWORD kBacklogWarnCount = 100;
    static constexpr int64_t kBacklogCheckMs = 3000;
    static constexpr DWORD kBacklogClockPosts = 64;
    // A message that runs longer than this is reported with its class name.
    static constexpr int64_t kSlowMsgMs = 200;

    CMsgQueueBase();
    // Ends every message still pending (OnDestory, in order). Locking kinds
    // call DestoryPendingMsgs in their own destructor, while their lock lives.
    ~CMsgQueueBase() override;
    CMsgQueueBase(const CMsgQueueBase&) = delete;
    CMsgQueueBase& operator=(const CMsgQueueBase&) = delete;

    int Post(IMsg* msg, MsgPriority priority = MP_NORMAL) override;
    int Send(IMsg* msg) override;
    DWORD GetPendingCount() override { return m_pendingCount.load(std::memory_order_relaxed); }

    // Owner side. Takes up to `maxCount` messages from the head (kAllMsgs: all,
    // in one swap). 0, or RV_ERROR_NOT_FOUND when the queue is empty.
    int PopPendingMsgs(MsgsType& outMsgs, DWORD maxCount = kAllMsgs, DWORD* outRemain = nullptr);
    int PopOnePendingMsg(IMsg*& outMsg, DWORD* outRemain = nullptr);
    // Runs each message of the batch in order (OnMsgHandled, then OnDestory) and
    // reports one that took over kSlowMsgMs. Empties the batch.
    void ProcessMsgs(MsgsType& msgs);
    static void ProcessOneMsg(IMsg* msg);
    // Ends every pending message without running it, in order.
    void DestoryPendingMsgs();

    // Recorded by the owner thread object when its thread starts.
    void SetThreadId(QV_THREAD_ID id) { m_threadId.store(id, std::memory_order_release); }
    QV_THREAD_ID GetThreadId() const { return m_threadId.load(std::memory_order_acquire); }
    // TRUE on the recorded owner thread.
    BOOL IsOwnerThread() const;
    // Set by the owner thread object when it stops; never cleared. From then on
    // Post gives RV_ERROR_NOT_INITIALIZED and Send RV_ERROR_NOT_OPEN.
    void SetStopped() { m_stopped.store(true, std::memory_order_release); }
    BOOL IsStopped() const { return m_stopped.load(std::memory_order_acquire) ? TRUE : FALSE; }

protected:
    // Locking kinds guard the list and the count with these.
    virtual void LockQueue() {}
    virtual void UnlockQueue() {}
    // With the lock held: appends, or returns RV_ERROR_NOT_INITIALIZED without
    // ending the message when stopped (the caller ends it outside the lock).
    int PostNoEnd_l(IMsg* msg);

private:
    void CheckBacklog_l();

    MsgsType m_pendingMsgs;                  // guarded by the queue lock
    std::atomic<DWORD> m_pendingCount{0};    // written under the queue lock
    std::atomic<QV_THREAD_ID> m_threadId{0}; // 0 until the owner starts
    std::atomic<bool> m_stopped{false};
    int64_t m_lastBacklogCheckMs; // guarded by the queue lock
    DWORD m_postsSinceClock = 0;  // guarded by the queue lock
};

// The queue of task threads and of the main thread. The owner sleeps on the
// condition variable while the queue is empty; a post wakes it only when it
// is actually asleep, so a busy owner costs posters no system call.
class CCondVariableMsgQueue : public CMsgQueueBase {
public:
    CCondVariableMsgQueue() = default;
    ~CCondVariableMsgQueue() override;

    int Post(IMsg* msg, MsgPriority priority = MP_NORMAL) override;

    // Owner thread only. When the queue is empty, waits once for a post, up to
    // `wait` (s_max: no limit); then takes up to `maxCount`. 0 with a batch, or
    // RV_ERROR_NOT_FOUND when nothing arrived (the caller loops).
    int PopOrWaitPendingMsgs(MsgsType& outMsgs, const CTimeValueWrapper& wait, DWORD maxCount = kAllMsgs);

protected:
    void LockQueue() override { m_mutex.Lock(); }
    void UnlockQueue() override { m_mutex.Unlock(); }

private:
    CMutexWrapper m_mutex;
    CConditionVarWrapper m_cond{m_mutex};
    bool m_ownerWaiting = false; // guarded by m_mutex
};

// The base logic under a mutex: the network threads' queue derives from it
// and adds the reactor wake-up around PostCounted.
class CMsgQueueByMutex : public CMsgQueueBase {
public:
    CMsgQueueByMutex() = default;
    ~CMsgQueueByMutex() override;

    int Post(IMsg* msg, MsgPriority priority = MP_NORMAL) override;

protected:
    // Posts under the mutex and reports the pending count just before the
    // post, so a subclass can wake its reader on the empty -> non-empty step.
    // A refused message has been ended when this returns.
    int PostCounted(IMsg* msg, DWORD& countBefore);

    void LockQueue() override { m_mutex.Lock(); }
    void UnlockQueue() override { m_mutex.Unlock(); }

    CMutexWrapper m_mutex;
};
