/*
 * Assigns connections to network threads and counts their load. The constructor takes the thread
 * manager's network threads into m_threads, each with a zero count and its own buffers.
 * LoadBalance then picks a thread by the calling thread, by the least count or by a group id. A
 * group id lives in m_groups, bound to one thread with its own count, until DecreaseThreadLoad
 * brings that count to zero. A binding dropped with save set moves to m_saved, where LoadBalance
 * can restore it until CheckSaveExpire drops it. m_groups and m_saved change only under the
 * recursive m_mutex, so ResetGroupIDWithThread can call DecreaseThreadLoad while holding it. The
 * m_threads map itself is never changed after construction.
 */
#include "core/base/loop/network_thread_manager.h"

#include <list>

#include "core/base/log/log_wrapper.h"
#include "core/base/loop/thread_manager.h"
#include "core/base/loop/thread_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/time_value.h"

CNetworkThreadManager::CNetworkThreadManager() {
    std::list<CThreadWrapper*> threads;
    if (CThreadManager* manager = CThreadManager::Instance())
        manager->GetNetworkThreadList(threads);
    // An empty list only trips the assertion; the manager is then built with no threads, and
    // least-load requests return RV_ERROR_NOT_AVAILABLE.
    QV_ASSERT(threads.size() > 0);
    for (CThreadWrapper* thread : threads) {
        QV_ASSERT(thread);
        if (!thread)
            continue;
        // Keyed by thread identity, so the ThreadIdLess order is the order in which ties are
        // broken; a repeated identity keeps its first entry because map emplace does not
        // overwrite.
        m_threads.emplace(thread->GetId(), CSmartPointer<CThreadInfo>(new CThreadInfo(thread, 0)));
    }
    // Starting the clock here makes the first sweep of m_saved wait a full kExpireCheckMs after
    // construction.
    m_lastExpireCheck.store(get_tick_count64());
    QV_LOG_INFO_THIS("num=" << static_cast<unsigned>(threads.size()));
}

CNetworkThreadManager::~CNetworkThreadManager() {
    QV_LOG_INFO_THIS("");
}

// Scans every thread and replaces the pick only on a strictly smaller count, so a tie goes to the
// smallest identity: counts {low: 1, high: 1} give low, and {low: 1, high: 0} give high. Returns
// null only when m_threads is empty.
const CThreadInfo* CNetworkThreadManager::GetThreadOfLeastLoad_i() const {
    const CThreadInfo* least = nullptr;
    for (const auto& entry : m_threads) {
        if (!least || entry.second->m_load.GetValue() < least->m_load.GetValue())
            least = entry.second.Get();
    }
    return least;
}

int CNetworkThreadManager::LoadBalance(CThreadWrapper*& outThread, LBStrategy strategy,
                                       const std::string& multicastId) {
    // Expired saved bindings are dropped before any choice, so a lookup past its expiry falls
    // through to the least-load path.
    CheckSaveExpire();
    switch (strategy) {
    case LB_CURRENT_THREAD: {
        CThreadManager* manager = CThreadManager::Instance();
        // The calling thread is returned whether or not it is a network thread, and RV_OK is
        // returned even when there is no thread manager and outThread is null.
        outThread = manager ? manager->GetCurrentThread() : nullptr;
        return RV_OK;
    }
    case LB_LEAST_LOAD: {
        // Choosing does not raise a count; callers do that with IncreaseThreadLoad, so until then
        // repeated calls return the same thread.
        const CThreadInfo* least = GetThreadOfLeastLoad_i();
        if (!least)
            return RV_ERROR_NOT_AVAILABLE; // no network thread at all
        outThread = least->m_thread;
        return RV_OK;
    }
    case LB_MULTICAST_ID: {
        if (multicastId.empty()) {
            QV_ASSERT_LOG_("inMulticastId.length()");
            return RV_ERROR_FAILURE;
        }
        // The lock spans both the lookup and the insertion, so concurrent callers cannot bind one
        // id to two threads.
        CLockObjT<CRecursiveMutexWrapper> guard(m_mutex);
        auto it = m_groups.find(multicastId);
        // Order of preference: a live binding, then a saved one (moved back into m_groups), then a
        // fresh binding to the least-loaded thread.
        if (it != m_groups.end()) {
            outThread = it->second->m_thread;
        } else if (GetThreadFromSave(multicastId, outThread) != RV_OK) {
            const CThreadInfo* least = GetThreadOfLeastLoad_i();
            if (!least)
                return RV_ERROR_NOT_AVAILABLE;
            outThread = least->m_thread;
            // The fresh binding starts at count 0 and keeps the id on this thread until a
            // DecreaseThreadLoad brings its count to zero.
            m_groups.emplace(multicastId, CSmartPointer<CThreadLoad>(new CThreadLoad(outThread, 0)));
        }
        QV_LOG_INFO_THIS("outThread=" << reinterpret_cast<const void*>(outThread ? outThread->GetId() : 0)
                                      << ", inMulticastId=" << multicastId);
        return RV_OK;
    }
    }
    // Reached only for a value outside the enum, such as 3.
    QV_ASSERT(FALSE);
    return RV_ERROR_FAILURE;
}

// Raises the thread's count for every strategy. For LB_MULTICAST_ID it also raises the group's
// count, creating the binding at 1 on this thread when no binding exists yet.
int CNetworkThreadManager::IncreaseThreadLoad(OS_THREAD_ID threadId, LBStrategy strategy,
                                              const std::string& multicastId, BOOL /*flag*/) {
    auto it = m_threads.find(threadId);
    if (it == m_threads.end()) {
        QV_LOG_WARN_THIS("network thread not found! threadid=" << reinterpret_cast<const void*>(threadId));
        return RV_ERROR_NOT_FOUND;
    }
    it->second->m_load++;
    if (strategy != LB_MULTICAST_ID)
        return RV_OK;
    if (multicastId.empty()) {
        QV_ASSERT_LOG_("inMulticastId.length()");
        return RV_ERROR_FAILURE;
    }
    CLockObjT<CRecursiveMutexWrapper> guard(m_mutex);
    auto group = m_groups.find(multicastId);
    if (group == m_groups.end()) {
        m_groups.emplace(multicastId, CSmartPointer<CThreadLoad>(new CThreadLoad(it->second->m_thread, 1)));
        return RV_OK;
    }
    // An existing binding is counted as it stands; the passed thread must be the bound one, which
    // only this assertion checks.
    QV_ASSERT(group->second->m_thread->GetId() == threadId);
    group->second->m_load++;
    return RV_OK;
}

// Mirror of IncreaseThreadLoad: the thread count drops first, then the group's. An id that is
// unbound, or bound to another thread, returns RV_ERROR_NOT_FOUND.
int CNetworkThreadManager::DecreaseThreadLoad(OS_THREAD_ID threadId, LBStrategy strategy,
                                              const std::string& multicastId, BOOL /*flag*/, BOOL save) {
    auto it = m_threads.find(threadId);
    if (it == m_threads.end()) {
        QV_LOG_WARN_THIS("network thread not found! threadid=" << reinterpret_cast<const void*>(threadId));
        return RV_ERROR_NOT_FOUND;
    }
    it->second->m_load--;
    QV_ASSERT(it->second->m_load >= 0);
    if (strategy != LB_MULTICAST_ID)
        return RV_OK;
    if (multicastId.empty()) {
        QV_ASSERT_LOG_("inMulticastId.length()");
        return RV_ERROR_FAILURE;
    }
    CLockObjT<CRecursiveMutexWrapper> guard(m_mutex);
    auto group = m_groups.find(multicastId);
    if (group == m_groups.end() || group->second->m_thread->GetId() != threadId) {
        QV_LOG_ERROR_THIS("multicastid not found! multicastid=" << multicastId << " threadid="
                                                                << reinterpret_cast<const void*>(threadId));
        return RV_ERROR_NOT_FOUND;
    }
    group->second->m_load--;
    QV_ASSERT(group->second->m_load >= 0);
    // At zero the binding leaves m_groups. With save set, the same CThreadLoad object goes to
    // m_saved stamped with the current tick, so GetThreadFromSave can restore it with its thread
    // and its zero count.
    if (group->second->m_load == 0) {
        if (save) {
            CLeavedMulticastId saved;
            saved.m_load = group->second;
            saved.m_savedTick = get_tick_count64();
            m_saved.emplace(multicastId, saved);
        }
        m_groups.erase(group);
        QV_LOG_INFO_THIS("now load is 0! multicastid=" << multicastId << " threadid="
                                                       << reinterpret_cast<const void*>(threadId));
    }
    return RV_OK;
}

int CNetworkThreadManager::GetThreadLoad(OS_THREAD_ID threadId, DWORD& outLoad) const {
    auto it = m_threads.find(threadId);
    if (it == m_threads.end()) {
        QV_LOG_WARN_THIS("network thread not found! threadid=" << reinterpret_cast<const void*>(threadId));
        return RV_ERROR_NOT_FOUND;
    }
    outLoad = static_cast<DWORD>(it->second->m_load.GetValue());
    return RV_OK;
}

int CNetworkThreadManager::GetThreadOfLeastLoad(OS_THREAD_ID& outThreadId, DWORD* outLoad) const {
    const CThreadInfo* least = GetThreadOfLeastLoad_i();
    if (!least)
        return RV_ERROR_NOT_AVAILABLE;
    outThreadId = least->m_thread->GetId();
    if (outLoad)
        *outLoad = static_cast<DWORD>(least->m_load.GetValue());
    return RV_OK;
}

// Binds or looks up the group through LoadBalance; with increase set, it then counts one user on
// the group. outLoad comes from the thread wrapper's own GetThreadLoad, not from m_threads.
int CNetworkThreadManager::GetThreadOfLeastLeadWithGroupID(const std::string& groupId,
                                                           OS_THREAD_ID& outThreadId, BOOL increase,
                                                           DWORD* outLoad) {
    if (groupId.empty()) {
        QV_ASSERT_LOG_("strGroupID.length()");
        return RV_ERROR_FAILURE;
    }
    CThreadWrapper* thread = nullptr;
    int rv = LoadBalance(thread, LB_MULTICAST_ID, groupId);
    if (rv != RV_OK || !thread) {
        QV_LOG_INFO_THIS("strGroupID=" << groupId << ",rv=" << rv);
        // A success that yields a null thread is reported as RV_ERROR_NOT_AVAILABLE.
        return rv != RV_OK ? rv : RV_ERROR_NOT_AVAILABLE;
    }
    outThreadId = thread->GetId();
    if (increase) {
        IncreaseThreadLoad(outThreadId, LB_MULTICAST_ID, groupId);
        QV_LOG_INFO_THIS("strGroupID=" << groupId
                                       << ", outThreadID=" << reinterpret_cast<const void*>(outThreadId));
    }
    if (outLoad) {
        DWORD load = 0;
        thread->GetThreadLoad(load);
        *outLoad = load;
    }
    return RV_OK;
}

void CNetworkThreadManager::ResetGroupIDWithThread(const std::string& groupId) {
    QV_LOG_INFO_THIS("strGroupID=" << groupId);
    if (groupId.empty()) {
        QV_ASSERT_LOG_("strGroupID.length()");
        return;
    }
    CLockObjT<CRecursiveMutexWrapper> guard(m_mutex);
    auto group = m_groups.find(groupId);
    if (group == m_groups.end())
        return;
    // Drops one unit from the group and from its thread without saving, so a group counted twice
    // stays bound at one. The recursive mutex lets DecreaseThreadLoad lock again.
    DecreaseThreadLoad(group->second->m_thread->GetId(), LB_MULTICAST_ID, groupId, FALSE, FALSE);
}

void CNetworkThreadManager::CheckSaveExpire() {
    const int64_t now = get_tick_count64();
    // This limits sweeps to one per kExpireCheckMs, and they run only from LoadBalance. An entry
    // saved at minute 0 and checked at minute 25 survives until a sweep at minute 35 or later, so
    // a binding can outlive kSaveExpireMs by up to one interval.
    if (now - m_lastExpireCheck.load() < kExpireCheckMs)
        return;
    CLockObjT<CRecursiveMutexWrapper> guard(m_mutex);
    for (auto it = m_saved.begin(); it != m_saved.end();) {
        if (now - it->second.m_savedTick >= kSaveExpireMs)
            it = m_saved.erase(it);
        else
            ++it;
    }
    m_lastExpireCheck.store(now);
}

// Moves a saved binding, with its thread and count, back into m_groups and removes it from
// m_saved, so each save can be restored once.
int CNetworkThreadManager::GetThreadFromSave(const std::string& multicastId, CThreadWrapper*& outThread) {
    CLockObjT<CRecursiveMutexWrapper> guard(m_mutex);
    auto it = m_saved.find(multicastId);
    if (it == m_saved.end())
        return RV_ERROR_NOT_FOUND;
    outThread = it->second.m_load->m_thread;
    m_groups.emplace(multicastId, it->second.m_load);
    m_saved.erase(it);
    return RV_OK;
}

// Hands out a pointer owned by m_threads; it stays valid as long as this manager, since no entry
// is ever erased.
int CNetworkThreadManager::GetThreadInfo(OS_THREAD_ID threadId, CThreadInfo*& outInfo) const {
    auto it = m_threads.find(threadId);
    if (it == m_threads.end())
        return RV_ERROR_NOT_FOUND;
    outInfo = it->second.Get();
    return RV_OK;
}
