/*
 * A process-wide singleton factory creates reference-counted HTTP clients, parsed URLs, WebSocket
 * transports and acceptors. Each successful call hands out one added reference that the caller
 * must release. Out-parameters are expected to be null on entry; a non-null one is only logged and
 * then overwritten. WSClient chains the others: it converts the URL, parses it, builds a client
 * through Client, and connects a transport over it.
 */
#include "core/http/http_manager.h"

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/smart_pointer.h"
#include "core/http/client/http_client.h"
#include "core/http/client/http_client_via_proxy.h"
#include "core/http/http_url.h"
#include "core/http/server/http_acceptor.h"
#include "core/http/websocket/websocket_transport.h"

CHttpManager CHttpManager::s_httpManagerSingleton;

CHttpManager* CHttpManager::Instance() {
    return &s_httpManagerSingleton;
}

int CHttpManager::Client(IHttpClient*& outClient, CHttpUrl* url, DWORD flags) {
    if (!url) {
        QV_ASSERT_LOG_("inURL");
        return RV_ERROR_INVALID_ARG;
    }
    if (outClient)
        QV_ASSERT_LOG_("!outClient");
    CHttpClient* client = nullptr;
    // The proxy flag applies only to plain http URLs; any other scheme gets a direct client.
    if ((flags & FLAG_VIA_PROXY) && url->GetScheme() == CHttpUrl::s_schemeHttp)
        client = new CHttpClientViaProxy(url, flags);
    else
        client = new CHttpClient(url, flags);
    client->AddReference();
    outClient = client;
    return RV_OK;
}

int CHttpManager::CreateHttpClientViaProxy(IHttpClient*& outClient, CHttpUrl* url, CHttpProxyInfo* proxy) {
    if (!url || !proxy) {
        QV_ASSERT_LOG_("inURL && inProxy");
        return RV_ERROR_INVALID_ARG;
    }
    if (outClient)
        QV_ASSERT_LOG_("!outClient");
    CHttpClient* client = new CHttpClient(url, proxy);
    client->AddReference();
    outClient = client;
    return RV_OK;
}

int CHttpManager::WSClient(ITransport*& outTransport, const std::string& url, DWORD flags) {
    (void)flags;
    std::string httpUrl;
    if (CHttpUpgrade::HttpUrlOf(url, httpUrl) != 0)
        return RV_ERROR_FAILURE;
    CSmartPointer<CHttpUrl> parsed(new CHttpUrl);
    if (!parsed->Initialize(httpUrl)) {
        QV_LOG_WARN("WRONG url2=" << url);
        return RV_ERROR_FAILURE;
    }
    IHttpClient* client = nullptr;
    int rv = Client(client, parsed.Get(), 0);
    if (rv != 0 || !client) {
        QV_LOG_WARN("can't create http client");
        return rv != 0 ? rv : RV_ERROR_FAILURE;
    }
    CSmartPointer<IHttpClient> clientHolder(client);
    client->ReleaseReference();
    CWebSocketTransport* transport = new CWebSocketTransport;
    transport->AddReference();
    // On failure the only reference this method added to the transport is released, and
    // outTransport is left unchanged.
    rv = transport->ConnectWS(client, parsed.Get());
    if (rv != 0) {
        transport->ReleaseReference();
        return rv;
    }
    outTransport = transport;
    return RV_OK;
}

int CHttpManager::Url(CHttpUrl*& outUrl, const std::string& url) {
    if (outUrl)
        QV_ASSERT_LOG_("!outUrl");
    CHttpUrl* parsed = new CHttpUrl;
    parsed->AddReference();
    // A URL that fails to parse is released here, and outUrl is not written.
    if (!parsed->Initialize(url)) {
        parsed->ReleaseReference();
        return RV_ERROR_FAILURE;
    }
    outUrl = parsed;
    return RV_OK;
}

int CHttpManager::Server(IHttpAcceptor*& outAcceptor, DWORD flags, ThreadStrategy strategy) {
    if (outAcceptor)
        QV_ASSERT_LOG_("!outAcceptor");
    CHttpAcceptor* acceptor = new CHttpAcceptor(flags, strategy);
    acceptor->AddReference();
    outAcceptor = acceptor;
    return 0;
}
