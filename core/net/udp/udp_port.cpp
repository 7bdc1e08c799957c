// UDP ports and their manager: one socket per local address, one transport per
// peer, datagrams dispatched by (source, local address).
#include "core/net/udp/udp_port.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "core/base/log/log_wrapper.h"
#include "core/base/loop/network_thread_manager.h"
#include "core/base/loop/reactor.h"
#include "core/base/loop/thread_manager.h"
#include "core/base/loop/thread_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/singleton.h"
#include "core/base/util/setup_config.h"
#include "core/net/acceptor_connector.h"
#include "core/net/numeric_address.h"

namespace {
// Datagrams taken per readiness event; the rest wait for the next reactor
// pass, so a flooded port cannot starve the thread's other sockets.
constexpr int kMaxDatagramsPerPass = 256;
} // namespace

// ---- address pair ----------------------------------------------------------

CUdpAddrPair::CUdpAddrPair(const CNetAddress& peer, const CNetAddress& local)
    : m_peerIp(peer.GetIpAddr()), m_peerPort(peer.GetPtr()->sin_port), m_localIp(local.GetIpAddr()),
      m_localPort(local.GetPtr()->sin_port) {}

// Orders pairs field by field (peer IP, peer port, local IP, local port) on the raw
// network-byte-order values. The result is not numeric address order, but it is a consistent
// strict weak ordering, which is all the transport map needs; pairs differing only in local port
// are still distinct keys.
bool CUdpAddrPairCmp::operator()(const CUdpAddrPair& a, const CUdpAddrPair& b) const {
    if (a.m_peerIp != b.m_peerIp)
        return a.m_peerIp < b.m_peerIp;
    if (a.m_peerPort != b.m_peerPort)
        return a.m_peerPort < b.m_peerPort;
    if (a.m_localIp != b.m_localIp)
        return a.m_localIp < b.m_localIp;
    return a.m_localPort < b.m_localPort;
}

// ---- port --------------------------------------------------------------------

CUdpPort::CUdpPort(CUdpPortManager* manager) : m_manager(manager) {
    CThreadManager* threads = CThreadManager::Instance();
    m_networkThread = threads ? threads->GetCurrentThread() : nullptr;
    // On any other thread the constructor stops here with m_recvBuffer left null, so a later Open
    // refuses with RV_ERROR_INVALID_STATE.
    if (!m_networkThread || m_networkThread->GetType() != CThreadManager::TT_NETWORK) {
        QV_ASSERT_LOG_("m_networkThread->GetType()==CThreadManager::TT_NETWORK");
        return;
    }
    CThreadInfo* info = nullptr;
    // The buffer belongs to the network thread and is used by all its ports; OnInput hands each
    // datagram to a transport before the next recvfrom overwrites it.
    int rv = CSingletonT<CNetworkThreadManager>::Instance()->GetThreadInfo(m_networkThread->GetId(), info);
    if (rv != RV_OK || !info)
        QV_ASSERT_LOG_("RV_SUCCEEDED(rv)");
    else
        m_recvBuffer = info->GetRecvBuffer();
}

CUdpPort::~CUdpPort() {
    QV_LOG_INFO_THIS("~CUdpPort");
    Close();
}

// The socket is closed here only on the port's own thread; otherwise it stays open until the
// destructor's Close.
void CUdpPort::OnReferenceDestory() {
    if (m_networkThread && IsEqualCurrentThread(m_networkThread->GetId()))
        CloseSocket();
    CReferenceControlTimerDeleteT<CSingleThreadMutexWrapper>::OnReferenceDestory();
}

// Reports a wrong thread by logging only; every caller discards the result, so the check never
// stops a call.
bool CUdpPort::OnOwnThread() const {
    if (m_networkThread && IsEqualCurrentThread(m_networkThread->GetId()))
        return true;
    QV_ASSERT_LOG_("IsEqualCurrentThread(m_networkThread->GetId())");
    return false;
}

int CUdpPort::Register(IEventHandler::MASK mask) {
    IACEReactor* reactor = m_networkThread ? m_networkThread->GetReactor() : nullptr;
    if (!reactor)
        return RV_ERROR_NOT_AVAILABLE;
    // An already-registered handler counts as success, so the re-registrations with another mask
    // in OnOutput and AddBlockedTransport report no failure.
    const int rv = reactor->RegisterHandler(this, mask);
    return rv == RV_ERROR_FOUND ? RV_OK : rv;
}

// Does nothing once the handle is invalid. The handler leaves the reactor before the descriptor
// closes, and both flags reset, so a reopened socket starts unconnected and without write
// interest.
void CUdpPort::CloseSocket() {
    if (m_socket.GetHandle() == OS_INVALID_HANDLE)
        return;
    if (IACEReactor* reactor = m_networkThread ? m_networkThread->GetReactor() : nullptr)
        (void)reactor->RemoveHandler(this, IEventHandler::ALL_EVENTS_MASK);
    m_socket.Close();
    m_connected = false;
    m_writeWatched = false;
}

int CUdpPort::Open(const CNetAddress& localIn, const CNetAddress* peer) {
    if (!m_recvBuffer || !m_networkThread)
        return RV_ERROR_INVALID_STATE; // not made on a network thread
    CNetAddress local;
    // A host name is refused here; only dotted addresses are bound.
    if (!ToNumericAddress(localIn, local)) {
        QV_LOG_ERROR_THIS("local address is not numeric: " << localIn.GetWholeAddress());
        return RV_ERROR_INVALID_ARG;
    }
    if (m_socket.Open(local) == -1) {
        QV_LOG_ERROR_THIS("socket Open failed! addr=" << local.GetWholeAddress(TRUE) << ", port="
                                                      << local.GetPort() << ", ip value=" << local.GetIpAddr()
                                                      << ", err=" << errno);
        return RV_NET_ERROR_SOCKET;
    }
    if (!peer || local.GetIpAddr() != 0) {
        // Reads the bound address back, so a requested port 0 becomes the port the system chose.
        if (m_socket.GetLocalAddr(m_localAddr) == -1) {
            QV_LOG_ERROR_THIS("CUdpPort::Open, GetLocalAddr failed! err=" << errno);
            CloseSocket();
            return RV_NET_ERROR_SOCKET;
        }
    } else {
        // connect() fixes the default peer and lets the kernel pick the local address and port.
        // That is why the local address is read only after it.
        if (::connect(m_socket.GetHandle(), reinterpret_cast<const sockaddr*>(peer->GetPtr()),
                      CNetAddress::GetSize()) == -1) {
            QV_LOG_ERROR_THIS("socket connect failed! err=" << errno);
            CloseSocket();
            return RV_NET_ERROR_SOCKET;
        }
        m_connected = true;
        if (m_socket.GetLocalAddr(m_localAddr) == -1) {
            QV_LOG_ERROR_THIS("GetLocalAddr failed! err=" << errno);
            CloseSocket();
            return RV_NET_ERROR_SOCKET;
        }
    }
    (void)m_socket.Enable(CIPCSap::NON_BLOCK);
    // No SO_NOSIGPIPE on this platform; UDP sends raise no SIGPIPE anyway.
    int size = CUdpPort::kSocketBufferSize;
    // A refused buffer size is only logged; the port still opens.
    if (setsockopt(m_socket.GetHandle(), SOL_SOCKET, SO_SNDBUF, &size, sizeof(size)) != 0 ||
        setsockopt(m_socket.GetHandle(), SOL_SOCKET, SO_RCVBUF, &size, sizeof(size)) != 0)
        QV_ASSERT_LOG_("nOption == 0");
    // Reading only: a UDP socket is writable on nearly every pass, and a write
    // registration would keep the reactor from ever sleeping.
    const int rv = Register(IEventHandler::READ_MASK);
    if (rv != RV_OK) {
        QV_LOG_WARN_THIS("RegisterHandler failed! rv=" << rv);
        // Closing on failure leaves IsSocketOpen false, so the next StartListen or Connect tries
        // Open again.
        CloseSocket();
        return rv;
    }
    QV_LOG_INFO_THIS("fd=" << m_socket.GetHandle() << " ip=" << m_localAddr.GetWholeAddress(FALSE)
                           << " port=" << m_localAddr.GetPort());
    return RV_OK;
}

void CUdpPort::Close() {
    m_acceptor = nullptr;
    m_acceptorSink = nullptr;
    CloseSocket();
    m_blocked.clear();
    // The transports must not call back into a port that is going away.
    TransportMap transports;
    // The loop runs over a local copy, so calls back into the port during DetachPort cannot alter
    // the map being iterated.
    transports.swap(m_transports);
    for (auto& entry : transports)
        entry.second->DetachPort();
}

int CUdpPort::StartListen(IAcceptor* acceptor, IAcceptorConnectorSink* sink, const CNetAddress& local) {
    (void)OnOwnThread();
    if (m_acceptor) {
        QV_LOG_WARN_THIS("CUdpPort::StartListen, already listen! address=" << local.GetWholeAddress());
        return RV_ERROR_ALREADY_INITIALIZED;
    }
    // A port already opened by Connect keeps its socket and gains a listener on it.
    if (!IsSocketOpen()) {
        const int rv = Open(local, nullptr);
        if (rv != RV_OK)
            return rv;
    }
    m_acceptor = acceptor;
    m_acceptorSink = sink;
    QV_LOG_INFO_THIS("ip=" << m_localAddr.GetWholeAddress(FALSE) << ", port=" << m_localAddr.GetPort()
                           << ", sink=" << static_cast<void*>(sink) << ", fd=" << m_socket.GetHandle()
                           << ", ipvalue=" << m_localAddr.GetIpAddr());
    return RV_OK;
}

int CUdpPort::StopListen() {
    (void)OnOwnThread();
    QV_LOG_INFO_THIS("m_acceptor=" << static_cast<void*>(m_acceptor));
    if (!m_acceptor)
        return RV_OK;
    // Hold the port: the last transport leaving would otherwise remove it
    // from the manager in the middle of this loop.
    CSmartPointer<CUdpPort> self(this);
    // Disconnect may remove entries from m_transports, so the passive ones are copied out first.
    std::vector<CSmartPointer<CUdpTransport>> passive;
    for (auto& entry : m_transports) {
        if (entry.second->IsPassive())
            passive.push_back(entry.second);
    }
    // Cleared before the disconnects, so RemoveTransport sees no acceptor and lets the last
    // leaving transport take the port out of the manager. LeaveManager's flag keeps the check
    // below from repeating that.
    m_acceptor = nullptr;
    m_acceptorSink = nullptr;
    for (auto& transport : passive)
        (void)transport->Disconnect(0);
    // The last passive transport may have taken the port out already.
    if (m_transports.empty()) {
        QV_LOG_INFO_THIS("transport empty.");
        LeaveManager();
    }
    return RV_OK;
}

int CUdpPort::Connect(const CNetAddress& peer, const CNetAddress* local, CUdpTransport*& outTransport) {
    (void)OnOwnThread();
    if (!IsSocketOpen()) {
        const int rv = Open(local ? *local : CNetAddress::s_NullNetAddress, &peer);
        if (rv != RV_OK)
            return rv;
    }
    // The key uses the socket's bound address, so a second Connect to the same peer on the same
    // port returns RV_ERROR_FOUND.
    const CUdpAddrPair key(peer, m_localAddr);
    if (m_transports.count(key)) {
        QV_LOG_WARN_THIS("transport found!");
        return RV_ERROR_FOUND;
    }
    // false marks an active transport. The map holds the only reference here; outTransport stays
    // valid while the entry exists.
    CSmartPointer<CUdpTransport> transport(new CUdpTransport(this, peer, false, m_networkThread));
    m_transports.emplace(key, transport);
    outTransport = transport.Get();
    QV_LOG_INFO_THIS("connect() successful. localip="
                     << m_localAddr.GetWholeAddress(FALSE) << ", port=" << m_localAddr.GetPort()
                     << ", peerip=" << peer.GetWholeAddress(FALSE) << ", port=" << peer.GetPort()
                     << ", fd=" << m_socket.GetHandle());
    return RV_OK;
}

int CUdpPort::OnInput(OS_HANDLE /*fd*/) {
    if (!m_recvBuffer || !IsSocketOpen())
        return -1;
    // A sink may release the last reference to the port (its transport leaves
    // an idle port); deletion is deferred, but the loop must stop touching it.
    CSmartPointer<CUdpPort> self(this);
    // A callback that closes the socket ends the loop early. Each pass, including an EINTR retry
    // or an empty datagram, uses one of the 256.
    for (int i = 0; i < kMaxDatagramsPerPass && IsSocketOpen(); ++i) {
        sockaddr_in from{};
        socklen_t fromLen = sizeof(from);
        const ssize_t n = ::recvfrom(m_socket.GetHandle(), m_recvBuffer, CThreadInfo::kRecvBufferSize, 0,
                                     reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n < 0) {
            const int err = errno;
            if (err == EINTR)
                continue;
            // EAGAIN/EWOULDBLOCK means the socket is drained; any other error is passed on, and
            // reading stops either way.
            if (err != EAGAIN && err != EWOULDBLOCK)
                CloseTransportOnError(err);
            break;
        }
        if (n == 0)
            continue; // an empty datagram carries nothing for a sink
        CNetAddress source;
        // The IP stays in network order and only the port is converted for SetIpAddr; the key then
        // reads both back in network order.
        source.SetIpAddr(from.sin_addr.s_addr, ntohs(from.sin_port));
        const CUdpAddrPair key(source, m_localAddr);
        auto it = m_transports.find(key);
        CSmartPointer<CUdpTransport> transport;
        if (it != m_transports.end()) {
            transport = it->second;
        } else {
            if (!m_acceptor)
                continue; // not listening: unknown sources are dropped
            // The count includes every transport on the port, active ones from Connect too. With a
            // limit of 2 and two peers known, a third source is dropped until one of the two
            // leaves.
            if (m_transports.size() >= m_manager->GetMaxPeersPerPort()) {
                QV_LOG_WARN_THIS(
                    "peer limit reached, datagram of new source dropped. src=" << source.GetWholeAddress());
                continue;
            }
            // Inserted before the indication, so the datagram that created the transport is
            // delivered only after the sink has seen it.
            transport = new CUdpTransport(this, source, true, m_networkThread);
            m_transports.emplace(key, transport);
            QV_LOG_INFO_THIS("src_ip=" << source.GetWholeAddress(FALSE) << ", src_port=" << source.GetPort()
                                       << ", dst_ip=" << m_localAddr.GetWholeAddress(FALSE)
                                       << ", dst_port=" << m_localAddr.GetPort());
            if (m_acceptorSink)
                m_acceptorSink->OnConnectIndication(RV_OK, transport.Get(), m_acceptor);
            // The local smart pointer keeps a refused transport alive until this iteration ends.
            if (transport->GetPort() != this)
                continue; // refused inside the indication
        }
        transport->OnReceiveCallback(m_recvBuffer, static_cast<unsigned>(n), source);
    }
    // -1 tells the reactor the socket was closed during this pass.
    return IsSocketOpen() ? 0 : -1;
}

void CUdpPort::CloseTransportOnError(int err) {
    // An error on an unconnected socket names no peer (it cannot be tied to
    // the source of any earlier datagram); on a connected socket it belongs to
    // the one peer the socket talks to.
    CNetAddress peer;
    // Only a connected socket names a peer; otherwise the error is logged and no transport is
    // closed.
    const bool known = m_connected && m_socket.GetRemoteAddr(peer) == 0;
    QV_LOG_WARN_THIS("RecvFrom() failed!, ip=" << (known ? peer.GetWholeAddress(FALSE) : std::string("-"))
                                               << ", port=" << (known ? peer.GetPort() : 0)
                                               << ", nRecv=-1, fd=" << m_socket.GetHandle()
                                               << ", err=" << err);
    if (!known)
        return;
    auto it = m_transports.find(CUdpAddrPair(peer, m_localAddr));
    if (it == m_transports.end())
        return;
    // Held across OnClose, since closing may remove the transport from the map and drop the map's
    // reference.
    CSmartPointer<CUdpTransport> transport = it->second;
    (void)transport->OnClose(m_socket.GetHandle(), IEventHandler::READ_MASK);
}

int CUdpPort::OnOutput(OS_HANDLE /*fd*/) {
    // Write interest ends before the callbacks. A transport that blocks again inside OnSendReady
    // lands in a fresh m_blocked and arms it anew.
    if (m_writeWatched) {
        m_writeWatched = false;
        (void)Register(IEventHandler::READ_MASK);
    }
    CSmartPointer<CUdpPort> self(this);
    std::vector<CSmartPointer<CUdpTransport>> blocked;
    blocked.swap(m_blocked);
    for (auto& transport : blocked)
        transport->OnSendReady();
    return 0;
}

void CUdpPort::AddBlockedTransport(CUdpTransport* transport) {
    // A transport waits at most once; write interest is registered only at the start of a blocked
    // spell.
    for (auto& t : m_blocked) {
        if (t.Get() == transport)
            return;
    }
    m_blocked.emplace_back(transport);
    if (!m_writeWatched) {
        m_writeWatched = true;
        (void)Register(IEventHandler::READ_MASK | IEventHandler::WRITE_MASK);
    }
}

int CUdpPort::OnClose(OS_HANDLE fd, MASK mask) {
    QV_LOG_INFO_THIS("fd=" << fd << ", inMask=" << mask);
    CSmartPointer<CUdpPort> self(this);
    // Copied out because each transport's OnClose may erase its own map entry.
    std::vector<CSmartPointer<CUdpTransport>> all;
    for (auto& entry : m_transports)
        all.push_back(entry.second);
    for (auto& transport : all)
        (void)transport->OnClose(fd, mask);
    return 0;
}

void CUdpPort::RemoveTransport(const CNetAddress& peer) {
    (void)OnOwnThread();
    auto it = m_transports.find(CUdpAddrPair(peer, m_localAddr));
    if (it == m_transports.end())
        return;
    // Moved out before the erase, so the transport outlives its entry until this function returns.
    // It also leaves m_blocked, so OnOutput never calls it again.
    CSmartPointer<CUdpTransport> transport = std::move(it->second);
    m_transports.erase(it);
    for (auto b = m_blocked.begin(); b != m_blocked.end(); ++b) {
        if (b->Get() == transport.Get()) {
            m_blocked.erase(b);
            break;
        }
    }
    // A listening port stays even with no transports; an idle one leaves its manager.
    if (!m_acceptor && m_transports.empty()) {
        QV_LOG_INFO_THIS("transport & acceptor empty.");
        LeaveManager();
    }
}

void CUdpPort::LeaveManager() {
    // Once: StopListen disconnects its passive transports, and the last of
    // them leaving empties the port before StopListen looks at it.
    if (m_leftManager)
        return;
    // Set before RemovePort, so any reentrant path reaching here during the removal returns at
    // once.
    m_leftManager = true;
    m_manager->RemovePort(this);
}

// ---- manager -----------------------------------------------------------------

bool CUdpPortManager::AddrLess::operator()(const CNetAddress& a, const CNetAddress& b) const {
    // Orders by IP and then port. A listener asked for port 0 never matches a stored port, since
    // ports are stored under their bound port.
    if (a.GetIpAddr() != b.GetIpAddr())
        return a.GetIpAddr() < b.GetIpAddr();
    return a.GetPort() < b.GetPort();
}

CUdpPortManager::CUdpPortManager()
    : m_maxPeersPerPort(
          CConfigReader::GetDWordParam("network", "udp_max_peers_per_port", kDefaultMaxPeersPerPort)) {
    // A configured 0 would drop every new source, so it falls back to the default.
    if (m_maxPeersPerPort.load() == 0)
        m_maxPeersPerPort = kDefaultMaxPeersPerPort;
    // Made now, so that ports made under m_mutex find it without taking the
    // singleton list's lock.
    (void)CSingletonT<CNetworkThreadManager>::Instance();
}

CUdpPortManager::~CUdpPortManager() {
    // Cleaned after every core thread stopped: no lock (taking it under the
    // singleton list's lock would order the two locks against Instance()).
    for (auto& entry : m_ports)
        entry.second->Close();
    m_ports.clear();
}

void CUdpPortManager::SetMaxPeersPerPort(DWORD count) {
    // 0 restores the default, which the tests' teardown relies on.
    m_maxPeersPerPort = count ? count : kDefaultMaxPeersPerPort;
}

size_t CUdpPortManager::GetPortCount() const {
    CLockObjT<CRecursiveMutexWrapper> guard(m_mutex);
    return m_ports.size();
}

int CUdpPortManager::StartListen(IAcceptor* acceptor, IAcceptorConnectorSink* sink,
                                 const CNetAddress& localIn, CNetAddress* outBound) {
    CNetAddress local;
    if (!ToNumericAddress(localIn, local))
        return RV_ERROR_INVALID_ARG;
    CLockObjT<CRecursiveMutexWrapper> guard(m_mutex);
    // The recursive mutex lets a port's calls back into RemovePort take the lock again on this
    // thread.
    auto it = m_ports.find(local);
    CSmartPointer<CUdpPort> port = it != m_ports.end() ? it->second : CSmartPointer<CUdpPort>();
    const bool fresh = !port;
    if (fresh)
        port = new CUdpPort(this);
    const int rv = port->StartListen(acceptor, sink, local);
    // A fresh port is not yet in the map, so returning here releases it and its socket.
    if (rv != RV_OK)
        return rv; // a fresh port is freed by the smart pointer
    // Kept under the address the socket reports (port 0 becomes the real port),
    // which is also what the port removes itself by.
    if (fresh)
        m_ports[port->GetLocalAddr()] = port;
    if (outBound)
        *outBound = port->GetLocalAddr();
    return RV_OK;
}

int CUdpPortManager::StopListen(const CNetAddress& localIn) {
    CNetAddress local;
    // A host name or an unknown address is not an error; stopping something that does not listen
    // returns 0.
    if (!ToNumericAddress(localIn, local))
        return RV_OK;
    CLockObjT<CRecursiveMutexWrapper> guard(m_mutex);
    auto it = m_ports.find(local);
    if (it == m_ports.end())
        return RV_OK;
    // Held because StopListen may lead to RemovePort erasing this entry and its reference.
    CSmartPointer<CUdpPort> port = it->second;
    return port->StopListen();
}

int CUdpPortManager::Connect(const CNetAddress& peer, const CNetAddress* localIn,
                             CUdpTransport*& outTransport) {
    CNetAddress local;
    if (localIn && !ToNumericAddress(*localIn, local))
        return RV_ERROR_INVALID_ARG;
    // Only a given local address can reuse an existing port; without one, every Connect makes a
    // new port with its own connected socket.
    if (localIn) {
        CLockObjT<CRecursiveMutexWrapper> guard(m_mutex);
        auto it = m_ports.find(local);
        if (it != m_ports.end()) {
            CSmartPointer<CUdpPort> port = it->second;
            return port->Connect(peer, &local, outTransport);
        }
    }
    // The new socket is opened without the manager lock and is entered only after it succeeds.
    CSmartPointer<CUdpPort> port(new CUdpPort(this));
    const int rv = port->Connect(peer, localIn ? &local : nullptr, outTransport);
    if (rv != RV_OK)
        return rv;
    CLockObjT<CRecursiveMutexWrapper> guard(m_mutex);
    // For a connected socket this is the address the kernel chose on connect().
    m_ports[port->GetLocalAddr()] = port;
    return RV_OK;
}

void CUdpPortManager::RemovePort(CUdpPort* port) {
    CLockObjT<CRecursiveMutexWrapper> guard(m_mutex);
    auto it = m_ports.find(port->GetLocalAddr());
    // The identity check keeps another port stored under the same address from being erased.
    if (it == m_ports.end() || it->second.Get() != port) {
        QV_ASSERT_LOG_("n==1");
        return;
    }
    m_ports.erase(it);
}
