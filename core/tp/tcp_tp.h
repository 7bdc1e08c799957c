// TP over TCP: the two ends of a session over a CTcpTransport. The client
// (made by CTPConnectorT<CTcpTPClient>) sends a ConnReq with its multicast id
// and reports itself to its connector's sink at the ConnResp; the server (made
// by CTPAcceptorSinkT<CTcpTPServer> for each accepted TCP connection) answers
// the first valid ConnReq and reports itself to the listener's sink, or
// deletes itself when none comes within 60 s. Both then run the keep-alive
// tick: keep-alives or probes, the statistics line, the 120 s idle drop.
// Both live on their bound network thread (see CTPBase).
#pragma once

#include <string>

#include "core/base/loop/msg.h"
#include "core/base/smart_pointer.h"
#include "core/tp/tp_base.h"

template <class ClientType> class CTPConnectorT;
template <class ServerType> class CTPAcceptorT;

class CTcpTPClient : public CTPBase {
public:
    // A handshake that gets no ConnResp ends after this long (RV_NET_ERROR_CONNECT_TIMEOUT).
    static constexpr int kHandshakeLimitSec = 60;

    CTcpTPClient(CTPConnectorT<CTcpTPClient>* connector, CThreadWrapper* thread,
                 const std::string& multicastId);

    // The lower connector's result.
    void OnConnectIndication(int result, ITransport* tcp, IAcceptorConnectorId* id) override;
    void OnDisconnect(int reason, ITransport* tcp) override;
    void OnTimer(CTimerWrapper* timer) override;
    // Abandons a handshake in progress; nothing is reported afterwards.
    void CancelHandShake();
    // The connector is going away: no result can reach it any more.
    void DetachConnector() { m_pConnConnector = nullptr; }

    // The ConnResp's work (also run by the re-post message).
    void HandleConnResp(int result);

protected:
    ~CTcpTPClient() override = default;
    void OnRecvConnResp(CDataPackage& fixed) override;
    void OnRecvDisconn(CDataPackage& fixed) override;

private:
    void SendConnReq();
    // The connect result, once, to the connector's sink.
    void ReportResult(int result);

    CTPConnectorT<CTcpTPClient>* m_pConnConnector; // not counted; cleared by the connector's end
    bool m_bConnRespRecved = false;
    bool m_bConnectOnceMade = false;
    bool m_bHandShakeCancelled = false;
    bool m_bResultReported = false;
    int64_t m_dwConnReqTime = 0;
};

class CTcpTPServer : public CTPBase {
public:
    CTcpTPServer(CTPAcceptorT<CTcpTPServer>* acceptor, CThreadWrapper* thread);

    void OnDisconnect(int reason, ITransport* tcp) override;
    void OnTimer(CTimerWrapper* timer) override;

protected:
    ~CTcpTPServer() override;
    void OnRecvConnReq() override;
    void Reset() override;

private:
    CSmartPointer<CTPAcceptorT<CTcpTPServer>> m_pAcceptor;
    bool m_bGetConnReq = false;
};

// A ConnResp that arrived off the network threads, run again on the default one.
class COnRecvConnRespMsg : public IMsg {
public:
    COnRecvConnRespMsg(CTcpTPClient* client, int result) : m_client(client), m_result(result) {}
    int OnMsgHandled() override;

private:
    CSmartPointer<CTcpTPClient> m_client;
    int m_result;
};
