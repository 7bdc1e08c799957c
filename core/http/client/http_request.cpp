#include "core/http/client/http_request.h"

#include <cstdlib>
#include <cstring>

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/thread_check.h"
#include "core/http/http_atom.h"
#include "core/http/http_manager.h"

namespace {

const DWORD kBandwidthMinBytes = 20480;

// Headers that carry credentials or session state of one origin: not passed
// on when a redirect leads to another one.
bool IsOriginBound(const std::string& name) {
    static const char* const kNames[] = {"Authorization", "Cookie", "Proxy-Authorization"};
    for (const char* n : kNames) {
        if (strcasecmp(name.c_str(), n) == 0)
            return true;
    }
    return false;
}

bool SameOrigin(CHttpUrl* a, CHttpUrl* b) {
    return a && b && a->GetScheme() == b->GetScheme() &&
           strcasecmp(a->GetHostName().c_str(), b->GetHostName().c_str()) == 0 &&
           a->GetPort() == b->GetPort();
}

} // namespace

extern "C" IHttpRequest* CreateHttpRequest() {
    return new CNetHttpRequest();
}

CNetHttpRequest::CNetHttpRequest() {
    QV_LOG_INFO_THIS("CNetHttpRequest");
}

CNetHttpRequest::~CNetHttpRequest() {
    CancelTimer();
    if (m_http_get) {
        m_http_get->Disconnect(0);
        m_http_get = nullptr;
    }
    DestroyBody();
    DestroyRecvData();
    QV_LOG_INFO_THIS("~CNetHttpRequest url=" << m_urlText);
}

int CNetHttpRequest::Get(const std::string& url, IHttpRequestSink* sink, DWORD dwTryNum, DWORD dwOffset,
                         BOOL retryOn404) {
    QV_LOG_INFO_THIS((m_stream ? "stream," : "")
                     << " url=" << url << ", dwTryNum=" << dwTryNum << ", pSink=" << static_cast<void*>(sink)
                     << ", dwOffset=" << dwOffset << (retryOn404 ? " 404Try" : ""));
    if (m_url) {
        QV_LOG_WARN_THIS("wrong status,save url=" << m_url->GetAsciiSpec() << ",strURL=" << url);
        return RV_ERROR_NOT_OPEN;
    }
    return Start(url, sink, dwTryNum, METHOD_GET, dwOffset, retryOn404, 0, nullptr, false);
}

int CNetHttpRequest::StreamGet(const std::string& url, IHttpRequestSink* sink, DWORD dwTryNum) {
    QV_LOG_INFO_THIS("stream, url=" << url << ", dwTryNum=" << dwTryNum
                                    << ", pSink=" << static_cast<void*>(sink));
    if (m_url) {
        QV_LOG_WARN_THIS("wrong status,save url=" << m_url->GetAsciiSpec() << ",strURL=" << url);
        return RV_ERROR_NOT_OPEN;
    }
    return Start(url, sink, dwTryNum, METHOD_GET, 0, FALSE, 1, nullptr, false);
}

int CNetHttpRequest::Post(const std::string& url, CDataPackage& body, IHttpRequestSink* sink, DWORD dwTryNum,
                          bool json) {
    QV_LOG_INFO_THIS("url=" << url << ", dwTryNum=" << dwTryNum << ", pSink=" << static_cast<void*>(sink)
                            << ", json=" << json << ", len=" << body.GetPackageLength());
    if (m_url) {
        QV_ASSERT_LOG_("m_url.Get() == NULL");
        return RV_ERROR_NOT_OPEN;
    }
    return Start(url, sink, dwTryNum, METHOD_POST, 0, FALSE, 0, &body, json);
}

int CNetHttpRequest::Put(const std::string& url, CDataPackage& body, IHttpRequestSink* sink, DWORD dwTryNum) {
    QV_LOG_INFO_THIS("url=" << url << ", dwTryNum=" << dwTryNum << ", pSink=" << static_cast<void*>(sink)
                            << ", len=" << body.GetPackageLength());
    if (m_url) {
        QV_ASSERT_LOG_("m_url.Get() == NULL");
        return RV_ERROR_NOT_OPEN;
    }
    return Start(url, sink, dwTryNum, METHOD_PUT, 0, FALSE, 0, &body, false);
}

// The whole request state is stored before the first send, so a request on a
// kept connection counts its tries and its response time-out like one on a new
// connection.
int CNetHttpRequest::Start(const std::string& url, IHttpRequestSink* sink, DWORD dwTryNum, Method method,
                           DWORD offset, BOOL retryOn404, BYTE stream, CDataPackage* body, bool json) {
    QV_CHECK_THREAD(m_est);
    CSmartPointer<CHttpUrl> parsed(new CHttpUrl());
    if (!parsed->Initialize(url)) {
        QV_ASSERT_LOG_("bOK");
        return RV_ERROR_FAILURE;
    }
    CancelTimer();
    m_urlText = url;
    m_url = parsed;
    m_method = method;
    m_offset = offset;
    m_retryOn404 = retryOn404 ? 1 : 0;
    m_json = json;
    {
        CLockObjT<CMutexWrapper> guard(m_sinkLock);
        m_sink = sink;
    }
    m_tries = dwTryNum;
    DestroyBody();
    if (body)
        m_data = body->DuplicatePackage();
    m_dwLength = UNKNOWN_LENGTH;
    DestroyRecvData();
    m_stream = stream;
    m_dwRecvLen = 0;

    // A kept connection is reused only when it is idle: a stream still
    // delivering its body would mix two responses.
    if (m_http_get && (m_streamOpen || !ClientServesOrigin()))
        CloseClient();
    m_streamOpen = false;
    m_redirected = false;
    if (m_http_get) {
        m_keptAttempt = true;
        m_keptTries = m_tries;
        if (Send_i() == RV_OK) {
            m_startTime = get_tick_count();
            m_bandwidth = UNKNOWN_LENGTH;
            ScheduleTimer(TIMER_RESPONSE);
            return RV_OK;
        }
        // The kept connection is gone: connect afresh with the full tries.
        m_keptAttempt = false;
        CloseClient();
        m_tries = dwTryNum;
    }
    bool fromFactory = false;
    int rv = Connect_i(fromFactory);
    if (rv == RV_OK)
        return RV_OK;
    if (!fromFactory && HasTriesLeft()) {
        // Opening failed at once (no connector): a failed connection like any other.
        ConsumeTry();
        ScheduleTimer(TIMER_RETRY);
        return RV_OK;
    }
    QV_LOG_WARN_THIS("wrong url=" << url << ", rv=" << rv);
    EndRequest();
    return rv;
}

int CNetHttpRequest::Connect_i(bool& fromFactory) {
    fromFactory = false;
    if (!m_url) {
        QV_ASSERT_LOG_("m_url.Get()");
        return RV_ERROR_FAILURE;
    }
    CloseClient();
    IHttpClient* client = nullptr;
    int rv = CHttpManager::Instance()->Client(client, m_url.Get(), CHttpManager::FLAG_VIA_PROXY);
    if (RV_FAILED(rv) || !client) {
        QV_ASSERT_LOG_("RV_SUCCEEDED(rv)");
        fromFactory = true;
        return RV_FAILED(rv) ? rv : RV_ERROR_FAILURE;
    }
    m_http_get = client;
    client->ReleaseReference(); // the factory's reference; m_http_get holds one
    m_clientConnected = false;
    QV_LOG_INFO_THIS("m_http_get=" << static_cast<void*>(client));
    rv = client->AsyncOpen(this);
    if (RV_FAILED(rv)) {
        QV_LOG_WARN_THIS("AsyncOpen failed, rv=" << rv << ", url=" << m_urlText);
        CloseClient();
        return rv;
    }
    return RV_OK;
}

int CNetHttpRequest::Send_i() {
    if (!m_http_get) {
        QV_ASSERT_LOG_("m_http_get.Get()");
        return RV_ERROR_NOT_OPEN;
    }
    ConsumeTry();
    IHttpClient* client = m_http_get.Get();

    // After a redirect the client already points at the new target: keep its
    // path rather than writing ours over it.
    std::string path = m_url->GetPath();
    CHttpUrl* clientUrl = nullptr;
    if (m_redirected && client->GetUrl(clientUrl) == RV_OK && clientUrl) {
        path = clientUrl->GetPath();
        clientUrl->ReleaseReference();
    }
    client->SetPath(path.empty() ? std::string("/") : path);

    // Single-valued headers are removed first so a value left from an earlier
    // request on a kept connection is never merged with the new one.
    client->SetOrAddRequestHeader("Range", "");
    if (m_offset != 0)
        client->SetOrAddRequestHeader("Range", "bytes=" + std::to_string(m_offset) + "-");
    client->SetOrAddRequestHeader("Content-Type", "");

    BYTE noContentLength = m_method == METHOD_GET ? 1 : 0;
    client->SetOption(HTTP_OPT_NO_CONTENT_LENGTH, &noContentLength);

    if (m_method == METHOD_GET) {
        client->SetRequestMethod("GET");
        CDataPackage empty;
        return client->SendData(empty);
    }
    if (m_method == METHOD_POST) {
        client->SetRequestMethod("POST");
        client->SetOrAddRequestHeader("Content-Type",
                                      m_json ? "application/json" : "application/x-www-form-urlencoded");
    } else {
        client->SetRequestMethod("PUT");
    }
    if (!m_data) {
        CDataPackage empty;
        return client->SendData(empty);
    }
    // The body is sent again unchanged by a retry.
    m_data->SavePackageReadPtr();
    int rv = client->SendData(*m_data);
    m_data->RewindPackage(TRUE);
    return rv;
}

void CNetHttpRequest::OnConnect(int result, IHttpClient* client) {
    QV_CHECK_THREAD(m_est);
    CSelfHold hold(this);
    QV_LOG_INFO_THIS("inResult=" << result << ", url=" << m_urlText
                                 << ", httpclient=" << static_cast<void*>(client));
    if (!IsCurrentClient(client) || !m_url) {
        QV_LOG_WARN_THIS("stale connection event ignored, httpclient=" << static_cast<void*>(client));
        return;
    }
    if (RV_FAILED(result)) {
        OnConnectFailed(result);
        return;
    }
    m_keptAttempt = false;
    bool reconnect = m_clientConnected;
    m_clientConnected = true;
    m_redirected = reconnect;
    if (!reconnect) {
        for (const CHeader& h : m_headers)
            m_http_get->SetOrAddRequestHeader(h.m_name, h.m_value);
    } else {
        // A redirect: the client keeps the headers it has; credentials of
        // ours are not handed to another origin.
        CHttpUrl* clientUrl = nullptr;
        if (m_http_get->GetUrl(clientUrl) == RV_OK && clientUrl) {
            if (!SameOrigin(clientUrl, m_url.Get())) {
                for (const CHeader& h : m_headers) {
                    if (IsOriginBound(h.m_name))
                        m_http_get->SetOrAddRequestHeader(h.m_name, "");
                }
            }
            clientUrl->ReleaseReference();
        }
    }
    bool part = m_stream != 0;
    m_http_get->SetOption(HTTP_OPT_PART_CALLBACK, &part);
    int rv = Send_i();
    if (RV_FAILED(rv) && rv != RV_ERROR_PARTIAL_DATA) {
        QV_LOG_WARN_THIS("send failed, rv=" << rv << ", url=" << m_urlText);
        CloseClient();
        RetryOrEnd(RV_ERROR_FAILURE);
        return;
    }
    DestroyRecvData();
    m_dwRecvLen = 0;
    m_startTime = get_tick_count();
    m_bandwidth = UNKNOWN_LENGTH;
    ScheduleTimer(TIMER_RESPONSE);
}

void CNetHttpRequest::OnConnectFailed(int result) {
    CloseClient();
    if (HasTriesLeft()) {
        ConsumeTry();
        ScheduleTimer(TIMER_RETRY);
        return;
    }
    EndRequest();
    ReportEmpty(RV_ERROR_FAILURE);
}

void CNetHttpRequest::RetryOrEnd(int result) {
    if (m_url && HasTriesLeft()) {
        ScheduleTimer(TIMER_RETRY);
        return;
    }
    EndRequest();
    ReportEmpty(result);
}

void CNetHttpRequest::OnReceive(CDataPackage& data, ITransport* transport) {
    QV_CHECK_THREAD(m_est);
    CSelfHold hold(this);
    if (!IsCurrentClient(transport)) {
        QV_LOG_WARN_THIS("stale receive ignored, len=" << data.GetPackageLength());
        return;
    }
    if (!m_url && !m_streamOpen) {
        // The client marks the end of a message with an empty piece: nothing
        // to do. Real bytes on a kept connection with no request mean the
        // peer is out of step, and the connection cannot be reused.
        if (data.GetPackageLength() == 0)
            return;
        QV_LOG_WARN_THIS("unexpected data on an idle connection, len=" << data.GetPackageLength());
        CloseClient();
        return;
    }
    if (m_timerUse == TIMER_RESPONSE)
        CancelTimer();
    m_keptAttempt = false;

    bool keepAlive = true;
    m_http_get->GetOption(HTTP_OPT_KEEP_ALIVE, &keepAlive);
    int status = -1;
    m_http_get->GetResponseStatus(status);

    int result = RV_NET_ERROR_HTTP_STATUS;
    if (status == 200 || status == 206) {
        if (m_dwLength == UNKNOWN_LENGTH) {
            std::string value;
            m_dwLength = 0;
            if (m_http_get->GetResponseHeader("Content-Length", value) == RV_OK && !value.empty())
                m_dwLength = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 10));
        }
        m_dwRecvLen += data.GetPackageLength();
        result = RV_OK;
        if (!m_stream) {
            AppendRecvData(data);
            if (m_dwLength != 0 && m_dwRecvLen < m_dwLength)
                return;
        }
    } else if (status == 404 && m_retryOn404 && HasTriesLeft() && m_url) {
        CloseClient();
        ScheduleTimer(TIMER_RETRY);
        return;
    } else if (status == 416) {
        result = RangeEndsAtOffset() ? RV_OK : RV_NET_ERROR_HTTP_STATUS;
        m_dwRecvLen = 0;
        CloseClient();
        EndRequest();
        QV_LOG_INFO_THIS("range not satisfiable, rv=" << result << ", url=" << m_urlText);
        ReportEmpty(result);
        return;
    }

    // A stream keeps its connection while its body is still coming, and
    // afterwards when the server keeps it alive.
    // Without a length the client marks the end of the body (its close, or
    // the last chunk) with an empty piece.
    bool streamMore = m_stream && result == RV_OK &&
                      (m_dwLength == 0 ? data.GetPackageLength() != 0 : m_dwRecvLen < m_dwLength);
    if (!(m_stream && result == RV_OK && (streamMore || keepAlive)))
        CloseClient();
    m_streamOpen = streamMore && m_http_get;
    EndRequest();

    UpdateBandwidth();
    if (m_recvData) {
        QV_LOG_INFO_THIS((m_stream ? "unexpected" : "completed")
                         << ", rv=" << result << ", url=" << m_urlText);
        Report(result, *m_recvData);
    } else if (!m_stream) {
        QV_LOG_ERROR_THIS("Status=" << status << ", url=" << m_urlText);
        Report(result, data);
    } else if (result != RV_OK) {
        QV_LOG_ERROR_THIS("Status=" << status << ", url=" << m_urlText);
        Report(result, data);
    } else if (m_dwLength != 0 && m_dwRecvLen < m_dwLength) {
        Report(1, data);
    } else {
        if (m_dwLength != 0)
            QV_LOG_INFO_THIS("stream complet, url=" << m_urlText);
        Report(RV_OK, data);
    }
}

void CNetHttpRequest::OnSend(ITransport* /*transport*/) {
    QV_CHECK_THREAD(m_est);
    // The client buffers what the transport refuses; nothing is owed here.
}

void CNetHttpRequest::OnDisconnect(int reason, ITransport* transport) {
    QV_CHECK_THREAD(m_est);
    CSelfHold hold(this);
    QV_LOG_INFO_THIS("m_dwRecvLen=" << m_dwRecvLen << ",m_dwLength=" << m_dwLength << ", url=" << m_urlText
                                    << ", reason=" << reason);
    if (!IsCurrentClient(transport))
        return;
    bool streamOpen = m_streamOpen;
    CloseClient();
    if (!m_url && !streamOpen)
        return; // a kept connection closed while idle: nothing to report
    CancelTimer();
    if (streamOpen) {
        // The stream's connection ended before its body did.
        ReportEmpty(RV_ERROR_FAILURE);
        return;
    }
    if (m_keptAttempt) {
        // The server closed the idle kept connection as the request went out:
        // the request never reached it, so a new connection does not count
        // as a try.
        m_keptAttempt = false;
        m_tries = m_keptTries;
        bool fromFactory = false;
        int rv = Connect_i(fromFactory);
        if (RV_FAILED(rv))
            OnConnectFailed(rv);
        return;
    }
    RetryOrEnd(RV_ERROR_FAILURE);
}

void CNetHttpRequest::OnTimer(CTimerWrapper* /*timer*/) {
    QV_CHECK_THREAD(m_est);
    CSelfHold hold(this);
    TimerUse use = m_timerUse;
    m_timerUse = TIMER_NONE;
    if (!m_url)
        return;
    if (use == TIMER_RESPONSE) {
        // No answer in time: a failed try like a dropped connection.
        QV_LOG_WARN_THIS("no response, url=" << m_urlText);
        CloseClient();
        RetryOrEnd(RV_ERROR_TIMEOUT);
        return;
    }
    bool fromFactory = false;
    int rv = Connect_i(fromFactory);
    if (RV_FAILED(rv))
        OnConnectFailed(rv);
}

int CNetHttpRequest::SetHeader(const std::string& strHeader, const std::string& strHeaderInfo) {
    QV_CHECK_THREAD(m_est);
    if (strHeader.empty() || strHeaderInfo.empty()) {
        QV_ASSERT_LOG_("!strHeader.empty() && !strHeaderInfo.empty()");
        return RV_ERROR_INVALID_ARG;
    }
    // A name or value that could end the head line would let a caller's text
    // inject further header lines or a second request.
    if (!IsHttpToken(strHeader) || HasLineBreakOrNul(strHeaderInfo)) {
        QV_LOG_WARN_THIS("header refused, name=" << strHeader);
        return RV_ERROR_INVALID_ARG;
    }
    m_headers.push_back(CHeader{strHeader, strHeaderInfo});
    if (m_http_get)
        m_http_get->SetOrAddRequestHeader(strHeader, strHeaderInfo);
    return RV_OK;
}

DWORD CNetHttpRequest::GetRecvLen(BYTE addOffset) {
    return addOffset ? m_dwRecvLen + m_offset : m_dwRecvLen;
}

DWORD CNetHttpRequest::GetContentLength(BYTE addOffset) {
    if (addOffset && m_dwLength != UNKNOWN_LENGTH)
        return m_dwLength + m_offset;
    return m_dwLength;
}

void CNetHttpRequest::SetSink(IHttpRequestSink* sink) {
    CLockObjT<CMutexWrapper> guard(m_sinkLock);
    m_sink = sink;
}

void CNetHttpRequest::ScheduleTimer(TimerUse use) {
    m_timerUse = use;
    m_timer.Schedule(this, use == TIMER_RESPONSE ? m_responseTimeout : m_retryDelay, 1);
}

void CNetHttpRequest::CancelTimer() {
    m_timerUse = TIMER_NONE;
    m_timer.Cancel();
}

void CNetHttpRequest::CloseClient() {
    if (!m_http_get)
        return;
    m_http_get->Disconnect(0);
    m_http_get = nullptr;
    m_clientConnected = false;
    m_redirected = false;
    m_streamOpen = false;
}

void CNetHttpRequest::EndRequest() {
    CancelTimer();
    m_keptAttempt = false;
    m_url = nullptr;
    DestroyBody();
}

void CNetHttpRequest::Report(int result, CDataPackage& data) {
    CLockObjT<CMutexWrapper> guard(m_sinkLock);
    if (m_sink)
        m_sink->OnRequestEnd(result, this, data);
}

void CNetHttpRequest::ReportEmpty(int result) {
    CDataPackage empty;
    Report(result, empty);
}

void CNetHttpRequest::ConsumeTry() {
    if (m_tries != 0 && m_tries != TRY_FOREVER)
        --m_tries;
}

void CNetHttpRequest::UpdateBandwidth() {
    DWORD now = get_tick_count();
    if (m_dwRecvLen > kBandwidthMinBytes && m_startTime < now)
        m_bandwidth = HttpBitsPerSecond(m_dwRecvLen, now - m_startTime);
}

DWORD HttpBitsPerSecond(DWORD bytes, DWORD elapsedMs) {
    if (elapsedMs == 0)
        return IHttpRequest::UNKNOWN_LENGTH;
    const double bps = bytes * 1000.0 / elapsedMs * 8.0;
    // Above 4.29 Gbit/s (loopback) the DWORD would overflow; the top value
    // itself means "not measured".
    return bps >= 4294967294.0 ? 0xFFFFFFFE : static_cast<DWORD>(bps);
}

BOOL CNetHttpRequest::RangeEndsAtOffset() {
    std::string range;
    if (!m_http_get || m_http_get->GetResponseHeader("Content-Range", range) != RV_OK)
        return FALSE;
    // "bytes */<complete-length>" (RFC 9110 §14.4).
    static const char kPrefix[] = "bytes */";
    if (range.compare(0, sizeof(kPrefix) - 1, kPrefix) != 0)
        return FALSE;
    std::string digits = range.substr(sizeof(kPrefix) - 1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 10)
        return FALSE;
    return std::strtoull(digits.c_str(), nullptr, 10) == m_offset ? TRUE : FALSE;
}

// A kept connection carries requests for the origin it was opened to only
// (its Host header and its peer are those of that origin).
BOOL CNetHttpRequest::ClientServesOrigin() {
    CHttpUrl* clientUrl = nullptr;
    if (!m_http_get || m_http_get->GetUrl(clientUrl) != RV_OK || !clientUrl)
        return FALSE;
    BOOL same = SameOrigin(clientUrl, m_url.Get()) ? TRUE : FALSE;
    clientUrl->ReleaseReference();
    return same;
}

BOOL CNetHttpRequest::IsCurrentClient(const ITransport* source) const {
    if (!source || !m_http_get)
        return FALSE;
    // The client reports itself as the source, in its ITransport role.
    return static_cast<const ITransport*>(m_http_get.Get()) == source ? TRUE : FALSE;
}

void CNetHttpRequest::DestroyRecvData() {
    if (m_recvData)
        m_recvData->DestroyPackage();
    m_recvData = nullptr;
    m_recvTail = nullptr;
}

void CNetHttpRequest::DestroyBody() {
    if (m_data)
        m_data->DestroyPackage();
    m_data = nullptr;
}

// Pieces are linked, not copied: each level shares the received storage.
void CNetHttpRequest::AppendRecvData(CDataPackage& piece) {
    CDataPackage* dup = piece.DuplicatePackage();
    if (!dup)
        return;
    if (!m_recvData)
        m_recvData = dup;
    else
        m_recvTail->Append(dup);
    m_recvTail = dup;
    while (m_recvTail->GetNext())
        m_recvTail = m_recvTail->GetNext();
}
