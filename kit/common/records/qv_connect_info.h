// The join and login input of a live or recorded session, filled by the
// application and read by the site web API client. domain, webcastID and
// roomNumber are stored with spaces and tabs trimmed from both ends. The live
// layer's join parameter derives from it. Not locked: fill it on one thread.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>

struct QVConnectInfo {
    QVConnectInfo() = default;
    virtual ~QVConnectInfo() = default;

    std::optional<std::string> domain() const { return m_domain; }
    void setDomain(const std::optional<std::string>& value);
    std::optional<std::string> webcastID() const { return m_webcastID; }
    void setWebcastID(const std::optional<std::string>& value);
    std::optional<std::string> roomNumber() const { return m_roomNumber; }
    void setRoomNumber(const std::optional<std::string>& value);

    int64_t serviceType = 0; // 1 training, anything else webcast
    int64_t playerType = 0;
    std::string nickName;
    std::string watchPassword;
    std::string loginName;
    std::string loginPassword;
    // The smallest value means that no id was set.
    int64_t customUserID = std::numeric_limits<int64_t>::min();
    int64_t joinPermission = 0;
    bool oldVersion = false;
    std::string thirdToken;
    std::string userData;
    bool needsValidateCustomUserID = true;
    std::optional<std::string> groupCode;

    // A plain QVConnectInfo with this record's own fields (never a subclass).
    std::shared_ptr<QVConnectInfo> copy() const;
    // "<QVConnectInfo: 0x…> domain:… webcastID:… …". The passwords and the
    // token are shown only as "<set>" or empty: descriptions end up in logs.
    std::string description() const;

private:
    std::optional<std::string> m_domain;
    std::optional<std::string> m_webcastID;
    std::optional<std::string> m_roomNumber;
};

// Removes spaces and tabs at both ends; inner ones and line breaks stay.
std::string QVTrimSpacesAndTabs(const std::string& text);
