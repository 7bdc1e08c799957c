// CTcpConnector: opens one outgoing TCP connection without blocking, on the
// network thread that calls Connect. Walks the peer's address entries from the
// DNS manager's cache, waits in that thread's reactor, and hands a connected
// transport (without a sink) to its upper. Held by its owner (not counted);
// every call, callback and the destructor run on the connect thread.
#pragma once
#include "core/base/log/log_wrapper.h"
#include "core/base/loop/event_handler.h"
#include "core/base/loop/reactor.h"
#include "core/base/loop/thread_manager.h"
#include "core/base/loop/thread_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/smart_pointer.h"
#include "core/net/acceptor_connector.h"
#include "core/net/net_address.h"
#include "core/net/observer.h"
#include "core/net/socket.h"
#include "core/net/tcp/tcp_transport.h"
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>

// The upper offers OnConnectIndication(int reason, ITransport* transport,
// IInternalConnector* connector): (0, transport, this) once connected;
// (20001, null, this) when every address entry failed; (20002, null, this)
// when the host did not resolve. The upper takes a reference on the
// transport during the call to keep it.
template <class UpperType, class UpTrptType = CTcpTransport, class UpSockType = CTcpSocket>
class CTcpConnector : public IInternalConnector, public IEventHandler, public IObserver {
public:
    explicit CTcpConnector(UpperType& upper) : m_upper(upper) {}
    ~CTcpConnector() override { Close(); }
    CTcpConnector(const CTcpConnector&) = delete;
    CTcpConnector& operator=(const CTcpConnector&) = delete;

    // 0: the result follows through the upper; -1: failed at once (transport
    // already held, port 0, host "0.0.0.0", no address, every entry failed).
    int Connect(const CNetAddress& peer, CNetAddress* local = nullptr) override {
        if (peer.GetPort() == 0 || peer.GetHostName() == "0.0.0.0")
            return -1;
        CAddrInfoListPtr list = peer.GetAddrInfo();
        if (!list) {
            QV_LOG_WARN_THIS("no address");
            peer.ResetAddrInfo();
            return -1;
        }
        return ConnectToList(peer, std::move(list), local);
    }

    // Connect over a given entry list (the DNS answer, or one a caller built).
    int ConnectToList(const CNetAddress& peer, CAddrInfoListPtr list, CNetAddress* local = nullptr) {
        if (local && local != &m_local)
            m_local = *local; // kept only for a later connect; the socket is not bound
        if (m_transport) {
            QV_ASSERT_LOG_("NULL==m_transport");
            return -1;
        }
        if (&peer != &m_peer)
            m_peer = peer;
        m_thread = CThreadManager::Instance()->GetCurrentThread();
        m_transport = new UpTrptType(m_thread);
        m_list = std::move(list);
        m_next = m_list.get();
        const Attempt state = StartAttempt_i();
        QV_LOG_INFO_THIS("host=" << m_peer.GetHostName() << " ip: " << m_peer.GetWholeAddress(TRUE, 0)
                                 << " port:" << m_peer.GetPort() << ", fd=" << GetHandle() << ", transport"
                                 << static_cast<void*>(m_transport.Get())
                                 << ", ret=" << static_cast<int>(state));
        if (state == Attempt::kFailed) {
            QV_LOG_ERROR_THIS("connect failed! ip=" << m_peer.GetWholeAddress(TRUE, 0)
                                                    << ", port=" << m_peer.GetPort() << ",err=" << m_lastErrno
                                                    << ", reason=" << strerror(m_lastErrno));
            m_peer.ResetAddrInfo();
            DropTransport_i();
            return -1;
        }
        if (state == Attempt::kConnected)
            QV_LOG_WARN_THIS("connect return 0.");
        return 0; // completion is reported from the reactor in both cases
    }

    int Close() override {
        if (m_transport) {
            RemoveFromReactor_i();
            DropTransport_i();
        }
        m_list.reset();
        m_next = nullptr;
        m_state = Attempt::kIdle;
        return 0;
    }

    OS_HANDLE GetHandle() const override {
        return m_transport ? m_transport->GetPeer().GetHandle() : OS_INVALID_HANDLE;
    }

    // Writability (or readability) of the connecting socket: the pending error
    // decides; a failed entry gives way to the next one.
    int OnOutput(OS_HANDLE fd) override {
        if (!m_transport || fd != GetHandle() || m_state != Attempt::kPending) {
            QV_LOG_WARN_THIS("stale readiness, inFd=" << fd << ", fd=" << GetHandle());
            return 0;
        }
        int soError = 0;
        socklen_t len = sizeof(soError);
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0)
            soError = errno;
        if (soError == 0) {
            sockaddr_storage peer{};
            socklen_t peerLen = sizeof(peer);
            if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0) {
                if (errno == ENOTCONN)
                    return 0; // not finished yet: a readiness left over from an earlier socket
                soError = errno;
            }
        }
        if (soError == 0) {
            HandUp_i(fd);
            return 0;
        }
        QV_LOG_WARN_THIS("connect to entry failed, err=" << soError << ", reason=" << strerror(soError));
        m_lastErrno = soError;
        RemoveFromReactor_i();
        m_transport->GetPeer().Close();
        if (StartAttempt_i() != Attempt::kFailed)
            return 0;
        QV_LOG_ERROR_THIS("connect failed! ip=" << m_peer.GetWholeAddress(TRUE, 0)
                                                << ", port=" << m_peer.GetPort() << ",err=" << m_lastErrno
                                                << ", reason=" << strerror(m_lastErrno));
        m_peer.ResetAddrInfo();
        Close();
        m_upper.OnConnectIndication(RV_NET_ERROR_SOCKET, nullptr, this); // may delete this
        return 0;
    }

    // The reactor dropped the handler.
    int OnClose(OS_HANDLE fd, MASK mask) override {
        QV_ASSERT(m_transport);
        QV_ASSERT(mask == IEventHandler::CONNECT_MASK || (mask & IEventHandler::CLOSE_MASK));
        Close();
        m_upper.OnConnectIndication(RV_NET_ERROR_SOCKET, nullptr, this);
        return 0;
    }

    // End of an asynchronous resolution of the peer: data is a const int*.
    void OnObserve(const char* topic, void* data) override {
        if (!topic || std::strcmp(topic, "DnsManager") != 0)
            QV_ASSERT_LOG_("!strcmp(inTopic, \"DnsManager\")");
        const int result = data ? *static_cast<const int*>(data) : RV_ERROR_FAILURE;
        if (result != 0 || Connect(m_peer, &m_local) == -1) {
            Close();
            m_upper.OnConnectIndication(RV_NET_ERROR_HOST_NOT_RESOLVED, nullptr, this);
        }
    }

private:
    enum class Attempt { kIdle = 0, kPending = 1, kConnected = 2, kFailed = -1 };

    // Starts a connect on the next usable entry; the state is decided from the
    // connect() result and its errno, captured before anything else runs.
    Attempt StartAttempt_i() {
        UpSockType& sock = m_transport->GetPeer();
        while (const addrinfo* entry = m_next) {
            m_next = entry->ai_next;
            QV_LOG_INFO_THIS("family=" << entry->ai_family << ",type=" << entry->ai_socktype
                                       << ",protocl=" << entry->ai_protocol);
            if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6)
                continue;
            if (!entry->ai_addr || entry->ai_addrlen > sizeof(sockaddr_storage))
                continue;
            if (sock.CSocketWrapper::Open(entry->ai_family, entry->ai_socktype, entry->ai_protocol, FALSE) !=
                0) {
                const int err = errno;
                m_lastErrno = err;
                if (err != EAFNOSUPPORT && err != EPROTONOSUPPORT)
                    QV_LOG_ERROR_THIS("error=" << err << ", reason=" << strerror(err));
                else if (!m_next)
                    QV_LOG_ERROR_THIS("have no other addr,family=" << entry->ai_family
                                                                   << ", socketype=" << entry->ai_socktype
                                                                   << ", protocol=" << entry->ai_protocol);
                continue;
            }
            sockaddr_storage addr{};
            std::memcpy(&addr, entry->ai_addr, entry->ai_addrlen);
            FillPort_i(addr);
            if (sock.Enable(CIPCSap::NON_BLOCK) != 0) {
                const int err = errno;
                m_lastErrno = err;
                QV_LOG_ERROR_THIS("Enable(NON_BLOCK) failed! err=" << err);
                sock.Close();
                continue;
            }
            const int rc =
                ::connect(sock.GetHandle(), reinterpret_cast<const sockaddr*>(&addr), entry->ai_addrlen);
            const int err = rc == 0 ? 0 : errno;
            const Attempt state =
                rc == 0 ? Attempt::kConnected : (err == EINPROGRESS ? Attempt::kPending : Attempt::kFailed);
            if (state == Attempt::kFailed) {
                m_lastErrno = err;
                QV_LOG_ERROR_THIS("after connect, error=" << err << ", reason=" << strerror(err));
                sock.Close();
                continue;
            }
            IACEReactor* reactor = m_thread ? m_thread->GetReactor() : nullptr;
            const int rv = reactor ? reactor->RegisterHandler(this, IEventHandler::CONNECT_MASK)
                                   : RV_ERROR_NOT_AVAILABLE;
            if (rv != RV_OK && rv != RV_ERROR_FOUND) {
                QV_LOG_ERROR_THIS("RegisterHandler(CONNECT_MASK) failed! rv=" << rv);
                m_lastErrno = EBADF;
                sock.Close();
                m_next = nullptr;
                return m_state = Attempt::kFailed;
            }
            // Connected at once or pending: either way the reactor reports it.
            return m_state = Attempt::kPending;
        }
        if (m_lastErrno == 0)
            m_lastErrno = EADDRNOTAVAIL;
        return m_state = Attempt::kFailed;
    }

    void FillPort_i(sockaddr_storage& addr) const {
        const in_port_t port = htons(m_peer.GetPort());
        if (addr.ss_family == AF_INET) {
            auto* in4 = reinterpret_cast<sockaddr_in*>(&addr);
            if (in4->sin_port == 0)
                in4->sin_port = port;
        } else if (addr.ss_family == AF_INET6) {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&addr);
            if (in6->sin6_port == 0)
                in6->sin6_port = port;
        }
    }

    void HandUp_i(OS_HANDLE fd) {
        CNetAddress localAddr;
        m_transport->GetOption(TP_OPT_TRANSPORT_LOCAL_ADDR, &localAddr);
        QV_LOG_INFO_THIS("localip=" << localAddr.GetWholeAddress(TRUE, 0) << ", port=" << localAddr.GetPort()
                                    << ", inFd=" << fd << ", trpt=" << static_cast<void*>(m_transport.Get()));
        RemoveFromReactor_i();
        CSmartPointer<UpTrptType> transport = std::move(m_transport);
        m_list.reset();
        m_next = nullptr;
        m_state = Attempt::kIdle;
        m_upper.OnConnectIndication(RV_OK, transport.Get(), this); // may delete this
        // Our reference goes here: an upper that did not take one lets it go.
    }

    void RemoveFromReactor_i() {
        if (m_thread && m_transport && m_transport->GetPeer().GetHandle() != OS_INVALID_HANDLE) {
            if (IACEReactor* reactor = m_thread->GetReactor())
                reactor->RemoveHandler(this, IEventHandler::ALL_EVENTS_MASK);
        }
    }

    // Closes the socket now; the transport object follows the last reference.
    void DropTransport_i() {
        if (!m_transport)
            return;
        m_transport->GetPeer().Close();
        m_transport = nullptr;
    }

    CThreadWrapper* m_thread = nullptr; // the connect thread; not owned
    UpperType& m_upper;
    CSmartPointer<UpTrptType> m_transport;
    CNetAddress m_peer;
    CNetAddress m_local;
    CAddrInfoListPtr m_list;          // our share of the entry list being walked
    const addrinfo* m_next = nullptr; // the entry to try after the current one
    Attempt m_state = Attempt::kIdle;
    int m_lastErrno = 0;
};
