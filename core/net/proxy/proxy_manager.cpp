/*
 * Chooses the proxy record for each connect and gets proxy credentials from the application.
 * CProxyManager offers the live application proxy first, then each getter slot, then the cached
 * record under m_cursor; getters build records through CreateProxyInfo, which keeps one cached
 * record per equal proxy. ClearCacheProxy marks the record last handed out as dead and either
 * reports that another is ready or resets the getters and forgets the dead list.
 * GetAuthInfoFromDialog asks CGetAuthInfoByUpperLayer, blocking off the network thread and by
 * message on it; questions go to the main thread's queue and SetUserNameAndPassword answers the
 * oldest.
 */
#include "core/net/proxy/proxy_manager.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "core/base/log/log_wrapper.h"
#include "core/base/loop/msg_queue.h"
#include "core/base/loop/thread_manager.h"
#include "core/base/loop/thread_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/singleton.h"
#include "core/base/util/util_api.h"

// ------------------------------------------------------------- CProxyManager

CProxyManager* CProxyManager::Instance() {
    return CSingletonT<CProxyManager>::Instance();
}

// Slot 0 of the cache is a null placeholder, so index 0 can mean not found in CreateProxyInfo, and
// a cursor equal to the cache size means no cached record is current.
CProxyManager::CProxyManager() {
    m_cache.push_back(nullptr);
    m_cursor = m_cache.size();
    InitGetterArray();
}

// Each cached record holds the one reference CreateProxyInfo added when caching it; the
// placeholder is skipped.
CProxyManager::~CProxyManager() {
    for (CHttpProxyInfo* rec : m_cache) {
        if (rec)
            rec->ReleaseReference();
    }
}

// Only slot 0 is filled here, with the upper-layer getter. A slot that is empty or whose StartUp
// fails is marked done, and on failure emptied, so GetProxyInfo_l and IsBrowerProxySet pass it
// over; the result is TRUE in every case.
BOOL CProxyManager::InitGetterArray() {
    CLockObjT<CRecursiveMutexWrapper> guard(m_lock);
    m_getters[0] = CGetProxyInfoFromUpperLayer::Instance();
    for (int i = 0; i < kSlots; ++i) {
        m_done[i] = FALSE;
        if (!m_getters[i]) {
            m_done[i] = TRUE;
            continue;
        }
        int rv = m_getters[i]->StartUp(m_getterParams[i]);
        if (rv != 0) {
            QV_LOG_WARN_THIS("StartUp() failed! i=" << i << " rv=" << rv);
            m_getters[i] = nullptr;
            m_done[i] = TRUE;
        }
    }
    return TRUE;
}

int CProxyManager::SetApplicationProxy(const std::string& ip, WORD port, const std::string& user,
                                       const std::string& password) {
    // An empty host or a zero port is refused and leaves the current application proxy in place,
    // as does a host that Initialize rejects.
    QV_ASSERT_RETURN(ip.length() > 0 && port > 0, RV_ERROR_FAILURE);
    QV_LOG_INFO_THIS("strProxyIP=" << ip << ", nPort=" << port << ", strUsrName=" << user);
    CLockObjT<CRecursiveMutexWrapper> guard(m_lock);
    // A fresh record: connectors holding the old one keep a consistent value,
    // and a proxy cleared as dead comes back only when it is set again.
    CSmartPointer<CHttpProxyInfo> rec(new CHttpProxyInfo());
    if (rec->Initialize(ip, port, CHttpProxyInfo::HTTP_PROXY) != RV_OK)
        return RV_ERROR_FAILURE;
    rec->SetCredentials(user, password);
    // Dead entries equal to the new record are dropped, so setting a proxy again revives one that
    // ClearCacheProxy had cleared.
    m_dead.erase(std::remove_if(m_dead.begin(), m_dead.end(),
                                [&rec](const CSmartPointer<CHttpProxyInfo>& d) { return d->Equal(rec); }),
                 m_dead.end());
    m_appProxy = rec;
    return RV_OK;
}

BOOL CProxyManager::HaveProxy() {
    CLockObjT<CRecursiveMutexWrapper> guard(m_lock);
    // True while any application proxy is set, even one cleared as dead; otherwise true if any
    // getter slot is still filled, done or not.
    return m_appProxy ? TRUE : IsBrowerProxySet();
}

BOOL CProxyManager::IsBrowerProxySet() {
    CLockObjT<CRecursiveMutexWrapper> guard(m_lock);
    for (auto& g : m_getters) {
        if (g)
            return TRUE;
    }
    return FALSE;
}

// The _l form expects m_lock held. Records are compared with Equal, not by pointer, so a fresh
// record equal to a cleared one, such as the one SetApplicationProxy builds, also counts as dead.
bool CProxyManager::IsDeadProxy_l(const CHttpProxyInfo* record) const {
    return std::any_of(m_dead.begin(), m_dead.end(),
                       [record](const CSmartPointer<CHttpProxyInfo>& d) { return d->Equal(record); });
}

// On success the record is remembered as the last one handed out, which is the one ClearCacheProxy
// marks dead when that connect fails.
int CProxyManager::GetProxyInfo(const std::string& host, WORD port, CHttpProxyInfo*& out) {
    QV_LOG_INFO_THIS("inHost=" << host << ", inPort=" << port);
    CLockObjT<CRecursiveMutexWrapper> guard(m_lock);
    int rv = GetProxyInfo_l(host, port, out);
    if (rv == RV_OK)
        m_lastHandedOut = out;
    return rv;
}

// Returns RV_OK with out holding an added reference, 1 when no proxy is left, or a getter's own
// other result with its record. Order: the live application proxy; else each getter not yet done,
// one answering 1 being marked done; else the cached record under m_cursor if it exists and is
// live. Example: cache [null, A] with m_cursor 1 gives A; once ClearCacheProxy moves m_cursor to 2
// it gives 1.
int CProxyManager::GetProxyInfo_l(const std::string& host, WORD port, CHttpProxyInfo*& out) {
    out = nullptr;
    CHttpProxyInfo* taken = nullptr;
    if (m_appProxy && !IsDeadProxy_l(m_appProxy)) {
        QV_LOG_INFO_THIS("ip=" << m_appProxy->GetHost() << ", port=" << m_appProxy->GetPort()
                               << ", user=" << m_appProxy->GetUserName());
        taken = m_appProxy;
    } else {
        for (int i = 0; i < kSlots; ++i) {
            if (m_done[i] || !m_getters[i])
                continue;
            CHttpProxyInfo* rec = nullptr;
            int rv = m_getters[i]->GetNextProxyInfo(host, port, rec);
            if (rv == 0 && rec && IsDeadProxy_l(rec)) {
                // A getter that cannot move past a cleared proxy has nothing more.
                rec->ReleaseReference();
                rv = 1;
            }
            // A getter's record is passed on as it came, already carrying the reference
            // CreateProxyInfo added for the caller.
            if (rv != 1) {
                out = rec;
                return rv;
            }
            m_done[i] = TRUE;
        }
        if (m_cursor >= m_cache.size() || !m_cache[m_cursor] || IsDeadProxy_l(m_cache[m_cursor]))
            return 1;
        taken = m_cache[m_cursor];
    }
    taken->AddReference();
    out = taken;
    return RV_OK;
}

// After the last record is marked dead, m_cursor moves past the cache so the fallback cannot offer
// it, and a probe asks for the next proxy. Any answer but 1 gives RV_ERROR_FOUND and keeps the
// dead list. With nothing left, getters are reset, the dead list and last record forgotten, and
// RV_OK returned, so the next GetProxyInfo starts over. Example: only an application proxy P is
// set and fails; the probe finds P dead and nothing else, so the reset makes P available again.
int CProxyManager::ClearCacheProxy(const std::string& host, WORD port) {
    CLockObjT<CRecursiveMutexWrapper> guard(m_lock);
    // The proxy that failed is dead until the getters are reset: the answer
    // "another proxy is ready" must never mean the same one again.
    if (m_lastHandedOut && !IsDeadProxy_l(m_lastHandedOut))
        m_dead.push_back(m_lastHandedOut);
    m_cursor = m_cache.size();
    CHttpProxyInfo* probe = nullptr;
    int rv = GetProxyInfo_l(host, port, probe);
    if (probe)
        probe->ReleaseReference();
    if (rv != 1)
        return RV_ERROR_FOUND;
    for (int i = 0; i < kSlots; ++i)
        m_done[i] = m_getters[i] ? !m_getters[i]->Reset(host, port) : TRUE;
    m_dead.clear();
    m_lastHandedOut = nullptr;
    m_cursor = m_cache.size(); // the probe may have moved it onto a cleared record
    return RV_OK;
}

// Empty text gives TRUE with no record, and text Initialize rejects gives FALSE. m_lock is
// recursive because the upper-layer getter calls this while GetProxyInfo_l already holds it.
BOOL CProxyManager::CreateProxyInfo(const std::string& text, CHttpProxyInfo::PROXY_TYPE type,
                                    CHttpProxyInfo*& out) {
    CLockObjT<CRecursiveMutexWrapper> guard(m_lock);
    out = nullptr;
    if (text.empty())
        return TRUE;
    auto* rec = new CHttpProxyInfo();
    if (rec->Initialize(text, type) != RV_OK) {
        QV_LOG_ERROR_THIS("Init() failed!");
        delete rec;
        return FALSE;
    }
    size_t found = 0;
    // The scan starts at 1 to skip the placeholder. An equal cached record is reused and the new
    // one dropped; otherwise the new one is cached with the cache's own reference. Either way
    // m_cursor points at it and the caller gets one more reference: cache [null, A] and text equal
    // to A give found 1, cursor 1 and A with one added reference.
    for (size_t i = 1; i < m_cache.size(); ++i) {
        if (m_cache[i]->Equal(rec)) {
            found = i;
            break;
        }
    }
    if (found) {
        delete rec;
    } else {
        rec->AddReference();
        m_cache.push_back(rec);
        found = m_cache.size() - 1;
    }
    m_cursor = found;
    out = m_cache[found];
    out->AddReference();
    return TRUE;
}

// A null observer is rejected, and adding the same one twice gives RV_ERROR_FOUND.
int CProxyManager::AddObserver(IObserver* observer) {
    QV_ASSERT_RETURN(observer, RV_ERROR_INVALID_ARG);
    CLockObjT<CRecursiveMutexWrapper> guard(m_lock);
    if (std::find(m_observers.begin(), m_observers.end(), observer) != m_observers.end())
        return RV_ERROR_FOUND;
    m_observers.push_back(observer);
    return RV_OK;
}

int CProxyManager::RemoveObserver(IObserver* observer) {
    QV_ASSERT_RETURN(observer, RV_ERROR_INVALID_ARG);
    CLockObjT<CRecursiveMutexWrapper> guard(m_lock);
    auto it = std::find(m_observers.begin(), m_observers.end(), observer);
    if (it == m_observers.end())
        return RV_ERROR_NOT_FOUND;
    m_observers.erase(it);
    return RV_OK;
}

// An unexpected topic only logs. Observers are copied under the lock and told outside it; each is
// removed before it is told, so a notice is one-shot and an observer must add itself again to hear
// the next one. One removed by another thread meanwhile makes RemoveObserver fail and is skipped.
void CProxyManager::OnObserve(const char* topic, void*) {
    if (!topic || std::strcmp(topic, "HttpProxyInfoGetterFile") != 0)
        QV_ASSERT_LOG_("!strcmp(inTopic, \"HttpProxyInfoGetterFile\")");
    std::vector<IObserver*> copy;
    {
        CLockObjT<CRecursiveMutexWrapper> guard(m_lock);
        copy = m_observers;
    }
    for (IObserver* o : copy) {
        if (RemoveObserver(o) == RV_OK)
            o->OnObserve("HttpProxyManager", nullptr);
    }
}

// The scheme is the text before the first space, or the whole text when there is none; 'Basic
// realm="b"' gives 'Basic'.
std::string CProxyManager::GetSchemeFromChallenge(const std::string& challenge) {
    return challenge.substr(0, challenge.find(' '));
}

std::string CProxyManager::BuildPrompt(const std::string& challenge, const CHttpProxyInfo* record) {
    std::string prompt = record->GetHost() + ":" + std::to_string(record->GetPort()) + "\n";
    if (const char* realm = CUtilAPI::GetLastSubStrNoCase(challenge.c_str(), "realm=")) {
        realm += 6;
        if (*realm == '"')
            ++realm;
        const char* stop = std::strchr(realm, '"');
        if (!stop)
            stop = std::strchr(realm, ' ');
        prompt += stop ? std::string(realm, stop) : std::string(realm);
    }
    return prompt;
}

IGetAuthInfo* CProxyManager::GetHttpAuthInfoGetter() {
    CLockObjT<CRecursiveMutexWrapper> guard(m_lock);
    return m_authGetter;
}

IGetAuthInfo::GETTER_RESULT CProxyManager::GetAuthInfoFromDialog(const std::string& challenge,
                                                                 CHttpProxyInfo* record, IObserver* asker) {
    // Only Basic and Digest challenges, in any letter case, are asked about; any other scheme
    // fails after a logged assert.
    QV_ASSERT_RETURN(record, IGetAuthInfo::GETTER_FAILED);
    std::string scheme = GetSchemeFromChallenge(challenge);
    if (strcasecmp(scheme.c_str(), "Basic") != 0 && strcasecmp(scheme.c_str(), "Digest") != 0) {
        QV_ASSERT_LOG_("FALSE");
        return IGetAuthInfo::GETTER_FAILED;
    }
    std::string prompt = BuildPrompt(challenge, record);
    // The singleton is fetched before our lock: creating a singleton holds the
    // singleton-list lock, and this manager's own creation takes m_lock under it.
    IGetAuthInfo* upper = CGetAuthInfoByUpperLayer::Instance();
    IGetAuthInfo* getter;
    {
        CLockObjT<CRecursiveMutexWrapper> guard(m_lock);
        // The upper-layer getter becomes m_authGetter on first use and stays.
        if (!m_authGetter)
            m_authGetter = upper;
        getter = m_authGetter;
    }
    CThreadWrapper* current = CThreadManager::Instance()->GetCurrentThread();
    IGetAuthInfo::GETTER_RESULT rv;
    if (current && current->GetType() == CThreadManager::TT_NETWORK) {
        // A network thread never waits for a person: the answer comes back as
        // a message and the record is filled then.
        rv = getter->GetAuthInfoAsync(prompt.c_str(), record, asker);
    } else {
        std::string user, password;
        // Off a network thread the call waits for the answer; mode 0 is not the -1 that
        // GetAuthInfoBlocked treats as never ask, and the record gets credentials only on
        // GETTER_OK.
        rv = getter->GetAuthInfoBlocked(prompt.c_str(), 0, user, password, asker);
        if (rv == IGetAuthInfo::GETTER_OK)
            record->SetCredentials(user, password);
    }
    switch (rv) {
    case IGetAuthInfo::GETTER_INTERRUPTED:
        QV_LOG_WARN_THIS("user interepted the dialog.");
        break;
    case IGetAuthInfo::GETTER_CANCELLED:
        QV_LOG_WARN_THIS("user canneled the dialog.");
        break;
    case IGetAuthInfo::GETTER_OK:
        QV_LOG_INFO_THIS("user inputted the name and password.");
        break;
    default:
        break;
    }
    return rv;
}

// ------------------------------------------------- CGetProxyInfoFromUpperLayer

CGetProxyInfoFromUpperLayer* CGetProxyInfoFromUpperLayer::Instance() {
    return CSingletonT<CGetProxyInfoFromUpperLayer>::Instance();
}

// Always succeeds, so InitGetterArray keeps this getter in slot 0.
int CGetProxyInfoFromUpperLayer::StartUp(const std::string&) {
    return 0;
}

// Clearing both texts means that after a reset this getter offers nothing until SetServerHttp or
// SetServerHttps is called again; returning TRUE lets the manager mark its slot not done.
BOOL CGetProxyInfoFromUpperLayer::Reset(const std::string&, WORD) {
    CLockObjT<CMutexWrapper> guard(m_lock);
    m_texts[0].clear();
    m_texts[1].clear();
    m_cursor = 0;
    return TRUE;
}

// Called under the manager's lock. The own lock is never held while calling
// the manager, so SetServerHttp from any thread cannot deadlock with it.
int CGetProxyInfoFromUpperLayer::GetNextProxyInfo(const std::string&, WORD, CHttpProxyInfo*& out) {
    out = nullptr;
    std::string texts[2];
    int cursor;
    {
        CLockObjT<CMutexWrapper> guard(m_lock);
        texts[0] = m_texts[0];
        texts[1] = m_texts[1];
        cursor = m_cursor;
    }
    CProxyManager* manager = CProxyManager::Instance();
    int rv = 1;
    // Slot 0 holds the SetServerHttp text and slot 1 the SetServerHttps one, each with its type
    // from m_types. The first non-empty text that yields a live record wins and the cursor stays
    // on it, so the next call returns the same record until ClearCacheProxy marks it dead; with
    // none left the cursor ends at 2 and later calls give 1 until Reset.
    for (; cursor <= 1; ++cursor) {
        if (texts[cursor].empty())
            continue;
        CHttpProxyInfo* rec = nullptr;
        if (!manager->CreateProxyInfo(texts[cursor], m_types[cursor], rec) || !rec)
            continue;
        // The manager's _l check is used because this runs under the manager's lock, from
        // GetProxyInfo_l.
        if (manager->IsDeadProxy_l(rec)) {
            rec->ReleaseReference(); // cleared as dead: move past it
            continue;
        }
        out = rec;
        rv = 0;
        break;
    }
    CLockObjT<CMutexWrapper> guard(m_lock);
    m_cursor = cursor;
    return rv;
}

void CGetProxyInfoFromUpperLayer::SetServerHttp(const std::string& text) {
    CLockObjT<CMutexWrapper> guard(m_lock);
    m_texts[0] = text;
}

void CGetProxyInfoFromUpperLayer::SetServerHttps(const std::string& text) {
    CLockObjT<CMutexWrapper> guard(m_lock);
    m_texts[1] = text;
}

void CGetProxyInfoFromUpperLayer::RegisterNotifaction(IObserver* observer) {
    CLockObjT<CMutexWrapper> guard(m_lock);
    m_observer = observer;
}

// --------------------------------------------------- CGetAuthInfoByUpperLayer

// One credential question. A blocking one is owned by the waiting thread; an
// asynchronous one by the getter until its answer message owns it.
struct CGetAuthInfoByUpperLayer::Question {
    bool async = false;
    IObserver* asker = nullptr;
    CThreadWrapper* askerThread = nullptr;       // async only
    CSmartPointer<CHttpProxyInfo> record;        // async only
    CEventWrapper answered{FALSE, FALSE};        // blocking only; fresh for each question
    // Stays cancelled unless an answer or an interrupt sets it.
    int result = IGetAuthInfo::GETTER_CANCELLED; // guarded by the getter's lock
    std::string user, password;                  // guarded by the getter's lock
};

namespace {
// Tells the application's observer on the main task thread.
class CAuthInfoGetterEvent : public IMsg {
public:
    // The text is copied, so the caller's prompt may go once the post returns; the topic is kept
    // as a pointer, and every caller here passes a string literal.
    CAuthInfoGetterEvent(IObserver* observer, const char* topic, std::string text)
        : m_observer(observer), m_topic(topic), m_text(std::move(text)) {}
    int OnMsgHandled() override {
        // The text reaches the observer as the data argument; the observer must still exist when
        // the main task thread runs the message.
        m_observer->OnObserve(m_topic, const_cast<char*>(m_text.c_str()));
        return 0;
    }

private:
    IObserver* m_observer;
    const char* m_topic;
    std::string m_text;
};

// Null when there is no thread manager, main thread or queue; callers then give up or skip the
// post.
IMsgQueue* MainQueue() {
    CThreadManager* tm = CThreadManager::Instance();
    CThreadWrapper* main = tm ? tm->GetMainThread() : nullptr;
    return main ? main->GetMsgQueue() : nullptr;
}

bool OnMainThread() {
    CThreadManager* tm = CThreadManager::Instance();
    CThreadWrapper* current = tm ? tm->GetCurrentThread() : nullptr;
    return current && current == tm->GetMainThread();
}
} // namespace

// Carries an asynchronous answer to the asker's thread.
class CGetAuthInfoByUpperLayer::CAnswerMsg : public IMsg {
public:
    // The message owns its question and deletes it when destroyed, whether it was handled or its
    // post was refused.
    CAnswerMsg(CGetAuthInfoByUpperLayer* getter, Question* q) : m_getter(getter), m_q(q) {}
    ~CAnswerMsg() override { delete m_q; }
    // Runs on the asker's thread; DeliverAsync decides whether the answer still counts.
    int OnMsgHandled() override {
        m_getter->DeliverAsync(m_q);
        return 0;
    }

private:
    CGetAuthInfoByUpperLayer* m_getter;
    Question* m_q;
};

CGetAuthInfoByUpperLayer* CGetAuthInfoByUpperLayer::Instance() {
    return CSingletonT<CGetAuthInfoByUpperLayer>::Instance();
}

CGetAuthInfoByUpperLayer::~CGetAuthInfoByUpperLayer() {
    // Every core thread has stopped: only asynchronous questions are left.
    for (Question* q : m_open) {
        // Blocking questions live on their waiters' stacks, and questions already in m_delivering
        // belong to their messages, so neither is freed here.
        if (q->async)
            delete q;
    }
}

void CGetAuthInfoByUpperLayer::RegisterNotifaction(IObserver* observer) {
    CLockObjT<CMutexWrapper> guard(m_lock);
    m_observer = observer;
}

// The wait is read when a question is asked, so a change affects only later questions.
void CGetAuthInfoByUpperLayer::SetAnswerWaitMs(DWORD ms) {
    CLockObjT<CMutexWrapper> guard(m_lock);
    m_waitMs = ms;
}

size_t CGetAuthInfoByUpperLayer::GetOpenQuestionCount() {
    CLockObjT<CMutexWrapper> guard(m_lock);
    return m_open.size();
}

IGetAuthInfo::GETTER_RESULT CGetAuthInfoByUpperLayer::GetAuthInfoBlocked(const char* prompt, int mode,
                                                                         std::string& user,
                                                                         std::string& password,
                                                                         IObserver* asker) {
    CLockObjT<CMutexWrapper> guard(m_lock);
    // A question is asked only when mode is not -1, an observer is registered and the caller is
    // off the main task thread, since on that thread the posted question could not run while the
    // caller waits. In every other case the stored credentials answer at once, and an empty stored
    // user gives GETTER_CANCELLED.
    if (mode != -1 && m_observer && !OnMainThread()) {
        Question q;
        q.asker = asker;
        IMsgQueue* queue = MainQueue();
        if (!queue)
            return GETTER_CANCELLED;
        // The question is listed before the post with the lock held throughout, so an answer
        // cannot miss it and a failed post can be undone with pop_back.
        m_open.push_back(&q);
        if (queue->Post(new CAuthInfoGetterEvent(m_observer, "HttpAuthInfoGetterByUpperLayer_g",
                                                 prompt ? prompt : ""),
                        MP_NORMAL) != 0) {
            m_open.pop_back();
            return GETTER_CANCELLED;
        }
        DWORD waitMs = m_waitMs;
        guard.UnLock();
        CTimeValueWrapper wait;
        wait.SetByTotalMsec(waitMs);
        // The wait's own result is not used: SetUserNameAndPassword and
        // InterruptGetAuthInfoBlocked take the question off m_open under the lock before
        // signalling, so its presence alone tells a timeout from an answer, even when they race.
        q.answered.TimedWait(wait);
        CLockObjT<CMutexWrapper> again(m_lock);
        auto it = std::find(m_open.begin(), m_open.end(), &q);
        if (it != m_open.end()) {
            // Nobody answered in time: the question is withdrawn, and the
            // application told to close it.
            m_open.erase(it);
            if (IMsgQueue* mq = MainQueue())
                mq->Post(new CAuthInfoGetterEvent(m_observer, "HttpAuthInfoGetterByUpperLayer_i", ""),
                         MP_NORMAL);
            QV_LOG_WARN_THIS("no answer to the credential question in " << waitMs << " ms");
            return GETTER_CANCELLED;
        }
        if (q.result == GETTER_OK) {
            user = q.user;
            password = q.password;
        }
        // This is GETTER_OK, GETTER_CANCELLED for an answer with an empty user, or
        // GETTER_INTERRUPTED.
        return static_cast<GETTER_RESULT>(q.result);
    }
    if (m_strUserName.empty())
        return GETTER_CANCELLED;
    user = m_strUserName;
    password = m_strPassword;
    return GETTER_OK;
}

IGetAuthInfo::GETTER_RESULT
CGetAuthInfoByUpperLayer::GetAuthInfoAsync(const char* prompt, CHttpProxyInfo* record, IObserver* asker) {
    if (!record || !asker)
        return GETTER_FAILED;
    CThreadWrapper* current = CThreadManager::Instance()->GetCurrentThread();
    CLockObjT<CMutexWrapper> guard(m_lock);
    // As in GetAuthInfoBlocked, a question is posted only with an observer and off the main task
    // thread; the caller's thread must also have a message queue, because the answer comes back to
    // it as a CAnswerMsg.
    if (m_observer && current && current->GetMsgQueue() && !OnMainThread()) {
        auto* q = new Question();
        q->async = true;
        q->asker = asker;
        q->askerThread = current;
        // The record is kept in the question so DeliverAsync can fill it after this call has
        // returned GETTER_PENDING.
        q->record = record;
        IMsgQueue* queue = MainQueue();
        if (queue) {
            m_open.push_back(q);
            if (queue->Post(new CAuthInfoGetterEvent(m_observer, "HttpAuthInfoGetterByUpperLayer_g",
                                                     prompt ? prompt : ""),
                            MP_NORMAL) == 0)
                return GETTER_PENDING;
            m_open.pop_back();
        }
        delete q;
        return GETTER_CANCELLED;
    }
    // Without a question the stored credentials go straight into the record.
    if (m_strUserName.empty())
        return GETTER_CANCELLED;
    record->SetCredentials(m_strUserName, m_strPassword);
    return GETTER_OK;
}

// The pair is stored for later calls that ask no question, and answers only the oldest open
// question: with two open, the first call answers the first and the second waits for another call.
// An empty user answers as cancelled.
void CGetAuthInfoByUpperLayer::SetUserNameAndPassword(const std::string& user, const std::string& password) {
    CLockObjT<CMutexWrapper> guard(m_lock);
    m_strUserName = user;
    m_strPassword = password;
    if (m_open.empty())
        return; // nothing is left set for a later question
    Question* q = m_open.front();
    m_open.pop_front();
    q->result = user.empty() ? GETTER_CANCELLED : GETTER_OK;
    q->user = user;
    q->password = password;
    if (!q->async) {
        q->answered.Signal(); // under the lock: the waiter frees q only after taking it
        return;
    }
    // An asynchronous answer is listed as delivering and posted to the asker's thread, where
    // DeliverAsync checks the list again.
    m_delivering.push_back(q);
    IMsgQueue* queue = q->askerThread->GetMsgQueue();
    if (!queue || queue->Post(new CAnswerMsg(this, q), MP_NORMAL) != 0) {
        // A refused post ended the message, which freed the question.
        m_delivering.erase(std::find(m_delivering.begin(), m_delivering.end(), q));
    }
}

// Runs on the asker's thread. A question no longer listed was interrupted and is ignored, though
// its message still frees it. Otherwise the record gets the credentials on GETTER_OK, and the
// asker hears the result through OnObserve with a pointer to a local copy, valid only during that
// call.
void CGetAuthInfoByUpperLayer::DeliverAsync(Question* q) {
    {
        CLockObjT<CMutexWrapper> guard(m_lock);
        auto it = std::find(m_delivering.begin(), m_delivering.end(), q);
        if (it == m_delivering.end())
            return; // interrupted meanwhile
        m_delivering.erase(it);
    }
    if (q->result == GETTER_OK)
        q->record->SetCredentials(q->user, q->password);
    int result = q->result;
    q->asker->OnObserve("HttpProxyManager", &result);
}

// Withdraws every open question of this asker: asynchronous ones, still owned by the getter, are
// freed; blocking ones are woken with GETTER_INTERRUPTED, and their waiters, finding them off
// m_open, return it. The application is told to close its question only when an open one was
// withdrawn.
void CGetAuthInfoByUpperLayer::InterruptGetAuthInfoBlocked(IObserver* asker) {
    CLockObjT<CMutexWrapper> guard(m_lock);
    bool any = false;
    for (auto it = m_open.begin(); it != m_open.end();) {
        Question* q = *it;
        if (q->asker != asker) {
            ++it;
            continue;
        }
        any = true;
        it = m_open.erase(it);
        if (q->async) {
            delete q;
        } else {
            q->result = GETTER_INTERRUPTED;
            q->answered.Signal();
        }
    }
    // Answers already on their way are dropped on arrival.
    m_delivering.erase(std::remove_if(m_delivering.begin(), m_delivering.end(),
                                      [asker](Question* q) { return q->asker == asker; }),
                       m_delivering.end());
    if (any && m_observer) {
        if (IMsgQueue* mq = MainQueue())
            mq->Post(new CAuthInfoGetterEvent(m_observer, "HttpAuthInfoGetterByUpperLayer_i", ""), MP_NORMAL);
    }
}
