// IEventHandler: what a socket owner gives the reactor of its network thread.
// Implemented by transports, connectors, acceptors and UDP ports; every call
// comes on the network thread that runs the reactor the handler is registered in.
#pragma once

typedef int OS_HANDLE;
#define OS_INVALID_HANDLE (-1)

class IEventHandler {
public:
    typedef int MASK;
    enum {
        NULL_MASK = 0,
        ACCEPT_MASK = 1,       // listening socket readable; read set
        CONNECT_MASK = 2,      // connect finished or failed; read and write sets
        READ_MASK = 4,         // read set
        WRITE_MASK = 8,        // write set
        ALL_EVENTS_MASK = 63,  // the event bits; only these are stored
        SHOULD_CALL_MASK = 64, // on removal, call OnClose
        CLOSE_MASK = 128,      // close request through NotifyHandler
        EVENTQUEUE_MASK = 256, // the thread's message queue has messages (handle -1)
    };

    // Results of OnInput/OnOutput: 0 handled; -2 would block, stays
    // registered; anything else removes the handler (with OnClose).
    virtual OS_HANDLE GetHandle() const { return OS_INVALID_HANDLE; }
    virtual int OnInput(OS_HANDLE fd = OS_INVALID_HANDLE) { return -1; }
    virtual int OnOutput(OS_HANDLE fd = OS_INVALID_HANDLE) { return -1; }
    // Never called by the select reactor.
    virtual int OnException(OS_HANDLE fd = OS_INVALID_HANDLE) { return -1; }
    // The reactor removed the handler; mask is what it had registered.
    virtual int OnClose(OS_HANDLE fd, MASK mask) { return -1; }
    virtual ~IEventHandler() = default;
};
