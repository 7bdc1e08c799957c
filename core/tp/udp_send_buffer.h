// The send-side stores of TP over UDP. CUdpSendBuffer keeps every reliable
// PDU sent until the peer acknowledges it and resends on stalls (a 1 s tick)
// and on the peer's ACK and NACK; its byte count is what the connection holds
// its send window against. CSendBufferTTL keeps the last 512 channel PDUs and
// resends one only when a NACK names it. Both keep PDUs encoded and send them
// again unchanged through their owner. Members of their connection; used only
// on its network thread.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "core/base/base_types.h"
#include "core/base/data_package.h"
#include "core/base/loop/timer_wrapper.h"
#include "core/tp/tp_pdu.h"

// What the stores need of their connection: an encoded PDU sent unchanged
// (0, or RV_ERROR_NOT_OPEN when the connection is closed and nothing was sent).
class ITPUdpPduSender {
public:
    virtual int SendPduData(CDataPackage& pdu) = 0;

protected:
    virtual ~ITPUdpPduSender() = default;
};

class CUdpSendBuffer : public CTimerWrapperSink {
public:
    static constexpr DWORD kResendIntervalMs = 1500;
    static constexpr int kMaxResendsPerTick = 6;
    static constexpr DWORD kMaxResendBytes = 32768;

    CUdpSendBuffer(DWORD maxBytes, ITPUdpPduSender* owner);
    ~CUdpSendBuffer() override;
    CUdpSendBuffer(const CUdpSendBuffer&) = delete;
    CUdpSendBuffer& operator=(const CUdpSendBuffer&) = delete;

    // Keeps a just-sent reliable PDU (the caller's package is consumed).
    // Always 0; nothing is refused here.
    int AddData(CDataPackage& pdu, DWORD seq);
    // Keeps a reliable PDU not sent yet (the caller's package is consumed) and
    // sends it, in order behind any held back before it, as soon as fewer than
    // the send limit's bytes are in flight. Always 0; nothing is refused here.
    int QueueData(CDataPackage& pdu, DWORD seq);
    // The most bytes in flight before queued PDUs wait; 0 (the default) sends
    // every queued PDU at once. In flight: sent, not acknowledged, and not
    // sent before the peer's latest NACK (a receiver asking for a gap has
    // read what came before it, and holds it until the gap is filled).
    void SetSendLimit(DWORD bytes) { m_sendLimit = bytes; }
    // A stream ACK (type 11) or NACK (type 10): true when the buffer is below
    // its maximum afterwards.
    bool Ack(const CTPPduNACK* pdu);
    // The resend tick.
    void OnTimer(CTimerWrapper* timer) override;
    void Clear();

    // Every byte held, sent or still queued: what the send window counts.
    DWORD GetCurrentBuffer() const { return m_dwCurrentBuffer; }
    // The bytes held that have been sent at least once.
    DWORD GetInFlight() const { return m_dwCurrentBuffer - m_unsentBytes; }
    DWORD GetMaxBuffer() const { return m_maxBytes; }
    DWORD GetAckSeq() const { return m_ackSeq; }
    int64_t GetLastAckTime() const { return m_lastAckTime; }
    // The sequence numbers held, oldest first.
    std::vector<DWORD> HeldSeqs() const;

private:
    struct CSaveData {
        CDataPackage* m_data; // owned duplicate of the encoded PDU
        DWORD m_seq;
        int64_t m_lastSend;
        DWORD m_len;
        bool m_sent; // false while queued behind the send limit
    };
    void Store(CDataPackage& pdu, DWORD seq, bool sent);
    bool AckHeld(const CTPPduNACK* pdu, int64_t now);
    void SendQueued(int64_t now);
    DWORD SentSinceLastNack() const;
    void ResendStalled(int64_t now); // the resends of a tick
    void Resend(CSaveData& entry, int64_t now);
    void Release(CSaveData& entry);
    bool BelowMax() const { return m_dwCurrentBuffer < m_maxBytes; }

    ITPUdpPduSender* m_pTP; // the owner; not owned
    std::deque<CSaveData> m_entries;
    const DWORD m_maxBytes;
    DWORD m_dwCurrentBuffer = 0;
    DWORD m_sendLimit = 0;
    DWORD m_unsentBytes = 0;  // queued bytes: the tail of m_entries
    size_t m_unsentCount = 0; // queued entries
    DWORD m_lastAdded = 0;
    CTimerWrapper m_timer;
    const DWORD m_dwResendInterval = kResendIntervalMs;
    int64_t m_lastAckTime;
    int64_t m_lastNackTime = 0; // 0: none came yet
    DWORD m_ackSeq = 0;
};

class CSendBufferTTL {
public:
    static constexpr DWORD kSlots = 512;

    explicit CSendBufferTTL(ITPUdpPduSender* owner);
    ~CSendBufferTTL();
    CSendBufferTTL(const CSendBufferTTL&) = delete;
    CSendBufferTTL& operator=(const CSendBufferTTL&) = delete;

    // Keeps a just-sent channel PDU in slot seq mod 512 (the caller's package
    // is not consumed). 0; RV_ERROR_NOT_OPEN once the ring is released.
    int AddData(CDataPackage& pdu, DWORD seq, int ttl, BYTE channel);
    // An ACK does nothing; a NACK resends every named PDU still held. True.
    bool Ack(const CTPPduNACK* pdu);
    // Releases every slot and the ring itself.
    void Clear();
    bool HasRing() const { return !m_ring.empty(); }

private:
    struct CSaveData {
        DWORD m_seq = 0;
        int m_ttl = 0;
        CDataPackage* m_data = nullptr; // owned duplicate
    };

    ITPUdpPduSender* m_owner; // not owned
    std::vector<CSaveData> m_ring;
};
