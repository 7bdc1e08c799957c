// UDP acceptor: a thin hold on the port manager's listener.
#include "core/net/udp/udp_acceptor.h"

#include "core/base/result_codes.h"
#include "core/base/singleton.h"
#include "core/net/udp/udp_port.h"

CUdpAcceptor::~CUdpAcceptor() {
    // Stopping here ends the hold on the port manager's listener together with the acceptor.
    StopListen(0);
}

int CUdpAcceptor::StartListen(IAcceptorConnectorSink* sink, const CNetAddress& address) {
    // A set port manager marks the acceptor as listening, so a second call answers
    // RV_ERROR_ALREADY_INITIALIZED.
    if (m_portManager)
        return RV_ERROR_ALREADY_INITIALIZED;
    CUdpPortManager* manager = CSingletonT<CUdpPortManager>::Instance();
    const int rv = manager->StartListen(this, sink, address, &m_listenAddr);
    if (rv != RV_OK)
        return rv;
    // These are set only after the manager succeeded, so a failed start leaves the acceptor idle
    // and able to try again.
    m_portManager = manager;
    m_sink = sink;
    return RV_OK;
}

int CUdpAcceptor::StopListen(int /*reason*/) {
    if (m_portManager) {
        (void)m_portManager->StopListen(m_listenAddr);
        m_portManager = nullptr;
    }
    m_sink = nullptr;
    return RV_OK;
}
