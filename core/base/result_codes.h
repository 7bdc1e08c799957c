// Result codes of the core. Every core operation returns an int: 0 is success,
// anything else is one of the codes below. The core throws no exceptions.
#pragma once

#define RV_OK 0
#define RV_SUCCEEDED(rv) ((rv) == 0)
#define RV_FAILED(rv) ((rv) != 0)

// Generic failure.
#define RV_ERROR_FAILURE 10001
// Object not opened or already stopped (stopped queue, closed reactor, no decoder).
#define RV_ERROR_NOT_INITIALIZED 10002
// Opened, started or initialised a second time.
#define RV_ERROR_ALREADY_INITIALIZED 10003
// Unsupported operation, option or mode.
#define RV_ERROR_NOT_IMPLEMENTED 10004
// No current thread, no message queue or no timer queue on this thread.
#define RV_ERROR_NOT_AVAILABLE 10005
// Something that should not happen: unreachable branch, failed system call.
#define RV_ERROR_UNEXPECTED 10006
// Memory could not be obtained.
#define RV_ERROR_OUT_OF_MEMORY 10007
// Invalid argument.
#define RV_ERROR_INVALID_ARG 10008
// Closed socket, stopped thread, write past a buffer's end, malformed record.
#define RV_ERROR_INVALID_STATE 10009
// Accepted; the result arrives later through a callback.
#define RV_ERROR_PENDING 10010
// Entry not found.
#define RV_ERROR_NOT_FOUND 10011
// Already present (timer rescheduled, handler bound twice, observer added twice).
#define RV_ERROR_FOUND 10012
// Would block; only part was done; more input is needed.
#define RV_ERROR_PARTIAL_DATA 10013
// A wait timed out.
#define RV_ERROR_TIMEOUT 10014
// File, reader, session or connection not open.
#define RV_ERROR_NOT_OPEN 10015
// An open failed.
#define RV_ERROR_OPEN_FAILED 10017
// A file or download ended short.
#define RV_ERROR_END_OF_DATA 10018

// Network reasons, passed to connect-result and disconnect callbacks.
// Socket error: failed socket call or send, refused or failed connect.
#define RV_NET_ERROR_SOCKET 20001
// Host name not resolved.
#define RV_NET_ERROR_HOST_NOT_RESOLVED 20002
// Connection lost: peer closed, handshake or idle time-out, connect not started.
#define RV_NET_ERROR_CONNECTION_LOST 20004
// Connect time-out.
#define RV_NET_ERROR_CONNECT_TIMEOUT 20005
// Proxy refused: credentials declined, 5xx to CONNECT, failed again after retry.
#define RV_NET_ERROR_PROXY_REFUSED 20007
// Proxy connect failure.
#define RV_NET_ERROR_PROXY_CONNECT 20008
// UDP transport without a port (already closed).
#define RV_NET_ERROR_UDP_NO_PORT 20012
// Unexpected HTTP status.
#define RV_NET_ERROR_HTTP_STATUS 20014
// The reliable-UDP receiver gave up.
#define RV_NET_ERROR_RUDP_GAVE_UP 20016
// TLS handshake, certificate or host-name verification, or a TLS record failed.
#define RV_NET_ERROR_TLS 20020
