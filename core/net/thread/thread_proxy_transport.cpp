// Thread-proxy transport: user calls cross to the network thread as messages,
// lower-transport events cross back the same way. See the header for threads.
#include "core/net/thread/thread_proxy_transport.h"

#include <utility>

#include "core/base/data_package.h"
#include "core/base/log/log_wrapper.h"
#include "core/base/loop/deferred_delete.h"
#include "core/base/loop/msg.h"
#include "core/base/loop/thread_wrapper.h"
#include "core/base/result_codes.h"

// ---- messages -------------------------------------------------------------

// User data on its way to the network thread. Owns the duplicate until the
// network side hands it to the send buffer or frees it.
class CThreadProxyTransport::CSendDataMsg : public IMsg {
public:
    CSendDataMsg(CThreadProxyTransport* proxy, const CBufferItem& item) : m_proxy(proxy), m_item(item) {}
    ~CSendDataMsg() override {
        if (m_item.m_package)
            m_proxy->DropItem_n(m_item);
    }
    int OnMsgHandled() override {
        QV_ASSERT(IsEqualCurrentThread(m_proxy->m_networkThread->GetId()));
        return m_proxy->HandleSend_n(m_item);
    }

private:
    CSmartPointer<CThreadProxyTransport> m_proxy;
    CBufferItem m_item;
};

class CThreadProxyTransport::CDisconnectMsg : public IMsg {
public:
    CDisconnectMsg(CThreadProxyTransport* proxy, int reason) : m_proxy(proxy), m_reason(reason) {}
    int OnMsgHandled() override {
        QV_ASSERT(IsEqualCurrentThread(m_proxy->m_networkThread->GetId()));
        CSmartPointer<ITransport> lower = m_proxy->TakeLower_n();
        if (!lower)
            return RV_ERROR_NOT_AVAILABLE;
        // The user is gone: the lower transport is closed and released here, on
        // its own thread; its buffered data goes with the proxy.
        return lower->Disconnect(m_reason);
    }

private:
    CSmartPointer<CThreadProxyTransport> m_proxy;
    int m_reason;
};

class CThreadProxyTransport::COnReceiveMsg : public IMsg {
public:
    // Network thread: the lower transport reuses its buffer at once, so the data
    // is duplicated here.
    COnReceiveMsg(CThreadProxyTransport* proxy, CDataPackage& data)
        : m_proxy(proxy), m_data(data.DuplicatePackage()) {}
    ~COnReceiveMsg() override {
        if (m_data)
            m_data->DestroyPackage();
    }
    int OnMsgHandled() override {
        ITransportSink* sink = m_proxy->m_sink;
        if (m_proxy->IsFlagStopped() || !sink || !m_data)
            return RV_OK;
        sink->OnReceive(*m_data, m_proxy.Get());
        return RV_OK;
    }

private:
    CSmartPointer<CThreadProxyTransport> m_proxy;
    CDataPackage* m_data;
};

class CThreadProxyTransport::COnSendMsg : public IMsg {
public:
    explicit COnSendMsg(CThreadProxyTransport* proxy) : m_proxy(proxy) {}
    int OnMsgHandled() override {
        ITransportSink* sink = m_proxy->m_sink;
        if (!m_proxy->IsFlagStopped() && sink)
            sink->OnSend(m_proxy.Get());
        return RV_OK;
    }

private:
    CSmartPointer<CThreadProxyTransport> m_proxy;
};

class CThreadProxyTransport::COnDisconnectMsg : public IMsg {
public:
    COnDisconnectMsg(CThreadProxyTransport* proxy, int reason) : m_proxy(proxy), m_reason(reason) {}
    int OnMsgHandled() override {
        // Exactly one OnDisconnect: whoever stops the proxy first wins.
        if (m_proxy->m_stoppedFlag.exchange(TRUE)) {
            QV_LOG_WARN("stopped. proxy=" << static_cast<void*>(m_proxy.Get()));
            return RV_OK;
        }
        ITransportSink* sink = std::exchange(m_proxy->m_sink, nullptr);
        if (sink)
            sink->OnDisconnect(m_reason, m_proxy.Get());
        return RV_OK;
    }

private:
    CSmartPointer<CThreadProxyTransport> m_proxy;
    int m_reason;
};

// ---- construction and threads ----------------------------------------------

CThreadProxyTransport::CThreadProxyTransport(ConnType type, ITransport* lower, CThreadWrapper* userThread,
                                             CThreadWrapper* networkThread)
    : m_type(type), m_lowerTransport(lower), m_hasLower(lower != nullptr), m_userThread(userThread),
      m_networkThread(networkThread) {
    QV_ASSERT(m_networkThread);
    SetStartFlag();
    if (m_userThread)
        m_Est.Reset2ThreadId(m_userThread->GetId());
    if (lower)
        (void)lower->GetOption(TP_OPT_TRANSPORT_PEER_ADDR, &m_peerAddr);
}

CThreadProxyTransport::~CThreadProxyTransport() {
    // At shutdown a proxy released after its network thread ended is deleted
    // by the releasing thread: nothing runs on the network thread any more.
    QV_ASSERT(IsOnNetworkThread() || m_networkThread->HasEnded());
    CSmartPointer<ITransport> lower = TakeLower_n();
    if (lower)
        (void)lower->Disconnect(0);
    for (CBufferItem& item : m_sendBuffer)
        DropItem_n(item);
    m_sendBuffer.clear();
}

bool CThreadProxyTransport::IsOnNetworkThread() const {
    return m_networkThread && IsEqualCurrentThread(m_networkThread->GetId());
}

bool CThreadProxyTransport::IsUserThreadStopping() const {
    return m_userThread && m_userThread->IsStopFlagSet();
}

int CThreadProxyTransport::PostToNetwork(IMsg* msg) {
    IMsgQueue* queue = m_networkThread ? m_networkThread->GetMsgQueue() : nullptr;
    if (!queue) {
        msg->OnDestory();
        return RV_ERROR_NOT_AVAILABLE;
    }
    return queue->Post(msg, MP_NORMAL);
}

int CThreadProxyTransport::PostToUser(IMsg* msg) {
    IMsgQueue* queue = m_userThread ? m_userThread->GetMsgQueue() : nullptr;
    if (!queue) {
        msg->OnDestory();
        return RV_ERROR_NOT_AVAILABLE;
    }
    int rv = queue->Post(msg, MP_NORMAL);
    if (rv != RV_OK)
        QV_LOG_WARN_THIS("post to the user thread failed! rv=" << rv);
    return rv;
}

CSmartPointer<ITransport> CThreadProxyTransport::TakeLower_n() {
    CSmartPointer<ITransport> lower;
    CLockObjT<CMutexWrapper> guard(m_lowerMutex);
    lower = std::move(m_lowerTransport);
    m_hasLower = false;
    return lower;
}

ITransport* CThreadProxyTransport::PeekLower() const {
    CLockObjT<CMutexWrapper> guard(m_lowerMutex);
    return m_lowerTransport.Get();
}

// ---- user-thread operations ------------------------------------------------

int CThreadProxyTransport::OpenWithSink(ITransportSink* sink) {
    QV_ASSERT(sink != nullptr);
    m_sink = sink;
    return RV_OK;
}

bool CThreadProxyTransport::BacklogFull() {
    if (m_pendingBytes.load() < kSendHighWater)
        return false;
    // Owe the user an OnSend, then look again: the network side may have
    // drained the backlog between the two reads and missed the mark. Only one
    // side can take the mark back (exchange), so at most one OnSend follows.
    m_needOnSend.store(true);
    if (m_pendingBytes.load() < kSendLowWater && m_needOnSend.exchange(false))
        return false;
    return true;
}

int CThreadProxyTransport::PostSend(CDataPackage& data, DataFlag flag, int ttl, BYTE channel) {
    if (IsFlagStopped() || !m_hasLower.load())
        return RV_ERROR_INVALID_STATE;
    if (m_needOnSend.load() || BacklogFull())
        return RV_ERROR_PARTIAL_DATA;

    if (IsOnNetworkThread()) {
        // Already on the lower transport's thread: no message needed.
        CSmartPointer<ITransport> lower = PeekLower();
        if (!lower)
            return RV_ERROR_INVALID_STATE;
        if (!m_sendBuffer.empty()) {
            // Behind refused data: queue, never overtake.
            CBufferItem item{data.DuplicatePackage(), flag, ttl, channel, data.GetPackageLength()};
            if (!item.m_package)
                return RV_ERROR_OUT_OF_MEMORY;
            m_pendingBytes += item.m_counted;
            m_sendBuffer.push_back(item);
            return RV_OK;
        }
        int rv = flag != DF_PLAIN ? lower->SendDataByUDP(data, flag, ttl, channel) : lower->SendData(data);
        if (rv == RV_OK)
            return RV_OK;
        m_needOnSend = true;
        QV_LOG_INFO_THIS("rv =" << rv);
        if (rv != RV_ERROR_PARTIAL_DATA) {
            QV_LOG_ERROR_THIS("send data failed! rv=" << rv
                                                      << " transport=" << static_cast<void*>(lower.Get()));
            return rv;
        }
        CBufferItem item{data.DuplicatePackage(), flag, ttl, channel, data.GetPackageLength()};
        if (!item.m_package)
            return RV_ERROR_OUT_OF_MEMORY;
        m_pendingBytes += item.m_counted;
        m_sendBuffer.push_back(item);
        return RV_OK;
    }

    CBufferItem item{data.DuplicatePackage(), flag, ttl, channel, 0};
    if (!item.m_package)
        return RV_ERROR_OUT_OF_MEMORY;
    item.m_counted = item.m_package->GetPackageLength();
    m_pendingBytes += item.m_counted;
    // A refused post ends the message, which takes the bytes back off.
    return PostToNetwork(new CSendDataMsg(this, item));
}

int CThreadProxyTransport::SendData(CDataPackage& data) {
    return PostSend(data, DF_PLAIN, -1, 0);
}

int CThreadProxyTransport::SendDataByUDP(CDataPackage& data, DataFlag flag, int ttl, BYTE channel) {
    if (IsFlagStopped() || !m_hasLower.load())
        return RV_ERROR_INVALID_STATE;
    if (flag == DF_RELIABLE && m_needOnSend.load())
        return RV_ERROR_PARTIAL_DATA;
    // Odd connection types are plain byte streams.
    if (flag == DF_PLAIN || (m_type & 1u))
        return SendData(data);
    return PostSend(data, flag, ttl, channel);
}

int CThreadProxyTransport::SetOption(DWORD optionId, void* arg) {
    if (IsFlagStopped() || !m_hasLower.load())
        return RV_ERROR_INVALID_STATE;
    switch (optionId) {
    case TP_OPT_BIND_THREAD:
        return RV_ERROR_INVALID_ARG; // a proxy is never moved
    case TP_OPT_TRANSPORT_FORCE_SEND:
        if (m_needOnSend.exchange(false))
            QV_LOG_INFO_THIS("force send");
        return RV_OK;
    default: {
        // Called under the lock so the network thread cannot drop the lower
        // transport (and its last reference) in the middle of the call.
        CLockObjT<CMutexWrapper> guard(m_lowerMutex);
        return m_lowerTransport ? m_lowerTransport->SetOption(optionId, arg) : RV_ERROR_INVALID_STATE;
    }
    }
}

int CThreadProxyTransport::GetOption(DWORD optionId, void* arg) {
    if (IsFlagStopped() || !m_hasLower.load())
        return RV_ERROR_INVALID_STATE;
    switch (optionId) {
    case TP_OPT_TRANSPORT_PEER_ADDR:
        QV_ASSERT_RETURN(arg, RV_ERROR_INVALID_ARG);
        *static_cast<CNetAddress*>(arg) = m_peerAddr;
        return RV_OK;
    case TP_OPT_PROXY_LOWER_TRANSPORT:
        QV_ASSERT_RETURN(arg, RV_ERROR_INVALID_ARG);
        *static_cast<ITransport**>(arg) = PeekLower();
        return RV_OK;
    case TP_OPT_BIND_THREAD:
        QV_ASSERT_RETURN(arg, RV_ERROR_INVALID_ARG);
        *static_cast<OS_THREAD_ID*>(arg) = m_networkThread->GetId();
        return RV_OK;
    default: {
        CLockObjT<CMutexWrapper> guard(m_lowerMutex);
        return m_lowerTransport ? m_lowerTransport->GetOption(optionId, arg) : RV_ERROR_INVALID_STATE;
    }
    }
}

int CThreadProxyTransport::Disconnect(int reason) {
    if (m_userThread && !IsEqualCurrentThread(m_userThread->GetId()))
        QV_ASSERT_LOG_("IsEqualCurrentThread(m_userThread->GetId())");
    if (m_stoppedFlag.exchange(TRUE))
        return RV_OK;
    m_sink = nullptr;
    QV_LOG_INFO_THIS("CThreadProxyTransport::Disconnect, reason=" << reason << " transport="
                                                                  << static_cast<void*>(PeekLower()));
    return PostToNetwork(new CDisconnectMsg(this, reason));
}

// ---- network-thread operations ---------------------------------------------

void CThreadProxyTransport::DropItem_n(CBufferItem& item) {
    if (item.m_package) {
        item.m_package->DestroyPackage();
        item.m_package = nullptr;
    }
    m_pendingBytes -= item.m_counted;
    item.m_counted = 0;
}

int CThreadProxyTransport::SendItem_n(ITransport* lower, CBufferItem& item) {
    if (item.m_flag != DF_PLAIN)
        return lower->SendDataByUDP(*item.m_package, item.m_flag, item.m_ttl, item.m_channel);
    return lower->SendData(*item.m_package);
}

int CThreadProxyTransport::HandleSend_n(CBufferItem& item) {
    // Data posted before a Disconnect still goes out: the disconnect message
    // comes after it in the queue and takes the lower transport away. Only the
    // user side's stopped flag is not enough, as it is set before that message
    // runs (a refusal answer followed at once by Disconnect would be lost).
    CSmartPointer<ITransport> lower = PeekLower();
    if (!lower) {
        DropItem_n(item);
        return RV_ERROR_INVALID_STATE;
    }
    if (!m_sendBuffer.empty()) {
        // Later data must not overtake what the lower transport refused.
        m_needOnSend = true;
        m_sendBuffer.push_back(std::exchange(item, CBufferItem{}));
        return RV_ERROR_PARTIAL_DATA;
    }
    int rv = SendItem_n(lower.Get(), item);
    if (rv == RV_OK) {
        DropItem_n(item);
        MaybeSignalSend_n();
        return RV_OK;
    }
    if (!m_needOnSend.exchange(true))
        QV_LOG_INFO_THIS("m_threadProxy=" << static_cast<void*>(this) << ", can't send now");
    if (rv != RV_ERROR_PARTIAL_DATA) {
        QV_LOG_ERROR_THIS("send data failed! rv=" << rv << " proxy=" << static_cast<void*>(this)
                                                  << " trpt=" << static_cast<void*>(lower.Get()));
        DropItem_n(item);
        return rv;
    }
    // The lower transport advanced the package past what it took: keep the rest.
    m_sendBuffer.push_back(std::exchange(item, CBufferItem{}));
    return RV_ERROR_PARTIAL_DATA;
}

void CThreadProxyTransport::MaybeSignalSend_n() {
    if (!m_sendBuffer.empty() || m_pendingBytes.load() >= kSendLowWater)
        return;
    if (!m_needOnSend.exchange(false))
        return;
    QV_LOG_INFO_THIS("can send now");
    (void)PostToUser(new COnSendMsg(this));
}

void CThreadProxyTransport::OnReceive(CDataPackage& data, ITransport* /*transport*/) {
    if (IsFlagStopped() || IsUserThreadStopping())
        return;
    (void)PostToUser(new COnReceiveMsg(this, data));
}

void CThreadProxyTransport::OnSend(ITransport* /*transport*/) {
    if (IsFlagStopped() || IsUserThreadStopping())
        return;
    CSmartPointer<ITransport> lower = PeekLower();
    if (!lower)
        return;
    while (!m_sendBuffer.empty()) {
        CBufferItem& item = m_sendBuffer.front();
        if (SendItem_n(lower.Get(), item) != RV_OK)
            return; // stays first, already advanced; wait for the next OnSend
        DropItem_n(item);
        m_sendBuffer.pop_front();
    }
    MaybeSignalSend_n();
}

void CThreadProxyTransport::OnDisconnect(int reason, ITransport* transport) {
    if (IsFlagStopped() || IsUserThreadStopping()) {
        QV_LOG_INFO_THIS("stoppedFlag=" << static_cast<int>(IsFlagStopped()) << " userThread->IsStopped()="
                                        << static_cast<int>(IsUserThreadStopping()));
        return;
    }
    CSmartPointer<ITransport> lower = TakeLower_n();
    if (transport && lower && transport != lower.Get())
        QV_ASSERT_LOG_("inTransport == m_lowerTransport.Get()");
    lower = nullptr; // released here, on its own thread
    (void)PostToUser(new COnDisconnectMsg(this, reason));
}

// ---- deletion --------------------------------------------------------------

void CThreadProxyTransport::OnReferenceDestory() {
    m_stoppedFlag = TRUE;
    // Let the releasing call unwind before anything is destroyed.
    if (m_deleteTimer.Schedule(this, CTimeValueWrapper::s_zero, 1) == RV_OK)
        return;
    // A releasing thread without timers (a task thread, a foreign thread) or
    // whose timers ended (a message ended unrun at shutdown, such as a
    // connect result nobody took).
    CTimerWrapper* none = nullptr;
    OnTimer(none);
}

void CThreadProxyTransport::OnTimer(CTimerWrapper* /*timer*/) {
    if (IsOnNetworkThread()) {
        delete this;
        return;
    }
    auto* msg = new CMsgDelT<CThreadProxyTransport>(this);
    int rv = msg->Launch(m_networkThread);
    if (rv == RV_ERROR_NOT_AVAILABLE || rv == RV_ERROR_INVALID_ARG)
        delete msg; // no network queue at all: deletes the proxy here
}
