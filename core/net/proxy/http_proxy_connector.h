// CHttpProxyConnectorT: opens a tunnel to a target through an HTTP proxy with
// a CONNECT request. It speaks the one request and reads the one response
// head itself, over its own CTcpConnector to the proxy; a 407 answer takes the
// proxy manager's credential question and tries again with Basic credentials.
// Held by its upper as a member; every call and callback runs on the connect
// network thread, no lock.
#pragma once
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/base/data_package.h"
#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/smart_pointer.h"
#include "core/base/util/util_api.h"
#include "core/net/observer.h"
#include "core/net/proxy/http_proxy_info.h"
#include "core/net/proxy/proxy_manager.h"
#include "core/net/tcp/tcp_connector.h"

// The upper offers OnConnectIndication(int reason, ITransport*, IInternalConnector*):
// (0, transport, this) for a 200 answer, TakeSurplus() then giving the tunnel
// bytes read with the head; (20007, null, this) for a 5xx answer or declined
// credentials; (10001, null, this) for any other status; (20001, null, this)
// for a broken answer or a lost connection.
template <class UpperType, class UpTrptType = CTcpTransport, class UpSockType = CTcpSocket>
class CHttpProxyConnectorT : public IInternalConnector, public ITransportSink, public IObserver {
public:
    // A response head longer than this is refused.
    static constexpr size_t kMaxHead = 16 * 1024;
    // Credential questions per connect.
    static constexpr int kMaxAuthRounds = 3;

    explicit CHttpProxyConnectorT(UpperType& upper) : m_upper(upper), m_connectorTcp(*this) {}
    ~CHttpProxyConnectorT() override { Close(); }
    CHttpProxyConnectorT(const CHttpProxyConnectorT&) = delete;
    CHttpProxyConnectorT& operator=(const CHttpProxyConnectorT&) = delete;

    void SetProxyInfo(CHttpProxyInfo* info) {
        if (!info)
            QV_ASSERT_LOG_("inProxyInfo");
        m_proxyInfo = info;
        if (info && info->GetProxyType() != CHttpProxyInfo::HTTP_PROXY &&
            info->GetProxyType() != CHttpProxyInfo::HTTPS_PROXY)
            QV_ASSERT_LOG_("m_proxyInfo->GetProxyType() == CHttpProxyInfo::HTTP_PROXY || "
                           "m_proxyInfo->GetProxyType() == CHttpProxyInfo::HTTPS_PROXY");
    }

    int Connect(const CNetAddress& peer, CNetAddress* /*local*/ = nullptr) override {
        if (!m_proxyInfo) {
            QV_ASSERT_LOG_("m_proxyInfo");
            return -1;
        }
        if (m_transport)
            QV_ASSERT_LOG_("!m_httpClient");
        DropTransport_i();
        m_target =
            (peer.IsResolved() ? CNetAddress::IpAddr4BytesToString(peer.GetIpAddr()) : peer.GetHostName()) +
            ":" + std::to_string(peer.GetPort());
        m_authRounds = 0;
        return ConnectProxy_i();
    }

    int Close() override {
        if (m_waitingAuth) {
            m_waitingAuth = false;
            if (IGetAuthInfo* getter = CProxyManager::Instance()->GetHttpAuthInfoGetter())
                getter->InterruptGetAuthInfoBlocked(this);
        }
        m_connectorTcp.Close();
        DropTransport_i();
        m_proxyInfo = nullptr;
        return 0;
    }

    std::string TakeSurplus() { return std::move(m_surplus); }

    // The connection to the proxy.
    void OnConnectIndication(int reason, ITransport* transport, IInternalConnector* /*connector*/) {
        int rv = reason;
        if (rv == RV_OK) {
            m_transport = static_cast<UpTrptType*>(transport);
            rv = m_transport ? m_transport->OpenWithSink(this) : RV_NET_ERROR_SOCKET;
            if (rv == RV_OK)
                rv = SendRequest_i();
            if (rv == RV_OK)
                return;
        }
        Fail_i(rv == 0 ? RV_NET_ERROR_SOCKET : rv);
    }

    void OnReceive(CDataPackage& data, ITransport* /*transport*/) override {
        const DWORD len = data.GetPackageLength();
        const size_t at = m_head.size();
        m_head.resize(at + len);
        data.Read(&m_head[at], len, nullptr, FALSE);
        const size_t end = m_head.find("\r\n\r\n");
        if (end == std::string::npos) {
            if (m_head.size() > kMaxHead) {
                QV_LOG_ERROR_THIS("response head too long, len=" << m_head.size());
                Fail_i(RV_NET_ERROR_SOCKET);
            }
            return;
        }
        const std::string head = m_head.substr(0, end + 2);
        std::string rest = m_head.substr(end + 4);
        m_head.clear();
        const int status = ParseStatus(head);
        QV_LOG_INFO_THIS("len=" << len << ",lState=" << status);
        if (status == 200) {
            m_surplus = std::move(rest);
            CSmartPointer<UpTrptType> transport = m_transport; // held across the hand-up
            m_upper.OnConnectIndication(RV_OK, transport.Get(), this);
            return;
        }
        QV_LOG_WARN_THIS("content=" << head);
        if (status == 407) {
            OnAuthRequired_i(head);
            return;
        }
        if (status < 0)
            Fail_i(RV_NET_ERROR_SOCKET);
        else
            Fail_i(status >= 500 && status <= 599 ? RV_NET_ERROR_PROXY_REFUSED : RV_ERROR_FAILURE);
    }
    void OnSend(ITransport* /*transport*/) override {}
    void OnDisconnect(int reason, ITransport* /*transport*/) override {
        Fail_i(reason == 0 ? RV_NET_ERROR_SOCKET : reason);
    }

    // The answer to the credential question: data is a const int* GETTER_RESULT.
    void OnObserve(const char* topic, void* data) override {
        if (!topic || std::strcmp(topic, "HttpProxyManager") != 0)
            QV_ASSERT_LOG_("!strcmp(inTopic, \"HttpProxyManager\")");
        if (!m_waitingAuth)
            return;
        m_waitingAuth = false;
        const int result = data ? *static_cast<const int*>(data) : IGetAuthInfo::GETTER_FAILED;
        AfterAuthAnswer_i(result);
    }

    // The status code of an "HTTP/x.y NNN ..." line, or -1.
    static int ParseStatus(const std::string& head) {
        if (head.compare(0, 5, "HTTP/") != 0)
            return -1;
        const size_t sp = head.find(' ');
        if (sp == std::string::npos || sp + 4 > head.size())
            return -1;
        int code = 0;
        for (size_t i = sp + 1; i < sp + 4; ++i) {
            if (head[i] < '0' || head[i] > '9')
                return -1;
            code = code * 10 + (head[i] - '0');
        }
        return code;
    }

    // The value of the first header of that name that starts with the
    // scheme (both without regard to case), or empty.
    static std::string FindChallenge(const std::string& head, const char* name, const char* scheme) {
        const size_t nameLen = std::strlen(name), schemeLen = std::strlen(scheme);
        size_t pos = head.find("\r\n");
        while (pos != std::string::npos && pos + 2 < head.size()) {
            const size_t start = pos + 2;
            const size_t eol = head.find("\r\n", start);
            const std::string line =
                head.substr(start, eol == std::string::npos ? std::string::npos : eol - start);
            if (line.size() > nameLen && strncasecmp(line.c_str(), name, nameLen) == 0 &&
                line[nameLen] == ':') {
                size_t v = nameLen + 1;
                while (v < line.size() && (line[v] == ' ' || line[v] == '\t'))
                    ++v;
                std::string value = line.substr(v);
                if (strncasecmp(value.c_str(), scheme, schemeLen) == 0)
                    return value;
            }
            pos = eol;
        }
        return std::string();
    }

private:
    int ConnectProxy_i() {
        CNetAddress proxy(m_proxyInfo->GetHost().c_str(), m_proxyInfo->GetPort());
        return m_connectorTcp.Connect(proxy, nullptr);
    }

    int SendRequest_i() {
        std::string request = "CONNECT " + m_target + " HTTP/1.1\r\nHost: " + m_target + "\r\n";
        std::string user, password;
        m_proxyInfo->GetCredentials(user, password);
        if (!user.empty()) {
            std::string token;
            const std::string pair = user + ":" + password;
            CUtilAPI::Base64Encoder(pair.data(), static_cast<DWORD>(pair.size()), token);
            request += "Proxy-Authorization: Basic " + token + "\r\n";
        }
        request += "\r\n";
        CDataPackage pkg(static_cast<DWORD>(request.size()), request.data(), CDataPackage::DONT_DELETE,
                         static_cast<DWORD>(request.size()));
        const int rv = m_transport->SendData(pkg);
        if (rv != RV_OK)
            QV_LOG_ERROR_THIS("SendData() failed! len=" << request.size() << " rv=" << rv);
        return rv;
    }

    void OnAuthRequired_i(const std::string& head) {
        // The connection is given up; the next try opens a new one.
        DropTransport_i();
        const std::string challenge = FindChallenge(head, "Proxy-Authenticate", "Basic");
        if (challenge.empty() || ++m_authRounds > kMaxAuthRounds) {
            QV_LOG_ERROR_THIS("proxy authentication not possible, rounds=" << m_authRounds);
            Fail_i(RV_NET_ERROR_PROXY_REFUSED);
            return;
        }
        m_waitingAuth = true;
        const IGetAuthInfo::GETTER_RESULT rv =
            CProxyManager::Instance()->GetAuthInfoFromDialog(challenge, m_proxyInfo.Get(), this);
        if (rv == IGetAuthInfo::GETTER_PENDING)
            return; // OnObserve follows
        m_waitingAuth = false;
        AfterAuthAnswer_i(rv);
    }

    void AfterAuthAnswer_i(int result) {
        if (result != IGetAuthInfo::GETTER_OK) {
            if (m_proxyInfo)
                m_proxyInfo->ClearCredentials();
            Fail_i(RV_NET_ERROR_PROXY_REFUSED);
            return;
        }
        if (!m_proxyInfo || ConnectProxy_i() != 0)
            Fail_i(RV_NET_ERROR_SOCKET);
    }

    void DropTransport_i() {
        m_head.clear();
        if (m_transport) {
            CSmartPointer<UpTrptType> transport = std::move(m_transport);
            transport->Disconnect(0);
        }
    }

    void Fail_i(int reason) {
        Close();
        m_upper.OnConnectIndication(reason, nullptr, this);
    }

    UpperType& m_upper;
    CTcpConnector<CHttpProxyConnectorT, UpTrptType, UpSockType> m_connectorTcp;
    CSmartPointer<UpTrptType> m_transport;
    CSmartPointer<CHttpProxyInfo> m_proxyInfo;
    std::string m_target;  // "host:port" of the CONNECT request
    std::string m_head;    // the response read so far
    std::string m_surplus; // tunnel bytes that followed the head
    int m_authRounds = 0;
    bool m_waitingAuth = false;
};
