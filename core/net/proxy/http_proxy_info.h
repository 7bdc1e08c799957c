// CHttpProxyInfo: one proxy record (host, port, type, credentials), shared
// by reference (locked count) between the proxy manager, the proxy connectors
// and the HTTP client. Any thread: every field is read and written under the
// record's own lock, so readers take copies.
#pragma once

#include <string>

#include "core/base/base_types.h"
#include "core/base/mutex_wrapper.h"
#include "core/base/reference_control.h"

class CHttpProxyInfo : public CReferenceControlT<CMutexWrapper> {
public:
    enum PROXY_TYPE { HTTP_PROXY = 1, HTTPS_PROXY = 2, SOCK4_PROXY = 3, SOCK5_PROXY = 4 };

    CHttpProxyInfo() = default;

    // "host[:port]": 0, or 10008 for an empty host or a port above 65535.
    int Initialize(const std::string& hostAndPort, PROXY_TYPE type);
    // Host trimmed of blanks; port 0 means the type's default (80 for HTTP(S),
    // 1080 for SOCKS). 0, or 10008 for an empty host (nothing else changes).
    int Initialize(const std::string& host, WORD port, PROXY_TYPE type);

    // Same object, or same host (byte for byte) and port.
    bool Equal(const CHttpProxyInfo* other) const;

    std::string GetHost() const;
    WORD GetPort() const;
    PROXY_TYPE GetProxyType() const;
    std::string GetUserName() const;
    std::string GetPassword() const;
    void GetCredentials(std::string& user, std::string& password) const;
    // Both at once, so a reader never sees one half of an update.
    void SetCredentials(const std::string& user, const std::string& password);
    void ClearCredentials() { SetCredentials(std::string(), std::string()); }

private:
    // The record's lock is its reference-count lock (recursive).
    std::string m_strHost;          // guarded by m_lockReference
    WORD m_wPort = 0;               // guarded by m_lockReference
    PROXY_TYPE m_type = HTTP_PROXY; // guarded by m_lockReference
    std::string m_strUserName;      // guarded by m_lockReference
    std::string m_strPassword;      // guarded by m_lockReference
};
