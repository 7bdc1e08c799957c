// TLS client for https and wss: CTlsTransport wraps a connected transport of
// the net layer with mbed TLS (server certificate chain and host name checked)
// and is itself an ITransport; CTlsConnector connects TCP through CTPMgr and
// reports the TLS transport once its handshake passed. Both live on the one
// thread that gets the lower transport's events; reference counted, unlocked.
#pragma once

#include <memory>
#include <string>

#include "core/base/base_types.h"
#include "core/base/loop/timer_wrapper.h"
#include "core/base/mutex_wrapper.h"
#include "core/base/reference_control.h"
#include "core/net/acceptor_connector.h"
#include "core/net/transport.h"

class CTlsTransport;

// The CA bundle used when neither the caller nor the configuration names one.
#define TLS_DEFAULT_CA_FILE "/etc/ssl/certs/ca-certificates.crt"
// Configuration file section and key of the CA bundle path (PEM, one or more certificates).
#define TLS_CONFIG_SECTION "tls"
#define TLS_CONFIG_CA_FILE "cafile"

struct CTlsOptions {
    // PEM file of the trusted CAs. Empty: "cafile" of section "tls" in the
    // configuration file, else TLS_DEFAULT_CA_FILE.
    std::string caFile;
};

// The CA file a connection uses when the caller gives none.
std::string TlsConfiguredCaFile();

// Told once whether the handshake started by StartHandshake passed (0) or why
// it failed (RV_NET_ERROR_TLS, or the lower transport's reason).
class ITlsHandshakeSink {
public:
    virtual void OnTlsHandshake(int result, CTlsTransport* transport) = 0;
    virtual ~ITlsHandshakeSink() = default;
};

class CTlsTransport : public ITransport,
                      public ITransportSink,
                      public CTimerWrapperSink,
                      public CReferenceControlT<CSingleThreadMutexWrapper> {
public:
    // Wraps `lower` (connected, no sink yet; a reference is taken) for `host`,
    // the name the certificate must carry and the one sent as SNI. out gets one
    // reference for the caller. 10008 for a null lower or an empty host;
    // RV_NET_ERROR_TLS when the CA file cannot be read or TLS cannot be set up.
    static int Create(ITransport* lower, const std::string& host, const CTlsOptions& options,
                      CTlsTransport*& out);

    DWORD AddReference() override { return CReferenceControlT<CSingleThreadMutexWrapper>::AddReference(); }
    DWORD ReleaseReference() override {
        return CReferenceControlT<CSingleThreadMutexWrapper>::ReleaseReference();
    }

    // Opens the lower transport and sends the client hello; the result goes to
    // `sink` (null: to the transport sink, a failure as OnDisconnect).
    // 10009 when already started or closed.
    int StartHandshake(ITlsHandshakeSink* sink);
    bool IsEstablished() const { return m_state == State::Established; }

    // ITransport. The first OpenWithSink starts the handshake when nothing did.
    // SendData before the handshake ended is queued (0) and sent after it.
    // Failures reach the sink as OnDisconnect: RV_NET_ERROR_TLS for the
    // handshake, a certificate or a record, the lower reason for a lost
    // connection, RV_NET_ERROR_CONNECTION_LOST for the peer's close_notify.
    int OpenWithSink(ITransportSink* sink) override;
    ITransportSink* GetSink() const override { return m_sink; }
    int SendData(CDataPackage& data) override;
    // Unknown ids go to the lower transport.
    int SetOption(DWORD optionId, void* arg) override;
    int GetOption(DWORD optionId, void* arg) override;
    // Sends close_notify, closes the lower transport; no callback follows.
    int Disconnect(int reason) override;

    // ITransportSink of the lower transport.
    void OnReceive(CDataPackage& data, ITransport* transport) override;
    void OnSend(ITransport* transport) override;
    void OnDisconnect(int reason, ITransport* transport) override;

    void OnTimer(CTimerWrapper* timer) override;

    struct Context; // mbed TLS state, defined in the .cpp

protected:
    ~CTlsTransport() override;

private:
    enum class State { Idle, Handshaking, Established, Closed };

    CTlsTransport(ITransport* lower, std::unique_ptr<Context> context);

    void Handshake();
    void ReadApplicationData();
    int Flush();
    // Ends the connection and reports `reason` now (from lower events).
    void Fail(int reason);
    // The same, reported from a zero timer (from the user's own calls).
    void FailLater(int reason);
    void CloseLower(bool notify);
    void ReportFailure(int reason);
    void KickLater();

    static int BioSend(void* self, const unsigned char* buf, size_t len);
    static int BioRecv(void* self, unsigned char* buf, size_t len);

    std::unique_ptr<Context> m_ctx;
    ITransport* m_lower = nullptr; // one reference held until closed
    ITransportSink* m_sink = nullptr;
    ITlsHandshakeSink* m_handshakeSink = nullptr;
    State m_state = State::Idle;
    std::string m_in;            // received TLS bytes not yet taken by mbed TLS
    size_t m_inPos = 0;          // first untaken byte of m_in
    std::string m_out;           // TLS bytes waiting for the lower transport
    std::string m_early;         // application data sent before the handshake ended
    bool m_lowerBlocked = false; // the lower transport answered 10013
    bool m_upperBlocked = false; // we answered 10013; OnSend is owed
    int m_pendingFailure = 0;    // reported from the timer
    CTimerWrapper m_timer;
};

// A connector for TLS over TCP: AsyncConnect connects through
// CTPMgr::Connect(CT_TCP, .., TS_DELIVER_TO_REQUESTER), runs the handshake on
// the caller's thread and reports OnConnectIndication(0, tls transport, this)
// only after the certificate and host name passed; otherwise the TCP reason
// or RV_NET_ERROR_TLS, and no transport. A time-out given to AsyncConnect
// covers the handshake too (RV_NET_ERROR_CONNECT_TIMEOUT).
class CTlsConnector : public IConnector,
                      public IAcceptorConnectorSink,
                      public ITlsHandshakeSink,
                      public CTimerWrapperSink,
                      public CReferenceControlT<CSingleThreadMutexWrapper> {
public:
    CTlsConnector(const std::string& hostName, const CTlsOptions& options);

    DWORD AddReference() override { return CReferenceControlT<CSingleThreadMutexWrapper>::AddReference(); }
    DWORD ReleaseReference() override {
        return CReferenceControlT<CSingleThreadMutexWrapper>::ReleaseReference();
    }
    BOOL IsConnector() const override { return TRUE; }
    void AsyncConnect(IAcceptorConnectorSink* sink, const CNetAddress& peer,
                      CTimeValueWrapper* timeout = nullptr, const std::string& groupId = std::string(),
                      CNetAddress* local = nullptr) override;
    void CancelConnect() override;

    void OnConnectIndication(int result, ITransport* transport, IAcceptorConnectorId* id) override;
    void OnTlsHandshake(int result, CTlsTransport* transport) override;
    void OnTimer(CTimerWrapper* timer) override;

protected:
    ~CTlsConnector() override;

private:
    void Report(int result, ITransport* transport);
    void Abandon();

    std::string m_host;
    CTlsOptions m_options;
    IAcceptorConnectorSink* m_sink = nullptr;
    IConnector* m_tcp = nullptr;    // one reference
    CTlsTransport* m_tls = nullptr; // one reference while handshaking
    int m_laterResult = 0;          // reported from m_later
    CTimerWrapper m_later;          // a failure found inside AsyncConnect
    CTimerWrapper m_deadline;       // the caller's time-out over TCP and TLS
};

// The seam for the HTTP client and the WebSocket client: a CTlsConnector with
// one reference for the caller. 0; 10008 for an empty host name.
int CreateTlsConnector(const std::string& hostName, IConnector*& outConnector);
// Wraps an already connected transport (see CTlsTransport::Create); the
// handshake starts at OpenWithSink. out gets one reference.
int CreateTlsTransport(ITransport* lower, const std::string& host, ITransport*& out);
