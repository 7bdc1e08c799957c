// CTcpTransport: the non-blocking TCP transport. Made on a network thread by a
// connector or acceptor with a connected socket, owned by reference count, and
// driven by that thread's select reactor; TP_OPT_BIND_THREAD moves it to
// another network thread. Every call but the reference count and the
// socket-level options runs on the bound network thread.
#pragma once
#include "core/base/loop/network_thread_manager.h"
#include "core/base/loop/timer_wrapper.h"
#include "core/base/mutex_wrapper.h"
#include "core/net/net_address.h"
#include "core/net/socket.h"
#include "core/net/transport.h"
#include "core/net/transport_common.h"
#include <cstdint>
#include <string>
#include <sys/uio.h>

class CThreadWrapper;

class CTcpTransport : public CTransportBase, public CTimerWrapperSink {
public:
    // On the network thread it will run on (null: unbound until option 1014).
    explicit CTcpTransport(CThreadWrapper* networkThread);

    int SendData(CDataPackage& data) override;
    int SetOption(DWORD optionId, void* arg) override;
    int GetOption(DWORD optionId, void* arg) override;

    OS_HANDLE GetHandle() const override { return m_socket.GetHandle(); }
    int OnInput(OS_HANDLE fd) override;
    int OnOutput(OS_HANDLE fd) override;
    void OnTimer(CTimerWrapper* timer) override;

    // Registers for reading with the bound thread's reactor (0 without one).
    int RegisterHandler() override;
    // Leaves the bound reactor and forgets the thread.
    void RemoveHandler();

    // One receive: a count, -1 at end of stream or on an error, -2 would block.
    int Recv_i(char* buf, DWORD len);

    // The connector or acceptor that made the transport opens and connects it.
    CTcpSocket& GetPeer() { return m_socket; }

protected:
    ~CTcpTransport() override;
    int Open_t() override;
    int Close_t(int reason) override;

private:
    int BindThread(CBindThreadOptParam& param);
    int SetSockOptInt(int level, int name, const int* value);
    void AttachRecvBuffer();
    // The size of the next read's block (network thread).
    DWORD NextBlockSize() const;
    // One read of up to the receive buffer's size, the first blockSize bytes
    // into a block of their own, handed to the sink: the count, or -1 / -2
    // as Recv_i.
    int ReceiveAndDeliver(DWORD blockSize);
    // Recv_i over several buffers.
    int Recvv_i(iovec* iov, int count);
    void Deliver(CDataPackage& data);
    // Whether a sink closed this transport or moved it to another thread
    // during its callback: then neither the reactor nor a further read may
    // touch it.
    bool LeftDuringCallback();

    CTransportRates m_rates;
    CThreadWrapper* m_thread = nullptr; // bound network thread; not owned
    OS_THREAD_ID m_threadId{};
    char* m_recvBuffer = nullptr; // the bound thread's shared receive buffer
    DWORD m_lastRead = 0;         // bytes the last readiness brought; network thread only
    CTcpSocket m_socket;
    bool m_blocked = false;
    CNetAddress m_peerAddr; // port 0 until option 1005 sets it
    // One-shot: reports a send failure from a fresh call stack. While it is
    // scheduled the transport holds a reference to itself.
    CTimerWrapper m_closeTimer;
    CRecursiveMutexWrapper m_bindMutex; // option 1014 against the destructor
};
