// Thread-proxy acceptor: listening crosses to a network thread, accepted
// transports cross back to the user thread. See the header for threads.
#include "core/net/thread/thread_proxy_acceptor.h"

#include <string>
#include <utility>

#include "core/base/event_wrapper.h"
#include "core/base/log/log_wrapper.h"
#include "core/base/loop/deferred_delete.h"
#include "core/base/loop/msg.h"
#include "core/base/loop/thread_manager.h"
#include "core/base/loop/thread_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/singleton.h"
#include "core/net/net_address.h"
#include "core/net/thread/thread_proxy_indication.h"
#include "core/net/thread/thread_proxy_transport.h"
#include "core/net/transport.h"

namespace {

// Carries the listen request to the network thread. The smart pointer keeps the acceptor alive
// until the message is handled, and the address is copied into the message, so the caller's copy
// need not outlive the queueing.
class CStartListenMsg : public IMsg {
public:
    CStartListenMsg(CThreadProxyAcceptor* acceptor, const CNetAddress& address)
        : m_acceptor(acceptor), m_address(address) {}
    int OnMsgHandled() override { return m_acceptor->StartListen_n(m_address); }

private:
    CSmartPointer<CThreadProxyAcceptor> m_acceptor;
    CNetAddress m_address;
};

// Network-thread half of StopListen. Holding the acceptor by smart pointer keeps it alive until
// StopListen_n has run, even if the user releases it right after posting.
class CStopListenMsg : public IMsg {
public:
    CStopListenMsg(CThreadProxyAcceptor* acceptor, int reason) : m_acceptor(acceptor), m_reason(reason) {}
    int OnMsgHandled() override { return m_acceptor->StopListen_n(m_reason); }

private:
    CSmartPointer<CThreadProxyAcceptor> m_acceptor;
    int m_reason;
};

} // namespace

CThreadProxyAcceptor::CThreadProxyAcceptor(ConnType type, ThreadStrategy strategy, LBStrategy lbStrategy,
                                           IAcceptor* lower)
    : m_type(type), m_strategy(strategy), m_lbStrategy(lbStrategy), m_lowerAcceptor(lower) {}

CThreadProxyAcceptor::~CThreadProxyAcceptor() {
    // The lower acceptor (and its socket) goes with us, on the network thread.
    if (m_lowerAcceptor)
        (void)m_lowerAcceptor->StopListen(0);
}

void CThreadProxyAcceptor::OnReferenceDestory() {
    // A release while still listening is only reported through the assert log; deletion goes ahead
    // anyway.
    if (!m_stoppedFlag.load())
        QV_ASSERT_LOG_("CStopFlag::m_stoppedFlag");
    CThreadWrapper* network = m_networkThread.load();
    // Deletion belongs on the network thread, where the lower acceptor runs. From any other
    // thread, a delete message is launched there instead.
    if (network && !IsEqualCurrentThread(network->GetId())) {
        auto* msg = new CMsgDelT<CThreadProxyAcceptor>(this);
        const int rv = msg->Launch(network);
        if (rv == RV_ERROR_NOT_AVAILABLE || rv == RV_ERROR_INVALID_ARG)
            delete msg; // no queue to reach: deletes the acceptor here
        return;
    }
    delete this;
}

int CThreadProxyAcceptor::StartListen(IAcceptorConnectorSink* sink, const CNetAddress& address) {
    // The stop flag doubles as the idle state, so a second StartListen without a StopListen in
    // between is refused.
    if (!IsFlagStopped()) {
        QV_ASSERT_LOG_("CStopFlag::IsFlagStopped()");
        return RV_ERROR_ALREADY_INITIALIZED;
    }
    if (!sink)
        QV_ASSERT_LOG_("inSink != NULL");
    CThreadManager* manager = CThreadManager::Instance();
    CThreadWrapper* user = manager ? manager->GetCurrentThread() : nullptr;
    // The calling thread becomes the user thread. StopListen checks against it, and indications
    // are posted to it.
    m_userThread = user;
    // Started before the lower acceptor listens: a connection accepted at once
    // on the network thread must find the sink.
    {
        CLockObjT<CMutexWrapper> guard(m_sinkMutex);
        m_sink = sink;
    }
    SetStartFlag();
    int rv;
    // A caller already on a network thread listens there directly, and that thread also becomes
    // the network thread. Any other caller hands the listen to the default network thread with a
    // queue Send, whose result becomes rv.
    if (user && user->GetType() == CThreadManager::TT_NETWORK) {
        m_networkThread = user;
        rv = StartListen_n(address);
    } else {
        CThreadWrapper* network = manager ? manager->GetDefaultNetworkThread() : nullptr;
        IMsgQueue* queue = network ? network->GetMsgQueue() : nullptr;
        if (!queue) {
            rv = RV_ERROR_NOT_AVAILABLE;
        } else {
            m_networkThread = network;
            rv = queue->Send(new CStartListenMsg(this, address));
        }
    }
    // On failure, the stop flag and the sink are reset, which returns the acceptor to the state
    // where StartListen can be tried again.
    if (rv != RV_OK) {
        QV_LOG_WARN_THIS("CThreadProxyAcceptor::StartListen, listen failed. rv=" << rv);
        SetStopFlag();
        CLockObjT<CMutexWrapper> guard(m_sinkMutex);
        m_sink = nullptr;
        return rv;
    }
    return RV_OK;
}

int CThreadProxyAcceptor::StartListen_n(const CNetAddress& address) {
    return m_lowerAcceptor ? m_lowerAcceptor->StartListen(this, address) : RV_ERROR_INVALID_STATE;
}

int CThreadProxyAcceptor::StopListen_n(int reason) {
    return m_lowerAcceptor ? m_lowerAcceptor->StopListen(reason) : RV_OK;
}

int CThreadProxyAcceptor::StopListen(int reason) {
    CThreadWrapper* user = m_userThread.load();
    if (user && !IsEqualCurrentThread(user->GetId()))
        QV_ASSERT_LOG_("curThreadId==m_userThread->GetId()");
    if (IsFlagStopped())
        return RV_OK;
    // The sink is cleared before the lower acceptor is stopped, so any indication still in flight
    // finds no sink in DeliverOnUserThread.
    SetStopFlag();
    {
        CLockObjT<CMutexWrapper> guard(m_sinkMutex);
        m_sink = nullptr;
    }
    CThreadWrapper* network = m_networkThread.load();
    if (!network)
        return RV_OK;
    // On the network thread itself, the lower acceptor is stopped synchronously. Otherwise the
    // stop is posted, unless that thread is already stopping, in which case RV_OK is returned
    // without stopping the lower acceptor.
    if (IsEqualCurrentThread(network->GetId()))
        return StopListen_n(reason);
    if (network->IsStopFlagSet())
        return RV_OK;
    IMsgQueue* queue = network->GetMsgQueue();
    return queue ? queue->Post(new CStopListenMsg(this, reason), MP_NORMAL) : RV_ERROR_NOT_AVAILABLE;
}

void CThreadProxyAcceptor::OnConnectIndication(int result, ITransport* transport,
                                               IAcceptorConnectorId* /*id*/) {
    // The transport comes without a reference: one nobody keeps is freed here.
    CSmartPointer<ITransport> held(transport);
    // A failed accept only releases the held reference.
    if (result != RV_OK || !transport) {
        QV_ASSERT_LOG_("RV_SUCCEEDED(inResult)");
        return;
    }
    CThreadWrapper* network = m_networkThread.load();
    CThreadWrapper* user = m_userThread.load();
    std::string groupId;
    // Only the multicast-id strategy reads option 1017, filling the group id that the balancer
    // uses to pick a thread.
    if (m_lbStrategy == LB_MULTICAST_ID)
        (void)transport->GetOption(1017, &groupId);
    // LoadBalance may replace target. It starts as the listening thread and falls back to it when
    // the balancer leaves it null.
    CThreadWrapper* target = network;
    if (CSingletonT<CNetworkThreadManager>::Instance()->LoadBalance(target, m_lbStrategy, groupId) != RV_OK)
        QV_ASSERT_LOG_("RV_SUCCEEDED(rv)");
    if (!target)
        target = network;

    CSmartPointer<CThreadProxyTransport> proxy;
    // A proxy is made only for the deliver-to-requester strategy with a non-network user thread.
    // It becomes the transport's sink before any move; if it cannot, only the held reference is
    // released and nothing is delivered.
    if (m_strategy == TS_DELIVER_TO_REQUESTER && user && user->GetType() != CThreadManager::TT_NETWORK) {
        proxy = new CThreadProxyTransport(m_type, transport, user, target);
        if (transport->OpenWithSink(proxy.Get()) != RV_OK) {
            QV_LOG_WARN_THIS("OpenWithSink failed: connection dropped");
            return;
        }
    }
    CBindThreadOptParam param(target, m_lbStrategy, groupId);
    if (proxy) {
        // The user's indication must be queued before the moved transport can
        // post any event from the target thread: the target waits on the event.
        CEventWrapper* event = nullptr;
        // An event is made only when the transport moves to another thread. The target thread
        // waits on it, and it is signalled only after the user's indication has been posted, so
        // that indication is queued ahead of the transport's own events.
        if (target != network) {
            event = new CEventWrapper(FALSE, FALSE);
            param.m_event = event;
        }
        const int rv = transport->SetOption(TP_OPT_BIND_THREAD, &param);
        if (rv != RV_OK) {
            delete param.m_event; // not taken over by the transport
            QV_LOG_WARN_THIS("bind failed! rv=" << rv << ": connection dropped");
            (void)transport->Disconnect(RV_ERROR_NOT_INITIALIZED);
            return;
        }
        IMsgQueue* queue = user->GetMsgQueue();
        const int prv =
            queue
                ? queue->Post(new CIndicationMsgT<CThreadProxyAcceptor>(this, RV_OK, proxy.Get()), MP_NORMAL)
                : RV_ERROR_NOT_AVAILABLE;
        if (prv != RV_OK)
            QV_LOG_WARN_THIS("indication not posted! rv=" << prv);
        if (event)
            event->Signal();
        return;
    }
    // When the transport stays on the listening thread, the bind result is not checked and the
    // indication is handed over directly from this thread.
    if (target == network) {
        (void)transport->SetOption(TP_OPT_BIND_THREAD, &param);
        DeliverOnUserThread(RV_OK, transport);
        return;
    }
    // Without a proxy and with a different target, the indication message is handed to the
    // transport together with the bind request instead of being posted from here.
    auto* msg = new CIndicationMsgT<CThreadProxyAcceptor>(this, RV_OK, transport);
    param.AddMsg(msg);
    const int rv = transport->SetOption(TP_OPT_BIND_THREAD, &param);
    if (rv != RV_OK) {
        // The message was not handed over: end it (it closes nothing itself).
        for (IMsg* m : param.m_msgs)
            m->OnDestory();
        delete param.m_event;
        QV_LOG_WARN_THIS("bind failed! rv=" << rv << ": connection dropped");
        (void)transport->Disconnect(RV_ERROR_NOT_INITIALIZED);
    }
}

void CThreadProxyAcceptor::DeliverOnUserThread(int result, ITransport* transport) {
    IAcceptorConnectorSink* sink;
    {
        CLockObjT<CMutexWrapper> guard(m_sinkMutex);
        // Once stopped, the sink reads as null, so a StopListen that races the delivery leaves
        // HandIndicationToSink with no sink and the stopped flag set.
        sink = IsFlagStopped() ? nullptr : m_sink;
    }
    HandIndicationToSink(sink, IsFlagStopped(), result, transport, this);
}
