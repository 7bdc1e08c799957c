// TP over TCP: the handshake, the keep-alive tick and the loss handling of
// the client and the server.
#include "core/tp/tcp_tp.h"

#include "core/base/log/log_wrapper.h"
#include "core/base/loop/thread_manager.h"
#include "core/base/loop/thread_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/time_value.h"
#include "core/tp/tp_connector_acceptor.h"

namespace {

// True only when the first byte is below 0x20. An empty id passes, so a client with no id still
// sends its ConnReq.
bool IsBadMulticastId(const std::string& id) {
    return !id.empty() && static_cast<unsigned char>(id[0]) < 0x20;
}

} // namespace

// ---- client ------------------------------------------------------------------------

CTcpTPClient::CTcpTPClient(CTPConnectorT<CTcpTPClient>* connector, CThreadWrapper* thread,
                           const std::string& multicastId)
    : CTPBase(thread, multicastId, FALSE), m_pConnConnector(connector) {
    m_connType = kTPConnTypeTcp;
}

void CTcpTPClient::ReportResult(int result) {
    ReportTPConnectResult(this, m_pConnConnector, m_bResultReported, result);
}

void CTcpTPClient::OnConnectIndication(int result, ITransport* tcp, IAcceptorConnectorId* id) {
    // A connector mismatch only logs; the indication is still processed.
    if (m_pConnConnector && static_cast<IAcceptorConnectorId*>(m_pConnConnector->GetBaseConnector()) != id)
        QV_ASSERT_LOG_("m_pConnConnector->GetBaseConnector() == aRequestId");
    // After CancelHandShake, a TCP connect that finishes late is closed at once and nothing is
    // reported.
    if (m_bHandShakeCancelled) {
        if (tcp)
            (void)tcp->Disconnect(0);
        return;
    }
    m_lowerTransport = tcp;
    // A successful TCP connect still fails here if the transport is null or does not accept this
    // object as its sink.
    if (result == RV_OK)
        result = tcp ? tcp->OpenWithSink(this) : RV_ERROR_UNEXPECTED;
    QV_LOG_INFO_THIS("aReason=" << result);
    if (result != RV_OK) {
        ReportResult(result);
        return;
    }
    // CS_CONNECTED means TCP is up but the session is not yet open, so SendData is refused with
    // RV_ERROR_INVALID_STATE until the ConnResp arrives.
    m_status = CS_CONNECTED;
    // The lower time-out covers only the TCP connect: bound the handshake too.
    (void)m_timer.Schedule(this, CTimeValueWrapper(kHandshakeLimitSec, 0), 1);
    SendConnReq();
}

void CTcpTPClient::SendConnReq() {
    // A control-byte id sends nothing, but the request time is still stamped and the handshake
    // timer already runs, so such a client ends only at the 60 s bound.
    if (IsBadMulticastId(m_multicastId)) {
        QV_ASSERT_LOG_("m_multicastId.at(0)>=0x20");
    } else {
        CTPPduConnReq pdu(m_multicastId);
        // The id plus two header bytes, e.g. id "ab" goes out as 0, 2, 'a', 'b'.
        CDataPackage pkg(static_cast<DWORD>(pdu.m_idLen) + 2);
        (void)pdu.Encode(pkg);
        const DWORD len = pkg.GetPackageLength();
        const int rv = SendStraight(pkg);
        if (rv != RV_OK)
            QV_ASSERT_LOG_("RV_SUCCEEDED(rv)");
        // These bytes count toward the send total even when SendStraight failed. The byte-count
        // probes later compare the peer's received total against this total.
        m_dwSendTotal += len;
    }
    m_dwConnReqTime = get_tick_count64();
}

void CTcpTPClient::OnRecvConnResp(CDataPackage& fixed) {
    CTPPduConnResp pdu;
    (void)pdu.DecodeFixLength(fixed);
    if (!OnBindThread()) {
        // Timers bind to the thread that schedules them: the handshake's end
        // runs on the connection's own thread.
        QV_LOG_WARN_THIS("get conn resp in non-network thread");
        CThreadManager* manager = CThreadManager::Peek();
        CThreadWrapper* target = m_bindThread.load();
        // With no bound thread yet the default network thread is used. If neither exists, the
        // response is dropped.
        if (!target && manager)
            target = manager->GetDefaultNetworkThread();
        IMsgQueue* queue = target ? target->GetMsgQueue() : nullptr;
        // The message holds a counted pointer to the client, so the client lives until the message
        // has run.
        if (queue)
            (void)queue->Post(new COnRecvConnRespMsg(this, pdu.m_result), MP_NORMAL);
        return;
    }
    HandleConnResp(pdu.m_result);
}

void CTcpTPClient::HandleConnResp(int result) {
    // Measured before any other check, so every ConnResp, a repeated or refusing one too, sets the
    // round-trip time from the ConnReq's stamp.
    m_dwCurrentRTT = static_cast<DWORD>(get_tick_count64() - m_dwConnReqTime);
    QV_LOG_INFO_THIS("m_dwCurrentRTT=" << m_dwCurrentRTT.load());
    if (m_bHandShakeCancelled) {
        (void)m_timer.Cancel();
        if (m_lowerTransport)
            (void)m_lowerTransport->Disconnect(0);
        return;
    }
    // Only the first ConnResp counts; a second one in the same delivery changes nothing.
    if (m_bConnRespRecved)
        return;
    m_bConnRespRecved = true;
    (void)m_timer.Cancel();
    if (result != RV_OK) {
        // The server refused the session: that is the connect's result.
        m_status = CS_IDLE;
        if (m_lowerTransport)
            (void)m_lowerTransport->Disconnect(0);
        ReportResult(result);
        return;
    }
    m_status = CS_OPEN;
    // From here on CancelHandShake does nothing, so a cancel after open leaves the session up.
    m_bConnectOnceMade = true;
    ScheduleKeepAliveTimer();
    ReportResult(RV_OK);
}

void CTcpTPClient::CancelHandShake() {
    QV_LOG_INFO_THIS("m_bConnectOnceMade=" << m_bConnectOnceMade);
    if (m_bConnectOnceMade)
        return;
    if (m_lowerTransport)
        (void)m_lowerTransport->Disconnect(0);
    (void)m_timer.Cancel();
    // Set last; every later callback checks it and stays silent.
    m_bHandShakeCancelled = true;
}

void CTcpTPClient::OnRecvDisconn(CDataPackage& fixed) {
    const int reason = ClosePeerDisconn(fixed);
    // Read before m_status is reset. A Disconn that comes before CS_OPEN is a refused handshake
    // and goes to the connector as a result, not to the sink.
    const bool wasOpen = m_status.load() == CS_OPEN;
    m_status = CS_IDLE;
    if (!wasOpen && !m_bHandShakeCancelled) {
        // Refused during the handshake: the connector must hear of it.
        ReportResult(RV_NET_ERROR_CONNECTION_LOST);
        return;
    }
    if (m_sink)
        m_sink->OnDisconnect(reason, this);
}

void CTcpTPClient::OnDisconnect(int reason, ITransport* tcp) {
    QV_LOG_INFO_THIS("None Reconnection Disconnect, aReason=" << reason);
    if (tcp != m_lowerTransport.Get())
        QV_ASSERT_LOG_("m_lowerTransport.Get() == aTrptId");
    (void)m_timer.Cancel();
    if (m_lowerTransport)
        (void)m_lowerTransport->Disconnect(RV_NET_ERROR_CONNECTION_LOST);
    // Before any result, a loss becomes the connect result unless the handshake was cancelled.
    // After it, the sink hears only when the session was not already idle.
    if (m_bResultReported) {
        if (m_sink && m_status.load() != CS_IDLE)
            m_sink->OnDisconnect(reason, this);
    } else if (!m_bHandShakeCancelled) {
        ReportResult(RV_NET_ERROR_CONNECTION_LOST);
    }
    m_status = CS_IDLE;
    // The sink is cleared so no later event reaches it.
    m_sink = nullptr;
}

void CTcpTPClient::OnTimer(CTimerWrapper* timer) {
    // The budget timer has its own handler. Any other firing below CS_OPEN ends the handshake;
    // from open on, it is the keep-alive tick.
    if (timer == &m_budgetTimer) {
        OnBudgetTick();
        return;
    }
    const int status = m_status.load();
    // Example: no ConnResp within 60 s of the ConnReq. TCP is closed with
    // RV_NET_ERROR_CONNECT_TIMEOUT and the same code is reported.
    if (status < CS_OPEN) {
        (void)m_timer.Cancel();
        if (m_bHandShakeCancelled)
            return;
        if (m_lowerTransport)
            (void)m_lowerTransport->Disconnect(RV_NET_ERROR_CONNECT_TIMEOUT);
        m_status = CS_IDLE;
        ReportResult(RV_NET_ERROR_CONNECT_TIMEOUT);
        return;
    }
    const int64_t now = get_tick_count64();
    KeepAliveStep(now);
    StatsStep(now);
    // A zero last-receive time means nothing has arrived yet, so no idle drop happens before the
    // first receive.
    if (m_dwLastRecvTime != 0 && now > m_dwLastRecvTime + kIdleDropMs)
        DropIdle(now);
}

int COnRecvConnRespMsg::OnMsgHandled() {
    // Runs on the thread the message was posted to; a null client is skipped.
    if (m_client)
        m_client->HandleConnResp(m_result);
    return RV_OK;
}

// ---- server ------------------------------------------------------------------------

CTcpTPServer::CTcpTPServer(CTPAcceptorT<CTcpTPServer>* acceptor, CThreadWrapper* thread)
    : CTPBase(thread, std::string(), TRUE), m_pAcceptor(acceptor) {
    m_connType = kTPConnTypeTcp;
    // The acceptor's strategy is copied once, at construction.
    if (acceptor)
        m_lbStrategy = static_cast<DWORD>(acceptor->GetLBStrategy());
}

CTcpTPServer::~CTcpTPServer() {
    m_status = CS_IDLE;
    // The qualified call runs this class's Reset, which drops the acceptor and then runs the base
    // reset.
    CTcpTPServer::Reset();
}

void CTcpTPServer::Reset() {
    m_pAcceptor = nullptr;
    CTPBase::Reset();
}

void CTcpTPServer::OnRecvConnReq() {
    // A server already back to idle ignores a late ConnReq.
    if (m_status.load() == CS_IDLE)
        return;
    if (IsBadMulticastId(m_multicastId)) {
        // Left to its 60-second wait.
        QV_ASSERT_LOG_("m_multicastId.at(0)>=0x20");
        return;
    }
    if (m_bGetConnReq) {
        // A repeated ConnReq is answered and nothing else: the session is
        // already open and reported.
        QV_ASSERT_LOG_("m_status==CS_CONNECTED");
        (void)SendConnResp(RV_OK);
        return;
    }
    m_bGetConnReq = true;
    (void)m_timer.Cancel();
    // Holds a reference to this server until the function returns, across SendConnResp and the
    // sink callback.
    CSmartPointer<CTcpTPServer> self(this);
    (void)SendConnResp(RV_OK);
    // Opened after the answer is sent and before the sink hears of it, so the sink receives a
    // session that can carry data.
    m_status = CS_OPEN;
    ScheduleKeepAliveTimer();
    IAcceptorConnectorSink* sink = m_pAcceptor ? m_pAcceptor->GetSink() : nullptr;
    if (sink)
        sink->OnConnectIndication(RV_OK, this, m_pAcceptor.Get());
}

void CTcpTPServer::OnDisconnect(int reason, ITransport* tcp) {
    QV_LOG_INFO_THIS("aReason = " << reason << ", aTrptId = " << static_cast<void*>(tcp)
                                  << " m_status=" << m_status.load());
    if (tcp != m_lowerTransport.Get())
        QV_ASSERT_LOG_("m_lowerTransport.Get() == aTrptId");
    EndSession(reason, m_status.load() == CS_OPEN);
    if (!m_bGetConnReq)
        DropIfUnheld();
}

void CTcpTPServer::OnTimer(CTimerWrapper* timer) {
    if (timer == &m_budgetTimer) {
        OnBudgetTick();
        return;
    }
    // Until a ConnReq arrives, the timer's firing means the wait for it is over.
    if (!m_bGetConnReq) {
        ConnReqWaitOver();
        return;
    }
    if (m_status.load() != CS_OPEN)
        return;
    const int64_t now = get_tick_count64();
    KeepAliveStep(now);
    StatsStep(now);
    // The server compares with >= where the client uses >, and it has no zero check.
    if (now >= m_dwLastRecvTime + kIdleDropMs)
        DropIdle(now);
}
