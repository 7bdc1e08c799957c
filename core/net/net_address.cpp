/*
 * Holds one IPv4 endpoint as a sockaddr_in plus the host text it was built from. Set(host, port)
 * stores only the text and the port. The IP is filled in later by SetIpAddr, SetIpAddrByString
 * (getaddrinfo) or TryResolve (the DNS manager), and each of these clears the host text through
 * Set(nullptr, port). The text form of Set parses an optional scheme, a host and a port before
 * handing over to Set(host, port). Comparison and raw pointer access log an assertion when called
 * on an unresolved address, but still go on.
 */
#include "core/net/net_address.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cstring>

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/net/dns_manager.h"

// Default-constructed: family AF_INET, with port, IP and host text all zero or empty.
const CNetAddress CNetAddress::s_NullNetAddress;

CNetAddress::CNetAddress() {
    std::memset(&m_SockAddr, 0, sizeof(m_SockAddr));
    m_SockAddr.sin_family = AF_INET;
}

CNetAddress::CNetAddress(const char* host, WORD port) : CNetAddress() {
    Set(host, port);
}

// Zeroes the whole sockaddr first, so any IP set earlier is dropped. A null host is stored as
// empty text, and the port is kept in network byte order.
int CNetAddress::Set(const char* host, WORD port) {
    std::memset(&m_SockAddr, 0, sizeof(m_SockAddr));
    m_SockAddr.sin_family = AF_INET;
    m_SockAddr.sin_port = htons(port);
    m_strHostName = host ? host : "";
    return RV_OK;
}

int CNetAddress::Set(const char* text) {
    QV_ASSERT_RETURN(text, RV_ERROR_INVALID_ARG);
    const char* hostPart = text;
    if (const char* scheme = std::strstr(text, "://"))
        hostPart = scheme + 3;

    std::string host;
    unsigned long port = 0;
    if (const char* colon = std::strchr(hostPart, ':')) {
        host.assign(hostPart, colon);
        // Digits up to the first non-digit (a path behind the port is ignored).
        // A port that does not fit 16 bits is refused rather than wrapped onto
        // some other port.
        for (const char* p = colon + 1; *p >= '0' && *p <= '9'; ++p) {
            port = port * 10 + static_cast<unsigned long>(*p - '0');
            if (port > 65535) {
                QV_LOG_WARN("CNetAddress::Set, port out of range in " << text);
                return RV_ERROR_INVALID_ARG;
            }
        }
    } else {
        host = hostPart;
        if (std::strstr(text, "http://"))
            port = 80;
        else if (std::strstr(text, "https://"))
            port = 443;
        else
            QV_LOG_WARN("unknow IpAddrAndPort=" << hostPart);
    }
    // Too long a host is refused before anything is stored, so the address keeps its earlier
    // value.
    if (host.size() > kMaxHostLen) {
        QV_ASSERT_LOG_("(size_t)nAddrLen < sizeof(szBuf)");
        return RV_ERROR_INVALID_STATE;
    }
    return Set(host.c_str(), static_cast<WORD>(port));
}

// A null or empty text answers TRUE with outAddr 0. Otherwise the first AF_INET entry wins and is
// returned in network byte order, and FALSE leaves outAddr at 0. Every call is logged, with the
// resolver's message when it fails.
BOOL CNetAddress::IpAddrStringTo4Bytes(const char* text, DWORD& outAddr) {
    outAddr = 0;
    if (!text || !*text)
        return TRUE;
    // getaddrinfo is reentrant (unlike gethostbyname's static answer), so any
    // thread may resolve at once.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    int rc = getaddrinfo(text, nullptr, &hints, &list);
    BOOL ok = FALSE;
    if (rc == 0 && list) {
        for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
            if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
                outAddr = reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr;
                ok = TRUE;
                break;
            }
        }
    }
    if (list)
        freeaddrinfo(list);
    QV_LOG_INFO("CNetAddress::IpAddrStringTo4Bytes,inIpStr=" << text << ",inIpDword=" << outAddr << ",addrOk="
                                                             << static_cast<int>(ok) << (rc ? ",err=" : "")
                                                             << (rc ? gai_strerror(rc) : ""));
    return ok;
}

// Expects addr in network byte order, as IpAddrStringTo4Bytes and GetIpAddr hold it.
std::string CNetAddress::IpAddr4BytesToString(DWORD addr) {
    char buf[INET_ADDRSTRLEN] = {0};
    in_addr in{};
    in.s_addr = addr;
    inet_ntop(AF_INET, &in, buf, sizeof(buf));
    return buf;
}

// Keeps the current port. On a failed lookup the address is left unchanged.
int CNetAddress::SetIpAddrByString(const char* text) {
    DWORD addr = 0;
    if (!IpAddrStringTo4Bytes(text, addr))
        return RV_ERROR_FAILURE;
    SetIpAddr(addr, GetPort());
    return RV_OK;
}

// Set(nullptr, port) clears the host text and the old IP before the new IP is written.
void CNetAddress::SetIpAddr(DWORD addr, WORD port) {
    Set(nullptr, port);
    m_SockAddr.sin_addr.s_addr = addr;
}

void CNetAddress::SetPort(WORD port) {
    m_SockAddr.sin_port = htons(port);
}

WORD CNetAddress::GetPort() const {
    return ntohs(m_SockAddr.sin_port);
}

// An address that is already resolved is logged and left alone. A resolver error is returned with
// nothing changed. Otherwise the first address of the record, or 0xFFFFFFFF when no record came
// back, replaces the host text and the port is kept. The record's reference is released here.
int CNetAddress::TryResolve() {
    if (IsResolved()) {
        QV_ASSERT_LOG_("!IsResolved()");
        return RV_OK;
    }
    CDnsRecord* record = nullptr;
    int rv = CDnsManager::Instance()->AsyncResolve(record, m_strHostName, nullptr, false, nullptr);
    if (rv != RV_OK)
        return rv;
    DWORD addr = record ? record->GetFirstAddress() : 0xFFFFFFFF;
    if (record)
        record->ReleaseReference();
    SetIpAddr(addr, GetPort());
    return RV_OK;
}

CAddrInfoListPtr CNetAddress::GetAddrInfo() const {
    return CDnsManager::Instance()->GetAddrInfo(*this);
}

void CNetAddress::ResetAddrInfo() const {
    CDnsManager::Instance()->ResetAddrInfo(*this);
}

// Only family, port and IP are compared; the host text plays no part. An unresolved left side is
// logged but still compared.
bool CNetAddress::operator==(const CNetAddress& other) const {
    if (!IsResolved())
        QV_ASSERT_LOG_("IsResolved()");
    return m_SockAddr.sin_family == other.m_SockAddr.sin_family &&
           m_SockAddr.sin_port == other.m_SockAddr.sin_port &&
           m_SockAddr.sin_addr.s_addr == other.m_SockAddr.sin_addr.s_addr;
}

std::string CNetAddress::GetWholeAddress(BYTE withHostName, WORD defaultPort) const {
    (void)withHostName; // an unresolved address has nothing but its host text
    std::string text = IsResolved() ? IpAddr4BytesToString(GetIpAddr()) : m_strHostName;
    if (GetPort() != defaultPort) {
        text += ':';
        text += std::to_string(GetPort());
    }
    return text;
}

// Both overloads only log when the address is unresolved; they still return the raw sockaddr.
const sockaddr_in* CNetAddress::GetPtr() const {
    if (!IsResolved())
        QV_ASSERT_LOG_("IsResolved()");
    return &m_SockAddr;
}

sockaddr_in* CNetAddress::GetPtr() {
    if (!IsResolved())
        QV_ASSERT_LOG_("IsResolved()");
    return &m_SockAddr;
}
