// CACEReactorSelect: the select reactor of a network thread, woken by other
// threads through a socket pair (CACEReactorNotifyPipe). Created by the thread
// manager, owned by its CReactorThread, opened and run on that thread.
#pragma once

#include <cstdint>

#include "core/base/loop/pipe_wrapper.h"
#include "core/base/loop/reactor.h"
#include "core/base/mutex_wrapper.h"

// The wake-up channel. Each record names the descriptor, the mask and the
// handler it is meant for, so that an event for a handler that went away is
// never given to the next owner of its descriptor.
class CACEReactorNotifyPipe : public IEventHandler {
public:
    struct CNotifyRecord {
        int32_t m_handle;
        int32_t m_mask;
        uint64_t m_handler; // identity of the target handler (0: none)
    };

    CACEReactorNotifyPipe() = default;
    ~CACEReactorNotifyPipe() override { Close(); }

    // Opens the socket pair and registers its read end with READ_MASK.
    int Open(CACEReactor* reactor);
    int Close();
    // Any thread. 0; RV_ERROR_NOT_INITIALIZED when closed; RV_ERROR_UNEXPECTED
    // when the record is not written whole.
    int Notify(IEventHandler* handler, IEventHandler::MASK mask);

    OS_HANDLE GetHandle() const override { return m_pipe.GetReadHandle(); }
    int OnInput(OS_HANDLE fd) override;

private:
    CPipeWrapper m_pipe;
    // Held around every write and around closing, so that no thread writes
    // into a descriptor that was closed and handed to someone else.
    CMutexWrapper m_writeMutex;
    CACEReactor* m_reactor = nullptr; // not owned
};

class CACEReactorSelect : public CACEReactor {
public:
    CACEReactorSelect();
    ~CACEReactorSelect() override;

    // On the network thread: binds, opens the table and the wake-up channel.
    int Open(CThreadWrapper* bindThread) override;
    int NotifyHandler(IEventHandler* handler, IEventHandler::MASK mask) override;
    int RunEventLoop() override;
    int StopEventLoop() override;
    int Close() override;
    // The read end of the wake-up channel (readable while a wake-up is unread).
    OS_HANDLE GetNotifyHandle() const { return m_notify.GetHandle(); }

private:
    void ProcessFdSets_i(fd_set& set, int maxFd, IEventHandler::MASK mask, int& remaining);
    void DropClosedHandles_i();

    CACEReactorNotifyPipe m_notify;
    // Handlers as they were when the sets were filled, so that a descriptor
    // that changed hands during the pass is not dispatched to the new owner.
    IEventHandler* m_selected[CEventHandlerRepository::kSlots] = {};
};
