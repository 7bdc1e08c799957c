/*
 * Parses the Content-Range and Content-Length values of an HTTP answer into numbers, and the
 * return value says whether the text was usable. ParseContentRange may already have written first
 * when it fails after the dash.
 */
#include "core/http/http_range.h"

#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qv_http {

bool ParseContentRange(const std::string& text, uint64_t& first, int64_t& total) {
    const char* p = text.c_str();
    while (*p == ' ')
        ++p;
    if (strncasecmp(p, "bytes", 5) != 0)
        return false;
    p += 5;
    while (*p == ' ')
        ++p;
    char* end = nullptr;
    errno = 0;
    unsigned long long f = strtoull(p, &end, 10);
    if (end == p || *end != '-' || errno != 0)
        return false;
    first = f;
    const char* slash = strchr(end, '/');
    if (!slash)
        return false;
    if (slash[1] == '*') {
        total = -1;
        return true;
    }
    unsigned long long t = strtoull(slash + 1, &end, 10);
    if (end == slash + 1 || errno != 0)
        return false;
    total = static_cast<int64_t>(t);
    return true;
}

bool ParseContentLength(const std::string& text, DWORD& out) {
    char* end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(text.c_str(), &end, 10);
    // 0xFFFFFFFF itself is refused as well, so a successful out is at most 0xFFFFFFFE.
    if (end == text.c_str() || errno != 0 || v >= 0xFFFFFFFFull)
        return false;
    out = static_cast<DWORD>(v);
    return true;
}

} // namespace qv_http
