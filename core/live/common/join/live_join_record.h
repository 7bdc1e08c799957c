// The join of a live session, as the facade takes it from the application
// and hands it to the player it makes (through Join or DTJoin): who joins,
// which session is current (its id and its URL-encoded name), the service
// type and the application's data, and for a double-teacher class both
// sessions, the group, and which of the two is current. The switch between
// the main and the sub session is made here only. A plain value, kept by the
// facade and by its player on the core's main task thread.
#pragma once

#include <string>

#include "core/base/base_types.h"
#include "core/live/rtmp_player_interface.h"
#include "core/play/live_types.h"

struct CLiveJoinRecord {
    LONGLONG siteId = 0;
    LONGLONG userId = 0;
    std::string userName;
    ServiceType serviceType = SERVICE_WEBCAST;
    std::string userAppData;
    // The current session.
    std::string confId;
    std::string confName; // URL-encoded once, at the facade's join
    // A double-teacher class: both sessions (names URL-encoded), the group,
    // and 1 in doubleTeacherStatus while the main session is current.
    bool doubleTeacher = false;
    DWORD doubleTeacherStatus = 0;
    std::string mainConfId;
    std::string mainConfName;
    std::string subConfId;
    std::string subConfName;
    std::string groupId;
    std::string groupName;

    // Makes the main session current for status 1 and the sub session for
    // any other value, and keeps the status as given.
    void SwitchTo(DWORD status) {
        doubleTeacherStatus = status;
        confId = status == 1 ? mainConfId : subConfId;
        confName = status == 1 ? mainConfName : subConfName;
    }
};

// Joins a player with the record: DTJoin for a double-teacher class, Join
// otherwise; the player's answer.
inline int JoinWithRecord(IRtmpPlayer* player, IRtmpPlayerSink* sink, const CLiveJoinRecord& join,
                          BOOL bUseHttp, IRtmpPlayer::RateValue rate, BOOL bForceFlv) {
    if (!join.doubleTeacher)
        return player->Join(sink, join.serviceType, join.confId, join.confName, join.userAppData, bUseHttp,
                            rate, bForceFlv);
    DoubleTeacherStatus status;
    status.status = join.doubleTeacherStatus;
    return player->DTJoin(sink, join.serviceType, join.mainConfId, join.mainConfName, join.subConfId,
                          join.subConfName, status, join.groupId, join.groupName, join.userAppData, bUseHttp,
                          rate, bForceFlv);
}
