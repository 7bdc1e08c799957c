// Reliable-UDP send stores: the stream's retransmission buffer and the
// channel's ring.
#include "core/tp/udp_send_buffer.h"

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/time_value.h"

// ---- the stream's retransmission buffer ---------------------------------------------

CUdpSendBuffer::CUdpSendBuffer(DWORD maxBytes, ITPUdpPduSender* owner)
    : m_pTP(owner), m_maxBytes(maxBytes), m_lastAckTime(get_tick_count64()) {}

// Clear releases every held copy and stops the tick.
CUdpSendBuffer::~CUdpSendBuffer() {
    Clear();
}

// Destroys the owned copy and takes its length off the held bytes, clamped so the count stops at 0
// instead of wrapping: with 50 held and an entry of 107, the count becomes 0. The caller removes
// the entry itself.
void CUdpSendBuffer::Release(CSaveData& entry) {
    if (entry.m_data)
        entry.m_data->DestroyPackage();
    entry.m_data = nullptr;
    m_dwCurrentBuffer -= entry.m_len < m_dwCurrentBuffer ? entry.m_len : m_dwCurrentBuffer;
    // An entry still queued also leaves the queued counts, and is marked sent so a second Release
    // cannot take it off them again.
    if (!entry.m_sent && m_unsentCount > 0) {
        // Only a peer acknowledging what it cannot have had gets here.
        --m_unsentCount;
        m_unsentBytes -= entry.m_len < m_unsentBytes ? entry.m_len : m_unsentBytes;
        entry.m_sent = true;
    }
}

// The counters are reset here after every entry is released, so they are 0 whatever the clamps in
// Release left.
void CUdpSendBuffer::Clear() {
    for (CSaveData& entry : m_entries)
        Release(entry);
    m_entries.clear();
    m_dwCurrentBuffer = 0;
    m_unsentBytes = 0;
    m_unsentCount = 0;
    if (m_timer.IsScheduled())
        (void)m_timer.Cancel();
}

std::vector<DWORD> CUdpSendBuffer::HeldSeqs() const {
    std::vector<DWORD> seqs;
    for (const CSaveData& entry : m_entries)
        seqs.push_back(entry.m_seq);
    return seqs;
}

// Stores the PDU as already sent; sending it is left to the caller.
int CUdpSendBuffer::AddData(CDataPackage& pdu, DWORD seq) {
    Store(pdu, seq, true);
    return RV_OK;
}

int CUdpSendBuffer::QueueData(CDataPackage& pdu, DWORD seq) {
    // The length is read before Store, which moves the caller's read pointer past the PDU and
    // leaves its length at 0.
    const DWORD len = pdu.GetPackageLength();
    Store(pdu, seq, false);
    ++m_unsentCount;
    m_unsentBytes += len;
    SendQueued(get_tick_count64());
    return RV_OK;
}

// Entries leave the queue oldest first, so the sent ones form the front of the deque and the walk
// can stop at the first queued one; only entries last sent at or after the latest NACK add their
// length.
DWORD CUdpSendBuffer::SentSinceLastNack() const {
    DWORD bytes = 0;
    for (const CSaveData& entry : m_entries) {
        if (!entry.m_sent)
            break;
        if (entry.m_lastSend >= m_lastNackTime)
            bytes += entry.m_len;
    }
    return bytes;
}

void CUdpSendBuffer::SendQueued(int64_t now) {
    if (m_unsentCount == 0)
        return;
    // A burst larger than the peer's socket buffer is mostly dropped there and
    // then waits for NACKs; the queue leaves as acknowledgements make room,
    // or once a NACK shows that the peer has read what came before it.
    DWORD inFlight = m_sendLimit != 0 && m_lastNackTime != 0 ? SentSinceLastNack() : GetInFlight();
    // The check comes before each send, so the last send may carry the count past the limit: with
    // a limit of 1000 and 107-byte entries, sends go at 0, 107, ..., 963 bytes in flight, ten in
    // all, ending at 1070.
    while (m_unsentCount > 0 && (m_sendLimit == 0 || inFlight < m_sendLimit)) {
        // Queued entries are the tail of the deque, so with 20 held and 10 queued the oldest
        // queued one is at index 10.
        CSaveData& entry = m_entries[m_entries.size() - m_unsentCount];
        entry.m_sent = true;
        --m_unsentCount;
        m_unsentBytes -= entry.m_len < m_unsentBytes ? entry.m_len : m_unsentBytes;
        inFlight += entry.m_len;
        Resend(entry, now);
    }
}

void CUdpSendBuffer::Store(CDataPackage& pdu, DWORD seq, bool sent) {
    // Starts the 1 s tick if it is not running, as after construction or Clear.
    if (!m_timer.IsScheduled())
        (void)m_timer.Schedule(this, CTimeValueWrapper(1, 0));
    const DWORD len = pdu.GetPackageLength();
    // The store keeps its own duplicate stamped with the time of storing, then consumes the
    // caller's package by advancing its read pointer.
    m_entries.push_back(CSaveData{pdu.DuplicatePackage(), seq, get_tick_count64(), len, sent});
    m_dwCurrentBuffer += len;
    (void)pdu.AdvancePackageReadPtr(len);
    // m_lastAdded is the newest number; an ACK above it releases the whole store at once.
    m_lastAdded = seq;
    // Reaching the maximum is only logged; the PDU is still kept, and callers learn of it from
    // Ack's result.
    if (m_dwCurrentBuffer >= m_maxBytes)
        QV_LOG_INFO_THIS("buffer full,m_dwResendInterval=" << m_dwResendInterval
                                                           << ",m_dwCurrentBuffer=" << m_dwCurrentBuffer
                                                           << ", current sn=" << seq << ",ack sn=" << m_ackSeq
                                                           << ",m_pTP=" << static_cast<void*>(m_pTP));
}

void CUdpSendBuffer::Resend(CSaveData& entry, int64_t now) {
    if (!entry.m_data) {
        QV_ASSERT_LOG_("sd.m_data");
        return;
    }
    // The stored copy stays whole for later resends.
    entry.m_data->SavePackageReadPtr();
    if (m_pTP)
        (void)m_pTP->SendPduData(*entry.m_data);
    entry.m_data->RewindPackage(TRUE);
    // The send time is what the stall tick compares against, so a resent entry is not due again
    // for another interval.
    entry.m_lastSend = now;
}

void CUdpSendBuffer::OnTimer(CTimerWrapper* /*timer*/) {
    // Stall resends go before queued sends on each tick.
    const int64_t now = get_tick_count64();
    ResendStalled(now);
    SendQueued(now);
}

void CUdpSendBuffer::ResendStalled(int64_t now) {
    // Nothing is resent until 1500 ms have passed without acknowledgement progress, counted from
    // construction until the first ACK or NACK that moves ackSeq.
    if (m_entries.empty() || now - m_lastAckTime < m_dwResendInterval)
        return;
    int resent = 0;
    DWORD bytes = 0;
    for (CSaveData& entry : m_entries) {
        // The walk is oldest first and stops at the first queued entry or the first not yet due,
        // so a recently resent front entry holds back everything behind it.
        if (!entry.m_sent || entry.m_lastSend + m_dwResendInterval > now)
            break;
        QV_LOG_INFO_THIS("send again, sn=" << entry.m_seq << ", last send time=" << entry.m_lastSend
                                           << ", dwCurrent=" << now
                                           << ", m_dwResendInterval=" << m_dwResendInterval
                                           << ", add=" << entry.m_lastSend + m_dwResendInterval << ", m_pTP="
                                           << static_cast<void*>(m_pTP) << ", datalen=" << entry.m_len);
        Resend(entry, now);
        ++resent;
        bytes += entry.m_len;
        // At most six entries or 32768 bytes per tick, with the byte check after adding: five
        // 10007-byte entries stop after four, at 40028 bytes.
        if (resent >= kMaxResendsPerTick || bytes >= kMaxResendBytes)
            break;
    }
}

// The result is taken before the queued sends, which move bytes from queued to sent without
// changing the held byte count.
bool CUdpSendBuffer::Ack(const CTPPduNACK* pdu) {
    const int64_t now = get_tick_count64();
    const bool below = AckHeld(pdu, now);
    SendQueued(now);
    return below;
}

bool CUdpSendBuffer::AckHeld(const CTPPduNACK* pdu, int64_t now) {
    // An empty store counts as below the maximum whatever the PDU; a null PDU only reports the
    // fill.
    if (m_entries.empty())
        return true;
    if (!pdu)
        return BelowMax();
    if (pdu->m_type == TP_PDU_ACK) {
        // n is the next number the peer expects. ackSeq moves to n-1, and the ack time with it,
        // only when that is higher, so an ACK of 0 or a repeated ACK changes neither.
        const DWORD n = pdu->m_seq;
        if (n >= 1 && n - 1 > m_ackSeq) {
            m_ackSeq = n - 1;
            m_lastAckTime = now;
        }
        // n beyond the newest stored number acknowledges every entry: with 0 to 19 stored, an ACK
        // of 20 empties the store.
        if (n > m_lastAdded) {
            for (CSaveData& entry : m_entries)
                Release(entry);
            m_entries.clear();
            m_dwCurrentBuffer = 0;
            return true;
        }
        DWORD bytes = 0;
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            if (it->m_seq < n) {
                Release(*it);
                it = m_entries.erase(it);
                continue;
            }
            // Unless the PDU says not to resend, the sent entries after the acknowledged ones are
            // resent in order, stopping at the first queued entry.
            if (pdu->m_noResend || !it->m_sent)
                break;
            QV_LOG_INFO_THIS("send again, sn=" << it->m_seq << ", len =" << it->m_len
                                               << ",m_pTP=" << static_cast<void*>(m_pTP));
            Resend(*it, now);
            bytes += it->m_len;
            ++it;
            // The same 32768-byte cap as the tick, tested after each send: with 10007-byte
            // entries, four go, 40028 bytes.
            if (bytes > kMaxResendBytes - 1)
                break;
        }
        return BelowMax();
    }
    // A NACK: the numbers the receiver misses, rising.
    if (!pdu->m_seqs || pdu->m_seqs->empty())
        return BelowMax();
    const std::vector<DWORD>& missing = *pdu->m_seqs;
    const DWORD first = missing.front();
    // From here on SentSinceLastNack counts only bytes sent at or after this NACK.
    m_lastNackTime = now;
    // The first missing number is taken as acknowledgement of everything below it, which the loop
    // below releases.
    if (first > m_ackSeq) {
        m_ackSeq = first;
        m_lastAckTime = now;
    }
    while (!m_entries.empty() && m_entries.front().m_seq < first) {
        Release(m_entries.front());
        m_entries.pop_front();
    }
    if (m_entries.empty())
        return BelowMax();
    DWORD bytes = 0;
    size_t k = 0;
    // Queued PDUs were never sent: no receiver can miss them yet.
    for (auto it = m_entries.begin(); it != m_entries.end() && it->m_sent && k < missing.size();) {
        if (it->m_seq < missing[k]) {
            ++it;
        } else if (it->m_seq == missing[k]) {
            QV_LOG_INFO_THIS("send again, sn=" << it->m_seq << ",len=" << it->m_len
                                               << ",m_pTP=" << static_cast<void*>(m_pTP));
            Resend(*it, now);
            bytes += it->m_len;
            ++k;
            ++it;
            // Here the cap ends the walk once 32768 bytes have gone.
            if (bytes >= kMaxResendBytes)
                break;
        } else {
            QV_LOG_INFO_THIS("get wrong sn=" << missing[k] << ", current sn=" << it->m_seq
                                             << ",m_pTP=" << static_cast<void*>(m_pTP));
            ++k;
        }
    }
    return BelowMax();
}

// ---- the channel ring ----------------------------------------------------------------

CSendBufferTTL::CSendBufferTTL(ITPUdpPduSender* owner) : m_owner(owner), m_ring(kSlots) {}

// Clear destroys every held duplicate.
CSendBufferTTL::~CSendBufferTTL() {
    Clear();
}

// Afterwards the ring is empty, which AddData reads as a closed connection and Ack as nothing to
// resend.
void CSendBufferTTL::Clear() {
    for (CSaveData& slot : m_ring)
        if (slot.m_data)
            slot.m_data->DestroyPackage();
    m_ring.clear();
    m_ring.shrink_to_fit();
}

int CSendBufferTTL::AddData(CDataPackage& pdu, DWORD seq, int ttl, BYTE channel) {
    // A channel other than 1 is only logged; the PDU is still stored.
    if (channel != 1)
        QV_ASSERT_LOG_("byChannelID == 1");
    // After Clear the connection is closed: nothing is kept for resending.
    if (m_ring.empty())
        return RV_ERROR_NOT_OPEN;
    // kSlots is 512, a power of two, so the mask gives seq mod 512: 512 lands in slot 0 and
    // replaces the copy of 0.
    CSaveData& slot = m_ring[seq & (kSlots - 1)];
    if (slot.m_data)
        slot.m_data->DestroyPackage();
    slot.m_seq = seq;
    slot.m_ttl = ttl;
    // Duplicated without advancing the caller's read pointer, so the caller's package keeps its
    // length. The ttl is stored but not read in this file.
    slot.m_data = pdu.DuplicatePackage();
    return RV_OK;
}

bool CSendBufferTTL::Ack(const CTPPduNACK* pdu) {
    // ACKs, a NACK without a list and a released ring all resend nothing; the result is true in
    // every case.
    if (!pdu || pdu->m_type == TP_PDU_ACK || !pdu->m_seqs || m_ring.empty())
        return true;
    for (DWORD n : *pdu->m_seqs) {
        CSaveData& slot = m_ring[n & (kSlots - 1)];
        // The slot must still hold the named number: once 512 has replaced 0, a NACK for 0 finds
        // 512 there and skips it.
        if (slot.m_seq != n || !slot.m_data)
            continue;
        // Saving and rewinding the read pointer keeps the copy whole for any later NACK, even when
        // the owner consumes the package.
        slot.m_data->SavePackageReadPtr();
        if (m_owner)
            (void)m_owner->SendPduData(*slot.m_data);
        slot.m_data->RewindPackage(TRUE);
    }
    return true;
}
