// CThreadManager: the core's one registry and factory of threads. The first
// Instance() adopts the calling thread as the main task thread (pumped by hand
// with HeartBeat) and starts the network pool; task threads are made on demand.
// Lookups may come from any thread; Release/StopAllThreads/JoinAllThreads only
// from the main task thread. Destroy() stops, joins and frees everything.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <vector>

#include "core/base/base_types.h"
#include "core/base/mutex_wrapper.h"
#include "core/base/thread_identity.h"
#include "core/base/time_value.h"

class CThreadWrapper;
class CTaskWrapper;
class IACEReactor;

class CThreadManager {
public:
    enum ThreadType { TT_MAIN = 0, TT_NETWORK = 1, TT_TASK = 2 };
    enum ThreadFlag { TF_JOINABLE = 1, TF_DETACHED = 2 };

    // The manager, created and initialised on the first call (on the thread
    // that is to pump the core). Null when initialisation failed.
    static CThreadManager* Instance();
    // The manager when one exists; never creates one.
    static CThreadManager* Peek();
    // Tears the manager down: on its main task thread every thread is stopped,
    // joined and destroyed, every singleton cleaned and the manager deleted, so
    // the next Instance() starts afresh. On another thread (a process exiting
    // from elsewhere) the task and network threads are stopped and joined, and
    // the objects are left in place for the main task thread, which may still
    // be running. Also the process-exit handler.
    static void Destroy();

    // Pool size for the next Initialize; 0xFFFF = processors online; 0 -> RV_ERROR_INVALID_ARG.
    static int SetNetThreadNum(WORD size);

    int Initialize();
    int CreateNetworkThreadPool(WORD count, WORD unused = 0);
    static IACEReactor* CreateNetworkReactor();
    int CreateReactorThread(ThreadType type, IACEReactor* reactor, int cpu, CThreadWrapper*& outThread);
    // A CTaskWrapper with timers, else a CMsgQueueTask. Owners end it with
    // Stop, Join, Destory(0).
    int CreateTaskThread(CThreadWrapper*& outThread, bool withTimers = false, ThreadFlag flag = TF_JOINABLE,
                         int cpu = -1);

    // Called by CThreadWrapper::Create / Destory. While a process exit stops
    // and joins the threads from its list, unregistering answers
    // RV_ERROR_PENDING: the exit may still use the object, so it is held here
    // to the process end instead of being deleted.
    int RegisterThread(CThreadWrapper* thread);
    int UnregisterThread(CThreadWrapper* thread);

    // The calling thread's object, or null for a thread the core does not know.
    CThreadWrapper* GetCurrentThread();
    CThreadWrapper* GetNetworkThread(QV_THREAD_ID id);
    int GetNetworkThreadList(std::list<CThreadWrapper*>& outThreads);
    CTaskWrapper* GetMainThread() const { return m_mainThread.load(std::memory_order_acquire); }
    CThreadWrapper* GetDefaultNetworkThread() const {
        return m_defaultNetworkThread.load(std::memory_order_acquire);
    }

    int GetFreeCpu() const;
    int GetFreeCodecCPU() const { return GetFreeCpu(); }
    int GetThreadCpu(QV_THREAD_ID id) const;
    int GetThreadCpu() const { return 0; }

    // Main task thread only (RV_ERROR_FAILURE elsewhere). The main thread is not stopped.
    int StopAllThreads(CTimeValueWrapper* timeout = nullptr);
    int JoinAllThreads();
    // Main task thread only: stops, joins and destroys every thread and cleans
    // every singleton. Returns 0.
    int Release(CTimeValueWrapper* timeout = nullptr);

    ~CThreadManager();
    CThreadManager(const CThreadManager&) = delete;
    CThreadManager& operator=(const CThreadManager&) = delete;

private:
    CThreadManager();
    typedef std::map<QV_THREAD_ID, CThreadWrapper*> ThreadMap;

    // Stops and joins task then network threads without the main-thread check,
    // skipping the calling thread (process exit from a core thread).
    void StopAndJoinForExit();
    // Copies of the registered task and network threads, taken under the registry lock.
    void SnapshotThreads(std::vector<CThreadWrapper*>& tasks, std::vector<CThreadWrapper*>& networks);
    BOOL IsOnMainThread() const;

    BOOL m_initialized = FALSE; // main task thread only
    mutable CMutexWrapper m_registryMutex;
    ThreadMap m_networkThreads;                 // guarded by m_registryMutex
    ThreadMap m_taskThreads;                    // guarded by m_registryMutex
    BOOL m_exiting = FALSE;                     // guarded by m_registryMutex
    std::vector<CThreadWrapper*> m_heldForExit; // guarded by m_registryMutex
    std::atomic<CTaskWrapper*> m_mainThread{nullptr};
    std::atomic<CThreadWrapper*> m_defaultNetworkThread{nullptr};
    int m_cpuNumber = 1; // no thread is ever bound to a processor

    static std::atomic<CThreadManager*> s_threadManagerOnlyOne;
    static std::atomic<WORD> s_nNetThreadNumber;
};
