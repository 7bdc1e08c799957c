// The TP layer over a plain connector or acceptor. CTPConnectorT<Client>
// makes one Client per connect, which runs the TP handshake over the lower
// connection and reports itself to the caller's sink. CTPAcceptorT<Server>
// and its companion sink CTPAcceptorSinkT<Server> make one Server per accepted
// lower transport, which reports itself to the listener's sink after the
// handshake. All calls run on a network thread (the thread-proxy layer brings
// them there); the reference counts are locked. The acceptor and its sink
// hold each other until StopListen.
#pragma once

#include <cstring>
#include <string>

#include "core/base/log/log_wrapper.h"
#include "core/base/loop/thread_manager.h"
#include "core/base/loop/thread_wrapper.h"
#include "core/base/mutex_wrapper.h"
#include "core/base/reference_control.h"
#include "core/base/result_codes.h"
#include "core/base/smart_pointer.h"
#include "core/base/thread_identity.h"
#include "core/net/acceptor_connector.h"
#include "core/net/net_address.h"
#include "core/net/proxy/proxy_query.h"

template <class ClientType>
class CTPConnectorT : public IConnector, public CReferenceControlT<CMutexWrapper> {
public:
    CTPConnectorT(IConnector* lower, DWORD connType) : m_lower(lower), m_connType(connType) {}

    DWORD AddReference() override { return CReferenceControlT<CMutexWrapper>::AddReference(); }
    DWORD ReleaseReference() override { return CReferenceControlT<CMutexWrapper>::ReleaseReference(); }
    BOOL IsConnector() const override { return TRUE; }

    void AsyncConnect(IAcceptorConnectorSink* sink, const CNetAddress& peer,
                      CTimeValueWrapper* timeout = nullptr, const std::string& groupId = std::string(),
                      CNetAddress* local = nullptr) override {
        CThreadManager* manager = CThreadManager::Peek();
        m_networkThread = manager ? manager->GetCurrentThread() : nullptr;
        if (!m_networkThread || m_networkThread->GetType() != CThreadManager::TT_NETWORK)
            QV_ASSERT_LOG_("m_networkThread->GetType()==CThreadManager::TT_NETWORK");
        m_sink = sink;
        m_peer = peer;
        // The lower connector wrapper asks the same query and connects to the
        // substitute itself; here it is only noted.
        if (IProxyQuery* query = IProxyQuery::s_tcp_proxy.load(std::memory_order_acquire)) {
            const std::string host =
                peer.IsResolved() ? CNetAddress::IpAddr4BytesToString(peer.GetIpAddr()) : peer.GetHostName();
            char proxyAddr[IProxyQuery::kProxyAddrBufferSize];
            std::memset(proxyAddr, 0, sizeof(proxyAddr));
            WORD proxyPort = 0;
            if (query->QueryProxy(host.c_str(), peer.GetPort(), proxyAddr, &proxyPort) && proxyPort != 0) {
                proxyAddr[sizeof(proxyAddr) - 1] = '\0';
                m_peer.Set(proxyAddr, proxyPort);
                QV_LOG_INFO_THIS("proxy addr=" << proxyAddr << ",port=" << proxyPort);
            }
        }
        if (m_client)
            m_client->DetachConnector();
        m_client = new ClientType(this, m_networkThread, groupId);
        if (m_lower)
            m_lower->AsyncConnect(m_client.Get(), peer, timeout, groupId, local);
    }

    void CancelConnect() override {
        if (m_networkThread && !IsEqualCurrentThread(m_networkThread->GetId()))
            QV_ASSERT_LOG_("IsEqualCurrentThread(m_networkThread->GetId())");
        QV_LOG_INFO_THIS("m_client =" << static_cast<void*>(m_client.Get()));
        if (m_client) {
            m_client->CancelHandShake();
            m_client->DetachConnector();
            m_client = nullptr;
        }
        if (m_lower)
            m_lower->CancelConnect();
    }

    IConnector* GetBaseConnector() const { return m_lower.Get(); }
    IAcceptorConnectorSink* GetSink() const { return m_sink; }
    // The peer of the current attempt, or the proxy's substitute.
    const CNetAddress& GetPeerAddr() const { return m_peer; }
    DWORD GetConnType() const { return m_connType; }

protected:
    ~CTPConnectorT() override {
        if (m_client)
            m_client->DetachConnector();
    }

private:
    IAcceptorConnectorSink* m_sink = nullptr; // not owned
    CSmartPointer<IConnector> m_lower;
    const DWORD m_connType;
    CSmartPointer<ClientType> m_client;
    CNetAddress m_peer;
    CThreadWrapper* m_networkThread = nullptr; // not owned
};

// A client's connect result, reported once to its connector's sink: the
// session itself on success, nothing on failure. The sink may drop the
// connector inside the call, so the connector is held until after it.
template <class ClientType>
void ReportTPConnectResult(ClientType* client, CTPConnectorT<ClientType>* connectorIn, bool& reported,
                           int result) {
    if (reported)
        return;
    reported = true;
    CSmartPointer<CTPConnectorT<ClientType>> connector(connectorIn);
    IAcceptorConnectorSink* sink = connector ? connector->GetSink() : nullptr;
    if (sink)
        sink->OnConnectIndication(result, result == RV_OK ? client : nullptr, connector.Get());
}

template <class ServerType> class CTPAcceptorT;

template <class ServerType>
class CTPAcceptorSinkT : public IAcceptorConnectorSink, public CReferenceControlT<CMutexWrapper> {
public:
    CTPAcceptorSinkT() = default;

    void OnConnectIndication(int result, ITransport* lower, IAcceptorConnectorId* id) override {
        if (result != RV_OK)
            QV_ASSERT_LOG_("RV_SUCCEEDED(inResult)");
        CTPAcceptorT<ServerType>* acceptor = m_acceptor.Get();
        if (!acceptor)
            return;
        // Nobody holds the server: it holds itself up to its handshake or ends.
        auto* server = new ServerType(acceptor, acceptor->GetNetworkThread());
        server->OnConnectIndication(result, lower, id);
    }

    void SetAcceptor(CTPAcceptorT<ServerType>* acceptor) { m_acceptor = acceptor; }

private:
    CSmartPointer<CTPAcceptorT<ServerType>> m_acceptor;
};

template <class ServerType> class CTPAcceptorT : public IAcceptor, public CReferenceControlT<CMutexWrapper> {
public:
    CTPAcceptorT(IAcceptor* lower, CTPAcceptorSinkT<ServerType>* sink, DWORD connType, LBStrategy strategy)
        : m_lower(lower), m_acceptorSink(sink), m_connType(connType), m_strategy(strategy) {
        if (m_acceptorSink)
            m_acceptorSink->SetAcceptor(this);
    }

    DWORD AddReference() override { return CReferenceControlT<CMutexWrapper>::AddReference(); }
    DWORD ReleaseReference() override { return CReferenceControlT<CMutexWrapper>::ReleaseReference(); }
    BOOL IsConnector() const override { return FALSE; }

    int StartListen(IAcceptorConnectorSink* sink, const CNetAddress& local) override {
        CThreadManager* manager = CThreadManager::Peek();
        m_networkThread = manager ? manager->GetCurrentThread() : nullptr;
        if (!m_networkThread || m_networkThread->GetType() != CThreadManager::TT_NETWORK)
            QV_ASSERT_LOG_("m_networkThread->GetType()==CThreadManager::TT_NETWORK");
        m_sink = sink;
        if (!m_lower || !m_acceptorSink)
            return RV_ERROR_INVALID_STATE;
        return m_lower->StartListen(m_acceptorSink.Get(), local);
    }

    int StopListen(int reason) override {
        if (m_networkThread && !IsEqualCurrentThread(m_networkThread->GetId()))
            QV_ASSERT_LOG_("IsEqualCurrentThread(m_networkThread->GetId())");
        m_sink = nullptr;
        // Breaks the cycle with the companion sink.
        if (m_acceptorSink) {
            m_acceptorSink->SetAcceptor(nullptr);
            m_acceptorSink = nullptr;
        }
        return m_lower ? m_lower->StopListen(reason) : RV_OK;
    }

    IAcceptorConnectorSink* GetSink() const { return m_sink; }
    CThreadWrapper* GetNetworkThread() const { return m_networkThread; }
    LBStrategy GetLBStrategy() const { return m_strategy; }
    DWORD GetConnType() const { return m_connType; }
    // The plain acceptor (its listen address holds the real port).
    IAcceptor* GetLowerAcceptor() const { return m_lower.Get(); }

protected:
    ~CTPAcceptorT() override = default;

private:
    IAcceptorConnectorSink* m_sink = nullptr; // not owned; network thread
    CSmartPointer<IAcceptor> m_lower;
    CSmartPointer<CTPAcceptorSinkT<ServerType>> m_acceptorSink;
    const DWORD m_connType;
    const LBStrategy m_strategy;
    CThreadWrapper* m_networkThread = nullptr; // not owned
};
