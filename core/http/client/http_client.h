// IHttpClient / CHttpClient: one HTTP/1.1 client connection, itself an
// ITransport: the user writes requests with SendData and gets each response
// body through IHttpClientSink::OnReceive. Follows redirects (capped), answers
// 401/407 with Basic or Digest, and runs over TLS for "https" URLs. Made by
// CHttpManager (or directly by the CONNECT proxy connector); used on the
// thread that opens it; unlocked count, deleted on a zero-delay timer there.
#pragma once

#include <string>

#include "core/base/base_types.h"
#include "core/base/smart_pointer.h"
#include "core/base/thread_identity.h"
#include "core/http/authenticator.h"
#include "core/http/http_atom.h"
#include "core/http/http_base.h"
#include "core/http/http_parser.h"
#include "core/http/http_url.h"
#include "core/net/acceptor_connector.h"
#include "core/net/observer.h"
#include "core/net/proxy/http_proxy_info.h"
#include "core/net/transport.h"

class IHttpClient;

class IHttpClientSink : public ITransportSink {
public:
    // The connect result (0: connected, requests may be written) and the client.
    virtual void OnConnect(int result, IHttpClient* client) = 0;
};

class IHttpClient : public ITransport, public IHttpAuthChannel {
public:
    // Binds the sink and starts connecting: 0 started (OnConnect follows),
    // RV_ERROR_INVALID_ARG for a null sink, or the connect failure (nothing
    // follows then).
    virtual int AsyncOpen(IHttpClientSink* sink) = 0;
    int GetUrl(CHttpUrl*& url) override = 0;
    // Merges the header (an empty value removes it): 0, RV_ERROR_NOT_FOUND for
    // a blank or invalid name, RV_ERROR_FAILURE for a value with CR/LF/NUL.
    virtual int SetOrAddRequestHeader(const std::string& name, const std::string& value) = 0;
    // A method word (any case): 0, RV_ERROR_NOT_FOUND when it is no known
    // word, RV_ERROR_FAILURE when it is not a request method.
    virtual int SetRequestMethod(const std::string& method) = 0;
    // 0, RV_ERROR_NOT_FOUND for an empty path, RV_ERROR_INVALID_ARG for one
    // that would break the request line.
    virtual int SetPath(const std::string& path) = 0;
    int GetRequestMethod(std::string& method) override = 0;
    // The status of the last response head: 0, RV_ERROR_FAILURE when none.
    virtual int GetResponseStatus(int& status) = 0;
    // 0, RV_ERROR_FAILURE when absent, RV_ERROR_NOT_FOUND for a blank name.
    virtual int GetResponseHeader(const std::string& name, std::string& value) = 0;

protected:
    ~IHttpClient() override = default;
};

class CHttpClient : public IHttpClient, public CHttpBase, public IAcceptorConnectorSink, public IObserver {
public:
    enum : int {
        MAX_REDIRECTS = 10,       // redirects followed per request
        AUTH_TRIES = 3,           // further credentials after the first rejection
        CONNECT_TIMEOUT_SEC = 60, // given to the connector
    };
    static const char* const s_userAgent;

    // flags: CHttpManager::HTTP_FLAG (only logged here). The URL is required.
    CHttpClient(CHttpUrl* url, DWORD flags);
    // Connects to the proxy of the record and writes absolute request URIs;
    // the record also holds the proxy's credentials.
    CHttpClient(CHttpUrl* url, CHttpProxyInfo* proxy);
    ~CHttpClient() override;

    DWORD AddReference() override;
    DWORD ReleaseReference() override;

    // ITransport
    int OpenWithSink(ITransportSink* sink) override; // not supported: RV_ERROR_UNEXPECTED
    ITransportSink* GetSink() const override;
    // Writes a request (head + body; an empty body sends the head alone), or
    // more body after option 313. 0; RV_ERROR_PARTIAL_DATA (wait for OnSend);
    // RV_ERROR_NOT_INITIALIZED when not connected; RV_ERROR_INVALID_ARG for an
    // empty body without a pending head; a transport failure.
    int SendData(CDataPackage& data) override;
    int SetOption(DWORD optionId, void* value) override;
    int GetOption(DWORD optionId, void* value) override;
    // Unbinds the sink and closes; no callback follows.
    int Disconnect(int reason) override;

    // IHttpClient
    int AsyncOpen(IHttpClientSink* sink) override;
    int GetUrl(CHttpUrl*& url) override;
    int SetOrAddRequestHeader(const std::string& name, const std::string& value) override;
    int SetRequestMethod(const std::string& method) override;
    int SetPath(const std::string& path) override;
    int GetRequestMethod(std::string& method) override;
    int GetResponseStatus(int& status) override;
    int GetResponseHeader(const std::string& name, std::string& value) override;

    // The method as an atom (CHttpAtomList::Connect for a tunnel).
    int SetRequestMethod(const CHttpAtom& method);
    // Hands the connected transport to the caller (one reference; null when
    // none) and forgets it. With detach the sink and the parser are cleared
    // too. The caller then opens the transport with its own sink.
    int TransferTransport(ITransport*& out, BYTE detach);
    // Bytes the server sent behind its 101 answer in the same read (the first
    // frames of the upgraded protocol); the caller frees them with
    // DestroyPackage. Null when there were none.
    CDataPackage* TakeUpgradeRest();
    bool IsTransportAlive();
    int GetSPN(std::string& spn);
    // The request head as it stands (tests and diagnostics).
    const CHttpRequestHeaderMgr& GetRequestHead() const { return m_requestHeader; }

    // IAcceptorConnectorSink
    void OnConnectIndication(int result, ITransport* transport, IAcceptorConnectorId* id) override;
    // IObserver: the credential question's late answer ("HttpProxyManager"
    // with a const int* result, or "AuthInfoGetter").
    void OnObserve(const char* topic, void* data) override;
    // The transport below was lost.
    void OnDisconnect(int reason, ITransport* transport) override;

protected:
    int ParserHttpProtocol_t(CDataPackage& data) override;
    int Close_t(int reason) override;

    // Authentication (401 / 407).
    int ProcessAuthorization();
    int DoAuthorizationOpen_i();
    int AddAuthInfo(const std::string& challenge);

    // Request URI for the current method and URL.
    int ApplyRequestUri_i(const CHttpAtom& method);
    void SetHostHeader_i();
    // Connects to the proxy, or to the URL's host (through TLS for https).
    int Connect_i();
    // Delivers the finished (or partial) body to the sink; 0 or a failure.
    int Deliver_i();
    int Redirect_i(int status);
    int AuthenticationStep_i();
    void DropConnection_i();
    // Sets (replaces) one header of the request head.
    void ReplaceHeader_i(const CHttpAtom& atom, const std::string& value);
    // Closes and tells the bound sink OnDisconnect(reason).
    void CloseAndReport_i(int reason);
    // The record holding the credentials of the current mode.
    CHttpProxyInfo* AuthRecord_i() const;

    friend class CHttpParserT<CHttpResponseHeaderMgr, CHttpClient>;

    CSmartPointer<CHttpProxyInfo> m_proxyInfo; // a real proxy; null for a direct client
    // Server credentials (401). Kept apart from the proxy record so that they
    // never change where the client connects, and dropped on a redirect to
    // another origin.
    CSmartPointer<CHttpProxyInfo> m_serverAuthInfo;
    CSmartPointer<CHttpUrl> m_url;
    CSmartPointer<IConnector> m_connector;
    CHttpParserT<CHttpResponseHeaderMgr, CHttpClient> m_parser;
    CSmartPointer<IAuthenticator> m_authenticator;
    int m_authTriesLeft = AUTH_TRIES;
    bool m_isAuthing = false;
    std::string m_savedBody;       // first non-empty body after a head; written again on a repeat
    std::string m_savedScheme;     // scheme of the last answered challenge
    std::string m_savedChallenge;  // the whole challenge line waiting for the credential answer
    bool m_serverAuthMode = false; // false: Proxy-Authenticate / Proxy-Authorization
    int m_redirects = 0;           // redirects followed since the last delivered response
    std::string m_reusableScheme;  // a scheme whose credentials may be sent before a challenge
    bool m_noContent = false;      // option 312
    bool m_partCallback = false;   // option 315
    DWORD m_flags = 0;
    CDataPackage* m_upgradeRest = nullptr; // owned; bytes behind a 101 answer
    CEnsureSingleThread m_est;             // the thread that made the client
};
