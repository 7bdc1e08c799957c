/*
 * Wraps raw POSIX socket calls behind small classes. CIPCSap holds one descriptor, switches
 * O_NONBLOCK on or off and forwards ioctl. CSocketWrapper creates sockets with SOCK_CLOEXEC and
 * optional SO_REUSEADDR, closes them, sends and receives, and reads IPv4 endpoints. CTcpSocket and
 * CUdpSocket create first, then bind through BindOrClose. Whenever a setup step fails after the
 * socket exists, the descriptor is closed and errno is put back, so the caller sees the failing
 * call's errno.
 */
#include "core/net/socket.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "core/base/log/log_wrapper.h"
#include "core/net/net_address.h"

void CIPCSap::SetHandle(OS_HANDLE handle) {
    // The check only logs when a valid descriptor would overwrite another valid one; the
    // assignment still happens and the old descriptor stays open.
    if (!(m_handle == OS_INVALID_HANDLE || handle == OS_INVALID_HANDLE))
        QV_ASSERT_LOG_("m_handle == OS_INVALID_HANDLE || inNew == OS_INVALID_HANDLE");
    m_handle = handle;
}

static int SetNonBlock(int fd, bool on) {
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags == -1)
        return -1;
    // Read-modify-write keeps every other status flag as it was; only O_NONBLOCK changes.
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return fcntl(fd, F_SETFL, flags) == -1 ? -1 : 0;
}

int CIPCSap::Enable(int value) const {
    // Any value other than NON_BLOCK is logged and refused before the descriptor is touched, and
    // errno is not set.
    if (value != NON_BLOCK) {
        QV_LOG_ERROR("inValue=" << value);
        return -1;
    }
    return SetNonBlock(m_handle, true);
}

int CIPCSap::Disable(int value) const {
    if (value != NON_BLOCK) {
        QV_LOG_ERROR("inValue=" << value);
        return -1;
    }
    return SetNonBlock(m_handle, false);
}

int CIPCSap::Control(int command, void* arg) const {
    return ioctl(m_handle, static_cast<unsigned long>(command), arg);
}

int CSocketWrapper::Open(int family, int type, int protocol, BYTE reuseAddr) {
    // Closing first means reopening a wrapper never leaks the descriptor it held.
    Close();
    m_handle = socket(family, type | SOCK_CLOEXEC, protocol);
    if (m_handle == OS_INVALID_HANDLE)
        return -1;
    if (family != AF_UNIX && reuseAddr) {
        int one = 1;
        if (setsockopt(m_handle, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) == -1) {
            // close() may overwrite errno, so the setsockopt error is saved and restored around
            // it.
            int err = errno;
            Close();
            errno = err;
            return -1;
        }
    }
    return 0;
}

int CSocketWrapper::Close(int) {
    if (m_handle == OS_INVALID_HANDLE)
        return 0;
    int rc = close(m_handle);
    m_handle = OS_INVALID_HANDLE;
    return rc;
}

ssize_t CSocketWrapper::Send(const void* buf, size_t len, int flags) const {
    if (!buf)
        QV_ASSERT_LOG_("inBuf");
    return send(m_handle, buf, len, flags | MSG_NOSIGNAL);
}

ssize_t CSocketWrapper::Recv(void* buf, size_t len, int flags) const {
    if (!buf)
        QV_ASSERT_LOG_("outBuf");
    return recv(m_handle, buf, len, flags);
}

// Fills `out` from a socket-address query; only IPv4 endpoints fit the model.
static int FillAddress(int rc, const sockaddr_storage& ss, CNetAddress& out) {
    if (rc == -1)
        return -1;
    // A getpeername/getsockname failure passes through with its errno. IPv6 and AF_UNIX endpoints
    // are refused because CNetAddress is filled from a sockaddr_in.
    if (ss.ss_family != AF_INET) {
        errno = EAFNOSUPPORT;
        return -1;
    }
    const auto* in = reinterpret_cast<const sockaddr_in*>(&ss);
    // The address stays in network byte order while the port is converted: wire bytes 0x1F90 give
    // port 8080.
    out.SetIpAddr(in->sin_addr.s_addr, ntohs(in->sin_port));
    return 0;
}

int CSocketWrapper::GetRemoteAddr(CNetAddress& out) const {
    sockaddr_storage ss{};
    socklen_t len = sizeof(ss);
    int rc = getpeername(m_handle, reinterpret_cast<sockaddr*>(&ss), &len);
    return FillAddress(rc, ss, out);
}

int CSocketWrapper::GetLocalAddr(CNetAddress& out) const {
    sockaddr_storage ss{};
    socklen_t len = sizeof(ss);
    int rc = getsockname(m_handle, reinterpret_cast<sockaddr*>(&ss), &len);
    return FillAddress(rc, ss, out);
}

static int BindOrClose(CSocketWrapper& sock, const CNetAddress& local) {
    if (bind(sock.GetHandle(), reinterpret_cast<const sockaddr*>(local.GetPtr()), CNetAddress::GetSize()) ==
        -1) {
        int err = errno;
        sock.Close();
        errno = err;
        return -1;
    }
    return 0;
}

int CTcpSocket::Open(BYTE reuseAddr, const CNetAddress& local) {
    if (CSocketWrapper::Open(AF_INET, SOCK_STREAM, 0, reuseAddr) == -1)
        return -1;
    return BindOrClose(*this, local);
}

int CUdpSocket::Open(const CNetAddress& local) {
    // UDP sockets are always created without SO_REUSEADDR.
    if (CSocketWrapper::Open(AF_INET, SOCK_DGRAM, 0, FALSE) == -1)
        return -1;
    return BindOrClose(*this, local);
}
