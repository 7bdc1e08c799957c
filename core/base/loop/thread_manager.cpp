#include "core/base/loop/thread_manager.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "core/base/log/log_wrapper.h"
#include "core/base/loop/reactor_select.h"
#include "core/base/loop/reactor_thread.h"
#include "core/base/loop/thread_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/singleton.h"

std::atomic<CThreadManager*> CThreadManager::s_threadManagerOnlyOne{nullptr};
std::atomic<WORD> CThreadManager::s_nNetThreadNumber{1};

namespace {

void DestroyAtExit() {
    CThreadManager::Destroy();
}

} // namespace

CThreadManager::CThreadManager() {
    QV_ASSERT(!s_threadManagerOnlyOne.load());
    // Visible at once: the threads started by Initialize reach it through Instance.
    s_threadManagerOnlyOne.store(this, std::memory_order_release);
}

CThreadManager::~CThreadManager() {
    Release(nullptr);
}

CThreadManager* CThreadManager::Peek() {
    return s_threadManagerOnlyOne.load(std::memory_order_acquire);
}

CThreadManager* CThreadManager::Instance() {
    CThreadManager* manager = s_threadManagerOnlyOne.load(std::memory_order_acquire);
    if (manager)
        return manager;
    manager = new CThreadManager();
    int rv = manager->Initialize();
    if (rv != RV_OK) {
        delete manager;
        s_threadManagerOnlyOne.store(nullptr, std::memory_order_release);
        return nullptr;
    }
    // Once per process: re-initialised managers share the handler.
    static std::once_flag s_atexitOnce;
    std::call_once(s_atexitOnce, [] {
        if (atexit(&DestroyAtExit) != 0)
            QV_LOG_ERROR("CThreadManager::Instance, atexit() failed. err=" << errno);
    });
    return manager;
}

void CThreadManager::Destroy() {
    CThreadManager* manager = s_threadManagerOnlyOne.load(std::memory_order_acquire);
    if (!manager)
        return;
    QV_LOG_INFO("");
    if (manager->IsOnMainThread()) {
        // Still reachable while it releases: singletons and threads that end
        // now may ask for it.
        delete manager;
        s_threadManagerOnlyOne.store(nullptr, std::memory_order_release);
        return;
    }
    // Another thread, typically one that called exit() while the main task
    // thread may still be pumping: no core thread may run while the process
    // tears its statics down, but the objects stay for the main task thread.
    manager->StopAndJoinForExit();
}

int CThreadManager::SetNetThreadNum(WORD size) {
    QV_LOG_INFO("inNetPoolSize=" << size);
    if (size == 0xFFFF) {
        long online = sysconf(_SC_NPROCESSORS_ONLN);
        size = static_cast<WORD>(online > 0 && online < 0xFFFF ? online : 1);
    }
    if (size == 0)
        return RV_ERROR_INVALID_ARG;
    s_nNetThreadNumber.store(size);
    return RV_OK;
}

BOOL CThreadManager::IsOnMainThread() const {
    CTaskWrapper* main = GetMainThread();
    // Without a main thread (a failed start) the releasing caller is the one
    // that tried to start it.
    return !main || IsEqualCurrentThread(main->GetId());
}

int CThreadManager::Initialize() {
    if (m_initialized) {
        QV_LOG_WARN_THIS("already initialized!");
        return RV_ERROR_ALREADY_INITIALIZED;
    }
    m_initialized = TRUE;
    ResetTickCountBase();
    m_cpuNumber = 1;

    CTaskWrapper* main = new CTaskWrapper();
    int rv = main->Create(TT_MAIN, TF_JOINABLE, -1);
    if (rv != RV_OK) {
        main->Destory(rv);
        Release(nullptr);
        return rv;
    }
    // The main thread is set up before the pool starts, so that it owns its
    // queues and Release can always find it.
    main->OnThreadInit();
    m_mainThread.store(main, std::memory_order_release);

    rv = CreateNetworkThreadPool(s_nNetThreadNumber.load());
    if (rv != RV_OK) {
        Release(nullptr);
        return rv;
    }
    return RV_OK;
}

IACEReactor* CThreadManager::CreateNetworkReactor() {
    return new CACEReactorSelect();
}

int CThreadManager::CreateNetworkThreadPool(WORD count, WORD /*unused*/) {
    for (WORD i = 0; i < count; ++i) {
        IACEReactor* reactor = CreateNetworkReactor();
        int cpu = GetFreeCpu();
        CThreadWrapper* thread = nullptr;
        int rv = CreateReactorThread(TT_NETWORK, reactor, cpu, thread);
        if (rv != RV_OK)
            return rv;
        {
            CLockObjT<CMutexWrapper> guard(m_registryMutex);
            m_networkThreads[thread->GetId()] = thread;
        }
        if (!m_defaultNetworkThread.load()) {
            m_defaultNetworkThread.store(thread, std::memory_order_release);
            QV_LOG_INFO_THIS("default network threadid =" << reinterpret_cast<const void*>(thread->GetId())
                                                          << ",nAttachCPus=" << cpu);
        } else {
            QV_LOG_INFO_THIS("network thread=" << reinterpret_cast<const void*>(thread->GetId())
                                               << ",nAttachCPus=" << cpu);
        }
    }
    return RV_OK;
}

int CThreadManager::CreateReactorThread(ThreadType type, IACEReactor* reactor, int cpu,
                                        CThreadWrapper*& outThread) {
    if (!reactor)
        return RV_ERROR_INVALID_ARG;
    CReactorThread* thread = new CReactorThread();
    int rv = thread->Initialize(reactor);
    if (rv != RV_OK) {
        delete thread;
        delete reactor; // never owned by the thread
        return rv;
    }
    rv = thread->Create(type, TF_JOINABLE, cpu);
    if (rv != RV_OK) {
        delete thread;
        return rv;
    }
    outThread = thread;
    QV_LOG_INFO_THIS("threadid=" << reinterpret_cast<const void*>(thread->GetId()));
    return RV_OK;
}

int CThreadManager::CreateTaskThread(CThreadWrapper*& outThread, bool withTimers, ThreadFlag flag, int cpu) {
    QV_ASSERT(!outThread);
    if (cpu == -1)
        cpu = GetFreeCpu();
    CThreadWrapper* thread = withTimers ? static_cast<CThreadWrapper*>(new CTaskWrapper())
                                        : static_cast<CThreadWrapper*>(new CMsgQueueTask());
    int rv = thread->Create(TT_TASK, flag, cpu);
    if (rv != RV_OK) {
        thread->Destory(rv);
        return rv;
    }
    outThread = thread;
    QV_LOG_INFO_THIS("threadid=" << reinterpret_cast<const void*>(thread->GetId()) << ", nAttachCPU=" << cpu);
    return RV_OK;
}

int CThreadManager::RegisterThread(CThreadWrapper* thread) {
    QV_ASSERT_RETURN(thread, RV_ERROR_INVALID_ARG);
    ThreadMap* map = nullptr;
    if (thread->GetType() == TT_NETWORK)
        map = &m_networkThreads;
    else if (thread->GetType() == TT_TASK)
        map = &m_taskThreads;
    if (!map)
        return RV_OK;
    CLockObjT<CMutexWrapper> guard(m_registryMutex);
    if (!map->emplace(thread->GetId(), thread).second) {
        QV_ASSERT(FALSE);
        return RV_ERROR_FOUND;
    }
    return RV_OK;
}

int CThreadManager::UnregisterThread(CThreadWrapper* thread) {
    QV_ASSERT_RETURN(thread, RV_ERROR_INVALID_ARG);
    QV_LOG_INFO_THIS("thread id=" << reinterpret_cast<const void*>(thread->GetId())
                                  << ", inThread=" << static_cast<const void*>(thread)
                                  << ", type=" << static_cast<int>(thread->GetType()));
    ThreadMap* map = nullptr;
    if (thread->GetType() == TT_NETWORK)
        map = &m_networkThreads;
    else if (thread->GetType() == TT_TASK)
        map = &m_taskThreads;
    else if (thread->GetType() == TT_MAIN)
        return RV_OK;
    if (!map)
        return RV_ERROR_NOT_FOUND;
    CLockObjT<CMutexWrapper> guard(m_registryMutex);
    auto it = map->find(thread->GetId());
    // Only this object's own entry: a handle may have been reused by a newer thread.
    if (it == map->end() || it->second != thread)
        return RV_ERROR_NOT_FOUND;
    map->erase(it);
    if (m_exiting) {
        m_heldForExit.push_back(thread);
        return RV_ERROR_PENDING;
    }
    return RV_OK;
}

CThreadWrapper* CThreadManager::GetCurrentThread() {
    QV_THREAD_ID self = GetCurrentThreadId();
    CTaskWrapper* main = GetMainThread();
    if (main && IsThreadEqual(main->GetId(), self))
        return main;
    CLockObjT<CMutexWrapper> guard(m_registryMutex);
    auto it = m_networkThreads.find(self);
    if (it != m_networkThreads.end())
        return it->second;
    it = m_taskThreads.find(self);
    if (it != m_taskThreads.end())
        return it->second;
    return nullptr;
}

CThreadWrapper* CThreadManager::GetNetworkThread(QV_THREAD_ID id) {
    CLockObjT<CMutexWrapper> guard(m_registryMutex);
    auto it = m_networkThreads.find(id);
    if (it == m_networkThreads.end()) {
        QV_LOG_INFO_THIS("can't find thread=" << reinterpret_cast<const void*>(id)
                                              << ", size=" << static_cast<unsigned>(m_networkThreads.size()));
        return nullptr;
    }
    QV_LOG_INFO_THIS("find thread=" << reinterpret_cast<const void*>(id));
    return it->second;
}

int CThreadManager::GetNetworkThreadList(std::list<CThreadWrapper*>& outThreads) {
    QV_ASSERT(outThreads.empty());
    CLockObjT<CMutexWrapper> guard(m_registryMutex);
    for (const auto& entry : m_networkThreads)
        outThreads.push_back(entry.second);
    return RV_OK;
}

int CThreadManager::GetFreeCpu() const {
    return -1;
}

int CThreadManager::GetThreadCpu(QV_THREAD_ID /*id*/) const {
    return 0;
}

void CThreadManager::SnapshotThreads(std::vector<CThreadWrapper*>& tasks,
                                     std::vector<CThreadWrapper*>& networks) {
    CLockObjT<CMutexWrapper> guard(m_registryMutex);
    for (const auto& entry : m_taskThreads)
        tasks.push_back(entry.second);
    for (const auto& entry : m_networkThreads)
        networks.push_back(entry.second);
}

int CThreadManager::StopAllThreads(CTimeValueWrapper* timeout) {
    if (!IsOnMainThread()) {
        QV_ASSERT_LOG_("IsThreadEqual(m_mainThread->GetId(), GetCurrentThreadId())");
        return RV_ERROR_FAILURE;
    }
    // Stops of task threads wait for them: never under the registry lock.
    std::vector<CThreadWrapper*> tasks, networks;
    SnapshotThreads(tasks, networks);
    for (CThreadWrapper* thread : tasks)
        thread->Stop(timeout);
    for (CThreadWrapper* thread : networks)
        thread->Stop(timeout);
    return RV_OK;
}

int CThreadManager::JoinAllThreads() {
    if (!IsOnMainThread()) {
        QV_ASSERT_LOG_("IsThreadEqual(m_mainThread->GetId(), GetCurrentThreadId())");
        return RV_ERROR_FAILURE;
    }
    std::vector<CThreadWrapper*> tasks, networks;
    SnapshotThreads(tasks, networks);
    for (CThreadWrapper* thread : tasks)
        thread->Join();
    for (CThreadWrapper* thread : networks)
        thread->Join();
    return RV_OK;
}

void CThreadManager::StopAndJoinForExit() {
    {
        // From here a thread destroyed by its owner on another thread stays
        // alive: the loops below hold its pointer.
        CLockObjT<CMutexWrapper> guard(m_registryMutex);
        m_exiting = TRUE;
    }
    std::vector<CThreadWrapper*> tasks, networks;
    SnapshotThreads(tasks, networks);
    // Stop of the calling thread itself runs inline; its Join answers RV_ERROR_FAILURE.
    for (CThreadWrapper* thread : tasks)
        thread->Stop(nullptr);
    for (CThreadWrapper* thread : networks)
        thread->Stop(nullptr);
    for (CThreadWrapper* thread : tasks)
        thread->Join();
    for (CThreadWrapper* thread : networks)
        thread->Join();
}

int CThreadManager::Release(CTimeValueWrapper* timeout) {
    if (!m_initialized)
        return RV_OK;
    if (!IsOnMainThread()) {
        QV_ASSERT_LOG_("IsThreadEqual(m_mainThread->GetId(), GetCurrentThreadId())");
        return RV_ERROR_FAILURE;
    }
    QV_LOG_INFO_THIS("");
    StopAllThreads(timeout);
    JoinAllThreads();
    QV_LOG_INFO_THIS("");
    // The main task thread is never run to its end, so messages may still wait
    // in its queue (a transport's disconnect posted just before the exit).
    // Ending them releases objects that reach their network thread: that
    // must happen before any thread object is freed.
    // Its timers end first, so that what the ended messages release is
    // deleted at once rather than on a beat that never comes.
    if (CTaskWrapper* main = GetMainThread()) {
        main->EndTimers();
        main->EndPendingMsgs();
    }
    // No core thread runs now: the singletons (among them the network thread
    // records) go before the threads they describe.
    CCleanBase::CleanAll();
    QV_LOG_INFO_THIS("");
    ThreadMap tasks, networks;
    {
        CLockObjT<CMutexWrapper> guard(m_registryMutex);
        tasks.swap(m_taskThreads);
        networks.swap(m_networkThreads);
    }
    for (auto& entry : tasks)
        entry.second->Destory(0);
    m_defaultNetworkThread.store(nullptr, std::memory_order_release);
    for (auto& entry : networks)
        entry.second->Destory(0);
    QV_LOG_INFO_THIS("");
    if (CTaskWrapper* main = GetMainThread()) {
        m_mainThread.store(nullptr, std::memory_order_release);
        main->Destory(0);
    }
    m_initialized = FALSE;
    return RV_OK;
}
