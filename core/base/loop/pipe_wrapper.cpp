/*
 * Opens a connected pair of Unix stream sockets, with the read end at index 0 and the write end at
 * index 1. It gives the read end's receive buffer and the write end's send buffer the same size.
 * Close releases whichever ends are open.
 */
#include "core/base/loop/pipe_wrapper.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"

int CPipeWrapper::Open(unsigned bufferSize) {
    QV_ASSERT(m_handles[0] == OS_INVALID_HANDLE && m_handles[1] == OS_INVALID_HANDLE);
    // Close-on-exec: peers started by the process must not inherit the wake-up channel.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_handles) != 0) {
        int err = errno;
        QV_LOG_ERROR_THIS("socketpair() failed! err=" << err << ", reason=" << strerror(err));
        m_handles[0] = m_handles[1] = OS_INVALID_HANDLE;
        return -1;
    }
    // Clamped to 65535: 131072 becomes 65535, while 4096 stays 4096.
    int size = static_cast<int>(bufferSize > 0xFFFF ? 0xFFFF : bufferSize);
    if (setsockopt(m_handles[0], SOL_SOCKET, SO_RCVBUF, &size, sizeof(size)) != 0) {
        QV_LOG_ERROR_THIS("setsockopt(0) failde! err=" << errno << "failed");
        // Both ends are closed on failure, leaving the object unopened so Open may be tried again.
        Close();
        return RV_ERROR_INVALID_STATE;
    }
    if (setsockopt(m_handles[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof(size)) != 0) {
        QV_LOG_ERROR_THIS("setsockopt(1) failde! err=" << errno << "failed");
        Close();
        return RV_ERROR_INVALID_STATE;
    }
    return RV_OK;
}

int CPipeWrapper::Close() {
    int rv = RV_OK;
    // Every open end is closed and marked invalid even when an earlier close failed; any failure
    // is reported once through rv.
    for (OS_HANDLE& handle : m_handles) {
        if (handle != OS_INVALID_HANDLE) {
            if (close(handle) != 0)
                rv = RV_NET_ERROR_SOCKET;
            handle = OS_INVALID_HANDLE;
        }
    }
    return rv;
}
