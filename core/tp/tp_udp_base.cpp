// TP over UDP: delivery kinds, the datagram dispatcher, probes and options.
#include "core/tp/tp_udp_base.h"

#include <algorithm>

#include "core/base/log/log_wrapper.h"
#include "core/base/loop/thread_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/time_value.h"
#include "core/net/net_address.h"

// Counts live instances: each constructor increments it and each destructor decrements it, logging
// an assertion instead of wrapping when it is already zero.
std::atomic<DWORD> CTPUdpBase::s_udp_num{0};

namespace {

// Each caller encodes one PDU into the package made here, passes it to the lower transport or a
// send buffer, and then calls DestroyPackage on it.
CDataPackage* NewPdu(DWORD headerLen) {
    return new CDataPackage(headerLen, nullptr, CDataPackage::DUPLICATED);
}

} // namespace

// m_nextRTT2Time starts 60 s ahead, so OnRTT2Answer ignores every RTT2 answer during the first
// minute.
CTPUdpBase::CTPUdpBase(CThreadWrapper* thread, const std::string& multicastId, BYTE isServer)
    : CTPBase(thread, multicastId, isServer), m_send_buffer(kSendWindow, this), m_recv_buffer(this),
      m_send_bufferrtt(this), m_recv_bufferrtt(this), m_nextRTT2Time(get_tick_count64() + 60000) {
    m_connType = kTPConnTypeUdp;
    m_bRTT2On = true;
    m_recv_bufferrtt.SetMaxWait(1000);
    // Per the note in SendReliableData, the stream buffer sends a queued PDU at once unless
    // kSendBurst worth of PDUs is already in flight.
    m_send_buffer.SetSendLimit(kSendBurst);
    const DWORD n = ++s_udp_num;
    QV_LOG_INFO_THIS("m_send_bufferrtt=" << static_cast<void*>(&m_send_bufferrtt)
                                         << ", m_recv_bufferrtt=" << static_cast<void*>(&m_recv_bufferrtt)
                                         << ",m_send_buffer=" << static_cast<void*>(&m_send_buffer)
                                         << ", m_recv_buffer=" << static_cast<void*>(&m_recv_buffer)
                                         << ",s_udp_num=" << n);
}

// The buffers are cleared after the count is updated, channel buffers first, then the stream
// buffers.
CTPUdpBase::~CTPUdpBase() {
    DWORD n = s_udp_num.load();
    if (n == 0)
        QV_ASSERT_LOG_("s_udp_num > 0");
    else
        n = --s_udp_num;
    QV_LOG_INFO_THIS("s_udp_num=" << n);
    m_recv_bufferrtt.Clear();
    m_send_bufferrtt.Clear();
    m_recv_buffer.Clear();
    m_send_buffer.Clear();
}

// A lower result of RV_ERROR_NOT_INITIALIZED sets m_lowerGone. The next KeepAliveTick then ends
// the session instead of waiting for the idle timeout. Every other result is only passed back to
// the caller.
int CTPUdpBase::SendToLower(CDataPackage& pdu) {
    if (!m_lowerTransport)
        return RV_ERROR_INVALID_STATE;
    const int rv = m_lowerTransport->SendData(pdu);
    if (rv == RV_ERROR_NOT_INITIALIZED)
        m_lowerGone = true;
    return rv;
}

// ---- sending -----------------------------------------------------------------------

int CTPUdpBase::SendData(CDataPackage& data) {
    // Empty data is refused as RV_ERROR_NOT_OPEN, and the length must be strictly below
    // m_nMaxPackSize. The caller's read pointer moves past all of it whatever the lower transport
    // answers. m_dwSendTotal counts the encoded size, header included, which is the total RTT2
    // later compares with the peer's.
    const DWORD len = data.GetPackageLength();
    if (len == 0)
        return RV_ERROR_NOT_OPEN;
    if (len >= m_nMaxPackSize.load()) {
        QV_ASSERT_LOG_("dwLen < m_nMaxPackSize");
        return RV_ERROR_INVALID_ARG;
    }
    CTPPduData pdu(&data, len);
    CDataPackage* pkg = NewPdu(pdu.GetFixLength());
    (void)pdu.Encode(*pkg);
    (void)data.AdvancePackageReadPtr(len);
    m_dwSendTotal += pkg->GetPackageLength();
    const int rv = SendToLower(*pkg);
    pkg->DestroyPackage();
    return rv;
}

int CTPUdpBase::SendDataByUDP(CDataPackage& data, DataFlag flag, int ttl, BYTE channel) {
    // Plain sends and any send with ttl 0 take the unreliable path. DF_RELIABLE goes to the
    // ordered stream. Any other flag needs a nonzero channel.
    if (flag != DF_PLAIN && ttl != 0) {
        if (flag == DF_RELIABLE)
            return SendReliableData(data);
        if (channel == 0) {
            QV_ASSERT_LOG_("byChannelID > 0");
            return RV_ERROR_FAILURE;
        }
        return SendReliableData(data, ttl, channel);
    }
    // Here an oversize length is only logged. SendData then refuses any length at or above the
    // limit.
    if (data.GetPackageLength() > m_nMaxPackSize.load())
        QV_ASSERT_LOG_("inData.GetPackageLength() <= m_nMaxPackSize");
    return SendData(data);
}

// The window is checked only before splitting, so one large message can take the buffer past
// kSendWindow. When the window is full, m_bWantOnSend is set so that the ACK path later calls
// OnSend.
int CTPUdpBase::SendReliableData(CDataPackage& data) {
    if (m_status.load() != CS_OPEN)
        return RV_ERROR_NOT_OPEN;
    if (m_send_buffer.GetCurrentBuffer() >= kSendWindow) {
        m_bWantOnSend = true;
        return RV_ERROR_PARTIAL_DATA;
    }
    const DWORD total = data.GetPackageLength();
    const DWORD piece = m_nMaxPackSize.load();
    // The work is done on a duplicate, so the caller's package is advanced only after every piece
    // is queued.
    CDataPackage* rest = data.DuplicatePackage();
    bool first = true;
    while (rest && rest->GetPackageLength() > 0) {
        CDataPackage* part = rest;
        // Example with piece 1000 and total 2500: the pieces are 1000 bytes as SPLIT_FIRST
        // carrying 2500, then 1000 and 500 as RUDP_DATA, on three consecutive sequence numbers. A
        // message that fits in one piece goes out as a single RUDP_DATA.
        rest = part->GetPackageLength() > piece ? part->Disjoint(piece) : nullptr;
        CDataPackage* pkg;
        const DWORD seq = m_nextSeq++;
        if (first && rest) {
            CTPPduRUDPDataSplitFirst pdu(total, seq, *part);
            pkg = NewPdu(CTPPduBase::GetFixLength(TP_PDU_RUDP_DATA_SPLIT_FIRST));
            (void)pdu.Encode(*pkg);
        } else {
            CTPPduRUDPData pdu(seq, *part);
            pkg = NewPdu(CTPPduBase::GetFixLength(TP_PDU_RUDP_DATA));
            (void)pdu.Encode(*pkg);
        }
        first = false;
        part->DestroyPackage();
        // Sent at once unless a burst's worth is in flight; a lost datagram is
        // resent from the buffer, so the send result does not matter.
        (void)m_send_buffer.QueueData(*pkg, seq);
        pkg->DestroyPackage();
    }
    if (rest)
        rest->DestroyPackage();
    // m_sendBufferBytes mirrors the buffer fill that GetOption reports for
    // TP_OPT_UDP_SEND_BUFFER_BYTES.
    m_sendBufferBytes = m_send_buffer.GetCurrentBuffer();
    (void)data.AdvancePackageReadPtr(total);
    return RV_OK;
}

// Each channel keeps its own sequence in m_channelSeqs, and new slots start at 0. A channel's
// sequence advances only after its PDU has been added to m_send_bufferrtt with its ttl, so an
// oversize refusal uses no number.
int CTPUdpBase::SendReliableData(CDataPackage& data, int ttl, BYTE channel) {
    // After SendDisconn the ring is gone: the channel is closed as the stream is.
    if (m_status.load() == CS_IDLE)
        return RV_ERROR_NOT_OPEN;
    if (m_channelSeqs.size() <= channel)
        m_channelSeqs.resize(static_cast<size_t>(channel) + 1, 0);
    if (data.GetPackageLength() > m_nMaxPackSize.load()) {
        QV_ASSERT_LOG_("dwLen <=m_nMaxPackSize");
        return RV_ERROR_INVALID_ARG;
    }
    const DWORD seq = m_channelSeqs[channel];
    CTPPduRUDPChannelData pdu(seq, channel, data);
    CDataPackage* pkg = NewPdu(CTPPduBase::GetFixLength(TP_PDU_RUDP_CHANNEL_DATA));
    (void)pdu.Encode(*pkg);
    m_dwSendTotal += pkg->GetPackageLength();
    (void)m_send_bufferrtt.AddData(*pkg, seq, ttl, channel);
    (void)SendToLower(*pkg);
    pkg->DestroyPackage();
    ++m_channelSeqs[channel];
    return RV_OK;
}

// The lower result is ignored and RV_OK is returned whenever the session is not idle.
int CTPUdpBase::SendPduData(CDataPackage& pdu) {
    if (m_status.load() == CS_IDLE)
        return RV_ERROR_NOT_OPEN;
    m_dwSendTotal += pdu.GetPackageLength();
    (void)SendToLower(pdu);
    return RV_OK;
}

void CTPUdpBase::DeliverToSink(CDataPackage& data) {
    if (m_sink)
        m_sink->OnReceive(data, m_lowerTransport.Get());
}

int CTPUdpBase::SendRTT2() {
    if (m_status.load() != CS_OPEN)
        return RV_ERROR_FAILURE;
    // The PDU carries the send total from before this request. The fixed 9 is added only after the
    // send.
    CTPPduRTT2 pdu(get_tick_count(), m_dwSendTotal, TP_PDU_RTT2_REQ);
    CDataPackage pkg(CTPPduBase::GetFixLength(TP_PDU_RTT2_REQ));
    (void)pdu.Encode(pkg);
    (void)SendToLower(pkg);
    m_dwSendTotal += 9;
    return RV_OK;
}

int CTPUdpBase::SendDisconn(int reason) {
    QV_LOG_INFO_THIS("aReason=" << reason);
    if (m_status.load() == CS_IDLE)
        return RV_ERROR_NOT_OPEN;
    // The status is set to idle before anything is sent, so a second call returns
    // RV_ERROR_NOT_OPEN and sends nothing.
    m_status = CS_IDLE;
    CTPPduDisconnReq pdu(reason);
    CDataPackage pkg(CTPPduBase::GetFixLength(TP_PDU_DISCONN_REQ));
    (void)pdu.Encode(pkg);
    // Datagrams may be lost: the same PDU goes five times.
    for (int i = 0; i < 5; ++i) {
        // Saving the read pointer and rewinding to it makes each of the five sends read the same
        // encoded bytes again.
        pkg.SavePackageReadPtr();
        (void)SendToLower(pkg);
        pkg.RewindPackage(TRUE);
    }
    // Both reliable buffers are emptied, so nothing queued is sent again after the disconnect.
    m_send_buffer.Clear();
    m_send_bufferrtt.Clear();
    m_sendBufferBytes = 0;
    return RV_OK;
}

void CTPUdpBase::KeepAliveTick(bool client) {
    if (m_status.load() != CS_OPEN)
        return;
    const int64_t now = get_tick_count64();
    if (m_lowerGone) {
        // The lower transport left its port (a stopped listener): sends go
        // nowhere, so the session ends here rather than after 120 s.
        QV_LOG_WARN_THIS("lower transport gone");
        EndSession(RV_NET_ERROR_CONNECTION_LOST, true);
        return;
    }
    // The send snapshot changes only when an RTT2 answer passes the 60-s gate. Each SendRTT2 also
    // raises m_dwSendTotal, so after any traffic an RTT2 request goes out on every tick until an
    // accepted answer refreshes the snapshot.
    const int64_t interval = m_keepAliveInterval.load();
    if (m_bRTT2On.load()) {
        if (m_dwSendTotal != m_rtt2SendSnap) {
            (void)SendRTT2();
        } else if (now >= m_dwLastSendTime + interval) {
            if (client)
                m_recentLossRate = 0;
            (void)SendRTT();
        }
    } else if (now >= m_dwLastSendTime + interval) {
        (void)SendKeepAlive();
    }
    StatsStep(now);
    // A client is dropped only once it has received something and then stays silent longer than
    // kIdleDropMs. A server measures from m_dwLastRecvTime as it stands.
    const bool silent = client ? (m_dwLastRecvTime != 0 && now - m_dwLastRecvTime > kIdleDropMs)
                               : now >= m_dwLastRecvTime + kIdleDropMs;
    if (!silent)
        return;
    QV_LOG_INFO_THIS("dwCurrent - m_dwLastRecvTime = " << now - m_dwLastRecvTime);
    (void)SendDisconn(RV_ERROR_TIMEOUT);
    EndSession(RV_NET_ERROR_CONNECTION_LOST, true);
}

// ---- options -------------------------------------------------------------------------

int CTPUdpBase::SetOption(DWORD optionId, void* arg) {
    // Only these three options are handled here; all others go to CTPBase.
    // TP_OPT_UDP_CHANNEL_ORDERED reads a BYTE and the other two read a WORD.
    if (optionId != TP_OPT_UDP_MAX_PACK_SIZE && optionId != TP_OPT_UDP_CHANNEL_MAX_WAIT &&
        optionId != TP_OPT_UDP_CHANNEL_ORDERED)
        return CTPBase::SetOption(optionId, arg);
    if (!arg)
        return RV_ERROR_INVALID_ARG;
    const DWORD value =
        optionId == TP_OPT_UDP_CHANNEL_ORDERED ? *static_cast<BYTE*>(arg) : *static_cast<WORD*>(arg);
    // Off the bound thread, the value is posted as a CTPSetOptionMsg and Post's result is
    // returned, so the option takes effect later. Without a thread or queue the result is
    // RV_ERROR_NOT_AVAILABLE.
    if (!OnBindThread()) {
        // The buffers belong to the bound thread.
        CThreadWrapper* thread = m_bindThread.load();
        IMsgQueue* queue = thread ? thread->GetMsgQueue() : nullptr;
        return queue ? queue->Post(new CTPSetOptionMsg(this, optionId, value), MP_NORMAL)
                     : RV_ERROR_NOT_AVAILABLE;
    }
    // The maximum packet size is clamped to kMaxPackSize.
    if (optionId == TP_OPT_UDP_MAX_PACK_SIZE)
        m_nMaxPackSize = static_cast<WORD>(std::min<DWORD>(value, kMaxPackSize));
    else if (optionId == TP_OPT_UDP_CHANNEL_MAX_WAIT)
        m_recv_bufferrtt.SetMaxWait(value);
    else
        m_recv_bufferrtt.SetOrdered(value != 0);
    return RV_OK;
}

int CTPUdpBase::GetOption(DWORD optionId, void* arg) {
    if (optionId == TP_OPT_UDP_SEND_BUFFER_BYTES) {
        if (!arg)
            return RV_ERROR_INVALID_ARG;
        *static_cast<DWORD*>(arg) = m_sendBufferBytes.load();
        return RV_OK;
    }
    return CTPBase::GetOption(optionId, arg);
}

// ---- receiving -----------------------------------------------------------------------

void CTPUdpBase::InvalidUdpPdu(BYTE type, DWORD dataLen, ITransport* transport, bool sendDisconn) {
    // The peer address is logged as a host name when it has one, else as its IPv4 address. Then
    // the disconnect PDU is optionally sent, and OnDisconnect closes the lower transport and tells
    // the sink.
    CNetAddress peer;
    if (transport)
        (void)transport->GetOption(TP_OPT_TRANSPORT_PEER_ADDR, &peer);
    QV_LOG_ERROR_THIS("Invalid PDU type,byType="
                      << static_cast<unsigned>(type) << ", status=" << m_status.load()
                      << ", dwDataLen=" << dataLen << ", peer addr="
                      << (peer.GetHostName().empty() ? CNetAddress::IpAddr4BytesToString(peer.GetIpAddr())
                                                     : peer.GetHostName()));
    if (sendDisconn)
        (void)SendDisconn(0);
    OnDisconnect(RV_ERROR_INVALID_STATE, transport);
}

// Each PDU in the datagram is a type byte, then a fixed part of GetFixLength(type) minus one
// bytes, then a variable part whose length comes from that fixed part. PDUs are handled in order
// until the datagram is used up, an invalid one stops the loop, or the session goes idle.
void CTPUdpBase::OnReceive(CDataPackage& data, ITransport* transport) {
    if (!OnBindThread())
        QV_ASSERT_LOG_("IsEqualCurrentThread(m_bindThread->GetId())");
    m_dwLastRecvTime = get_tick_count64();
    m_dwRecvTotal += data.GetPackageLength();
    // One datagram holds whole PDUs: cut them from a flat copy of it.
    const std::string bytes = data.FlattenPackage();
    // acc reads the flat copy. Variable parts are wrapped at bytes.size() minus left, which is
    // acc's read position.
    CDataPackage acc(static_cast<DWORD>(bytes.size()), bytes.data(), 0, static_cast<DWORD>(bytes.size()));
    while (acc.GetPackageLength() > 0) {
        BYTE type = 0;
        acc.Read(&type, 1);
        const DWORD fixLen = CTPPduBase::GetFixLength(type);
        // A type with no known fixed length disconnects without sending a disconnect PDU.
        if (fixLen == 0) {
            QV_LOG_ERROR_THIS("invalid pdu type=" << static_cast<unsigned>(type));
            OnDisconnect(RV_ERROR_INVALID_STATE, transport);
            return;
        }
        const bool dataKind = type == TP_PDU_DATA || type == TP_PDU_LARGE_DATA ||
                              (type >= TP_PDU_RUDP_DATA && type <= TP_PDU_ACK) ||
                              type == TP_PDU_RUDP_CHANNEL_DATA ||
                              type == TP_PDU_RUDP_CHANNEL_DATA_SPLIT_FIRST;
        // A data, ACK or NACK PDU before the session is open makes this side send a disconnect to
        // the peer.
        if (dataKind && m_status.load() != CS_OPEN) {
            QV_ASSERT_LOG_("FALSE");
            InvalidUdpPdu(type, 0, transport, true);
            return;
        }
        // A CONN_REQ reaching a client, a CONN_RESP reaching a server, or a fixed part cut short
        // by the end of the datagram is rejected without a disconnect PDU.
        if ((type == TP_PDU_CONN_REQ && !m_bServer) || (type == TP_PDU_CONN_RESP && m_bServer) ||
            acc.GetPackageLength() < fixLen - 1) {
            InvalidUdpPdu(type, 0, transport, false);
            return;
        }
        BYTE fixedBytes[12] = {};
        acc.Read(fixedBytes, fixLen - 1);
        CDataPackage fixed(fixLen - 1, fixedBytes, 0, fixLen - 1);
        const DWORD left = acc.GetPackageLength();
        // The variable part's length, as its fixed part announces it.
        DWORD varLen = 0;
        // Examples: DATA with fixed byte 5 carries 5 bytes. LARGE_DATA reads bytes 0..3
        // little-endian, so 00 01 00 00 gives 256. RUDP kinds read bytes 4..5 little-endian. NACK
        // with 3 in byte 1 gives 12 bytes. Other types have no variable part.
        switch (type) {
        case TP_PDU_CONN_REQ:
        case TP_PDU_DATA:
            varLen = fixedBytes[0];
            break;
        case TP_PDU_LARGE_DATA:
            varLen = static_cast<DWORD>(fixedBytes[0]) | static_cast<DWORD>(fixedBytes[1]) << 8 |
                     static_cast<DWORD>(fixedBytes[2]) << 16 | static_cast<DWORD>(fixedBytes[3]) << 24;
            break;
        case TP_PDU_RUDP_DATA:
        case TP_PDU_RUDP_DATA_SPLIT_FIRST:
        case TP_PDU_RUDP_CHANNEL_DATA:
        case TP_PDU_RUDP_CHANNEL_DATA_SPLIT_FIRST:
            varLen = static_cast<DWORD>(fixedBytes[4]) | static_cast<DWORD>(fixedBytes[5]) << 8;
            break;
        case TP_PDU_NACK:
            varLen = 4u * fixedBytes[1];
            break;
        default:
            break;
        }
        // A length running past the datagram is a forged or broken PDU.
        if (varLen > left) {
            InvalidUdpPdu(type, varLen, transport, false);
            return;
        }
        CDataPackage var(varLen, bytes.data() + (bytes.size() - left), 0, varLen);
        (void)acc.AdvancePackageReadPtr(varLen);
        switch (type) {
        case TP_PDU_CONN_REQ:
            // The multicast id is taken from a CONN_REQ only while the session is not yet open.
            // Both CONN_REQ and DISCONN_REQ stop the loop, so PDUs after them in the datagram are
            // not read.
            if (varLen > 0 && m_status.load() != CS_OPEN)
                m_multicastId.assign(bytes.data() + (bytes.size() - left), varLen);
            OnRecvConnReq();
            return;
        case TP_PDU_CONN_RESP:
            OnRecvConnResp(fixed);
            break;
        case TP_PDU_DISCONN_REQ:
            OnRecvDisconn(fixed);
            return;
        case TP_PDU_KEEPALIVE:
            OnRecvKeepAlive();
            break;
        case TP_PDU_RTT_REQ:
        case TP_PDU_RTT_RESP:
            OnRecvRTT(type, fixed);
            break;
        case TP_PDU_RTT2_REQ:
        case TP_PDU_RTT2_RESP:
            OnRecvRTT2(type, fixed);
            break;
        case TP_PDU_DATA:
        case TP_PDU_LARGE_DATA:
            if (m_sink)
                m_sink->OnReceive(var, this);
            else
                QV_LOG_WARN_THIS("can't get the sink,discard data, len =" << varLen);
            break;
        case TP_PDU_RUDP_DATA:
        case TP_PDU_RUDP_DATA_SPLIT_FIRST: {
            CTPPduRUDPData* pdu =
                type == TP_PDU_RUDP_DATA ? new CTPPduRUDPData(type) : new CTPPduRUDPDataSplitFirst();
            (void)pdu->DecodeFixLength(fixed);
            pdu->SetData(var);
            (void)m_recv_buffer.RecvData(pdu);
            break;
        }
        case TP_PDU_NACK:
        case TP_PDU_ACK: {
            CTPPduNACK pdu(type);
            (void)pdu.DecodeFixLength(fixed);
            (void)pdu.DecodeOther(var);
            // A nonzero channel goes to the channel send buffer. Otherwise the stream buffer takes
            // the ACK, and OnSend fires once, only if Ack reports the buffer below its limit and a
            // send was refused for a full window.
            if (pdu.m_channel) {
                (void)m_send_bufferrtt.Ack(&pdu);
                break;
            }
            const bool below = m_send_buffer.Ack(&pdu);
            m_sendBufferBytes = m_send_buffer.GetCurrentBuffer();
            if (below && m_bWantOnSend && m_sink) {
                m_bWantOnSend = false;
                m_sink->OnSend(this);
            }
            break;
        }
        case TP_PDU_RUDP_CHANNEL_DATA:
        case TP_PDU_RUDP_CHANNEL_DATA_SPLIT_FIRST: {
            if (type == TP_PDU_RUDP_CHANNEL_DATA) {
                CTPPduRUDPChannelData pdu(type);
                (void)pdu.DecodeFixLength(fixed);
                pdu.SetData(var);
                (void)m_recv_bufferrtt.RecvData(&pdu);
            } else {
                CTPPduRUDPChannelDataSplitFirst pdu;
                (void)pdu.DecodeFixLength(fixed);
                pdu.SetData(var);
                (void)m_recv_bufferrtt.RecvData(&pdu);
            }
            break;
        }
        default:
            break;
        }
        // A sink may close the session inside a delivery.
        if (m_status.load() == CS_IDLE)
            return;
    }
}

// A server ignores the PDU while CS_CONNECTED, and a client ignores it once idle. The status goes
// idle before the sink hears, so the sink's sends are refused.
void CTPUdpBase::OnRecvDisconn(CDataPackage& fixed) {
    const int status = m_status.load();
    if (m_bServer ? status == CS_CONNECTED : status == CS_IDLE)
        return;
    const int reason = ClosePeerDisconn(fixed);
    m_status = CS_IDLE;
    ITransportSink* sink = m_sink;
    if (sink)
        sink->OnDisconnect(reason, this);
}

// There is no state check here, so a second call closes the lower transport again and tells the
// sink again.
void CTPUdpBase::OnDisconnect(int reason, ITransport* /*transport*/) {
    QV_LOG_INFO_THIS("aReason=" << reason << ", m_status=" << m_status.load());
    if (m_lowerTransport)
        (void)m_lowerTransport->Disconnect(0);
    (void)m_timer.Cancel();
    m_status = CS_IDLE;
    ITransportSink* sink = m_sink;
    if (sink)
        sink->OnDisconnect(reason, this);
}

// pastQueue is unused; the PDU goes straight to the lower transport.
int CTPUdpBase::SendControlPdu(CDataPackage& pdu, bool /*pastQueue*/) {
    if (!m_lowerTransport)
        return RV_ERROR_INVALID_STATE;
    m_dwSendTotal += pdu.GetPackageLength();
    return SendToLower(pdu);
}

void CTPUdpBase::OnRTT2Answer(const CTPPduRTT2& pdu) {
    const int64_t now = get_tick_count64();
    // Answers are used at most once per 60 s; the ones in between are dropped.
    if (now < m_nextRTT2Time)
        return;
    // Unsigned subtraction keeps the sample right across a wrap of the 32-bit tick.
    const DWORD sample = get_tick_count() - pdu.m_tick;
    const DWORD previous = m_dwCurrentRTT.load();
    const DWORD peerRecv = pdu.m_total;
    const DWORD sent = m_dwSendTotal;
    m_nextRTT2Time = now + 60000;
    m_dwCurrentRTT = sample;
    BYTE loss = 0;
    // Overall loss example: 10000 bytes sent and 9000 received by the peer gives 10. A peer total
    // at or above the send total gives 0.
    if (peerRecv < sent)
        loss = static_cast<BYTE>(static_cast<float>(sent - peerRecv) / static_cast<float>(sent) * 100.0f);
    // Interval example: snapshots 8000 sent and 7500 received, totals 10000 and 9000, so intervals
    // 2000 and 1500 give 25. Under 40960 bytes sent, the smaller of 10 and 25 is kept, here 10; at
    // or above it, 25 is kept.
    const DWORD sentInterval = sent - m_rtt2SendSnap;
    const DWORD recvInterval = peerRecv - m_rtt2RecvSnap;
    BYTE intervalLoss = 0;
    if (sentInterval > recvInterval) {
        const BYTE l = static_cast<BYTE>(static_cast<float>(sentInterval - recvInterval) /
                                         static_cast<float>(sentInterval) * 100.0f);
        intervalLoss = sentInterval < 40960 ? std::min(loss, l) : l;
    }
    m_lossRate = loss;
    m_recentLossRate = intervalLoss;
    m_rtt2SendSnap = sent;
    m_rtt2RecvSnap = peerRecv;
    QV_LOG_INFO_THIS("dwDiff=" << (sample > previous ? sample - previous : previous - sample) << ", rtt time="
                               << sample << ", dwRecvTotal=" << peerRecv << ", sendTotal=" << sent
                               << ", recvinterval=" << recvInterval << ", send interval=" << sentInterval
                               << ", lost rate=" << static_cast<unsigned>(loss)
                               << ", lost rate interval=" << static_cast<unsigned>(intervalLoss));
}
