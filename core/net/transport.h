// The transport contract: every byte-stream connection of the core is an
// ITransport reporting to one ITransportSink. Owned by reference count (the
// receiver of a new transport keeps one reference). A socket transport lives
// on one network thread; thread-proxy transports carry calls across threads.
#pragma once
#include "core/base/base_types.h"
#include "core/base/loop/deferred_delete.h"
#include "core/base/loop/event_handler.h"
#include "core/base/loop/network_thread_manager.h"
#include "core/base/mutex_wrapper.h"
#include "core/base/reference_control.h"
#include <cstdint>
#include <string>
#include <vector>

class CDataPackage;
class CEventWrapper;
class CThreadWrapper;
class IMsg;
class ITransport;

// Option ids of SetOption/GetOption. A transport answers an id it does not know
// with 10008; a wrapping transport passes unknown ids to the one below.
enum : DWORD {
    TP_OPT_TRANSPORT_FIO_NREAD = 1001,   // get: int, bytes ready to read
    TP_OPT_TRANSPORT_FD = 1003,          // get: int descriptor; set: -1 detaches it
    TP_OPT_TRANSPORT_LOCAL_ADDR = 1004,  // get: CNetAddress
    TP_OPT_TRANSPORT_PEER_ADDR = 1005,   // get/set: CNetAddress
    TP_OPT_TRANSPORT_SOCK_ALIVE = 1006,  // get: bool
    TP_OPT_TRANSPORT_TRAN_TYPE = 1007,   // get: int, 1 TCP
    TP_OPT_TRANSPORT_KEEPALIVE = 1008,   // set: int
    TP_OPT_TRANSPORT_RCV_BUF_LEN = 1009, // get/set: int
    TP_OPT_TRANSPORT_SND_BUF_LEN = 1010, // get/set: int
    TP_OPT_TRANSPORT_TOS = 1012,         // set: int
    TP_OPT_BIND_THREAD = 1014,           // set: CBindThreadOptParam; get: OS_THREAD_ID
    TP_OPT_KEEPALIVE_INTERVAL = 1015,    // TP: get/set WORD seconds
    TP_OPT_LB_STRATEGY =
        1016, // get: int LBStrategy that places an accepted connection (TP server: its acceptor's; others 0)
    TP_OPT_MULTICAST_ID = 1017,         // TP: get std::string
    TP_OPT_BANDWIDTH = 1018,            // TP: set DWORD bytes per second, 0xFFFFFFFF unlimited
    TP_OPT_TRANSPORT_RECV_RATE = 1019,  // get: DWORD bytes per second
    TP_OPT_TRANSPORT_SEND_RATE = 1020,  // get: DWORD bytes per second
    TP_OPT_TRANSPORT_QOS = 1021,        // set: any, 10004
    TP_OPT_TRANSPORT_NODELAY = 1022,    // set: int
    TP_OPT_CURRENT_RTT = 1023,          // TP: get DWORD milliseconds
    TP_OPT_1025 = 1025,                 // TP: get answers 10004
    TP_OPT_TRANSPORT_FORCE_SEND = 1024, // set: any; leaves the blocked state
    TP_OPT_LOSS_RATE = 1026,            // TP: get DWORD percent; 10015 while 1027 is off
    TP_OPT_RTT2 = 1027,                 // TP: set BYTE, byte-count probing on or off
    TP_OPT_RECENT_LOSS_RATE = 1028,     // TP: get DWORD percent; 10015 while 1027 is off
    TP_OPT_TRANSPORT_RCVLOWAT = 1033,   // set: int
    TP_OPT_TRANSPORT_1034 = 1034,       // set: accepted, nothing done
};

// The delivery kind of SendDataByUDP: plain data with no guarantee, the
// reliable stream, or (any other non-zero value) the time-limited channel.
// TCP treats all as plain.
enum DataFlag : int { DF_PLAIN = 0, DF_RELIABLE = 3 };

class ITransportSink {
public:
    // The package is valid during the call only; keep data by duplicating it.
    virtual void OnReceive(CDataPackage& data, ITransport* transport) = 0;
    // The transport takes data again after a SendData that returned 10013.
    virtual void OnSend(ITransport* transport) = 0;
    // The connection is gone; nothing follows.
    virtual void OnDisconnect(int reason, ITransport* transport) = 0;
    virtual ~ITransportSink() = default;
};

class ITransport : public IReferenceControl {
public:
    // Attaches the sink (no reference taken) and starts the events.
    virtual int OpenWithSink(ITransportSink* sink) = 0;
    virtual ITransportSink* GetSink() const = 0;
    // 0 all taken; 10013 not (all) taken now: the package then holds exactly
    // the rest, to send again after OnSend; anything else is a failure.
    virtual int SendData(CDataPackage& data) = 0;
    // ttl: how long a guarded send stays worth delivering (0 sends plain data);
    // channel: the time-limited channel's id.
    virtual int SendDataByUDP(CDataPackage& data, DataFlag flag, int ttl, BYTE channel) {
        return SendData(data);
    }
    virtual int SetOption(DWORD optionId, void* arg) = 0;
    virtual int GetOption(DWORD optionId, void* arg) = 0;
    // Ends the connection and detaches the sink: no callback follows.
    virtual int Disconnect(int reason) = 0;

protected:
    ~ITransport() override = default;
};

// The argument of TP_OPT_BIND_THREAD: the network thread to bind to, how the
// transport is counted in its load and, optionally, messages the new thread
// runs right after the take-over (last added first) and an event it then
// waits on and deletes.
class CBindThreadOptParam {
public:
    CBindThreadOptParam(CThreadWrapper* thread, LBStrategy strategy, std::string groupId);
    // A null message is ignored. The parameter does not own the messages; the
    // transport hands them to the new thread.
    void AddMsg(IMsg* msg);

    CThreadWrapper* m_thread;
    LBStrategy m_strategy;
    std::string m_groupId;
    CEventWrapper* m_event = nullptr;
    std::vector<IMsg*> m_msgs;
};

// Common base of the socket transports: sink handling, reference count with
// deferred deletion on the releasing thread, the load flag.
class CTransportBase : public ITransport,
                       public IEventHandler,
                       public CReferenceControlTimerDeleteT<CMutexWrapper> {
public:
    DWORD AddReference() override { return CReferenceControlTimerDeleteT<CMutexWrapper>::AddReference(); }
    DWORD ReleaseReference() override {
        return CReferenceControlTimerDeleteT<CMutexWrapper>::ReleaseReference();
    }
    // Null: 10008. A second call only replaces the sink. The first calls
    // Open_t; on its failure the transport is closed and the sink cleared.
    int OpenWithSink(ITransportSink* sink) override;
    ITransportSink* GetSink() const override { return m_sink; }
    // Close_t, then the sink is cleared; no callback.
    int Disconnect(int reason) override;
    // The reactor dropped the handler (peer gone, receive error) or the close
    // timer fired: closes and reports OnDisconnect(20001) once.
    int OnClose(OS_HANDLE fd, MASK mask) override;

    virtual int RegisterHandler() = 0;

    // IP type of service on a descriptor: 0, or 20001.
    static int SetTos2Socket(OS_HANDLE fd, const int* tos);
    // Not supported on this platform: 10004.
    static int SetQos2Socket(OS_HANDLE fd, int value);

protected:
    ~CTransportBase() override = default;
    virtual int Open_t() = 0;
    virtual int Close_t(int reason) = 0;

    // Option 1014's share of the network threads' load: counts the transport
    // on `target` and gives back the count held on `from` (a null `from`: none
    // held). The failure of the count is answered with a log line and changes
    // nothing.
    int MoveLoad(OS_THREAD_ID target, const OS_THREAD_ID* from, const CBindThreadOptParam& param);
    // Gives back the count held on `from`, if any.
    void ReleaseLoad(OS_THREAD_ID from);

    ITransportSink* m_sink = nullptr;          // not owned
    bool m_loadCounted = false;                // counted in a network thread's load
    LBStrategy m_strategy = LB_CURRENT_THREAD; // of the count, for its give-back
    std::string m_groupId;
};
