// CNetAddress: an IPv4 endpoint (address and port), or before resolution a
// host name and port. Value type, used by one thread at a time; crosses
// threads only as a copy. The network layer keeps to IPv4 throughout: the
// socket-address block is a sockaddr_in and every lookup asks for AF_INET.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>
#include <string>

#include "core/base/base_types.h"

struct addrinfo;

// A getaddrinfo list shared by the DNS cache and its users: the last holder
// frees it, so clearing the cache never pulls a list from under a walker.
typedef std::shared_ptr<const struct addrinfo> CAddrInfoListPtr;

class CNetAddress {
public:
    // A host name or dotted text longer than this is refused (10009).
    static constexpr size_t kMaxHostLen = 255;

    CNetAddress();
    // Unresolved host and port (no lookup); a null host means empty.
    CNetAddress(const char* host, WORD port);

    // Unresolved address; always 0.
    int Set(const char* host, WORD port);
    // "host", "host:port" or a URL ("scheme://host[:port][/path]"); no lookup.
    // 0; 10008 for null text or a port above 65535; 10009 for a host of 256
    // characters or more. On failure the address is unchanged.
    int Set(const char* hostAndPort);
    // Resolves at once (blocking) and stores the address, port kept; the host
    // text is cleared. 0, or 10001 when the text does not resolve (unchanged).
    int SetIpAddrByString(const char* text);
    // Resolved address from a 32-bit IPv4 address in network order.
    void SetIpAddr(DWORD addrNetOrder, WORD port);
    void SetPort(WORD port);

    // Thread-safe blocking lookup (getaddrinfo, AF_INET) into an address in
    // network order; null or empty text gives TRUE with 0 (wildcard).
    static BOOL IpAddrStringTo4Bytes(const char* text, DWORD& outAddrNetOrder);
    static std::string IpAddr4BytesToString(DWORD addrNetOrder);

    // Resolves through the DNS manager's host cache without blocking: 0 once
    // resolved, 10010 while the lookup runs, 10001 when it cannot start.
    int TryResolve();

    bool IsResolved() const { return m_strHostName.empty(); }
    const std::string& GetHostName() const { return m_strHostName; }
    DWORD GetIpAddr() const { return m_SockAddr.sin_addr.s_addr; } // network order
    WORD GetPort() const;                                          // host order

    // The DNS manager's socket-address list for this address (shared), or null.
    CAddrInfoListPtr GetAddrInfo() const;
    // Forgets that list in the DNS manager, so the next connect resolves again.
    void ResetAddrInfo() const;

    // Family, port and address compared; host texts are not.
    bool operator==(const CNetAddress& other) const;
    bool operator!=(const CNetAddress& other) const { return !(*this == other); }

    // The host text when unresolved (whatever the flag), else the dotted
    // address; then ":port" unless the port equals defaultPort.
    std::string GetWholeAddress(BYTE withHostName = TRUE, WORD defaultPort = 0) const;

    // The socket-address block for bind/connect/getsockname/getpeername.
    const sockaddr_in* GetPtr() const;
    sockaddr_in* GetPtr();
    static socklen_t GetSize() { return sizeof(sockaddr_in); }

    static const CNetAddress s_NullNetAddress;

private:
    sockaddr_in m_SockAddr;
    std::string m_strHostName; // empty once resolved
};
