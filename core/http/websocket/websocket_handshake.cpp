// The WebSocket opening handshake shared by client and server: the accept
// key, and the client's upgrade of an HTTP connection.
#include "core/http/websocket/websocket_handshake.h"

#include <mbedtls/sha1.h>
#include <strings.h>

#include "core/base/data_package.h"
#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/util/util_api.h"
#include "core/http/http_header.h"
#include "core/http/websocket/websocket_frame.h"

// Appends the fixed GUID to the client key, hashes the result with SHA-1 and base64-encodes the
// 20-byte digest. OnReceive compares the server's Sec-WebSocket-Accept with this value. An empty
// key or a hashing failure gives an empty string, which can never match, because an empty accept
// is rejected.
std::string WebSocketAcceptKey(const std::string& key) {
    if (key.empty())
        return std::string();
    std::string text = key + kWebSocketGuid;
    unsigned char digest[20];
    if (mbedtls_sha1_ret(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest) != 0)
        return std::string();
    std::string out;
    CUtilAPI::Base64Encoder(digest, sizeof(digest), out);
    return out;
}

// ---------------------------------------------------------------- CHttpUpgrade

CHttpUpgrade::~CHttpUpgrade() {
    Stop();
}

// m_sink is cleared first, so a callback triggered by Disconnect reports to nobody.
void CHttpUpgrade::Stop() {
    m_sink = nullptr;
    if (m_client) {
        m_client->Disconnect(0);
        m_client = nullptr;
    }
}

int CHttpUpgrade::HttpUrlOf(const std::string& wsUrl, std::string& httpUrl) {
    size_t sep = wsUrl.find("://");
    if (sep == std::string::npos) {
        httpUrl = "http://" + wsUrl;
    } else if (wsUrl.compare(0, sep + 3, "ws://") == 0) {
        httpUrl = "http://" + wsUrl.substr(sep + 3);
    } else if (wsUrl.compare(0, sep + 3, "wss://") == 0) {
        httpUrl = "https://" + wsUrl.substr(sep + 3); // the HTTP client runs TLS for https
    } else {
        QV_LOG_WARN("WRONG url=" << wsUrl);
        return RV_ERROR_FAILURE;
    }
    return RV_OK;
}

int CHttpUpgrade::Upgrade(IHttpClient* client, CHttpUrl* url, IHttpUpgradeSink* sink) {
    if (!client || !url) {
        QV_ASSERT_LOG_("client && url");
        return RV_ERROR_INVALID_ARG;
    }
    // `holder` keeps a reference to `client` across AsyncOpen. m_client and m_url are kept only
    // when AsyncOpen returns 0; otherwise the reference is dropped on return.
    CSmartPointer<IHttpClient> holder(client);
    m_sink = sink;
    int rv = client->AsyncOpen(this);
    if (rv == 0) {
        m_client = holder;
        m_url = url;
    }
    return rv;
}

void CHttpUpgrade::Report_i(int result, ITransport* transport, CDataPackage* early) {
    // The sink is cleared before the call, so each Upgrade reports at most once, even if the
    // callback re-enters.
    IHttpUpgradeSink* sink = m_sink;
    m_sink = nullptr;
    if (sink)
        sink->OnUpgrade(result, transport, early);
}

void CHttpUpgrade::OnConnect(int result, IHttpClient* client) {
    // A null m_client, for example after Stop, also goes through Report_i, which does nothing once
    // the sink is cleared.
    if (result != 0 || !m_client) {
        Report_i(RV_ERROR_FAILURE, nullptr);
        return;
    }
    // A fresh random key per connection; the server must prove it read it.
    BYTE raw[16];
    if (CWebSocketFrame::RandomBytes(raw, sizeof(raw)) != 0) {
        Report_i(RV_ERROR_FAILURE, nullptr);
        return;
    }
    // 16 bytes encode to a 24-character key, which is kept in m_key for the check in OnReceive.
    CUtilAPI::Base64Encoder(raw, sizeof(raw), m_key);
    m_client->SetOrAddRequestHeader("Connection", "Upgrade");
    m_client->SetOrAddRequestHeader("Pragma", "no-cache");
    m_client->SetOrAddRequestHeader("Cache-Control", "no-cache");
    m_client->SetOrAddRequestHeader("Upgrade", "websocket");
    m_client->SetOrAddRequestHeader("Origin", m_url->GetAsciiSpecNoPath());
    m_client->SetOrAddRequestHeader("Sec-WebSocket-Version", "13");
    m_client->SetOrAddRequestHeader("Sec-WebSocket-Key", m_key);
    CDataPackage empty;
    // An empty body sends just the request with these headers. RV_ERROR_PARTIAL_DATA is treated as
    // success.
    int rv = m_client->SendData(empty);
    if (rv != 0 && rv != RV_ERROR_PARTIAL_DATA) {
        QV_LOG_WARN_THIS("upgrade request not sent, rv=" << rv);
        m_client->Disconnect(rv);
        m_client = nullptr;
        Report_i(RV_ERROR_FAILURE, nullptr);
    }
}

void CHttpUpgrade::OnReceive(CDataPackage& data, ITransport* transport) {
    if (!m_client)
        return;
    int status = 0;
    std::string upgrade, connection, accept;
    m_client->GetResponseStatus(status);
    m_client->GetResponseHeader("Upgrade", upgrade);
    m_client->GetResponseHeader("Connection", connection);
    m_client->GetResponseHeader("Sec-WebSocket-Accept", accept);
    const std::string expected = WebSocketAcceptKey(m_key);
    // Connection is a token list (RFC 7230); "Upgrade" must be one of its tokens.
    bool ok = status == 101 && strcasecmp(upgrade.c_str(), "websocket") == 0 &&
              CHttpHeaderMgr::HasToken(connection, "Upgrade") && !accept.empty() && accept == expected;
    if (!ok) {
        QV_LOG_WARN_THIS("wrong status=" << status << ", strUpgrade=" << upgrade
                                         << ",strConnect=" << connection << ",accept=" << accept);
        m_client->Disconnect(RV_ERROR_FAILURE);
        m_client = nullptr;
        Report_i(RV_ERROR_FAILURE, nullptr);
        return;
    }
    ITransport* lower = nullptr;
    CHttpClient* client = static_cast<CHttpClient*>(m_client.Get());
    // The lower transport is taken over from the HTTP client. Any bytes already received after the
    // response come with it and may hold the server's first frames.
    client->TransferTransport(lower, TRUE);
    CDataPackage* early = client->TakeUpgradeRest();
    m_client = nullptr;
    // The sink gets `early` and `lower` only for the duration of the call. Right after it, `early`
    // is destroyed and the reference to `lower` is released, so a sink that keeps them must
    // duplicate the data or add its own reference.
    Report_i(lower ? 0 : RV_ERROR_FAILURE, lower, early);
    if (early)
        early->DestroyPackage();
    if (lower)
        lower->ReleaseReference();
}

// A lost connection reports failure. If a result was already reported, m_sink is null and nothing
// more is delivered.
void CHttpUpgrade::OnDisconnect(int reason, ITransport* transport) {
    QV_LOG_INFO_THIS("http connection lost during the upgrade, reason=" << reason);
    m_client = nullptr;
    Report_i(RV_ERROR_FAILURE, nullptr);
}
