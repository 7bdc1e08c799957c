// CTunnelTcpTransport: the TCP transport of a connection that was opened
// through a proxy. The proxy's reply may arrive in the same read as the first
// bytes of the tunnelled stream; those bytes are kept here and handed to the
// sink as its first OnReceive, before anything read later from the socket.
// Made and used on the connect network thread, like CTcpTransport.
#pragma once
#include <string>

#include "core/base/loop/timer_wrapper.h"
#include "core/net/tcp/tcp_transport.h"

class CTunnelTcpTransport : public CTcpTransport {
public:
    CTunnelTcpTransport(CThreadWrapper* networkThread, std::string pending);

    int OnInput(OS_HANDLE fd) override;
    void OnTimer(CTimerWrapper* timer) override;

protected:
    ~CTunnelTcpTransport() override;
    int Open_t() override;
    int Close_t(int reason) override;

private:
    // Gives the kept bytes to the sink once; false when the transport was
    // closed during the call.
    bool DeliverPending_i();

    std::string m_pending;        // bytes of the tunnel read with the proxy's reply; network thread only
    CTimerWrapper m_pendingTimer; // delivers them right after the open; holds a self reference
};
