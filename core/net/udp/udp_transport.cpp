// UDP transport: one datagram per send, one package per received datagram,
// the port's socket shared with every other peer of the same local address.
#include "core/net/udp/udp_transport.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/base/data_package.h"
#include "core/base/event_wrapper.h"
#include "core/base/log/log_wrapper.h"
#include "core/base/loop/msg.h"
#include "core/base/loop/thread_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/singleton.h"
#include "core/base/smart_pointer.h"
#include "core/base/time_value.h"
#include "core/net/transport_common.h"
#include "core/net/udp/udp_port.h"

// ---- messages ----------------------------------------------------------------

// Port's network thread: the transport leaves its port (sent with a wait).
class CUdpTransport::CUdpPortClose : public IMsg {
public:
    // The transport's thread sends this message and waits for it, so the port has dropped the
    // transport from its map before Close_t returns.
    explicit CUdpPortClose(CUdpTransport* transport) : m_transport(transport) {}
    int OnMsgHandled() override {
        m_transport->Close_i();
        return RV_OK;
    }

private:
    CSmartPointer<CUdpTransport> m_transport;
};

// Port's network thread: a datagram sent from the transport's other thread.
class CUdpTransport::CUdpSendData : public IMsg {
public:
    CUdpSendData(CUdpTransport* transport, CDataPackage* data) : m_transport(transport), m_data(data) {}
    // Destroys the copy that SendData made, along with the message.
    ~CUdpSendData() override { m_data->DestroyPackage(); }
    // The caller of SendData got only the result of Post, so a refused or failed send here is
    // returned to the queue, not to that caller.
    int OnMsgHandled() override { return m_transport->SendData_i(*m_data); }

private:
    CSmartPointer<CUdpTransport> m_transport;
    CDataPackage* m_data; // owned
};

// Transport's thread: a datagram received on the port's thread.
class CUdpTransport::CUdpRecvData : public IMsg {
public:
    CUdpRecvData(CUdpTransport* transport, CDataPackage* data, const CNetAddress& source)
        : m_transport(transport), m_data(data), m_source(source) {}
    // Destroys the copy that OnReceiveCallback made for the transport's thread.
    ~CUdpRecvData() override { m_data->DestroyPackage(); }
    int OnMsgHandled() override {
        m_transport->OnRecvData(*m_data, m_source);
        return RV_OK;
    }

private:
    CSmartPointer<CUdpTransport> m_transport;
    CDataPackage* m_data; // owned
    CNetAddress m_source;
};

// ---- life ----------------------------------------------------------------------

CUdpTransport::CUdpTransport(CUdpPort* port, const CNetAddress& peer, bool passive, CThreadWrapper* thread)
    : m_port(port), m_portThread(port ? port->GetNetworkThread() : nullptr), m_thread(thread),
      m_peerAddr(peer), m_passive(passive) {}

CUdpTransport::~CUdpTransport() {
    // The port's map holds a reference, so a transport is only destroyed after
    // it left its port (or the port detached it).
    if (m_port.load())
        QV_ASSERT_LOG_("m_port == NULL");
}

bool CUdpTransport::OnPortThread() const {
    // A transport built with a null port has no port thread and never counts as being on it.
    return m_portThread && IsEqualCurrentThread(m_portThread->GetId());
}

// Always returns RV_OK. A transport already out of its port does nothing. Otherwise the load on
// the bound thread is released, and the port is left either directly on the port's thread or
// through a blocking Send from any other thread.
int CUdpTransport::Close_t(int /*reason*/) {
    if (!m_port.load())
        return RV_OK;
    CThreadWrapper* thread = m_thread.load();
    if (thread)
        ReleaseLoad(thread->GetId());
    if (OnPortThread()) {
        Close_i();
        return RV_OK;
    }
    // The port must have forgotten the transport when Close_t returns.
    IMsgQueue* queue = m_portThread ? m_portThread->GetMsgQueue() : nullptr;
    // When there is no queue or Send fails, the failure is only logged; the port keeps its entry
    // and m_port stays set.
    const int rv = queue ? queue->Send(new CUdpPortClose(this)) : RV_ERROR_NOT_AVAILABLE;
    if (rv != RV_OK)
        QV_LOG_WARN_THIS("leaving the port failed! rv=" << rv);
    return RV_OK;
}

// Port's network thread. Cancelling a pending close releases the reference taken when the timer
// was scheduled, because a cancelled timer never reaches OnTimer to release it.
void CUdpTransport::Close_i() {
    if (m_closeTimer.IsScheduled()) {
        m_closeTimer.Cancel();
        ReleaseReference(); // the reference the pending close held
    }
    // Cleared so that OnSendReady sends no OnSend after the transport has left.
    m_blocked = false;
    // The exchange makes the port removal happen at most once, even if Close_i runs again. After
    // DetachPort the pointer is already null, so the port is not called back.
    CUdpPort* port = m_port.exchange(nullptr);
    if (port)
        port->RemoveTransport(m_peerAddr);
}

// ---- sending -------------------------------------------------------------------

int CUdpTransport::SendData(CDataPackage& data) {
    // Any thread. On the port's thread the datagram is sent at once and the real result comes
    // back. From any other thread a copy is posted and only the result of Post is returned, so
    // blocking or socket errors never reach this caller.
    CUdpPort* port = m_port.load();
    if (!port) {
        QV_LOG_WARN_THIS("socket is invalid. port=" << static_cast<void*>(port));
        return RV_ERROR_NOT_INITIALIZED;
    }
    if (OnPortThread())
        return SendData_i(data);
    // The caller keeps its own package; the posted message owns the copy.
    CDataPackage* copy = data.DuplicatePackage();
    if (!copy)
        return RV_ERROR_OUT_OF_MEMORY;
    IMsgQueue* queue = m_portThread->GetMsgQueue();
    return queue ? queue->Post(new CUdpSendData(this, copy), MP_NORMAL) : RV_ERROR_NOT_AVAILABLE;
}

// Port's network thread only, since m_blocked and the close timer are touched here without locks.
int CUdpTransport::SendData_i(CDataPackage& data) {
    CUdpPort* port = m_port.load();
    if (!port || !port->IsSocketOpen()) {
        QV_LOG_WARN_THIS("socket is invalid. port=" << static_cast<void*>(port));
        return RV_ERROR_NOT_INITIALIZED;
    }
    if (m_blocked)
        return RV_ERROR_PARTIAL_DATA; // keep the order: earlier refused data goes first
    iovec iov[kTransportMaxIov];
    DWORD total = 0;
    const CDataPackage* rest = nullptr;
    // A non-null rest means the package chain had more buffers than kTransportMaxIov entries can
    // hold.
    DWORD count = data.FillIov(iov, kTransportMaxIov, total, rest);
    std::string flat;
    if (rest) { // a chain longer than the vector: one joined copy
        // flat must live until sendmsg returns, because iov[0] points into it.
        flat = data.FlattenPackage();
        iov[0].iov_base = flat.data();
        iov[0].iov_len = flat.size();
        count = 1;
        total = static_cast<DWORD>(flat.size());
    }
    // Zero-initialised, so msg_name stays null for a socket with a default peer and there are no
    // control data or flags.
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = count;
    // A socket without a default peer (listening, or bound to a given local
    // address) needs the destination on every datagram.
    if (!port->HasDefaultPeer()) {
        // The const_cast exists only because the msghdr field is not const; sendmsg only reads the
        // address.
        msg.msg_name = const_cast<sockaddr_in*>(m_peerAddr.GetPtr());
        msg.msg_namelen = CNetAddress::GetSize();
    }
    // One call whatever it returns: an empty package is one empty datagram.
    ssize_t n;
    // Retries only when a signal interrupted the call; any other result ends the loop.
    do {
        n = ::sendmsg(port->GetHandle(), &msg, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n >= 0) {
        m_rates.CountSent(static_cast<DWORD>(n));
        return RV_OK;
    }
    // errno is saved right after the failed call, before logging can overwrite it.
    const int err = errno;
    // For a full buffer, the port is told to call OnSendReady when the socket takes data again.
    // Until then every send returns RV_ERROR_PARTIAL_DATA, so datagrams keep their order.
    if (err == EAGAIN || err == EWOULDBLOCK || err == ENOBUFS) {
        // The package is left as it was, to be sent again after OnSend.
        m_blocked = true;
        port->AddBlockedTransport(this);
        return RV_ERROR_PARTIAL_DATA;
    }
    // Any other error closes through a zero-delay timer rather than inside this send. Only one
    // timer is scheduled at a time, so repeated failures take a single reference, released in
    // OnTimer or Close_i.
    if (!m_closeTimer.IsScheduled() && m_closeTimer.Schedule(this, CTimeValueWrapper(0, 0), 1) == RV_OK)
        AddReference(); // released when the timer fired or was cancelled
    QV_LOG_WARN_THIS("SendVTo() failed! fillLen=" << total << ", iovNum=" << count
                                                  << ", addr=" << m_peerAddr.GetWholeAddress(FALSE)
                                                  << ", port=" << m_peerAddr.GetPort() << ", errno=" << err
                                                  << ",reason=" << strerror(err));
    return RV_NET_ERROR_SOCKET;
}

// The flag is cleared before the callback, so a send made from inside OnSend is tried on the
// socket instead of being refused again; each refusal brings at most one OnSend.
void CUdpTransport::OnSendReady() {
    if (!m_blocked)
        return;
    m_blocked = false;
    if (ITransportSink* sink = m_sink)
        sink->OnSend(this);
}

// If the transport has already left its port, no OnClose is made, but the scheduling reference is
// still released.
void CUdpTransport::OnTimer(CTimerWrapper* timer) {
    if (timer != &m_closeTimer)
        return;
    // Keep the pending-close reference across OnClose, then drop it.
    if (CUdpPort* port = m_port.load())
        OnClose(port->GetHandle(), IEventHandler::CLOSE_MASK);
    ReleaseReference();
}

// ---- receiving -------------------------------------------------------------------

void CUdpTransport::OnReceiveCallback(char* data, unsigned length, const CNetAddress& source) {
    // Port's network thread. When no thread is bound, or the bound thread is the port's own, the
    // datagram is handed over at once without a copy.
    CThreadWrapper* thread = m_thread.load();
    CDataPackage package(length, data, CDataPackage::DONT_DELETE, length);
    if (!thread || thread == m_portThread) {
        OnRecvData(package, source);
        return;
    }
    // The shared receive buffer is reused at once: the other thread gets a copy.
    CDataPackage* copy = package.DuplicatePackage();
    IMsgQueue* queue = thread->GetMsgQueue();
    // When the copy or the queue is missing, the datagram is dropped without a report.
    if (!copy || !queue) {
        if (copy)
            copy->DestroyPackage();
        return;
    }
    (void)queue->Post(new CUdpRecvData(this, copy, source), MP_NORMAL);
}

// Transport's thread. A datagram from any address but the fixed peer is not delivered and is
// reported to the sink as a disconnect with RV_ERROR_FAILURE. Only matching datagrams are counted
// as received.
void CUdpTransport::OnRecvData(CDataPackage& data, const CNetAddress& source) {
    if (source != m_peerAddr) {
        QV_LOG_WARN_THIS("wrong ,get from other addr=" << source.GetWholeAddress()
                                                       << ", normal=" << m_peerAddr.GetWholeAddress());
        if (ITransportSink* sink = m_sink)
            sink->OnDisconnect(RV_ERROR_FAILURE, this);
        return;
    }
    m_rates.CountReceived(data.GetPackageLength());
    if (ITransportSink* sink = m_sink)
        sink->OnReceive(data, this);
}

// ---- options -----------------------------------------------------------------------

int CUdpTransport::SetOption(DWORD optionId, void* arg) {
    // Socket-level options are applied to the port's socket, which every transport of that port
    // shares; TP_OPT_BIND_THREAD is the only option this transport handles itself.
    CUdpPort* port = m_port.load();
    if (!port)
        return RV_NET_ERROR_UDP_NO_PORT;
    QV_ASSERT_RETURN(arg, RV_ERROR_INVALID_ARG);
    int result = RV_OK;
    // A true return means the helper knew the option, and its outcome is in result.
    if (SetSocketLevelOption(port->GetHandle(), optionId, static_cast<const int*>(arg), result))
        return result;
    switch (optionId) {
    case TP_OPT_BIND_THREAD:
        return BindThread(*static_cast<CBindThreadOptParam*>(arg));
    default:
        QV_LOG_WARN_THIS("unknow inCommand=" << optionId << " inArg=" << arg);
        return RV_ERROR_INVALID_ARG;
    }
}

int CUdpTransport::GetOption(DWORD optionId, void* arg) {
    CUdpPort* port = m_port.load();
    if (!port)
        return RV_NET_ERROR_UDP_NO_PORT;
    QV_ASSERT_RETURN(arg, RV_ERROR_INVALID_ARG);
    int result = RV_OK;
    // Lookup order is rate counters, then socket-level options on the shared socket, then this
    // transport's own options.
    if (m_rates.GetRateOption(optionId, arg))
        return RV_OK;
    if (GetSocketLevelOption(port->GetHandle(), optionId, arg, result))
        return result;
    switch (optionId) {
    case TP_OPT_TRANSPORT_LOCAL_ADDR:
        *static_cast<CNetAddress*>(arg) = port->GetLocalAddr();
        return RV_OK;
    case TP_OPT_TRANSPORT_PEER_ADDR:
        *static_cast<CNetAddress*>(arg) = m_peerAddr;
        return RV_OK;
    case TP_OPT_TRANSPORT_SOCK_ALIVE:
        *static_cast<bool*>(arg) = port->IsSocketOpen();
        // The state is written even when the socket is closed, and the return value reports it
        // too.
        return port->IsSocketOpen() ? RV_OK : RV_ERROR_NOT_INITIALIZED;
    case TP_OPT_TRANSPORT_TRAN_TYPE:
        *static_cast<int*>(arg) = kTransportKindUdp;
        return RV_OK;
    case TP_OPT_BIND_THREAD: {
        CThreadWrapper* thread = m_thread.load();
        *static_cast<OS_THREAD_ID*>(arg) = thread ? thread->GetId() : OS_THREAD_ID{};
        return RV_OK;
    }
    default:
        QV_LOG_WARN_THIS("unknow inCommand=" << optionId << ", outArg=" << arg);
        return RV_ERROR_INVALID_ARG;
    }
}

// Refused while a close is pending. MoveLoad moves the load count to the target thread, with no
// source when the transport was unbound.
int CUdpTransport::BindThread(CBindThreadOptParam& param) {
    if (m_closeTimer.IsScheduled()) {
        QV_LOG_WARN_THIS("TP_OPT_BIND_THREAD, invalid fd!");
        return RV_ERROR_INVALID_STATE;
    }
    QV_ASSERT_RETURN(param.m_thread, RV_ERROR_INVALID_ARG);
    CThreadWrapper* current = m_thread.load();
    const OS_THREAD_ID targetId = param.m_thread->GetId();
    // Rebinding to the same thread after its load was counted changes nothing.
    if (m_loadCounted && current == param.m_thread)
        return RV_OK;
    const OS_THREAD_ID currentId = current ? current->GetId() : OS_THREAD_ID{};
    const int rv = MoveLoad(targetId, current ? &currentId : nullptr, param);
    if (rv != RV_OK)
        return rv;
    // Same thread whose load was not yet counted: MoveLoad has just counted it, so no bind message
    // is needed.
    if (current == param.m_thread)
        return RV_OK;
    // Stored before posting, so datagrams received from now on go to the new thread through
    // OnReceiveCallback.
    m_thread = param.m_thread;
    IMsgQueue* queue = param.m_thread->GetMsgQueue();
    if (!queue)
        return RV_ERROR_NOT_AVAILABLE;
    return queue->Post(new CBindThreadMsg(this, param), MP_NORMAL);
}
