// CHttpManager: the stateless factory of HTTP clients and URLs. One static
// instance (Instance()); any thread, the objects it makes belong to the
// calling thread. Each out-parameter receives one reference for the caller.
#pragma once

#include <string>

#include "core/base/base_types.h"
#include "core/net/acceptor_connector.h"

class CHttpProxyInfo;
class CHttpUrl;
class IHttpAcceptor;
class IHttpClient;
class ITransport;

class CHttpManager {
public:
    enum HTTP_FLAG : DWORD {
        FLAG_VIA_PROXY = 1, // "http" URLs: direct first, then the configured proxies
        FLAG_WEBSOCKET = 2, // acceptors answer WebSocket upgrades
    };

    static CHttpManager* Instance();

    // A CHttpClientViaProxy for an "http" URL with FLAG_VIA_PROXY, else a
    // CHttpClient. RV_ERROR_INVALID_ARG without a URL.
    int Client(IHttpClient*& outClient, CHttpUrl* url, DWORD flags);
    // A CHttpClient that connects through the given HTTP proxy.
    // RV_ERROR_INVALID_ARG without a URL or record.
    int CreateHttpClientViaProxy(IHttpClient*& outClient, CHttpUrl* url, CHttpProxyInfo* proxy);
    // A parsed URL; RV_ERROR_FAILURE (out untouched) when the text is no URL.
    int Url(CHttpUrl*& outUrl, const std::string& url);
    // A WebSocket client transport for a "ws://", "wss://" or scheme-less URL
    // with its opening handshake started; OnSend to its sink means open.
    // RV_ERROR_FAILURE for another scheme or an unparsable URL (nothing made).
    int WSClient(ITransport*& outTransport, const std::string& url, DWORD flags);
    // An HTTP (and with FLAG_WEBSOCKET also WebSocket) acceptor, not yet
    // listening; its events follow the thread strategy.
    int Server(IHttpAcceptor*& outAcceptor, DWORD flags, ThreadStrategy strategy = TS_DELIVER_TO_REQUESTER);

private:
    static CHttpManager s_httpManagerSingleton;
};
