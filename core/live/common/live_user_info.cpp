#include "core/live/common/live_user_info.h"

#include "core/base/log/log_wrapper.h"

int32_t CLiveUserInfoCache::Store(CUserInfo& info) {
    if (info.name.empty() && info.role == 0 && info.appData.empty()) {
        info.result = kUnknownUser;
        QV_LOG_WARN("user.app.info not found userid=" << info.userId);
        return info.result;
    }
    info.result = 0;
    m_users[info.userId] = info;
    QV_LOG_INFO("user.app.info insert user info to map userid=" << info.userId);
    return 0;
}

bool CLiveUserInfoCache::Remove(LONGLONG userId) {
    return m_users.erase(userId) != 0;
}

void CLiveUserInfoCache::Lookup(const LONGLONG* ids, DWORD count, DWORD now, std::vector<CUserInfo>& found,
                                std::vector<LONGLONG>& missing) {
    for (DWORD i = 0; ids && i < count; ++i) {
        const LONGLONG id = ids[i];
        auto it = m_users.find(id);
        if (it == m_users.end()) {
            missing.push_back(id);
            QV_LOG_INFO("user not in map index=" << id);
            continue;
        }
        if (IsStale(it->second.storedTick, now)) {
            missing.push_back(id);
            m_users.erase(it);
            QV_LOG_INFO("user in map index=" << id << ", but it is overdue!");
            continue;
        }
        const CUserInfo& user = it->second;
        QV_LOG_INFO("user in map index=" << id << ",globaluserid=" << user.userId << ",username=" << user.name
                                         << ",userRole=" << user.role << ",userappinfo=" << user.appData);
        found.push_back(user);
    }
}

void CLiveUserInfoCache::TakeAll(DWORD now, std::vector<CUserInfo>& found) {
    for (auto it = m_users.begin(); it != m_users.end();) {
        if (IsStale(it->second.storedTick, now)) {
            QV_LOG_INFO("user in map index=" << it->first << ", but it is overdue,and delete it.");
            it = m_users.erase(it);
            continue;
        }
        found.push_back(it->second);
        ++it;
    }
}

const CUserInfo* CLiveUserInfoCache::Find(LONGLONG userId) const {
    auto it = m_users.find(userId);
    return it == m_users.end() ? nullptr : &it->second;
}
