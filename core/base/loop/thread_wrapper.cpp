/*
 * Runs core threads: Create either adopts the calling thread for TT_MAIN or starts a pthread whose
 * ThreadProc runs OnThreadInit, releases the creator through the start semaphore, then runs
 * OnThreadRun until its loop ends. CMsgQueueTask's loop sleeps on its message queue and ends once
 * a stop message sent by Stop sets the task's stop flag. CTaskWrapper's loop also fires timers and
 * sleeps only until the next one is due. Freeing is shared between Destory and the thread's end:
 * with bit 0 of the flag set Destory frees the object, otherwise the later of the two does,
 * counted under m_deletionMutex.
 */
#include "core/base/loop/thread_wrapper.h"

#include <cstring>

#include "core/base/log/log_wrapper.h"
#include "core/base/loop/msg_queue.h"
#include "core/base/loop/timer_queue.h"
#include "core/base/result_codes.h"

namespace {

// Ends a task's loop: runs on the task thread, after the messages before it.
template <class TaskType> class CStopMsgT : public IMsg {
public:
    // The task pointer is kept in m_queue; the message calls back into the task, not into its
    // queue.
    explicit CStopMsgT(TaskType* task) : m_queue(task) {}

    int OnMsgHandled() override {
        // Sets the task's own stop flag; the run loop checks it only after the current batch, so
        // messages taken out together with this one still run.
        m_queue->SetStopFlag();
        return RV_OK;
    }

    static int PostStopMsg(TaskType* task) {
        QV_ASSERT_RETURN(task, RV_ERROR_INVALID_ARG);
        IMsgQueue* queue = task->GetMsgQueue();
        QV_ASSERT_RETURN(queue, RV_ERROR_NOT_AVAILABLE);
        // Send's result is passed back unchanged, so a Stop on an already stopped queue returns
        // whatever Send refuses with.
        return queue->Send(new CStopMsgT(task));
    }

private:
    TaskType* m_queue;
};

} // namespace

// ---- CThreadWrapper -------------------------------------------------------

CThreadWrapper::CThreadWrapper() = default;

CThreadWrapper::~CThreadWrapper() {
    // Peek may give null, in which case there is nothing to unregister from.
    if (m_registered) {
        if (CThreadManager* manager = CThreadManager::Peek())
            manager->UnregisterThread(this);
        m_registered = FALSE;
    }
}

int CThreadWrapper::Create(CThreadManager::ThreadType type, CThreadManager::ThreadFlag flag, int /*cpu*/) {
    if (type < CThreadManager::TT_MAIN || type > CThreadManager::TT_TASK) {
        QV_LOG_ERROR_THIS("wrong thread type! type =" << static_cast<int>(type));
        return RV_ERROR_UNEXPECTED;
    }
    // A flag of 0 is taken as TF_JOINABLE.
    m_flag = flag == 0 ? CThreadManager::TF_JOINABLE : flag;
    m_threadType = type;

    // TT_MAIN starts nothing: the caller becomes the thread, and m_started stays FALSE, so Join
    // refuses it.
    if (type == CThreadManager::TT_MAIN) {
        m_threadId = GetCurrentThreadId();
    } else {
        QV_ASSERT(!m_startSemaphore);
        // Kept until the object goes: the new thread may still be inside
        // Signal when the creator's Wait returns.
        m_startSemaphore.reset(new CEventWrapper(FALSE, FALSE));
        pthread_attr_t attr;
        int err = pthread_attr_init(&attr);
        if (err != 0) {
            QV_LOG_ERROR_THIS("pthread_attr_init() failed! err=" << err);
            return RV_ERROR_UNEXPECTED;
        }
        const bool detached = (m_flag & 3) == CThreadManager::TF_DETACHED;
        err =
            pthread_attr_setdetachstate(&attr, detached ? PTHREAD_CREATE_DETACHED : PTHREAD_CREATE_JOINABLE);
        if (err != 0) {
            pthread_attr_destroy(&attr);
            QV_LOG_ERROR_THIS("pthread_attr_setdetachstate() failed! err=" << err);
            return RV_ERROR_UNEXPECTED;
        }
        pthread_t thread;
        err = pthread_create(&thread, &attr, &CThreadWrapper::ThreadProc, this);
        pthread_attr_destroy(&attr);
        if (err != 0) {
            QV_LOG_ERROR_THIS("pthread_create() failed! err=" << err);
            return RV_ERROR_UNEXPECTED;
        }
        // Both are set before the wait, so they are in place by the time Create returns.
        m_startedThread = thread;
        m_started = TRUE;
        // The new thread records its own handle before it signals.
        m_startSemaphore->Wait();
    }

    CThreadManager* manager = CThreadManager::Instance();
    // A null manager gives RV_ERROR_NOT_INITIALIZED.
    int rv = manager ? manager->RegisterThread(this) : RV_ERROR_NOT_INITIALIZED;
    if (rv == RV_OK) {
        m_registered = TRUE;
        return RV_OK;
    }
    // On refusal the thread is stopped and joined before returning; for TT_MAIN, or a flag with
    // bit 0 clear, Join returns failure at once without waiting.
    Stop(nullptr);
    Join();
    return rv;
}

void* CThreadWrapper::ThreadProc(void* arg) {
    CThreadWrapper* self = static_cast<CThreadWrapper*>(arg);
    // The thread writes its own id before Signal, which Create's Wait relies on.
    self->m_threadId = GetCurrentThreadId();
    QV_LOG_INFO("this=" << static_cast<const void*>(self)
                        << ", thread id=" << reinterpret_cast<const void*>(self->m_threadId));
    QV_ASSERT(self->m_threadType != CThreadManager::TT_MAIN);
    self->OnThreadInit();
    QV_ASSERT(self->m_startSemaphore);
    if (self->m_startSemaphore)
        self->m_startSemaphore->Signal();
    self->OnThreadRun();
    // The release store pairs with the acquire load in HasEnded.
    self->m_ended.store(true, std::memory_order_release);
    // Here a clear bit 0 means detached; the thread takes its turn in the deletion count and frees
    // the object only if Destory already took its own.
    const bool detached = (self->m_flag & 1) == 0;
    if (detached && self->CountDeletionAndCheckLast())
        delete self;
    QV_LOG_INFO("quit ... ,this=" << static_cast<const void*>(self));
    return nullptr;
}

void CThreadWrapper::FireDueAndEndTimers(CTimerQueueBase* queue) {
    // A pass fires what is due at its start; a deletion it runs may defer
    // another one to a fresh zero-delay timer, due at the next pass. The
    // bound keeps a timer that keeps re-arming itself at zero from holding
    // the exit.
    constexpr int kLastPasses = 8;
    // At most 8 passes, stopping at the first pass that fires nothing; a null queue makes no pass
    // and only records the end.
    for (int pass = 0; queue && pass < kLastPasses; ++pass) {
        if (queue->CheckExpire() == 0)
            break;
    }
    m_timersEnded.store(true, std::memory_order_release);
}

BOOL CThreadWrapper::CountDeletionAndCheckLast() {
    CLockObjT<CMutexWrapper> guard(m_deletionMutex);
    // Post-increment: the first caller sees 0 and gets FALSE, the second sees 1 and gets TRUE, so
    // of the thread's end and Destory only the later one deletes.
    return m_deletionCount++ > 0 ? TRUE : FALSE;
}

int CThreadWrapper::Stop(CTimeValueWrapper* /*timeout*/) {
    QV_ASSERT(!"CThreadWrapper::Stop");
    return RV_ERROR_NOT_IMPLEMENTED;
}

int CThreadWrapper::GetThreadLoad(DWORD& /*outLoad*/) {
    return RV_ERROR_NOT_IMPLEMENTED;
}

int CThreadWrapper::Join(DWORD /*timeoutMs*/) {
    // Refused without joining when never started, when bit 0 of the flag is clear, or when called
    // on the thread itself, which would wait on its own end.
    if (!m_started || (m_flag & 1) == 0 || IsEqualCurrentThread(m_startedThread))
        return RV_ERROR_FAILURE;
    CLockObjT<CMutexWrapper> guard(m_joinMutex);
    if (m_joined)
        return RV_OK; // joining twice would be undefined; the thread is gone
    int err = pthread_join(m_startedThread, nullptr);
    if (err != 0) {
        QV_LOG_ERROR_THIS("pthread_join() failed! err=" << err << " threadid="
                                                        << reinterpret_cast<const void*>(m_startedThread));
        return RV_ERROR_FAILURE;
    }
    m_joined = TRUE;
    return RV_OK;
}

int CThreadWrapper::Destory(int reason) {
    QV_LOG_INFO_THIS("inReason=" << reason);
    if (m_registered) {
        CThreadManager* manager = CThreadManager::Peek();
        // RV_ERROR_PENDING means the manager keeps the object, so it is left alive.
        const bool held = manager && manager->UnregisterThread(this) == RV_ERROR_PENDING;
        m_registered = FALSE;
        if (held)
            return RV_OK; // the process exit still joins it; the manager keeps it
    }
    // With bit 0 set the object goes at once, whether or not its thread has ended.
    if (m_flag & 1) {
        delete this;
        return RV_OK;
    }
    // A never-started object has no thread to wait for; otherwise the deletion count decides
    // whether this call or the thread's end frees it.
    if (!m_started || CountDeletionAndCheckLast())
        delete this;
    return RV_OK;
}

// ---- CMsgQueueTask --------------------------------------------------------

CMsgQueueTask::CMsgQueueTask() : m_msgQueue(new CCondVariableMsgQueue()) {}

CMsgQueueTask::~CMsgQueueTask() = default;

IMsgQueue* CMsgQueueTask::GetMsgQueue() {
    return m_msgQueue.get();
}

void CMsgQueueTask::AdoptCallingThread() {
    // Binds the queue and the start flag to the caller; OnThreadInit does this on the new thread.
    m_msgQueue->SetThreadId(GetCurrentThreadId());
    m_Est.Reset2CurrentThreadId();
    SetStartFlag();
}

void CMsgQueueTask::OnThreadInit() {
    AdoptCallingThread();
}

void CMsgQueueTask::EndPendingMsgs() {
    m_msgQueue->SetStopped();
    m_msgQueue->DestoryPendingMsgs();
}

void CMsgQueueTask::OnThreadRun() {
    CMsgQueueBase::MsgsType batch;
    // The wait has no timeout, so the flag is rechecked only after a batch arrives, such as the
    // one holding the stop message.
    while (!m_stoppedFlag) {
        if (m_msgQueue->PopOrWaitPendingMsgs(batch, CTimeValueWrapper::s_max, CMsgQueueBase::kAllMsgs) ==
            RV_OK)
            m_msgQueue->ProcessMsgs(batch);
    }
    // Messages left after the stop are ended without running.
    EndPendingMsgs();
}

int CMsgQueueTask::Stop(CTimeValueWrapper* /*timeout*/) {
    int rv = CStopMsgT<CMsgQueueTask>::PostStopMsg(this);
    // The queue is stopped only after Send returns, so posts after Stop are refused.
    m_msgQueue->SetStopped();
    SetStopFlagOfThread();
    return rv;
}

// ---- CTaskWrapper ---------------------------------------------------------

CTaskWrapper::CTaskWrapper() = default;

CTaskWrapper::~CTaskWrapper() = default;

ITimerQueue* CTaskWrapper::GetTimerQueue() {
    return m_timerQueue.get();
}

void CTaskWrapper::OnThreadInit() {
    QV_ASSERT(!m_timerQueue);
    if (!m_timerQueue)
        m_timerQueue.reset(new COrderedListTimerQueue());
    CMsgQueueTask::OnThreadInit();
}

void CTaskWrapper::OnThreadRun() {
    QV_LOG_INFO_THIS("");
    CMsgQueueBase::MsgsType batch;
    while (!m_stoppedFlag) {
        CTimeValueWrapper wait = CTimeValueWrapper::s_max;
        // CheckExpire fires what is due and sets wait to the time until the next timer, or s_max
        // when none is left, so the message wait wakes in time for that timer.
        m_timerQueue->CheckExpire(&wait);
        if (m_msgQueue->PopOrWaitPendingMsgs(batch, wait, CMsgQueueBase::kAllMsgs) == RV_OK)
            m_msgQueue->ProcessMsgs(batch);
    }
    // Timers get their last turn before the queue is stopped and its remaining messages are ended.
    EndTimers();
    EndPendingMsgs();
    QV_LOG_INFO_THIS("");
}

void CTaskWrapper::EndTimers() {
    FireDueAndEndTimers(m_timerQueue.get());
}

void CTaskWrapper::HeartBeat() {
    // Timers and messages are bound to the pumping thread; another thread
    // would race with it on the lock-free timer queue.
    QV_ASSERT_RETURN_VOID(m_Est.IsOnRecordedThread());
    if (m_timerQueue)
        m_timerQueue->CheckExpire();
    // Nothing pending: the pop is skipped.
    if (m_msgQueue->GetPendingCount() == 0)
        return;
    CMsgQueueBase::MsgsType batch;
    // A zero wait takes only what is pending now and never blocks.
    if (m_msgQueue->PopOrWaitPendingMsgs(batch, CTimeValueWrapper::s_zero, CMsgQueueBase::kAllMsgs) == RV_OK)
        m_msgQueue->ProcessMsgs(batch);
}
