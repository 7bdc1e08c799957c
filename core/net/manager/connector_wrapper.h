// CConnectorWrapper: the base connector of connection types 1 (direct TCP) and,
// once they exist, 2 (UDP) and 32 (through the configured proxy). Owns one
// inner connector, applies the application's proxy query (SetTcpProxy) at the
// start of every connect and reports a connect that could not even start as
// 20004 from the timer queue, never from inside AsyncConnect. Lives on the
// network thread the thread-proxy connector chose; its count is locked.
#pragma once

#include "core/base/base_types.h"
#include "core/base/loop/timer_queue.h"
#include "core/base/mutex_wrapper.h"
#include "core/base/reference_control.h"
#include "core/net/acceptor_connector.h"
#include "core/net/net_address.h"

class CThreadWrapper;

class CConnectorWrapper : public IConnector, public ITimerHandler, public CReferenceControlT<CMutexWrapper> {
public:
    CConnectorWrapper() = default;

    DWORD AddReference() override { return CReferenceControlT<CMutexWrapper>::AddReference(); }
    DWORD ReleaseReference() override { return CReferenceControlT<CMutexWrapper>::ReleaseReference(); }
    BOOL IsConnector() const override { return TRUE; }

    // Creates the inner connector (1 TCP, 32 through the configured proxy).
    // 0; 10003 when called twice; 10004 for a type whose connector does not
    // exist yet; 10008 for any other type.
    int Initialize(ConnType type);

    // Network thread. timeout and groupId are not used here.
    void AsyncConnect(IAcceptorConnectorSink* sink, const CNetAddress& peer,
                      CTimeValueWrapper* timeout = nullptr, const std::string& groupId = std::string(),
                      CNetAddress* local = nullptr) override;
    void CancelConnect() override;

    // Network thread: the inner connector's result, called directly by it.
    void OnConnectIndication(int result, ITransport* transport, IInternalConnector* inner);
    // The failure report of a connect that could not start.
    void OnTimeout(const CTimeValueWrapper& now, void* arg) override;

    // The peer the last connect went to (after the proxy query).
    const CNetAddress& GetConnectAddress() const { return m_peer; }

protected:
    ~CConnectorWrapper() override;

private:
    // Closes the inner connector and cancels the failure timer.
    void Close_i();
    // Asks the installed proxy query; true when the peer was replaced.
    bool ApplyProxyQuery();

    IAcceptorConnectorSink* m_sink = nullptr;  // not counted
    CThreadWrapper* m_timerThread = nullptr;   // thread whose timer queue holds the failure timer
    IInternalConnector* m_connector = nullptr; // owned
    bool m_closed = true;
    CNetAddress m_peer;
};
