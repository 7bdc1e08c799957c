/*
 * Serves one HTTP connection over a transport, parsing each request into m_requestHeader and
 * handing its content to the sink through OnReceive. The sink answers by collecting a body with
 * PrepareResponse and sending it with Response, which goes through SendData. Bytes that arrive
 * while no sink is set are stashed in m_leftover. They are replayed either in front of the next
 * bytes from the transport or from a zero-delay timer started by OpenWithSink. The same loop reads
 * the eight-byte third key of the old two-key WebSocket handshake. The client address is taken
 * from forwarding headers only when the TCP peer is a listed proxy.
 */
#include "core/http/server/http_server.h"

#include <arpa/inet.h>
#include <strings.h>

#include <algorithm>

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/time_value.h"

namespace {

// Strips only spaces and tabs at both ends, so "  a b\t" gives "a b". An all-blank or empty string
// gives an empty string.
std::string TrimSpaces(const std::string& text) {
    std::string::size_type b = text.find_first_not_of(" \t");
    if (b == std::string::npos)
        return std::string();
    std::string::size_type e = text.find_last_not_of(" \t");
    return text.substr(b, e - b + 1);
}

// The multipart boundary parameter of a Content-Type value: quotes and any
// following parameters removed. Empty when absent.
bool ExtractBoundary(const std::string& contentType, std::string& boundary) {
    // Takes the first "boundary" anywhere in the value, then the first '=' after it.
    std::string::size_type at = contentType.find("boundary");
    if (at == std::string::npos)
        return false;
    std::string::size_type eq = contentType.find('=', at);
    if (eq == std::string::npos)
        return false;
    std::string value = TrimSpaces(contentType.substr(eq + 1));
    // A quoted value runs to the next quote, so `boundary="a;b"; x=1` gives `a;b`; with no closing
    // quote it runs to the end. An unquoted value stops at the first ';', so `boundary= xyz ; c=1`
    // gives `xyz`.
    if (!value.empty() && value[0] == '"') {
        std::string::size_type close = value.find('"', 1);
        value = value.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    } else {
        value = TrimSpaces(value.substr(0, value.find(';')));
    }
    // May be empty, as for `boundary=`; that still returns true, and the caller rejects it.
    boundary = value;
    return true;
}

} // namespace

// A null transport is logged and left in place, and SendData then returns
// RV_ERROR_NOT_INITIALIZED. The peer IP text is stored only when the transport reports the peer
// address. An empty m_peerIp makes IsTrustedPeer_i false, so forwarding headers are then never
// believed.
CHttpServer::CHttpServer(ITransport* transport)
    : CHttpBase(this, TRUE), m_parserRequest(m_requestHeader, this) {
    m_transport = transport;
    if (!m_transport) {
        QV_ASSERT_LOG_("m_transport");
        return;
    }
    if (m_transport->GetOption(TP_OPT_TRANSPORT_PEER_ADDR, &m_peerAddress) == 0)
        m_peerIp = CNetAddress::IpAddr4BytesToString(m_peerAddress.GetIpAddr());
    int noDelay = 1;
    m_transport->SetOption(TP_OPT_TRANSPORT_NODELAY, &noDelay);
}

// The timer is cancelled before anything is freed so OnTimer cannot run on a dying object. A
// prepared body that was never sent is destroyed here.
CHttpServer::~CHttpServer() {
    m_resumeTimer.Cancel();
    Close_t(0);
    if (m_preparedBody)
        m_preparedBody->DestroyPackage();
}

DWORD CHttpServer::AddReference() {
    return CHttpBase::AddReference();
}
DWORD CHttpServer::ReleaseReference() {
    return CHttpBase::ReleaseReference();
}

// The first call sets the default response to HTTP/1.1 200 OK and opens the transport with this
// object as its sink. Later calls only replace the sink. If bytes were stashed, the sink is not
// null and Process_i is not running, a one-shot zero-delay timer replays them through OnTimer.
int CHttpServer::OpenWithSink(ITransportSink* sink) {
    m_sink = sink;
    if (m_opened) {
        // Requests that came while nobody listened are parsed from a timer,
        // never inside the caller's own call.
        if (m_sink && m_leftover && !m_inProcess)
            m_resumeTimer.Schedule(this, CTimeValueWrapper(0, 0), 1);
        return RV_OK;
    }
    m_opened = TRUE;
    m_responseHeader.SetStatus(200);
    m_responseHeader.SetStatusText("OK");
    m_responseHeader.SetVersion(11);
    if (!m_transport)
        return RV_ERROR_NOT_INITIALIZED;
    return m_transport->OpenWithSink(this);
}

ITransportSink* CHttpServer::GetSink() const {
    return m_sink;
}

// Every send, the answers made by Response included, goes through SendWithHead_i.
int CHttpServer::SendData(CDataPackage& data) {
    if (!m_transport) {
        QV_ASSERT_LOG_("m_transport");
        return RV_ERROR_NOT_INITIALIZED;
    }
    return SendWithHead_i(data);
}

// Every writable option here needs a non-null value. The flag options read a single byte and treat
// any non-zero byte as true. The read-only ids are refused with RV_ERROR_INVALID_ARG; all others
// fall through to SetOption_i.
int CHttpServer::SetOption(DWORD optionId, void* value) {
    switch (optionId) {
    case HTTP_OPT_NO_CONTENT:
        QV_ASSERT_RETURN(value, RV_ERROR_INVALID_ARG);
        m_parserRequest.SetNoContent(*static_cast<BYTE*>(value) != 0);
        return RV_OK;
    case HTTP_OPT_MAX_CONTENT_LENGTH:
        QV_ASSERT_RETURN(value, RV_ERROR_INVALID_ARG);
        // The int is cast to DWORD, so -1 becomes 0xFFFFFFFF.
        m_requestHeader.SetMaxContentLength(static_cast<DWORD>(*static_cast<int*>(value)));
        return RV_OK;
    case HTTP_OPT_PART_CALLBACK:
        QV_ASSERT_RETURN(value, RV_ERROR_INVALID_ARG);
        m_parserRequest.SetPartCallback(*static_cast<BYTE*>(value) != 0);
        return RV_OK;
    case HTTP_OPT_TRUSTED_PROXIES:
        QV_ASSERT_RETURN(value, RV_ERROR_INVALID_ARG);
        // Entries are compared as exact text, both with m_peerIp and with each forwarded hop.
        m_trustedProxies = *static_cast<const std::vector<std::string>*>(value);
        return RV_OK;
    case HTTP_OPT_VIA_PROXY:
    case TP_OPT_TRANSPORT_PEER_ADDR:
    case HTTP_OPT_TCP_PEER_ADDR:
        return RV_ERROR_INVALID_ARG; // read only
    default:
        return SetOption_i(optionId, value);
    }
}

// A null value is refused for every id before the switch. TP_OPT_TRANSPORT_PEER_ADDR gives the
// possibly forwarded client address, while HTTP_OPT_TCP_PEER_ADDR always gives the socket's peer.
int CHttpServer::GetOption(DWORD optionId, void* value) {
    if (!value)
        return RV_ERROR_INVALID_ARG;
    switch (optionId) {
    case HTTP_OPT_VIA_PROXY:
        *static_cast<BOOL*>(value) = IsFromTrustedProxy();
        return RV_OK;
    case TP_OPT_TRANSPORT_PEER_ADDR:
        *static_cast<CNetAddress*>(value) = GetClientAddress();
        return RV_OK;
    case HTTP_OPT_TCP_PEER_ADDR:
        *static_cast<CNetAddress*>(value) = m_peerAddress;
        return RV_OK;
    case HTTP_OPT_MAX_CONTENT_LENGTH:
        *static_cast<int*>(value) = static_cast<int>(m_requestHeader.GetMaxContentLength());
        return RV_OK;
    default:
        return GetOption_i(optionId, value);
    }
}

int CHttpServer::Disconnect(int reason) {
    return Close_t(reason);
}

// Stashed bytes are dropped and the timer cancelled before the base close, so nothing is replayed
// on a closed connection.
int CHttpServer::Close_t(int reason) {
    if (m_leftover) {
        m_leftover->DestroyPackage();
        m_leftover = nullptr;
    }
    m_resumeTimer.Cancel();
    return CHttpBase::Close_t(reason);
}

// The name is resolved to an atom; if that fails, RV_ERROR_NOT_FOUND is returned. `add` is passed
// through to SetHeader, and a false return from SetHeader becomes RV_ERROR_FAILURE.
int CHttpServer::SetOrAddResponseHeader(const std::string& name, const std::string& value, BOOL add) {
    CHttpAtom atom = CHttpAtomList::Instance()->ResolveAtom(name, TRUE);
    if (atom.IsNull()) {
        QV_ASSERT_LOG_("atHead.get()");
        return RV_ERROR_NOT_FOUND;
    }
    return m_responseHeader.SetHeader(atom, value, add ? TRUE : FALSE) ? 0 : RV_ERROR_FAILURE;
}

int CHttpServer::SetResponseStatus(DWORD status, const std::string& text) {
    m_responseHeader.SetStatus(static_cast<int>(status));
    m_responseHeader.SetStatusText(text);
    return 0;
}

// Fails when the request has no method atom or the atom's text is empty; `method` is then left
// unchanged or empty.
int CHttpServer::GetRequestMethod(std::string& method) {
    CHttpAtom atom = m_requestHeader.GetMethod();
    if (atom.IsNull())
        return RV_ERROR_FAILURE;
    method = atom.get();
    return method.empty() ? RV_ERROR_FAILURE : 0;
}

bool CHttpServer::FindRequestHeader_i(const std::string& name, std::string& value) const {
    // Received names outside the atom table are kept with their own spelling,
    // so the lookup goes by name, not by atom.
    std::string wanted = TrimSpaces(name);
    // Names are compared without regard to case, and the first match wins. When a header appears
    // more than once, only its first value is seen.
    for (const CHttpHeaderMgr::CEntry& e : m_requestHeader.GetEntries()) {
        if (strcasecmp(e.GetName(), wanted.c_str()) == 0) {
            value = e.m_value;
            return true;
        }
    }
    return false;
}

// A name that is not an HTTP token after trimming gives RV_ERROR_NOT_FOUND. A valid name that is
// simply absent gives RV_ERROR_FAILURE instead.
int CHttpServer::GetRequestHeader(const std::string& name, std::string& value) {
    if (!IsHttpToken(TrimSpaces(name))) {
        QV_ASSERT_LOG_("atHead.get()");
        return RV_ERROR_NOT_FOUND;
    }
    return FindRequestHeader_i(name, value) ? 0 : RV_ERROR_FAILURE;
}

// An empty path fails and leaves `path` unchanged.
int CHttpServer::GetRequestPath(std::string& path) {
    if (m_requestHeader.GetPath().empty())
        return RV_ERROR_FAILURE;
    path = m_requestHeader.GetPath();
    return RV_OK;
}

ITransport* CHttpServer::GetTcpTransport() {
    return m_transport.Get();
}

// Drops the transport, the stashed and unsent bytes and the sink. After this, SendData returns
// RV_ERROR_NOT_INITIALIZED and OnTimer does nothing.
void CHttpServer::ReleaseTcpTransport() {
    m_transport = nullptr;
    if (m_leftover) {
        m_leftover->DestroyPackage();
        m_leftover = nullptr;
    }
    if (m_sendBuffer) {
        m_sendBuffer->DestroyPackage();
        m_sendBuffer = nullptr;
    }
    m_sink = nullptr;
}

// An empty package is ignored. Each call appends a duplicate of the caller's package, so several
// calls form one body, and the caller's package is left to the caller.
int CHttpServer::PrepareResponse(CDataPackage& data) {
    if (data.GetPackageLength() == 0)
        return RV_OK;
    CDataPackage* copy = data.DuplicatePackage();
    if (!copy)
        return RV_ERROR_OUT_OF_MEMORY;
    if (m_preparedBody)
        m_preparedBody->Append(copy);
    else
        m_preparedBody = copy;
    return RV_OK;
}

// The collected body is sent once and freed even when sending fails; with no body, an empty
// package is sent.
int CHttpServer::Response() {
    int rv;
    if (m_preparedBody) {
        rv = SendData(*m_preparedBody);
        m_preparedBody->DestroyPackage();
        m_preparedBody = nullptr;
    } else {
        CDataPackage empty;
        rv = SendData(empty);
    }
    return rv;
}

bool CHttpServer::IsTrustedPeer_i() const {
    return !m_peerIp.empty() &&
           std::find(m_trustedProxies.begin(), m_trustedProxies.end(), m_peerIp) != m_trustedProxies.end();
}

BOOL CHttpServer::IsFromTrustedProxy() const {
    std::string value;
    return IsTrustedPeer_i() &&
           (FindRequestHeader_i("X-Forwarded-For", value) || FindRequestHeader_i("X-Real-IP", value));
}

CNetAddress CHttpServer::GetClientAddress() const {
    // Any client can write these headers; only a proxy we run is believed.
    if (!IsTrustedPeer_i())
        return m_peerAddress;
    std::string value;
    if (!FindRequestHeader_i("X-Forwarded-For", value) && !FindRequestHeader_i("X-Real-IP", value))
        return m_peerAddress;
    // Each proxy appends the address it saw: the last entry that is not one
    // of our proxies is the client; entries before it are the client's claims.
    std::vector<std::string> hops;
    std::string::size_type start = 0;
    for (;;) {
        std::string::size_type comma = value.find(',', start);
        hops.push_back(
            TrimSpaces(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    std::string client = hops.front();
    for (auto it = hops.rbegin(); it != hops.rend(); ++it) {
        if (std::find(m_trustedProxies.begin(), m_trustedProxies.end(), *it) == m_trustedProxies.end()) {
            client = *it;
            break;
        }
    }
    CNetAddress addr;
    in_addr ip{};
    if (inet_pton(AF_INET, client.c_str(), &ip) == 1)
        addr.SetIpAddr(ip.s_addr, FORWARDED_CLIENT_PORT);
    else
        return m_peerAddress; // not an address: never look a header's text up in the DNS
    return addr;
}

// Requires a Content-Type that starts with multipart/form-data (any case) and has a non-empty
// boundary. It finds the part whose name matches `field`, takes an optional file name and returns
// the bytes between that part's blank line and the next boundary.
int CHttpServer::GetUploadFileInfo(CDataPackage& body, const std::string& field, std::string& fileName,
                                   std::string& fileData) {
    std::string contentType;
    FindRequestHeader_i("Content-Type", contentType);
    static const char kMultipart[] = "multipart/form-data";
    if (contentType.size() < sizeof(kMultipart) - 1 ||
        strncasecmp(contentType.c_str(), kMultipart, sizeof(kMultipart) - 1) != 0) {
        QV_LOG_WARN_THIS("invalid Content-Type:" << contentType);
        return RV_ERROR_FAILURE;
    }
    std::string boundary;
    if (!ExtractBoundary(contentType, boundary)) {
        QV_LOG_WARN_THIS("boundary param not found!");
        return RV_ERROR_FAILURE;
    }
    if (boundary.empty()) {
        QV_LOG_WARN_THIS("empty boundary!");
        return RV_ERROR_FAILURE;
    }
    const std::string text = body.FlattenPackage();
    static const std::string kName = "name=\"";
    std::string::size_type pos = 0;
    for (;;) {
        std::string::size_type at = text.find(kName, pos);
        if (at == std::string::npos) {
            QV_LOG_WARN_THIS("'name=\"' not found!");
            return RV_ERROR_FAILURE;
        }
        pos = at + kName.size();
        // Stops before comparing past the end of the body.
        if (text.size() - pos < field.size()) {
            QV_LOG_WARN_THIS("no enough data!");
            return RV_ERROR_FAILURE;
        }
        // The quote after the name must follow at once, so field "file" does not match
        // name="file2".
        if (strncasecmp(text.c_str() + pos, field.c_str(), field.size()) == 0 &&
            pos + field.size() < text.size() && text[pos + field.size()] == '"')
            break;
        // Not this part: the search moves past the next boundary so the next name=" found lies in
        // a later part.
        std::string::size_type next = text.find(boundary, pos);
        if (next == std::string::npos) {
            QV_LOG_WARN_THIS("beginning boundary string not found!");
            return RV_ERROR_FAILURE;
        }
        pos = next + boundary.size();
    }
    static const std::string kFileName = "filename=\"";
    // A missing filename is only logged; fileName is then left unchanged and the data is still
    // returned.
    std::string::size_type fn = text.find(kFileName, pos);
    if (fn != std::string::npos) {
        std::string::size_type valueStart = fn + kFileName.size();
        std::string::size_type close = text.find('"', valueStart);
        if (close == std::string::npos) {
            QV_LOG_WARN_THIS(" '\"' not found!");
            return RV_ERROR_FAILURE;
        }
        std::string value = text.substr(valueStart, close - valueStart);
        // Takes the text after the last backslash, or after the last slash if there is none, so
        // "C:\dir\a.txt" gives "a.txt".
        std::string::size_type slash = value.rfind('\\');
        if (slash == std::string::npos)
            slash = value.rfind('/');
        fileName = slash == std::string::npos ? value : value.substr(slash + 1);
        pos = close + 1;
    } else {
        QV_LOG_WARN_THIS("'filename=\"' not found!");
    }
    std::string::size_type blank = text.find("\r\n\r\n", pos);
    if (blank == std::string::npos) {
        QV_LOG_WARN_THIS("double 'cr-ln' not found!");
        return RV_ERROR_FAILURE;
    }
    const std::string::size_type dataStart = blank + 4;
    std::string::size_type end = text.find(boundary, dataStart);
    if (end == std::string::npos) {
        QV_LOG_WARN_THIS("ending boundary string not found!");
        return RV_ERROR_FAILURE;
    }
    // The data ends before "\r\n--" of the delimiter; with fewer bytes
    // between them the body is malformed.
    if (end - dataStart < 4) {
        QV_LOG_WARN_THIS("boundary too close to the data start!");
        return RV_ERROR_FAILURE;
    }
    // For data "abc" followed by "\r\n--" and the boundary, end - 4 stops right after "abc".
    fileData = text.substr(dataStart, end - 4 - dataStart);
    return RV_OK;
}

// Only a GET with both key headers and neither Content-Length nor Transfer-Encoding counts. Such a
// request has its eight-byte third key read raw from behind the head.
bool CHttpServer::IsTwoKeyUpgrade_i() const {
    std::string v;
    return m_requestHeader.GetMethod() == CHttpAtomList::Get &&
           FindRequestHeader_i("Sec-WebSocket-Key1", v) && FindRequestHeader_i("Sec-WebSocket-Key2", v) &&
           !FindRequestHeader_i("Content-Length", v) && !FindRequestHeader_i("Transfer-Encoding", v);
}

// Empty data is ignored. A duplicate is appended to m_leftover and the data is then consumed, so
// the caller sees nothing left. If the duplicate fails, nothing is stashed and the bytes stay
// unread in `data`.
void CHttpServer::Stash_i(CDataPackage& data) {
    if (data.GetPackageLength() == 0)
        return;
    CDataPackage* copy = data.DuplicatePackage();
    if (!copy)
        return;
    data.AdvancePackageReadPtr(data.GetPackageLength());
    if (m_leftover)
        m_leftover->Append(copy);
    else
        m_leftover = copy;
}

// With nothing waiting, the bytes are processed directly. Otherwise they are queued behind the
// waiting ones to keep their order. With still no sink, 0 is returned and everything stays
// stashed.
int CHttpServer::ParserHttpProtocol_t(CDataPackage& data) {
    if (!m_leftover)
        return Process_i(data);
    // Bytes that waited for a sink come first.
    Stash_i(data);
    if (!m_sink)
        return 0;
    // m_leftover is cleared before processing because Process_i may stash the rest of these bytes
    // into a new m_leftover.
    CDataPackage* pending = m_leftover;
    m_leftover = nullptr;
    int rv = Process_i(*pending);
    pending->DestroyPackage();
    return rv;
}

// Handles the requests in `data` one after another, delivering each one's content to the sink. It
// stops on a parser error, on an incomplete request or body piece, or when the connection was
// closed or handed over. It returns the parser's result, or RV_ERROR_PARTIAL_DATA while a third
// key is incomplete.
int CHttpServer::Process_i(CDataPackage& data) {
    // The sink may drop its last reference while we deliver.
    AddReference();
    m_inProcess = true;
    int rv = 0;
    for (;;) {
        // Once m_responseFinished is set, the parser is reset for the next pipelined request. This
        // does not happen while a third key is awaited, because that head still belongs to the
        // unfinished handshake.
        if (m_responseFinished && !m_waitThirdKey) {
            m_responseFinished = false;
            m_parserRequest.Clear();
        }
        if (data.GetPackageLength() == 0)
            break;
        if (!m_sink) {
            // Nobody reads requests now (the acceptor passed the connection
            // on and its new owner has not opened it yet): keep the bytes.
            Stash_i(data);
            break;
        }
        std::string thirdKey;
        if (!m_waitThirdKey) {
            // Any non-zero parser result ends the loop and is returned to the caller.
            rv = m_parserRequest.Analyse(data);
            if (rv != 0)
                break;
            if (m_parserRequest.IsFinished() && IsTwoKeyUpgrade_i())
                m_waitThirdKey = true;
        }
        if (m_waitThirdKey) {
            // The old two-key handshake sends its third key as 8 bytes
            // behind the head, with no length given.
            DWORD want = TWO_KEY_THIRD_KEY_LEN - static_cast<DWORD>(m_thirdKey.size());
            DWORD take = std::min(want, data.GetPackageLength());
            std::string piece(take, '\0');
            data.Read(piece.data(), take, nullptr, TRUE);
            m_thirdKey += piece;
            if (m_thirdKey.size() < TWO_KEY_THIRD_KEY_LEN) {
                rv = RV_ERROR_PARTIAL_DATA;
                break;
            }
            m_waitThirdKey = false;
            thirdKey.swap(m_thirdKey);
        }
        // The third key is duplicated into its own package so the sink never sees the local
        // string. Either content is destroyed after delivery.
        CDataPackage* content = nullptr;
        if (!thirdKey.empty()) {
            CDataPackage wrap(static_cast<DWORD>(thirdKey.size()), thirdKey.data(), CDataPackage::DONT_DELETE,
                              static_cast<DWORD>(thirdKey.size()));
            content = wrap.DuplicatePackage();
        } else {
            rv = m_parserRequest.GetContent(content);
            if (rv != 0)
                break;
        }
        // Read before the callback, which may change the connection's state. The transport is also
        // saved so a close or hand-over can be seen afterwards.
        const bool finished = m_parserRequest.IsFinished();
        ITransport* before = m_transport.Get();
        CDataPackage empty;
        // When there is no content, an empty package is delivered, so the sink still sees the
        // request.
        m_sink->OnReceive(content ? *content : empty, this);
        if (content)
            content->DestroyPackage();
        if (!finished)
            break; // a piece of a body (part mode): the parser took every byte
        if (!m_transport || m_transport.Get() != before) {
            // Closed or handed over (a WebSocket): what follows is not ours.
            data.AdvancePackageReadPtr(data.GetPackageLength());
            break;
        }
    }
    m_inProcess = false;
    ReleaseReference();
    return rv;
}

// Replays stashed bytes once a sink is set, doing nothing without leftover bytes, a sink or a
// transport. Success or partial data ends the call. Any other error closes the connection and
// reports RV_ERROR_END_OF_DATA to the sink, unless processing moved the connection to another
// transport.
void CHttpServer::OnTimer(CTimerWrapper*) {
    if (!m_leftover || !m_sink || !m_transport)
        return;
    CDataPackage* pending = m_leftover;
    m_leftover = nullptr;
    ITransport* transport = m_transport.Get();
    int rv = Process_i(*pending);
    pending->DestroyPackage();
    if (rv == 0 || rv == RV_ERROR_PARTIAL_DATA)
        return;
    // The same end as for a refused request arriving from the transport.
    ITransportSink* sink = m_sink;
    if (m_transport.Get() != transport)
        return;
    Close_t(rv);
    if (sink)
        sink->OnDisconnect(RV_ERROR_END_OF_DATA, this);
}
