// The TP connection base: framing, send queue and budget, probes, options.
#include "core/tp/tp_base.h"

#include <algorithm>

#include "core/base/log/log_wrapper.h"
#include "core/base/loop/thread_manager.h"
#include "core/base/loop/thread_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/thread_identity.h"
#include "core/base/time_value.h"
#include "core/net/net_address.h"

// The first statistics line is due kStatsIntervalMs (120 s) after construction; StatsStep then
// moves this mark forward by the same interval each time it logs.
CTPBase::CTPBase(CThreadWrapper* bindThread, const std::string& multicastId, BYTE isServer)
    : m_multicastId(multicastId), m_bindThread(bindThread), m_bServer(isServer != 0),
      m_nextStatsTime(get_tick_count64() + kStatsIntervalMs) {}

CTPBase::~CTPBase() {
    // The qualified call runs this class's Reset: by the time a base destructor runs, a subclass's
    // override can no longer be reached.
    CTPBase::Reset();
}

// Runs when the reference count reaches zero; its result depends on the thread it runs on.
void CTPBase::OnReferenceDestory() {
    CThreadWrapper* thread = m_bindThread.load();
    if (thread && !IsEqualCurrentThread(thread->GetId())) {
        // Timers and the lower transport belong to the bound thread: end there.
        auto* msg = new CMsgDelT<CTPBase>(this);
        if (msg->Launch(thread) == RV_ERROR_NOT_AVAILABLE)
            delete msg; // deletes the connection here
        return;
    }
    // On the bound thread, or with no thread bound at all, the base class's deletion path runs at
    // once.
    CReferenceControlTimerDeleteT<CMutexWrapper>::OnReferenceDestory();
}

// False while no thread is bound, so the assertions in SendData and OnReceive also fire for an
// unbound connection.
bool CTPBase::OnBindThread() const {
    CThreadWrapper* thread = m_bindThread.load();
    return thread && IsEqualCurrentThread(thread->GetId());
}

int CTPBase::OpenWithSink(ITransportSink* sink) {
    // Only stores the sink; it is not owned, and Disconnect and EndSession clear it so that no
    // further callbacks reach a user who has left.
    m_sink = sink;
    return RV_OK;
}

int CTPBase::SendDataByUDP(CDataPackage& /*data*/, DataFlag /*flag*/, int /*ttl*/, BYTE /*channel*/) {
    return RV_ERROR_NOT_IMPLEMENTED;
}

// ---- sending -------------------------------------------------------------------

int CTPBase::SendData(CDataPackage& data) {
    // Checked and logged but not enforced: the call goes on to run even off the bound thread.
    if (!OnBindThread())
        QV_ASSERT_LOG_("IsEqualCurrentThread(m_bindThread->GetId())");
    if (m_status.load() != CS_OPEN)
        return RV_ERROR_INVALID_STATE;
    const DWORD len = data.GetPackageLength();
    if (len == 0)
        return RV_OK;
    // A peer ends the session on a message above the maximum: refuse it here.
    if (len > m_reader.GetMaxDataLen())
        return RV_ERROR_INVALID_ARG;
    // The old queue must empty first, so a new message never overtakes one that is still queued.
    // On a refusal, m_bWantOnSend makes OnBudgetTick call the sink's OnSend once a later flush
    // succeeds.
    int rv = SendData_i();
    if (rv != RV_OK) {
        m_bWantOnSend = true;
        return rv;
    }
    CTPPduData pdu(&data, len);
    auto* pkg = new CDataPackage(pdu.GetFixLength(), nullptr, CDataPackage::DUPLICATED);
    (void)pdu.Encode(*pkg);
    m_sendPackage = pkg;
    (void)data.AdvancePackageReadPtr(len);
    (void)SendData_i();
    return RV_OK;
}

int CTPBase::SendData_i() {
    if (!m_sendPackage)
        return RV_OK;
    // A budget spent for this second holds the queue until OnBudgetTick refills it.
    if (m_budgetLeft == 0)
        return RV_ERROR_PARTIAL_DATA;
    if (!m_lowerTransport)
        return RV_ERROR_INVALID_STATE;
    const DWORD queued = m_sendPackage->GetPackageLength();
    DWORD sent = 0;
    int rv;
    // Enough budget, or no limit: the whole queue goes to the lower transport at once.
    if (m_budgetLeft == kUnlimited || queued <= m_budgetLeft) {
        rv = m_lowerTransport->SendData(*m_sendPackage);
        if (rv == RV_OK) {
            m_sendPackage->DestroyPackage();
            m_sendPackage = nullptr;
            sent = queued;
        } else {
            // The lower transport consumed part of the package: the bytes sent are the difference
            // in remaining length. ReclaimGarbage keeps the unsent rest as the queue.
            sent = queued - m_sendPackage->GetPackageLength();
            m_sendPackage = m_sendPackage->ReclaimGarbage();
        }
    } else {
        // Only the budgeted prefix is sent. For example, with 3000 bytes queued and 1000 of
        // budget, 1000 are sent, the other 2000 become the queue, the budget drops to 0 and the
        // call returns RV_ERROR_PARTIAL_DATA.
        CDataPackage* rest = m_sendPackage->Disjoint(m_budgetLeft);
        if (!rest)
            QV_ASSERT_LOG_("pTmp");
        const DWORD first = m_budgetLeft;
        rv = m_lowerTransport->SendData(*m_sendPackage);
        if (rv == RV_OK) {
            m_sendPackage->DestroyPackage();
            m_sendPackage = rest;
            sent = first;
            rv = RV_ERROR_PARTIAL_DATA;
        } else {
            // A failed send of the prefix: whatever the lower transport left of it goes back in
            // front of `rest`, so the bytes keep their order.
            sent = first - m_sendPackage->GetPackageLength();
            m_sendPackage = m_sendPackage->ReclaimGarbage();
            if (m_sendPackage)
                m_sendPackage->Append(rest);
            else
                m_sendPackage = rest;
        }
    }
    // The min keeps the unsigned budget from wrapping below zero.
    if (m_budgetLeft != kUnlimited)
        m_budgetLeft -= std::min(sent, m_budgetLeft);
    m_dwSendTotal += sent;
    m_dwLastSendTime = get_tick_count64();
    return rv;
}

int CTPBase::SendStraight(CDataPackage& pdu) {
    if (!m_lowerTransport)
        return RV_ERROR_INVALID_STATE;
    const DWORD len = pdu.GetPackageLength();
    const int rv = m_lowerTransport->SendData(pdu);
    const DWORD left = pdu.GetPackageLength();
    // A PDU the lower transport refused whole (left == len) leaves nothing behind and the caller
    // just sees the error. Only a partial send must be finished, and that remainder is placed
    // ahead of everything already queued.
    if (rv != RV_OK && left > 0 && left < len) {
        // Half a PDU went out: the rest must follow before anything else.
        CDataPackage* rest = pdu.DuplicatePackage();
        if (m_sendPackage)
            QV_ASSERT_LOG_("!m_sendPackage");
        if (rest) {
            rest->Append(m_sendPackage);
            m_sendPackage = rest;
        }
    }
    return rv;
}

// Takes ownership of `pdu`, appending it behind any unsent data, or making it the queue when the
// queue is empty.
void CTPBase::QueuePdu(CDataPackage* pdu) {
    if (m_sendPackage)
        m_sendPackage->Append(pdu);
    else
        m_sendPackage = pdu;
}

void CTPBase::OnBudgetTick() {
    // Each tick of the one-second budget timer restores the full per-second allowance. Unused
    // budget is not carried over.
    m_budgetLeft = m_bandwidth;
    const int rv = SendData_i();
    // The sink hears OnSend only when a send was refused earlier and the queue has now emptied
    // completely.
    if (rv == RV_OK && m_bWantOnSend && m_sink)
        m_sink->OnSend(this);
}

int CTPBase::SendKeepAlive() {
    // Keep-alive and RTT go past the queue through SendStraight, so they are skipped while data is
    // queued. Any queued bytes keep the link busy anyway.
    if (m_status.load() != CS_OPEN || m_sendPackage)
        return RV_ERROR_NOT_OPEN;
    CDataPackage pkg(CTPPduBase::GetFixLength(TP_PDU_KEEPALIVE));
    CTPPduKeepalive pdu;
    (void)pdu.Encode(pkg);
    const int rv = SendStraight(pkg);
    if (rv == RV_OK) {
        m_dwSendTotal += 1;
        m_dwLastSendTime = get_tick_count64();
    }
    return rv;
}

int CTPBase::SendRTT() {
    if (m_status.load() != CS_OPEN || m_sendPackage)
        return RV_ERROR_NOT_OPEN;
    CDataPackage pkg(CTPPduBase::GetFixLength(TP_PDU_RTT_REQ));
    // The request carries the local tick; the peer echoes it back in its RTT_RESP, and OnRecvRTT
    // turns that echo into a sample.
    CTPPduRTT pdu(get_tick_count(), TP_PDU_RTT_REQ);
    (void)pdu.Encode(pkg);
    const int rv = SendStraight(pkg);
    if (rv == RV_OK)
        m_dwSendTotal += 5;
    return rv;
}

int CTPBase::SendRTT2() {
    // Unlike SendRTT, this probe is queued behind data. It carries the sent total at encode time,
    // which the peer answers with its received total.
    if (m_status.load() != CS_OPEN)
        return RV_ERROR_NOT_OPEN;
    auto* pkg =
        new CDataPackage(CTPPduBase::GetFixLength(TP_PDU_RTT2_REQ), nullptr, CDataPackage::DUPLICATED);
    CTPPduRTT2 pdu(get_tick_count(), m_dwSendTotal, TP_PDU_RTT2_REQ);
    (void)pdu.Encode(*pkg);
    QueuePdu(pkg);
    (void)SendData_i();
    return RV_OK;
}

int CTPBase::SendDisconn(int reason) {
    if (m_status.load() != CS_OPEN)
        return RV_ERROR_NOT_OPEN;
    (void)SendData_i();
    auto* pkg =
        new CDataPackage(CTPPduBase::GetFixLength(TP_PDU_DISCONN_REQ), nullptr, CDataPackage::DUPLICATED);
    CTPPduDisconnReq pdu(reason);
    (void)pdu.Encode(*pkg);
    QueuePdu(pkg);
    (void)SendData_i();
    return RV_OK;
}

// ---- ending ----------------------------------------------------------------------

int CTPBase::Disconnect(int reason) {
    QV_LOG_INFO_THIS("aReason = " << reason << "m_status =" << m_status.load());
    (void)m_timer.Cancel();
    // No budget tick may touch a connection its user has left.
    (void)m_budgetTimer.Cancel();
    int rv = RV_OK;
    if (m_lowerTransport) {
        (void)SendDisconn(reason);
        rv = m_lowerTransport->Disconnect(reason);
    }
    // The status is set to idle and the sink cleared whatever the lower transport's Disconnect
    // returned. The return value only reports that call.
    m_status = CS_IDLE;
    m_sink = nullptr;
    return rv;
}

void CTPBase::CancelTimers() {
    (void)m_budgetTimer.Cancel();
    (void)m_timer.Cancel();
}

void CTPBase::Reset() {
    CancelTimers();
    // Reset closes the lower transport with reason 0 and releases it. The queue is owned here and
    // is destroyed, while the reader's buffered partial PDU is discarded.
    if (m_lowerTransport) {
        (void)m_lowerTransport->Disconnect(0);
        m_lowerTransport = nullptr;
    }
    m_reader.Clear();
    if (m_sendPackage) {
        m_sendPackage->DestroyPackage();
        m_sendPackage = nullptr;
    }
}

void CTPBase::ScheduleKeepAliveTimer() {
    // The interval is kept in ms; the timer takes whole seconds, rounded down with a floor of 1.
    // For example, 10000 gives 10 s and 500 gives 1 s.
    const int64_t seconds = m_keepAliveInterval.load() / 1000;
    (void)m_timer.Schedule(this, CTimeValueWrapper(seconds > 0 ? seconds : 1, 0));
}

// ---- receiving ---------------------------------------------------------------------

void CTPBase::OnReceive(CDataPackage& data, ITransport* transport) {
    if (!OnBindThread())
        QV_ASSERT_LOG_("IsEqualCurrentThread(m_bindThread->GetId())");
    m_dwLastRecvTime = get_tick_count64();
    // Every byte arriving from the lower transport counts toward the received total, including PDU
    // headers and control PDUs. OnRecvRTT2 reports this total to the peer.
    m_dwRecvTotal += data.GetPackageLength();
    // The reader buffers across calls, so a PDU split over several lower receives is parsed once
    // the rest arrives.
    m_reader.Append(data);
    // No self reference here: a server nobody holds yet has a count of 0, and
    // a release back to 0 would delete it. Deletion is always deferred to a
    // later timer or message, so the loop may run to its end.
    for (;;) {
        CTPPduReader::Pdu pdu;
        const CTPPduReader::Step step = m_reader.Next(pdu);
        if (step == CTPPduReader::NEED_MORE)
            return;
        // A bad type or a length above the maximum means the byte stream cannot be resynchronised.
        // The buffer is dropped and the connection ends.
        if (step == CTPPduReader::INVALID_TYPE || step == CTPPduReader::TOO_LONG) {
            m_reader.Clear();
            OnDisconnect(RV_ERROR_INVALID_STATE, transport);
            return;
        }
        bool stop = false;
        Dispatch(pdu, transport, stop);
        // Each PDU's payload belongs to this loop and is released after dispatch, so a sink must
        // copy anything it wants to keep.
        if (pdu.data)
            pdu.data->DestroyPackage();
        if (stop || m_status.load() == CS_IDLE)
            return;
    }
}

void CTPBase::Dispatch(CTPPduReader::Pdu& pdu, ITransport* transport, bool& stop) {
    // A view over the PDU's fixed part, passed to the handlers that decode it.
    CDataPackage fixed(pdu.fixedLen, pdu.fixed, 0, pdu.fixedLen);
    switch (pdu.type) {
    case TP_PDU_CONN_REQ:
        // A ConnReq on a client, a ConnResp on a server, or data before CS_OPEN all break to the
        // invalid-PDU path at the end.
        if (!m_bServer)
            break;
        // The id is fixed once the session is open: options read it from
        // other threads.
        if (pdu.dataLen > 0 && pdu.data && m_status.load() != CS_OPEN)
            m_multicastId = pdu.data->FlattenPackage();
        // Handling the ConnReq may change the connection's state, so the receive loop stops after
        // it.
        stop = true;
        OnRecvConnReq();
        return;
    case TP_PDU_CONN_RESP:
        if (m_bServer)
            break;
        OnRecvConnResp(fixed);
        return;
    case TP_PDU_DISCONN_REQ:
        stop = true;
        OnRecvDisconn(fixed);
        return;
    case TP_PDU_KEEPALIVE:
        OnRecvKeepAlive();
        return;
    case TP_PDU_DATA:
    case TP_PDU_LARGE_DATA:
        if (m_status.load() != CS_OPEN)
            break;
        if (!m_sink) {
            QV_LOG_WARN_THIS("can't get the sink,discard data, len =" << pdu.dataLen);
            return;
        }
        if (pdu.data) {
            m_sink->OnReceive(*pdu.data, this);
        } else {
            // A data PDU without payload still reaches the sink, as an empty package.
            CDataPackage empty;
            m_sink->OnReceive(empty, this);
        }
        return;
    case TP_PDU_RTT_REQ:
    case TP_PDU_RTT_RESP:
        OnRecvRTT(pdu.type, fixed);
        return;
    case TP_PDU_RTT2_REQ:
    case TP_PDU_RTT2_RESP:
        OnRecvRTT2(pdu.type, fixed);
        return;
    default:
        break;
    }
    stop = true;
    InvalidPdu(pdu.type, transport);
}

void CTPBase::InvalidPdu(BYTE type, ITransport* transport) {
    // The peer address is used only for the log line: its host name, or the IPv4 address as text
    // when there is no name.
    CNetAddress peer;
    if (transport)
        (void)transport->GetOption(TP_OPT_TRANSPORT_PEER_ADDR, &peer);
    QV_LOG_ERROR_THIS("Invalid PDU type, byType="
                      << static_cast<unsigned>(type) << ", status=" << m_status.load()
                      << ", dwDataLen=" << m_reader.PendingDataLen() << ", peer addr="
                      << (peer.GetHostName().empty() ? CNetAddress::IpAddr4BytesToString(peer.GetIpAddr())
                                                     : peer.GetHostName()));
    m_reader.Clear();
    OnDisconnect(RV_ERROR_INVALID_STATE, transport);
}

void CTPBase::OnRecvDisconn(CDataPackage& fixed) {
    CTPPduDisconnReq pdu;
    (void)pdu.DecodeFixLength(fixed);
    QV_LOG_INFO_THIS("reason=" << pdu.m_reason);
    (void)m_timer.Cancel();
    OnDisconnect(pdu.m_reason, m_lowerTransport.Get());
}

void CTPBase::OnRecvRTT(BYTE type, CDataPackage& fixed) {
    CTPPduRTT pdu(type);
    (void)pdu.DecodeFixLength(fixed);
    // A request is answered by echoing its tick. The answer is queued behind data (pastQueue
    // false) and is counted in the sent total as it leaves.
    if (type == TP_PDU_RTT_REQ) {
        CTPPduRTT resp(pdu.m_tick, TP_PDU_RTT_RESP);
        CDataPackage pkg(CTPPduBase::GetFixLength(TP_PDU_RTT_RESP));
        (void)resp.Encode(pkg);
        (void)SendControlPdu(pkg, false);
        return;
    }
    // The subtraction is unsigned, so the sample stays correct across a wrap of the tick counter.
    TakeRTTSample(get_tick_count() - pdu.m_tick);
}

void CTPBase::TakeRTTSample(DWORD sample) {
    const DWORD current = m_dwCurrentRTT.load();
    // sample > current is tested first, so current - sample cannot wrap. For example, with current
    // 50: a sample of 60 is taken, a sample of 35 (a fall of 15) is ignored, and a sample of 25 (a
    // fall of 25) is taken.
    if (sample > current || current - sample > 20) {
        m_dwCurrentRTT = sample;
        QV_LOG_INFO_THIS("dwCurrentRTT=" << sample);
    }
}

void CTPBase::OnRecvRTT2(BYTE type, CDataPackage& fixed) {
    CTPPduRTT2 pdu(type);
    (void)pdu.DecodeFixLength(fixed);
    if (type == TP_PDU_RTT2_REQ) {
        // The answer echoes the request's tick and adds this side's received byte total.
        CTPPduRTT2 resp(pdu.m_tick, m_dwRecvTotal, TP_PDU_RTT2_RESP);
        CDataPackage pkg(CTPPduBase::GetFixLength(TP_PDU_RTT2_RESP));
        (void)resp.Encode(pkg);
        (void)SendControlPdu(pkg, false);
        return;
    }
    OnRTT2Answer(pdu);
}

void CTPBase::OnRTT2Answer(const CTPPduRTT2& answer) {
    const DWORD peerTotal = answer.m_total;
    // Differences since the previous answer: the bytes sent here against the bytes the peer
    // reports having received.
    const DWORD dSent = m_dwSendTotal - m_dwRTT2SendMark;
    const DWORD dPeer = peerTotal - m_dwRTT2PeerRecvMark;
    const DWORD sample = get_tick_count() - answer.m_tick;
    const DWORD current = m_dwCurrentRTT.load();
    const DWORD diff = sample > current ? sample - current : current - sample;
    // Only an answer whose round trip is within 50 ms of the current RTT updates the rates. For
    // example, 1000 sent against 900 received gives a loss of 10; 200 sent recently against 180
    // received gives a recent loss of 10. The casts truncate.
    if (diff <= 50) {
        float loss = 0.0f;
        if (m_dwSendTotal > peerTotal)
            loss = static_cast<float>(m_dwSendTotal - peerTotal) / static_cast<float>(m_dwSendTotal) * 100.0f;
        float recent = 0.0f;
        if (dSent > dPeer)
            recent = static_cast<float>(dSent - dPeer) / static_cast<float>(dSent) * 100.0f;
        m_lossRate = static_cast<BYTE>(loss);
        m_recentLossRate = static_cast<BYTE>(recent);
    }
    // The marks move on every answer, including those whose rates were discarded, so the next
    // recent rate covers only the bytes after this answer.
    m_dwRTT2SendMark = m_dwSendTotal;
    m_dwRTT2PeerRecvMark = peerTotal;
}

int CTPBase::SendControlPdu(CDataPackage& pdu, bool pastQueue) {
    // Past the queue, the full length counts as sent even if part of it was queued by
    // SendStraight.
    if (pastQueue) {
        const DWORD len = pdu.GetPackageLength();
        const int rv = SendStraight(pdu);
        m_dwSendTotal += len;
        return rv;
    }
    // Counted by the flush, as the bytes leave.
    QueuePdu(pdu.DuplicatePackage());
    return SendData_i();
}

// ---- the server side of both transports --------------------------------------------

void CTPBase::OnConnectIndication(int /*result*/, ITransport* lower, IAcceptorConnectorId* /*id*/) {
    (void)m_timer.Schedule(this, CTimeValueWrapper(kConnReqWaitSec, 0), 1);
    // The lower transport is stored before it is opened, so a datagram delivered during
    // OpenWithSink already finds it.
    m_lowerTransport = lower;
    // Opened here: a UDP port hands over the first datagram right after.
    if (lower)
        (void)lower->OpenWithSink(this);
    m_status = CS_CONNECTED;
}

int CTPBase::SendConnResp(int result) {
    CTPPduConnResp pdu(result);
    CDataPackage pkg(CTPPduBase::GetFixLength(TP_PDU_CONN_RESP));
    (void)pdu.Encode(pkg);
    // The ConnResp must not wait behind the queue or the budget.
    const int rv = SendControlPdu(pkg, true);
    if (rv != RV_OK)
        QV_ASSERT_LOG_("RV_SUCCEEDED(rv)");
    return rv;
}

void CTPBase::DropIfUnheld() {
    // Raises the count and lowers it again: at a count of 0 the release reaches zero and starts
    // deletion, otherwise nothing changes.
    AddReference();
    ReleaseReference();
}

void CTPBase::OnSend(ITransport* /*transport*/) {
    QV_LOG_INFO_THIS("m_sink=" << static_cast<void*>(m_sink));
    // Only the handshake opens a session: a writable socket says nothing of it.
    (void)SendData_i();
    if (m_sink)
        m_sink->OnSend(this);
}

// ---- the keep-alive tick's shared steps --------------------------------------------

void CTPBase::KeepAliveStep(int64_t now) {
    const int64_t interval = m_keepAliveInterval.load();
    // With RTT2 on, a byte-count probe goes out whenever bytes were sent since the last answer. It
    // is repeated on each tick until an answer moves the mark. A quiet link gets a plain RTT probe
    // instead. Without RTT2, a keep-alive is sent after a full interval with nothing sent.
    if (m_bRTT2On.load()) {
        if (m_dwRTT2SendMark != m_dwSendTotal)
            (void)SendRTT2();
        else if (now >= m_dwLastSendTime + interval)
            (void)SendRTT();
    } else if (now >= m_dwLastSendTime + interval) {
        (void)SendKeepAlive();
    }
}

void CTPBase::StatsStep(int64_t now) {
    // For example, with a mark of 120000 and now at 120000, nothing is logged. At 120001 the line
    // shows the bytes sent and received since the last line, and the next line is due at 240001.
    if (now <= m_nextStatsTime)
        return;
    QV_LOG_INFO_THIS("send=" << m_dwSendTotal - m_statsSendMark << ", recv="
                             << m_dwRecvTotal - m_statsRecvMark << ", total send=" << m_dwSendTotal
                             << ", total recv=" << m_dwRecvTotal << ", cur=" << now
                             << ", last send=" << m_dwLastSendTime << ", last recvtime=" << m_dwLastRecvTime);
    m_statsSendMark = m_dwSendTotal;
    m_statsRecvMark = m_dwRecvTotal;
    m_nextStatsTime = now + kStatsIntervalMs;
}

void CTPBase::DropIdle(int64_t now) {
    QV_LOG_INFO_THIS("dwCurrent - m_dwLastRecvTime = " << now - m_dwLastRecvTime);
    // The session ends with RV_NET_ERROR_CONNECTION_LOST, and the sink is told.
    EndSession(RV_NET_ERROR_CONNECTION_LOST, true);
}

void CTPBase::EndSession(int reason, bool tellSink) {
    (void)m_timer.Cancel();
    if (m_lowerTransport)
        (void)m_lowerTransport->Disconnect(RV_NET_ERROR_CONNECTION_LOST);
    // The sink is taken and m_sink cleared before the callback, so anything the sink calls during
    // OnDisconnect finds the connection idle and without a sink.
    ITransportSink* sink = m_sink;
    m_status = CS_IDLE;
    m_sink = nullptr;
    if (sink && tellSink)
        sink->OnDisconnect(reason, this);
}

int CTPBase::ClosePeerDisconn(CDataPackage& fixed) {
    CTPPduDisconnReq pdu;
    (void)pdu.DecodeFixLength(fixed);
    QV_LOG_INFO_THIS("Normal disconnect, aReason = " << pdu.m_reason);
    // The status and the sink are left as they are. The returned reason lets the subclass decide
    // what the user hears.
    if (m_lowerTransport)
        (void)m_lowerTransport->Disconnect(0);
    (void)m_timer.Cancel();
    return pdu.m_reason;
}

void CTPBase::ConnReqWaitOver() {
    QV_LOG_INFO_THIS("no ConnReq, ref=" << GetReference() << " m_status=" << m_status.load());
    // Only logs when the count is not 0. DropIfUnheld then deletes nothing.
    if (GetReference() != 0)
        QV_ASSERT_LOG_("GetReference() == 0");
    m_status = CS_IDLE;
    DropIfUnheld();
}

// ---- options -----------------------------------------------------------------------

int CTPBase::SetOption(DWORD optionId, void* arg) {
    switch (optionId) {
    case TP_OPT_BIND_THREAD:
        if (!arg)
            return RV_ERROR_INVALID_ARG;
        return Rebind(*static_cast<CBindThreadOptParam*>(arg));
    case TP_OPT_KEEPALIVE_INTERVAL:
    case TP_OPT_BANDWIDTH:
    case TP_OPT_RTT2: {
        if (!arg)
            return RV_ERROR_INVALID_ARG;
        // Each option is read at its own width: the keep-alive interval as a WORD of seconds, the
        // bandwidth as a DWORD of bytes per second, and RTT2 as a BYTE flag.
        DWORD value = 0;
        if (optionId == TP_OPT_KEEPALIVE_INTERVAL)
            value = *static_cast<WORD*>(arg);
        else if (optionId == TP_OPT_BANDWIDTH)
            value = *static_cast<DWORD*>(arg);
        else
            value = *static_cast<BYTE*>(arg);
        if (OnBindThread())
            return SetOptionHere(optionId, value);
        // Timers and the send queue belong to the bound thread.
        CThreadWrapper* thread = m_bindThread.load();
        IMsgQueue* queue = thread ? thread->GetMsgQueue() : nullptr;
        if (!queue)
            return RV_ERROR_NOT_AVAILABLE;
        // The result is the post's, not the setting's. The value is applied later on the bound
        // thread by CTPSetOptionMsg.
        return queue->Post(new CTPSetOptionMsg(this, optionId, value), MP_NORMAL);
    }
    default:
        // Every other option belongs to the lower transport, and fails with RV_ERROR_INVALID_STATE
        // until one exists.
        if (!m_lowerTransport)
            return RV_ERROR_INVALID_STATE;
        return m_lowerTransport->SetOption(optionId, arg);
    }
}

int CTPBase::SetOptionHere(DWORD optionId, DWORD value) {
    switch (optionId) {
    case TP_OPT_KEEPALIVE_INTERVAL:
        QV_LOG_INFO_THIS("new keepalive interval=" << value);
        // Seconds are stored as ms in 32 bits. The timer is restarted only in CS_CONNECTED; other
        // states pick up the new value at their next scheduling.
        m_keepAliveInterval = value * 1000;
        if (m_status.load() == CS_CONNECTED) {
            (void)m_timer.Cancel();
            (void)m_timer.Schedule(this, CTimeValueWrapper(value > 0 ? value : 1, 0));
        }
        return RV_OK;
    case TP_OPT_BANDWIDTH:
        // The current second's budget is reset too, so the new limit applies at once. Setting
        // kUnlimited stops the per-second tick.
        m_bandwidth = m_budgetLeft = value;
        if (value == kUnlimited)
            (void)m_budgetTimer.Cancel();
        else
            (void)m_budgetTimer.Schedule(this, CTimeValueWrapper(1, 0));
        return RV_OK;
    case TP_OPT_RTT2:
        m_bRTT2On = value != 0;
        return RV_OK;
    default:
        return RV_ERROR_INVALID_ARG;
    }
}

int CTPBase::GetOption(DWORD optionId, void* arg) {
    if (!arg)
        return RV_ERROR_INVALID_ARG;
    switch (optionId) {
    case TP_OPT_TRANSPORT_TRAN_TYPE:
        *static_cast<DWORD*>(arg) = m_connType;
        return RV_OK;
    case TP_OPT_KEEPALIVE_INTERVAL:
        *static_cast<WORD*>(arg) = static_cast<WORD>(m_keepAliveInterval.load() / 1000);
        return RV_OK;
    case TP_OPT_LB_STRATEGY:
        *static_cast<DWORD*>(arg) = m_lbStrategy.load();
        return RV_OK;
    case TP_OPT_MULTICAST_ID:
        *static_cast<std::string*>(arg) = m_multicastId;
        return RV_OK;
    case TP_OPT_CURRENT_RTT:
        *static_cast<DWORD*>(arg) = m_dwCurrentRTT.load();
        return RV_OK;
    case TP_OPT_1025:
        return RV_ERROR_NOT_IMPLEMENTED;
    case TP_OPT_LOSS_RATE:
        // The loss rates come only from RTT2 answers, so they are refused while RTT2 is off.
        if (!m_bRTT2On.load())
            return RV_ERROR_NOT_OPEN;
        *static_cast<DWORD*>(arg) = m_lossRate.load();
        return RV_OK;
    case TP_OPT_RECENT_LOSS_RATE:
        if (!m_bRTT2On.load())
            return RV_ERROR_NOT_OPEN;
        *static_cast<DWORD*>(arg) = m_recentLossRate.load();
        return RV_OK;
    default:
        if (!m_lowerTransport)
            return RV_ERROR_INVALID_STATE;
        return m_lowerTransport->GetOption(optionId, arg);
    }
}

int CTPBase::Rebind(CBindThreadOptParam& param) {
    if (m_status.load() != CS_OPEN) {
        QV_LOG_WARN_THIS("status is not OK! status=" << m_status.load());
        return RV_ERROR_NOT_OPEN;
    }
    if (!m_lowerTransport)
        return RV_ERROR_INVALID_STATE;
    CThreadWrapper* old = m_bindThread.load();
    // A null or unchanged thread moves only the lower transport; this connection's timers stay
    // where they are.
    if (!param.m_thread || param.m_thread == old)
        return m_lowerTransport->SetOption(TP_OPT_BIND_THREAD, &param);
    // Both timers move: cancelled and unbound here, scheduled again by a
    // message that runs on the new thread with the lower transport's move.
    const bool keepAlive = m_timer.IsScheduled();
    (void)m_timer.Reset();
    (void)m_budgetTimer.Reset();
    m_bindThread = param.m_thread;
    auto* msg = new CTPScheduleTimerMsg(this);
    // The message travels with the lower transport's move and runs on the new thread.
    param.AddMsg(msg);
    const int rv = m_lowerTransport->SetOption(TP_OPT_BIND_THREAD, &param);
    if (rv != RV_OK) {
        // Not moved: take the message back and keep running here.
        auto it = std::find(param.m_msgs.begin(), param.m_msgs.end(), msg);
        if (it != param.m_msgs.end()) {
            param.m_msgs.erase(it);
            msg->OnDestory();
        }
        m_bindThread = old;
        if (keepAlive)
            ScheduleKeepAliveTimer();
        if (m_bandwidth != kUnlimited)
            (void)m_budgetTimer.Schedule(this, CTimeValueWrapper(1, 0));
    }
    return rv;
}

int CTPScheduleTimerMsg::OnMsgHandled() {
    CTPBase* conn = m_conn.Get();
    // The connection may have closed or been released while the message was in flight; then no
    // timer is started.
    if (!conn || conn->m_status.load() != CS_OPEN)
        return RV_OK;
    conn->ScheduleKeepAliveTimer();
    if (conn->m_bandwidth != CTPBase::kUnlimited)
        (void)conn->m_budgetTimer.Schedule(conn, CTimeValueWrapper(1, 0));
    return RV_OK;
}

int CTPSetOptionMsg::OnMsgHandled() {
    if (!m_conn)
        return RV_OK;
    // Rebuilds the argument at the width SetOption reads for each option: WORD for the keep-alive
    // interval and the UDP packet size and wait, BYTE for RTT2 and the ordered flag, DWORD
    // otherwise.
    switch (m_optionId) {
    case TP_OPT_KEEPALIVE_INTERVAL:
    case TP_OPT_UDP_MAX_PACK_SIZE:
    case TP_OPT_UDP_CHANNEL_MAX_WAIT: {
        WORD v = static_cast<WORD>(m_value);
        // Now on the bound thread, so SetOption applies the value directly instead of posting
        // again.
        return m_conn->SetOption(m_optionId, &v);
    }
    case TP_OPT_RTT2:
    case TP_OPT_UDP_CHANNEL_ORDERED: {
        BYTE v = static_cast<BYTE>(m_value);
        return m_conn->SetOption(m_optionId, &v);
    }
    default: {
        DWORD v = m_value;
        return m_conn->SetOption(m_optionId, &v);
    }
    }
}
