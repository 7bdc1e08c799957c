/*
 * Runs a network thread's select loop and its wake-up channel. Any thread can write a fixed-size
 * record into the socket pair under the write mutex. The reactor thread reads each record in
 * OnInput and hands it to ProcessHandleEvent along with the handler it names. Each pass of
 * RunEventLoop runs the expired timers and turns the next timer delay into the select timeout. It
 * then fills the sets and saves a snapshot of the handlers, selects, and dispatches the read set
 * before the write set. StopEventLoop raises the stop flag and then writes a record naming the
 * read end, which makes select return.
 */
#include "core/base/loop/reactor_select.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>

#include "core/base/log/log_wrapper.h"
#include "core/base/loop/timer_queue.h"
#include "core/base/result_codes.h"
#include "core/base/time_value.h"

// ---- CACEReactorNotifyPipe --------------------------------------------------

int CACEReactorNotifyPipe::Open(CACEReactor* reactor) {
    QV_ASSERT(!m_reactor);
    QV_ASSERT_RETURN(reactor, RV_ERROR_INVALID_ARG);
    int rv;
    {
        CLockObjT<CMutexWrapper> guard(m_writeMutex);
        // The pair is opened under the write mutex, so a concurrent Notify sees either no write
        // end at all or a fully opened pair.
        rv = m_pipe.Open(0xFFFF);
    }
    if (rv == RV_OK) {
        // m_reactor is set before registering, so that if registering fails, Close still tries the
        // removal and then closes the pair.
        m_reactor = reactor;
        rv = reactor->RegisterHandler(this, IEventHandler::READ_MASK);
    }
    if (rv != RV_OK) {
        QV_LOG_INFO_THIS("failed");
        Close();
        return rv;
    }
    QV_LOG_INFO_THIS("read_fd=" << m_pipe.GetReadHandle() << ", write_fd=" << m_pipe.GetWriteHandle());
    return RV_OK;
}

int CACEReactorNotifyPipe::Close() {
    if (m_reactor) {
        // The read end leaves the table before the pair is closed; a closed descriptor left in the
        // table would make select fail with EBADF.
        m_reactor->RemoveHandler(this, IEventHandler::ALL_EVENTS_MASK);
        m_reactor = nullptr;
    }
    CLockObjT<CMutexWrapper> guard(m_writeMutex);
    return m_pipe.Close();
}

int CACEReactorNotifyPipe::Notify(IEventHandler* handler, IEventHandler::MASK mask) {
    // Everything under the lock, the record's descriptor included: the stop
    // record names the read end, which the reactor thread closes when its loop ends.
    CLockObjT<CMutexWrapper> guard(m_writeMutex);
    const OS_HANDLE writeEnd = m_pipe.GetWriteHandle();
    if (writeEnd == OS_INVALID_HANDLE) {
        QV_LOG_WARN_THIS("WriteHandle INVALID.");
        return RV_ERROR_NOT_INITIALIZED;
    }
    CNotifyRecord record;
    record.m_handle = OS_INVALID_HANDLE;
    if (handler) {
        // A record sent to the channel itself names its own read end, which is how OnInput
        // recognises the stop record. Any other handler's record names that handler's descriptor.
        record.m_handle = handler == this ? m_pipe.GetReadHandle() : handler->GetHandle();
        QV_ASSERT(record.m_handle != OS_INVALID_HANDLE);
    }
    record.m_mask = mask;
    // The pointer travels as an integer so the record keeps a fixed layout; OnInput turns it back
    // into the `expected` handler.
    record.m_handler = reinterpret_cast<uintptr_t>(handler);
    // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE. A partial send
    // counts as a failure just like -1 does.
    ssize_t sent = send(writeEnd, &record, sizeof(record), MSG_NOSIGNAL);
    if (sent != static_cast<ssize_t>(sizeof(record))) {
        QV_LOG_ERROR_THIS("sendCount=" << static_cast<long>(sent) << ",fd=" << writeEnd << ", err=" << errno);
        return RV_ERROR_UNEXPECTED;
    }
    return RV_OK;
}

int CACEReactorNotifyPipe::OnInput(OS_HANDLE fd) {
    const OS_HANDLE readEnd = m_pipe.GetReadHandle();
    QV_ASSERT(fd == readEnd);
    CNotifyRecord record;
    record.m_handle = OS_INVALID_HANDLE;
    record.m_mask = 0;
    record.m_handler = 0;
    // Whole records only, so that the stream never loses its framing.
    ssize_t got = recv(readEnd, &record, sizeof(record), MSG_WAITALL);
    // A short or failed read is logged and the record is dropped. OnInput returns 0 on every path.
    if (got != static_cast<ssize_t>(sizeof(record))) {
        QV_LOG_ERROR_THIS("readResult=" << static_cast<long>(got) << ",fd=" << readEnd << ",err=" << errno);
        return 0;
    }
    if (record.m_handle == readEnd)
        return 0; // the stop record: waking select was all it had to do
    if (!m_reactor) {
        QV_ASSERT_LOG_("m_reactor");
        return 0;
    }
    m_reactor->ProcessHandleEvent(
        record.m_handle, record.m_mask, 0, TRUE,
        reinterpret_cast<const IEventHandler*>(static_cast<uintptr_t>(record.m_handler)));
    return 0;
}

// ---- CACEReactorSelect ------------------------------------------------------

CACEReactorSelect::CACEReactorSelect() : CACEReactor(1) {}

CACEReactorSelect::~CACEReactorSelect() {
    Close();
}

int CACEReactorSelect::Open(CThreadWrapper* bindThread) {
    int rv = CACEReactor::Open(bindThread);
    if (rv == RV_OK)
        rv = m_notify.Open(this);
    if (rv != RV_OK) {
        if (rv != RV_ERROR_ALREADY_INITIALIZED) // an open reactor stays open
            Close();
        QV_LOG_ERROR_THIS("CACEReactorSelect::Open, failed! rv=" << rv);
        return rv;
    }
    // The reactor is marked started only once both the table and the wake-up channel are open.
    SetStartFlag();
    QV_LOG_INFO_THIS("CACEReactorSelect::Open()");
    return RV_OK;
}

int CACEReactorSelect::NotifyHandler(IEventHandler* handler, IEventHandler::MASK mask) {
    return m_notify.Notify(handler, mask);
}

int CACEReactorSelect::StopEventLoop() {
    // The flag is raised before the record is written, so when select returns the loop's while
    // test already sees it.
    SetStopFlag();
    m_notify.Notify(&m_notify, IEventHandler::NULL_MASK);
    return RV_OK;
}

int CACEReactorSelect::Close() {
    m_notify.Close();
    return CACEReactor::Close();
}

void CACEReactorSelect::DropClosedHandles_i() {
    // A handler closed its socket without removing it: select fails with EBADF
    // on every pass until the entry goes, so drop it and tell its handler.
    for (int fd = 0; fd < CEventHandlerRepository::kSlots; ++fd) {
        CEventHandlerRepository::CElement* slot = m_repository.Find(fd);
        if (!slot || slot->IsCleared())
            continue;
        // F_GETFD fails with EBADF only when the descriptor is no longer open, so it probes each
        // slot without touching the socket.
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            QV_LOG_ERROR_THIS("closed descriptor still registered, fd=" << fd);
            RemoveHandleWithoutFinding_i(fd, *slot,
                                         IEventHandler::ALL_EVENTS_MASK | IEventHandler::SHOULD_CALL_MASK);
        }
    }
}

int CACEReactorSelect::RunEventLoop() {
    if (IsFlagStopped() || !m_timerQueue)
        return RV_OK;
    static const CTimeValueWrapper kLongWait(2, 0);
    while (!IsFlagStopped()) {
        CTimeValueWrapper wait = CTimeValueWrapper::s_max;
        m_timerQueue->CheckExpire(&wait);
        timeval timeout;
        // The timeout is clamped. A delay of 2 s or more becomes 1 s. Otherwise the microsecond
        // part is raised to at least 40000, so a delay of 0.01 s waits 0.04 s and a delay of 1.01
        // s waits 1.04 s.
        if (wait >= kLongWait) {
            timeout.tv_sec = 1;
            timeout.tv_usec = 0;
        } else {
            timeout.tv_sec = static_cast<time_t>(wait.GetSec());
            timeout.tv_usec = wait.GetUsec() < 40000 ? 40000 : wait.GetUsec();
        }
        fd_set readSet, writeSet, exceptSet;
        FD_ZERO(&readSet);
        FD_ZERO(&writeSet);
        FD_ZERO(&exceptSet);
        // m_selected receives each slot's handler as it is now, and ProcessFdSets_i compares
        // against it. The asserted maxFd relies on the wake-up read end being registered.
        const int maxFd = m_repository.FillFdSets(readSet, writeSet, exceptSet, m_selected);
        QV_ASSERT(maxFd >= 0);
        int ready = select(maxFd + 1, &readSet, &writeSet, &exceptSet, &timeout);
        // On a timeout the loop goes straight to the next pass, where the timers are checked
        // again.
        if (ready == 0)
            continue;
        if (ready < 0) {
            int err = errno;
            if (err == EINTR)
                continue;
            QV_LOG_ERROR_THIS("CACEReactorSelect::RunEventLoop, select() failed! nMaxFd="
                              << maxFd << " err=" << err << ",reason=" << strerror(err));
            if (err == EBADF)
                DropClosedHandles_i();
            continue;
        }
        // remaining starts at select's count, and each dispatch lowers it. Once every ready
        // descriptor has been dispatched from the read set, the write set is not scanned at all.
        int remaining = ready;
        ProcessFdSets_i(readSet, maxFd,
                        IEventHandler::ACCEPT_MASK | IEventHandler::CONNECT_MASK | IEventHandler::READ_MASK,
                        remaining);
        if (remaining > 0)
            ProcessFdSets_i(writeSet, maxFd, IEventHandler::CONNECT_MASK | IEventHandler::WRITE_MASK,
                            remaining);
    }
    return RV_OK;
}

void CACEReactorSelect::ProcessFdSets_i(fd_set& set, int maxFd, IEventHandler::MASK mask, int& remaining) {
    for (int fd = 0; fd <= maxFd; ++fd) {
        if (!FD_ISSET(fd, &set))
            continue;
        CEventHandlerRepository::CElement* slot = m_repository.Find(fd);
        // The descriptor changed hands during this pass: the readiness was the old owner's.
        if (!slot || slot->IsCleared() || slot->m_handler != m_selected[fd])
            continue;
        // Only dispatched descriptors count down. A skipped stale descriptor leaves remaining
        // above zero, so the write pass still runs.
        --remaining;
        ProcessHandleEvent(fd, mask, 0, FALSE);
    }
}
