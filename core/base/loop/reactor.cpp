/*
 * Runs descriptor events for one thread. CEventHandlerRepository is a table indexed by descriptor
 * that holds each handler with its interest mask, and FillFdSets builds fd_set read and write sets
 * from it. CACEReactor::Open binds the reactor to a thread's message queue and timer queue and
 * records the calling thread, which RegisterHandler and RemoveHandler assert on.
 * ProcessHandleEvent passes one descriptor's readiness to OnInput and OnOutput, removing the
 * handler with OnClose on close or error. A call with an invalid descriptor instead drains the
 * message queue in batches bounded by time.
 */
#include "core/base/loop/reactor.h"

#include "core/base/log/log_wrapper.h"
#include "core/base/loop/reactor_msg_queue.h"
#include "core/base/loop/thread_wrapper.h"
#include "core/base/loop/timer_queue.h"
#include "core/base/result_codes.h"
#include "core/base/time_value.h"

// ---- CEventHandlerRepository ---------------------------------------------

int CEventHandlerRepository::Open() {
    if (m_handlers)
        return RV_ERROR_ALREADY_INITIALIZED;
    // All kSlots elements are allocated up front; a slot's index is its descriptor, and a cleared
    // element marks a free slot.
    m_handlerStore.reset(new CElement[kSlots]);
    m_handlers = m_handlerStore.get();
    m_count = kSlots;
    // -1 means no slot is in use; FillFdSets scans only up to this bound.
    m_highest = -1;
    return RV_OK;
}

int CEventHandlerRepository::Close() {
    m_handlerStore.reset();
    m_handlers = nullptr;
    m_count = 0;
    m_highest = -1;
    return RV_OK;
}

int CEventHandlerRepository::Bind(OS_HANDLE fd, const CElement& element) {
    if (!IsVaildHandle(fd)) {
        QV_LOG_WARN_THIS("inFd=" << fd);
        return RV_ERROR_INVALID_ARG;
    }
    QV_ASSERT_RETURN(!element.IsCleared(), RV_ERROR_INVALID_ARG);
    // Replacing a live slot is allowed but reported as RV_ERROR_FOUND, which
    // RemoveHandleWithoutFinding_i asserts when it rebinds a reduced mask.
    const bool replaced = !m_handlers[fd].IsCleared();
    m_handlers[fd] = element;
    if (fd > m_highest)
        m_highest = fd;
    return replaced ? RV_ERROR_FOUND : RV_OK;
}

int CEventHandlerRepository::UnBind(OS_HANDLE fd) {
    QV_ASSERT_RETURN(IsVaildHandle(fd), RV_ERROR_INVALID_ARG);
    // m_highest is not lowered here; the next FillFdSets recomputes it.
    m_handlers[fd] = CElement();
    return RV_OK;
}

int CEventHandlerRepository::FillFdSets(fd_set& readSet, fd_set& writeSet, fd_set& /*exceptSet*/,
                                        IEventHandler** snapshot) {
    int highest = -1;
    // The slot index is the descriptor: it is below FD_SETSIZE by construction.
    for (int fd = 0; fd <= m_highest; ++fd) {
        const CElement& element = m_handlers[fd];
        // The snapshot records every slot up to the old bound, cleared ones included.
        if (snapshot)
            snapshot[fd] = element.m_handler;
        if (element.IsCleared())
            continue;
        // CONNECT_MASK goes into both sets. With slot 3 holding READ, slot 7 holding WRITE and
        // slot 9 cleared under a bound of 9, 3 goes into the read set and 7 into the write set; 7
        // is returned and becomes the new bound.
        if (element.m_mask &
            (IEventHandler::ACCEPT_MASK | IEventHandler::CONNECT_MASK | IEventHandler::READ_MASK))
            FD_SET(fd, &readSet);
        if (element.m_mask & (IEventHandler::CONNECT_MASK | IEventHandler::WRITE_MASK))
            FD_SET(fd, &writeSet);
        highest = fd;
    }
    m_highest = highest;
    return highest;
}

// ---- CACEReactor ----------------------------------------------------------

CACEReactor::CACEReactor(int kind) : m_kind(kind) {}

CACEReactor::~CACEReactor() {
    m_repository.Close();
}

int CACEReactor::Open(CThreadWrapper* bindThread) {
    if (!bindThread)
        return RV_ERROR_INVALID_ARG;
    CMsgQueueReactor* eventQueue = dynamic_cast<CMsgQueueReactor*>(bindThread->GetMsgQueue());
    CTimerQueueBase* timerQueue = dynamic_cast<CTimerQueueBase*>(bindThread->GetTimerQueue());
    if (!eventQueue || !timerQueue)
        return RV_ERROR_NOT_INITIALIZED;
    // The calling thread is recorded, not bindThread, so RegisterHandler and RemoveHandler assert
    // that they run on the thread that called Open.
    m_Est.Reset2CurrentThreadId();
    m_est.Reset2CurrentThreadId();
    m_eventQueue = eventQueue;
    m_timerQueue = timerQueue;
    m_thread = bindThread;
    eventQueue->SetThreadId(GetCurrentThreadId());
    return m_repository.Open();
}

int CACEReactor::Close() {
    return m_repository.Close();
}

int CACEReactor::GetPendingEventsCount() {
    return m_eventQueue ? static_cast<int>(m_eventQueue->GetPendingCount()) : 0;
}

int CACEReactor::RegisterHandler(IEventHandler* handler, IEventHandler::MASK mask) {
    QV_ASSERT(m_est.IsOnRecordedThread());
    if (!handler) {
        QV_ASSERT_LOG_("inEh");
        return RV_ERROR_INVALID_ARG;
    }
    // Only event bits are kept, and a mask with none of them is refused.
    const IEventHandler::MASK bits = mask & IEventHandler::ALL_EVENTS_MASK;
    if (bits == IEventHandler::NULL_MASK) {
        QV_LOG_WARN_THIS("NULL_MASK. inMask=" << mask);
        return RV_ERROR_INVALID_ARG;
    }
    const OS_HANDLE fd = handler->GetHandle();
    CEventHandlerRepository::CElement* slot = m_repository.Find(fd);
    // Registering the same handler with the same bits changes nothing.
    if (slot && slot->m_handler == handler && slot->m_mask == bits)
        return RV_OK;
    // OnHandleRegister runs only for a free slot, and a failure leaves nothing bound. On an
    // occupied slot the new mask replaces the old rather than adding to it: READ then WRITE leaves
    // only WRITE, and Bind returns RV_ERROR_FOUND.
    if (slot && slot->IsCleared()) {
        int rv = OnHandleRegister(fd, bits, handler);
        if (rv != RV_OK)
            return rv;
    }
    CEventHandlerRepository::CElement element;
    element.m_handler = handler;
    element.m_mask = bits;
    return m_repository.Bind(fd, element);
}

int CACEReactor::RemoveHandler(IEventHandler* handler, IEventHandler::MASK mask) {
    QV_ASSERT(m_est.IsOnRecordedThread());
    if (!handler) {
        QV_ASSERT_LOG_("inEh");
        return RV_ERROR_INVALID_ARG;
    }
    if ((mask & IEventHandler::ALL_EVENTS_MASK) == IEventHandler::NULL_MASK) {
        QV_LOG_WARN_THIS("NULL_MASK. inMask=" << mask);
        return RV_ERROR_INVALID_ARG;
    }
    const OS_HANDLE fd = handler->GetHandle();
    if (!m_repository.IsOpen())
        return RV_ERROR_NOT_INITIALIZED;
    CEventHandlerRepository::CElement* slot = m_repository.Find(fd);
    if (!slot)
        return RV_ERROR_INVALID_ARG;
    // Another handler on the descriptor (it was closed and reused): not ours to touch.
    if (slot->IsCleared() || slot->m_handler != handler)
        return RV_ERROR_NOT_FOUND;
    return RemoveHandleWithoutFinding_i(fd, *slot, mask & IEventHandler::ALL_EVENTS_MASK);
}

// Takes the element by value, so it survives the slot being cleared. Removing WRITE from
// READ|WRITE rebinds READ and returns RV_ERROR_FOUND. Removing bits that are not registered
// changes nothing. Removing the last bits unbinds the slot and calls OnHandleRemoved; only with
// SHOULD_CALL_MASK does it call OnClose, with the full old mask.
int CACEReactor::RemoveHandleWithoutFinding_i(OS_HANDLE fd, CEventHandlerRepository::CElement element,
                                              IEventHandler::MASK mask) {
    const IEventHandler::MASK remaining = element.m_mask & ~(mask & IEventHandler::ALL_EVENTS_MASK);
    if (remaining == element.m_mask) {
        QV_LOG_WARN_THIS("mask is equal. inMask=" << mask);
        return RV_OK;
    }
    if (remaining != IEventHandler::NULL_MASK) {
        CEventHandlerRepository::CElement rebound = element;
        rebound.m_mask = remaining;
        int bindResult = m_repository.Bind(fd, rebound);
        QV_ASSERT(bindResult == RV_ERROR_FOUND);
        return bindResult;
    }
    int rv = m_repository.UnBind(fd);
    if (rv != RV_OK)
        QV_LOG_WARN_THIS("UnBind() failed! inFd=" << fd << ", inMask=" << mask << ", rv=" << rv);
    // OnClose comes last, after the slot is cleared, and nothing here touches the handler after
    // it.
    OnHandleRemoved(fd);
    if (mask & IEventHandler::SHOULD_CALL_MASK)
        element.m_handler->OnClose(fd, element.m_mask);
    return RV_OK;
}

int CACEReactor::ProcessHandleEvent(OS_HANDLE fd, IEventHandler::MASK mask, int reason, BOOL notified,
                                    const IEventHandler* expected) {
    if (IsFlagStopped())
        return RV_OK;
    // An invalid descriptor signals queued messages, not a socket event.
    if (fd == OS_INVALID_HANDLE)
        return ProcessMsgQueue_i(mask);
    if (!m_repository.IsOpen())
        return RV_ERROR_NOT_INITIALIZED;
    CEventHandlerRepository::CElement* slot = m_repository.Find(fd);
    if (!slot)
        return RV_ERROR_INVALID_ARG;
    if (slot->IsCleared())
        return RV_ERROR_NOT_FOUND;
    // With notified set and an expected handler given, a slot now held by a different handler is
    // skipped.
    if (notified && expected && slot->m_handler != expected) {
        QV_LOG_WARN_THIS("handler gone. fd=" << fd << ", inMask=" << mask);
        return RV_ERROR_NOT_FOUND;
    }
    // Copied before any callback, since callbacks may rebind or clear the slot.
    const CEventHandlerRepository::CElement copy = *slot;
    const int64_t start = get_tick_count64();
    int result = RV_OK;

    if (mask & IEventHandler::CLOSE_MASK) {
        RemoveHandleWithoutFinding_i(fd, copy,
                                     IEventHandler::ALL_EVENTS_MASK | IEventHandler::SHOULD_CALL_MASK);
        result = RV_ERROR_FAILURE;
    } else if (!notified && !(mask & copy.m_mask)) {
        QV_LOG_WARN_THIS("mask not registered. fd=" << fd << ", inMask=" << mask << ", m_Mask=" << copy.m_mask
                                                    << ", inReason=" << reason);
        return RV_OK;
    } else {
        const IEventHandler::MASK bits = mask & copy.m_mask;
        int rv = 0;
        bool inputCalled = false;
        if (bits & (IEventHandler::ACCEPT_MASK | IEventHandler::READ_MASK)) {
            rv = copy.m_handler->OnInput(fd);
            inputCalled = true;
        }
        // Output runs only when input was not called or returned 0 or -2. For READ|WRITE readiness
        // where OnInput returns -1, OnOutput is skipped and the handler is removed.
        if ((bits & (IEventHandler::CONNECT_MASK | IEventHandler::WRITE_MASK)) &&
            (!inputCalled || rv == 0 || rv == -2)) {
            // OnInput may have removed (and freed) its handler.
            CEventHandlerRepository::CElement* now = m_repository.Find(fd);
            if (!inputCalled || (now && now->m_handler == copy.m_handler))
                rv = copy.m_handler->OnOutput(fd);
        }
        // 0 means success and -2 pending. Any other value removes the handler with OnClose if it
        // is still bound and returns RV_ERROR_FAILURE.
        if (rv == 0) {
            result = RV_OK;
        } else if (rv == -2) {
            result = RV_ERROR_PENDING;
        } else {
            CEventHandlerRepository::CElement* now = m_repository.Find(fd);
            if (now && now->m_handler == copy.m_handler)
                RemoveHandleWithoutFinding_i(
                    fd, *now, IEventHandler::ALL_EVENTS_MASK | IEventHandler::SHOULD_CALL_MASK);
            result = RV_ERROR_FAILURE;
        }
    }
    const int64_t spent = get_tick_count64() - start;
    // Calls taking over 500 ms by get_tick_count64 are logged with the handler address.
    if (spent > 500)
        QV_LOG_WARN_THIS("process network event too slowly,network_spend="
                         << static_cast<long long>(spent) << ",inFd=" << fd << ",inMask=" << mask
                         << "handle=" << static_cast<const void*>(copy.m_handler));
    return result;
}

int CACEReactor::ProcessMsgQueue_i(IEventHandler::MASK mask) {
    QV_ASSERT(mask == IEventHandler::EVENTQUEUE_MASK);
    if (!m_eventQueue)
        return RV_ERROR_NOT_INITIALIZED;
    const int64_t start = get_tick_count64();
    DWORD remain = 0;
    DWORD handled = 0;
    int rv = RV_OK;
    CMsgQueueBase::MsgsType batch;
    for (;;) {
        // Each pass pops at most kMsgBatch messages and learns how many remain; a pop error ends
        // the loop, and its code is returned.
        rv = m_eventQueue->PopPendingMsgsLocked(batch, kMsgBatch, &remain);
        if (rv != RV_OK)
            break;
        handled += static_cast<DWORD>(batch.size());
        m_eventQueue->ProcessMsgs(batch);
        // Stops once the queue is empty or more than 499 ms have passed since the start, so a long
        // queue is handled over several calls.
        if (get_tick_count64() - start > 499 || remain == 0) {
            rv = RV_OK;
            break;
        }
    }
    const int64_t spent = get_tick_count64() - start;
    // Logged when the drain took over 99 ms or left more than 10 messages behind.
    if (spent > 99 || remain > 10)
        QV_LOG_ERROR_THIS("handle msg too long,dwNow=" << static_cast<long long>(spent)
                                                       << ", remain=" << remain << ",nMsgSize=" << handled);
    // The rest waits behind socket events and timers.
    if (remain > 0)
        NotifyHandler(nullptr, IEventHandler::EVENTQUEUE_MASK);
    return rv;
}
