// The receive-side stores of TP over UDP. CUdpRecvBuffer puts the reliable
// stream back in order, joins split messages, delivers each once, asks for
// gaps with NACKs (at most 17 numbers, rate-limited per gap) and acknowledges
// progress, and gives the connection up (RV_NET_ERROR_RUDP_GAVE_UP) when the same gap of two or
// more numbers stays open for 120 s. CUdpRecvBufferRTT receives the channel:
// at once (immediate mode) or in order without waiting past a maximum.
// Both hold only sequence numbers within a window above the next expected
// one, and never assemble a message above the maximum message size, so a
// peer cannot make them hold unbounded memory. Members of their connection;
// used only on its network thread.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <vector>

#include "core/base/base_types.h"
#include "core/base/data_package.h"
#include "core/base/loop/timer_wrapper.h"
#include "core/tp/tp_pdu.h"
#include "core/tp/udp_send_buffer.h"

// What the receive stores need of their connection.
class ITPUdpRecvOwner : public ITPUdpPduSender {
public:
    // Hands a message to the user's sink (dropped without one).
    virtual void DeliverToSink(CDataPackage& data) = 0;
    // The session is still open (a sink may close it during a delivery).
    virtual bool IsSessionOpen() const = 0;
    // The stream receiver gives the connection up.
    virtual void GiveUp(int reason) = 0;

protected:
    ~ITPUdpRecvOwner() override = default;
};

// Setting "tp_udp_recv_window" of section "network": how far above the next
// expected number a piece may be held (default 4096; 0 keeps the default).
DWORD TPUdpRecvWindow();
constexpr DWORD kTPDefaultRecvWindow = 4096;

class CUdpRecvBuffer : public CTimerWrapperSink {
public:
    static constexpr DWORD kAckBytes = 8192;
    static constexpr size_t kMaxNackNumbers = 17;
    static constexpr int64_t kStallLimitMs = 120000;

    explicit CUdpRecvBuffer(ITPUdpRecvOwner* owner, DWORD window = TPUdpRecvWindow(),
                            DWORD maxMessage = TPMaxMessageSize());
    ~CUdpRecvBuffer() override;
    CUdpRecvBuffer(const CUdpRecvBuffer&) = delete;
    CUdpRecvBuffer& operator=(const CUdpRecvBuffer&) = delete;

    // Takes the decoded piece (type 8 or 9, payload attached). 0, or RV_ERROR_INVALID_ARG
    // without one.
    int RecvData(CTPPduRUDPData* pdu);
    // NACK for due gaps, or an ACK (always with ackDue, else after 8 KiB).
    void CheckRequest(BYTE ackDue);
    void OnTimer(CTimerWrapper* timer) override;
    void Clear();

    DWORD GetNextSN() const { return m_nCallbackSN; }
    size_t GetHeldCount() const { return m_held.size(); }
    DWORD GetRequestInterval() const { return m_dwReqeustInterval; }
    DWORD GetRepeatCount() const { return m_dwDumpRepeatNum; }

private:
    struct CRecvData {
        std::unique_ptr<CTPPduRUDPData> m_pdu;
        int64_t m_requestTime;
    };
    void Callback(std::unique_ptr<CTPPduRUDPData> pdu);
    void CheckRepeat();
    void Duplicate(std::unique_ptr<CTPPduRUDPData> pdu, const char* what);
    void DropMessage();
    void SendAck();

    ITPUdpRecvOwner* m_pTP; // not owned
    const DWORD m_window;
    const DWORD m_maxMessage;
    std::map<DWORD, CRecvData> m_held;
    DWORD m_nCallbackSN = 0;
    CDataPackage* m_large_data = nullptr; // owned
    DWORD m_largeTotal = 0;
    DWORD m_largeLen = 0;
    // Pieces of a refused or overshot message are dropped up to the next
    // first piece.
    bool m_discarding = false;
    CTimerWrapper m_timer;
    int64_t m_lastRecvTime = 0;
    DWORD m_bytesSinceAck = 0;
    DWORD m_dwReqeustInterval = 300;
    int64_t m_nextAdaptTime;
    DWORD m_dwDumpRecvNum = 0;
    DWORD m_dwDumpRepeatNum = 0;
    bool m_stallSet = false;
    int64_t m_stallDeadline = 0; // monotonic: a clock step never ends a session
    DWORD m_stallFirst = 0;
};

class CUdpRecvBufferRTT : public CTimerWrapperSink {
public:
    static constexpr int64_t kImmediateKeepMs = 10000;
    static constexpr size_t kMaxGapNumbers = 40;

    explicit CUdpRecvBufferRTT(ITPUdpRecvOwner* owner, DWORD window = TPUdpRecvWindow());
    ~CUdpRecvBufferRTT() override;
    CUdpRecvBufferRTT(const CUdpRecvBufferRTT&) = delete;
    CUdpRecvBufferRTT& operator=(const CUdpRecvBufferRTT&) = delete;

    // The caller keeps the PDU. Always 0.
    int RecvData(const CTPPduRUDPChannelData* pdu);
    void OnTimer(CTimerWrapper* timer) override;
    void SendAck();
    void Clear();

    void SetOrdered(bool ordered) { m_ordered = ordered; }
    void SetMaxWait(DWORD ms) { m_maxWait = ms; }
    DWORD GetNextSN() const { return m_nCallbackSN; }
    DWORD GetMissCount() const { return m_dwMissNum; }
    DWORD GetRepeatCount() const { return m_dwRepeatNum; }
    size_t GetSavedCount() const { return m_saved.size(); }

private:
    struct CSaveData {
        DWORD m_seq;
        int64_t m_arrival;
        int64_t m_requestTime;
        CDataPackage* m_data; // owned duplicate in ordered mode
    };
    void CheckRepeat();
    void Late(DWORD seq);

    ITPUdpRecvOwner* m_pTP; // not owned
    const DWORD m_window;
    bool m_ordered = false;
    int64_t m_lastSendTime = 0;
    DWORD m_dwRecvNum = 0;
    DWORD m_dwMissNum = 0;
    DWORD m_dwRepeatNum = 0;
    DWORD m_nCallbackSN = 0;
    std::list<CSaveData> m_saved;
    CTimerWrapper m_timer;
    bool m_timerStarted = false;
    DWORD m_dwDelay = 300;
    int64_t m_nextAdaptTime;
    DWORD m_adaptRecv = 0;
    DWORD m_adaptRepeat = 0;
    int64_t m_lastAdaptTime;
    DWORD m_maxWait = 1000;
};
