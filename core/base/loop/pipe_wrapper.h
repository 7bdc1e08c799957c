// CPipeWrapper: a connected AF_UNIX stream socket pair, blocking, with both
// buffers set to the given size (at most 65535). Owned by the reactor's
// wake-up channel; index 0 is the read end, 1 the write end.
#pragma once

#include "core/base/loop/event_handler.h"

class CPipeWrapper {
public:
    CPipeWrapper() = default;
    ~CPipeWrapper() { Close(); }
    CPipeWrapper(const CPipeWrapper&) = delete;
    CPipeWrapper& operator=(const CPipeWrapper&) = delete;

    // 0; -1 when socketpair fails; RV_ERROR_INVALID_STATE when a buffer size cannot be set.
    int Open(unsigned bufferSize);
    // Closes both ends; RV_NET_ERROR_SOCKET when a close failed, else 0.
    int Close();
    OS_HANDLE GetReadHandle() const { return m_handles[0]; }
    OS_HANDLE GetWriteHandle() const { return m_handles[1]; }

private:
    OS_HANDLE m_handles[2] = {OS_INVALID_HANDLE, OS_INVALID_HANDLE};
};
