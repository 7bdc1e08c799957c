#include "core/base/loop/reactor_thread.h"

#include "core/base/log/log_wrapper.h"
#include "core/base/loop/network_thread_manager.h"
#include "core/base/loop/reactor.h"
#include "core/base/loop/reactor_msg_queue.h"
#include "core/base/loop/timer_queue.h"
#include "core/base/result_codes.h"
#include "core/base/singleton.h"

CReactorThread::CReactorThread() = default;

CReactorThread::~CReactorThread() {
    // Queues first: the event queue wakes the reactor it points at.
    m_eventQueue.reset();
    m_timerQueue.reset();
    m_reactor.reset();
}

int CReactorThread::Initialize(IACEReactor* reactor) {
    if (m_reactor) {
        QV_ASSERT_LOG_("!m_reactor");
        return RV_ERROR_ALREADY_INITIALIZED;
    }
    QV_ASSERT_RETURN(reactor, RV_ERROR_INVALID_ARG);
    m_reactor.reset(reactor);
    return RV_OK;
}

void CReactorThread::CreateTimerAndEventQueue() {
    QV_ASSERT(!m_eventQueue);
    QV_ASSERT(!m_timerQueue);
    if (!m_eventQueue)
        m_eventQueue.reset(new CMsgQueueReactor(m_reactor.get()));
    if (!m_timerQueue)
        m_timerQueue.reset(new COrderedListTimerQueue());
}

int CReactorThread::OpenReactor() {
    CreateTimerAndEventQueue();
    int rv = m_reactor->Open(this);
    if (rv != RV_OK)
        QV_LOG_ERROR_THIS("m_reactor->Open() failed! rv=" << rv);
    return rv;
}

int CReactorThread::Create(CThreadManager::ThreadType type, CThreadManager::ThreadFlag flag, int cpu) {
    int rv = CThreadWrapper::Create(type, flag, cpu);
    if (rv != RV_OK)
        return rv;
    if (type == CThreadManager::TT_MAIN)
        return OpenReactor();
    if (m_openResult != RV_OK) {
        // A thread whose reactor did not open runs no loop: it has ended or is
        // ending, and nothing placed on it would ever run.
        Join();
        return m_openResult;
    }
    return RV_OK;
}

void CReactorThread::OnThreadInit() {
    if (!m_reactor) {
        QV_ASSERT_LOG_("m_reactor");
        return;
    }
    if (GetType() == CThreadManager::TT_MAIN)
        return;
    m_openResult = OpenReactor();
    QV_ASSERT(m_openResult == RV_OK);
}

void CReactorThread::OnThreadRun() {
    if (!m_reactor) {
        QV_ASSERT_LOG_("m_reactor");
        return;
    }
    QV_LOG_INFO_THIS("Begin.");
    m_reactor->RunEventLoop();
    // Before the pending messages are ended: what they release is then
    // deleted at once instead of waiting for a turn that never comes.
    FireDueAndEndTimers(m_timerQueue.get());
    m_reactor->Close();
    OnRelease();
    QV_LOG_INFO_THIS("End.");
}

int CReactorThread::Stop(CTimeValueWrapper* /*timeout*/) {
    if (!m_reactor) {
        QV_ASSERT_LOG_("m_reactor");
        return RV_ERROR_NOT_INITIALIZED;
    }
    SetStopFlagOfThread();
    return m_reactor->StopEventLoop();
}

void CReactorThread::OnRelease() {
    if (m_eventQueue)
        m_eventQueue->StopAndEndPending();
}

int CReactorThread::GetThreadLoad(DWORD& outLoad) {
    return CSingletonT<CNetworkThreadManager>::Instance()->GetThreadLoad(GetId(), outLoad);
}

IMsgQueue* CReactorThread::GetMsgQueue() {
    return m_eventQueue.get();
}

ITimerQueue* CReactorThread::GetTimerQueue() {
    return m_timerQueue.get();
}
