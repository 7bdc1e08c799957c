// CHttpUrl: a parsed absolute "http", "https" or "file" URL. Reference counted
// (unlocked) and used on the thread of the object that made it.
#pragma once

#include <string>

#include "core/base/base_types.h"
#include "core/base/mutex_wrapper.h"
#include "core/base/reference_control.h"

class CHttpUrl : public CReferenceControlT<CSingleThreadMutexWrapper> {
public:
    static const char* const s_schemeHttp;  // "http"
    static const char* const s_schemeHttps; // "https"
    static const char* const s_schemeFile;  // "file"

    CHttpUrl() = default;

    // Parses `url`; TRUE when usable. Refused (FALSE, logged): other schemes,
    // an empty or invalid host, a user-info part ("user:pass@host"), a port
    // that is not a number from 1 to 65535, and a space or control byte
    // anywhere (it would break the request line or a header).
    BOOL Initialize(const std::string& url);
    // Host, or host ":" port; "[v6]" or "[v6]:port" for an IPv6 literal. An
    // empty port means the scheme's default.
    BOOL SetNameAndPort(const std::string& inAddrAndPort);

    // scheme "://" host[":" port] path; the port is left out when default.
    const std::string& GetAsciiSpec() const;
    const std::string& GetAsciiSpecNoPath() const;
    // host, plus ":" port unless `alwaysPort` is 0 and the port is the default.
    // An IPv6 host is written in brackets.
    std::string GetNameAndPort(BYTE alwaysPort) const;
    int GetDefaultPort() const;

    const std::string& GetScheme() const { return m_scheme; }
    const std::string& GetPath() const { return m_path; }
    // FALSE for a path holding a space or control byte.
    BOOL SetPath(const std::string& path);
    // The bare host (an IPv6 literal without brackets), for connecting.
    const std::string& GetHostName() const { return m_host; }
    WORD GetPort() const { return m_port; }

private:
    mutable std::string m_spec;       // cache of GetAsciiSpec
    mutable std::string m_specNoPath; // cache of GetAsciiSpecNoPath
    std::string m_scheme;
    std::string m_path;
    std::string m_host;
    WORD m_port = 0;
};
