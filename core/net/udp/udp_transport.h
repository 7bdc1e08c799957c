// CUdpTransport: one peer's conversation on a shared UDP port (CUdpPort). Made
// on the port's network thread by the port (a connect, or the first datagram
// of a new source on a listening port) and kept in the port's map; the user
// holds its own reference. Every call but the count runs on the transport's
// thread (the port's network thread unless option 1014 moved it); the port's
// side runs on the port's network thread, reached by messages from elsewhere.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "core/base/loop/network_thread_manager.h"
#include "core/base/loop/timer_wrapper.h"
#include "core/net/net_address.h"
#include "core/net/transport.h"
#include "core/net/transport_common.h"

class CDataPackage;
class CThreadWrapper;
class CUdpPort;

class CUdpTransport : public CTransportBase, public CTimerWrapperSink {
public:
    // Port's network thread: `passive` marks a transport made by a datagram
    // from a new source on a listening port.
    CUdpTransport(CUdpPort* port, const CNetAddress& peer, bool passive, CThreadWrapper* thread);

    // One datagram per call. 0 sent (or posted to the port's thread); 10002 no
    // port or socket; 10013 the socket is full: the package is left untouched
    // and OnSend follows once it takes data again; 20001 the send failed and
    // the transport closes (OnDisconnect 20001) on the next timer pass. An
    // empty package goes out as one empty datagram.
    int SendData(CDataPackage& data) override;
    int SetOption(DWORD optionId, void* arg) override;
    int GetOption(DWORD optionId, void* arg) override;

    // Transports are never registered with a reactor: the port is.
    int RegisterHandler() override { return 0; }
    void OnTimer(CTimerWrapper* timer) override;

    // Port's network thread.
    int SendData_i(CDataPackage& data);
    // Port's network thread: a datagram for this conversation; the bytes are
    // valid during the call only.
    void OnReceiveCallback(char* data, unsigned length, const CNetAddress& source);
    // Transport's thread.
    void OnRecvData(CDataPackage& data, const CNetAddress& source);
    // Port's network thread: the socket takes data again after a 10013.
    void OnSendReady();
    // Port's network thread: the port is going away; forget it without
    // calling back into it.
    void DetachPort() { m_port.store(nullptr); }

    bool IsPassive() const { return m_passive; }
    CUdpPort* GetPort() const { return m_port.load(); }

protected:
    ~CUdpTransport() override;
    int Open_t() override { return 0; }
    int Close_t(int reason) override;

private:
    class CUdpPortClose;
    class CUdpSendData;
    class CUdpRecvData;

    // Leaves the port's map (port's network thread).
    void Close_i();
    bool OnPortThread() const;
    int BindThread(CBindThreadOptParam& param);

    CTransportRates m_rates; // sent: the port's network thread; received: the transport's thread
    // Null once the transport has left its port. Cleared on the port's thread,
    // read on the transport's thread.
    std::atomic<CUdpPort*> m_port;
    CThreadWrapper* const m_portThread;    // the port's network thread; not owned
    std::atomic<CThreadWrapper*> m_thread; // the user's thread; not owned
    CTimerWrapper m_closeTimer;            // port's network thread; holds a self reference
    const CNetAddress m_peerAddr;
    const bool m_passive;
    bool m_blocked = false; // port's network thread: answered 10013, owes OnSend
};
