#include "core/live/common/live_url_text.h"

#include "core/base/util/util_api.h"

std::string LiveQueryValue(const std::string& text) {
    std::string out;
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
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}
