/*
 * Resolves a user look-up against the player's cache. The fresh records are reported at once
 * through the sink, and the rest are asked of the server through the player's send function.
 */
#include "core/live/common/channel/live_user_lookup.h"

#include <vector>

#include "core/base/log/log_wrapper.h"
#include "core/base/time_value.h"
#include "core/live/common/channel/live_user_info.h"
#include "core/live/common/session/live_ems.h"

int LiveLookUpUsers(ILiveEmsTarget& target, const LONGLONG* ids, DWORD count, const LiveSendXml& send) {
    if (!ids || count == 0)
        QV_LOG_WARN("error parameters pllUserID=" << static_cast<const void*>(ids) << ",dwUserNum=" << count
                                                  << ",and callback all user.");
    std::vector<CUserInfo> found;
    std::string request;
    target.EmsUserInfo().LookupUsers(ids, count, get_tick_count(), found, request);
    // No OnGetUserInfoById call is made when nothing was found. The pointer given to the sink
    // points into this local vector, so it is valid only during the callback.
    if (!found.empty())
        target.CallLiveSink([&found](IRtmpPlayerSink& sink) {
            sink.OnGetUserInfoById(found.data(), static_cast<DWORD>(found.size()));
        });
    if (request.empty())
        return 0;
    return send(LiveUserLookupXml(request));
}
