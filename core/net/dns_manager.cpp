/*
 * Resolves host names to IPv4 records and caches them, either on the calling thread (SyncResolve)
 * or through a pending list that a lazily created DNS task thread drains when a message is posted
 * to it. Every finished lookup goes through Resolved_l, which stores the record in the host cache,
 * removes it from the pending list and answers the observers registered for that host, either
 * directly or through a message posted to their own thread. One mutex guards all shared lists and
 * the thread pointer; it is dropped around each getaddrinfo call and each callback. A timer drops
 * aged records, and Shutdown stops the DNS thread before clearing.
 */
#include "core/net/dns_manager.h"

#include <netdb.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/base/log/log_wrapper.h"
#include "core/base/loop/msg_queue.h"
#include "core/base/loop/thread_manager.h"
#include "core/base/loop/thread_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/singleton.h"
#include "core/base/time_value.h"
#include "core/net/observer.h"

// ---------------------------------------------------------------- CDnsRecord

CDnsRecord::CDnsRecord(const std::string& host) : m_strHostName(host), m_resolveTickMs(get_tick_count64()) {
    // An empty host still gets a record here; AsyncResolve, SyncResolve and RefreshHost reject an
    // empty host before constructing one.
    if (m_strHostName.empty())
        QV_ASSERT_LOG_("!m_strHostName.empty()");
    Clear_i();
}

// Zeroes the answer so a record never shows leftover addresses or name; the state field is left as
// it is.
void CDnsRecord::Clear_i() {
    m_count = 0;
    std::memset(m_addrs, 0, sizeof(m_addrs));
    std::memset(m_name, 0, sizeof(m_name));
}

// Copies at most kMaxAddresses IPv4 addresses, in the resolver's order, and a
// bounded copy of the canonical name: a huge answer is cut, never overflows.
int CDnsRecord::FillFrom_i(const addrinfo* list) {
    Clear_i();
    for (const addrinfo* ai = list; ai && m_count < kMaxAddresses; ai = ai->ai_next) {
        // Skips non-IPv4 entries and any entry whose address is shorter than sockaddr_in, so the
        // cast below reads only within the entry.
        if (ai->ai_family != AF_INET || !ai->ai_addr || ai->ai_addrlen < sizeof(sockaddr_in))
            continue;
        DWORD addr = reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr;
        // getaddrinfo repeats an address once per socket type unless hinted;
        // keep each address once.
        if (std::find(m_addrs, m_addrs + m_count, addr) != m_addrs + m_count)
            continue;
        m_addrs[m_count++] = addr;
    }
    // With AI_CANONNAME the canonical name sits on the first entry; snprintf with %s cuts it to
    // 255 characters plus the terminator.
    if (list && list->ai_canonname)
        std::snprintf(m_name, sizeof(m_name), "%s", list->ai_canonname);
    // A list with no usable IPv4 entry counts as a failed lookup, so the record ends RSV_FAILED
    // rather than a success with no addresses.
    return m_count ? RV_OK : RV_NET_ERROR_HOST_NOT_RESOLVED;
}

// A range-for over a record that is not RSV_SUCCESS sees begin == end == nullptr, which is an
// empty range.
CDnsRecord::iterator CDnsRecord::begin() const {
    if (m_State != RSV_SUCCESS) {
        QV_ASSERT_LOG_("m_State == RSV_SUCCESS");
        return nullptr;
    }
    return m_addrs;
}

CDnsRecord::iterator CDnsRecord::end() const {
    return m_State == RSV_SUCCESS ? m_addrs + m_count : nullptr;
}

DWORD CDnsRecord::GetFirstAddress() const {
    return GetAddressCount() ? m_addrs[0] : 0xFFFFFFFF;
}

// ------------------------------------------------------------- messages

// A registered observer's answer on its own thread. It carries only what the
// registration held; the manager outlives every core thread's queue.
class CDnsManager::CObserverAndListener : public IMsg {
public:
    CObserverAndListener(CDnsManager* manager, IObserver* observer, int result)
        : m_dnsManager(manager), m_observer(observer), m_result(result) {}
    // CancelResolve both checks and removes the registration, so the observer is called at most
    // once for it and may register again afterwards.
    int OnMsgHandled() override {
        // Cancelled meanwhile: dropped without a trace.
        if (m_dnsManager->CancelResolve(m_observer) != RV_OK)
            return 0;
        m_observer->OnObserve("DnsManager", &m_result);
        return 0;
    }

private:
    CDnsManager* m_dnsManager;
    IObserver* m_observer;
    int m_result;
};

// Posted to the DNS thread once per record queued by BeginResolve_l; one drain may resolve several
// records, so later messages can find nothing to do.
class CDnsManager::CDrainMsg : public IMsg {
public:
    explicit CDrainMsg(CDnsManager* manager) : m_manager(manager) {}
    int OnMsgHandled() override {
        m_manager->DrainPending();
        return 0;
    }

private:
    CDnsManager* m_manager;
};

// ------------------------------------------------------------- CDnsManager

CDnsManager* CDnsManager::Instance() {
    return CSingletonT<CDnsManager>::Instance();
}

CDnsManager::CDnsManager() {
    CThreadManager* tm = CThreadManager::Instance();
    if (!tm || !tm->GetDefaultNetworkThread())
        QV_ASSERT_LOG_("m_threadNetwork");
    // Binds to the creating thread; a thread without a timer queue gets none
    // and records then leave the cache only through RefreshHost/ClearCache.
    int rv = m_expiryTimer.Schedule(this, CTimeValueWrapper(3, 0), 0);
    QV_LOG_INFO_THIS("CDnsManager created, expiry timer rv=" << rv);
}

CDnsManager::~CDnsManager() {
    // The timer is cancelled before Shutdown so OnTimer cannot run ExpireCache while the lists are
    // being torn down.
    m_expiryTimer.Cancel();
    Shutdown();
}

int CDnsManager::MapResolverError(int eai, int savedErrno) {
    switch (eai) {
    case EAI_SYSTEM:
        // A zero errno falls back to EADDRNOTAVAIL, so the result is never 0, which means success:
        // (EAI_SYSTEM, 0) gives EADDRNOTAVAIL and (EAI_SYSTEM, ECONNREFUSED) gives ECONNREFUSED.
        return savedErrno ? savedErrno : EADDRNOTAVAIL;
    case EAI_AGAIN:
        return EAGAIN;
    case EAI_MEMORY:
        return ENOMEM;
    default:
        // EAI_NONAME, EAI_NODATA, EAI_FAIL, EAI_ADDRFAMILY, ...: no such host.
        return RV_NET_ERROR_HOST_NOT_RESOLVED;
    }
}

int CDnsManager::FindInCache_l(CDnsRecord*& out, const std::string& host) {
    auto it = m_CacheRecords.find(host);
    if (it == m_CacheRecords.end())
        return RV_ERROR_NOT_FOUND;
    CDnsRecord* rec = it->second.Get();
    // A cached failure comes back with out null; AsyncResolve and SyncResolve act only on RV_OK,
    // so they start a fresh lookup instead of serving it.
    if (rec->m_State == CDnsRecord::RSV_FAILED) {
        out = nullptr;
        return RV_NET_ERROR_HOST_NOT_RESOLVED;
    }
    if (rec->m_State == CDnsRecord::RSV_SUCCESS) {
        // This reference belongs to the caller, who must release it.
        rec->AddReference();
        out = rec;
        return RV_OK;
    }
    // Resolved_l caches only RSV_SUCCESS or RSV_FAILED records, so any other state here is
    // unexpected.
    QV_LOG_ERROR_THIS("error state in m_CacheRecords,HostName="
                      << host << ", Record=" << static_cast<void*>(rec) << ", state=" << rec->m_State);
    return RV_ERROR_UNEXPECTED;
}

int CDnsManager::AsyncResolve(CDnsRecord*& ioRecord, const std::string& host, IObserver* observer,
                              bool bypassCache, CThreadWrapper* thread) {
    if (ioRecord)
        QV_ASSERT_LOG_("!ioRecord");
    if (host.empty())
        return RV_ERROR_INVALID_ARG;
    CLockObjT<CMutexWrapper> guard(m_lock);
    if (!bypassCache && FindInCache_l(ioRecord, host) == RV_OK)
        return RV_OK;
    // If the host is already pending, BeginResolve_l keeps the older record and this one is freed
    // when rec leaves scope; the older lookup then answers the waiter added below.
    CSmartPointer<CDnsRecord> rec(new CDnsRecord(host));
    if (BeginResolve_l(rec) != 0) {
        // Resolved_l expects RSV_PROCESSING; with callback false it caches a failed record for the
        // host without answering anyone.
        rec->m_State = CDnsRecord::RSV_PROCESSING;
        Resolved_l(rec, RV_ERROR_FAILURE, false, false);
        return RV_ERROR_FAILURE;
    }
    // The waiter is added under the same lock as the queuing, so the DNS thread cannot answer
    // before it exists. A null observer or a duplicate is not added, and that error is not
    // returned.
    TryAddObserver_l(observer, thread, host);
    return RV_ERROR_PENDING;
}

int CDnsManager::BeginResolve_l(CDnsRecord* record) {
    // A host has at most one pending record; hosts match by exact text.
    for (auto& p : m_pending) {
        if (p->m_strHostName == record->m_strHostName)
            return 0; // one lookup serves every waiter of the host
    }
    m_pending.push_back(record);
    // The DNS thread is created for the first queued lookup. On any failure the record just pushed
    // is removed, so the pending list never holds a record that no drain will reach.
    if (!m_threadDNS && SpawnDnsThread_l() != 0) {
        m_pending.pop_back();
        return -1;
    }
    if (m_threadDNS->GetMsgQueue()->Post(new CDrainMsg(this), MP_NORMAL) != 0) {
        m_pending.pop_back();
        return -1;
    }
    return 0;
}

int CDnsManager::SpawnDnsThread_l() {
    if (m_threadDNS)
        QV_ASSERT_LOG_("!m_threadDNS");
    CThreadManager* tm = CThreadManager::Instance();
    int rv =
        tm ? tm->CreateTaskThread(m_threadDNS, false, CThreadManager::TF_JOINABLE, -1) : RV_ERROR_FAILURE;
    // m_threadDNS is reset on failure so the next BeginResolve_l tries to create the thread again.
    if (rv != 0 || !m_threadDNS) {
        m_threadDNS = nullptr;
        QV_LOG_ERROR_THIS("create DNS thread failed!");
        return rv ? rv : RV_ERROR_FAILURE;
    }
    return RV_OK;
}

int CDnsManager::TryAddObserver_l(IObserver* observer, CThreadWrapper* thread, const std::string& host) {
    if (!observer)
        return RV_ERROR_INVALID_ARG;
    // A null thread means the answer goes to the calling thread.
    if (!thread)
        thread = CThreadManager::Instance()->GetCurrentThread();
    if (!thread) {
        QV_ASSERT_LOG_("inThreadListener");
        return RV_ERROR_INVALID_ARG;
    }
    // An observer may wait on only one host at a time, so CancelResolve can match by observer
    // alone.
    for (auto& w : m_observers) {
        if (w.observer == observer) {
            QV_LOG_WARN_THIS("observer already exist. Observer=" << static_cast<void*>(observer)
                                                                 << " ThreadListener="
                                                                 << static_cast<void*>(thread));
            return RV_ERROR_FOUND;
        }
    }
    m_observers.push_back(Waiter{observer, thread, host});
    return RV_OK;
}

// DNS thread: resolves every pending record that nobody else is resolving.
void CDnsManager::DrainPending() {
    CLockObjT<CMutexWrapper> guard(m_lock);
    for (;;) {
        CSmartPointer<CDnsRecord> rec;
        // The list is rescanned from the start each round. The lock is dropped during every
        // lookup, so SyncResolve may have taken records or BeginResolve_l may have added some;
        // RSV_PROCESSING records are resolved elsewhere.
        for (auto& p : m_pending) {
            if (p->m_State == CDnsRecord::RSV_IDLE) {
                rec = p;
                break;
            }
        }
        if (!rec)
            return;
        int result = DoGetHostByName_l(rec);
        // With postOnly false, waiters registered on the DNS thread itself are called right here;
        // all others get a posted message.
        Resolved_l(rec, result, true, false);
    }
}

int CDnsManager::DoGetHostByName_l(CDnsRecord* record) {
    if (record->m_State != CDnsRecord::RSV_IDLE)
        QV_ASSERT_LOG_("inRecord->m_State == CDnsRecord::RSV_IDLE");
    record->m_State = CDnsRecord::RSV_PROCESSING;
    std::string host = record->m_strHostName;

    // The lock is released for the blocking lookup and taken again before returning, so callers
    // still hold it afterwards, but anything they read before may have changed.
    m_lock.Unlock();
    ++m_lookups;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* list = nullptr;
    // errno is cleared first and saved right after the call, so EAI_SYSTEM maps to this call's
    // error rather than one set by the logging below.
    errno = 0;
    int eai = getaddrinfo(host.c_str(), nullptr, &hints, &list);
    int savedErrno = errno;
    int result;
    // Only this thread writes the answer: the record is RSV_PROCESSING and no
    // reader looks at it before RSV_SUCCESS, which is set under the lock.
    if (eai == 0 && list) {
        result = record->FillFrom_i(list);
    } else {
        result = MapResolverError(eai, savedErrno);
        QV_LOG_ERROR_THIS("getaddrinfo() failed. host=" << host << " err=" << result
                                                        << ",reason=" << gai_strerror(eai));
    }
    if (list)
        freeaddrinfo(list);
    m_lock.Lock();
    return result;
}

void CDnsManager::Resolved_l(CDnsRecord* record, int result, bool callback, bool postOnly) {
    // keep holds a reference so that erasing the pending entry cannot free the record before the
    // callbacks run.
    CSmartPointer<CDnsRecord> keep(record);
    if (record->m_State != CDnsRecord::RSV_PROCESSING)
        QV_ASSERT_LOG_("inRecord->m_State == CDnsRecord::RSV_PROCESSING");
    // Any nonzero result, whether an errno value or a manager code, marks the record failed; the
    // time stamp starts its cache lifetime.
    record->m_State = result ? CDnsRecord::RSV_FAILED : CDnsRecord::RSV_SUCCESS;
    record->m_resolveTickMs = get_tick_count64();
    // Replaces any older record for the host; holders of the older one keep it.
    m_CacheRecords[record->m_strHostName] = record;
    auto it = std::find_if(m_pending.begin(), m_pending.end(),
                           [record](const CSmartPointer<CDnsRecord>& p) { return p.Get() == record; });
    if (it != m_pending.end())
        m_pending.erase(it);
    if (callback)
        DoCallback_l(result, record->m_strHostName, postOnly);
}

void CDnsManager::DoCallback_l(int result, const std::string& host, bool postOnly) {
    if (m_observers.empty())
        return;
    // The list is copied because the lock is dropped for the callbacks, and CancelResolve or
    // TryAddObserver_l may change the list meanwhile.
    std::vector<Waiter> copy = m_observers;
    m_lock.Unlock();
    CThreadWrapper* current = CThreadManager::Instance()->GetCurrentThread();
    for (auto& w : copy) {
        if (w.host != host)
            continue;
        // Same-thread waiters are called directly only when postOnly is false; the registration is
        // removed first, so a waiter cancelled meanwhile is skipped.
        if (!postOnly && w.thread == current) {
            if (CancelResolve(w.observer) == RV_OK) {
                int r = result;
                w.observer->OnObserve("DnsManager", &r);
            }
        } else if (IMsgQueue* q = w.thread->GetMsgQueue()) {
            q->Post(new CObserverAndListener(this, w.observer, result), MP_NORMAL);
        }
    }
    // Retaken before returning because the callers of Resolved_l still hold the guard.
    m_lock.Lock();
}

int CDnsManager::CancelResolve(IObserver* observer) {
    CLockObjT<CMutexWrapper> guard(m_lock);
    // Only the first registration for the observer is removed, and TryAddObserver_l allows just
    // one.
    auto it = std::find_if(m_observers.begin(), m_observers.end(),
                           [observer](const Waiter& w) { return w.observer == observer; });
    if (it == m_observers.end())
        return RV_ERROR_NOT_FOUND;
    m_observers.erase(it);
    return RV_OK;
}

int CDnsManager::SyncResolve(CDnsRecord*& ioRecord, const std::string& host, bool bypassCache) {
    if (ioRecord)
        QV_ASSERT_LOG_("!ioRecord");
    // An empty host yields the not-resolved result here, not RV_ERROR_INVALID_ARG as in
    // AsyncResolve.
    if (host.empty())
        return RV_NET_ERROR_HOST_NOT_RESOLVED;
    CLockObjT<CMutexWrapper> guard(m_lock);
    if (!bypassCache && FindInCache_l(ioRecord, host) == RV_OK)
        return RV_OK;
    // A pending record that the DNS thread has not started is taken over (and
    // its waiters answered); one being resolved there is left to it, and this
    // thread resolves a record of its own, so no record has two resolvers.
    CSmartPointer<CDnsRecord> rec;
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
        if ((*it)->m_strHostName == host && (*it)->m_State == CDnsRecord::RSV_IDLE) {
            QV_LOG_WARN_THIS("remove pending for hostname=" << host);
            rec = *it;
            m_pending.erase(it);
            break;
        }
    }
    // With no idle pending record to take, a fresh record is made, even if the DNS thread is
    // resolving the same host now.
    if (!rec)
        rec = new CDnsRecord(host);
    int result = DoGetHostByName_l(rec);
    // Waiters of the host are answered through their queues: never from inside
    // this call on the caller's own stack.
    Resolved_l(rec, result, true, true);
    // Any failure reaches this caller as RV_NET_ERROR_HOST_NOT_RESOLVED, while waiters get the
    // mapped code.
    if (result != RV_OK)
        return RV_NET_ERROR_HOST_NOT_RESOLVED;
    // rec's own reference ends with this call; the added one is the caller's, and the cache keeps
    // its own.
    rec->AddReference();
    ioRecord = rec.Get();
    return RV_OK;
}

int CDnsManager::RefreshHost(const std::string& host) {
    if (host.empty())
        return RV_ERROR_INVALID_ARG;
    CLockObjT<CMutexWrapper> guard(m_lock);
    // Holders of the old record keep its answer: a fresh record is resolved.
    m_CacheRecords.erase(host);
    CSmartPointer<CDnsRecord> rec(new CDnsRecord(host));
    // If a lookup of the host is already pending, that lookup is reused and this new record is
    // dropped.
    if (BeginResolve_l(rec) != 0) {
        rec->m_State = CDnsRecord::RSV_PROCESSING;
        Resolved_l(rec, RV_ERROR_FAILURE, false, false);
        return RV_ERROR_FAILURE;
    }
    return RV_ERROR_PENDING;
}

int CDnsManager::GetLocalIps(CDnsRecord*& ioRecord) {
    char name[512] = {0};
    // The buffer is zeroed and one byte is held back, so the name stays terminated even when
    // gethostname cuts it.
    if (gethostname(name, sizeof(name) - 1) != 0) {
        QV_LOG_ERROR_THIS("gethostname() failed! err=" << errno);
        return RV_ERROR_FAILURE;
    }
    return SyncResolve(ioRecord, name, false);
}

void CDnsManager::ExpireCache() {
    CLockObjT<CMutexWrapper> guard(m_lock);
    if (m_CacheRecords.empty())
        return;
    int64_t now = get_tick_count64();
    for (auto it = m_CacheRecords.begin(); it != m_CacheRecords.end();) {
        const CDnsRecord* rec = it->second.Get();
        // The strict > keeps a record that is exactly at its limit: a failure stamped at 1000 ms
        // is kept at 4000 ms and dropped at 4001 ms.
        int64_t age = now - rec->m_resolveTickMs;
        bool expired = (rec->m_State == CDnsRecord::RSV_SUCCESS && age > kSuccessLifeMs) ||
                       (rec->m_State == CDnsRecord::RSV_FAILED && age > kFailureLifeMs);
        it = expired ? m_CacheRecords.erase(it) : std::next(it);
    }
}

void CDnsManager::OnTimer(CTimerWrapper*) {
    ExpireCache();
}

CAddrInfoListPtr CDnsManager::GetAddrInfo(const CNetAddress& addr) {
    // The whole-address text is the cache key; a failed lookup stores nothing, so the next call
    // asks again.
    std::string key = addr.GetWholeAddress(TRUE, 80);
    {
        CLockObjT<CMutexWrapper> guard(m_lock);
        auto it = m_addrInfoCache.find(key);
        if (it != m_addrInfoCache.end())
            return it->second;
    }
    // The lock is not held across getaddrinfo, so two threads that miss the same key both resolve
    // it.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    // A resolved address has no host text: its dotted text is the node, and
    // it must not go to the resolver.
    std::string node =
        addr.IsResolved() ? CNetAddress::IpAddr4BytesToString(addr.GetIpAddr()) : addr.GetHostName();
    if (addr.IsResolved())
        hints.ai_flags |= AI_NUMERICHOST;
    std::string service = std::to_string(addr.GetPort());
    addrinfo* list = nullptr;
    errno = 0;
    int eai = getaddrinfo(node.c_str(), service.c_str(), &hints, &list);
    if (eai != 0 || !list) {
        QV_LOG_ERROR_THIS("getaddrinfo() failed! err=" << MapResolverError(eai, errno)
                                                       << ",reason=" << gai_strerror(eai) << ",addr=" << key);
        if (list)
            freeaddrinfo(list);
        return nullptr;
    }
    // The deleter frees the list when its last holder, whether the cache or a caller, lets go.
    CAddrInfoListPtr shared(list, [](const addrinfo* p) { freeaddrinfo(const_cast<addrinfo*>(p)); });
    CLockObjT<CMutexWrapper> guard(m_lock);
    // A list stored by another thread meanwhile is replaced; its holders keep it.
    m_addrInfoCache[key] = shared;
    return shared;
}

void CDnsManager::ResetAddrInfo(const CNetAddress& addr) {
    std::string key = addr.GetWholeAddress(TRUE, 80);
    QV_LOG_INFO_THIS("strAddr=" << key);
    CLockObjT<CMutexWrapper> guard(m_lock);
    m_addrInfoCache.erase(key);
}

void CDnsManager::ClearCache() {
    std::map<std::string, CSmartPointer<CDnsRecord>, std::less<std::string>> records;
    std::map<std::string, CAddrInfoListPtr, std::less<std::string>> lists;
    {
        CLockObjT<CMutexWrapper> guard(m_lock);
        // Swapping empties the members under the lock; the old contents are destroyed when the
        // locals go out of scope.
        records.swap(m_CacheRecords);
        lists.swap(m_addrInfoCache);
    }
    // Dropped outside the lock: a last reference frees here, holders keep theirs.
}

int CDnsManager::Shutdown() {
    CThreadWrapper* thread = nullptr;
    {
        CLockObjT<CMutexWrapper> guard(m_lock);
        thread = m_threadDNS;
        m_threadDNS = nullptr;
        // Registrations are dropped under the lock, so answers already queued find no registration
        // and are discarded.
        m_observers.clear();
    }
    // Stopped without the lock: a lookup under way takes it again on return.
    if (thread) {
        thread->Stop();
        thread->Join();
        thread->Destory(0);
    }
    CLockObjT<CMutexWrapper> guard(m_lock);
    // Cleared only after the DNS thread has stopped, because a drain under way still works on
    // these records.
    m_pending.clear();
    m_CacheRecords.clear();
    return RV_OK;
}
