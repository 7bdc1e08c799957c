// CHttpClientViaProxy: the HTTP client for plain "http" URLs that first
// connects directly (60 s budget) and then through the proxies the proxy
// manager offers, one after another; its sink sees one OnConnect per open.
// After a reconnection (redirect, authentication repeat) it writes the saved
// request again itself. Same thread rules as CHttpClient.
#pragma once

#include "core/base/loop/timer_wrapper.h"
#include "core/http/client/http_client.h"

class CProxyManager;

class CHttpClientViaProxy : public CHttpClient, public CTimerWrapperSink {
public:
    enum : int { DIRECT_ATTEMPT_SEC = 60 };

    CHttpClientViaProxy(CHttpUrl* url, DWORD flags);
    ~CHttpClientViaProxy() override;

    int AsyncOpen(IHttpClientSink* sink) override;
    void OnConnectIndication(int result, ITransport* transport, IAcceptorConnectorId* id) override;
    // "HttpProxyManager" with null data: the proxy list is ready.
    void OnObserve(const char* topic, void* data) override;
    void OnTimer(CTimerWrapper* timer) override;

protected:
    int Close_t(int reason) override;

private:
    CProxyManager* m_proxyManager;
    IHttpClientSink* m_sinkTemp = nullptr; // not owned
    DWORD m_openCount = 0;
    bool m_connectReported = false;
    bool m_observing = false; // registered with the proxy manager
    CTimerWrapper m_directTimer;
};
