/*
 * Listens for TCP connections and turns each one into an HTTP server connection. Without the
 * WebSocket flag the connection goes to the user's sink at once. With it, the acceptor becomes the
 * connection's sink and parks it in m_pending until its first request arrives. It then either
 * passes the connection on as plain HTTP, or performs the WebSocket handshake and hands the TCP
 * link to a WebSocket transport. A periodic timer closes parked connections whose first request is
 * late, and StopListen or destruction closes every connection still parked.
 */
#include "core/http/server/http_acceptor.h"

#include <strings.h>

#include "core/base/data_package.h"
#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/time_value.h"
#include "core/http/http_manager.h"
#include "core/http/server/http_server.h"
#include "core/http/websocket/websocket_transport.h"
#include "core/net/manager/tp_mgr.h"
#include "core/net/net_address.h"

CHttpAcceptor::CHttpAcceptor(DWORD flags, ThreadStrategy strategy)
    : m_flagAcceptor(flags), m_threadStrategy(strategy) {}

CHttpAcceptor::~CHttpAcceptor() {
    if (m_acceptorTcp)
        m_acceptorTcp->StopListen(0);
    m_cleanupTimer.Cancel();
    DropPending_i();
}

DWORD CHttpAcceptor::AddReference() {
    return CReferenceControlT<CSingleThreadMutexWrapper>::AddReference();
}
DWORD CHttpAcceptor::ReleaseReference() {
    return CReferenceControlT<CSingleThreadMutexWrapper>::ReleaseReference();
}

int CHttpAcceptor::StartListen(IHttpAcceptorSink* sink, const CNetAddress& local, LBStrategy lb) {
    if (!sink) {
        QV_ASSERT_LOG_("inSink");
        return RV_ERROR_INVALID_ARG;
    }
    if (m_acceptorTcp)
        QV_ASSERT_LOG_("!m_acceptorTcp");
    if (m_sink)
        QV_ASSERT_LOG_("!m_sink");
    m_sink = sink;
    m_acceptorTcp = nullptr;
    IAcceptor* acceptor = nullptr;
    // On failure, StopListen also clears the sink stored just above, leaving the acceptor idle.
    int rv = CTPMgr::Instance()->Listen(CT_TCP, acceptor, m_threadStrategy, lb);
    if (rv != 0) {
        StopListen(rv);
        return rv;
    }
    m_acceptorTcp = acceptor;
    acceptor->ReleaseReference(); // the smart pointer holds it now
    rv = m_acceptorTcp->StartListen(this, local);
    if (rv != 0) {
        StopListen(rv);
        return rv;
    }
    // The cleanup timer runs only while listening, and each tick closes parked connections past
    // their deadline.
    m_cleanupTimer.Schedule(this, CTimeValueWrapper(CLEANUP_PERIOD_SEC, 0), 0);
    QV_LOG_INFO_THIS("CHttpAcceptor::StartListen,strHost=" << local.GetWholeAddress()
                                                           << ",m_flagAcceptor=" << m_flagAcceptor
                                                           << ",m_acceptorTcp=" << m_acceptorTcp.Get());
    return RV_OK;
}

int CHttpAcceptor::StopListen(int reason) {
    int rv = 0;
    if (m_acceptorTcp) {
        rv = m_acceptorTcp->StopListen(reason);
        m_acceptorTcp = nullptr;
    }
    m_sink = nullptr;
    // Nobody could take a pending connection over any more.
    m_cleanupTimer.Cancel();
    DropPending_i();
    return rv;
}

int CHttpAcceptor::SetOption(DWORD optionId, void* value) {
    switch (optionId) {
    // The vector is copied. Trusted proxies reach only connections accepted after this call, since
    // OnConnectIndication hands them over. Allowed origins are read at each handshake.
    case HTTP_ACCEPTOR_OPT_ALLOWED_ORIGINS:
        QV_ASSERT_RETURN(value, RV_ERROR_INVALID_ARG);
        m_allowedOrigins = *static_cast<const std::vector<std::string>*>(value);
        return RV_OK;
    case HTTP_ACCEPTOR_OPT_TRUSTED_PROXIES:
        QV_ASSERT_RETURN(value, RV_ERROR_INVALID_ARG);
        m_trustedProxies = *static_cast<const std::vector<std::string>*>(value);
        return RV_OK;
    default:
        return RV_ERROR_NOT_IMPLEMENTED;
    }
}

void CHttpAcceptor::DropPending_i() {
    std::map<ITransport*, CPending> pending;
    {
        CLockObjT<CRecursiveMutexWrapper> guard(m_mutex);
        // The map is swapped out under the lock and the connections are disconnected outside it.
        // An OnDisconnect fired by Disconnect then finds nothing and cannot change the map being
        // walked.
        pending.swap(m_pending);
    }
    for (auto& entry : pending)
        entry.second.m_conn->Disconnect(0);
}

void CHttpAcceptor::OnConnectIndication(int result, ITransport* transport, IAcceptorConnectorId* id) {
    if (result != 0)
        QV_ASSERT_LOG_("RV_SUCCEEDED(inReason)");
    if (!transport) {
        QV_ASSERT_LOG_("inTrpt");
        return;
    }
    if (id != m_acceptorTcp.Get())
        QV_ASSERT_LOG_("inRequestId == m_acceptorTcp.Get()");
    CSmartPointer<CHttpServer> conn(new CHttpServer(transport));
    if (!m_trustedProxies.empty())
        conn->SetOption(HTTP_OPT_TRUSTED_PROXIES, &m_trustedProxies);
    if (!m_sink) {
        QV_ASSERT_LOG_("m_sink");
        conn->Disconnect(0);
        return;
    }
    if (!(m_flagAcceptor & CHttpManager::FLAG_WEBSOCKET)) {
        // Keeps the acceptor alive while the sink runs, in case the user releases it there.
        CSmartPointer<CHttpAcceptor> self(this);
        m_sink->OnHttpConnect(conn.Get(), nullptr);
        return;
    }
    // The acceptor itself becomes the sink here, so the first request arrives in OnReceive.
    if (conn->OpenWithSink(this) != 0) {
        conn->Disconnect(0);
        return;
    }
    CLockObjT<CRecursiveMutexWrapper> guard(m_mutex);
    // The key is the connection seen as an ITransport, the pointer that OnReceive and OnDisconnect
    // look up.
    CPending& entry = m_pending[static_cast<ITransport*>(conn.Get())];
    entry.m_conn = conn;
    // The timer ticks every 60 seconds, so a silent connection is closed between about 60 and 120
    // seconds after the accept.
    entry.m_deadline = time(nullptr) + FIRST_REQUEST_TIMEOUT_SEC;
}

void CHttpAcceptor::OnReceive(CDataPackage& body, ITransport* transport) {
    if (!transport) {
        QV_ASSERT_LOG_("inTransport");
        return;
    }
    CSmartPointer<CHttpServer> conn;
    {
        CLockObjT<CRecursiveMutexWrapper> guard(m_mutex);
        auto it = m_pending.find(transport);
        if (it == m_pending.end()) {
            QV_LOG_INFO_THIS("conn have remove,pHttpSvr=" << static_cast<const void*>(transport));
            return;
        }
        conn = it->second.m_conn;
        // The entry is removed before any callback, so the timer and OnDisconnect no longer touch
        // this connection.
        m_pending.erase(it);
    }
    CSmartPointer<CHttpAcceptor> self(this); // the user may release us in a callback
    if (!IsWebSocket(conn.Get())) {
        // Detaches the acceptor as sink; the user reopens the connection with its own sink in
        // OnHttpConnect.
        conn->OpenWithSink(nullptr);
        if (m_sink)
            m_sink->OnHttpConnect(conn.Get(), &body);
        return;
    }
    if (WebSocketHandShake(body, conn.Get()) != 0)
        return; // answered with an error; the connection ends with our reference
    std::string cookie;
    std::string extensions;
    // The upgrade request's cookie and extensions go to the WebSocket transport, since the HTTP
    // connection parses nothing after this.
    conn->GetRequestHeader("cookie", cookie);
    conn->GetRequestHeader("sec-websocket-extensions", extensions);
    ITransport* tcp = conn->GetTcpTransport();
    CSmartPointer<ITransport> ws(new CWebSocketTransport(tcp, cookie, extensions));
    // The WebSocket owns the TCP connection now: the HTTP connection must
    // neither close it nor parse what follows.
    conn->ReleaseTcpTransport();
    if (m_sink)
        m_sink->OnWebSocketConnect(ws.Get());
}

void CHttpAcceptor::OnSend(ITransport*) {
    QV_ASSERT_LOG_("FALSE");
}

void CHttpAcceptor::OnDisconnect(int reason, ITransport* transport) {
    CSmartPointer<CHttpServer> conn;
    // conn is declared before the guard, so the guard is destroyed first and the connection's
    // reference is dropped only after unlocking.
    CLockObjT<CRecursiveMutexWrapper> guard(m_mutex);
    auto it = m_pending.find(transport);
    if (it == m_pending.end()) {
        QV_LOG_INFO_THIS("HAVE NO tranpsort=" << static_cast<const void*>(transport)
                                              << ", reason=" << reason);
        return;
    }
    conn = it->second.m_conn; // released after the lock
    m_pending.erase(it);
}

void CHttpAcceptor::OnTimer(CTimerWrapper*) {
    std::vector<CSmartPointer<CHttpServer>> expired;
    const time_t now = time(nullptr);
    {
        CLockObjT<CRecursiveMutexWrapper> guard(m_mutex);
        for (auto it = m_pending.begin(); it != m_pending.end();) {
            // Reaching the deadline counts as expired: with deadline 70 and now 70, the connection
            // is closed.
            if (it->second.m_deadline <= now) {
                expired.push_back(it->second.m_conn);
                it = m_pending.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Disconnect runs outside the lock, for the same reason as in DropPending_i.
    for (auto& conn : expired) {
        QV_LOG_INFO_THIS("first request did not come, closing " << static_cast<const void*>(conn.Get()));
        conn->Disconnect(0);
    }
}
