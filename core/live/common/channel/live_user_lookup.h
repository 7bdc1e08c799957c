// A live player's look-up of users (GetUserInfoById) over its command
// channel: the records its cache holds are reported at once, the others are
// asked of the server, whose answer fills the cache and reaches the sink
// later. On the player's thread (the core's main task thread).
#pragma once

#include "core/base/base_types.h"
#include "core/live/common/channel/live_viewer_xml.h"
#include "core/play/live_types.h"

class ILiveEmsTarget;

// Without ids (null or a count of 0) every fresh record is reported (and the
// call logged as a warning); otherwise the fresh records of the ids, in their
// order, go to the sink in one OnGetUserInfoById, and the ids missing or
// stale are asked of the server in one "user.app.info" request through
// `send`. 0 when nothing was asked, else the send's result.
int LiveLookUpUsers(ILiveEmsTarget& target, const LONGLONG* ids, DWORD count, const LiveSendXml& send);
