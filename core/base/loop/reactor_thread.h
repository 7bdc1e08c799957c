// CReactorThread: a network thread. Owns a reactor, a message queue that wakes
// it and a timer queue; its body is the reactor's event loop. Created, joined
// and destroyed by the thread manager; reached by other threads only through
// its message queue and Stop.
#pragma once

#include <memory>

#include "core/base/loop/thread_wrapper.h"

class CMsgQueueReactor;

class CReactorThread : public CThreadWrapper {
public:
    CReactorThread();
    ~CReactorThread() override;

    // Before Create; takes ownership. RV_ERROR_ALREADY_INITIALIZED when a reactor
    // is set, RV_ERROR_INVALID_ARG for null.
    int Initialize(IACEReactor* reactor);
    int Create(CThreadManager::ThreadType type, CThreadManager::ThreadFlag flag = CThreadManager::TF_JOINABLE,
               int cpu = -1) override;
    // Any thread: sets the stop flag and stops the loop; does not wait.
    int Stop(CTimeValueWrapper* timeout = nullptr) override;
    void OnThreadInit() override;
    void OnThreadRun() override;
    // Stops the message queue and ends what it holds. The queues themselves
    // stay until the object goes, so a late Post is refused, not a crash.
    void OnRelease() override;
    // The balancer's count for this thread; RV_ERROR_NOT_FOUND when it does not know it.
    int GetThreadLoad(DWORD& outLoad) override;
    IMsgQueue* GetMsgQueue() override;
    IACEReactor* GetReactor() override { return m_reactor.get(); }
    ITimerQueue* GetTimerQueue() override;

private:
    void CreateTimerAndEventQueue();
    int OpenReactor();

    std::unique_ptr<IACEReactor> m_reactor;
    std::unique_ptr<CMsgQueueReactor> m_eventQueue;
    std::unique_ptr<COrderedListTimerQueue> m_timerQueue;
    int m_openResult = 0; // written by the new thread before its creator goes on
};
