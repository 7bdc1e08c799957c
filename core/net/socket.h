// Socket-handle wrappers: sole owners of one BSD socket descriptor, closed
// exactly once (Close, a failed Open, or destruction) unless detached with
// SetHandle(OS_INVALID_HANDLE). Used by the one thread that owns the
// transport, connector or acceptor holding it. No locks, no virtuals.
#pragma once

#include <sys/types.h>

#include "core/base/base_types.h"
#include "core/base/loop/event_handler.h"

class CNetAddress;

// OS_HANDLE and OS_INVALID_HANDLE come from the reactor's event_handler.h.

class CIPCSap {
public:
    enum { NON_BLOCK = 0 };

    OS_HANDLE GetHandle() const { return m_handle; }
    // Replaces the descriptor without closing the old one; -1 detaches it.
    void SetHandle(OS_HANDLE handle);
    // NON_BLOCK only: 0 or -1.
    int Enable(int value) const;
    int Disable(int value) const;
    int Control(int command, void* arg) const;

protected:
    CIPCSap() = default;
    ~CIPCSap() = default;
    CIPCSap(const CIPCSap&) = delete;
    CIPCSap& operator=(const CIPCSap&) = delete;

    OS_HANDLE m_handle = OS_INVALID_HANDLE;
};

// After -1 errno is the failing call's; Send/Recv leave EAGAIN to the caller.
class CSocketWrapper : public CIPCSap {
public:
    CSocketWrapper() = default;
    ~CSocketWrapper() { Close(); }

    // Closes a held descriptor, creates a socket, sets SO_REUSEADDR unless the
    // family is AF_UNIX or the flag is false. 0 or -1 (nothing leaked).
    int Open(int family, int type, int protocol, BYTE reuseAddr);
    // 0 without a descriptor, else close()'s result; the handle becomes -1.
    int Close(int reason = 0);
    // Always adds MSG_NOSIGNAL: a closed peer gives EPIPE, never SIGPIPE.
    ssize_t Send(const void* buf, size_t len, int flags = 0) const;
    ssize_t Recv(void* buf, size_t len, int flags = 0) const;
    // getpeername/getsockname; -1 (EAFNOSUPPORT) for a non-IPv4 endpoint.
    int GetRemoteAddr(CNetAddress& out) const;
    int GetLocalAddr(CNetAddress& out) const;
};

class CTcpSocket : public CSocketWrapper {
public:
    // AF_INET stream socket bound to the local address. 0 or -1.
    int Open(BYTE reuseAddr, const CNetAddress& local);
};

class CUdpSocket : public CSocketWrapper {
public:
    // AF_INET datagram socket bound to the local address. 0 or -1.
    int Open(const CNetAddress& local);
};
