// Thread objects of the core. CThreadWrapper is the base of every thread that
// runs core code: its handle, kind, start/stop/join/free and its queues.
// CMsgQueueTask is a task thread sleeping on its message queue (no timers);
// CTaskWrapper adds a timer queue and is also the adopted main task thread,
// pumped by HeartBeat on the thread that first reached the thread manager.
// A thread object is created and destroyed by its owner (Stop, Join,
// Destory(0)); the started thread touches it only through ThreadProc.
#pragma once

#include <pthread.h>

#include <atomic>
#include <memory>

#include "core/base/base_types.h"
#include "core/base/event_wrapper.h"
#include "core/base/loop/thread_manager.h"
#include "core/base/mutex_wrapper.h"
#include "core/base/stop_flag.h"
#include "core/base/thread_identity.h"
#include "core/base/time_value.h"

class IMsgQueue;
class ITimerQueue;
class IACEReactor;
class CCondVariableMsgQueue;
class COrderedListTimerQueue;
class CTimerQueueBase;

class CThreadWrapper {
public:
    CThreadWrapper();

    // Starts the thread (or, for TT_MAIN, adopts the caller) and registers it.
    // Returns after the new thread ran OnThreadInit. 0; RV_ERROR_UNEXPECTED for a type of 3
    // or more or a system failure; the manager's refusal (RV_ERROR_FOUND: registered).
    virtual int Create(CThreadManager::ThreadType type,
                       CThreadManager::ThreadFlag flag = CThreadManager::TF_JOINABLE, int cpu = -1);
    // Base: RV_ERROR_NOT_IMPLEMENTED (kinds that can stop override it).
    virtual int Stop(CTimeValueWrapper* timeout = nullptr);
    // On the new thread, before its creator is released.
    virtual void OnThreadInit() {}
    virtual void OnThreadRun() = 0;
    virtual void OnRelease() = 0;
    // One pump step of an adopted thread; never blocks.
    virtual void HeartBeat() {}
    virtual int GetThreadLoad(DWORD& outLoad);
    virtual IMsgQueue* GetMsgQueue() { return nullptr; }
    virtual IACEReactor* GetReactor() { return nullptr; }
    virtual ITimerQueue* GetTimerQueue() { return nullptr; }
    virtual ~CThreadWrapper();

    CThreadWrapper(const CThreadWrapper&) = delete;
    CThreadWrapper& operator=(const CThreadWrapper&) = delete;

    // Waits for the started thread's end. RV_ERROR_FAILURE at once for a thread this
    // object never started (the main thread) or when called on the thread itself.
    // Two threads may join at once: both wait, the thread is joined once.
    int Join(DWORD timeoutMs = 0);
    // Unregisters and frees the object (a detached one once its thread ended
    // too). Neither stops nor joins. Returns 0; the object may be gone after.
    int Destory(int reason);

    QV_THREAD_ID GetId() const { return m_threadId; }
    CThreadManager::ThreadType GetType() const { return m_threadType; }
    // The thread has been told to stop.
    BOOL IsStopFlagSet() const { return m_stopFlag.load() ? TRUE : FALSE; }
    // A started thread has left its run loop: its queues are touched by
    // nobody any more (what it left behind may be cleaned from elsewhere).
    BOOL HasEnded() const { return m_ended.load(std::memory_order_acquire) ? TRUE : FALSE; }
    // No timer of this thread fires any more: its run loop is over, or the
    // adopted main thread is being released. A deletion deferred to a timer
    // must then happen at once, or the object would never be freed.
    BOOL RunsNoMoreTimers() const { return m_timersEnded.load(std::memory_order_acquire) ? TRUE : FALSE; }

protected:
    void SetStopFlagOfThread() { m_stopFlag = true; }
    // Owner thread, once its loop is over: gives the timers already due a
    // last turn (the zero-delay deletions, and those they start in turn),
    // then records that no timer fires any more.
    void FireDueAndEndTimers(CTimerQueueBase* queue);

private:
    static void* ThreadProc(void* arg);
    // Detached threads: the later of thread end and Destory frees the object.
    BOOL CountDeletionAndCheckLast();

    QV_THREAD_ID m_threadId{};   // written by Create before other threads see the object
    pthread_t m_startedThread{}; // valid when m_started
    BOOL m_started = FALSE;
    // The owner joins; at exit, the thread manager's clean-up may join from
    // another thread while the main task thread still pumps, so the join is
    // serialised (a thread joined twice is undefined behaviour).
    CMutexWrapper m_joinMutex;
    BOOL m_joined = FALSE; // guarded by m_joinMutex
    CThreadManager::ThreadType m_threadType = CThreadManager::TT_TASK;
    CThreadManager::ThreadFlag m_flag = CThreadManager::TF_JOINABLE;
    std::atomic<bool> m_stopFlag{false};
    std::atomic<bool> m_ended{false};
    std::atomic<bool> m_timersEnded{false};
    BOOL m_registered = FALSE;                       // owner thread only
    std::unique_ptr<CEventWrapper> m_startSemaphore; // only while a start is under way
    CMutexWrapper m_deletionMutex;
    int m_deletionCount = 0; // guarded by m_deletionMutex
};

// A task thread: sleeps on its message queue, runs every batch, has no timers.
class CMsgQueueTask : public CThreadWrapper, public CStopFlag {
public:
    CMsgQueueTask();
    ~CMsgQueueTask() override;

    // Sends a stop message to its own queue (from another thread this waits
    // until the task took it; messages of the same batch still run), then
    // stops the queue. A second Stop gives RV_ERROR_NOT_OPEN.
    int Stop(CTimeValueWrapper* timeout = nullptr) override;
    void OnThreadInit() override;
    void OnThreadRun() override;
    void OnRelease() override {}
    IMsgQueue* GetMsgQueue() override;
    // Stops the queue and ends whatever it still holds, without running it.
    // The thread manager ends the main task thread's messages this way while
    // every other thread object still exists: their destructors may reach one.
    void EndPendingMsgs();

protected:
    // Records the calling thread as owner of the queue and of the stop flag.
    void AdoptCallingThread();

    std::unique_ptr<CCondVariableMsgQueue> m_msgQueue;
};

// A task thread with a timer queue. The core's main task thread is one, run
// only by HeartBeat on the adopted thread.
class CTaskWrapper : public CMsgQueueTask {
public:
    CTaskWrapper();
    ~CTaskWrapper() override;

    void OnThreadInit() override;
    void OnThreadRun() override;
    // Due timers first, then every message pending when it looked; messages
    // posted meanwhile wait for the next beat. Never blocks.
    void HeartBeat() override;
    ITimerQueue* GetTimerQueue() override;
    // Adopted main thread, on it: the last turn of its timers when the thread
    // manager is released (see FireDueAndEndTimers); no beat follows.
    void EndTimers();

private:
    std::unique_ptr<COrderedListTimerQueue> m_timerQueue; // owner thread only
};
