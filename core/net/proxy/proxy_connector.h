// CProxyConnectorT: the inner connector of connection type 32. Asks the proxy
// manager which proxy serves the target, lets the HTTP CONNECT or the SOCKS
// connector open the tunnel, then takes the tunnelled socket over into a fresh
// transport (which first delivers any tunnel bytes read with the proxy's
// reply) and hands it to its upper like a direct connection. Held by its upper
// (the connector wrapper); runs on the connect network thread, no lock.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "core/base/log/log_wrapper.h"
#include "core/base/loop/thread_manager.h"
#include "core/base/result_codes.h"
#include "core/base/smart_pointer.h"
#include "core/net/observer.h"
#include "core/net/proxy/http_proxy_connector.h"
#include "core/net/proxy/http_proxy_info.h"
#include "core/net/proxy/proxy_manager.h"
#include "core/net/proxy/socks_proxy_connector.h"
#include "core/net/tcp/tcp_connector.h"
#include "core/net/tcp/tunnel_transport.h"

// The upper offers OnConnectIndication(int reason, ITransport*, IInternalConnector*):
// 0 with the new transport, or a reason with none (20001 broken or refused
// exchange, 20007 proxy refused, 20008 nothing to connect after the proxy
// manager's late answer, 10001 another HTTP status, or the inner reason).
template <class UpperType, class UpTrptType = CTcpTransport, class UpSockType = CTcpSocket>
class CProxyConnectorT : public IInternalConnector, public IObserver {
public:
    typedef CProxyConnectorT<UpperType, UpTrptType, UpSockType> SelfType;

    CProxyConnectorT(UpperType& upper, BOOL traversal)
        : m_upper(upper), m_direct(*this), m_http(*this), m_socks(*this),
          m_httpProxyManager(CProxyManager::Instance()), m_traversal(traversal) {
        if (!m_httpProxyManager)
            QV_ASSERT_LOG_("m_httpProxyManager");
    }
    ~CProxyConnectorT() override { Close(); }
    CProxyConnectorT(const CProxyConnectorT&) = delete;
    CProxyConnectorT& operator=(const CProxyConnectorT&) = delete;

    // 0: under way (or waiting for the proxy manager); -1: no proxy could
    // even be tried, nothing follows.
    int Connect(const CNetAddress& peer, CNetAddress* local = nullptr) override {
        if (&peer != &m_peer)
            m_peer = peer;
        m_tried.clear();
        return Connect_i(local);
    }

    // Through the given record, without asking the proxy manager (a caller
    // that picked its proxy itself). 0 or -1 as Connect.
    int ConnectThrough(const CNetAddress& peer, CHttpProxyInfo* record, CNetAddress* local = nullptr) {
        if (!record)
            return -1;
        if (&peer != &m_peer)
            m_peer = peer;
        m_tried.clear();
        m_proxyInfo = record;
        return StartInner_i(local);
    }

    int Close() override {
        m_proxyInfo = nullptr;
        m_direct.Close();
        m_http.Close();
        m_socks.Close();
        if (m_observing && m_httpProxyManager) {
            m_observing = false;
            m_httpProxyManager->RemoveObserver(this);
        }
        return 0;
    }

    // The proxy manager has the answer it made us wait for.
    void OnObserve(const char* topic, void* /*data*/) override {
        if (!topic || std::strcmp(topic, "HttpProxyManager") != 0)
            QV_ASSERT_LOG_("!strcmp(inTopic, \"HttpProxyManager\")");
        if (!m_observing)
            return;
        m_observing = false;
        m_httpProxyManager->RemoveObserver(this);
        if (Connect_i(nullptr) == -1) {
            Close();
            m_upper.OnConnectIndication(RV_NET_ERROR_PROXY_CONNECT, nullptr, this);
        }
    }

    // Called by the inner connectors.
    void OnConnectIndication(int reason, ITransport* transport, IInternalConnector* connector) {
        CSmartPointer<ITransport> hold(transport);
        bool alive = false;
        if (reason == RV_OK) {
            if (!transport)
                QV_ASSERT_LOG_("inTransport");
            else
                (void)transport->GetOption(TP_OPT_TRANSPORT_SOCK_ALIVE, &alive);
        }
        if (reason == RV_OK && alive) {
            std::string surplus;
            if (connector == &m_socks)
                surplus = m_socks.TakeSurplus();
            else if (connector == &m_http)
                surplus = m_http.TakeSurplus();
            int fd = OS_INVALID_HANDLE;
            (void)transport->GetOption(TP_OPT_TRANSPORT_FD, &fd);
            if (fd == OS_INVALID_HANDLE)
                QV_ASSERT_LOG_("hdNew != OS_INVALID_HANDLE");
            int none = OS_INVALID_HANDLE;
            // Detached: the old transport leaves the reactor and will not close the socket.
            if (RV_FAILED(transport->SetOption(TP_OPT_TRANSPORT_FD, &none)))
                QV_ASSERT_LOG_("RV_SUCCEEDED(rv)");
            (void)transport->Disconnect(0); // and tells its sink nothing more
            m_thread = CThreadManager::Instance()->GetCurrentThread();
            CSmartPointer<CTunnelTcpTransport> fresh(new CTunnelTcpTransport(m_thread, std::move(surplus)));
            fresh->GetPeer().SetHandle(fd);
            (void)fresh->SetOption(TP_OPT_TRANSPORT_PEER_ADDR, &m_peer);
            m_upper.OnConnectIndication(RV_OK, fresh.Get(), this);
            return;
        }
        const int result = reason == RV_OK ? RV_NET_ERROR_SOCKET : reason;
        Close();
        if (reason != RV_NET_ERROR_PROXY_REFUSED && reason != RV_OK && m_httpProxyManager)
            (void)m_httpProxyManager->ClearCacheProxy(HostText_i(), m_peer.GetPort());
        m_upper.OnConnectIndication(result, nullptr, this);
    }

private:
    std::string HostText_i() const {
        return m_peer.IsResolved() ? CNetAddress::IpAddr4BytesToString(m_peer.GetIpAddr())
                                   : m_peer.GetHostName();
    }

    // Asks the proxy manager and tries each record it gives once: a record
    // that fails at once is reported dead and the manager asked again, until
    // it answers one already tried (it has nothing new) or nothing.
    int Connect_i(CNetAddress* local) {
        if (!m_httpProxyManager)
            return -1;
        for (;;) {
            m_proxyInfo = nullptr;
            CHttpProxyInfo* record = nullptr;
            const int rv = m_httpProxyManager->GetProxyInfo(HostText_i(), m_peer.GetPort(), record);
            if (rv == 2) {
                m_observing = true;
                m_httpProxyManager->AddObserver(this);
                return 0;
            }
            if (rv != 0 || !record)
                return -1;
            m_proxyInfo = record;
            record->ReleaseReference(); // the smart pointer keeps it
            for (const auto& tried : m_tried) {
                if (tried->Equal(m_proxyInfo.Get())) {
                    QV_LOG_WARN_THIS("no other proxy, host=" << m_proxyInfo->GetHost()
                                                             << ", port=" << m_proxyInfo->GetPort());
                    m_proxyInfo = nullptr;
                    return -1;
                }
            }
            m_tried.push_back(m_proxyInfo);
            if (StartInner_i(local) == 0)
                return 0;
            (void)m_httpProxyManager->ClearCacheProxy(HostText_i(), m_peer.GetPort());
        }
    }

    int StartInner_i(CNetAddress* local) {
        const int type = m_proxyInfo->GetProxyType();
        int rv;
        if (!m_traversal) {
            CNetAddress proxy(m_proxyInfo->GetHost().c_str(), m_proxyInfo->GetPort());
            rv = m_direct.Connect(proxy, nullptr);
            if (rv != 0)
                m_direct.Close();
        } else if (type == CHttpProxyInfo::SOCK4_PROXY || type == CHttpProxyInfo::SOCK5_PROXY) {
            m_socks.SetProxyInfo(m_proxyInfo.Get());
            rv = m_socks.Connect(m_peer, local);
            if (rv != 0)
                m_socks.Close();
        } else {
            m_http.SetProxyInfo(m_proxyInfo.Get());
            rv = m_http.Connect(m_peer, local);
            if (rv != 0)
                m_http.Close();
        }
        return rv;
    }

    CThreadWrapper* m_thread = nullptr; // the connect thread of the last hand-over; not owned
    UpperType& m_upper;
    CTcpConnector<SelfType, UpTrptType, UpSockType> m_direct;
    CHttpProxyConnectorT<SelfType, UpTrptType, UpSockType> m_http;
    CSocksProxyConnectorT<SelfType, UpTrptType, UpSockType> m_socks;
    CSmartPointer<CHttpProxyInfo> m_proxyInfo;
    CNetAddress m_peer;
    CProxyManager* m_httpProxyManager; // the singleton; not owned
    BOOL m_traversal;
    bool m_observing = false;
    std::vector<CSmartPointer<CHttpProxyInfo>> m_tried; // records tried in this connect
};
