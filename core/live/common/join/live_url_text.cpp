/*
 * Percent-encodes outside text as query values and path segments, and reduces a connect server
 * text to its host or to an HTTP origin. Each function works on its arguments alone.
 */
#include "core/live/common/join/live_url_text.h"

#include "core/base/util/util_api.h"

std::string LiveQueryValue(const std::string& text) {
    std::string out;
    // Empty text skips URLEncode and returns empty text.
    if (!text.empty())
        CUtilAPI::URLEncode(text.data(), static_cast<DWORD>(text.size()), out);
    return out;
}

std::string LivePathSegment(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            // Each byte outside the kept set becomes '%' and its two hex digits: a blank (0x20)
            // gives "%20", '/' gives "%2F".
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string LiveServerHost(const std::string& connectSvr) {
    std::string host = connectSvr;
    const size_t scheme = host.find("://");
    if (scheme != std::string::npos)
        host.erase(0, scheme + 3);
    host = host.substr(0, host.find_first_of("/?#"));
    const size_t user = host.rfind('@');
    if (user != std::string::npos)
        host.erase(0, user + 1);
    // A bracketed IPv6 address keeps its brackets and drops the port: "[::1]:1935" gives "[::1]";
    // with no ']' the text is returned as it stands.
    if (!host.empty() && host[0] == '[') {
        const size_t close = host.find(']');
        return close == std::string::npos ? host : host.substr(0, close + 1);
    }
    return host.substr(0, host.find(':'));
}

std::string LiveHttpOrigin(const std::string& connectSvr, DWORD portConfig) {
    std::string origin = "http://" + LiveServerHost(connectSvr);
    // Only the low 16 bits count: 0x10050 gives port 80 and ":80" is appended; 0 appends no port.
    const DWORD port = portConfig & 0xFFFF;
    if (port != 0)
        origin += ":" + std::to_string(port);
    return origin;
}
