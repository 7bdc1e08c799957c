// Thread-proxy connector: the connect request crosses to a network thread, the
// result crosses back to the requesting thread. See the header for threads.
#include "core/net/thread/thread_proxy_connector.h"

#include <utility>

#include "core/base/log/log_wrapper.h"
#include "core/base/loop/deferred_delete.h"
#include "core/base/loop/msg.h"
#include "core/base/loop/thread_wrapper.h"
#include "core/base/result_codes.h"
#include "core/net/net_address.h"
#include "core/net/thread/thread_proxy_indication.h"
#include "core/net/thread/thread_proxy_transport.h"
#include "core/net/transport.h"

// ---- messages -------------------------------------------------------------

class CThreadProxyConnector::CAsyncConnectMsg : public IMsg {
public:
    CAsyncConnectMsg(CThreadProxyConnector* connector, const CNetAddress& peer,
                     const CTimeValueWrapper* timeout, const std::string& groupId, const CNetAddress* local)
        : m_connector(connector), m_peer(peer), m_groupId(groupId),
          m_timeout(timeout ? *timeout : CTimeValueWrapper::s_zero), m_local(local ? *local : CNetAddress()),
          m_hasLocal(local != nullptr) {}
    // A request that a stopping network thread drops unrun must still end in
    // an indication, or the caller would wait for ever.
    ~CAsyncConnectMsg() override {
        if (!m_handled)
            m_connector->PostFailure(RV_ERROR_NOT_AVAILABLE);
    }
    int OnMsgHandled() override {
        m_handled = true;
        m_connector->AsyncConnect_i(m_peer, &m_timeout, m_groupId, m_hasLocal ? &m_local : nullptr);
        return RV_OK;
    }

private:
    CSmartPointer<CThreadProxyConnector> m_connector;
    CNetAddress m_peer;
    std::string m_groupId;
    CTimeValueWrapper m_timeout;
    CNetAddress m_local;
    bool m_hasLocal;
    bool m_handled = false;
};

class CThreadProxyConnector::CCancelConnectMsg : public IMsg {
public:
    explicit CCancelConnectMsg(CThreadProxyConnector* connector) : m_connector(connector) {}
    int OnMsgHandled() override {
        m_connector->CancelConnect_i();
        return RV_OK;
    }

private:
    CSmartPointer<CThreadProxyConnector> m_connector;
};

// ---- construction ----------------------------------------------------------

CThreadProxyConnector::CThreadProxyConnector(ConnType type, ThreadStrategy strategy, IConnector* lower)
    : m_type(type), m_strategy(strategy), m_lowerConnector(lower) {}

CThreadProxyConnector::~CThreadProxyConnector() {
    // Released while a connect still ran: the lower connector must not call a
    // deleted sink, and the time-out must not fire on one.
    CancelConnect_i();
}

void CThreadProxyConnector::OnReferenceDestory() {
    // A false m_stoppedFlag means AsyncConnect ran and neither a result nor CancelConnect has
    // ended it yet. The check only logs, and deletion goes ahead anyway.
    if (!m_stoppedFlag.load())
        QV_ASSERT_LOG_("m_stoppedFlag");
    CThreadWrapper* network = m_networkThread.load();
    if (network && !IsEqualCurrentThread(network->GetId())) {
        // The lower connector and its sockets belong to the network thread.
        auto* msg = new CMsgDelT<CThreadProxyConnector>(this);
        int rv = msg->Launch(network);
        // Only these two codes are taken to mean the message never entered a queue. For any other
        // code the message is left to the network thread's queue.
        if (rv == RV_ERROR_NOT_AVAILABLE || rv == RV_ERROR_INVALID_ARG)
            delete msg; // no queue to reach: deletes the connector here
        return;
    }
    // Either this is already the network thread, or no connect ever recorded one, so the connector
    // is deleted at once.
    delete this;
}

bool CThreadProxyConnector::WrapsInProxy() const {
    CThreadWrapper* user = m_userThread.load();
    // A proxy transport is used only when the user asked for delivery on its own thread and that
    // thread is not a network thread. A null user thread (a non-core caller) gets the raw
    // transport on the network thread.
    return m_strategy == TS_DELIVER_TO_REQUESTER && user && user->GetType() != CThreadManager::TT_NETWORK;
}

// ---- user thread -----------------------------------------------------------

void CThreadProxyConnector::AsyncConnect(IAcceptorConnectorSink* sink, const CNetAddress& peer,
                                         CTimeValueWrapper* timeout, const std::string& groupId,
                                         CNetAddress* local) {
    QV_LOG_INFO_THIS("inPeerAddress=" << peer.GetWholeAddress() << ", inLocalAddress="
                                      << (local ? local->GetWholeAddress() : std::string("null"))
                                      << ", sink=" << static_cast<void*>(sink)
                                      << ", inLowerConnector=" << static_cast<void*>(m_lowerConnector.Get()));
    if (!sink)
        QV_ASSERT_LOG_("inSink != NULL");
    {
        // The mark is cleared and the sink stored under one lock. Every other reader takes the
        // flag and the sink together under this mutex, so they always see the pair as a whole.
        CLockObjT<CMutexWrapper> guard(m_stateMutex);
        if (!m_stoppedFlag.load())
            QV_ASSERT_LOG_("m_stoppedFlag");
        m_stoppedFlag = false;
        m_sink = sink;
    }

    CThreadManager* manager = CThreadManager::Instance();
    CThreadWrapper* user = manager ? manager->GetCurrentThread() : nullptr;
    if (!user)
        QV_LOG_WARN_THIS("not a core thread: the result comes on a network thread");
    // Stored before any post, so the network side can find the thread to send the result back to.
    m_userThread = user;

    // On a network thread the connect runs right here. WrapsInProxy is false for this thread type,
    // so the result is delivered on this thread without a proxy.
    if (user && user->GetType() == CThreadManager::TT_NETWORK) {
        m_networkThread = user;
        AsyncConnect_i(peer, timeout, groupId, local);
        return;
    }

    CThreadWrapper* network = manager ? manager->GetDefaultNetworkThread() : nullptr;
    IMsgQueue* queue = network ? network->GetMsgQueue() : nullptr;
    if (!queue) {
        QV_LOG_ERROR_THIS("no network thread to connect on");
        PostFailure(RV_ERROR_NOT_AVAILABLE);
        return;
    }
    // Set before the post, so that CancelConnect and the network-side code both find the thread.
    m_networkThread = network;
    // A refused post ends the message, whose destructor reports the failure.
    int rv = queue->Post(new CAsyncConnectMsg(this, peer, timeout, groupId, local), MP_NORMAL);
    if (rv != RV_OK)
        QV_LOG_ERROR_THIS("post to the network thread failed! rv=" << rv);
}

void CThreadProxyConnector::PostFailure(int result) {
    // The caller must hear of the failure, but never from inside AsyncConnect.
    CThreadWrapper* user = m_userThread.load();
    IMsgQueue* queue = user ? user->GetMsgQueue() : nullptr;
    int rv = queue ? queue->Post(new CIndicationMsgT<CThreadProxyConnector>(this, result, nullptr), MP_NORMAL)
                   : RV_ERROR_NOT_AVAILABLE;
    // Once stopped and without a sink, any later indication is dropped or its transport closed.
    // The result itself is only logged.
    if (rv != RV_OK) {
        // Neither thread can be reached (the core is shutting down).
        QV_LOG_ERROR_THIS("result " << result << " cannot be delivered! rv=" << rv);
        CLockObjT<CMutexWrapper> guard(m_stateMutex);
        m_stoppedFlag = true;
        m_sink = nullptr;
    }
}

void CThreadProxyConnector::CancelConnect() {
    IAcceptorConnectorSink* oldSink;
    {
        CLockObjT<CMutexWrapper> guard(m_stateMutex);
        QV_LOG_INFO_THIS("m_stoppedflag=" << m_stoppedFlag.load() << ", sink=" << static_cast<void*>(m_sink));
        // Returns early if a result was already delivered or a cancel already ran. For example, a
        // second CancelConnect does nothing.
        if (m_stoppedFlag.load())
            return;
        m_stoppedFlag = true;
        // The sink is cleared here so that no later indication reaches it. Nothing calls the old
        // sink.
        oldSink = std::exchange(m_sink, nullptr);
    }
    (void)oldSink;
    CThreadWrapper* user = m_userThread.load();
    if (user && !IsEqualCurrentThread(user->GetId()))
        QV_ASSERT_LOG_("curThreadId==m_userThread->GetId()");

    CThreadWrapper* network = m_networkThread.load();
    if (!network)
        return; // the connect never reached a network thread
    if (IsEqualCurrentThread(network->GetId())) {
        CancelConnect_i();
        return;
    }
    IMsgQueue* queue = network->GetMsgQueue();
    // If this post is refused, the lower connect keeps running. Its result then finds no sink, and
    // DeliverOnUserThread or DeliverOnNetworkThread disconnects the transport.
    int rv = queue ? queue->Post(new CCancelConnectMsg(this), MP_NORMAL) : RV_ERROR_NOT_AVAILABLE;
    if (rv != RV_OK)
        QV_LOG_WARN_THIS("cancel not posted! rv=" << rv);
}

void CThreadProxyConnector::DeliverOnUserThread(int result, ITransport* transport) {
    IAcceptorConnectorSink* sink;
    bool wasStopped;
    {
        CLockObjT<CMutexWrapper> guard(m_stateMutex);
        // The exchange reports whether CancelConnect or PostFailure stopped the connector first.
        // If so, HandIndicationToSink closes the transport instead of calling the sink. In both
        // cases the connector ends stopped and without a sink.
        wasStopped = m_stoppedFlag.exchange(true);
        sink = std::exchange(m_sink, nullptr);
    }
    HandIndicationToSink(sink, wasStopped, result, transport, this);
}

// ---- network thread --------------------------------------------------------

void CThreadProxyConnector::AsyncConnect_i(const CNetAddress& peer, const CTimeValueWrapper* timeout,
                                           const std::string& groupId, CNetAddress* local) {
    // Cleared so this connect can produce its single indication. It is set again by the first
    // result, the time-out or CancelConnect_i.
    m_indicated = false;
    // The lower connector is null only if it was constructed that way or CancelConnect_i moved it
    // out.
    if (!m_lowerConnector) {
        // Cancelled before (a cancelled connector cannot connect again).
        OnConnectIndication(RV_ERROR_INVALID_STATE, nullptr, nullptr);
        return;
    }
    // This local reference keeps the lower connector alive even if a cancel inside the call
    // releases m_lowerConnector.
    CSmartPointer<IConnector> lower = m_lowerConnector;
    // The lower connector gets no time-out, because this proxy keeps its own timer. The lower
    // connector may indicate inside this call, so m_indicated is checked right after.
    lower->AsyncConnect(this, peer, nullptr, groupId, local);
    // A null or zero time-out schedules no timer. An indication that already arrived during the
    // call makes a timer pointless.
    if (m_indicated || !timeout || !(*timeout > CTimeValueWrapper::s_zero))
        return;
    CThreadWrapper* network = m_networkThread.load();
    ITimerQueue* timers = network ? network->GetTimerQueue() : nullptr;
    int rv = timers ? timers->Schedule(this, nullptr, *timeout, 1) : RV_ERROR_NOT_AVAILABLE;
    // RV_ERROR_FOUND is also counted as a scheduled timer, so CancelTimer_n will still cancel it.
    if (rv == RV_OK || rv == RV_ERROR_FOUND)
        m_timerScheduled = true;
    else
        QV_LOG_WARN_THIS("time-out not scheduled! rv=" << rv);
}

void CThreadProxyConnector::CancelConnect_i() {
    // Any later lower-connector indication is now dropped and its transport disconnected. Moving
    // the lower connector out means this connector cannot connect again. Repeating the call only
    // re-marks m_indicated.
    m_indicated = true;
    CancelTimer_n();
    if (m_lowerConnector) {
        CSmartPointer<IConnector> lower = std::move(m_lowerConnector);
        lower->CancelConnect();
    }
}

void CThreadProxyConnector::CancelTimer_n() {
    // Without this mark, Cancel would be called on the timer queue even when nothing is
    // registered.
    if (!m_timerScheduled)
        return;
    m_timerScheduled = false;
    CThreadWrapper* network = m_networkThread.load();
    if (ITimerQueue* timers = network ? network->GetTimerQueue() : nullptr)
        (void)timers->Cancel(this);
}

void CThreadProxyConnector::OnTimeout(const CTimeValueWrapper& /*now*/, void* /*arg*/) {
    // The timer was scheduled for one shot, so nothing remains registered after it fires.
    m_timerScheduled = false;
    if (m_indicated || m_stoppedFlag.load())
        return;
    QV_LOG_WARN_THIS("connect timed out");
    // The lower connector is cancelled before the failure is reported. If a transport still
    // arrives afterwards, m_indicated makes OnConnectIndication disconnect it.
    CSmartPointer<IConnector> lower = m_lowerConnector;
    if (lower)
        lower->CancelConnect();
    OnConnectIndication(RV_NET_ERROR_CONNECT_TIMEOUT, nullptr, lower.Get());
}

void CThreadProxyConnector::OnConnectIndication(int result, ITransport* transport,
                                                IAcceptorConnectorId* /*id*/) {
    // The transport comes without a reference of its own: hold one while it is
    // handed on, so one nobody keeps is closed and freed here.
    CSmartPointer<ITransport> held(transport);
    // Reached for a result arriving after the time-out, after CancelConnect_i, or for a second
    // result.
    if (m_indicated) {
        QV_LOG_WARN_THIS("late indication dropped, result=" << result);
        if (transport)
            (void)transport->Disconnect(RV_ERROR_NOT_INITIALIZED);
        return;
    }
    m_indicated = true;
    CancelTimer_n();
    CThreadWrapper* network = m_networkThread.load();

    if (!WrapsInProxy()) {
        DeliverOnNetworkThread(result, transport);
        return;
    }

    CSmartPointer<CThreadProxyTransport> proxy;
    // A success without a transport becomes RV_ERROR_UNEXPECTED, so the user never receives RV_OK
    // with a null transport.
    if (result == RV_OK && !transport)
        result = RV_ERROR_UNEXPECTED;
    if (result == RV_OK) {
        // OpenWithSink makes the proxy the lower transport's sink. Its events then cross to the
        // user thread, and user calls cross to the network thread.
        proxy = new CThreadProxyTransport(m_type, transport, m_userThread.load(), network);
        int rv = transport->OpenWithSink(proxy.Get());
        if (rv != RV_OK) {
            QV_LOG_ERROR_THIS("OpenWithSink failed! rv=" << rv);
            result = rv;
            proxy = nullptr; // disconnects and releases the transport on this thread
        } else {
            QV_LOG_INFO_THIS("bind thread, inTransport="
                             << static_cast<void*>(transport) << ", transport proxy="
                             << static_cast<void*>(proxy.Get()) << ", thread=" << network->GetId());
            // This binds the lower transport to the network thread the proxy sends its work to.
            CBindThreadOptParam param(network, LB_CURRENT_THREAD, std::string());
            (void)transport->SetOption(TP_OPT_BIND_THREAD, &param);
        }
    }
    CThreadWrapper* user = m_userThread.load();
    // user is not null here, because WrapsInProxy has already checked it.
    IMsgQueue* queue = user->GetMsgQueue();
    // The message takes its own reference to the proxy. The proxy therefore outlives the local
    // pointers and waits for DeliverOnUserThread on the user thread.
    ITransport* handed = proxy.Get();
    int rv = queue ? queue->Post(new CIndicationMsgT<CThreadProxyConnector>(this, result, handed), MP_NORMAL)
                   : RV_ERROR_NOT_AVAILABLE;
    if (rv != RV_OK)
        QV_LOG_ERROR_THIS("indication not posted to the user thread! rv=" << rv);
}

// Used when the user thread is itself a network thread or is not a core thread. The sink is called
// synchronously on this thread with the raw transport.
void CThreadProxyConnector::DeliverOnNetworkThread(int result, ITransport* transport) {
    CThreadWrapper* network = m_networkThread.load();
    if (result == RV_OK && transport && network) {
        QV_LOG_INFO_THIS("bind thread, inTransport=" << static_cast<void*>(transport)
                                                     << ", thread=" << network->GetId());
        CBindThreadOptParam param(network, LB_CURRENT_THREAD, std::string());
        (void)transport->SetOption(TP_OPT_BIND_THREAD, &param);
    }
    IAcceptorConnectorSink* sink;
    {
        CLockObjT<CMutexWrapper> guard(m_stateMutex);
        // The flag is set before the sink runs. An AsyncConnect or CancelConnect made from inside
        // the callback therefore finds the connector stopped.
        m_stoppedFlag = true;
        sink = std::exchange(m_sink, nullptr);
    }
    // After a cancel there is no sink. The transport is closed so the one held reference frees it
    // on return.
    if (sink)
        sink->OnConnectIndication(result, transport, this);
    else if (transport)
        (void)transport->Disconnect(RV_ERROR_NOT_INITIALIZED);
}
