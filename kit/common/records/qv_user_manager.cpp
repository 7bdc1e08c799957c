/*
 * Implements the locked roster: each method turns an id into its decimal key and touches m_users
 * only under the recursive mutex. clear, users and userGroupCode move record lifetimes or copies
 * outside the lock.
 */
#include "kit/common/records/qv_user_manager.h"

QVUserManager& QVUserManager::sharedInstance() {
    // Allocated once and never deleted, so the instance stays valid even while other statics are
    // destroyed; initialisation of the local static is thread-safe.
    static QVUserManager* manager = new QVUserManager();
    return *manager;
}

std::string QVUserManager::getStrUserId(int64_t userId) {
    // Casting to long long picks the same to_string overload whatever type int64_t is; -1 gives
    // "-1".
    return std::to_string(static_cast<long long>(userId));
}

void QVUserManager::addUser(std::shared_ptr<QVUserInfo> user) {
    if (!user) {
        return;
    }
    // The key is built before locking so the lock covers only the map write; a null record is
    // ignored.
    std::string key = getStrUserId(user->userID);
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_users[key] = std::move(user);
}

void QVUserManager::removeUser(const std::shared_ptr<QVUserInfo>& user) {
    if (!user) {
        return;
    }
    std::string key = getStrUserId(user->userID);
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_users.erase(key);
}

std::optional<std::string> QVUserManager::userGroupCode(int64_t userId) {
    std::shared_ptr<QVUserInfo> user;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        auto it = m_users.find(getStrUserId(userId));
        if (it == m_users.end()) {
            return std::nullopt;
        }
        user = it->second; // kept alive past the lock
    }
    // The record's own groupCode becomes the result, so a known user without one also yields
    // nullopt.
    return user->groupCode;
}

void QVUserManager::clear() {
    UserMap old;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // Swapping into a local empties m_users under the lock, while the old records are released
        // only when old leaves scope, after the lock is dropped.
        old.swap(m_users);
    }
}

QVUserManager::UserMap QVUserManager::users() const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Returns a copy of the map so callers iterate without the lock; the records are shared
    // pointers, not copies.
    return m_users;
}

void QVUserManager::setUsers(UserMap users) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // The previous map ends up in the parameter and is destroyed after the lock is released.
    m_users.swap(users);
}
