/*
 * Builds roster users from the sink's raw arguments. userData is parsed as JSON unless it is
 * nested past the depth bound or fails to parse, in which case the whole text is treated as hex.
 * From a JSON object, only string-valued originfo and dblteacher are used. The hex is then decoded
 * to UTF-8 up to its first zero byte, and undecodable data ends up as an empty userData.
 */
#include "kit/live/records/qvp_user_info.h"

#include <nlohmann/json.hpp>

#include "kit/common/qv_dictionary.h"
#include "kit/common/qvp_log.h"
#include "kit/common/text/qv_json_depth.h"
#include "kit/common/text/qv_text_codec.h"
#include "os/log.h"

bool QVPIsValidUTF8(const std::string& s) {
    return qvIsValidUTF8(s);
}

std::optional<std::string> QVPUserInfo::convertUserData(const std::string& hex) {
    std::string bytes;
    // A single character cannot form a pair, so it decodes to empty text.
    if (hex.size() != 1) {
        // The loop condition pairs characters and leaves an odd last character unread.
        for (size_t i = 0; i + 1 < hex.size(); i += 2) {
            const int hi = qvHexDigitValue(hex[i]);
            const int lo = qvHexDigitValue(hex[i + 1]);
            // Example: "4A4b" decodes to 0x4A and 0x4B, giving "JK", since either letter case is
            // accepted.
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
    // Only the low 32 bits are kept: 0x100000007 becomes 7.
    info->chatID = static_cast<uint32_t>(chatId);
    info->setRole(role);

    std::optional<std::string> encoded;
    std::optional<std::string> group;
    // A text nested too deeply to be handled safely is taken as plain text.
    const nlohmann::json parsed = QVJsonNestedDeeperThan(userData)
                                      ? nlohmann::json()
                                      : nlohmann::json::parse(userData, nullptr, /*allow_exceptions=*/false);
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
    // The argument is used only when JSON gave no string group code, including for plain-text
    // userData.
    if (!group && groupCode) {
        group = groupCode;
    }
    info->groupCode = group;
    // When nothing is encoded, or the encoded text is empty, userData keeps its default. Invalid
    // UTF-8 becomes "".
    if (encoded && !encoded->empty()) {
        info->userData = convertUserData(*encoded).value_or("");
        QVP_LOG("userInfo.userData :%s", info->userData.c_str());
    }
    return info;
}
