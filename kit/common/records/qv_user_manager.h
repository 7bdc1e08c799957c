// The process-wide roster of the current session, keyed by the user id as
// signed decimal text. Every operation takes the manager's lock, so adds,
// updates and removals may come from the heartbeat thread while the main
// thread clears or reads; users() hands out a snapshot, never the live map.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kit/common/records/qv_user_info.h"

class QVUserManager {
public:
    using UserMap = std::map<std::string, std::shared_ptr<QVUserInfo>>;

    static QVUserManager& sharedInstance();
    QVUserManager() = default;
    QVUserManager(const QVUserManager&) = delete;
    QVUserManager& operator=(const QVUserManager&) = delete;

    static std::string getStrUserId(int64_t userId);

    // Stores the record under its userID, replacing any record with that id.
    void addUser(std::shared_ptr<QVUserInfo> user);
    void updateUser(std::shared_ptr<QVUserInfo> user) { addUser(std::move(user)); }
    // Removes the entry with the record's userID (it need not be the stored record).
    void removeUser(const std::shared_ptr<QVUserInfo>& user);
    // The group code of the user with that id; absent for an unknown user or
    // one without a group code.
    std::optional<std::string> userGroupCode(int64_t userId);
    void clear();

    UserMap users() const;
    void setUsers(UserMap users);

private:
    mutable std::recursive_mutex m_mutex;
    UserMap m_users; // guarded by m_mutex
};
