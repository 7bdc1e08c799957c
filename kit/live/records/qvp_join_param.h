// The join parameters of a live session: a QVConnectInfo whose texts start
// empty and whose custom user id starts unset (the smallest 64-bit value).
// Copying is the base record's. Fill it on one thread.
#pragma once

#include <limits>

#include "kit/common/records/qv_connect_info.h"

struct QVPJoinParam : QVConnectInfo {
    QVPJoinParam() {
        customUserID = std::numeric_limits<int64_t>::min();
        thirdToken.clear();
        loginName.clear();
        loginPassword.clear();
        nickName.clear();
        watchPassword.clear();
    }
};
