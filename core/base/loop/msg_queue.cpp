#include "core/base/loop/msg_queue.h"

#include <cxxabi.h>

#include <cstdlib>
#include <string>
#include <typeinfo>

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"

// ---- CMsgQueueBase ------------------------------------------------------

CMsgQueueBase::CMsgQueueBase() : m_lastBacklogCheckMs(get_tick_count64()) {}

CMsgQueueBase::~CMsgQueueBase() {
    DestoryPendingMsgs();
}

BOOL CMsgQueueBase::IsOwnerThread() const {
    QV_THREAD_ID owner = GetThreadId();
    return owner != QV_THREAD_ID{} && IsEqualCurrentThread(owner);
}

int CMsgQueueBase::PostNoEnd_l(IMsg* msg) {
    if (IsStopped())
        return RV_ERROR_NOT_INITIALIZED;
    m_pendingMsgs.push_back(msg);
    m_pendingCount.store(static_cast<DWORD>(m_pendingMsgs.size()), std::memory_order_relaxed);
    CheckBacklog_l();
    return RV_OK;
}

void CMsgQueueBase::CheckBacklog_l() {
    // A short queue needs no clock, and a long one looks at it every
    // kBacklogClockPosts posts: reading it on every post, under the lock,
    // would slow every producer.
    DWORD count = m_pendingCount.load(std::memory_order_relaxed);
    if (count <= kBacklogWarnCount || ++m_postsSinceClock < kBacklogClockPosts)
        return;
    m_postsSinceClock = 0;
    // A long queue is reported at most once per period, so it cannot flood the log.
    int64_t now = get_tick_count64();
    if (now - m_lastBacklogCheckMs <= kBacklogCheckMs)
        return;
    QV_LOG_ERROR("CMsgQueueBase::Post, m_pendingCount=" << count << ",m_threadId="
                                                        << reinterpret_cast<const void*>(GetThreadId()));
    m_lastBacklogCheckMs = now;
}

int CMsgQueueBase::Post(IMsg* msg, MsgPriority /*priority*/) {
    if (!msg)
        return RV_ERROR_INVALID_ARG;
    LockQueue();
    int rv = PostNoEnd_l(msg);
    UnlockQueue();
    if (rv != RV_OK) {
        QV_LOG_WARN("CMsgQueueBase::Post, stopped.");
        msg->OnDestory();
    }
    return rv;
}

int CMsgQueueBase::Send(IMsg* msg) {
    if (!msg)
        return RV_ERROR_INVALID_ARG;
    if (IsStopped()) {
        QV_LOG_WARN_THIS("stopped.");
        msg->OnDestory();
        return RV_ERROR_NOT_OPEN;
    }
    if (IsOwnerThread()) {
        // Runs at once, ahead of anything pending: waiting would wait for ourselves.
        int rv = msg->OnMsgHandled();
        msg->OnDestory();
        return rv;
    }
    CSendMsg* wrapper = new CSendMsg(msg, this);
    int rv = Post(wrapper, MP_NORMAL);
    if (rv != RV_OK) {
        // The refusal ended the wrapper and its message; nobody else holds it.
        QV_ASSERT(wrapper->IsHandled());
        delete wrapper;
        return rv;
    }
    return wrapper->WaitResultAndDeleteThis();
}

int CMsgQueueBase::PopPendingMsgs(MsgsType& outMsgs, DWORD maxCount, DWORD* outRemain) {
    QV_ASSERT(outMsgs.empty());
    LockQueue();
    if (m_pendingMsgs.empty()) {
        UnlockQueue();
        return RV_ERROR_NOT_FOUND;
    }
    if (maxCount == 0) {
        QV_ASSERT_LOG_("inMaxCount > 0");
    } else if (m_pendingMsgs.size() <= maxCount && outMsgs.empty()) {
        outMsgs.swap(m_pendingMsgs);
    } else {
        for (DWORD i = 0; i < maxCount && !m_pendingMsgs.empty(); ++i) {
            outMsgs.push_back(m_pendingMsgs.front());
            m_pendingMsgs.pop_front();
        }
    }
    DWORD remain = static_cast<DWORD>(m_pendingMsgs.size());
    m_pendingCount.store(remain, std::memory_order_relaxed);
    UnlockQueue();
    if (outRemain)
        *outRemain = remain;
    return RV_OK;
}

int CMsgQueueBase::PopOnePendingMsg(IMsg*& outMsg, DWORD* outRemain) {
    QV_ASSERT(!outMsg);
    LockQueue();
    if (m_pendingMsgs.empty()) {
        UnlockQueue();
        return RV_ERROR_NOT_FOUND;
    }
    outMsg = m_pendingMsgs.front();
    m_pendingMsgs.pop_front();
    DWORD remain = static_cast<DWORD>(m_pendingMsgs.size());
    m_pendingCount.store(remain, std::memory_order_relaxed);
    UnlockQueue();
    if (outRemain)
        *outRemain = remain;
    return RV_OK;
}

void CMsgQueueBase::ProcessOneMsg(IMsg* msg) {
    QV_ASSERT_RETURN_VOID(msg);
    msg->OnMsgHandled();
    msg->OnDestory();
}

void CMsgQueueBase::ProcessMsgs(MsgsType& msgs) {
    // One clock reading per message: the end of one is the start of the next.
    // On a virtual machine a reading can cost as much as a short message.
    int64_t start = msgs.empty() ? 0 : get_tick_count64();
    for (IMsg* msg : msgs) {
        // Named before it runs: running may delete it.
        const char* name = msg ? typeid(*msg).name() : "null";
        const void* address = msg;
        ProcessOneMsg(msg);
        const int64_t end = get_tick_count64();
        const int64_t spent = end - start;
        start = end;
        if (spent > kSlowMsgMs) {
            // Demangled only here, so fast messages pay for a pointer copy.
            int status = 0;
            char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
            std::string shown = status == 0 && readable ? readable : name;
            std::free(readable);
            QV_LOG_INFO_THIS("spend too many time=" << static_cast<long long>(spent) << ",msgname=" << shown
                                                    << ",pMsg=" << address);
            start = get_tick_count64(); // the report is not the next message's time
        }
    }
    msgs.clear();
}

void CMsgQueueBase::DestoryPendingMsgs() {
    MsgsType msgs;
    LockQueue();
    msgs.swap(m_pendingMsgs);
    m_pendingCount.store(0, std::memory_order_relaxed);
    UnlockQueue();
    // Ended outside the lock: an OnDestory may post to this queue again.
    for (IMsg* msg : msgs)
        msg->OnDestory();
}

// ---- CCondVariableMsgQueue ----------------------------------------------

CCondVariableMsgQueue::~CCondVariableMsgQueue() {
    DestoryPendingMsgs();
}

int CCondVariableMsgQueue::Post(IMsg* msg, MsgPriority /*priority*/) {
    if (!msg)
        return RV_ERROR_INVALID_ARG;
    m_mutex.Lock();
    int rv = PostNoEnd_l(msg);
    // Signalled under the mutex: the owner cannot take the message (and then
    // stop and free this queue) before the poster is done with the queue.
    if (rv == RV_OK && m_ownerWaiting)
        m_cond.Signal();
    m_mutex.Unlock();
    if (rv != RV_OK) {
        QV_LOG_WARN("CMsgQueueBase::Post, stopped.");
        msg->OnDestory();
    }
    return rv;
}

int CCondVariableMsgQueue::PopOrWaitPendingMsgs(MsgsType& outMsgs, const CTimeValueWrapper& wait,
                                                DWORD maxCount) {
    CLockObjT<CMutexWrapper> guard(m_mutex);
    if (GetPendingCount() == 0 && wait > CTimeValueWrapper::s_zero) {
        m_ownerWaiting = true;
        int rv = m_cond.Wait(wait == CTimeValueWrapper::s_max ? nullptr : &wait);
        m_ownerWaiting = false;
        if (rv != RV_OK && rv != RV_ERROR_TIMEOUT)
            QV_LOG_ERROR_THIS("m_pendingMsgs is not empty. nSize=" << GetPendingCount() << ", rv=" << rv);
    }
    return PopPendingMsgs(outMsgs, maxCount);
}

// ---- CMsgQueueByMutex -----------------------------------------------------

CMsgQueueByMutex::~CMsgQueueByMutex() {
    DestoryPendingMsgs();
}

int CMsgQueueByMutex::PostCounted(IMsg* msg, DWORD& countBefore) {
    countBefore = 0;
    if (!msg)
        return RV_ERROR_INVALID_ARG;
    m_mutex.Lock();
    countBefore = GetPendingCount();
    int rv = PostNoEnd_l(msg);
    m_mutex.Unlock();
    if (rv != RV_OK) {
        QV_LOG_WARN("CMsgQueueBase::Post, stopped.");
        msg->OnDestory();
    }
    return rv;
}

int CMsgQueueByMutex::Post(IMsg* msg, MsgPriority /*priority*/) {
    DWORD before = 0;
    return PostCounted(msg, before);
}
