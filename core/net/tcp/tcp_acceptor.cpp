// TCP acceptor: bind, listen, one accept per readiness event.
#include "core/net/tcp/tcp_acceptor.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/base/log/log_wrapper.h"
#include "core/base/loop/reactor.h"
#include "core/base/loop/thread_manager.h"
#include "core/base/loop/thread_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/smart_pointer.h"
#include "core/net/numeric_address.h"
#include "core/net/tcp/tcp_transport.h"

namespace {
// Passed to listen(); the kernel may cap the pending-connection queue below this.
constexpr int kBacklog = 1024;
} // namespace

CTcpAcceptor::~CTcpAcceptor() {
    // Deregisters from the reactor, closes the socket and cancels the back-off timer before the
    // object is destroyed.
    StopListen(0);
}

int CTcpAcceptor::StartListen(IAcceptorConnectorSink* sink, const CNetAddress& addressIn) {
    // A held descriptor means the acceptor is already listening; a second start is refused and
    // leaves it untouched.
    if (m_socket.GetHandle() != OS_INVALID_HANDLE) {
        QV_ASSERT_LOG_("m_socket.GetHandle() == OS_INVALID_HANDLE");
        return RV_ERROR_ALREADY_INITIALIZED;
    }
    CNetAddress address;
    // Name resolution is not done here, so hostnames are rejected outright.
    if (!ToNumericAddress(addressIn, address)) {
        QV_LOG_ERROR_THIS("listening address is not numeric: " << addressIn.GetWholeAddress());
        return RV_ERROR_INVALID_ARG;
    }
    m_sink = sink;
    const std::string ip = address.GetWholeAddress(FALSE);
    if (m_socket.Open(TRUE, address) == -1) {
        const int err = errno;
        QV_LOG_ERROR_THIS("CTcpAcceptor::StartListen, Open() failed!, ip="
                          << ip << ", port=" << address.GetPort() << ", err=" << err
                          << ", reason=" << strerror(err));
        // StopListen also clears m_sink set above, so after a failure the acceptor can be started
        // again.
        StopListen(RV_NET_ERROR_SOCKET);
        return RV_NET_ERROR_SOCKET;
    }
    if (::listen(m_socket.GetHandle(), kBacklog) == -1) {
        QV_LOG_ERROR_THIS("listen() failed! err=" << errno);
        StopListen(RV_NET_ERROR_SOCKET);
        return RV_NET_ERROR_SOCKET;
    }
    (void)m_socket.Enable(CIPCSap::NON_BLOCK); // accept must never block the thread
    (void)m_socket.GetLocalAddr(m_listenAddr);
    CThreadManager* manager = CThreadManager::Instance();
    // The reactor of the calling thread is remembered so StopListen and the back-off can reach it
    // later. A wrong thread type is only logged.
    m_networkThread = manager ? manager->GetCurrentThread() : nullptr;
    if (!m_networkThread || m_networkThread->GetType() != CThreadManager::TT_NETWORK)
        QV_ASSERT_LOG_("m_networkThread->GetType()==CThreadManager::TT_NETWORK");
    IACEReactor* reactor = m_networkThread ? m_networkThread->GetReactor() : nullptr;
    const int rv =
        reactor ? reactor->RegisterHandler(this, IEventHandler::ACCEPT_MASK) : RV_ERROR_NOT_AVAILABLE;
    // RV_ERROR_FOUND means the handler is already registered and counts as success.
    if (rv != RV_OK && rv != RV_ERROR_FOUND) {
        QV_LOG_ERROR_THIS("RegisterHandler failed! rv=" << rv);
        StopListen(rv);
        return rv;
    }
    // Each fresh listen starts the back-off sequence from its first value.
    m_backoffMs = m_firstBackoffMs;
    QV_LOG_INFO_THIS("ip=" << ip << ",port=" << m_listenAddr.GetPort() << ",sink=" << static_cast<void*>(sink)
                           << ", fd=" << m_socket.GetHandle());
    return RV_OK;
}

int CTcpAcceptor::StopListen(int /*reason*/) {
    if (m_socket.GetHandle() != OS_INVALID_HANDLE) {
        // Removing the handler before close keeps the reactor from watching a descriptor number
        // that may be reused.
        if (m_networkThread) {
            if (IACEReactor* reactor = m_networkThread->GetReactor())
                (void)reactor->RemoveHandler(this, IEventHandler::ALL_EVENTS_MASK);
        }
        m_socket.Close();
    }
    // A pending back-off timer would otherwise fire after the stop; OnTimer also checks for a
    // closed socket.
    if (m_backoffTimer.IsScheduled())
        (void)m_backoffTimer.Cancel();
    m_networkThread = nullptr;
    m_sink = nullptr;
    return RV_OK;
}

int CTcpAcceptor::Accept_i(sockaddr_in& peer) {
    socklen_t len = sizeof(peer);
    // SOCK_CLOEXEC keeps accepted descriptors out of exec'd children; peer is sized as sockaddr_in
    // because the listener is AF_INET.
    return ::accept4(m_socket.GetHandle(), reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
}

int CTcpAcceptor::OnInput(OS_HANDLE fd) {
    if (fd != GetHandle())
        QV_ASSERT_LOG_("inFd == GetHandle()");
    sockaddr_in peer{};
    // Each readiness event takes one connection; any others left in the queue keep the socket
    // readable.
    const int accepted = Accept_i(peer);
    if (accepted == -1) {
        const int err = errno;
        if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
            // The pending connection stays queued and the socket readable: take
            // the listener out of the reactor for a while instead of spinning.
            QV_LOG_WARN_THIS("accept() failed! err=" << err << ", accepting paused for " << m_backoffMs
                                                     << " ms");
            if (m_networkThread) {
                if (IACEReactor* reactor = m_networkThread->GetReactor())
                    (void)reactor->RemoveHandler(this, IEventHandler::ALL_EVENTS_MASK);
            }
            (void)m_backoffTimer.Schedule(this, CTimeValueWrapper(0, m_backoffMs * 1000), 1);
            m_backoffMs = std::min(m_backoffMs * 2, m_maxBackoffMs);
        } else if (err != EAGAIN && err != EWOULDBLOCK && err != EINTR) {
            QV_LOG_ERROR_THIS("accept() failed! err=" << err);
        }
        return RV_OK;
    }
    // One success ends the run of failures, so the next shortage pauses for the first value again.
    m_backoffMs = m_firstBackoffMs;
    CSmartPointer<CTcpTransport> transport(new CTcpTransport(m_networkThread));
    // From here on the transport's socket owns the accepted descriptor and closes it.
    transport->GetPeer().SetHandle(accepted);
    if (transport->GetPeer().Enable(CIPCSap::NON_BLOCK) == -1) {
        QV_LOG_ERROR_THIS("Enable(NON_BLOCK) failed! err=" << errno);
        return RV_OK; // the transport closes the socket
    }
    CNetAddress peerAddr;
    peerAddr.SetIpAddr(peer.sin_addr.s_addr, ntohs(peer.sin_port));
    QV_LOG_INFO_THIS("ip=" << peerAddr.GetWholeAddress(FALSE) << ",port=" << peerAddr.GetPort()
                           << ", fd=" << accepted << ", trpt=" << static_cast<void*>(transport.Get()));
    // The sink gets a raw pointer and must take its own reference during the call to keep the
    // transport.
    if (m_sink)
        m_sink->OnConnectIndication(RV_OK, transport.Get(), this);
    else
        QV_ASSERT_LOG_("m_sink");
    // A transport nobody kept is closed and freed when `transport` lets go.
    return RV_OK;
}

void CTcpAcceptor::OnTimer(CTimerWrapper* timer) {
    // Other timers, a stopped acceptor, or a missing thread leave the listener as it is.
    if (timer != &m_backoffTimer || m_socket.GetHandle() == OS_INVALID_HANDLE || !m_networkThread)
        return;
    if (IACEReactor* reactor = m_networkThread->GetReactor()) {
        const int rv = reactor->RegisterHandler(this, IEventHandler::ACCEPT_MASK);
        // A failed re-registration is only logged; accepting stays off until StopListen and
        // StartListen run again.
        if (rv != RV_OK && rv != RV_ERROR_FOUND)
            QV_LOG_ERROR_THIS("RegisterHandler failed! rv=" << rv);
    }
}

int CTcpAcceptor::OnClose(OS_HANDLE fd, MASK mask) {
    // The listener is only removed explicitly by StopListen or by the back-off, so a
    // reactor-driven close is logged and otherwise ignored.
    QV_LOG_ERROR_THIS("unexpected! fd=" << fd << ", mask=" << mask);
    return 0;
}
