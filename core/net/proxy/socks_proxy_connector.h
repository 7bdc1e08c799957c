// CSocksProxyConnectorT: opens a tunnel to a target through a SOCKS4 or SOCKS5
// proxy. Connects to the proxy with its own CTcpConnector, speaks the
// handshake, and hands the proxy connection (with the bytes that followed the
// reply) to its upper. Held by its upper as a member; every call and callback
// runs on the connect network thread, no lock.
#pragma once
#include <cstring>
#include <string>

#include "core/base/data_package.h"
#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/smart_pointer.h"
#include "core/net/dns_manager.h"
#include "core/net/observer.h"
#include "core/net/proxy/http_proxy_info.h"
#include "core/net/tcp/tcp_connector.h"

// The upper offers OnConnectIndication(int reason, ITransport*, IInternalConnector*):
// (0, transport, this) once the tunnel is open, TakeSurplus() then giving the
// tunnel bytes read with the reply; (20001, null, this) for a refused or
// broken exchange; (10006, null, this) for a message out of turn; a reason of
// the TCP connector for the proxy connection.
template <class UpperType, class UpTrptType = CTcpTransport, class UpSockType = CTcpSocket>
class CSocksProxyConnectorT : public IInternalConnector, public ITransportSink, public IObserver {
public:
    enum {
        STATE_IDLE = 0,
        STATE_GREETING = 1, // SOCKS5 method selection sent
        STATE_REQUEST = 2,  // CONNECT request sent
        STATE_SUCCESS = 3,
        STATE_RESOLVING = 4, // SOCKS4 target name being resolved
        STATE_AUTH = 5,      // SOCKS5 user name and password sent
    };
    // The longest reply: SOCKS5 with a 255-byte name.
    static constexpr size_t kMaxReply = 4 + 1 + 255 + 2;

    explicit CSocksProxyConnectorT(UpperType& upper, CHttpProxyInfo* info = nullptr)
        : m_upper(upper), m_connectorTcp(*this) {
        if (info)
            SetProxyInfo(info);
    }
    ~CSocksProxyConnectorT() override { Close(); }
    CSocksProxyConnectorT(const CSocksProxyConnectorT&) = delete;
    CSocksProxyConnectorT& operator=(const CSocksProxyConnectorT&) = delete;

    void SetProxyInfo(CHttpProxyInfo* info) {
        if (!info)
            QV_ASSERT_LOG_("inProxyInfo");
        m_proxyInfo = info;
        if (info && info->GetProxyType() != CHttpProxyInfo::SOCK4_PROXY &&
            info->GetProxyType() != CHttpProxyInfo::SOCK5_PROXY)
            QV_ASSERT_LOG_("m_proxyInfo->GetProxyType() == CHttpProxyInfo::SOCK4_PROXY || "
                           "m_proxyInfo->GetProxyType() == CHttpProxyInfo::SOCK5_PROXY");
    }

    // 0: the result follows through the upper; -1: failed at once.
    int Connect(const CNetAddress& peer, CNetAddress* /*local*/ = nullptr) override {
        if (m_state != STATE_IDLE)
            QV_ASSERT_LOG_("m_state == STATE_IDLE");
        if (m_transport) {
            QV_ASSERT_LOG_("m_transport==NULL");
            return -1;
        }
        if (!m_proxyInfo) {
            QV_ASSERT_LOG_("m_proxyInfo");
            return -1;
        }
        m_targetPort = htons(peer.GetPort());
        m_targetAddr = peer.GetIpAddr();
        m_targetName = peer.IsResolved() ? std::string() : peer.GetHostName();
        m_buffer.clear();
        m_surplus.clear();
        if (!m_targetName.empty() && m_proxyInfo->GetProxyType() == CHttpProxyInfo::SOCK4_PROXY) {
            // SOCKS4 carries only an address: resolve the name here first
            // rather than ask for 0.0.0.0.
            CDnsRecord* record = nullptr;
            const int rv = CDnsManager::Instance()->AsyncResolve(record, m_targetName, this);
            if (rv == RV_OK) {
                m_targetAddr = record->GetFirstAddress();
                record->ReleaseReference();
            } else if (rv == RV_ERROR_PENDING) {
                m_state = STATE_RESOLVING;
                return 0;
            } else {
                return -1;
            }
        }
        return ConnectProxy_i();
    }

    int Close() override {
        if (m_state == STATE_RESOLVING)
            (void)CDnsManager::Instance()->CancelResolve(this);
        m_connectorTcp.Close();
        if (m_transport) {
            CSmartPointer<UpTrptType> transport = std::move(m_transport);
            transport->Disconnect(0);
        }
        m_proxyInfo = nullptr;
        m_state = STATE_IDLE;
        m_buffer.clear();
        return 0;
    }

    // The tunnel bytes that came with the reply; empty afterwards.
    std::string TakeSurplus() { return std::move(m_surplus); }
    int GetState() const { return m_state; }

    // The end of the SOCKS4 target's resolution.
    void OnObserve(const char* topic, void* data) override {
        if (!topic || std::strcmp(topic, "DnsManager") != 0)
            QV_ASSERT_LOG_("!strcmp(inTopic, \"DnsManager\")");
        if (m_state != STATE_RESOLVING)
            return;
        m_state = STATE_IDLE;
        int result = data ? *static_cast<const int*>(data) : RV_ERROR_FAILURE;
        CDnsRecord* record = nullptr;
        if (result == RV_OK)
            result = CDnsManager::Instance()->AsyncResolve(record, m_targetName, nullptr);
        if (result == RV_OK && record) {
            m_targetAddr = record->GetFirstAddress();
            record->ReleaseReference();
            if (ConnectProxy_i() == 0)
                return;
            result = RV_NET_ERROR_SOCKET;
        } else {
            result = RV_NET_ERROR_HOST_NOT_RESOLVED;
        }
        Fail_i(result);
    }

    // The connection to the proxy (m_connectorTcp).
    void OnConnectIndication(int reason, ITransport* transport, IInternalConnector* connector) {
        if (m_state != STATE_IDLE)
            QV_ASSERT_LOG_("m_state == STATE_IDLE");
        if (connector != &m_connectorTcp)
            QV_ASSERT_LOG_("&m_connectorTcp == inId");
        m_transport = static_cast<UpTrptType*>(transport);
        int rv = reason;
        if (rv == RV_OK) {
            if (!m_transport) {
                QV_ASSERT_LOG_("m_transport");
                rv = RV_NET_ERROR_SOCKET;
            } else {
                rv = m_transport->OpenWithSink(this);
                if (rv == RV_OK)
                    rv = StartNewRequest();
                if (rv == RV_OK)
                    return;
            }
        }
        Fail_i(rv);
    }

    // Sends the next message of the handshake: 0 or an error code.
    int StartNewRequest() {
        std::string msg;
        int next = m_state;
        const bool socks4 = m_proxyInfo && m_proxyInfo->GetProxyType() == CHttpProxyInfo::SOCK4_PROXY;
        if (m_state == STATE_IDLE && socks4) {
            msg.assign("\x04\x01", 2);
            msg.append(reinterpret_cast<const char*>(&m_targetPort), 2);
            msg.append(reinterpret_cast<const char*>(&m_targetAddr), 4);
            msg.append("vob", 4); // user id and its terminator
            next = STATE_REQUEST;
        } else if (m_state == STATE_IDLE) {
            // Offer user name and password only when the record has them.
            if (HasCredentials_i())
                msg.assign("\x05\x02\x00\x02", 4);
            else
                msg.assign("\x05\x01\x00", 3);
            next = STATE_GREETING;
        } else if (m_state == STATE_GREETING || m_state == STATE_AUTH) {
            if (socks4)
                QV_ASSERT_LOG_("m_proxyInfo->GetProxyType() == CHttpProxyInfo::SOCK5_PROXY");
            msg.assign("\x05\x01\x00", 3);
            if (m_targetName.empty()) {
                msg.push_back('\x01');
                msg.append(reinterpret_cast<const char*>(&m_targetAddr), 4);
            } else {
                // The proxy resolves the name (the address type "domain name").
                msg.push_back('\x03');
                msg.push_back(static_cast<char>(m_targetName.size()));
                msg.append(m_targetName);
            }
            msg.append(reinterpret_cast<const char*>(&m_targetPort), 2);
            next = STATE_REQUEST;
        } else {
            QV_LOG_ERROR_THIS("wrong state=" << m_state);
            QV_ASSERT_LOG_("FALSE");
            return RV_ERROR_UNEXPECTED;
        }
        m_state = next;
        return Send_i(msg);
    }

    void OnReceive(CDataPackage& data, ITransport* /*transport*/) override {
        // The reply may come in pieces: keep reading until it is whole. Later
        // bytes belong to the tunnel.
        const DWORD len = data.GetPackageLength();
        const size_t at = m_buffer.size();
        m_buffer.resize(at + len);
        data.Read(&m_buffer[at], len, nullptr, FALSE);
        for (;;) {
            size_t need = 0;
            const int verdict = Judge_i(need);
            if (verdict == kMore)
                return;
            if (verdict == kFail) {
                Fail_i(RV_NET_ERROR_SOCKET);
                return;
            }
            std::string rest = m_buffer.substr(need);
            m_buffer.clear();
            if (m_state == STATE_REQUEST) {
                m_state = STATE_SUCCESS;
                m_surplus = std::move(rest);
                Succeed_i();
                return;
            }
            const int rv = m_state == STATE_GREETING && m_method == 0x02 ? SendAuth_i() : StartNewRequest();
            if (rv != RV_OK) {
                Fail_i(rv);
                return;
            }
            if (rest.empty())
                return;
            m_buffer = std::move(rest); // a proxy that answers ahead of us
        }
    }
    void OnSend(ITransport* /*transport*/) override {}
    void OnDisconnect(int reason, ITransport* /*transport*/) override {
        Fail_i(reason == 0 ? RV_NET_ERROR_SOCKET : reason);
    }

private:
    bool HasCredentials_i() const {
        std::string user, password;
        m_proxyInfo->GetCredentials(user, password);
        return !user.empty() && user.size() <= 255 && password.size() <= 255;
    }

    int ConnectProxy_i() {
        CNetAddress proxy(m_proxyInfo->GetHost().c_str(), m_proxyInfo->GetPort());
        return m_connectorTcp.Connect(proxy, nullptr);
    }

    int Send_i(const std::string& msg) {
        if (!m_transport)
            return RV_ERROR_NOT_INITIALIZED;
        CDataPackage pkg(static_cast<DWORD>(msg.size()), msg.data(), CDataPackage::DONT_DELETE,
                         static_cast<DWORD>(msg.size()));
        const int rv = m_transport->SendData(pkg);
        if (rv != RV_OK)
            QV_LOG_ERROR_THIS("SendData() failed! len=" << msg.size() << " rv=" << rv);
        return rv;
    }

    // RFC 1929: version 1, user name, password.
    int SendAuth_i() {
        std::string user, password;
        m_proxyInfo->GetCredentials(user, password);
        std::string msg(1, '\x01');
        msg.push_back(static_cast<char>(user.size()));
        msg += user;
        msg.push_back(static_cast<char>(password.size()));
        msg += password;
        m_state = STATE_AUTH;
        return Send_i(msg);
    }

    // Whether m_buffer holds the whole reply of the current state; `need` is
    // its length then.
    int Judge_i(size_t& need) {
        const bool socks4 = m_proxyInfo && m_proxyInfo->GetProxyType() == CHttpProxyInfo::SOCK4_PROXY;
        const bool credentials = m_state == STATE_GREETING && m_proxyInfo && HasCredentials_i();
        return JudgeReply(m_state, socks4, credentials,
                          reinterpret_cast<const unsigned char*>(m_buffer.data()), m_buffer.size(), need,
                          m_method);
    }

public:
    enum { kMore = 0, kDone = 1, kFail = -1 };
    // Reads the reply bytes `b` (n of them) of a proxy in `state`: kMore while
    // the reply is not whole, kDone with its length in `need`, kFail for a
    // refusal or a malformed reply. The greeting's chosen method goes to
    // `method`; user name and password are acceptable only with `credentials`.
    static int JudgeReply(int state, bool socks4, bool credentials, const unsigned char* b, size_t n,
                          size_t& need, unsigned& method) {
        switch (state) {
        case STATE_GREETING:
            if (n < 2)
                return kMore;
            need = 2;
            method = b[1];
            if (b[0] == 0x05 && (b[1] == 0x00 || (b[1] == 0x02 && credentials)))
                return kDone;
            QV_LOG_ERROR("fail1,len=" << n << ",buf[0]=" << int(static_cast<signed char>(b[0]))
                                      << ",buf[1]=" << int(static_cast<signed char>(b[1])));
            return kFail;
        case STATE_AUTH:
            if (n < 2)
                return kMore;
            need = 2;
            if (b[1] == 0x00)
                return kDone;
            QV_LOG_ERROR("auth refused,len=" << n << ",status=" << int(b[1]));
            return kFail;
        case STATE_REQUEST:
            if (socks4) {
                if (n >= 2 && (b[0] != 0x00 || b[1] != 0x5A)) {
                    QV_LOG_ERROR("fail2,len=" << n << ", buf[0]=" << int(static_cast<signed char>(b[0]))
                                              << ", buf[1]=" << int(static_cast<signed char>(b[1])));
                    return kFail;
                }
                need = 8;
                return n < need ? kMore : kDone;
            }
            if (n >= 2 && (b[0] != 0x05 || b[1] != 0x00)) {
                QV_LOG_ERROR("fail3,len=" << n << ",buf[0]=" << int(static_cast<signed char>(b[0]))
                                          << ", buf[1]=" << int(static_cast<signed char>(b[1])));
                return kFail;
            }
            if (n < 5)
                return kMore;
            // Bound address by its type: IPv4, a name with its length byte, IPv6.
            if (b[3] == 0x01)
                need = 4 + 4 + 2;
            else if (b[3] == 0x03)
                need = 4 + 1 + b[4] + 2;
            else if (b[3] == 0x04)
                need = 4 + 16 + 2;
            else {
                QV_LOG_ERROR("fail3,bad address type=" << int(b[3]));
                return kFail;
            }
            return n < need ? kMore : kDone;
        default:
            QV_ASSERT_LOG_("m_state == STATE_SUCCESS");
            return kFail;
        }
    }

private:
    void Succeed_i() {
        CSmartPointer<UpTrptType> transport = m_transport; // held across the hand-up
        m_upper.OnConnectIndication(RV_OK, transport.Get(), this);
    }

    void Fail_i(int reason) {
        Close();
        m_upper.OnConnectIndication(reason, nullptr, this);
    }

    UpperType& m_upper;
    CTcpConnector<CSocksProxyConnectorT, UpTrptType, UpSockType> m_connectorTcp;
    CSmartPointer<UpTrptType> m_transport;
    int m_state = STATE_IDLE;
    CSmartPointer<CHttpProxyInfo> m_proxyInfo;
    DWORD m_targetAddr = 0;   // network order
    WORD m_targetPort = 0;    // network order
    std::string m_targetName; // a target not yet resolved
    std::string m_buffer;     // the reply read so far (at most kMaxReply plus one read)
    std::string m_surplus;    // tunnel bytes that followed the reply
    unsigned m_method = 0;    // the method the SOCKS5 proxy chose
};
