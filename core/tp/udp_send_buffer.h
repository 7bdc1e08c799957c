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
    // A stream ACK (type 11) or NACK (type 10): true when the buffer is below
    // its maximum afterwards.
    bool Ack(const CTPPduNACK* pdu);
    // The resend tick.
    void OnTimer(CTimerWrapper* timer) override;
    void Clear();

    DWORD GetCurrentBuffer() const { return m_dwCurrentBuffer; }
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
    };
    void Resend(CSaveData& entry, int64_t now);
    void Release(CSaveData& entry);
    bool BelowMax() const { return m_dwCurrentBuffer < m_maxBytes; }

    ITPUdpPduSender* m_pTP; // the owner; not owned
    std::deque<CSaveData> m_entries;
    const DWORD m_maxBytes;
    DWORD m_dwCurrentBuffer = 0;
    DWORD m_lastAdded = 0;
    CTimerWrapper m_timer;
    const DWORD m_dwResendInterval = kResendIntervalMs;
    int64_t m_lastAckTime;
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
