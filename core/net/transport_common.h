// Pieces shared by the TCP and UDP transports: the message that finishes a
// move to another network thread (option 1014) on that thread, the
// transfer-rate sampling behind the rate options, and the descriptor-level
// options both answer alike. Network threads only.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/base/base_types.h"
#include "core/base/loop/msg.h"
#include "core/base/smart_pointer.h"
#include "core/net/transport.h"

class CEventWrapper;
class CNetworkThreadManager;

// What option TP_OPT_TRANSPORT_TRAN_TYPE reports.
constexpr int kTransportKindTcp = 1;
constexpr int kTransportKindUdp = 2;

// Rate sampling periods: on the data path at most every 10 s; for a rate
// asked for through GetOption, every second.
constexpr int64_t kTransportDataPathRateMs = 10000;
constexpr int64_t kTransportQueryRateMs = 1000;
// Most buffers handed to one sendmsg or recvmsg.
constexpr int kTransportMaxIov = 64;

// The network thread manager the transports count their load with.
CNetworkThreadManager* TransportNetworkThreads();

// Runs on the new thread: first aOnArrive (re-registering with that thread's
// reactor and the like), then the carried messages, last added first, then
// waits on the carried event. Dropped unrun (the queue stopped), it ends what
// it carries. Keeps the transport alive until then. Takes the parameter's
// event and messages, leaving it without them.
class CBindThreadMsg : public IMsg {
public:
    CBindThreadMsg(ITransport* aTransport, CBindThreadOptParam& aParam, std::function<void()> aOnArrive = {});
    ~CBindThreadMsg() override;
    int OnMsgHandled() override;

private:
    CSmartPointer<ITransport> m_transport;
    CEventWrapper* m_event; // owned
    std::vector<IMsg*> m_msgs;
    std::function<void()> m_onArrive;
};

// counter*1000/elapsed once aMinMs passed since the sample (then a new sample
// starts); else the stored rate.
DWORD UpdateTransportRate(DWORD& aCounter, int64_t& aSampleMs, DWORD& aRate, int64_t aMinMs);

// The bytes a transport moved each way and the rates sampled from them. The
// send half and the receive half may belong to different threads (a UDP
// port's network thread sends); each half is used by one thread.
class CTransportRates {
public:
    CTransportRates();
    void CountSent(DWORD bytes);
    void CountReceived(DWORD bytes);
    // TP_OPT_TRANSPORT_RECV_RATE and TP_OPT_TRANSPORT_SEND_RATE (bytes per
    // second, DWORD); false for any other option.
    bool GetRateOption(DWORD optionId, void* value);

private:
    DWORD m_bytesSent = 0;
    DWORD m_bytesRecv = 0;
    int64_t m_sendSampleMs;
    int64_t m_recvSampleMs;
    DWORD m_sendRate = 0;
    DWORD m_recvRate = 0;
};

// The options that act on the descriptor alone and mean the same for every
// socket transport: receive and send buffer sizes, IP type of service (set),
// bytes waiting and the descriptor (get). False when the option is none of
// them (the transport answers it itself); else true with the option's result
// in `result` (0, or RV_NET_ERROR_SOCKET with a log line).
bool SetSocketLevelOption(OS_HANDLE fd, DWORD optionId, const int* value, int& result);
bool GetSocketLevelOption(OS_HANDLE fd, DWORD optionId, void* value, int& result);
