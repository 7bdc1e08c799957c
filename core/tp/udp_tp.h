// TP over UDP: the two ends of a session over a UDP transport. The client
// (made by CTPConnectorT<CUdpTPClient>) sends its ConnReq every 100 ms, up to
// 51 times, and reports itself at the first ConnResp; the server (made by
// CTPAcceptorSinkT<CUdpTPServer> for each new source) answers every ConnReq
// and reports itself at the first one that names a multicast id. Both then
// run the keep-alive tick: probes, the statistics line, the 120 s silence
// rule and the loss of the lower transport. Bound network thread only.
#pragma once

#include <string>

#include "core/base/smart_pointer.h"
#include "core/tp/tp_udp_base.h"

template <class ClientType> class CTPConnectorT;
template <class ServerType> class CTPAcceptorT;

class CUdpTPClient : public CTPUdpBase {
public:
    static constexpr DWORD kMaxConnReqs = 51;
    static constexpr int kConnReqRetryMs = 100;

    CUdpTPClient(CTPConnectorT<CUdpTPClient>* connector, CThreadWrapper* thread,
                 const std::string& multicastId);

    void OnConnectIndication(int result, ITransport* udp, IAcceptorConnectorId* id) override;
    void OnDisconnect(int reason, ITransport* udp) override;
    void OnTimer(CTimerWrapper* timer) override;
    void CancelHandShake();
    void DetachConnector() { m_pConnConnector = nullptr; }

protected:
    ~CUdpTPClient() override = default;
    void OnRecvConnResp(CDataPackage& fixed) override;

private:
    void SendConnReq();
    void ReportResult(int result);

    CTPConnectorT<CUdpTPClient>* m_pConnConnector; // not counted; cleared by the connector's end
    bool m_bConnRespRecved = false;
    bool m_bConnectOnceMade = false;
    bool m_bHandShakeCancelled = false;
    bool m_bResultReported = false;
    CTimerWrapper m_connectTimer;
    DWORD m_connReqs = 0;
};

class CUdpTPServer : public CTPUdpBase {
public:
    static constexpr int64_t kConnReqDeadlineMs = 120000;

    CUdpTPServer(CTPAcceptorT<CUdpTPServer>* acceptor, CThreadWrapper* thread);

    void OnDisconnect(int reason, ITransport* udp) override;
    void OnTimer(CTimerWrapper* timer) override;

protected:
    ~CUdpTPServer() override;
    void OnRecvConnReq() override;

private:
    CSmartPointer<CTPAcceptorT<CUdpTPServer>> m_pAcceptor;
    bool m_bGetConnReq = false;
    int64_t m_connReqDeadline = 0;
};
