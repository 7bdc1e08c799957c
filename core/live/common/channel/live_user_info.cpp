/*
 * Keeps the user cache and feeds it from roster XML. Each roster entry is reported to the sink and
 * then stored in or removed from the cache. Look-ups split ids into fresh cached records and ids
 * to ask the server about, and this file builds that request's XML. Freshness is the tick
 * difference from storedTick, and stale entries are erased whenever a look-up meets them.
 */
#include "core/live/common/channel/live_user_info.h"

#include <tinyxml.h>

#include "core/base/log/log_wrapper.h"
#include "core/base/time_value.h"
#include "core/base/util/util_api.h"
#include "core/live/common/join/live_balancer_ping.h"
#include "core/live/common/session/live_notify.h"
#include "core/play/live_xml_guard.h"

int32_t CLiveUserInfoCache::Store(CUserInfo& info) {
    // A record with no name, role 0 and no application data is taken as the server's answer for an
    // unknown user. It is marked 10011 and not cached, so any entry already kept for that id stays
    // untouched.
    if (info.name.empty() && info.role == 0 && info.appData.empty()) {
        info.result = kUnknownUser;
        QV_LOG_WARN("user.app.info not found userid=" << info.userId);
        return info.result;
    }
    info.result = 0;
    // Assignment replaces the whole entry, storedTick included, so the record's age restarts from
    // the tick the caller set.
    m_users[info.userId] = info;
    QV_LOG_INFO("user.app.info insert user info to map userid=" << info.userId);
    return 0;
}

bool CLiveUserInfoCache::Remove(LONGLONG userId) {
    return m_users.erase(userId) != 0;
}

void CLiveUserInfoCache::Lookup(const LONGLONG* ids, DWORD count, DWORD now, std::vector<CUserInfo>& found,
                                std::vector<LONGLONG>& missing) {
    // A null ids pointer ends the loop at once, whatever count says.
    for (DWORD i = 0; ids && i < count; ++i) {
        const LONGLONG id = ids[i];
        auto it = m_users.find(id);
        if (it == m_users.end()) {
            missing.push_back(id);
            QV_LOG_INFO("user not in map index=" << id);
            continue;
        }
        // Example: stored at tick 1000 and looked up at tick 1801001. The difference is 1800001,
        // which is over 1800000, so the record is stale. It is erased here, so later look-ups find
        // it missing too.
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
    // Erase returns the following iterator, which keeps the loop valid while it deletes during the
    // walk.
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

void CLiveUserInfoCache::LookupUsers(const LONGLONG* ids, DWORD count, DWORD now,
                                     std::vector<CUserInfo>& found, std::string& request) {
    request.clear();
    // The request is cleared first, so the caller never sends a leftover text; the path without
    // ids never builds a request.
    if (!ids || count == 0) {
        TakeAll(now, found);
        return;
    }
    std::vector<LONGLONG> missing;
    Lookup(ids, count, now, found, missing);
    if (!missing.empty())
        request = LiveUserLookupRequest(missing);
}

const CUserInfo* CLiveUserInfoCache::Find(LONGLONG userId) const {
    auto it = m_users.find(userId);
    return it == m_users.end() ? nullptr : &it->second;
}

namespace {

std::string LiveRosterAttr(const TiXmlElement& element, const char* name) {
    const char* value = element.Attribute(name);
    return value ? value : "";
}

} // namespace

bool LiveApplyRoster(ILiveNotifyTarget& target, CLiveUserInfoCache& cache, const std::string& xml) {
    QV_LOG_INFO("strRoster=" << xml);
    TiXmlDocument doc;
    const TiXmlElement* list = nullptr;
    bool history = false;
    // Both the guarded parse and doc.Error must pass. A history list is preferred when the text
    // holds both kinds of element.
    if (LiveParseCommandXml(doc, xml) && !doc.Error()) {
        list = doc.FirstChildElement("RosterInfoHistroy");
        history = list != nullptr;
        if (!list)
            list = doc.FirstChildElement("RosterInfoNotify");
    }
    if (!list) {
        QV_LOG_ERROR("parse xml failed " << xml);
        return false;
    }
    LiveApplyRosterList(target, cache, *list, history);
    return true;
}

void LiveApplyRosterList(ILiveNotifyTarget& target, CLiveUserInfoCache& cache, const TiXmlElement& list,
                         bool history) {
    for (const TiXmlElement* roster = list.FirstChildElement("roster"); roster;
         roster = roster->NextSiblingElement("roster")) {
        const std::string idText = LiveRosterAttr(*roster, "id");
        // A missing attribute reads as "" and gives 0, and trailing text is ignored: "42abc" gives
        // 42.
        const LONGLONG id = ReadLeadingNumber(idText);
        const std::string name = LiveRosterAttr(*roster, "rostername");
        const std::string notifyType = LiveRosterAttr(*roster, "notifytype");
        const DWORD change = static_cast<DWORD>(ReadLeadingNumber(notifyType));
        const DWORD chatUserId = static_cast<DWORD>(ReadLeadingNumber(LiveRosterAttr(*roster, "chatuserid")));
        const int64_t role = ReadLeadingNumber(LiveRosterAttr(*roster, "userRole"));
        const std::string appData = LiveRosterAttr(*roster, "userappinfo");
        const std::string groupId = LiveRosterAttr(*roster, "groupid");
        const std::string groupName = LiveRosterAttr(*roster, "groupname");
        // The sink gets every roster entry before the cache changes, including entries with an
        // unknown notify type.
        target.CallLiveSink([&](IRtmpPlayerSink& sink) {
            sink.OnRoster(id, name, change, chatUserId, static_cast<DWORD>(role), appData, groupId,
                          groupName);
        });
        // In a history list every entry is stored, whatever its notifytype. In a notice only the
        // exact texts "0" or "2" store and "1" removes, so " 1" or "01" reach the warning. Store
        // may still refuse an entry as an unknown user.
        if (history || notifyType == "0" || notifyType == "2") {
            CUserInfo info;
            info.userId = id;
            info.name = name;
            info.role = static_cast<int32_t>(role);
            info.appData = appData;
            // The age of the stored record is counted from this tick.
            info.storedTick = get_tick_count();
            cache.Store(info);
        } else if (notifyType == "1") {
            cache.Remove(id);
            QV_LOG_INFO("user.app.info delete user info frome map userid=" << idText);
        } else {
            QV_LOG_WARN("user.app.info unknow notifytype:" << notifyType << ",and nothing todo.");
        }
    }
}

std::string LiveUserLookupRequest(const std::vector<LONGLONG>& ids) {
    std::string out = "<ems type=\"user.app.info\" usernum=\"" + std::to_string(ids.size()) + "\">";
    for (LONGLONG id : ids)
        out += "<user globaluserid=\"" + std::to_string(static_cast<unsigned long long>(id)) + "\" />";
    return out + "</ems>";
}
