// Reliable-UDP receive stores: the stream's reorder and reassembly buffer and
// the channel's receiver.
#include "core/tp/udp_recv_buffer.h"

#include <algorithm>

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/time_value.h"
#include "core/base/util/setup_config.h"

namespace {

// The package is sized for a 3-byte header plus 4 bytes per missing number. It is destroyed here
// after the owner sends it. Without an owner, nothing goes out and the call returns
// RV_ERROR_NOT_OPEN.
int SendRecvNack(ITPUdpPduSender* owner, const std::vector<DWORD>& seqs, BYTE channel) {
    CTPPduNACK pdu(seqs, channel, 0);
    auto* pkg = new CDataPackage(3 + 4 * static_cast<DWORD>(pdu.m_count), nullptr, CDataPackage::DUPLICATED);
    (void)pdu.Encode(*pkg);
    const int rv = owner ? owner->SendPduData(*pkg) : RV_ERROR_NOT_OPEN;
    pkg->DestroyPackage();
    return rv;
}

// An acknowledgement of one number, built from the same PDU class at the ACK's fixed length.
int SendRecvAck(ITPUdpPduSender* owner, DWORD seq, BYTE channel) {
    CTPPduNACK pdu(seq, 1, channel);
    auto* pkg = new CDataPackage(CTPPduBase::GetFixLength(TP_PDU_ACK), nullptr, CDataPackage::DUPLICATED);
    (void)pdu.Encode(*pkg);
    const int rv = owner ? owner->SendPduData(*pkg) : RV_ERROR_NOT_OPEN;
    pkg->DestroyPackage();
    return rv;
}

DWORD PayloadLength(const CTPPduRUDPData& pdu) {
    return pdu.m_payload ? pdu.m_payload->GetPackageLength() : 0;
}

// The request interval's adaptation to the duplicates seen.
DWORD Adapt(DWORD interval, DWORD dups, DWORD recvs, DWORD low, DWORD high, int& n) {
    // n is the percentage of duplicates among the received pieces. Any duplicate lengthens the
    // interval by 10 per percent, and none shortens it by 20. For example, 6 duplicates in 100
    // pieces with an interval of 300 gives 360. With no duplicates, 300 − 20 is clamped back to
    // low = 300.
    n = recvs ? static_cast<int>(static_cast<float>(dups) * 100.0f / static_cast<float>(recvs)) : 0;
    int64_t v = interval;
    v += n > 0 ? 10 * static_cast<int64_t>(n) : -20;
    return static_cast<DWORD>(std::clamp<int64_t>(v, low, high));
}

} // namespace

// The setting is read on every call. A configured 0 falls back to the default so that the window
// never closes entirely.
DWORD TPUdpRecvWindow() {
    const DWORD v = CConfigReader::GetDWordParam("network", "tp_udp_recv_window", kTPDefaultRecvWindow);
    return v == 0 ? kTPDefaultRecvWindow : v;
}

// ---- the reliable stream -------------------------------------------------------------

CUdpRecvBuffer::CUdpRecvBuffer(ITPUdpRecvOwner* owner, DWORD window, DWORD maxMessage)
    : m_pTP(owner), m_window(window), m_maxMessage(maxMessage), m_nextAdaptTime(get_tick_count64() + 5000) {}

CUdpRecvBuffer::~CUdpRecvBuffer() {
    Clear();
}

// The map owns the held pieces through unique_ptr, so clearing it frees them. DropMessage frees
// any partly assembled message.
void CUdpRecvBuffer::Clear() {
    if (m_timer.IsScheduled())
        (void)m_timer.Cancel();
    m_held.clear();
    DropMessage();
}

void CUdpRecvBuffer::DropMessage() {
    if (m_large_data)
        m_large_data->DestroyPackage();
    m_large_data = nullptr;
    m_largeTotal = m_largeLen = 0;
}

// The timer that RecvData starts forces an ACK when no gap is due, so progress is reported even
// when no data arrives.
void CUdpRecvBuffer::OnTimer(CTimerWrapper* /*timer*/) {
    CheckRequest(1);
}

// The piece is freed on return. The count feeds the duplicate rate that CheckRepeat uses to adapt
// the NACK interval.
void CUdpRecvBuffer::Duplicate(std::unique_ptr<CTPPduRUDPData> pdu, const char* what) {
    QV_LOG_INFO_THIS(what << ", sn=" << pdu->m_seq << ", m_pTP=" << static_cast<void*>(m_pTP));
    ++m_dwDumpRepeatNum;
    CheckRepeat();
}

// Takes ownership. The piece is delivered if it is the next expected one, dropped if it is behind,
// beyond the window or already held, and otherwise held until the gap below it closes.
int CUdpRecvBuffer::RecvData(CTPPduRUDPData* raw) {
    if (!raw) {
        QV_ASSERT_LOG_("pdu");
        return RV_ERROR_INVALID_ARG;
    }
    std::unique_ptr<CTPPduRUDPData> pdu(raw);
    if (!m_timer.IsScheduled())
        (void)m_timer.Schedule(this, CTimeValueWrapper(0, 400000));
    ++m_dwDumpRecvNum;
    const int64_t now = get_tick_count64();
    m_lastRecvTime = now;
    const DWORD sn = pdu->m_seq;
    // Example: with next 5 and held {6, 7, 9}, receiving 5 delivers 5, 6 and 7. The next number
    // becomes 8 and 9 stays held.
    if (sn == m_nCallbackSN) {
        Callback(std::move(pdu));
        // The run stops if a delivery closed the session, leaving the remaining pieces held.
        while (!m_held.empty() && m_held.begin()->first == m_nCallbackSN &&
               (!m_pTP || m_pTP->IsSessionOpen())) {
            std::unique_ptr<CTPPduRUDPData> next = std::move(m_held.begin()->second.m_pdu);
            m_held.erase(m_held.begin());
            Callback(std::move(next));
        }
        CheckRepeat();
        CheckRequest(0);
        return RV_OK;
    }
    if (sn < m_nCallbackSN) {
        Duplicate(std::move(pdu), "re-receive data");
        return RV_OK;
    }
    // The unsigned difference is safe here because sn is above m_nCallbackSN. With a window of
    // 4096 and next 100, sequence 4196 is dropped.
    if (sn - m_nCallbackSN >= m_window) {
        // Far ahead of what is expected: not held, as a duplicate is not.
        Duplicate(std::move(pdu), "out of window data");
        return RV_OK;
    }
    if (m_held.count(sn)) {
        Duplicate(std::move(pdu), "re-receive data2");
        return RV_OK;
    }
    // The request time starts at arrival, so the first NACK for the gap below this piece waits one
    // request interval.
    m_held.emplace(sn, CRecvData{std::move(pdu), now});
    CheckRepeat();
    CheckRequest(0);
    return RV_OK;
}

// The next number advances before any check, so a refused or discarded piece still counts as
// consumed and is never asked for again.
void CUdpRecvBuffer::Callback(std::unique_ptr<CTPPduRUDPData> pdu) {
    ++m_nCallbackSN;
    const DWORD len = PayloadLength(*pdu);
    m_bytesSinceAck += len;
    // A first piece that arrives while a message is still being assembled drops the old message. A
    // first piece that already holds the whole length, such as one 1360-byte piece with total
    // 1360, is delivered at once.
    if (pdu->m_type == TP_PDU_RUDP_DATA_SPLIT_FIRST) {
        if (m_large_data) {
            QV_ASSERT_LOG_("!m_large_data");
            DropMessage();
        }
        const DWORD total = static_cast<CTPPduRUDPDataSplitFirst*>(pdu.get())->m_wholeLen;
        m_discarding = false;
        // A refused message sets m_discarding, so its following type 8 pieces are swallowed until
        // the next first piece.
        if (total > m_maxMessage || len > total) {
            QV_LOG_WARN_THIS("message refused, total=" << total << ", first=" << len
                                                       << ", max=" << m_maxMessage);
            m_discarding = true;
            return;
        }
        m_largeTotal = total;
        m_largeLen = len;
        m_large_data = pdu->m_payload ? pdu->m_payload->DuplicatePackage() : nullptr;
        if (m_largeLen == m_largeTotal && m_large_data) {
            CDataPackage* whole = m_large_data;
            m_large_data = nullptr;
            m_largeTotal = m_largeLen = 0;
            if (m_pTP)
                m_pTP->DeliverToSink(*whole);
            whole->DestroyPackage();
        }
        return;
    }
    if (pdu->m_type != TP_PDU_RUDP_DATA) {
        QV_ASSERT_LOG_("FALSE");
        return;
    }
    if (m_discarding)
        return;
    // When no split message is open, a type 8 piece is a complete message on its own.
    if (!m_large_data) {
        if (pdu->m_payload && m_pTP)
            m_pTP->DeliverToSink(*pdu->m_payload);
        return;
    }
    if (pdu->m_payload)
        m_large_data->Append(pdu->m_payload->DuplicatePackage());
    m_largeLen += len;
    if (m_largeLen > m_largeTotal) {
        // Never delivered; its remaining pieces are dropped as they come.
        QV_LOG_WARN_THIS("message overshoots, total=" << m_largeTotal << ", len=" << m_largeLen);
        DropMessage();
        m_discarding = true;
        return;
    }
    // Example: 3000 = 1360 + 1360 + 280 completes on the third piece. The message is detached
    // before delivery so that a sink which clears this buffer cannot free it twice.
    if (m_largeLen == m_largeTotal) {
        CDataPackage* whole = m_large_data;
        m_large_data = nullptr;
        m_largeTotal = m_largeLen = 0;
        if (m_pTP)
            m_pTP->DeliverToSink(*whole);
        whole->DestroyPackage();
    }
}

// Runs at most once per 5 s of receive time. It moves the request interval within 300–1500 ms and
// restarts both counts.
void CUdpRecvBuffer::CheckRepeat() {
    if (m_lastRecvTime < m_nextAdaptTime)
        return;
    int n = 0;
    m_dwReqeustInterval = Adapt(m_dwReqeustInterval, m_dwDumpRepeatNum, m_dwDumpRecvNum, 300, 1500, n);
    if (n >= 3)
        QV_LOG_INFO_THIS("m_dwDumpRepeatNum=" << m_dwDumpRepeatNum << ", m_dwDumpRecvNum=" << m_dwDumpRecvNum
                                              << ", nNum=" << n
                                              << ", DIFF=" << m_lastRecvTime - (m_nextAdaptTime - 5000)
                                              << ", m_dwReqeustInterval=" << m_dwReqeustInterval
                                              << ",m_pTP=" << static_cast<void*>(m_pTP));
    m_nextAdaptTime = m_lastRecvTime + 5000;
    m_dwDumpRecvNum = m_dwDumpRepeatNum = 0;
}

void CUdpRecvBuffer::SendAck() {
    (void)SendRecvAck(m_pTP, m_nCallbackSN, 0);
}

// An 8 KiB ACK goes out only when no gap is open. Otherwise held pieces are walked in order until
// the first one not yet due. The numbers below each due piece are collected, up to 17, and that
// piece's request time is renewed. Example: with next 10 and held 12 and 15 both due, the NACK
// asks for 10, 11, 13 and 14.
void CUdpRecvBuffer::CheckRequest(BYTE ackDue) {
    if (m_bytesSinceAck >= kAckBytes && m_held.empty()) {
        m_bytesSinceAck = 0;
        SendAck();
        return;
    }
    const int64_t now = get_tick_count64();
    std::vector<DWORD> missing;
    DWORD cursor = m_nCallbackSN;
    for (auto& [sn, held] : m_held) {
        if (held.m_requestTime + m_dwReqeustInterval > now)
            break;
        held.m_requestTime = now;
        for (DWORD k = cursor; k < sn && missing.size() < kMaxNackNumbers; ++k)
            missing.push_back(k);
        cursor = sn + 1;
        if (missing.size() >= kMaxNackNumbers)
            break;
    }
    if (missing.empty()) {
        if (ackDue)
            SendAck();
        return;
    }
    // The connection is given up only when the same lowest missing number, with at least two
    // numbers missing, has outlasted its 120 s deadline. No NACK is sent in that case.
    if (m_stallSet && now >= m_stallDeadline && missing.front() == m_stallFirst && missing.size() >= 2) {
        QV_LOG_INFO_THIS("too long to wait the re-send,disconect it,m_pTP=" << static_cast<void*>(m_pTP));
        if (m_pTP)
            m_pTP->GiveUp(RV_NET_ERROR_RUDP_GAVE_UP);
        return;
    }
    // The deadline restarts whenever the lowest missing number changes, so a gap that keeps moving
    // never ends the session.
    if (!m_stallSet || missing.front() != m_stallFirst) {
        m_stallSet = true;
        m_stallFirst = missing.front();
        m_stallDeadline = now + kStallLimitMs;
    }
    (void)SendRecvNack(m_pTP, missing, 0);
    QV_LOG_INFO_THIS("nRequestNum=" << missing.size() << ", first=" << missing.front()
                                    << ", last=" << missing.back() << ", m_nCallbackSN=" << m_nCallbackSN
                                    << ",m_pTP=" << static_cast<void*>(m_pTP));
}

// ---- the channel ------------------------------------------------------------------------

CUdpRecvBufferRTT::CUdpRecvBufferRTT(ITPUdpRecvOwner* owner, DWORD window)
    : m_pTP(owner), m_window(window), m_nextAdaptTime(get_tick_count64() + 5000),
      m_lastAdaptTime(get_tick_count64()) {}

CUdpRecvBufferRTT::~CUdpRecvBufferRTT() {
    Clear();
}

void CUdpRecvBufferRTT::Clear() {
    if (m_timer.IsScheduled())
        (void)m_timer.Cancel();
    for (CSaveData& sd : m_saved)
        if (sd.m_data)
            sd.m_data->DestroyPackage();
    m_saved.clear();
}

// Counts into both the lifetime total and the adaptation window of CheckRepeat.
void CUdpRecvBufferRTT::Late(DWORD seq) {
    ++m_dwRepeatNum;
    ++m_adaptRepeat;
    QV_LOG_WARN_THIS("recv less sn=" << seq << ", m_nCallbackSN=" << m_nCallbackSN
                                     << ",m_dwRepeatNum=" << m_dwRepeatNum << ",m_dwRecvNum=" << m_dwRecvNum
                                     << ", m_dwMissNum=" << m_dwMissNum);
    CheckRepeat();
}

// The caller keeps the PDU, and only ordered mode copies the payload. A number below the next
// expected one, or in ordered mode one beyond the window, counts as late.
int CUdpRecvBufferRTT::RecvData(const CTPPduRUDPChannelData* pdu) {
    if (!pdu)
        return RV_OK;
    ++m_dwRecvNum;
    ++m_adaptRecv;
    const DWORD sn = pdu->m_seq;
    if (sn < m_nCallbackSN || (m_ordered && sn - m_nCallbackSN >= m_window)) {
        Late(sn);
        return RV_OK;
    }
    const int64_t now = get_tick_count64();
    // The ordered-mode timer starts once, at the first ordered piece, with a 300 ms period.
    if (m_ordered && !m_timerStarted) {
        m_timerStarted = true;
        (void)m_timer.Schedule(this, CTimeValueWrapper(0, 300000));
    }
    // Sorted insert; appended in the usual case.
    auto pos = m_saved.end();
    while (pos != m_saved.begin() && std::prev(pos)->m_seq > sn)
        --pos;
    // A number already saved counts as late and is not saved twice.
    if (pos != m_saved.begin() && std::prev(pos)->m_seq == sn) {
        Late(sn);
        return RV_OK;
    }
    // Immediate mode saves only the number, for gap tracking. The payload is delivered below
    // without waiting.
    CDataPackage* data = m_ordered && pdu->m_payload ? pdu->m_payload->DuplicatePackage() : nullptr;
    m_saved.insert(pos, CSaveData{sn, now, now, data});
    if (m_ordered) {
        while (!m_saved.empty() && m_saved.front().m_seq == m_nCallbackSN) {
            CSaveData head = m_saved.front();
            m_saved.pop_front();
            ++m_nCallbackSN;
            if (head.m_data && m_pTP)
                m_pTP->DeliverToSink(*head.m_data);
            if (head.m_data)
                head.m_data->DestroyPackage();
        }
    } else {
        // Out-of-order arrival drops front entries that are 10 s old or equal to the next number,
        // moving next past them. Example: next 3, saved {5, 8} with 5 arrived 10 s ago and 8 just
        // now. 5 is dropped, next becomes 6, and 8 stays.
        if (pdu->m_payload && m_pTP)
            m_pTP->DeliverToSink(*pdu->m_payload);
        if (sn != m_nCallbackSN) {
            while (!m_saved.empty() && (now - m_saved.front().m_arrival >= kImmediateKeepMs ||
                                        m_saved.front().m_seq == m_nCallbackSN)) {
                const CSaveData& head = m_saved.front();
                QV_LOG_WARN_THIS("too large,dwCur=" << now << ",recvtime=" << head.m_arrival
                                                    << ",sdsn=" << head.m_seq << ",sn=" << sn);
                if (head.m_seq >= m_nCallbackSN)
                    m_nCallbackSN = head.m_seq + 1;
                m_saved.pop_front();
            }
        } else {
            // In-order arrival clears the contiguous run starting at the next number.
            while (!m_saved.empty() && m_saved.front().m_seq == m_nCallbackSN) {
                ++m_nCallbackSN;
                m_saved.pop_front();
            }
        }
    }
    CheckRepeat();
    // Every accepted piece gives SendAck a chance to NACK due gaps or to send a periodic ACK.
    SendAck();
    return RV_OK;
}

// A head younger than half of m_maxWait is released only if it is the next number. After half the
// wait, a gap of one number is skipped. A gap of two or more is skipped only after the full wait.
// Example with 1000: next + 1 arrived 600 ms ago is released; next + 3 waits until 1000 ms.
void CUdpRecvBufferRTT::OnTimer(CTimerWrapper* /*timer*/) {
    if (!m_ordered)
        return;
    const int64_t now = get_tick_count64();
    int delivered = 0;
    while (!m_saved.empty()) {
        const CSaveData& head = m_saved.front();
        if (head.m_arrival + m_maxWait / 2 > now) {
            if (head.m_seq != m_nCallbackSN)
                break;
        } else if (head.m_seq - m_nCallbackSN >= 2 && head.m_arrival + m_maxWait > now) {
            break;
        }
        // Taken out first: the sink may close the connection and clear us.
        CSaveData taken = head;
        m_saved.pop_front();
        // Skipped numbers are counted as missed and are never delivered later, because they fall
        // below the next number.
        m_dwMissNum += taken.m_seq - m_nCallbackSN;
        m_nCallbackSN = taken.m_seq + 1;
        ++delivered;
        if (taken.m_data && m_pTP)
            m_pTP->DeliverToSink(*taken.m_data);
        if (taken.m_data)
            taken.m_data->DestroyPackage();
    }
    if (delivered)
        QV_LOG_INFO_THIS("m_nCallbackSN=" << m_nCallbackSN << ",m_dwRepeatNum=" << m_dwRepeatNum
                                          << ",m_dwRecvNum=" << m_dwRecvNum << ", m_dwMissNum=" << m_dwMissNum
                                          << ",nCallNum=" << delivered
                                          << ",m_pTP=" << static_cast<void*>(m_pTP));
    SendAck();
}

// Saved numbers are walked from the next one upward. For each piece whose request time is past
// m_dwDelay, the gap below it is collected, up to 40 per gap. Example: next 4, saved {6, 7, 10},
// all due, gives missing 4, 5, 8 and 9.
void CUdpRecvBufferRTT::SendAck() {
    const int64_t now = get_tick_count64();
    std::vector<DWORD> missing;
    DWORD cursor = m_nCallbackSN;
    for (CSaveData& sd : m_saved) {
        if (sd.m_seq == cursor) {
            ++cursor;
            continue;
        }
        if (sd.m_seq < cursor)
            continue;
        if (sd.m_requestTime + m_dwDelay <= now) {
            size_t added = 0;
            for (DWORD k = cursor; k < sd.m_seq && added < kMaxGapNumbers; ++k, ++added)
                missing.push_back(k);
            sd.m_requestTime = now;
        }
        cursor = sd.m_seq + 1;
        if (missing.size() > kMaxGapNumbers)
            break;
    }
    int rv;
    if (!missing.empty()) {
        QV_LOG_INFO_THIS("reqeus size=" << missing.size() << ", first=" << missing.front()
                                        << ", last=" << missing.back() << ", m_nCallbackSN=" << m_nCallbackSN
                                        << ",m_pTP=" << static_cast<void*>(m_pTP));
        rv = SendRecvNack(m_pTP, missing, 1);
    } else if (m_nCallbackSN != 0 && now - m_lastSendTime > 1000) {
        rv = SendRecvAck(m_pTP, m_nCallbackSN - 1, 1);
    } else {
        return;
    }
    // m_lastSendTime moves only on a successful send, so a failed ACK is retried on the next call.
    if (rv == RV_OK)
        m_lastSendTime = now;
}

// Runs on the clock rather than on receive time, every 5 s. It moves the NACK delay within 300–800
// ms.
void CUdpRecvBufferRTT::CheckRepeat() {
    const int64_t now = get_tick_count64();
    if (now < m_nextAdaptTime)
        return;
    int n = 0;
    m_dwDelay = Adapt(m_dwDelay, m_adaptRepeat, m_adaptRecv, 300, 800, n);
    if (n >= 3)
        QV_LOG_INFO_THIS("m_dwDumpRepeatNum=" << m_adaptRepeat << ", m_dwDumpRecvNum=" << m_adaptRecv
                                              << ", nNum=" << n << ", DIFF=" << now - m_lastAdaptTime
                                              << ", m_dwDelay=" << m_dwDelay
                                              << ",m_pTP=" << static_cast<void*>(m_pTP));
    m_lastAdaptTime = now;
    m_nextAdaptTime = now + 5000;
    m_adaptRecv = m_adaptRepeat = 0;
}
