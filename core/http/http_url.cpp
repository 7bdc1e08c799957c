/*
 * Parses an absolute http, https or file URL into scheme, host, port and path, and rebuilds its
 * text forms on demand. Initialize sets the scheme first, because SetNameAndPort takes the default
 * port from it; it then splits the authority from the path. Both text forms are cached in mutable
 * members, and each setter clears the caches it affects. An empty cache means "not built yet",
 * which works because a built spec always holds "://".
 */
#include "core/http/http_url.h"

#include <strings.h>

#include "core/base/log/log_wrapper.h"

const char* const CHttpUrl::s_schemeHttp = "http";
const char* const CHttpUrl::s_schemeHttps = "https";
const char* const CHttpUrl::s_schemeFile = "file";

namespace {
// Bytes 0x00 to 0x20, which includes space, and DEL all count. A trailing space in a URL or a path
// is therefore refused.
bool HasSpaceOrControl(const std::string& text) {
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7f)
            return true;
    return false;
}

// Bytes that may not appear in a host name: they would end the authority or
// change its meaning.
bool ValidHost(const std::string& host) {
    if (host.empty())
        return false;
    for (unsigned char c : host)
        if (c <= 0x20 || c == 0x7f ||
            std::string("/\\?#@[]\"<>{}|^`%").find(static_cast<char>(c)) != std::string::npos)
            return false;
    return true;
}
} // namespace

BOOL CHttpUrl::Initialize(const std::string& url) {
    // Only leading spaces are skipped. An empty string, or one made only of spaces, is refused
    // here.
    std::string::size_type start = url.find_first_not_of(' ');
    if (start == std::string::npos)
        return FALSE;
    std::string text = url.substr(start);
    std::string::size_type prefix = 0;
    if (strncasecmp(text.c_str(), "http://", 7) == 0) {
        m_scheme = s_schemeHttp;
        prefix = 7;
    } else if (strncasecmp(text.c_str(), "https://", 8) == 0) {
        m_scheme = s_schemeHttps;
        prefix = 8;
    } else if (strncasecmp(text.c_str(), "file://", 7) == 0) {
        m_scheme = s_schemeFile;
        prefix = 7;
    } else {
        QV_LOG_INFO_THIS("WRONG URL=" << url);
        return FALSE;
    }
    if (HasSpaceOrControl(text)) {
        QV_LOG_INFO_THIS("WRONG URL=" << url);
        return FALSE;
    }
    std::string rest = text.substr(prefix);
    if (m_scheme == s_schemeFile) {
        std::string::size_type slash = rest.find('/');
        m_path = slash == std::string::npos ? rest : rest.substr(slash);
        m_spec.clear();
        m_specNoPath.clear();
        return TRUE;
    }
    // The authority ends at the first "/", "?" or "#" (RFC 3986 3.2).
    std::string::size_type end = rest.find_first_of("/?#");
    std::string authority = rest.substr(0, end);
    if (authority.find('@') != std::string::npos) {
        // Credentials do not belong in a URL, and "good.com@evil.com" is a
        // classic way to disguise the real host.
        QV_LOG_INFO_THIS("WRONG URL=" << url);
        return FALSE;
    }
    if (!SetNameAndPort(authority))
        return FALSE;
    // A query or fragment right after the authority gets a "/" in front, so "h?q=1" gives path
    // "/?q=1". With no "/", "?" or "#" the path is "/".
    if (end == std::string::npos)
        m_path = "/";
    else if (rest[end] == '/')
        m_path = rest.substr(end);
    else
        m_path = "/" + rest.substr(end);
    m_spec.clear();
    m_specNoPath.clear();
    return TRUE;
}

BOOL CHttpUrl::SetNameAndPort(const std::string& inAddrAndPort) {
    QV_LOG_INFO_THIS("inAddrAndPort=" << inAddrAndPort);
    if (inAddrAndPort.empty())
        return FALSE;
    std::string host;
    std::string port;
    bool hasPort = false;
    // For a bracketed IPv6 literal the host is stored without brackets and may hold only hex
    // digits, ":" and ".". Anything after "]" must be ":" followed by the port.
    if (inAddrAndPort[0] == '[') {
        std::string::size_type close = inAddrAndPort.find(']');
        if (close == std::string::npos)
            return FALSE;
        host = inAddrAndPort.substr(1, close - 1);
        if (host.empty() || host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos)
            return FALSE;
        std::string tail = inAddrAndPort.substr(close + 1);
        if (!tail.empty()) {
            if (tail[0] != ':')
                return FALSE;
            hasPort = true;
            port = tail.substr(1);
        }
    } else {
        // Without brackets the first ":" splits host from port, so the stored host never holds
        // ":". GetNameAndPort relies on that to recognise an IPv6 host.
        std::string::size_type colon = inAddrAndPort.find(':');
        host = inAddrAndPort.substr(0, colon);
        if (colon != std::string::npos) {
            hasPort = true;
            port = inAddrAndPort.substr(colon + 1);
        }
        if (!ValidHost(host)) {
            QV_LOG_INFO_THIS("bad host in " << inAddrAndPort);
            return FALSE;
        }
    }
    WORD value = static_cast<WORD>(GetDefaultPort());
    // An empty port after ":" keeps the default, so "h:" gives 80 for http. The five-digit limit
    // checked before stoul keeps the number small; "65616" has five digits, parses, and is refused
    // as over 65535.
    if (hasPort && !port.empty()) {
        unsigned long v = 0;
        if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
            (v = std::stoul(port)) == 0 || v > 65535) {
            QV_LOG_INFO_THIS("bad port in " << inAddrAndPort);
            return FALSE;
        }
        value = static_cast<WORD>(v);
    }
    m_host = host;
    m_port = value;
    m_spec.clear();
    m_specNoPath.clear();
    return TRUE;
}

BOOL CHttpUrl::SetPath(const std::string& path) {
    if (HasSpaceOrControl(path))
        return FALSE;
    m_path = path;
    m_spec.clear();
    return TRUE;
}

// Gives 0 for the file scheme or when no scheme is set yet.
int CHttpUrl::GetDefaultPort() const {
    if (m_scheme == s_schemeHttp)
        return 80;
    if (m_scheme == s_schemeHttps)
        return 443;
    return 0;
}

std::string CHttpUrl::GetNameAndPort(BYTE alwaysPort) const {
    std::string out = m_host.find(':') != std::string::npos ? "[" + m_host + "]" : m_host;
    if (alwaysPort || m_port != GetDefaultPort()) {
        out += ':';
        out += std::to_string(m_port);
    }
    return out;
}

const std::string& CHttpUrl::GetAsciiSpec() const {
    if (m_spec.empty()) {
        m_spec.reserve(512);
        m_spec = m_scheme + "://" + GetNameAndPort(0);
        if (m_path.empty() || m_path[0] != '/')
            m_spec += '/';
        m_spec += m_path;
    }
    return m_spec;
}

const std::string& CHttpUrl::GetAsciiSpecNoPath() const {
    if (m_specNoPath.empty())
        m_specNoPath = m_scheme + "://" + GetNameAndPort(0);
    return m_specNoPath;
}
