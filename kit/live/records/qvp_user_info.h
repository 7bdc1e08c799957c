// The roster user of a live session: a QVUserInfo with the chat id and the
// result code the live sink stores; role() reads and writes userRole.
// Built on one thread and read afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kit/common/records/qv_user_info.h"

struct QVPUserInfo : QVUserInfo {
    uint32_t chatID = 0;
    int32_t resultCode = 0;

    int64_t role() const override { return static_cast<uint32_t>(userRole); }
    void setRole(int64_t value) override { userRole = static_cast<int32_t>(static_cast<uint32_t>(value)); }

    // A roster user. userData is JSON {"originfo": hex, "dblteacher": group}
    // or the hexadecimal user data itself; a group code found there wins over
    // the argument.
    static std::shared_ptr<QVPUserInfo> infoWithUsername(const std::string& username, int64_t userId,
                                                         int64_t chatId, uint32_t role,
                                                         const std::string& userData,
                                                         const std::optional<std::string>& groupCode);
    // Hexadecimal text, two characters a byte (an odd last one is ignored), to
    // UTF-8 text up to the first zero byte; a pair that is not hexadecimal
    // gives a zero byte. Nothing when the bytes are not UTF-8.
    static std::optional<std::string> convertUserData(const std::string& hex);
};

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool QVPIsValidUTF8(const std::string& bytes);
