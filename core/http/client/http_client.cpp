/*
 * Implements an asynchronous HTTP client transport that connects directly or through a proxy,
 * sends one request head with its body, and parses the responses that come back. AsyncOpen fixes
 * the connection headers and starts a connector; OnConnectIndication adopts the transport and
 * tells the sink, and SendData saves the body before writing head and body. ParserHttpProtocol_t
 * then runs each response through the parser and delivers content through Deliver_i. Redirects
 * (301, 302, 307) are followed by reconnecting to the resolved Location. Answers 401 and 407 run
 * an authentication exchange that may wait for a credentials dialog, whose result returns through
 * OnObserve. m_isAuthing, m_needSendHead, m_savedBody and m_authenticator carry state across these
 * asynchronous steps.
 */
#include "core/http/client/http_client.h"

#include <strings.h>

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/thread_check.h"
#include "core/base/time_value.h"
#include "core/http/tls/tls_transport.h"
#include "core/net/manager/tp_mgr.h"
#include "core/net/net_address.h"
#include "core/net/proxy/proxy_manager.h"

// Both constructors send this string as the User-Agent header.
const char* const CHttpClient::s_userAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_10_5) AppleWebKit/600.8.9 "
    "(KHTML, like Gecko) Version/8.0.8 Safari/600.8.9";

namespace {

bool SameOrigin(const CHttpUrl& a, const CHttpUrl& b) {
    return a.GetScheme() == b.GetScheme() &&
           strcasecmp(a.GetHostName().c_str(), b.GetHostName().c_str()) == 0 && a.GetPort() == b.GetPort();
}

// Location may be absolute, scheme-relative, absolute-path or relative
// (RFC 9110 10.2.2 allows a relative reference).
std::string ResolveLocation(const CHttpUrl& base, const std::string& location) {
    // Example: with a base path of /a/b?x=1 and a Location of c, the query is cut to leave /a/b,
    // the last slash keeps /a/, and the result is the origin followed by /a/c. An absolute http or
    // https Location is returned unchanged.
    if (location.compare(0, 7, "http://") == 0 || location.compare(0, 8, "https://") == 0)
        return location;
    if (location.compare(0, 2, "//") == 0)
        return base.GetScheme() + ":" + location;
    std::string origin = base.GetScheme() + "://" + base.GetNameAndPort(FALSE);
    if (!location.empty() && location[0] == '/')
        return origin + location;
    std::string dir = base.GetPath();
    std::string::size_type q = dir.find_first_of("?#");
    if (q != std::string::npos)
        dir.erase(q);
    std::string::size_type slash = dir.rfind('/');
    // A path without any slash resolves against the root directory.
    dir = slash == std::string::npos ? "/" : dir.substr(0, slash + 1);
    return origin + dir + location;
}

} // namespace

// Used for a direct connection: m_proxyInfo stays null, so the request line carries only the path.
// The request starts as GET with Host, Accept and User-Agent set.
CHttpClient::CHttpClient(CHttpUrl* url, DWORD flags)
    : CHttpBase(static_cast<ITransport*>(this), FALSE), m_url(url), m_parser(m_responseHeader, this),
      m_flags(flags) {
    QV_LOG_INFO_THIS("URL=" << (url ? url->GetAsciiSpec() : std::string()) << " Flag=" << flags
                            << ", m_url=" << static_cast<void*>(url));
    QV_ASSERT(m_url);
    m_requestHeader.SetVersion(11);
    ApplyRequestUri_i(CHttpAtomList::Get);
    SetHostHeader_i();
    ReplaceHeader_i(CHttpAtomList::Accept, "*/*");
    ReplaceHeader_i(CHttpAtomList::User_Agent, s_userAgent);
}

// With a proxy record, ApplyRequestUri_i puts the absolute URL in the request line while Host
// still names the origin server. m_flags keeps its default here.
CHttpClient::CHttpClient(CHttpUrl* url, CHttpProxyInfo* proxy)
    : CHttpBase(static_cast<ITransport*>(this), FALSE), m_proxyInfo(proxy), m_url(url),
      m_parser(m_responseHeader, this) {
    QV_LOG_INFO_THIS("URL=" << (url ? url->GetAsciiSpec() : std::string())
                            << ",ProxyInfo=" << static_cast<void*>(proxy)
                            << ", Proxy=" << (proxy ? proxy->GetHost() : std::string()) << ":"
                            << (proxy ? proxy->GetPort() : 0) << ", m_url=" << static_cast<void*>(url));
    QV_ASSERT(m_url);
    QV_ASSERT(m_proxyInfo);
    m_requestHeader.SetVersion(11);
    ApplyRequestUri_i(CHttpAtomList::Get);
    SetHostHeader_i();
    ReplaceHeader_i(CHttpAtomList::Accept, "*/*");
    ReplaceHeader_i(CHttpAtomList::User_Agent, s_userAgent);
}

// Bytes kept after a 101 answer belong to this object until TakeUpgradeRest takes them, so any
// left are freed here. The qualified Close_t call also cancels a pending connect and any open
// credentials dialog.
CHttpClient::~CHttpClient() {
    if (m_upgradeRest)
        m_upgradeRest->DestroyPackage();
    m_sink = nullptr;
    m_savedBody.clear();
    CHttpClient::Close_t(0);
    m_connector = nullptr;
}

// Both reference-counting methods forward to CHttpBase, so every interface of this object shares
// one count.
DWORD CHttpClient::AddReference() {
    return CHttpBase::AddReference();
}
DWORD CHttpClient::ReleaseReference() {
    return CHttpBase::ReleaseReference();
}

// Writing an empty value first, which is how this file removes a header elsewhere, leaves the
// given value as the only entry for the atom.
void CHttpClient::ReplaceHeader_i(const CHttpAtom& atom, const std::string& value) {
    m_requestHeader.SetHeader(atom, std::string(), FALSE);
    m_requestHeader.SetHeader(atom, value, FALSE);
}

// Called again after every redirect, so Host always follows m_url.
void CHttpClient::SetHostHeader_i() {
    if (!m_url)
        return;
    ReplaceHeader_i(CHttpAtomList::Host, m_url->GetNameAndPort(FALSE));
}

int CHttpClient::ApplyRequestUri_i(const CHttpAtom& method) {
    if (!m_url)
        return RV_ERROR_NOT_INITIALIZED;
    std::string uri;
    if (method == CHttpAtomList::Connect)
        uri = m_url->GetNameAndPort(TRUE);
    else if (m_proxyInfo)
        uri = m_url->GetAsciiSpec();
    else
        uri = m_url->GetPath().empty() ? std::string("/") : m_url->GetPath();
    std::string::size_type hash = uri.find('#');
    if (hash != std::string::npos)
        uri.erase(hash);
    if (!m_requestHeader.SetPath(uri))
        return RV_ERROR_INVALID_ARG;
    return m_requestHeader.SetMethod(method) ? 0 : RV_ERROR_FAILURE;
}

// Answers 401 keep credentials in a per-server record, and answers 407 keep them in the proxy
// record. The result is null for a server exchange not yet started, or when there is no proxy.
CHttpProxyInfo* CHttpClient::AuthRecord_i() const {
    return m_serverAuthMode ? m_serverAuthInfo.Get() : m_proxyInfo.Get();
}

// ---- ITransport ------------------------------------------------------------

int CHttpClient::OpenWithSink(ITransportSink* /*sink*/) {
    // Not supported: the sink is set through AsyncOpen instead.
    QV_ASSERT_LOG_("CHttpClient::OpenWithSink");
    return RV_ERROR_UNEXPECTED;
}

ITransportSink* CHttpClient::GetSink() const {
    return m_sink;
}

// m_needSendHead marks the first send of a request. Only that send's data is flattened into
// m_savedBody, so that DoAuthorizationOpen_i can write the same body again.
int CHttpClient::SendData(CDataPackage& data) {
    QV_CHECK_THREAD(m_est);
    if (!m_transport) {
        QV_ASSERT_LOG_("m_transport");
        return RV_ERROR_NOT_INITIALIZED;
    }
    if (m_needSendHead) {
        // A new request: what a repeat (authentication, reconnection) writes
        // again is this request's body, never an earlier one.
        m_savedBody = data.FlattenPackage();
    }
    return SendWithHead_i(data);
}

// These two options are mirrored into the parser, which decides how content is split and handed
// out; all others go to SetOption_i.
int CHttpClient::SetOption(DWORD optionId, void* value) {
    QV_CHECK_THREAD(m_est);
    switch (optionId) {
    case HTTP_OPT_NO_CONTENT:
        QV_ASSERT_RETURN(value, RV_ERROR_INVALID_ARG);
        m_noContent = *static_cast<bool*>(value);
        m_parser.SetNoContent(m_noContent);
        return RV_OK;
    case HTTP_OPT_PART_CALLBACK:
        QV_ASSERT_RETURN(value, RV_ERROR_INVALID_ARG);
        m_partCallback = *static_cast<bool*>(value);
        m_parser.SetPartCallback(m_partCallback);
        return RV_OK;
    default:
        return SetOption_i(optionId, value);
    }
}

// Keep-alive is reported true unless the response carries a Connection header whose tokens include
// close, so a response without that header counts as keep-alive.
int CHttpClient::GetOption(DWORD optionId, void* value) {
    QV_CHECK_THREAD(m_est);
    if (!value)
        return RV_ERROR_INVALID_ARG;
    switch (optionId) {
    case HTTP_OPT_NO_CONTENT:
        *static_cast<bool*>(value) = m_noContent;
        return RV_OK;
    case HTTP_OPT_KEEP_ALIVE: {
        // Connection options are case-insensitive tokens (RFC 9110 7.6.1).
        std::string connection;
        bool close = m_responseHeader.GetHeader(CHttpAtomList::Connection, connection) &&
                     CHttpHeaderMgr::HasToken(connection, "close");
        *static_cast<bool*>(value) = !close;
        return RV_OK;
    }
    default:
        return GetOption_i(optionId, value);
    }
}

// The sink and saved body are dropped before closing.
int CHttpClient::Disconnect(int reason) {
    QV_CHECK_THREAD(m_est);
    m_sink = nullptr;
    m_savedBody.clear();
    return Close_t(reason);
}

// ---- IHttpClient -----------------------------------------------------------

int CHttpClient::AsyncOpen(IHttpClientSink* sink) {
    // Sets the sink, adjusts the keep-alive headers for direct or proxy use, marks that a new head
    // must be sent, and starts connecting; the outcome arrives later in OnConnectIndication.
    QV_CHECK_THREAD(m_est);
    if (m_isAuthing)
        QV_ASSERT_LOG_("!m_isAuthing");
    if (!sink) {
        QV_ASSERT_LOG_("inSink");
        return RV_ERROR_INVALID_ARG;
    }
    // A scheme is remembered in m_reusableScheme only after an earlier 407 exchange, and only when
    // its credentials may be reused.
    if (sink != m_sink) {
        if (m_sink)
            QV_ASSERT_LOG_("!m_sink");
        m_sink = sink;
        // Credentials of a scheme that may be reused (Basic) go out before
        // the proxy asks again.
        if (m_proxyInfo && !m_reusableScheme.empty() && !m_proxyInfo->GetUserName().empty())
            (void)AddAuthInfo(m_reusableScheme);
    }
    // Through a proxy, keep-alive goes in Proxy-Connection and Connection is removed; directly it
    // is the reverse, so only one of the two is ever sent.
    if (m_proxyInfo) {
        ReplaceHeader_i(CHttpAtomList::Proxy_Connection, "keep-alive");
        m_requestHeader.SetHeader(CHttpAtomList::Connection, std::string(), FALSE);
    } else {
        ReplaceHeader_i(CHttpAtomList::Connection, "keep-alive");
        m_requestHeader.SetHeader(CHttpAtomList::Proxy_Connection, std::string(), FALSE);
    }
    m_needSendHead = true;
    return Connect_i();
}

// Connects to the proxy when there is one, otherwise to the URL's host and port. https is refused
// through a proxy record. For https the TLS connector is given the URL host. The call returns once
// AsyncConnect has been issued, and the result comes back through OnConnectIndication.
int CHttpClient::Connect_i() {
    if (!m_url)
        return RV_ERROR_NOT_INITIALIZED;
    bool https = m_url->GetScheme() == CHttpUrl::s_schemeHttps;
    if (https && m_proxyInfo) {
        // An https request must not go to a proxy as a plain absolute URI (the
        // proxy would see it in clear); tunnelling is the proxy connector's job.
        QV_LOG_ERROR_THIS(
            "https through an HTTP proxy record is not supported, url=" << m_url->GetAsciiSpec());
        return RV_ERROR_NOT_IMPLEMENTED;
    }
    std::string host = m_proxyInfo ? m_proxyInfo->GetHost() : m_url->GetHostName();
    WORD port = m_proxyInfo ? m_proxyInfo->GetPort() : m_url->GetPort();
    // A connector left over from an earlier attempt is cancelled, so only the newest one stays in
    // m_connector.
    if (m_connector) {
        QV_ASSERT_LOG_("!m_connector");
        m_connector->CancelConnect();
        m_connector = nullptr;
    }
    IConnector* connector = nullptr;
    int rv = https ? CreateTlsConnector(m_url->GetHostName(), connector)
                   : CTPMgr::Instance()->Connect(CT_TCP, connector, TS_DELIVER_TO_REQUESTER);
    if (rv != 0 || !connector) {
        QV_ASSERT_LOG_("RV_SUCCEEDED(rv)");
        return rv != 0 ? rv : RV_ERROR_FAILURE;
    }
    m_connector = connector;
    connector->ReleaseReference(); // the smart pointer holds it now
    CNetAddress peer(host.c_str(), port);
    QV_LOG_INFO_THIS("addr=" << peer.GetWholeAddress() << ", sink=" << static_cast<void*>(m_sink)
                             << ", connector=" << static_cast<void*>(connector));
    CTimeValueWrapper timeout(CONNECT_TIMEOUT_SEC, 0);
    connector->AsyncConnect(this, peer, &timeout, std::string(), nullptr);
    return RV_OK;
}

// The caller receives an added reference and must release it.
int CHttpClient::GetUrl(CHttpUrl*& url) {
    if (!m_url)
        return RV_ERROR_NOT_INITIALIZED;
    url = m_url.Get();
    url->AddReference();
    return RV_OK;
}

// Any name is resolved to an atom, with TRUE passed to ResolveAtom. Unlike ReplaceHeader_i, this
// passes TRUE to SetHeader. A name that does not resolve returns RV_ERROR_NOT_FOUND.
int CHttpClient::SetOrAddRequestHeader(const std::string& name, const std::string& value) {
    QV_CHECK_THREAD(m_est);
    CHttpAtom atom = CHttpAtomList::Instance()->ResolveAtom(name, TRUE);
    if (atom.IsNull()) {
        QV_ASSERT_LOG_("atHead.get()");
        return RV_ERROR_NOT_FOUND;
    }
    return m_requestHeader.SetHeader(atom, value, TRUE) ? 0 : RV_ERROR_FAILURE;
}

int CHttpClient::SetRequestMethod(const std::string& method) {
    QV_CHECK_THREAD(m_est);
    // Here the lookup passes FALSE, so a method name that does not resolve gives
    // RV_ERROR_NOT_FOUND.
    CHttpAtom atom = CHttpAtomList::Instance()->ResolveAtom(method, FALSE);
    if (atom.IsNull())
        return RV_ERROR_NOT_FOUND;
    return SetRequestMethod(atom);
}

int CHttpClient::SetRequestMethod(const CHttpAtom& method) {
    QV_CHECK_THREAD(m_est);
    if (method.IsNull())
        return RV_ERROR_NOT_FOUND;
    // Changing the method rebuilds the request target, because CONNECT uses a different form from
    // the other methods.
    return ApplyRequestUri_i(method);
}

// Updates the URL first and then the request line, so both stay in step.
int CHttpClient::SetPath(const std::string& path) {
    QV_CHECK_THREAD(m_est);
    if (path.empty()) {
        QV_ASSERT_LOG_("!inPath.empty()");
        return RV_ERROR_NOT_FOUND;
    }
    if (!m_url || !m_url->SetPath(path))
        return RV_ERROR_INVALID_ARG;
    if (m_requestHeader.GetMethod() == CHttpAtomList::Connect) {
        QV_LOG_INFO_THIS("in connect, it should be wrong");
        return m_requestHeader.SetPath(path) ? 0 : RV_ERROR_INVALID_ARG;
    }
    int rv = ApplyRequestUri_i(m_requestHeader.GetMethod());
    // RV_ERROR_FAILURE from ApplyRequestUri_i comes only from re-setting the method after the path
    // was already stored, so it is reported here as success.
    return rv == RV_ERROR_FAILURE ? 0 : rv;
}

int CHttpClient::GetRequestMethod(std::string& method) {
    QV_CHECK_THREAD(m_est);
    if (m_requestHeader.GetMethod().IsNull())
        return RV_ERROR_FAILURE;
    method = m_requestHeader.GetMethod().get();
    return RV_OK;
}

int CHttpClient::GetResponseStatus(int& status) {
    QV_CHECK_THREAD(m_est);
    // A status of -1 means no status line has been parsed yet.
    if (m_responseHeader.GetStatus() == -1)
        return RV_ERROR_FAILURE;
    status = m_responseHeader.GetStatus();
    return RV_OK;
}

// The name is trimmed and matched without case against every received entry in order, so the first
// of several same-named headers wins.
int CHttpClient::GetResponseHeader(const std::string& name, std::string& value) {
    QV_CHECK_THREAD(m_est);
    std::string trimmed(name);
    LTrimString(trimmed);
    RTrimString(trimmed);
    if (trimmed.empty()) {
        QV_ASSERT_LOG_("atHead.get()");
        return RV_ERROR_NOT_FOUND;
    }
    // Received names outside the atom table are kept as text in the head.
    for (const CHttpHeaderMgr::CEntry& entry : m_responseHeader.GetEntries()) {
        if (strcasecmp(entry.GetName(), trimmed.c_str()) == 0) {
            value = entry.m_value;
            return RV_OK;
        }
    }
    return RV_ERROR_FAILURE;
}

// ---- outside the interface -------------------------------------------------

int CHttpClient::TransferTransport(ITransport*& out, BYTE detach) {
    // The transport leaves with an added reference for the caller, and this client keeps none.
    // Pending send data is destroyed. With detach set, the sink and parser state are also dropped.
    // The result is 0 even when out is null.
    QV_CHECK_THREAD(m_est);
    out = m_transport.Get();
    if (out)
        out->AddReference();
    m_transport = nullptr;
    if (m_sendBuffer) {
        m_sendBuffer->DestroyPackage();
        m_sendBuffer = nullptr;
    }
    if (detach) {
        m_sink = nullptr;
        m_parser.Clear();
        m_responseFinished = false;
    }
    return 0;
}

// Ownership passes to the caller, who must destroy the package; the result is null when nothing is
// kept.
CDataPackage* CHttpClient::TakeUpgradeRest() {
    CDataPackage* rest = m_upgradeRest;
    m_upgradeRest = nullptr;
    return rest;
}

// No transport, or a failed option query, counts as not alive.
bool CHttpClient::IsTransportAlive() {
    if (!m_transport)
        return false;
    bool alive = false;
    if (m_transport->GetOption(TP_OPT_TRANSPORT_SOCK_ALIVE, &alive) != 0)
        return false;
    return alive;
}

// The proxy host is preferred. With neither a proxy nor a URL, spn is left as it was and 0 is
// still returned.
int CHttpClient::GetSPN(std::string& spn) {
    if (m_proxyInfo)
        spn = "HTTP/" + m_proxyInfo->GetHost();
    else if (m_url)
        spn = "HTTP/" + m_url->GetHostName();
    return 0;
}

// ---- connection events -----------------------------------------------------

void CHttpClient::OnConnectIndication(int result, ITransport* transport, IAcceptorConnectorId* id) {
    // On success the transport is opened with this object as its sink and no-delay is requested. A
    // nonzero result, a failed open or a missing transport is passed on to the sink's OnConnect.
    // With no sink, the indication is dropped.
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("inReason" << result << ", transport=" << static_cast<void*>(transport));
    if (static_cast<IAcceptorConnectorId*>(m_connector.Get()) != id)
        QV_ASSERT_LOG_("m_connector.Get() == inRequestId");
    if (m_transport)
        QV_ASSERT_LOG_("!m_transport");
    if (result != 0) {
        QV_LOG_WARN_THIS("reason=" << result);
    } else if (transport) {
        int rv = transport->OpenWithSink(static_cast<CHttpBase*>(this));
        if (rv == 0) {
            m_transport = transport;
            int one = 1;
            (void)transport->SetOption(TP_OPT_TRANSPORT_NODELAY, &one);
        } else {
            result = rv;
        }
    } else {
        result = RV_ERROR_FAILURE;
    }
    if (!m_sink) {
        QV_ASSERT_LOG_("m_sink");
        return;
    }
    static_cast<IHttpClientSink*>(m_sink)->OnConnect(result, this);
}

// Resets all connection-level state without telling the sink. m_sink and m_savedBody survive, so
// that a redirect or a new authentication attempt can carry on.
void CHttpClient::DropConnection_i() {
    if (m_connector) {
        m_connector->CancelConnect();
        m_connector = nullptr;
    }
    if (m_transport) {
        m_transport->Disconnect(0);
        m_transport = nullptr;
    }
    if (m_sendBuffer) {
        m_sendBuffer->DestroyPackage();
        m_sendBuffer = nullptr;
    }
    m_sendBlocked = false;
    m_responseFinished = false;
    m_parser.Clear();
}

// The sink is read before Close_t, so the report goes to the sink that was set when closing began.
void CHttpClient::CloseAndReport_i(int reason) {
    ITransportSink* sink = m_sink;
    Close_t(reason);
    if (sink)
        sink->OnDisconnect(reason, this);
    else
        QV_ASSERT_LOG_("pSinkTmp");
}

// While a credentials dialog is open, the loss is kept from the sink. Once the dialog answers,
// IsTransportAlive is false, so DoAuthorizationOpen_i reconnects.
void CHttpClient::OnDisconnect(int reason, ITransport* transport) {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("inReason" << reason << ", transport=" << static_cast<void*>(transport));
    if (!m_transport || m_transport.Get() != transport)
        return; // a transport this client already let go
    if (m_isAuthing) {
        QV_LOG_WARN_THIS("dialog auth, don't callback OnDisconnect().");
        DropConnection_i();
        return;
    }
    // A body that runs to the close ends here: hand it over before the
    // disconnect itself.
    if (!m_parser.IsFinished() && m_parser.HandleConnectionClosed() == 0 && m_parser.IsFinished() && m_sink) {
        m_responseFinished = false;
        int rv = Deliver_i();
        if (rv != 0)
            reason = RV_ERROR_END_OF_DATA;
        if (!m_sink || m_transport.Get() != transport)
            return; // the sink disconnected inside its OnReceive
    }
    CHttpBase::OnDisconnect(reason, transport);
}

// Whether the response is finished is read before GetContent. A finished response resets the
// redirect count, so MAX_REDIRECTS limits consecutive redirects only.
int CHttpClient::Deliver_i() {
    bool finished = m_parser.IsFinished();
    CDataPackage* content = nullptr;
    int rv = m_parser.GetContent(content);
    if (rv != 0)
        return rv;
    if (finished)
        m_redirects = 0;
    // In part mode each piece goes out as it arrives, and a finished response adds one empty
    // package. Otherwise the whole content goes in one call, or an empty package when there is
    // none.
    if (m_partCallback) {
        // Pieces as they come; one empty receive marks the end of the response.
        if (content && m_sink)
            m_sink->OnReceive(*content, this);
        if (content)
            content->DestroyPackage();
        if (finished && m_sink) {
            CDataPackage empty;
            m_sink->OnReceive(empty, this);
        }
        return 0;
    }
    if (!m_sink) {
        QV_ASSERT_LOG_("m_sink");
    } else if (content) {
        m_sink->OnReceive(*content, this);
    } else {
        CDataPackage empty;
        m_sink->OnReceive(empty, this);
    }
    if (content)
        content->DestroyPackage();
    return 0;
}

// Each pass parses one response from data. A finished response is acted on by status, and bytes
// left after it begin the next response. m_transport is captured first, so that a change made by
// the sink during delivery can be detected.
int CHttpClient::ParserHttpProtocol_t(CDataPackage& data) {
    ITransport* transport = m_transport.Get();
    for (;;) {
        if (m_responseFinished) {
            m_responseFinished = false;
            m_parser.Clear();
        }
        if (data.GetPackageLength() == 0)
            return RV_OK;
        int rv = m_parser.Analyse(data);
        if (rv != 0)
            return rv;
        int status = m_responseHeader.GetStatus();
        bool finished = m_parser.IsFinished();
        bool special = status == 301 || status == 302 || status == 307 || status == 401 || status == 407;
        if (!finished) {
            // A piece of a body in part mode.
            if (special) {
                CDataPackage* skip = nullptr;
                if (m_parser.GetContent(skip) == 0 && skip)
                    skip->DestroyPackage();
            } else {
                rv = Deliver_i();
                if (rv != 0)
                    return rv;
            }
            return RV_OK; // the parser took every byte
        }
        switch (status) {
        case 301:
        case 302:
        case 307:
            rv = Redirect_i(status);
            // A redirect that was started returns RV_ERROR_PARTIAL_DATA, as the authentication
            // step does, and that response is not delivered.
            return rv != 0 ? rv : RV_ERROR_PARTIAL_DATA;
        case 401:
            QV_LOG_INFO_THIS("status=" << status);
            return AuthenticationStep_i();
        case 407:
            return AuthenticationStep_i();
        case 101:
        case 200:
        case 206:
            break;
        case 501:
        case 502:
        case 503:
        case 505:
            // After these server errors no further authentication attempts are allowed.
            m_authTriesLeft = 0;
            QV_LOG_WARN_THIS("status=" << status << ", text=" << m_responseHeader.GetStatusText());
            break;
        default:
            QV_LOG_WARN_THIS("unhandled status=" << status << ", text=" << m_responseHeader.GetStatusText());
            break;
        }
        // After a 101 answer the remaining bytes are copied into m_upgradeRest and marked read, so
        // this loop parses none of them.
        if (status == 101 && finished && data.GetPackageLength() > 0) {
            // What follows a 101 head belongs to the upgraded protocol: keep it
            // for the owner that takes the connection over.
            if (m_upgradeRest)
                m_upgradeRest->DestroyPackage();
            m_upgradeRest = data.DuplicatePackage();
            data.AdvancePackageReadPtr(data.GetPackageLength());
        }
        rv = Deliver_i();
        if (rv != 0)
            return rv;
        // The sink may have closed, handed over the transport or begun another
        // connection inside its OnReceive; leftover bytes are then not ours.
        if (!m_sink || !m_transport || m_transport.Get() != transport || status == 101)
            return RV_OK;
        // Bytes behind the finished response start the next one.
    }
}

// The redirect is rejected when there is no Location, when MAX_REDIRECTS consecutive redirects
// have been followed, or when the resolved URL does not parse. Otherwise the connection is
// dropped, Host and the request target are rebuilt for the same method, and a new connection
// starts.
int CHttpClient::Redirect_i(int status) {
    std::string location;
    m_responseHeader.GetHeader(CHttpAtomList::Location, location);
    if (location.empty()) {
        QV_LOG_INFO_THIS("have no redirect address, status=" << status);
        return RV_ERROR_FAILURE;
    }
    if (m_redirects >= MAX_REDIRECTS) {
        QV_LOG_ERROR_THIS("too many redirects, last location=" << location);
        return RV_ERROR_FAILURE;
    }
    CSmartPointer<CHttpUrl> next(new CHttpUrl);
    if (!next->Initialize(ResolveLocation(*m_url, location))) {
        QV_LOG_ERROR_THIS("bad redirect location=" << location);
        return RV_ERROR_FAILURE;
    }
    ++m_redirects;
    QV_LOG_INFO_THIS("redirect to " << next->GetAsciiSpec()
                                    << ", reset m_url=" << static_cast<void*>(next.Get()));
    // On a change of origin, Authorization and Cookie are removed along with the server record.
    // The server authenticator is removed too, while a proxy authenticator stays.
    if (!SameOrigin(*m_url, *next)) {
        // Credentials and cookies of one server never go to another.
        m_requestHeader.SetHeader(CHttpAtomList::Authorization, std::string(), FALSE);
        m_requestHeader.SetHeader(CHttpAtomList::Cookie, std::string(), FALSE);
        m_serverAuthInfo = nullptr;
        if (m_serverAuthMode)
            m_authenticator = nullptr;
        m_serverAuthMode = false;
    }
    m_url = next;
    DropConnection_i();
    SetHostHeader_i();
    int rv = ApplyRequestUri_i(m_requestHeader.GetMethod());
    if (rv != 0)
        return rv;
    m_needSendHead = true;
    return Connect_i();
}

// ---- authentication --------------------------------------------------------

int CHttpClient::AuthenticationStep_i() {
    // Result 0 resends the request. RV_ERROR_PENDING keeps m_isAuthing set until OnObserve brings
    // the dialog's answer. Any other failure clears the stored credentials and returns the code. A
    // sink that vanished during the step ends it quietly.
    if (m_isAuthing)
        QV_ASSERT_LOG_("!m_isAuthing");
    m_isAuthing = true;
    int rv = ProcessAuthorization();
    m_isAuthing = false;
    if (!m_sink) {
        QV_LOG_WARN_THIS("channel is closed when dialog.");
        return RV_ERROR_PARTIAL_DATA;
    }
    if (rv == 0) {
        rv = DoAuthorizationOpen_i();
        return rv != 0 ? rv : RV_ERROR_PARTIAL_DATA;
    }
    if (rv == RV_ERROR_PENDING) {
        m_isAuthing = true;
        return RV_ERROR_PARTIAL_DATA;
    }
    if (CHttpProxyInfo* record = AuthRecord_i())
        record->ClearCredentials();
    return rv;
}

// Moving between a 401 and a 407 exchange drops the authenticator. The server record is created on
// first use from the URL's host and port. An authenticator that already completed means its
// credentials were refused, so they are cleared and one try is spent; with none left the step
// fails.
int CHttpClient::ProcessAuthorization() {
    bool server = m_responseHeader.GetStatus() == 401;
    if (server != m_serverAuthMode) {
        m_authenticator = nullptr; // a new exchange with another party
        m_serverAuthMode = server;
    }
    if (server && !m_serverAuthInfo) {
        m_serverAuthInfo = new CHttpProxyInfo;
        m_serverAuthInfo->Initialize(m_url->GetHostName(), m_url->GetPort(), CHttpProxyInfo::HTTP_PROXY);
    }
    CHttpProxyInfo* record = AuthRecord_i();
    if (!record) {
        QV_LOG_ERROR_THIS("407 without a proxy record, url=" << m_url->GetAsciiSpec());
        return RV_ERROR_FAILURE;
    }
    const CHttpAtom& credentialHeader =
        server ? CHttpAtomList::Authorization : CHttpAtomList::Proxy_Authorization;
    if (m_authenticator && m_authenticator->HaveAuthenticateComplete()) {
        // The credentials were sent and rejected.
        record->ClearCredentials();
        m_authenticator = nullptr;
        m_requestHeader.SetHeader(credentialHeader, std::string(), FALSE);
        if (m_authTriesLeft <= 0) {
            QV_LOG_WARN_THIS("exceed auth times.");
            return RV_ERROR_FAILURE;
        }
        --m_authTriesLeft;
    }
    std::string all;
    m_responseHeader.GetHeader(server ? CHttpAtomList::WWW_Authenticate : CHttpAtomList::Proxy_Authenticate,
                               all);
    std::string challenge;
    if (m_authenticator) {
        challenge = all;
    } else {
        size_t start = 0;
        while (start <= all.size() && !m_authenticator) {
            size_t lf = all.find('\n', start);
            std::string line = all.substr(start, lf == std::string::npos ? std::string::npos : lf - start);
            std::string scheme = IAuthenticator::GetSchemeFromChallenge(line);
            if (IAuthenticator* a = IAuthenticator::GetAuthenticatorFromScheme(scheme)) {
                m_authenticator = a;
                challenge = line;
                m_savedScheme = scheme;
                if (a->AreCredentialsReusable() && !server)
                    m_reusableScheme = scheme;
            }
            if (lf == std::string::npos)
                break;
            start = lf + 1;
        }
        if (!m_authenticator) {
            QV_LOG_ERROR_THIS("unknown strChallengeAll=" << all);
            return RV_ERROR_NOT_FOUND;
        }
    }
    // Kept whole: a Digest answer needs realm and nonce after the dialog.
    m_savedChallenge = challenge;
    // Without a user name the dialog is asked. OK goes on, cancel stops all further tries, pending
    // waits for OnObserve, and anything else fails.
    if (record->GetUserName().empty()) {
        QV_LOG_WARN_THIS("need input user name and password.");
        int answer = CProxyManager::Instance()->GetAuthInfoFromDialog(challenge, record, this);
        switch (answer) {
        case IGetAuthInfo::GETTER_OK:
            break;
        case IGetAuthInfo::GETTER_CANCELLED:
            m_authTriesLeft = 0;
            m_authenticator = nullptr;
            return RV_NET_ERROR_PROXY_REFUSED;
        case IGetAuthInfo::GETTER_PENDING:
            return RV_ERROR_PENDING;
        default:
            m_authenticator = nullptr;
            return RV_ERROR_FAILURE;
        }
    }
    int rv = AddAuthInfo(challenge);
    if (rv != 0 && rv != RV_ERROR_PENDING)
        m_authenticator = nullptr;
    QV_LOG_INFO_THIS("CHttpClient::ProcessAuthorization() rv = " << rv);
    return rv;
}

// Creates an authenticator from the challenge's scheme when none is set. It writes Authorization
// or Proxy-Authorization according to m_serverAuthMode. Empty credentials from the authenticator
// return RV_ERROR_FAILURE.
int CHttpClient::AddAuthInfo(const std::string& challenge) {
    CHttpProxyInfo* record = AuthRecord_i();
    if (!record) {
        QV_ASSERT_LOG_("m_proxyInfo");
        return RV_ERROR_FAILURE;
    }
    if (!m_authenticator) {
        IAuthenticator* a =
            IAuthenticator::GetAuthenticatorFromScheme(IAuthenticator::GetSchemeFromChallenge(challenge));
        if (!a)
            return RV_ERROR_NOT_FOUND;
        m_authenticator = a;
    }
    std::string user, password;
    record->GetCredentials(user, password);
    std::string credentials =
        m_authenticator->GenerateCredentials(this, challenge.c_str(), user.c_str(), password.c_str());
    if (credentials.empty())
        return RV_ERROR_FAILURE;
    ReplaceHeader_i(m_serverAuthMode ? CHttpAtomList::Authorization : CHttpAtomList::Proxy_Authorization,
                    credentials);
    return RV_OK;
}

// The connection is reused only when the socket is alive, the response allows keep-alive and its
// body did not end with the close. In that case the saved body is sent again with a new head.
// Otherwise the connection is dropped and a new one started.
int CHttpClient::DoAuthorizationOpen_i() {
    QV_LOG_INFO_THIS("");
    bool keepAlive = true;
    GetOption(HTTP_OPT_KEEP_ALIVE, &keepAlive);
    bool reuse = IsTransportAlive() && keepAlive && !m_parser.IsCloseDelimited();
    m_parser.Clear();
    m_responseFinished = false;
    m_needSendHead = true;
    if (reuse) {
        // A local copy is needed because SendData assigns m_savedBody from this package while the
        // package points into the copy's storage.
        std::string body = m_savedBody;
        CDataPackage package(static_cast<DWORD>(body.size()), body.empty() ? nullptr : body.data(),
                             body.empty() ? 0u : static_cast<DWORD>(CDataPackage::DONT_DELETE),
                             static_cast<DWORD>(body.size()));
        int rv = SendData(package);
        QV_LOG_INFO_THIS("rv = " << rv);
        return rv;
    }
    DropConnection_i();
    return CHttpClient::Connect_i();
}

// Receives the dialog's answer. The topic is filtered, and the answer counts only while an
// exchange waits. A refusal closes the client and reports it. An accepted answer builds
// credentials from the saved challenge with a fresh authenticator, then resends.
void CHttpClient::OnObserve(const char* topic, void* data) {
    QV_CHECK_THREAD(m_est);
    if (!topic || !data)
        return;
    if (strcmp(topic, "HttpProxyManager") != 0 && strcmp(topic, "AuthInfoGetter") != 0)
        return;
    if (!m_isAuthing) {
        QV_ASSERT_LOG_("m_isAuthing");
        return;
    }
    m_isAuthing = false;
    int result = *static_cast<const int*>(data);
    CHttpProxyInfo* record = AuthRecord_i();
    std::string user = record ? record->GetUserName() : std::string();
    // The password never goes to the log (the log is uploaded).
    QV_LOG_INFO_THIS("Result=" << result << ", UserName=" << user << ", Password="
                               << ((record && !record->GetPassword().empty()) ? "<set>" : "<empty>"));
    if (result != IGetAuthInfo::GETTER_OK || !record) {
        CloseAndReport_i(RV_ERROR_FAILURE);
        return;
    }
    m_authenticator = nullptr;
    int rv = AddAuthInfo(m_savedChallenge);
    if (rv == 0)
        rv = DoAuthorizationOpen_i();
    if (rv != 0)
        CloseAndReport_i(rv);
}

// Cancels a pending connect and interrupts a blocked dialog before the base class closes, so
// neither can call back into a closed client.
int CHttpClient::Close_t(int reason) {
    if (m_connector) {
        m_connector->CancelConnect();
        m_connector = nullptr;
    }
    if (m_isAuthing) {
        if (IGetAuthInfo* getter = CProxyManager::Instance()->GetHttpAuthInfoGetter())
            getter->InterruptGetAuthInfoBlocked(this);
        m_isAuthing = false;
    }
    return CHttpBase::Close_t(reason);
}
