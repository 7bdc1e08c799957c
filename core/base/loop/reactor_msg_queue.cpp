#include "core/base/loop/reactor_msg_queue.h"

#include "core/base/log/log_wrapper.h"
#include "core/base/loop/reactor.h"
#include "core/base/result_codes.h"

CMsgQueueReactor::CMsgQueueReactor(IACEReactor* reactor) : m_reactor(reactor) {
    QV_ASSERT(reactor != NULL);
}

CMsgQueueReactor::~CMsgQueueReactor() = default;

int CMsgQueueReactor::Post(IMsg* msg, MsgPriority /*priority*/) {
    DWORD before = 0;
    int rv = PostCounted(msg, before);
    // One wake-up per turn from empty to non-empty; the reactor re-wakes
    // itself while it leaves messages behind.
    if (rv == RV_OK && before == 0 && m_reactor)
        m_reactor->NotifyHandler(nullptr, IEventHandler::EVENTQUEUE_MASK);
    return rv;
}

int CMsgQueueReactor::PopPendingMsgsLocked(MsgsType& outMsgs, DWORD maxCount, DWORD* outRemain) {
    // The pop takes the queue's mutex itself: one acquisition per batch. A
    // second, nested hold here doubled the owner's lock traffic against
    // every posting thread.
    return PopPendingMsgs(outMsgs, maxCount, outRemain);
}
