// Connector wrapper: one inner connector, the application's proxy query, and
// the queued failure report of a connect that could not start.
#include "core/net/manager/connector_wrapper.h"

#include <cstring>

#include "core/base/log/log_wrapper.h"
#include "core/base/loop/thread_manager.h"
#include "core/base/loop/thread_wrapper.h"
#include "core/base/result_codes.h"
#include "core/net/proxy/proxy_connector.h"
#include "core/net/proxy/proxy_query.h"
#include "core/net/tcp/tcp_connector.h"
#include "core/net/tcp/tcp_transport.h"
#include "core/net/udp/udp_connector.h"

// Close_i runs first so the inner connector is closed and the failure timer cancelled while both
// still exist; the inner connector is owned here and deleted afterwards.
CConnectorWrapper::~CConnectorWrapper() {
    Close_i();
    delete m_connector;
}

// Each inner connector is given this wrapper as its sink, so its result arrives at
// OnConnectIndication. Only the first call builds one: a second call keeps the existing connector
// and fails.
int CConnectorWrapper::Initialize(ConnType type) {
    if (m_connector) {
        QV_ASSERT_LOG_("m_connector==NULL");
        return RV_ERROR_ALREADY_INITIALIZED;
    }
    switch (type) {
    case CT_TCP:
        m_connector = new CTcpConnector<CConnectorWrapper, CTcpTransport, CTcpSocket>(*this);
        return RV_OK;
    case CT_PROXY_TCP:
        m_connector = new CProxyConnectorT<CConnectorWrapper, CTcpTransport, CTcpSocket>(*this, TRUE);
        return RV_OK;
    case CT_UDP:
        m_connector = new CUdpConnector<CConnectorWrapper, CUdpTransport, CUdpSocket>(*this);
        return RV_OK;
    default:
        QV_LOG_ERROR_THIS("invalid type=" << type);
        // m_closed starts out true, so this returns at once unless an attempt is open; m_connector
        // stays null, and a later AsyncConnect then goes straight to the failure report.
        Close_i();
        return RV_ERROR_INVALID_ARG;
    }
}

// The acquire load pairs with whatever stores the global query. With no query, a failed query or a
// returned port of 0, m_peer stays as it was given.
bool CConnectorWrapper::ApplyProxyQuery() {
    IProxyQuery* query = IProxyQuery::s_tcp_proxy.load(std::memory_order_acquire);
    if (!query)
        return false;
    // A resolved peer is asked about by its IPv4 address as a string, an unresolved one by its
    // host name.
    std::string host =
        m_peer.IsResolved() ? CNetAddress::IpAddr4BytesToString(m_peer.GetIpAddr()) : m_peer.GetHostName();
    char proxyAddr[IProxyQuery::kProxyAddrBufferSize];
    // Zeroing means a query that writes nothing still leaves an empty string rather than stack
    // garbage.
    std::memset(proxyAddr, 0, sizeof(proxyAddr));
    WORD proxyPort = 0;
    if (!query->QueryProxy(host.c_str(), m_peer.GetPort(), proxyAddr, &proxyPort) || proxyPort == 0)
        return false;
    // The application's buffer may come back without its terminator.
    proxyAddr[sizeof(proxyAddr) - 1] = '\0';
    // From here on Connect and GetConnectAddress see the proxy's address and port instead of the
    // original peer.
    m_peer.Set(proxyAddr, proxyPort);
    QV_LOG_INFO_THIS("proxy ip=" << proxyAddr << ",port=" << proxyPort);
    return true;
}

void CConnectorWrapper::AsyncConnect(IAcceptorConnectorSink* sink, const CNetAddress& peer,
                                     CTimeValueWrapper* /*timeout*/, const std::string& /*groupId*/,
                                     CNetAddress* local) {
    // Precondition: the previous attempt was closed by a result, a cancel or the failure report. A
    // violation is only logged, and the connect goes ahead.
    if (!m_closed)
        QV_ASSERT_LOG_("m_closed");
    m_closed = false;
    m_sink = sink;
    m_peer = peer;
    (void)ApplyProxyQuery();
    QV_LOG_INFO_THIS("Sink=" << static_cast<void*>(sink)
                             << ", m_connector=" << static_cast<void*>(m_connector));

    // A return of -1, or having no inner connector, means the attempt never started; any other
    // value leaves the result to OnConnectIndication.
    int rv = m_connector ? m_connector->Connect(m_peer, local) : -1;
    if (rv != -1)
        return;
    // Report from the timer queue: never from inside AsyncConnect.
    CThreadManager* manager = CThreadManager::Instance();
    // The thread is remembered so Close_i later cancels on the same timer queue the failure timer
    // went into.
    m_timerThread = manager ? manager->GetCurrentThread() : nullptr;
    ITimerQueue* timers = m_timerThread ? m_timerThread->GetTimerQueue() : nullptr;
    int srv = timers ? timers->Schedule(this, nullptr, CTimeValueWrapper::s_zero, 1) : RV_ERROR_NOT_AVAILABLE;
    // RV_OK and RV_ERROR_FOUND both count as scheduled; any other code is only logged.
    if (srv != RV_OK && srv != RV_ERROR_FOUND)
        QV_LOG_ERROR_THIS("failure report not scheduled! rv=" << srv);
}

void CConnectorWrapper::OnTimeout(const CTimeValueWrapper& /*now*/, void* /*arg*/) {
    // Closing first sets m_closed, so a sink that starts a new connect from inside the indication
    // passes AsyncConnect's check.
    Close_i();
    if (m_sink)
        m_sink->OnConnectIndication(RV_NET_ERROR_CONNECTION_LOST, nullptr, this);
}

void CConnectorWrapper::OnConnectIndication(int result, ITransport* transport, IInternalConnector* inner) {
    if (inner != m_connector)
        QV_ASSERT_LOG_("inRequestId == m_connector");
    // The same close-before-report order as OnTimeout.
    Close_i();
    if (m_sink) {
        m_sink->OnConnectIndication(result, transport, this);
    } else if (transport) {
        // Nobody wants it (cancelled): the transport came without a reference.
        CSmartPointer<ITransport> drop(transport);
        (void)transport->Disconnect(RV_ERROR_NOT_INITIALIZED);
    }
}

void CConnectorWrapper::Close_i() {
    // Makes repeated closes harmless: the destructor, CancelConnect and both report paths all call
    // this.
    if (m_closed)
        return;
    m_closed = true;
    if (m_connector)
        (void)m_connector->Close();
    if (m_timerThread) {
        if (ITimerQueue* timers = m_timerThread->GetTimerQueue())
            (void)timers->Cancel(this);
    }
}

void CConnectorWrapper::CancelConnect() {
    Close_i();
    // Clearing the sink after closing sends any late indication to the drop path in
    // OnConnectIndication.
    m_sink = nullptr;
}
