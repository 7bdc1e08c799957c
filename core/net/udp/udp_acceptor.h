// CUdpAcceptor: listening on a UDP address through the shared UDP port of that
// address; the port itself reports each new source to the sink as a new
// CUdpTransport. Runs on the network thread that serves the port.
#pragma once
#include "core/net/acceptor_base.h"
#include "core/net/net_address.h"

class CUdpPortManager;

class CUdpAcceptor : public CAcceptorBase {
public:
    CUdpAcceptor() = default;

    // 0; 10003 already listening; the port manager's code.
    int StartListen(IAcceptorConnectorSink* sink, const CNetAddress& address) override;
    // Always 0.
    int StopListen(int reason) override;

    // The address the port is bound to (port 0 becomes the real port).
    const CNetAddress& GetListenAddr() const { return m_listenAddr; }

protected:
    ~CUdpAcceptor() override;

private:
    CUdpPortManager* m_portManager = nullptr; // set while listening
    CNetAddress m_listenAddr;
};
