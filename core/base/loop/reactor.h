// The reactor of a network thread. IACEReactor is the interface, CACEReactor
// the common part (handler table, dispatch of socket events and of the queued
// messages); CACEReactorSelect (reactor_select.h) is the one concrete kind.
// Everything but NotifyHandler/StopEventLoop runs on the thread that opened it.
#pragma once

#include <sys/select.h>

#include <memory>

#include "core/base/base_types.h"
#include "core/base/loop/event_handler.h"
#include "core/base/stop_flag.h"
#include "core/base/thread_identity.h"

class CThreadWrapper;
class CMsgQueueReactor;
class CTimerQueueBase;

class IACEReactor {
public:
    virtual int Open(CThreadWrapper* bindThread) = 0;
    virtual int RegisterHandler(IEventHandler* handler, IEventHandler::MASK mask) = 0;
    virtual int RemoveHandler(IEventHandler* handler, IEventHandler::MASK mask) = 0;
    // Any thread: queues an event for the reactor's thread (null handler: the
    // message queue).
    virtual int NotifyHandler(IEventHandler* handler, IEventHandler::MASK mask) = 0;
    virtual int RunEventLoop() = 0;
    // Any thread: the loop ends after its current pass.
    virtual int StopEventLoop() = 0;
    virtual int Close() = 0;
    virtual ~IACEReactor() = default;
};

// The handler table: one slot per descriptor that select can watch. A
// descriptor at or above FD_SETSIZE cannot go into an fd_set without writing
// out of bounds, so the table simply has no slot for it.
class CEventHandlerRepository {
public:
    enum { kSlots = FD_SETSIZE };

    struct CElement {
        IEventHandler* m_handler = nullptr;
        IEventHandler::MASK m_mask = IEventHandler::NULL_MASK;
        BOOL IsCleared() const { return m_handler == nullptr; }
    };

    int Open();  // RV_ERROR_ALREADY_INITIALIZED when already open
    int Close(); // always 0
    BOOL IsOpen() const { return m_handlers != nullptr; }
    BOOL IsVaildHandle(OS_HANDLE fd) const { return m_handlers && fd >= 0 && fd < m_count; }
    // Null for a descriptor without a slot.
    CElement* Find(OS_HANDLE fd) { return IsVaildHandle(fd) ? &m_handlers[fd] : nullptr; }
    // 0 new, RV_ERROR_FOUND replaced, RV_ERROR_INVALID_ARG no slot or a cleared element.
    int Bind(OS_HANDLE fd, const CElement& element);
    int UnBind(OS_HANDLE fd);
    // Fills the sets from the slots' descriptors; the highest one, or -1.
    // With a snapshot array (kSlots entries), records each slot's handler.
    int FillFdSets(fd_set& readSet, fd_set& writeSet, fd_set& exceptSet, IEventHandler** snapshot = nullptr);
    int SetRlimit(int resource, int value, int& out) {
        out = value;
        return 0;
    }

private:
    std::unique_ptr<CElement[]> m_handlerStore;
    CElement* m_handlers = nullptr;
    int m_count = 0;
    int m_highest = -1; // no slot above it is bound
};

class CACEReactor : public IACEReactor, public CStopFlag {
public:
    explicit CACEReactor(int kind);
    ~CACEReactor() override;

    // Binds to the calling thread and its queues, opens the table. RV_ERROR_INVALID_ARG null
    // thread; RV_ERROR_NOT_INITIALIZED thread without a timer queue or a reactor message queue;
    // RV_ERROR_ALREADY_INITIALIZED already open.
    int Open(CThreadWrapper* bindThread) override;
    // 0 new or unchanged; RV_ERROR_FOUND replaced (the new bits replace the old);
    // RV_ERROR_INVALID_ARG null handler, no event bits, or a descriptor without a slot.
    int RegisterHandler(IEventHandler* handler, IEventHandler::MASK mask) override;
    // 0 unbound (or nothing changed); RV_ERROR_FOUND bits remain; RV_ERROR_NOT_FOUND nothing
    // registered; RV_ERROR_INVALID_ARG bad arguments; RV_ERROR_NOT_INITIALIZED no table. Never calls OnClose.
    int RemoveHandler(IEventHandler* handler, IEventHandler::MASK mask) override;
    int Close() override;

    virtual int GetPendingEventsCount();
    virtual int OnHandleRemoved(OS_HANDLE fd) { return 0; }
    virtual int OnHandleRegister(OS_HANDLE fd, IEventHandler::MASK mask, const IEventHandler* handler) {
        return 0;
    }

    // Dispatches one event. `notified`: it came through the wake-up channel;
    // then `expected` is the handler it was meant for (a descriptor closed and
    // reused meanwhile belongs to someone else, who gets nothing).
    int ProcessHandleEvent(OS_HANDLE fd, IEventHandler::MASK mask, int reason, BOOL notified,
                           const IEventHandler* expected = nullptr);

protected:
    int RemoveHandleWithoutFinding_i(OS_HANDLE fd, CEventHandlerRepository::CElement element,
                                     IEventHandler::MASK mask);
    // Runs queued messages in batches of kMsgBatch for about 500 ms at most.
    int ProcessMsgQueue_i(IEventHandler::MASK mask);
    enum { kMsgBatch = 10 };

    int m_kind;
    CEnsureSingleThread m_est;
    CMsgQueueReactor* m_eventQueue = nullptr; // not owned
    CTimerQueueBase* m_timerQueue = nullptr;  // not owned
    CThreadWrapper* m_thread = nullptr;       // not owned
    CEventHandlerRepository m_repository;     // reactor thread only
};
