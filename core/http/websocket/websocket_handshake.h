// The WebSocket opening handshake (RFC 6455) shared by both sides: the
// Sec-WebSocket-Accept computation, and the client's upgrade of an HTTP
// connection (CHttpUpgrade). The server's checks live in the acceptor.
#pragma once

#include <string>

#include "core/base/smart_pointer.h"
#include "core/http/client/http_client.h"
#include "core/http/http_url.h"

// The GUID a server appends to the client's key (RFC 6455 section 1.3).
inline constexpr char kWebSocketGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// Base64(SHA-1(key + GUID)): the Sec-WebSocket-Accept of a key; empty for an
// empty key or when the digest fails.
std::string WebSocketAcceptKey(const std::string& key);

// Told once how the opening handshake ended: 0 with the connected transport
// (one reference for the receiver), or a failure with null.
class IHttpUpgradeSink {
public:
    // early: bytes that arrived with the 101 answer, to be read before any later ones.
    virtual void OnUpgrade(int result, ITransport* transport, CDataPackage* early) = 0;
    virtual ~IHttpUpgradeSink() = default;
};

// The client's opening handshake over an HTTP client it is handed. One
// thread: the one of the HTTP client.
class CHttpUpgrade : public IHttpClientSink {
public:
    CHttpUpgrade() = default;
    ~CHttpUpgrade() override;

    // The HTTP URL that carries a "ws://", "wss://" (TLS: "https://") or
    // scheme-less ("ws://" assumed) URL. RV_ERROR_FAILURE for another scheme.
    static int HttpUrlOf(const std::string& wsUrl, std::string& httpUrl);

    // Opens the client (made for `url`, the HTTP form of the WebSocket URL)
    // and sends the upgrade request once connected. 0: OnUpgrade follows
    // once; else the client's failure and nothing follows.
    int Upgrade(IHttpClient* client, CHttpUrl* url, IHttpUpgradeSink* sink);
    // Drops the HTTP client; nothing is reported afterwards.
    void Stop();
    // The Sec-WebSocket-Key of this connection (random, 16 bytes in Base64).
    const std::string& GetKey() const { return m_key; }

    // IHttpClientSink
    void OnConnect(int result, IHttpClient* client) override;
    void OnReceive(CDataPackage& data, ITransport* transport) override;
    void OnSend(ITransport* transport) override {}
    void OnDisconnect(int reason, ITransport* transport) override;

private:
    void Report_i(int result, ITransport* transport, CDataPackage* early = nullptr);

    CSmartPointer<IHttpClient> m_client;
    CSmartPointer<CHttpUrl> m_url;
    IHttpUpgradeSink* m_sink = nullptr;
    std::string m_key;
};
