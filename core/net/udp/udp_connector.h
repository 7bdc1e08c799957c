// CUdpConnector: the inner connector of connection type 2. Resolves the peer
// through the DNS manager when it is a host name, asks the UDP port manager for
// a transport aimed at it and hands that transport to its upper (the connector
// wrapper) one timer tick later. Nothing goes over the network. Lives on the
// connecting thread (a network thread, or any core thread with a timer queue);
// no lock.
#pragma once
#include <cstring>

#include "core/base/log/log_wrapper.h"
#include "core/base/loop/thread_manager.h"
#include "core/base/loop/thread_wrapper.h"
#include "core/base/loop/timer_queue.h"
#include "core/base/result_codes.h"
#include "core/base/singleton.h"
#include "core/base/smart_pointer.h"
#include "core/base/time_value.h"
#include "core/net/acceptor_connector.h"
#include "core/net/dns_manager.h"
#include "core/net/net_address.h"
#include "core/net/numeric_address.h"
#include "core/net/observer.h"
#include "core/net/udp/udp_port.h"

template <class UpperType, class UpTrptType, class UpSockType>
class CUdpConnector : public IInternalConnector, public ITimerHandler, public IObserver {
public:
    explicit CUdpConnector(UpperType& upper)
        : m_upper(upper), m_portManager(CSingletonT<CUdpPortManager>::Instance()) {}
    ~CUdpConnector() override { Close(); }

    // 0: the transport (or the failure 20002 after a resolution) follows
    // through the upper; -1: nothing follows.
    int Connect(const CNetAddress& peer, CNetAddress* local = nullptr) override {
        if (local && local != &m_localAddr) {
            m_localAddr = *local;
            m_hasLocal = true;
        }
        if (&peer != &m_peerAddr)
            m_peerAddr = peer;
        CNetAddress numeric;
        if (ToNumericAddress(m_peerAddr, numeric)) {
            m_peerAddr = numeric; // a dotted peer needs no lookup
        } else {
            CDnsRecord* record = nullptr;
            const int rv =
                CDnsManager::Instance()->AsyncResolve(record, m_peerAddr.GetHostName(), this, false, nullptr);
            if (rv == RV_ERROR_PENDING) {
                m_resolving = true;
                return 0;
            }
            if (rv != RV_OK || !record)
                return -1;
            m_peerAddr.SetIpAddr(record->GetFirstAddress(), m_peerAddr.GetPort());
            record->ReleaseReference();
            if (m_resolving) {
                (void)CDnsManager::Instance()->CancelResolve(this);
                m_resolving = false;
            }
        }
        UpTrptType* transport = nullptr;
        if (m_portManager->Connect(m_peerAddr, m_hasLocal ? &m_localAddr : nullptr, transport) != RV_OK)
            return -1;
        m_transport = transport;
        CThreadManager* manager = CThreadManager::Instance();
        m_connectThread = manager ? manager->GetCurrentThread() : nullptr;
        ITimerQueue* timers = m_connectThread ? m_connectThread->GetTimerQueue() : nullptr;
        const int rv =
            timers ? timers->Schedule(this, nullptr, CTimeValueWrapper::s_zero, 1) : RV_ERROR_NOT_AVAILABLE;
        if (rv != RV_OK && rv != RV_ERROR_FOUND)
            QV_ASSERT_LOG_("RV_SUCCEEDED(rv)");
        return 0;
    }

    int Close() override {
        if (m_connectThread) {
            if (ITimerQueue* timers = m_connectThread->GetTimerQueue())
                (void)timers->Cancel(this);
            m_connectThread = nullptr;
        }
        // A transport made but never handed over has no user: it must leave
        // its port, or the port would keep it (and its socket) for ever.
        if (UpTrptType* orphan = m_transport) {
            m_transport = nullptr;
            CSmartPointer<UpTrptType> hold(orphan);
            (void)orphan->Disconnect(0);
        }
        if (m_resolving) {
            (void)CDnsManager::Instance()->CancelResolve(this);
            m_resolving = false;
        }
        return 0;
    }

    void OnTimeout(const CTimeValueWrapper& /*now*/, void* /*arg*/) override {
        UpTrptType* transport = m_transport;
        m_transport = nullptr;
        m_connectThread = nullptr;
        m_upper.OnConnectIndication(RV_OK, transport, this);
    }

    void OnObserve(const char* topic, void* data) override {
        if (!topic || std::strcmp(topic, "DnsManager") != 0)
            QV_ASSERT_LOG_("!strcmp(inTopic, \"DnsManager\")");
        m_resolving = false;
        const int result = data ? *static_cast<int*>(data) : RV_ERROR_FAILURE;
        if (result != RV_OK || Connect(m_peerAddr, m_hasLocal ? &m_localAddr : nullptr) == -1) {
            Close();
            m_upper.OnConnectIndication(RV_NET_ERROR_HOST_NOT_RESOLVED, nullptr, this);
        }
    }

private:
    CThreadWrapper* m_connectThread = nullptr; // holds the hand-over timer
    UpperType& m_upper;
    UpTrptType* m_transport = nullptr; // not counted: the port keeps it
    CNetAddress m_peerAddr;
    CNetAddress m_localAddr;
    bool m_hasLocal = false;
    bool m_resolving = false;
    CUdpPortManager* m_portManager;
};
