#include "core/base/loop/deferred_delete.h"

#include "core/base/loop/thread_manager.h"
#include "core/base/loop/thread_wrapper.h"

namespace qv_deferred {

ITimerQueue* CurrentTimerQueue() {
    // Peek, not Instance: releasing on an unknown thread must not create the core.
    CThreadManager* manager = CThreadManager::Peek();
    CThreadWrapper* current = manager ? manager->GetCurrentThread() : nullptr;
    return current ? current->GetTimerQueue() : nullptr;
}

bool CurrentThreadRunsNoMoreTimers() {
    CThreadManager* manager = CThreadManager::Peek();
    CThreadWrapper* current = manager ? manager->GetCurrentThread() : nullptr;
    return current && current->RunsNoMoreTimers();
}

IMsgQueue* MsgQueueOf(CThreadWrapper* thread) {
    return thread ? thread->GetMsgQueue() : nullptr;
}

} // namespace qv_deferred
