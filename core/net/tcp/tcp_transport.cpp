// CTcpTransport: receive into the bound thread's buffer, send with as few
// system calls as the socket allows, rebind to another network thread.
#include "core/net/tcp/tcp_transport.h"
#include "core/base/blob_data.h"
#include "core/base/data_package.h"
#include "core/base/event_wrapper.h"
#include "core/base/log/log_wrapper.h"
#include "core/base/loop/msg.h"
#include "core/base/loop/reactor.h"
#include "core/base/loop/thread_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/singleton.h"
#include "core/base/smart_pointer.h"
#include "core/base/time_value.h"
#include "core/net/transport_common.h"
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <sys/uio.h>
#include <vector>

namespace {
constexpr int kTcpSocketBufferSize = 65535;
// Readinesses that bring this much count as streaming: the next block is
// sized to what the last one brought, rounded up to kBlockRounding.
constexpr DWORD kSizedReadFrom = 16384;
constexpr DWORD kBlockRounding = 4096;
// Most reads one readiness gives a socket.
constexpr int kMaxReadsPerWake = 4;
} // namespace

CTcpTransport::CTcpTransport(CThreadWrapper* networkThread) : m_thread(networkThread) {
    if (m_thread)
        m_threadId = m_thread->GetId();
    AttachRecvBuffer();
}

CTcpTransport::~CTcpTransport() {
    Close_t(0);
    m_bindMutex.Lock(); // a running option 1014 finishes first
    m_bindMutex.Unlock();
}

void CTcpTransport::AttachRecvBuffer() {
    m_recvBuffer = nullptr;
    CThreadInfo* info = nullptr;
    if (m_thread && TransportNetworkThreads()->GetThreadInfo(m_thread->GetId(), info) == RV_OK && info)
        m_recvBuffer = info->GetRecvBuffer();
}

int CTcpTransport::Open_t() {
    int size = kTcpSocketBufferSize;
    SetOption(TP_OPT_TRANSPORT_RCV_BUF_LEN, &size);
    SetOption(TP_OPT_TRANSPORT_SND_BUF_LEN, &size);
    // No SO_NOSIGPIPE here: every send passes MSG_NOSIGNAL.
    int one = 1;
    if (setsockopt(m_socket.GetHandle(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one)) != 0) {
        QV_LOG_ERROR_THIS("SetOption(TCP_NODELAY) failed! err=" << errno
                                                                << ", handle=" << m_socket.GetHandle());
        return RV_NET_ERROR_SOCKET;
    }
    return RegisterHandler();
}

int CTcpTransport::RegisterHandler() {
    if (!m_thread)
        return RV_OK;
    IACEReactor* reactor = m_thread->GetReactor();
    if (!reactor)
        return RV_ERROR_NOT_AVAILABLE;
    const int mask = IEventHandler::READ_MASK | (m_blocked ? IEventHandler::WRITE_MASK : 0);
    const int rv = reactor->RegisterHandler(this, mask);
    if (rv != RV_OK && rv != RV_ERROR_FOUND) {
        QV_LOG_ERROR_THIS("RegisterHandler(READ_MASK|WRITE_MASK) failed! rv=" << rv);
        return rv;
    }
    return RV_OK;
}

void CTcpTransport::RemoveHandler() {
    if (!m_thread)
        return;
    // A transport freed at shutdown after its thread ended: that thread closed
    // its reactor, which no other thread may touch.
    IACEReactor* reactor = m_thread->HasEnded() ? nullptr : m_thread->GetReactor();
    if (reactor)
        reactor->RemoveHandler(this, IEventHandler::ALL_EVENTS_MASK);
    m_thread = nullptr;
    m_threadId = OS_THREAD_ID{};
}

int CTcpTransport::Close_t(int /*reason*/) {
    if (m_socket.GetHandle() == OS_INVALID_HANDLE)
        return RV_OK;
    const OS_THREAD_ID oldId = m_threadId;
    const bool hadThread = m_thread != nullptr;
    RemoveHandler();
    m_socket.Close();
    if (m_closeTimer.IsScheduled()) {
        m_closeTimer.Cancel();
        ReleaseReference(); // the reference the pending close held
    }
    if (hadThread)
        ReleaseLoad(oldId);
    return RV_OK;
}

int CTcpTransport::Recv_i(char* buf, DWORD len) {
    QV_ASSERT_RETURN(buf && len > 0, -1);
    iovec iov{buf, len};
    return Recvv_i(&iov, 1);
}

int CTcpTransport::Recvv_i(iovec* iov, int count) {
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = static_cast<size_t>(count);
    for (;;) {
        const ssize_t n = ::recvmsg(m_socket.GetHandle(), &msg, 0);
        if (n > 0)
            return static_cast<int>(n);
        if (n == 0)
            return -1;
        if (errno == EINTR)
            continue;
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? -2 : -1;
    }
}

int CTcpTransport::OnInput(OS_HANDLE /*fd*/) {
    if (!m_recvBuffer || m_socket.GetHandle() == OS_INVALID_HANDLE)
        return -1;
    // A read that took all it asked for leaves more waiting: read again at
    // once instead of asking select, but only a few times, so that one busy
    // socket cannot starve the others of this thread.
    DWORD wakeBytes = 0;
    for (int reads = 1;; ++reads) {
        const int n = ReceiveAndDeliver(NextBlockSize());
        if (n <= 0) {
            // Bytes already handed on count: the would-block after them is
            // the normal end of a drain. An end of stream still ends us.
            if (n == -2 && wakeBytes > 0)
                break;
            return n;
        }
        wakeBytes += static_cast<DWORD>(n);
        // Disconnected or moved during the callback: the reactor must not touch us.
        if (LeftDuringCallback())
            return -1;
        if (static_cast<DWORD>(n) < CThreadInfo::kRecvBufferSize || reads >= kMaxReadsPerWake)
            break;
    }
    m_lastRead = wakeBytes;
    return RV_OK;
}

DWORD CTcpTransport::NextBlockSize() const {
    // While data streams in, the block is sized to what the last readiness
    // brought, so that the next read of about that much fills it and travels
    // on uncopied in a block no larger than its bytes; no system call is
    // spent asking the socket what it holds.
    const DWORD full = CThreadInfo::kRecvBufferSize;
    if (m_lastRead < kSizedReadFrom)
        return full;
    return std::min((m_lastRead + kBlockRounding - 1) / kBlockRounding * kBlockRounding, full);
}

int CTcpTransport::ReceiveAndDeliver(DWORD blockSize) {
    // One read of up to the receive buffer's size: first into a block of its
    // own (kept blocks are reused, so this costs no fresh memory), what does
    // not fit behind it into the thread's receive buffer. A block more than
    // half filled is handed on as it is: a sink that keeps the data (a thread
    // proxy passing it to another thread, an HTTP body) shares the block
    // instead of copying it. Less, and the bytes past the block, are handed
    // on as borrowed bytes, which such a sink copies, so that a small piece
    // never holds a much larger block.
    const DWORD full = CThreadInfo::kRecvBufferSize;
    CSmartPointer<CBlobData> block;
    {
        CBlobData* made = nullptr;
        if (CBlobData::CreateBlobData(made, blockSize, nullptr) == RV_OK) {
            block = made;
            made->ReleaseReference(); // the smart pointer holds the one reference
        }
    }
    if (!block)
        blockSize = 0;
    iovec iov[2];
    int count = 0;
    if (block)
        iov[count++] = {block->GetDataPtr(), blockSize};
    if (blockSize < full)
        iov[count++] = {m_recvBuffer, full - blockSize};
    const int n = Recvv_i(iov, count);
    if (n <= 0)
        return n;
    m_rates.CountReceived(static_cast<DWORD>(n));
    const DWORD inBlock = std::min(static_cast<DWORD>(n), blockSize);
    if (inBlock > 0) {
        if (inBlock > blockSize / 2) {
            CDataPackage whole(block.Get(), 0);
            whole.AdvanceTopLevelWritePtr(inBlock);
            Deliver(whole);
        } else {
            CDataPackage borrowed(inBlock, block->GetDataPtr(), CDataPackage::DONT_DELETE, inBlock);
            Deliver(borrowed);
        }
    }
    const DWORD rest = static_cast<DWORD>(n) - inBlock;
    if (rest > 0) {
        // The sink may have closed or moved us while taking the first part.
        if (inBlock > 0 && LeftDuringCallback())
            return n;
        CDataPackage borrowed(rest, m_recvBuffer, CDataPackage::DONT_DELETE, rest);
        Deliver(borrowed);
    }
    return n;
}

bool CTcpTransport::LeftDuringCallback() {
    return m_socket.GetHandle() == OS_INVALID_HANDLE || !m_thread || !IsEqualCurrentThread(m_threadId);
}

void CTcpTransport::Deliver(CDataPackage& data) {
    if (!m_sink)
        QV_ASSERT_LOG_("m_sink");
    if (ITransportSink* sink = m_sink)
        sink->OnReceive(data, this);
}

int CTcpTransport::OnOutput(OS_HANDLE /*fd*/) {
    if (!m_blocked || m_socket.GetHandle() == OS_INVALID_HANDLE)
        return 0;
    m_blocked = false;
    RegisterHandler(); // read only again
    if (ITransportSink* sink = m_sink)
        sink->OnSend(this);
    else
        QV_ASSERT_LOG_("m_sink");
    return 0;
}

void CTcpTransport::OnTimer(CTimerWrapper* timer) {
    if (timer != &m_closeTimer)
        return;
    // Keep the pending-close reference across OnClose, then drop it.
    OnClose(m_socket.GetHandle(), IEventHandler::CLOSE_MASK);
    ReleaseReference();
}

int CTcpTransport::SendData(CDataPackage& data) {
    if (m_socket.GetHandle() == OS_INVALID_HANDLE)
        return RV_ERROR_INVALID_STATE;
    if (m_blocked)
        return RV_ERROR_PARTIAL_DATA;
    iovec iov[kTransportMaxIov];
    DWORD total = 0;
    const CDataPackage* rest = nullptr;
    DWORD count = data.FillIov(iov, kTransportMaxIov, total, rest);
    std::string flat;
    if (rest) { // a chain longer than the vector: send one joined copy
        flat = data.FlattenPackage();
        iov[0].iov_base = flat.data();
        iov[0].iov_len = flat.size();
        count = 1;
        total = static_cast<DWORD>(flat.size());
    }
    size_t sent = 0;
    DWORD first = 0;
    while (sent < total) {
        msghdr msg{};
        msg.msg_iov = iov + first;
        msg.msg_iovlen = count - first;
        const ssize_t n = ::sendmsg(m_socket.GetHandle(), &msg, MSG_NOSIGNAL);
        if (n < 0) {
            const int err = errno;
            if (err == EINTR)
                continue;
            if (err == EAGAIN || err == EWOULDBLOCK || err == ENOBUFS) {
                m_blocked = true;
                RegisterHandler(); // read and write: reading goes on while blocked
                QV_LOG_WARN_THIS("sendv() failed but ok! err=" << err << ", reason=" << strerror(err));
                break;
            }
            QV_LOG_WARN_THIS("sendv() failed! err=" << err << ", reason=" << strerror(err));
            m_blocked = true;
            if (!m_closeTimer.IsScheduled() &&
                m_closeTimer.Schedule(this, CTimeValueWrapper(0, 0), 1) == RV_OK)
                AddReference(); // released when the timer fired or was cancelled
            return RV_NET_ERROR_SOCKET;
        }
        sent += static_cast<size_t>(n);
        size_t left = static_cast<size_t>(n);
        while (first < count && left >= iov[first].iov_len) {
            left -= iov[first].iov_len;
            ++first;
        }
        if (left > 0) {
            iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + left;
            iov[first].iov_len -= left;
        }
    }
    m_rates.CountSent(static_cast<DWORD>(sent));
    if (m_blocked) {
        data.AdvancePackageReadPtr(static_cast<DWORD>(sent));
        return RV_ERROR_PARTIAL_DATA;
    }
    return RV_OK;
}

int CTcpTransport::SetSockOptInt(int level, int name, const int* value) {
    return setsockopt(m_socket.GetHandle(), level, name, value, sizeof(*value)) == 0 ? RV_OK
                                                                                     : RV_NET_ERROR_SOCKET;
}

int CTcpTransport::SetOption(DWORD optionId, void* arg) {
    QV_ASSERT_RETURN(arg, RV_ERROR_INVALID_ARG);
    const int* intArg = static_cast<const int*>(arg);
    int result = RV_OK;
    if (SetSocketLevelOption(m_socket.GetHandle(), optionId, intArg, result))
        return result;
    switch (optionId) {
    case TP_OPT_TRANSPORT_FD:
        if (*intArg != OS_INVALID_HANDLE) {
            QV_ASSERT_LOG_("hdNew == OS_INVALID_HANDLE");
            return RV_ERROR_INVALID_ARG;
        }
        RemoveHandler();
        m_socket.SetHandle(OS_INVALID_HANDLE);
        return RV_OK;
    case TP_OPT_TRANSPORT_PEER_ADDR:
        m_peerAddr = *static_cast<const CNetAddress*>(arg);
        return RV_OK;
    case TP_OPT_TRANSPORT_KEEPALIVE: {
        const int on = *intArg ? 1 : 0;
        return SetSockOptInt(SOL_SOCKET, SO_KEEPALIVE, &on);
    }
    case TP_OPT_BIND_THREAD:
        return BindThread(*static_cast<CBindThreadOptParam*>(arg));
    case TP_OPT_TRANSPORT_QOS:
        return SetQos2Socket(m_socket.GetHandle(), 0);
    case TP_OPT_TRANSPORT_NODELAY:
        if (SetSockOptInt(IPPROTO_TCP, TCP_NODELAY, intArg) != RV_OK)
            QV_LOG_WARN_THIS("SetOption(TCP_NODELAY) failed! err=" << errno << ", nNoDelay=" << *intArg);
        return RV_OK;
    case TP_OPT_TRANSPORT_FORCE_SEND:
        if (m_blocked) {
            // Leave the write registration together with the flag, so an
            // always-writable socket does not keep the reactor busy.
            m_blocked = false;
            RegisterHandler();
            QV_LOG_INFO_THIS("force send");
        }
        return RV_OK;
    case TP_OPT_TRANSPORT_RCVLOWAT:
        if (SetSockOptInt(SOL_SOCKET, SO_RCVLOWAT, intArg) != RV_OK)
            QV_LOG_WARN_THIS("SetOption(SO_RCVLOWAT) failed! err=" << errno << ", nNoDelay=" << *intArg);
        return RV_OK;
    case TP_OPT_TRANSPORT_1034:
        return RV_OK;
    default:
        QV_LOG_WARN_THIS("unknown command=" << optionId << " arg=" << arg);
        return RV_ERROR_INVALID_ARG;
    }
}

int CTcpTransport::GetOption(DWORD optionId, void* arg) {
    QV_ASSERT_RETURN(arg, RV_ERROR_INVALID_ARG);
    int result = RV_OK;
    if (m_rates.GetRateOption(optionId, arg))
        return RV_OK;
    if (GetSocketLevelOption(m_socket.GetHandle(), optionId, arg, result))
        return result;
    switch (optionId) {
    case TP_OPT_TRANSPORT_LOCAL_ADDR:
        if (m_socket.GetLocalAddr(*static_cast<CNetAddress*>(arg)) != 0) {
            QV_LOG_WARN_THIS("(TP_OPT_TRANSPORT_LOCAL_ADDR) failed! err=" << errno);
            return RV_NET_ERROR_SOCKET;
        }
        return RV_OK;
    case TP_OPT_TRANSPORT_PEER_ADDR:
        if (m_peerAddr.GetPort() != 0) {
            *static_cast<CNetAddress*>(arg) = m_peerAddr;
            return RV_OK;
        }
        if (m_socket.GetRemoteAddr(*static_cast<CNetAddress*>(arg)) != 0) {
            QV_LOG_WARN_THIS("(TP_OPT_TRANSPORT_PEER_ADDR) failed! err=" << errno);
            return RV_NET_ERROR_SOCKET;
        }
        return RV_OK;
    case TP_OPT_TRANSPORT_SOCK_ALIVE: {
        bool& alive = *static_cast<bool*>(arg);
        if (m_socket.GetHandle() == OS_INVALID_HANDLE) {
            alive = false;
            return RV_ERROR_INVALID_STATE;
        }
        char byte = 0;
        const ssize_t n = ::recv(m_socket.GetHandle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        alive = n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
        return RV_OK;
    }
    case TP_OPT_TRANSPORT_TRAN_TYPE:
        *static_cast<int*>(arg) = kTransportKindTcp;
        return RV_OK;
    case TP_OPT_BIND_THREAD:
        *static_cast<OS_THREAD_ID*>(arg) = m_thread ? m_threadId : OS_THREAD_ID{};
        return RV_OK;
    case TP_OPT_LB_STRATEGY:
        *static_cast<int*>(arg) = 0;
        return RV_OK;
    default:
        QV_LOG_WARN_THIS("unknown command=" << optionId << " arg=" << arg);
        return RV_ERROR_INVALID_ARG;
    }
}

int CTcpTransport::BindThread(CBindThreadOptParam& param) {
    CLockObjT<CRecursiveMutexWrapper> guard(m_bindMutex);
    if (m_socket.GetHandle() == OS_INVALID_HANDLE || m_closeTimer.IsScheduled()) {
        QV_LOG_WARN_THIS("TP_OPT_BIND_THREAD, invalid fd!");
        return RV_ERROR_INVALID_STATE;
    }
    QV_ASSERT_RETURN(param.m_thread, RV_ERROR_INVALID_ARG);
    const OS_THREAD_ID targetId = param.m_thread->GetId();
    const bool sameThread = m_thread && IsThreadEqual(m_threadId, targetId);
    if (m_loadCounted && sameThread)
        return RV_OK;
    const int rv = MoveLoad(targetId, &m_threadId, param);
    if (rv != RV_OK)
        return rv;
    if (sameThread)
        return RV_OK;
    RemoveHandler();
    m_thread = param.m_thread;
    m_threadId = targetId;
    AttachRecvBuffer();
    IMsgQueue* queue = m_thread->GetMsgQueue();
    if (!queue)
        return RV_ERROR_NOT_AVAILABLE;
    // On arrival (the message keeps us alive): the next close timer binds to
    // the new thread, and the socket joins its reactor.
    auto arrive = [this] {
        m_closeTimer.Reset();
        RegisterHandler();
    };
    return queue->Post(new CBindThreadMsg(this, param, arrive), MP_NORMAL);
}
