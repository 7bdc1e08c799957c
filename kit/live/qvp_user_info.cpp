/*
 * Builds a QVPUserInfo from join data and decodes the user's extra data from hex into checked
 * UTF-8 text. infoWithUsername reads userData as JSON. From an object it takes the "originfo" text
 * as the hex payload and "dblteacher" as the group code; any other input is the payload itself.
 * convertUserData turns the hex pairs into bytes, and QVPIsValidUTF8 must accept the result, or
 * userData ends up empty.
 */
#include "kit/live/qvp_user_info.h"

#include <nlohmann/json.hpp>

#include "kit/common/qv_dictionary.h"
#include "os/log.h"

namespace {

// Value of one hex digit in either case, or -1 for any other character; convertUserData treats -1
// as the end of the text.
int userInfoHexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

// Rejects stray continuation bytes, lead bytes 0xF8 and up, cut-off sequences, overlong forms,
// surrogates and code points past 0x10FFFF. Example: C3 A9 gives 0xE9 and passes; C0 80 gives 0,
// which is overlong, so it fails. An empty string passes.
bool QVPIsValidUTF8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3, cp = c & 0x07;
        } else {
            return false;
        }
        for (size_t k = 1; k <= n; ++k) {
            // The size check catches a sequence cut off at the end of the string.
            if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        }
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += n + 1;
    }
    return true;
}

// Pairs are read left to right. A pair with a non-hex digit or the value 00 ends the text, and an
// odd trailing digit is dropped. Example: "48690041" gives "Hi". Returns nullopt only when the
// bytes fail the UTF-8 check.
std::optional<std::string> QVPUserInfo::convertUserData(const std::string& hex) {
    std::string bytes;
    if (hex.size() != 1) {
        for (size_t i = 0; i + 1 < hex.size(); i += 2) {
            const int hi = userInfoHexDigit(hex[i]);
            const int lo = userInfoHexDigit(hex[i + 1]);
            const char byte = (hi < 0 || lo < 0) ? '\0' : static_cast<char>(hi * 16 + lo);
            if (byte == '\0') {
                break; // the text ends at the first zero byte
            }
            bytes += byte;
        }
    }
    if (!QVPIsValidUTF8(bytes)) {
        return std::nullopt;
    }
    return bytes;
}

std::shared_ptr<QVPUserInfo> QVPUserInfo::infoWithUsername(const std::string& username, int64_t userId,
                                                           int64_t chatId, uint32_t role,
                                                           const std::string& userData,
                                                           const std::optional<std::string>& groupCode) {
    auto info = std::make_shared<QVPUserInfo>();
    info->userName = username;
    info->userID = userId;
    info->chatID = static_cast<uint32_t>(chatId);
    info->setRole(role);

    std::optional<std::string> encoded;
    std::optional<std::string> group;
    // With exceptions off, text that does not parse gives a discarded value rather than an object,
    // so the whole string is used as hex.
    const nlohmann::json parsed = nlohmann::json::parse(userData, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_object()) {
        // Only text values count; anything else is as absent.
        if (parsed.contains("originfo") && parsed["originfo"].is_string()) {
            encoded = parsed["originfo"].get<std::string>();
        }
        if (parsed.contains("dblteacher") && parsed["dblteacher"].is_string()) {
            group = parsed["dblteacher"].get<std::string>();
        }
    } else {
        encoded = userData;
    }
    // A group code found in the JSON wins over the groupCode argument.
    if (!group && groupCode) {
        group = groupCode;
    }
    info->groupCode = group;
    // An absent or empty payload leaves userData untouched; a payload that fails the UTF-8 check
    // becomes "".
    if (encoded && !encoded->empty()) {
        info->userData = convertUserData(*encoded).value_or("");
        os::log("Velmora : %s [Line %d] userInfo.userData :%s", __func__, __LINE__, info->userData.c_str());
    }
    return info;
}
