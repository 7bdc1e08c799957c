// CTPUdpBase: a TP connection over a UDP transport. Each datagram carries
// whole PDUs; besides plain TP data it offers the reliable stream (cut into
// numbered pieces, acknowledged, resent, put back in order) and the
// time-limited channel, through its four buffers. The handshake and the
// liveness tick belong to its client and server. Lives on its bound network
// thread like every TP connection (see CTPBase).
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "core/net/udp/udp_port.h"
#include "core/tp/tp_base.h"
#include "core/tp/udp_recv_buffer.h"
#include "core/tp/udp_send_buffer.h"

constexpr DWORD kTPConnTypeUdp = CT_UDP | CT_ATTR_TP_OVER_UDP;

class CTPUdpBase : public CTPBase, public ITPUdpRecvOwner {
public:
    static constexpr WORD kDefaultPackSize = 1360;
    static constexpr WORD kMaxPackSize = 1450;
    static constexpr DWORD kSendWindow = 262144;
    // Bytes of the reliable stream in flight before the rest of the window
    // waits for acknowledgements: about what a peer's UDP port buffer takes
    // of our datagrams at once, the kernel charging each about twice its
    // length against the doubled buffer size. A larger burst overflows it
    // and then waits for the receiver's NACKs, hundreds of milliseconds.
    static constexpr DWORD kSendBurst = CUdpPort::kSocketBufferSize / 2;

    CTPUdpBase(CThreadWrapper* thread, const std::string& multicastId, BYTE isServer);

    int SendData(CDataPackage& data) override;
    int SendDataByUDP(CDataPackage& data, DataFlag flag, int ttl, BYTE channel) override;
    int SetOption(DWORD optionId, void* arg) override;
    int GetOption(DWORD optionId, void* arg) override;
    void OnReceive(CDataPackage& data, ITransport* transport) override;
    void OnDisconnect(int reason, ITransport* transport) override;
    void OnTimer(CTimerWrapper*) override {}

    // The reliable stream (any length) and the channel (one datagram).
    int SendReliableData(CDataPackage& data);
    int SendReliableData(CDataPackage& data, int ttl, BYTE channel);

    // ITPUdpRecvOwner.
    int SendPduData(CDataPackage& pdu) override;
    void DeliverToSink(CDataPackage& data) override;
    bool IsSessionOpen() const override { return m_status.load() == CS_OPEN; }
    void GiveUp(int reason) override { OnDisconnect(reason, nullptr); }

    // The lower transport answered a send with RV_ERROR_NOT_INITIALIZED: it has left its port.
    bool LowerTransportGone() const { return m_lowerGone; }

protected:
    ~CTPUdpBase() override;
    int SendRTT2() override;
    int SendDisconn(int reason) override;
    void OnRecvDisconn(CDataPackage& fixed) override;
    // At most once a minute: the answer sets the round trip and the loss
    // rates outright.
    void OnRTT2Answer(const CTPPduRTT2& answer) override;
    // One datagram to the lower transport; nothing without one.
    int SendControlPdu(CDataPackage& pdu, bool pastQueue) override;

    // A datagram to the lower transport (not consumed); notes a lost port.
    int SendToLower(CDataPackage& pdu);
    void InvalidUdpPdu(BYTE type, DWORD dataLen, ITransport* transport, bool sendDisconn);
    // The keep-alive tick of both ends (CS_OPEN): probes, statistics, the
    // silence rule and a lower transport that left its port.
    void KeepAliveTick(bool client);

    DWORD m_nextSeq = 0;
    std::atomic<WORD> m_nMaxPackSize{kDefaultPackSize};
    std::vector<DWORD> m_channelSeqs;
    CUdpSendBuffer m_send_buffer;
    CUdpRecvBuffer m_recv_buffer;
    CSendBufferTTL m_send_bufferrtt;
    CUdpRecvBufferRTT m_recv_bufferrtt;
    std::atomic<DWORD> m_sendBufferBytes{0}; // mirror of m_send_buffer's count for option 1010
    int64_t m_nextRTT2Time;
    DWORD m_rtt2SendSnap = 0;
    DWORD m_rtt2RecvSnap = 0;
    bool m_lowerGone = false;

    static std::atomic<DWORD> s_udp_num;
};
