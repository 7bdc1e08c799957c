// The cache of user records a live player keeps from the roster and from the
// server's answers to user look-ups, keyed by user id in ascending order. A
// record is kept 30 minutes; a record without name, role and application
// data describes a user the server does not know and is never kept. Main
// task thread only, like every writer.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/base/base_types.h"
#include "core/play/live_types.h"

class ILiveNotifyTarget;
class TiXmlElement;

class CLiveUserInfoCache {
public:
    static constexpr DWORD kMaxAgeMs = 1800000;
    static constexpr int32_t kUnknownUser = 10011;

    // Older than 30 minutes at tick `now`; ticks wrap, so the age is their
    // unsigned difference.
    static bool IsStale(DWORD storedTick, DWORD now) {
        return static_cast<DWORD>(now - storedTick) > kMaxAgeMs;
    }
    // Sets the record's result (0, or 10011 for an unknown user) and keeps a
    // known one, replacing every field of an entry with its id. Returns the
    // result.
    int32_t Store(CUserInfo& info);
    // Removes the entry; false when there was none.
    bool Remove(LONGLONG userId);
    // Splits the ids: fresh records are copied to `found` in the order of the
    // ids; ids not cached and ids whose record is stale (which is dropped) go
    // to `missing` in the same order.
    void Lookup(const LONGLONG* ids, DWORD count, DWORD now, std::vector<CUserInfo>& found,
                std::vector<LONGLONG>& missing);
    // Every fresh record in id order; stale ones are dropped.
    void TakeAll(DWORD now, std::vector<CUserInfo>& found);
    // A player's look-up of users (GetUserInfoById): without ids (null or a
    // count of 0) every fresh record; otherwise the fresh records of the ids
    // in `found`, and in `request` the "user.app.info" request that asks the
    // server about the others (empty when none is missing). The player
    // reports `found` and sends `request` on its own channel.
    void LookupUsers(const LONGLONG* ids, DWORD count, DWORD now, std::vector<CUserInfo>& found,
                     std::string& request);
    const CUserInfo* Find(LONGLONG userId) const;
    size_t Size() const { return m_users.size(); }

private:
    std::map<LONGLONG, CUserInfo> m_users;
};

// A roster list ("RosterInfoHistroy") or change notice ("RosterInfoNotify"):
// every "roster" element goes to the sink as OnRoster, then updates the
// cache (a listed user or a notice "0" or "2" is stored, a notice "1"
// removes). False when the text holds neither.
bool LiveApplyRoster(ILiveNotifyTarget& target, CLiveUserInfoCache& cache, const std::string& xml);
// The same for a list element already parsed; `history` for a full list.
void LiveApplyRosterList(ILiveNotifyTarget& target, CLiveUserInfoCache& cache, const TiXmlElement& list,
                         bool history);
// The "user.app.info" request asking the server about these users.
std::string LiveUserLookupRequest(const std::vector<LONGLONG>& ids);
