// CDnsManager: the process-wide resolver. Host records (IPv4 answers of one
// host, cached 600 s, failures 3 s on the monotonic clock) resolved on the
// caller's thread (SyncResolve) or one at a time on the DNS task thread
// (AsyncResolve, answered on the asker's thread through IObserver "DnsManager");
// and a getaddrinfo cache per host-and-port text for every TCP connect. Any
// thread may call; one lock, never held across a resolver call or a callback.
#pragma once

#include <atomic>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "core/base/base_types.h"
#include "core/base/loop/msg.h"
#include "core/base/loop/timer_wrapper.h"
#include "core/base/mutex_wrapper.h"
#include "core/base/reference_control.h"
#include "core/base/smart_pointer.h"
#include "core/net/net_address.h"

class IObserver;
class CThreadWrapper;

// One host's resolution; shared (locked count) by the cache, the pending list
// and callers. The answer is written only while the record is RSV_PROCESSING
// by the one thread resolving it, and read only once it is RSV_SUCCESS.
class CDnsRecord : public CReferenceControlT<CMutexWrapper> {
public:
    enum { RSV_IDLE = 0, RSV_PROCESSING = 1, RSV_SUCCESS = 2, RSV_FAILED = 3 };
    // Answers beyond this many addresses are cut (the leading ones are kept).
    static constexpr size_t kMaxAddresses = 64;
    // Iterates the IPv4 addresses (network order).
    typedef const DWORD* iterator;

    explicit CDnsRecord(const std::string& host);

    const std::string& GetHostName() const { return m_strHostName; }
    int GetState() const { return m_State; }
    // Null unless RSV_SUCCESS.
    iterator begin() const;
    iterator end() const;
    size_t GetAddressCount() const { return m_State == RSV_SUCCESS ? m_count : 0; }
    // The first address, or 255.255.255.255 when there is none.
    DWORD GetFirstAddress() const;
    // The official (canonical) name of the answer, cut to 255 characters.
    const char* GetOfficialName() const { return m_name; }

private:
    friend class CDnsManager;
    int FillFrom_i(const struct addrinfo* list);
    void Clear_i();

    std::string m_strHostName;
    int m_State = RSV_IDLE;  // guarded by the manager's lock
    int64_t m_resolveTickMs; // monotonic; guarded by the manager's lock
    size_t m_count = 0;
    DWORD m_addrs[kMaxAddresses];
    char m_name[256];
};

class CDnsManager : public CTimerWrapperSink {
public:
    static constexpr int64_t kSuccessLifeMs = 600 * 1000;
    static constexpr int64_t kFailureLifeMs = 3 * 1000;

    static CDnsManager* Instance();

    CDnsManager();
    ~CDnsManager() override;
    CDnsManager(const CDnsManager&) = delete;
    CDnsManager& operator=(const CDnsManager&) = delete;

    // ioRecord must be null. 0 with a referenced successful record; 10010 when
    // a lookup was started or is pending (the observer, if any, is called on
    // `thread`, null = calling thread); 10001 when it cannot start.
    int AsyncResolve(CDnsRecord*& ioRecord, const std::string& host, IObserver* observer = nullptr,
                     bool bypassCache = false, CThreadWrapper* thread = nullptr);
    // Blocking on the calling thread. 0 with a referenced record, or 20002.
    int SyncResolve(CDnsRecord*& ioRecord, const std::string& host, bool bypassCache = false);
    // Drops the cached record and resolves again on the DNS thread: 10010 or 10001.
    int RefreshHost(const std::string& host);
    int GetLocalIps(CDnsRecord*& ioRecord);
    // Removes the observer's first registration: 0 or 10011. No callback follows.
    int CancelResolve(IObserver* observer);

    // Socket addresses (AF_INET, stream) for the address, cached per
    // GetWholeAddress(TRUE, 80). A resolved address is looked up by its dotted
    // text (numeric, no resolver). Null on failure (nothing cached).
    CAddrInfoListPtr GetAddrInfo(const CNetAddress& addr);
    void ResetAddrInfo(const CNetAddress& addr);
    // Empties both caches (NetChange): later lookups ask the resolver again.
    // Lists and records still held by callers stay valid.
    void ClearCache();
    int Shutdown();

    // Drops expired records (the 3 s timer calls it; tests may too).
    void ExpireCache();
    void OnTimer(CTimerWrapper* timer) override;

    // Maps a getaddrinfo failure to the result given to observers: 20002 for
    // "no such name/no data/failed", the system errno for EAI_SYSTEM, else
    // a fitting errno value. Never 0.
    static int MapResolverError(int eaiCode, int savedErrno);

    // Host lookups made so far (for tests and statistics).
    int GetLookupCount() const { return m_lookups.load(); }

private:
    class CObserverAndListener;
    class CDrainMsg;
    struct Waiter {
        IObserver* observer;
        CThreadWrapper* thread;
        std::string host;
    };

    int FindInCache_l(CDnsRecord*& out, const std::string& host);
    int BeginResolve_l(CDnsRecord* record);
    void Resolved_l(CDnsRecord* record, int result, bool callback, bool postOnly);
    int TryAddObserver_l(IObserver* observer, CThreadWrapper* thread, const std::string& host);
    int DoGetHostByName_l(CDnsRecord* record);
    int SpawnDnsThread_l();
    void DoCallback_l(int result, const std::string& host, bool postOnly);
    void DrainPending(); // DNS thread

    CMutexWrapper m_lock;
    std::map<std::string, CSmartPointer<CDnsRecord>, std::less<std::string>> m_CacheRecords; // guarded
    std::list<CSmartPointer<CDnsRecord>> m_pending;                                          // guarded
    std::vector<Waiter> m_observers;                                                         // guarded
    std::map<std::string, CAddrInfoListPtr, std::less<std::string>> m_addrInfoCache;         // guarded
    CThreadWrapper* m_threadDNS = nullptr;                                                   // guarded
    CTimerWrapper m_expiryTimer; // creating thread only
    std::atomic<int> m_lookups{0};
};
