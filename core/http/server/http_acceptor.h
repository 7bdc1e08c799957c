// IHttpAcceptor / CHttpAcceptor: listens on a TCP address and turns every
// accepted connection into a CHttpServer. With FLAG_WEBSOCKET it reads each
// connection's first request itself and answers WebSocket upgrades (RFC 6455
// and the older two-key handshake), handing over a CWebSocketTransport.
// Made by CHttpManager::Server; the user holds it by reference. With thread
// strategy 0 every callback runs on the thread that called StartListen.
#pragma once

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "core/base/base_types.h"
#include "core/base/loop/network_thread_manager.h"
#include "core/base/loop/timer_wrapper.h"
#include "core/base/mutex_wrapper.h"
#include "core/base/reference_control.h"
#include "core/base/smart_pointer.h"
#include "core/net/acceptor_connector.h"
#include "core/net/transport.h"

class CDataPackage;
class CHttpServer;
class CNetAddress;
class IHttpServer;

// Options of the acceptor (SetOption); every other id answers 10004.
enum : DWORD {
    // set: const std::vector<std::string>* of origins ("https://site.example",
    // "http://host:8080", compared without regard to case) whose pages may
    // open a WebSocket. "*" admits every origin. By default only requests
    // without an Origin header (non-browser clients) and same-origin pages
    // (Origin naming the Host the request was sent to) are admitted.
    HTTP_ACCEPTOR_OPT_ALLOWED_ORIGINS = 330,
    // set: const std::vector<std::string>* of proxy IPv4 addresses whose
    // X-Forwarded-For / X-Real-IP headers every connection believes.
    HTTP_ACCEPTOR_OPT_TRUSTED_PROXIES = 331,
};

class IHttpAcceptorSink {
public:
    // A new HTTP connection. Without FLAG_WEBSOCKET: right after the accept,
    // body null, no sink set. With it: after the first request, with that
    // request's body (empty package when none); the user opens the
    // connection with its sink for later requests and answers the first one
    // through it. The user takes a reference to keep the connection.
    virtual void OnHttpConnect(IHttpServer* connection, CDataPackage* body) = 0;
    // An open WebSocket after a successful handshake, without a sink and
    // without a reference for the user (take one to keep it).
    virtual void OnWebSocketConnect(ITransport* transport) = 0;
    virtual ~IHttpAcceptorSink() = default;
};

class IHttpAcceptor : public IReferenceControl {
public:
    // RV_ERROR_INVALID_ARG for a null sink; the listening failure otherwise
    // (the acceptor is then stopped).
    virtual int StartListen(IHttpAcceptorSink* sink, const CNetAddress& local,
                            LBStrategy lb = LB_CURRENT_THREAD) = 0;
    // Stops listening, forgets the sink and closes connections whose first
    // request has not come yet.
    virtual int StopListen(int reason) = 0;
    virtual int SetOption(DWORD optionId, void* value) = 0;

protected:
    ~IHttpAcceptor() override = default;
};

class CHttpAcceptor : public IHttpAcceptor,
                      public CReferenceControlT<CSingleThreadMutexWrapper>,
                      public IAcceptorConnectorSink,
                      public ITransportSink,
                      public CTimerWrapperSink {
public:
    enum : int {
        FIRST_REQUEST_TIMEOUT_SEC = 60, // a connection must send its first request within this
        CLEANUP_PERIOD_SEC = 60,
    };

    CHttpAcceptor(DWORD flags, ThreadStrategy strategy);
    ~CHttpAcceptor() override;

    DWORD AddReference() override;
    DWORD ReleaseReference() override;

    int StartListen(IHttpAcceptorSink* sink, const CNetAddress& local,
                    LBStrategy lb = LB_CURRENT_THREAD) override;
    int StopListen(int reason) override;
    int SetOption(DWORD optionId, void* value) override;

    // IAcceptorConnectorSink
    void OnConnectIndication(int result, ITransport* transport, IAcceptorConnectorId* id) override;
    // ITransportSink: the first request (and the end) of pending connections.
    void OnReceive(CDataPackage& body, ITransport* transport) override;
    void OnSend(ITransport* transport) override;
    void OnDisconnect(int reason, ITransport* transport) override;
    // Drops pending connections past their deadline.
    void OnTimer(CTimerWrapper* timer) override;

    // A GET request with "Upgrade: websocket".
    static BOOL IsWebSocket(IHttpServer* connection);
    // Answers the upgrade request: 0 when it answered 101; otherwise the
    // answer was 400 (bad request), 403 (origin not admitted) or 426
    // (unsupported version) and a failure code is returned.
    int WebSocketHandShake(CDataPackage& body, IHttpServer* connection);
    // Whether a page of `origin` may open a WebSocket on `host` (the request's
    // Host header). An absent origin is a non-browser client and is admitted.
    BOOL IsAllowOrigin(const std::string& origin, const std::string& host) const;

    // Base64(SHA-1(key + GUID)); empty when the key is empty.
    static std::string GetResponseKey(const std::string& key);
    // The 16-byte answer of the two-key handshake. FALSE (answer zeroed) when
    // the third key is not 8 bytes, a key has no space, more than 10 digits,
    // or a number that its space count does not divide.
    static BOOL GetResponseKey(const std::string& key1, const std::string& key2, const std::string& key3,
                               BYTE out[16]);
    // The digits of a key as one number and its white-space count. FALSE
    // when the digits do not fit 32 bits.
    static BOOL GetNumberSpace(const std::string& key, DWORD& number, DWORD& spaces);

private:
    struct CPending {
        CSmartPointer<CHttpServer> m_conn;
        time_t m_deadline = 0;
    };

    int Refuse_i(IHttpServer* connection, DWORD status, const std::string& text);
    void DropPending_i();

    IHttpAcceptorSink* m_sink = nullptr; // not owned
    CSmartPointer<IAcceptor> m_acceptorTcp;
    DWORD m_flagAcceptor;
    ThreadStrategy m_threadStrategy;
    CRecursiveMutexWrapper m_mutex;
    std::map<ITransport*, CPending> m_pending; // guarded by m_mutex
    CTimerWrapper m_cleanupTimer;
    std::vector<std::string> m_allowedOrigins;
    std::vector<std::string> m_trustedProxies;
};
