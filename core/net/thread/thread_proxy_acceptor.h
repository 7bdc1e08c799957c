// CThreadProxyAcceptor: the acceptor CTPMgr::Listen hands out. StartListen and
// StopListen run on the user thread (any core thread); the lower acceptor runs
// on a network thread, and each accepted transport is placed on a network
// thread by the balancer and delivered to the user thread, wrapped in a
// CThreadProxyTransport when that thread is not a network thread and the
// strategy is 0. Reference counted from both threads; deleted on its network
// thread.
#pragma once
#include <atomic>

#include "core/base/loop/network_thread_manager.h"
#include "core/base/mutex_wrapper.h"
#include "core/base/reference_control.h"
#include "core/base/smart_pointer.h"
#include "core/base/stop_flag.h"
#include "core/net/acceptor_connector.h"

class CThreadWrapper;

class CThreadProxyAcceptor : public IAcceptor,
                             public IAcceptorConnectorSink,
                             public CReferenceControlT<CMutexWrapper>,
                             public CStopFlag {
public:
    // Takes a reference to the lower acceptor.
    CThreadProxyAcceptor(ConnType type, ThreadStrategy strategy, LBStrategy lbStrategy, IAcceptor* lower);

    DWORD AddReference() override { return CReferenceControlT<CMutexWrapper>::AddReference(); }
    DWORD ReleaseReference() override { return CReferenceControlT<CMutexWrapper>::ReleaseReference(); }
    BOOL IsConnector() const override { return FALSE; }

    // User thread; waits for the network thread's answer. 0; 10003 already
    // listening; the lower acceptor's code (the acceptor then stays stopped).
    int StartListen(IAcceptorConnectorSink* sink, const CNetAddress& address) override;
    // User thread. No indication reaches the sink afterwards; connections
    // accepted meanwhile are closed (10002).
    int StopListen(int reason) override;

    // Network thread: one accepted connection of the lower acceptor.
    void OnConnectIndication(int result, ITransport* transport, IAcceptorConnectorId* id) override;

    // Network-thread halves.
    int StartListen_n(const CNetAddress& address);
    int StopListen_n(int reason);
    // User thread: the indication message's work.
    void DeliverOnUserThread(int result, ITransport* transport);

    IAcceptor* GetLowerAcceptor() const { return m_lowerAcceptor.Get(); }

protected:
    ~CThreadProxyAcceptor() override;
    // Last release, any thread: deletion moves to the network thread.
    void OnReferenceDestory() override;

private:
    template <class T> friend class CMsgDelT;

    IAcceptorConnectorSink* m_sink = nullptr; // guarded by m_sinkMutex; not counted
    mutable CMutexWrapper m_sinkMutex;
    const ConnType m_type;
    const ThreadStrategy m_strategy;
    const LBStrategy m_lbStrategy;
    CSmartPointer<IAcceptor> m_lowerAcceptor;
    std::atomic<CThreadWrapper*> m_userThread{nullptr};    // set by StartListen
    std::atomic<CThreadWrapper*> m_networkThread{nullptr}; // set by StartListen; the lower acceptor's
};
