/*
 * Keeps the join record's domain, webcast id and room number trimmed of outer spaces and tabs as
 * they are set. It also copies the record field by field and prints it as one log line with its
 * secrets masked.
 */
#include "kit/common/records/qv_connect_info.h"

#include <cstdio>

std::string QVTrimSpacesAndTabs(const std::string& text) {
    // For two spaces, then ab, then a tab: begin is 2, end is 3 and the length is 2, giving ab.
    // Blank-only or empty text gives an empty string.
    size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) {
        return "";
    }
    size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

namespace {
// An absent value stays absent; a present value is trimmed, so blank text becomes an empty string,
// not nullopt.
std::optional<std::string> trimmed(const std::optional<std::string>& value) {
    return value ? std::optional<std::string>(QVTrimSpacesAndTabs(*value)) : std::nullopt;
}
std::string text(const std::optional<std::string>& value) {
    // An absent value prints as (null), which tells it apart from a present empty string.
    return value ? *value : "(null)";
}
// Shows only whether a secret is set, never its text.
const char* secret(const std::string& value) {
    return value.empty() ? "" : "<set>";
}
} // namespace

void QVConnectInfo::setDomain(const std::optional<std::string>& value) {
    m_domain = trimmed(value);
}

void QVConnectInfo::setWebcastID(const std::optional<std::string>& value) {
    m_webcastID = trimmed(value);
}

void QVConnectInfo::setRoomNumber(const std::optional<std::string>& value) {
    m_roomNumber = trimmed(value);
}

// playerType and groupCode are copied but do not appear in the description.
std::shared_ptr<QVConnectInfo> QVConnectInfo::copy() const {
    auto c = std::make_shared<QVConnectInfo>();
    // Values are carried over directly, without the trimming setters.
    c->m_domain = m_domain;
    c->m_webcastID = m_webcastID;
    c->m_roomNumber = m_roomNumber;
    c->serviceType = serviceType;
    c->playerType = playerType;
    c->nickName = nickName;
    c->watchPassword = watchPassword;
    c->loginName = loginName;
    c->loginPassword = loginPassword;
    c->customUserID = customUserID;
    c->joinPermission = joinPermission;
    c->oldVersion = oldVersion;
    c->thirdToken = thirdToken;
    c->userData = userData;
    c->needsValidateCustomUserID = needsValidateCustomUserID;
    c->groupCode = groupCode;
    return c;
}

std::string QVConnectInfo::description() const {
    char head[64];
    snprintf(head, sizeof(head), "<QVConnectInfo: %p>", static_cast<const void*>(this));
    std::string s = head;
    s += " domain:" + text(m_domain);
    s += " webcastID:" + text(m_webcastID);
    s += " roomNumber:" + text(m_roomNumber);
    // serviceType is narrowed to int before printing.
    s += " serviceType:" + std::to_string(static_cast<int>(serviceType));
    s += " nickName:" + nickName;
    s += std::string(" watchPassword:") + secret(watchPassword);
    s += " loginName:" + loginName;
    s += std::string(" loginPassword:") + secret(loginPassword);
    // The unset marker prints as -9223372036854775808.
    s += " customUserID:" + std::to_string(static_cast<long long>(customUserID));
    s += " joinPermission:" + std::to_string(static_cast<int>(joinPermission));
    s += " oldVersion:" + std::to_string(oldVersion ? 1 : 0);
    s += std::string(" thirdToken:") + secret(thirdToken);
    s += " userData:" + userData;
    s += " needsValidateCustomUserID:" + std::to_string(needsValidateCustomUserID ? 1 : 0);
    return s;
}
