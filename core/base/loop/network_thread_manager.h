// CNetworkThreadManager: the process-wide placement of connections on network
// threads (calling thread, least loaded, or the thread bound to a group id) and
// the load count and receive buffers of each network thread. A CSingletonT,
// built from the thread manager's network threads on first use and cleaned
// with the other singletons when the thread manager is released. Any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "core/base/atomic_operation.h"
#include "core/base/base_types.h"
#include "core/base/mutex_wrapper.h"
#include "core/base/reference_control.h"
#include "core/base/smart_pointer.h"
#include "core/base/thread_identity.h"

class CThreadWrapper;

typedef QV_THREAD_ID OS_THREAD_ID;

enum LBStrategy { LB_CURRENT_THREAD = 0, LB_LEAST_LOAD = 1, LB_MULTICAST_ID = 2 };

// The load of one thread or of one group on a thread.
class CThreadLoad : public CReferenceControlT<CMutexWrapper> {
public:
    CThreadLoad(CThreadWrapper* thread, int32_t load) : m_thread(thread), m_load(load) {}

    CThreadWrapper* m_thread; // not owned
    CAtomicOperationT<CMutexWrapper> m_load;
};

// The record of one network thread with its buffers; only that thread touches them.
class CThreadInfo : public CThreadLoad {
public:
    enum { kSmallBufferSize = 16384, kRecvBufferSize = 131072 };

    CThreadInfo(CThreadWrapper* thread, int32_t load)
        : CThreadLoad(thread, load), m_smallBuffer(new char[kSmallBufferSize]),
          m_recvBuffer(new char[kRecvBufferSize]) {}

    char* GetSmallBuffer() const { return m_smallBuffer.get(); }
    // Every transport of the thread receives into it; valid during a callback only.
    char* GetRecvBuffer() const { return m_recvBuffer.get(); }

private:
    std::unique_ptr<char[]> m_smallBuffer;
    std::unique_ptr<char[]> m_recvBuffer;
};

class CNetworkThreadManager {
public:
    // Saved bindings expire 30 minutes after they were saved; the expiry runs
    // at most every 10 minutes.
    enum : int64_t { kSaveExpireMs = 1800000, kExpireCheckMs = 600000 };

    CNetworkThreadManager();
    ~CNetworkThreadManager();
    CNetworkThreadManager(const CNetworkThreadManager&) = delete;
    CNetworkThreadManager& operator=(const CNetworkThreadManager&) = delete;

    // 0; RV_ERROR_FAILURE for an empty id with LB_MULTICAST_ID or an unknown strategy.
    int LoadBalance(CThreadWrapper*& outThread, LBStrategy strategy, const std::string& multicastId);
    int IncreaseThreadLoad(OS_THREAD_ID threadId, LBStrategy strategy, const std::string& multicastId,
                           BOOL flag = FALSE);
    int DecreaseThreadLoad(OS_THREAD_ID threadId, LBStrategy strategy, const std::string& multicastId,
                           BOOL flag = FALSE, BOOL save = FALSE);
    int GetThreadLoad(OS_THREAD_ID threadId, DWORD& outLoad) const;
    int GetThreadOfLeastLoad(OS_THREAD_ID& outThreadId, DWORD* outLoad = nullptr) const;
    int GetThreadOfLeastLeadWithGroupID(const std::string& groupId, OS_THREAD_ID& outThreadId, BOOL increase,
                                        DWORD* outLoad = nullptr);
    void ResetGroupIDWithThread(const std::string& groupId);
    void CheckSaveExpire();
    int GetThreadFromSave(const std::string& multicastId, CThreadWrapper*& outThread);
    int GetThreadInfo(OS_THREAD_ID threadId, CThreadInfo*& outInfo) const;

private:
    struct CLeavedMulticastId {
        CSmartPointer<CThreadLoad> m_load;
        int64_t m_savedTick = 0;
    };
    struct ThreadIdLess {
        bool operator()(OS_THREAD_ID a, OS_THREAD_ID b) const { return a < b; }
    };
    typedef std::map<OS_THREAD_ID, CSmartPointer<CThreadInfo>, ThreadIdLess> ThreadMap;

    const CThreadInfo* GetThreadOfLeastLoad_i() const;

    ThreadMap m_threads; // fixed after construction; read without a lock
    std::map<std::string, CSmartPointer<CThreadLoad>> m_groups; // guarded by m_mutex
    std::map<std::string, CLeavedMulticastId> m_saved;          // guarded by m_mutex
    std::atomic<int64_t> m_lastExpireCheck{0};
    mutable CRecursiveMutexWrapper m_mutex;
};
