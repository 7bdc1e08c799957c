// CTcpAcceptor: a listening TCP socket on one network thread, reporting every
// accepted connection to its sink as a new CTcpTransport. StartListen,
// StopListen, the destructor and the reactor callbacks all run on that thread.
// When the process runs out of descriptors, accepting pauses for a back-off.
#pragma once
#include <netinet/in.h>

#include "core/base/loop/event_handler.h"
#include "core/base/loop/timer_wrapper.h"
#include "core/base/time_value.h"
#include "core/net/acceptor_base.h"
#include "core/net/net_address.h"
#include "core/net/socket.h"

class CThreadWrapper;

class CTcpAcceptor : public CAcceptorBase, public IEventHandler, public CTimerWrapperSink {
public:
    // Accepting resumes after this pause when the descriptors ran out; the
    // pause doubles on each failure in a row, up to kMaxBackoffMs.
    static constexpr int kFirstBackoffMs = 50;
    static constexpr int kMaxBackoffMs = 1000;

    CTcpAcceptor() = default;

    // 0; 10003 already listening; 10008 a non-numeric address; 20001 the
    // socket could not be opened, bound or put to listen; the reactor's code.
    int StartListen(IAcceptorConnectorSink* sink, const CNetAddress& address) override;
    // Always 0; the acceptor may listen again afterwards.
    int StopListen(int reason) override;

    OS_HANDLE GetHandle() const override { return m_socket.GetHandle(); }
    int OnInput(OS_HANDLE fd) override;
    int OnClose(OS_HANDLE fd, MASK mask) override;
    void OnTimer(CTimerWrapper* timer) override;

    // The address the socket is bound to (port 0 becomes the real port).
    const CNetAddress& GetListenAddr() const { return m_listenAddr; }
    bool IsAcceptPaused() const { return m_backoffTimer.IsScheduled(); }
    void SetBackoff(int firstMs, int maxMs) {
        m_firstBackoffMs = firstMs;
        m_maxBackoffMs = maxMs;
        m_backoffMs = firstMs;
    }

protected:
    ~CTcpAcceptor() override;
    // One accept(2): the new descriptor, or -1 with errno.
    virtual int Accept_i(sockaddr_in& peer);

private:
    CThreadWrapper* m_networkThread = nullptr; // not owned; set while listening
    CTcpSocket m_socket;
    CTimerWrapper m_backoffTimer; // network thread
    int m_firstBackoffMs = kFirstBackoffMs;
    int m_maxBackoffMs = kMaxBackoffMs;
    int m_backoffMs = kFirstBackoffMs;
    CNetAddress m_listenAddr;
};
