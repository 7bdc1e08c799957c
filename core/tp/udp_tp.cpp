// TP over UDP: the handshakes, the keep-alive tick and the loss handling of
// the client and the server.
#include "core/tp/udp_tp.h"

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/time_value.h"
#include "core/tp/tp_connector_acceptor.h"

// ---- client ------------------------------------------------------------------------

CUdpTPClient::CUdpTPClient(CTPConnectorT<CUdpTPClient>* connector, CThreadWrapper* thread,
                           const std::string& multicastId)
    : CTPUdpBase(thread, multicastId, FALSE), m_pConnConnector(connector) {
    // The client's keep-alive tick runs at half the interval the base class sets, while the server
    // keeps it as is; for example, a 10 s base interval gives the client a 5 s tick.
    m_keepAliveInterval = m_keepAliveInterval.load() / 2;
}

// m_bResultReported is handed to ReportTPConnectResult with every result; OnDisconnect reads the
// same flag to choose between telling the user sink and reporting a failed connect.
void CUdpTPClient::ReportResult(int result) {
    ReportTPConnectResult(this, m_pConnConnector, m_bResultReported, result);
}

void CUdpTPClient::OnConnectIndication(int result, ITransport* udp, IAcceptorConnectorId* /*id*/) {
    // CancelHandShake may have run before the lower connect finished: the late transport is closed
    // unused, and nothing is sent or reported.
    if (m_bHandShakeCancelled) {
        if (udp)
            (void)udp->Disconnect(0);
        return;
    }
    // The transport is stored even when the connect failed, so later code that checks
    // m_lowerTransport sees what the lower layer handed over.
    m_lowerTransport = udp;
    // A success that carries no transport is turned into a failure, so the code below never calls
    // through a null transport.
    if (result == RV_OK && !udp)
        result = RV_ERROR_UNEXPECTED;
    if (result != RV_OK) {
        ReportResult(result);
        return;
    }
    // The status stays CONNECTED until a ConnResp moves it to OPEN. OpenWithSink routes the
    // transport's receives and disconnects here, and SendConnReq starts the retry chain.
    m_status = CS_CONNECTED;
    (void)udp->OpenWithSink(this);
    SendConnReq();
}

void CUdpTPClient::SendConnReq() {
    // A retry timer that fires after the handshake finished sends nothing.
    if (m_status.load() == CS_OPEN)
        return;
    // Each pass sends one ConnReq and schedules the next 100 ms later. Requests 1 to 51 go out at
    // 0, 100, ..., 5000 ms, and the fire at 5100 ms finds m_connReqs at 51 and gives up.
    if (m_connReqs < kMaxConnReqs) {
        CTPPduConnReq pdu(m_multicastId);
        // The buffer holds two header bytes plus the id.
        CDataPackage pkg(static_cast<DWORD>(pdu.m_idLen) + 2);
        (void)pdu.Encode(pkg);
        // Bytes are counted even if the send below fails.
        m_dwSendTotal += pkg.GetPackageLength();
        if (SendToLower(pkg) != RV_OK)
            QV_ASSERT_LOG_("RV_SUCCEEDED(rv)");
        (void)m_connectTimer.Schedule(this, CTimeValueWrapper(0, kConnReqRetryMs * 1000), 1);
        ++m_connReqs;
        return;
    }
    // Giving up closes the lower transport and sets the status to IDLE before reporting. A
    // disconnect that comes back later then returns early at the IDLE check in OnDisconnect.
    if (m_lowerTransport)
        (void)m_lowerTransport->Disconnect(RV_NET_ERROR_CONNECTION_LOST);
    m_status = CS_IDLE;
    ReportResult(RV_NET_ERROR_CONNECTION_LOST);
}

void CUdpTPClient::OnTimer(CTimerWrapper* timer) {
    // The connect timer only drives ConnReq retries; OnRecvConnResp cancels it, so a fire after a
    // response is unexpected.
    if (timer == &m_connectTimer) {
        if (m_bConnRespRecved)
            QV_ASSERT_LOG_("!m_bConnRespRecved");
        SendConnReq();
        return;
    }
    if (timer != &m_timer) {
        QV_ASSERT_LOG_("aId == &m_timer");
        return;
    }
    // The same keep-alive tick serves both ends; the client passes true and the server passes
    // false.
    KeepAliveTick(true);
}

void CUdpTPClient::OnRecvConnResp(CDataPackage& fixed) {
    QV_LOG_INFO_THIS("m_bHandShakeCancelled=" << m_bHandShakeCancelled
                                              << ", m_bConnRespRecved=" << m_bConnRespRecved);
    (void)m_connectTimer.Cancel();
    // After a cancel, a late response closes the transport and reports nothing.
    if (m_bHandShakeCancelled) {
        (void)m_timer.Cancel();
        if (m_lowerTransport)
            (void)m_lowerTransport->Disconnect(0);
        return;
    }
    CTPPduConnResp pdu;
    (void)pdu.DecodeFixLength(fixed);
    // The server answers every ConnReq, so resends produce duplicate responses; each is decoded,
    // but only the first acts.
    if (m_bConnRespRecved)
        return;
    m_bConnRespRecved = true;
    (void)m_timer.Cancel();
    if (pdu.m_result != RV_OK) {
        // The server refused the session: that is the connect's result.
        m_status = CS_IDLE;
        if (m_lowerTransport)
            (void)m_lowerTransport->Disconnect(0);
        ReportResult(pdu.m_result);
        return;
    }
    // m_bConnectOnceMade turns a later CancelHandShake into a stop of the retry timer only. The
    // success report comes last, so the user's callback finds the session open, with its probe
    // sent and its keep-alive scheduled.
    m_status = CS_OPEN;
    m_bConnectOnceMade = true;
    (void)SendRTT();
    ScheduleKeepAliveTimer();
    ReportResult(RV_OK);
}

void CUdpTPClient::CancelHandShake() {
    QV_LOG_INFO_THIS("m_bConnectOnceMade=" << m_bConnectOnceMade);
    (void)m_connectTimer.Cancel();
    // After a completed handshake, a cancel leaves the session and its transport open.
    if (m_bConnectOnceMade)
        return;
    if (m_lowerTransport)
        (void)m_lowerTransport->Disconnect(0);
    // The flag is read by OnConnectIndication, OnRecvConnResp and OnDisconnect; each then closes
    // quietly instead of reporting.
    m_bHandShakeCancelled = true;
}

void CUdpTPClient::OnDisconnect(int reason, ITransport* udp) {
    QV_LOG_INFO_THIS("None Reconnection Disconnect, aReason=" << reason << ", m_status=" << m_status.load());
    // IDLE means this end already closed itself, either by giving up on ConnReqs or on a refusal,
    // so a second disconnect does nothing.
    if (m_status.load() == CS_IDLE)
        return;
    m_connReqs = 0;
    if (udp != m_lowerTransport.Get())
        QV_ASSERT_LOG_("m_lowerTransport.Get() == aTrptId");
    (void)m_timer.Cancel();
    (void)m_connectTimer.Cancel();
    if (m_lowerTransport)
        (void)m_lowerTransport->Disconnect(RV_NET_ERROR_CONNECTION_LOST);
    // The sink is taken and cleared before the callback, so anything the user does inside it finds
    // no sink left here.
    ITransportSink* sink = m_sink;
    m_status = CS_IDLE;
    m_sink = nullptr;
    // A user who already got a connect result hears a disconnect. Otherwise the connect itself
    // fails with connection lost, unless the user cancelled it.
    if (m_bResultReported) {
        if (sink)
            sink->OnDisconnect(reason, this);
    } else if (!m_bHandShakeCancelled) {
        ReportResult(RV_NET_ERROR_CONNECTION_LOST);
    }
}

// ---- server ------------------------------------------------------------------------

CUdpTPServer::CUdpTPServer(CTPAcceptorT<CUdpTPServer>* acceptor, CThreadWrapper* thread)
    : CTPUdpBase(thread, std::string(), TRUE), m_pAcceptor(acceptor) {
    // The acceptor's load-balance strategy is copied at construction; without an acceptor, the
    // base default stays.
    if (acceptor)
        m_lbStrategy = static_cast<DWORD>(acceptor->GetLBStrategy());
}

CUdpTPServer::~CUdpTPServer() {
    // The acceptor reference is dropped before Reset runs.
    m_pAcceptor = nullptr;
    Reset();
}

void CUdpTPServer::OnRecvConnReq() {
    QV_LOG_INFO_THIS("m_status=" << m_status.load() << ", m_bGetConnReq=" << m_bGetConnReq);
    const int64_t now = get_tick_count64();
    // Every repeated ConnReq is answered with success. Within the deadline it counts as a resend
    // after a lost ConnResp. With the first at t = 1000 ms, the deadline is 121000: a repeat at
    // 50000 is only answered, while one at 131000 also ends the session with RV_ERROR_FAILURE to
    // the user.
    if (m_bGetConnReq) {
        (void)SendConnResp(RV_OK);
        if (now <= m_connReqDeadline)
            return; // a lost ConnResp: the client asked again
        QV_LOG_WARN_THIS("after long time get conn request, it should be wrong, disconnect the connection");
        (void)SendDisconn(0);
        if (m_lowerTransport)
            (void)m_lowerTransport->Disconnect(0);
        (void)m_timer.Cancel();
        m_status = CS_IDLE;
        m_recv_buffer.Clear();
        ITransportSink* sink = m_sink;
        m_sink = nullptr;
        if (sink)
            sink->OnDisconnect(RV_ERROR_FAILURE, this);
        return;
    }
    // An empty id changes no state, so a later ConnReq that names an id can still open this
    // server.
    if (m_multicastId.empty()) {
        // Nothing is opened for an empty id: say so, rather than a success
        // whose first data would be refused.
        (void)SendConnResp(RV_ERROR_INVALID_ARG);
        return;
    }
    (void)SendConnResp(RV_OK);
    m_bGetConnReq = true;
    if (m_status.load() != CS_CONNECTED)
        QV_ASSERT_LOG_("m_status==CS_CONNECTED");
    (void)m_timer.Cancel();
    // The counted self-reference keeps this object alive through the acceptor sink's callback
    // below.
    CSmartPointer<CUdpTPServer> self(this);
    m_status = CS_OPEN;
    (void)SendRTT();
    ScheduleKeepAliveTimer();
    // The deadline counts from the first accepted ConnReq, not from later resends.
    m_connReqDeadline = now + kConnReqDeadlineMs;
    // If the acceptor is gone, the session opens but is never reported.
    IAcceptorConnectorSink* sink = m_pAcceptor ? m_pAcceptor->GetSink() : nullptr;
    if (sink)
        sink->OnConnectIndication(RV_OK, this, m_pAcceptor.Get());
}

void CUdpTPServer::OnTimer(CTimerWrapper* timer) {
    if (timer != &m_timer)
        return;
    // Before the first accepted ConnReq, the timer measures the wait for one; ConnReqWaitOver
    // handles a source that never names an id.
    if (!m_bGetConnReq) {
        ConnReqWaitOver();
        return;
    }
    KeepAliveTick(false);
}

void CUdpTPServer::OnDisconnect(int reason, ITransport* udp) {
    QV_LOG_INFO_THIS("aReason = " << reason << ", aTrptId = " << static_cast<void*>(udp)
                                  << " m_status=" << m_status.load());
    if (udp != m_lowerTransport.Get())
        QV_ASSERT_LOG_("m_lowerTransport.Get() == aTrptId");
    // A server that never opened and is already IDLE is on its way out, so nothing more is done.
    if (!m_bGetConnReq && m_status.load() == CS_IDLE)
        return; // already on its way out
    if (m_bGetConnReq) {
        // An accepted session ends through EndSession, which is told whether it was still OPEN.
        EndSession(reason, m_status.load() == CS_OPEN);
        return;
    }
    // A server that never accepted a ConnReq was never handed out, so no reference should remain.
    // It closes the transport, stops the wait timer and drops itself if nothing holds it.
    if (m_lowerTransport)
        (void)m_lowerTransport->Disconnect(0);
    if (GetReference() != 0)
        QV_ASSERT_LOG_("GetReference() == 0");
    (void)m_timer.Cancel();
    m_status = CS_IDLE;
    DropIfUnheld();
}
