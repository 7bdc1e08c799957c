/*
 * Extends CHttpClient with a fallback path for plain "http" URLs. The first AsyncOpen connects
 * directly and arms a timer of DIRECT_ATTEMPT_SEC. When that attempt fails or runs out of time,
 * AsyncOpen is called again: it asks the proxy manager for a record, waits as an observer while
 * the list is not ready, and connects with the proxy's request URI. m_openCount tells the direct
 * attempt from the later ones, and m_connectReported holds the sink to one OnConnect per open.
 * After that report, each reconnection writes the saved request again here. Close_t resets both
 * counters and the observer registration, so a later open starts again from the direct attempt.
 */
#include "core/http/client/http_client_via_proxy.h"

#include <cstring>

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/http/http_manager.h"
#include "core/net/proxy/proxy_manager.h"

// A missing FLAG_VIA_PROXY or a scheme other than http is only logged; construction still goes
// ahead.
CHttpClientViaProxy::CHttpClientViaProxy(CHttpUrl* url, DWORD flags)
    : CHttpClient(url, flags), m_proxyManager(CProxyManager::Instance()) {
    if (!(flags & CHttpManager::FLAG_VIA_PROXY))
        QV_ASSERT_LOG_("OS_BIT_ENABLED(inFlag, CHttpManager::FLAG_VIA_PROXY)");
    if (m_url && m_url->GetScheme() != CHttpUrl::s_schemeHttp)
        QV_ASSERT_LOG_("m_url->GetScheme() == CHttpUrl::s_schemeHttp");
}

// The sink pointers and the saved body are cleared before the explicit close, so no request can be
// written again and no sink pointer outlives the object; Close_t also leaves the proxy manager's
// observer list.
CHttpClientViaProxy::~CHttpClientViaProxy() {
    m_sink = nullptr;
    m_sinkTemp = nullptr;
    m_savedBody.clear();
    CHttpClientViaProxy::Close_t(0);
}

// A null sink is refused before any state changes. A different sink on a later call is logged, but
// it still replaces m_sinkTemp.
int CHttpClientViaProxy::AsyncOpen(IHttpClientSink* sink) {
    if (!sink) {
        QV_ASSERT_LOG_("inSink");
        return RV_ERROR_INVALID_ARG;
    }
    if (m_sinkTemp && m_sinkTemp != sink)
        QV_ASSERT_LOG_("!m_sinkTemp || m_sinkTemp == inSink");
    m_sinkTemp = sink;
    // Post-increment: the first call sees 0 and leaves the count at 1, so it takes the direct
    // path; every later call sees 1 or more and goes through the proxy manager.
    if (m_openCount++ == 0) {
        if (m_proxyInfo)
            QV_ASSERT_LOG_("!m_proxyInfo");
        CTimeValueWrapper budget(DIRECT_ATTEMPT_SEC, 0);
        m_directTimer.Schedule(this, budget, 1);
        return CHttpClient::AsyncOpen(sink);
    }
    // A proxy from an earlier attempt is dropped first, so a failed lookup leaves the client
    // without one.
    m_proxyInfo = nullptr;
    CHttpProxyInfo* record = nullptr;
    int rv = m_proxyManager->GetProxyInfo(m_url->GetHostName(), m_url->GetPort(), record);
    // A result of 2 means the proxy list is not ready: the client registers once as an observer
    // and returns 0, and OnObserve calls AsyncOpen again when the list arrives.
    if (rv == 2) {
        if (!m_observing && m_proxyManager->AddObserver(this) == 0)
            m_observing = true;
        return RV_OK;
    }
    if (rv != 0) {
        QV_LOG_WARN_THIS("GetProxyInfo() none. addr=" << m_url->GetHostName()
                                                      << " port=" << m_url->GetPort());
        return RV_ERROR_FAILURE;
    }
    // A 0 result without a record leaves m_proxyInfo null, so the base class connects to the URL's
    // host.
    if (record) {
        m_proxyInfo = record;
        record->ReleaseReference(); // the smart pointer holds it now
    }
    // The request URI is rebuilt for the current method now that a proxy may be set.
    int uriRv = ApplyRequestUri_i(m_requestHeader.GetMethod());
    if (uriRv != 0)
        return uriRv;
    return CHttpClient::AsyncOpen(sink);
}

// The direct-attempt timer is cancelled on every indication, whatever its result.
void CHttpClientViaProxy::OnConnectIndication(int result, ITransport* transport, IAcceptorConnectorId* id) {
    if (static_cast<IAcceptorConnectorId*>(m_connector.Get()) != id)
        QV_ASSERT_LOG_("m_connector.Get() == inRequestId");
    m_directTimer.Cancel();
    int rv = result;
    if (result != 0) {
        if (transport)
            QV_ASSERT_LOG_("!inTrpt");
        m_connector = nullptr;
        if (!m_connectReported) {
            // A count below 2 means only the direct attempt has run, so its failure starts the
            // first proxy lookup; when that lookup starts, nothing is reported yet.
            if (m_openCount < 2) {
                rv = AsyncOpen(m_sinkTemp);
                if (rv == 0)
                    return;
            } else if (result != RV_NET_ERROR_PROXY_REFUSED) {
                rv = RV_ERROR_NOT_FOUND;
                if (m_proxyManager->ClearCacheProxy(m_url->GetHostName(), m_url->GetPort()) ==
                    RV_ERROR_FOUND) {
                    rv = AsyncOpen(m_sinkTemp);
                    if (rv == 0)
                        return;
                }
            }
        }
    } else if (transport) {
        // This object becomes the transport's sink through its CHttpBase side; m_transport is kept
        // only when that open succeeds.
        rv = transport->OpenWithSink(static_cast<CHttpBase*>(this));
        if (rv == 0)
            m_transport = transport;
    } else {
        rv = RV_ERROR_FAILURE;
    }
    // The first outcome of an open, good or bad, goes to the sink's OnConnect exactly once;
    // Close_t clears the flag for the next open.
    if (!m_connectReported) {
        m_connectReported = true;
        if (!m_sink)
            QV_ASSERT_LOG_("m_sink");
        if (m_sink)
            static_cast<IHttpClientSink*>(m_sink)->OnConnect(rv, this);
        return;
    }
    // A reconnection (redirect or authentication repeat): the sink already
    // has its OnConnect, so the request is written again here.
    if (rv != 0) {
        CloseAndReport_i(rv);
        return;
    }
    // The parser and the response state are reset and the head is marked to go out again. An empty
    // saved body is wrapped with a null pointer and no flags, so only the head is written.
    m_parser.Clear();
    m_responseFinished = false;
    m_needSendHead = true;
    std::string body = m_savedBody;
    CDataPackage package(static_cast<DWORD>(body.size()), body.empty() ? nullptr : body.data(),
                         body.empty() ? 0u : static_cast<DWORD>(CDataPackage::DONT_DELETE),
                         static_cast<DWORD>(body.size()));
    (void)SendData(package);
}

// A null data pointer under "HttpProxyManager" means the list is ready. The manager has already
// removed its observers, so only the flag is cleared. A retry that fails at once is reported as
// the OnConnect result; every other topic goes to the base class.
void CHttpClientViaProxy::OnObserve(const char* topic, void* data) {
    if (topic && std::strcmp(topic, "HttpProxyManager") == 0 && !data) {
        m_observing = false; // the manager drops its observers before it tells them
        int rv = AsyncOpen(m_sinkTemp);
        if (rv != 0) {
            if (!m_sink)
                QV_ASSERT_LOG_("m_sink");
            else
                static_cast<IHttpClientSink*>(m_sink)->OnConnect(rv, this);
        }
        return;
    }
    CHttpClient::OnObserve(topic, data);
}

// Fires when the direct attempt overruns its budget. The connect is cancelled and a failure is fed
// in with the same connector as id, so OnConnectIndication takes its normal fallback path.
void CHttpClientViaProxy::OnTimer(CTimerWrapper* /*timer*/) {
    QV_LOG_INFO_THIS("");
    if (!m_connector) {
        QV_ASSERT_LOG_("m_connector.Get()");
        return;
    }
    IConnector* connector = m_connector.Get();
    connector->CancelConnect();
    OnConnectIndication(RV_ERROR_FAILURE, nullptr, connector);
}

// Cancels the timer and clears the open count, the report flag and the observer registration
// before the base close, so a later AsyncOpen starts again with a direct attempt.
int CHttpClientViaProxy::Close_t(int reason) {
    m_directTimer.Cancel();
    m_openCount = 0;
    m_connectReported = false;
    if (m_observing) {
        m_proxyManager->RemoveObserver(this);
        m_observing = false;
    }
    return CHttpClient::Close_t(reason);
}
