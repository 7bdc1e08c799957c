// CThreadProxyConnector: the outermost connector that CTPMgr::Connect hands
// out. AsyncConnect and CancelConnect are called on the user thread (any core
// thread, the main task thread included); the connect itself runs on a network
// thread, which also keeps the connect time-out (20005). The result comes back
// to the user thread as one message, with a CThreadProxyTransport when the user
// thread is not a network thread and the strategy is 0. Reference counted from
// both threads; deleted on its network thread.
#pragma once

#include <atomic>
#include <string>

#include "core/base/base_types.h"
#include "core/base/loop/timer_queue.h"
#include "core/base/mutex_wrapper.h"
#include "core/base/reference_control.h"
#include "core/base/smart_pointer.h"
#include "core/base/time_value.h"
#include "core/net/acceptor_connector.h"

class CNetAddress;
class CThreadWrapper;
class IMsg;

class CThreadProxyConnector : public IConnector,
                              public IAcceptorConnectorSink,
                              public CReferenceControlT<CMutexWrapper>,
                              public ITimerHandler {
public:
    // Takes a reference to the lower connector when it is not null.
    CThreadProxyConnector(ConnType type, ThreadStrategy strategy, IConnector* lower);

    DWORD AddReference() override { return CReferenceControlT<CMutexWrapper>::AddReference(); }
    DWORD ReleaseReference() override { return CReferenceControlT<CMutexWrapper>::ReleaseReference(); }
    BOOL IsConnector() const override { return TRUE; }

    // User thread. Exactly one indication follows unless CancelConnect comes
    // first; when the connect cannot even be handed to a network thread (none,
    // or its queue refused), it is a failure (10005 or the post's result)
    // posted back to the user thread. A zero or null time-out means none.
    void AsyncConnect(IAcceptorConnectorSink* sink, const CNetAddress& peer,
                      CTimeValueWrapper* timeout = nullptr, const std::string& groupId = std::string(),
                      CNetAddress* local = nullptr) override;
    // User thread. No indication reaches the sink afterwards.
    void CancelConnect() override;

    // Network thread: the lower connector's result.
    void OnConnectIndication(int result, ITransport* transport, IAcceptorConnectorId* id) override;
    // Network thread: the connect time-out.
    void OnTimeout(const CTimeValueWrapper& now, void* arg) override;

    // Network-thread halves of AsyncConnect and CancelConnect.
    void AsyncConnect_i(const CNetAddress& peer, const CTimeValueWrapper* timeout, const std::string& groupId,
                        CNetAddress* local);
    void CancelConnect_i();

    ConnType GetType() const { return m_type; }

protected:
    ~CThreadProxyConnector() override;
    // Last reference, any thread: deletion moves to the network thread.
    void OnReferenceDestory() override;

private:
    template <class T> friend class CMsgDelT;
    template <class T> friend class CIndicationMsgT;
    class CAsyncConnectMsg;
    class CCancelConnectMsg;

    // User thread: hands a result that never reached a network thread back to
    // the user thread as a posted indication.
    void PostFailure(int result);
    // User thread: the indication message's work.
    void DeliverOnUserThread(int result, ITransport* transport);
    // Network thread, non-proxy delivery: the sink is taken and called here.
    void DeliverOnNetworkThread(int result, ITransport* transport);
    bool WrapsInProxy() const;
    void CancelTimer_n();

    const ConnType m_type;
    const ThreadStrategy m_strategy;
    CSmartPointer<IConnector> m_lowerConnector; // network thread after AsyncConnect
    // The user's sink (not counted) and the running mark, written on the user
    // thread and read on the network thread. guarded by m_stateMutex
    IAcceptorConnectorSink* m_sink = nullptr;
    mutable CMutexWrapper m_stateMutex;
    std::atomic<bool> m_stoppedFlag{true};
    std::atomic<CThreadWrapper*> m_userThread{nullptr};    // set by AsyncConnect
    std::atomic<CThreadWrapper*> m_networkThread{nullptr}; // set by AsyncConnect
    bool m_timerScheduled = false;                         // network thread only
    // One indication per connect: set once the network side produced the result
    // (lower connector or time-out). network thread only
    bool m_indicated = false;
};
