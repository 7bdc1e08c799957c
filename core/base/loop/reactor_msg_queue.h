// CMsgQueueReactor: the message queue of a network thread. Posting wakes the
// thread's reactor when the queue turns from empty to non-empty; the reactor
// takes messages in small batches under the queue's mutex. Owned by the network
// thread (CReactorThread); posted to from any thread, popped only by the owner.
#pragma once

#include "core/base/loop/msg_queue.h"

class IACEReactor;

class CMsgQueueReactor : public CMsgQueueByMutex {
public:
    explicit CMsgQueueReactor(IACEReactor* reactor);
    ~CMsgQueueReactor() override;

    int Post(IMsg* msg, MsgPriority priority = MP_NORMAL) override;
    // Owner thread: PopPendingMsgs under the queue's mutex.
    int PopPendingMsgsLocked(MsgsType& outMsgs, DWORD maxCount, DWORD* outRemain = nullptr);
    // Owner thread: marks the queue stopped (later posts are refused and
    // ended) and ends every message it still holds, without running it.
    void StopAndEndPending() {
        SetStopped();
        DestoryPendingMsgs();
    }

private:
    IACEReactor* m_reactor; // not owned; outlives the queue
};
