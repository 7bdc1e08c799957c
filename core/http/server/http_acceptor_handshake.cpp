// The server side of the WebSocket opening handshakes of CHttpAcceptor:
// RFC 6455 (versions 7, 8, 13) and the older two-key handshake (hixie-76).
#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "core/base/data_package.h"
#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/util/util_api.h"
#include "core/http/server/http_acceptor.h"
#include "core/http/server/http_server.h"
#include "core/http/websocket/websocket_handshake.h"

namespace {

// value starts empty and the return code of GetRequestHeader is ignored.
std::string Header(IHttpServer* conn, const char* name) {
    std::string value;
    conn->GetRequestHeader(name, value);
    return value;
}

// scheme://host[:port] -> host[:port], lower case.
std::string OriginAuthority(const std::string& origin) {
    std::string::size_type sep = origin.find("://");
    std::string rest = sep == std::string::npos ? origin : origin.substr(sep + 3);
    rest = rest.substr(0, rest.find('/'));
    for (char& c : rest)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return rest;
}

} // namespace

BOOL CHttpAcceptor::IsWebSocket(IHttpServer* connection) {
    if (!connection)
        return FALSE;
    std::string method;
    std::string upgrade;
    connection->GetRequestMethod(method);
    connection->GetRequestHeader("Upgrade", upgrade);
    return strcasecmp(method.c_str(), "get") == 0 && strcasecmp(upgrade.c_str(), "websocket") == 0;
}

BOOL CHttpAcceptor::IsAllowOrigin(const std::string& origin, const std::string& host) const {
    // Browsers always send Origin; a request without one is no page's, so a
    // cross-site page cannot ride on the user's cookies through it.
    if (origin.empty())
        return TRUE;
    for (const std::string& allowed : m_allowedOrigins) {
        if (allowed == "*" || strcasecmp(allowed.c_str(), origin.c_str()) == 0)
            return TRUE;
    }
    std::string lowerHost = host;
    for (char& c : lowerHost)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (origin != "null" && !lowerHost.empty() && OriginAuthority(origin) == lowerHost)
        return TRUE;
    QV_LOG_WARN_THIS("origin not admitted, origin=" << origin << ", host=" << host);
    return FALSE;
}

std::string CHttpAcceptor::GetResponseKey(const std::string& key) {
    return WebSocketAcceptKey(key);
}

BOOL CHttpAcceptor::GetNumberSpace(const std::string& key, DWORD& number, DWORD& spaces) {
    uint64_t value = 0;
    int digits = 0;
    spaces = 0;
    // Digits from the whole key form one number and every white-space byte is counted; other bytes
    // are ignored. For example, "1 2a 3" gives 123 and 2 spaces.
    for (char c : key) {
        if (c >= '0' && c <= '9') {
            // A key's number fits 32 bits (at most 10 digits); longer runs are refused.
            if (++digits > 10)
                return FALSE;
            value = value * 10 + static_cast<uint64_t>(c - '0');
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            ++spaces;
        }
    }
    // Ten digits can still exceed 32 bits (9999999999 does), so the value is checked again.
    if (value > 0xFFFFFFFFull)
        return FALSE;
    number = static_cast<DWORD>(value);
    return TRUE;
}

BOOL CHttpAcceptor::GetResponseKey(const std::string& key1, const std::string& key2, const std::string& key3,
                                   BYTE out[16]) {
    std::memset(out, 0, 16);
    // Only a third key shorter than 8 bytes is refused; of a longer one the first 8 bytes are
    // used.
    if (key3.size() < 8) {
        QV_ASSERT_LOG_("strData.length() >=8");
        return FALSE;
    }
    DWORD number1 = 0, spaces1 = 0, number2 = 0, spaces2 = 0;
    if (!GetNumberSpace(key1, number1, spaces1) || !GetNumberSpace(key2, number2, spaces2))
        return FALSE;
    if (!spaces1 || !spaces2) {
        QV_ASSERT_LOG_("dwSpace1 && dwSpace2");
        return FALSE;
    }
    if (number1 % spaces1 != 0 || number2 % spaces2 != 0)
        return FALSE; // the client's keys are malformed
    // Each quotient is written big-endian into the first 8 bytes. For example, 1000 with 4 spaces
    // gives 250, written as 00 00 00 FA.
    const DWORD parts[2] = {number1 / spaces1, number2 / spaces2};
    BYTE challenge[16];
    for (int i = 0; i < 2; ++i) {
        challenge[i * 4 + 0] = static_cast<BYTE>(parts[i] >> 24);
        challenge[i * 4 + 1] = static_cast<BYTE>(parts[i] >> 16);
        challenge[i * 4 + 2] = static_cast<BYTE>(parts[i] >> 8);
        challenge[i * 4 + 3] = static_cast<BYTE>(parts[i]);
    }
    std::memcpy(challenge + 8, key3.data(), 8);
    // The MD5 of the 16-byte challenge is the answer sent after the 101 headers.
    CUtilAPI::MD5(challenge, sizeof(challenge), out);
    return TRUE;
}

int CHttpAcceptor::Refuse_i(IHttpServer* connection, DWORD status, const std::string& text) {
    QV_LOG_WARN_THIS("WebSocket handshake refused, status=" << status << " " << text);
    // The refusal asks to close the connection and has an empty body. The caller gets
    // RV_ERROR_FAILURE whatever the send returns.
    connection->SetResponseStatus(status, text);
    connection->SetOrAddResponseHeader("Connection", "close", FALSE);
    CDataPackage empty;
    connection->SendData(empty);
    return RV_ERROR_FAILURE;
}

int CHttpAcceptor::WebSocketHandShake(CDataPackage& body, IHttpServer* connection) {
    if (!connection)
        return RV_ERROR_INVALID_ARG;
    const std::string host = Header(connection, "host");
    if (host.empty())
        return Refuse_i(connection, 400, "Bad Request");
    std::string path;
    connection->GetRequestPath(path);
    // Only the two-key answer uses this location, and its scheme is always "ws".
    const std::string location = "ws://" + host + path;

    std::string key;
    // A Sec-WebSocket-Key header selects RFC 6455; without one the request is handled as the
    // two-key handshake.
    const bool rfc6455 = connection->GetRequestHeader("sec-websocket-key", key) == 0;
    std::string origin;
    std::string key1;
    std::string key2;
    if (rfc6455) {
        // The key must be 16 random bytes in Base64 (RFC 6455 4.2.1).
        std::string raw;
        // 24 Base64 characters decode to exactly 16 bytes. Any other length skips decoding and
        // leaves raw empty, which is then refused.
        if (key.size() == 24)
            CUtilAPI::Base64Decoder(key.c_str(), raw);
        if (raw.size() != 16)
            return Refuse_i(connection, 400, "Bad Request");
        // atol gives 0 for an absent or non-numeric header, which is refused with 400. Versions
        // other than 7, 8 and 13 get 426 with the supported list.
        const long version = std::atol(Header(connection, "sec-websocket-version").c_str());
        if (version <= 0)
            return Refuse_i(connection, 400, "Bad Request");
        if (version == 7 || version == 13) {
            origin = Header(connection, "origin");
        } else if (version == 8) {
            origin = Header(connection, "sec-websocket-origin");
        } else {
            // Unlike Refuse_i, this answer does not ask to close the connection.
            connection->SetResponseStatus(426, "Upgrade Required");
            connection->SetOrAddResponseHeader("Sec-WebSocket-Version", "13, 8", FALSE);
            CDataPackage empty;
            connection->SendData(empty);
            return RV_ERROR_FAILURE;
        }
    } else {
        key1 = Header(connection, "sec-websocket-key1");
        key2 = Header(connection, "sec-websocket-key2");
        if (key1.empty() || key2.empty())
            return Refuse_i(connection, 400, "Bad Request");
        origin = Header(connection, "origin");
    }
    if (!IsAllowOrigin(origin, host))
        return Refuse_i(connection, 403, "Forbidden");
    // The requested subprotocol is echoed only in the two-key answer.
    const std::string protocol = Header(connection, "sec-websocket-protocol");

    std::string accept;
    BYTE answer[16];
    if (rfc6455) {
        accept = GetResponseKey(key);
        if (accept.empty())
            return Refuse_i(connection, 400, "Bad Request");
    } else if (!GetResponseKey(key1, key2, body.FlattenPackage(), answer)) {
        return Refuse_i(connection, 400, "Bad Request");
    }

    connection->SetResponseStatus(101, "Switching Protocols");
    connection->SetOrAddResponseHeader("Upgrade", "websocket", FALSE);
    connection->SetOrAddResponseHeader("Connection", "Upgrade", FALSE);
    // A 101 answer has no body length (RFC 9110 8.6); the two-key answer's 16
    // bytes are part of that handshake, not an HTTP body.
    BYTE noLength = TRUE;
    connection->SetOption(HTTP_OPT_NO_CONTENT_LENGTH, &noLength);
    // The RFC 6455 answer sends this package empty; the two-key answer writes its 16-byte MD5
    // result into it.
    CDataPackage out(16);
    if (rfc6455) {
        connection->SetOrAddResponseHeader("Sec-WebSocket-Accept", accept, FALSE);
    } else {
        connection->SetOrAddResponseHeader("Sec-WebSocket-Origin", origin, FALSE);
        connection->SetOrAddResponseHeader("Sec-WebSocket-Location", location, FALSE);
        if (!protocol.empty())
            connection->SetOrAddResponseHeader("Sec-websocket-Protocol", protocol, FALSE);
        out.Write(answer, sizeof(answer));
    }
    int rv = connection->SendData(out);
    if (rv != 0)
        QV_LOG_WARN_THIS("101 answer not sent, rv=" << rv);
    return rv;
}
