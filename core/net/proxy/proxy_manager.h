// CProxyManager: the process-wide source of proxy settings. Answers "which
// proxy serves this host" from the application proxy or its getters (one in
// this system: CGetProxyInfoFromUpperLayer, the HTTP and HTTPS proxy texts of
// the embedding application), caches the records it made, tells waiting
// observers ("HttpProxyManager"), and asks the application for credentials
// through CGetAuthInfoByUpperLayer. Any thread; one recursive lock.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "core/base/base_types.h"
#include "core/base/event_wrapper.h"
#include "core/base/mutex_wrapper.h"
#include "core/base/reference_control.h"
#include "core/base/smart_pointer.h"
#include "core/net/observer.h"
#include "core/net/proxy/http_proxy_info.h"

class CThreadWrapper;

class IGetProxyInfo : public IReferenceControl {
public:
    virtual int StartUp(const std::string& param) = 0;
    virtual BOOL Reset(const std::string& host, WORD port) = 0;
    // 0 a record is given (one reference for the caller), 1 nothing more,
    // any other value passed on to the manager's caller (2: wait for
    // "HttpProxyManager").
    virtual int GetNextProxyInfo(const std::string& host, WORD port, CHttpProxyInfo*& out) = 0;
};

class IGetAuthInfo {
public:
    enum GETTER_RESULT {
        GETTER_OK = 1,          // a user name (and password) is given
        GETTER_CANCELLED = 2,   // no user name (declined, or no answer in time)
        GETTER_INTERRUPTED = 3, // the question was interrupted
        GETTER_FAILED = 4,      // the challenge or the record could not be used
        GETTER_PENDING = 5,     // posted; the asker hears "HttpProxyManager" later
    };
    // Blocking question (bounded wait). Mode -1 only reads stored values.
    virtual GETTER_RESULT GetAuthInfoBlocked(const char* prompt, int mode, std::string& user,
                                             std::string& password, IObserver* asker) = 0;
    // Non-blocking question for network threads: GETTER_PENDING when posted;
    // the answer is then written to the record (under its lock) and the asker's
    // OnObserve("HttpProxyManager", const int* GETTER_RESULT) runs on the
    // asking thread. Any other result is final and nothing follows.
    virtual GETTER_RESULT GetAuthInfoAsync(const char* prompt, CHttpProxyInfo* record, IObserver* asker) = 0;
    // Drops the asker's questions: no answer reaches it afterwards.
    virtual void InterruptGetAuthInfoBlocked(IObserver* asker) = 0;
    virtual ~IGetAuthInfo() = default;
};

class CProxyManager : public IObserver {
public:
    static CProxyManager* Instance();

    CProxyManager();
    ~CProxyManager() override;
    CProxyManager(const CProxyManager&) = delete;
    CProxyManager& operator=(const CProxyManager&) = delete;

    BOOL InitGetterArray();
    // 0, or 10001 for an empty host or port 0.
    int SetApplicationProxy(const std::string& ip, WORD port, const std::string& user,
                            const std::string& password);
    BOOL HaveProxy();
    BOOL IsBrowerProxySet();
    // 0 with a referenced record, 1 no proxy, other values from a getter.
    int GetProxyInfo(const std::string& host, WORD port, CHttpProxyInfo*& out);
    // Marks the proxy last handed out as dead: 10012 when a different proxy is
    // ready (later GetProxyInfo calls hand it out), else resets the getters, 0.
    int ClearCacheProxy(const std::string& host, WORD port);
    BOOL CreateProxyInfo(const std::string& text, CHttpProxyInfo::PROXY_TYPE type, CHttpProxyInfo*& out);
    int AddObserver(IObserver* observer);
    int RemoveObserver(IObserver* observer);
    void OnObserve(const char* topic, void* data) override;

    // Blocking on core task threads and foreign threads (bounded), never on a
    // network thread: there it answers GETTER_PENDING and the asker is told
    // through its OnObserve. On the main task thread the stored values are used.
    IGetAuthInfo::GETTER_RESULT GetAuthInfoFromDialog(const std::string& challenge, CHttpProxyInfo* record,
                                                      IObserver* asker);
    static std::string GetSchemeFromChallenge(const std::string& challenge);
    // "host:port\nrealm" for the record and challenge.
    static std::string BuildPrompt(const std::string& challenge, const CHttpProxyInfo* record);
    IGetAuthInfo* GetHttpAuthInfoGetter();

    // For getters, under the manager's lock: the record was cleared as dead.
    bool IsDeadProxy_l(const CHttpProxyInfo* record) const;

private:
    static constexpr int kSlots = 3;
    int GetProxyInfo_l(const std::string& host, WORD port, CHttpProxyInfo*& out);

    std::string m_getterParams[kSlots];
    CSmartPointer<IGetProxyInfo> m_getters[kSlots]; // guarded by m_lock
    BOOL m_done[kSlots] = {TRUE, TRUE, TRUE};       // guarded by m_lock
    CRecursiveMutexWrapper m_lock;
    std::vector<CHttpProxyInfo*> m_cache;              // [0] null; one reference each; guarded
    size_t m_cursor = 0;                               // index into m_cache, size() = none; guarded
    std::vector<IObserver*> m_observers;               // guarded
    IGetAuthInfo* m_authGetter = nullptr;              // guarded
    CSmartPointer<CHttpProxyInfo> m_appProxy;          // guarded
    CSmartPointer<CHttpProxyInfo> m_lastHandedOut;     // guarded
    std::vector<CSmartPointer<CHttpProxyInfo>> m_dead; // cleared records; guarded
};

class CGetProxyInfoFromUpperLayer : public IGetProxyInfo {
public:
    static CGetProxyInfoFromUpperLayer* Instance();

    // A singleton: references do nothing.
    DWORD AddReference() override { return 1; }
    DWORD ReleaseReference() override { return 1; }
    int StartUp(const std::string& param) override;
    BOOL Reset(const std::string& host, WORD port) override;
    int GetNextProxyInfo(const std::string& host, WORD port, CHttpProxyInfo*& out) override;

    void SetServerHttp(const std::string& text);
    void SetServerHttps(const std::string& text);
    void RegisterNotifaction(IObserver* observer);

    CGetProxyInfoFromUpperLayer() = default;
    ~CGetProxyInfoFromUpperLayer() override = default;

private:
    CMutexWrapper m_lock;
    std::string m_texts[2]; // guarded by m_lock
    CHttpProxyInfo::PROXY_TYPE m_types[2] = {CHttpProxyInfo::HTTP_PROXY, CHttpProxyInfo::HTTPS_PROXY};
    int m_cursor = 0;                // guarded by m_lock
    IObserver* m_observer = nullptr; // guarded by m_lock
};

class CGetAuthInfoByUpperLayer : public IGetAuthInfo {
public:
    static constexpr DWORD kDefaultAnswerWaitMs = 120 * 1000;

    static CGetAuthInfoByUpperLayer* Instance();

    GETTER_RESULT GetAuthInfoBlocked(const char* prompt, int mode, std::string& user, std::string& password,
                                     IObserver* asker) override;
    GETTER_RESULT GetAuthInfoAsync(const char* prompt, CHttpProxyInfo* record, IObserver* asker) override;
    void InterruptGetAuthInfoBlocked(IObserver* asker) override;

    // The application's observer: "HttpAuthInfoGetterByUpperLayer_g" (prompt)
    // and "HttpAuthInfoGetterByUpperLayer_i" (""), on the main task thread.
    void RegisterNotifaction(IObserver* observer);
    // Stores the values and answers the oldest open question (questions are
    // answered in the order they were put); with none open they are only stored.
    void SetUserNameAndPassword(const std::string& user, const std::string& password);
    // An empty user name answers GETTER_CANCELLED.
    void SetAnswerWaitMs(DWORD ms);
    size_t GetOpenQuestionCount();

    CGetAuthInfoByUpperLayer() = default;
    ~CGetAuthInfoByUpperLayer() override;

private:
    struct Question;
    class CAnswerMsg;
    friend class CAnswerMsg;
    void DeliverAsync(Question* q); // asker's thread

    CMutexWrapper m_lock;
    std::string m_strUserName;             // guarded by m_lock
    std::string m_strPassword;             // guarded by m_lock
    IObserver* m_observer = nullptr;       // guarded by m_lock
    std::deque<Question*> m_open;          // asked, not yet answered; guarded by m_lock
    std::vector<Question*> m_delivering;   // async answers posted, not yet delivered; guarded by m_lock
    DWORD m_waitMs = kDefaultAnswerWaitMs; // guarded by m_lock
};
