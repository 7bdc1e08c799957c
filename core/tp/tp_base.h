// CTPBase: the common core of every TP connection. To its user an ordinary
// ITransport (one SendData, one whole message); underneath the sink of another
// transport, whose byte stream it cuts into PDUs. It keeps the send queue and
// the optional per-second budget, answers and evaluates the round-trip and
// byte-count probes, and counts the bytes. The handshake, the timer tick and
// the loss policy belong to the subclasses (TCP client and server).
//
// A connection belongs to one network thread (m_bindThread): its timers, the
// lower transport's events and every call but the reference count run there.
// Options the user sets from another thread (1015, 1018, 1027) travel to it as
// messages; the values other threads read are atomics. The last release from
// another thread deletes the connection on its own thread.
#pragma once

#include <atomic>
#include <string>

#include "core/base/data_package.h"
#include "core/base/loop/deferred_delete.h"
#include "core/base/loop/msg.h"
#include "core/base/loop/timer_wrapper.h"
#include "core/base/mutex_wrapper.h"
#include "core/base/smart_pointer.h"
#include "core/net/acceptor_connector.h"
#include "core/net/transport.h"
#include "core/tp/tp_pdu.h"

class CThreadWrapper;

enum TPConnStatus { CS_IDLE = 0, CS_CONNECTED = 1, CS_OPEN = 2 };

// Options of TP over UDP.
enum : DWORD {
    TP_OPT_UDP_SEND_BUFFER_BYTES = 1010, // get DWORD: bytes held for resending
    TP_OPT_UDP_MAX_PACK_SIZE = 1030,     // set WORD: largest payload of one datagram, at most 1450
    TP_OPT_UDP_CHANNEL_MAX_WAIT = 1031,  // set WORD: the ordered channel's longest wait, ms
    TP_OPT_UDP_CHANNEL_ORDERED = 1032,   // set BYTE: the channel delivers in order
};

// Connection types reported by option 1007.
constexpr DWORD kTPConnTypeTcp = CT_TCP | CT_ATTR_TP_OVER_TCP;

class CTPBase : public ITransport,
                public ITransportSink,
                public IAcceptorConnectorSink,
                public CTimerWrapperSink,
                public CReferenceControlTimerDeleteT<CMutexWrapper> {
public:
    static constexpr DWORD kUnlimited = 0xFFFFFFFF;
    static constexpr DWORD kIdleDropMs = 120000;
    static constexpr DWORD kStatsIntervalMs = 120000;
    static constexpr int kConnReqWaitSec = 60;

    CTPBase(CThreadWrapper* bindThread, const std::string& multicastId, BYTE isServer);

    DWORD AddReference() override { return CReferenceControlTimerDeleteT<CMutexWrapper>::AddReference(); }
    DWORD ReleaseReference() override {
        return CReferenceControlTimerDeleteT<CMutexWrapper>::ReleaseReference();
    }

    // ITransport (user side).
    int OpenWithSink(ITransportSink* sink) override;
    ITransportSink* GetSink() const override { return m_sink; }
    // 0 taken whole; RV_ERROR_INVALID_STATE not open; RV_ERROR_INVALID_ARG above the maximum message size;
    // a flush's refusal (RV_ERROR_PARTIAL_DATA: try after OnSend).
    int SendData(CDataPackage& data) override;
    int SendDataByUDP(CDataPackage& data, DataFlag flag, int ttl, BYTE channel) override;
    int SetOption(DWORD optionId, void* arg) override;
    int GetOption(DWORD optionId, void* arg) override;
    int Disconnect(int reason) override;

    // ITransportSink (lower transport side).
    void OnReceive(CDataPackage& data, ITransport* transport) override;
    void OnSend(ITransport* transport) override;
    // IAcceptorConnectorSink: the acceptor hands a server its lower transport
    // here; the ConnReq must follow within kConnReqWaitSec. Clients override
    // it with their connector's report.
    void OnConnectIndication(int result, ITransport* lower, IAcceptorConnectorId* id) override;

    int GetStatus() const { return m_status.load(); }
    CThreadWrapper* GetBindThread() const { return m_bindThread.load(); }
    const std::string& GetMulticastId() const { return m_multicastId; }
    // Byte counters (network thread).
    DWORD GetSendTotal() const { return m_dwSendTotal; }
    DWORD GetRecvTotal() const { return m_dwRecvTotal; }
    // The thread the budget tick runs on (null while no budget is set).
    CThreadWrapper* GetBudgetThread() const { return m_budgetTimer.GetThread(); }

protected:
    ~CTPBase() override;
    // Last release: deletion moves to the bound thread when released elsewhere.
    void OnReferenceDestory() override;

    // PDU handlers; `fixed` holds the fixed part after the type byte.
    virtual void OnRecvConnReq() {}
    virtual void OnRecvConnResp(CDataPackage& /*fixed*/) {}
    virtual void OnRecvDisconn(CDataPackage& fixed);
    virtual void OnRecvKeepAlive() {}
    // The probes of both transports: a request is answered through
    // SendControlPdu; an answer gives a round-trip sample (TakeRTTSample) or
    // goes to OnRTT2Answer.
    void OnRecvRTT(BYTE type, CDataPackage& fixed);
    void OnRecvRTT2(BYTE type, CDataPackage& fixed);
    // The byte-count probe came back: over TCP every answer close to the
    // current round trip gives the loss rates.
    virtual void OnRTT2Answer(const CTPPduRTT2& answer);
    // A rise counts at once; a fall only when it is clearly more than jitter.
    void TakeRTTSample(DWORD sample);

    // The one way a control PDU (a probe's or the handshake's answer) leaves,
    // counted in the sent total. TCP queues it behind unsent data, or sends it
    // past the queue and the budget when `pastQueue` (the handshake); UDP
    // sends it to the lower transport as one datagram. Not consumed on UDP.
    virtual int SendControlPdu(CDataPackage& pdu, bool pastQueue);

    // The server side of both transports. Answers a ConnReq past the queue.
    int SendConnResp(int result);
    // A server nobody holds yet (no ConnReq came) deletes itself.
    void DropIfUnheld();

    // 0 or RV_ERROR_NOT_OPEN outside CS_OPEN (or with data queued, for the first two).
    virtual int SendKeepAlive();
    virtual int SendRTT();
    virtual int SendRTT2();
    virtual void Reset();
    virtual int SendDisconn(int reason);

    // Flushes the queue within the budget: 0 when it emptied; RV_ERROR_PARTIAL_DATA when the
    // budget or the lower transport holds the rest; a lower failure.
    int SendData_i();
    // Sends an encoded control PDU past the queue (and the budget); a part the
    // lower transport leaves is queued, so the stream stays whole.
    int SendStraight(CDataPackage& pdu);
    // Encodes into the queue (behind data not yet sent).
    void QueuePdu(CDataPackage* pdu);
    // One budget second: refill, flush, OnSend to a waiting sink.
    void OnBudgetTick();
    // The keep-alive tick's probe step (CS_OPEN).
    void KeepAliveStep(int64_t now);
    // The statistics line, at most once every 120 s.
    void StatsStep(int64_t now);
    // Nothing came for too long: the session ends as lost.
    void DropIdle(int64_t now);
    // The session ends: the tick stops, the lower transport is closed as lost,
    // and the sink, let go first, hears `reason` when `tellSink` (a server
    // tells only the sink of a session that was open).
    void EndSession(int reason, bool tellSink);
    // The peer's Disconn: its reason, with the lower transport closed and the
    // tick stopped; the status is the caller's to change.
    int ClosePeerDisconn(CDataPackage& fixed);
    // A server's ConnReq did not come within kConnReqWaitSec: it goes.
    void ConnReqWaitOver();
    void ScheduleKeepAliveTimer();
    void CancelTimers();
    // Logs the invalid PDU and ends the connection with RV_ERROR_INVALID_STATE.
    void InvalidPdu(BYTE type, ITransport* transport);
    bool OnBindThread() const;

    std::string m_multicastId;
    std::atomic<CThreadWrapper*> m_bindThread;
    CTPPduReader m_reader;
    CDataPackage* m_sendPackage = nullptr; // owned send queue
    // Kept in milliseconds in 32 bits: an interval above 65 s survives.
    std::atomic<DWORD> m_keepAliveInterval{10000};
    const bool m_bServer;
    ITransportSink* m_sink = nullptr; // not owned; bound thread
    CSmartPointer<ITransport> m_lowerTransport;
    std::atomic<int> m_status{CS_IDLE};
    CTimerWrapper m_timer;
    int64_t m_dwLastSendTime = 0;
    int64_t m_dwLastRecvTime = 0;
    std::atomic<DWORD> m_dwCurrentRTT{50};
    DWORD m_connType = 0;
    std::atomic<DWORD> m_lbStrategy{0};
    bool m_bWantOnSend = false;
    DWORD m_dwRecvTotal = 0;
    DWORD m_dwSendTotal = 0;
    DWORD m_dwRTT2SendMark = 0;
    DWORD m_dwRTT2PeerRecvMark = 0;
    std::atomic<BYTE> m_lossRate{0};
    std::atomic<BYTE> m_recentLossRate{0};
    std::atomic<bool> m_bRTT2On{false};
    int64_t m_nextStatsTime;
    DWORD m_statsSendMark = 0;
    DWORD m_statsRecvMark = 0;
    DWORD m_bandwidth = kUnlimited;
    CTimerWrapper m_budgetTimer;
    DWORD m_budgetLeft = kUnlimited;

private:
    template <class T> friend class CMsgDelT;
    friend class CTPScheduleTimerMsg;
    int SetOptionHere(DWORD optionId, DWORD value);
    int Rebind(CBindThreadOptParam& param);
    void Dispatch(CTPPduReader::Pdu& pdu, ITransport* transport, bool& stop);
};

// Re-schedules a moved connection's timers on the thread that runs it.
class CTPScheduleTimerMsg : public IMsg {
public:
    explicit CTPScheduleTimerMsg(CTPBase* conn) : m_conn(conn) {}
    int OnMsgHandled() override;

private:
    CSmartPointer<CTPBase> m_conn;
};

// Carries a setting the bound thread uses (1015, 1018, 1027) to that thread.
class CTPSetOptionMsg : public IMsg {
public:
    CTPSetOptionMsg(CTPBase* conn, DWORD optionId, DWORD value)
        : m_conn(conn), m_optionId(optionId), m_value(value) {}
    int OnMsgHandled() override;

private:
    CSmartPointer<CTPBase> m_conn;
    DWORD m_optionId;
    DWORD m_value;
};
