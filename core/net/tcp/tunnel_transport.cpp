// Tunnel transport: a TCP transport that first delivers the bytes read
// together with the proxy's reply.
#include "core/net/tcp/tunnel_transport.h"

#include <utility>

#include "core/base/data_package.h"
#include "core/base/smart_pointer.h"
#include "core/base/time_value.h"

CTunnelTcpTransport::CTunnelTcpTransport(CThreadWrapper* networkThread, std::string pending)
    : CTcpTransport(networkThread), m_pending(std::move(pending)) {}

CTunnelTcpTransport::~CTunnelTcpTransport() {
    Close_t(0);
}

int CTunnelTcpTransport::Open_t() {
    const int rv = CTcpTransport::Open_t();
    // Not from inside OpenWithSink: the sink is not ready for data yet.
    if (rv == RV_OK && !m_pending.empty() && !m_pendingTimer.IsScheduled() &&
        m_pendingTimer.Schedule(this, CTimeValueWrapper(0, 0), 1) == RV_OK)
        AddReference(); // released when the timer fired or was cancelled
    return rv;
}

int CTunnelTcpTransport::Close_t(int reason) {
    if (m_pendingTimer.IsScheduled()) {
        m_pendingTimer.Cancel();
        ReleaseReference();
    }
    m_pending.clear();
    return CTcpTransport::Close_t(reason);
}

bool CTunnelTcpTransport::DeliverPending_i() {
    if (m_pending.empty())
        return true;
    std::string bytes = std::move(m_pending);
    m_pending.clear();
    ITransportSink* sink = GetSink();
    if (!sink)
        return true;
    CSmartPointer<CTunnelTcpTransport> hold(this); // the sink may drop its reference
    CDataPackage package(static_cast<DWORD>(bytes.size()), bytes.data(), CDataPackage::DONT_DELETE,
                         static_cast<DWORD>(bytes.size()));
    sink->OnReceive(package, this);
    return GetHandle() != OS_INVALID_HANDLE;
}

int CTunnelTcpTransport::OnInput(OS_HANDLE fd) {
    // Keep the stream in order: the kept bytes come before the new ones.
    if (!DeliverPending_i())
        return -1;
    return CTcpTransport::OnInput(fd);
}

void CTunnelTcpTransport::OnTimer(CTimerWrapper* timer) {
    if (timer != &m_pendingTimer) {
        CTcpTransport::OnTimer(timer);
        return;
    }
    (void)DeliverPending_i();
    ReleaseReference();
}
