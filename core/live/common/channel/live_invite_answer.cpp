/*
 * Answers an invitation to speak. The type is decoded into audio and video flags, the shared user
 * status is updated and then sent. An acceptance also tells the host first and starts publishing
 * last, after the status went out.
 */
#include "core/live/common/channel/live_invite_answer.h"

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/live/common/session/live_ems.h"
#include "core/live/live_player_factory.h"

int LiveAnswerInvite(ILiveEmsTarget& target, ILivePlayerHost* host, DWORD type, BOOL accept,
                     const std::function<void(bool audio, bool video)>& startPublishing) {
    if (type < 1 || type > 3) {
        QV_LOG_WARN("unknow nType=" << type);
        return RV_ERROR_FAILURE;
    }
    // Type 1 gives audio only, 2 video only, and 3 both, because each flag is false for just one
    // type.
    const bool audio = type != 2;
    const bool video = type != 1;
    UserStatus& status = target.EmsUserStatus();
    if (!accept) {
        if (audio)
            status.audioInvited = 0;
        if (video)
            status.videoInvited = 0;
        target.EmsSendUserStatus();
        return 0;
    }
    // The first argument 1 goes with audio and 0 with video, matching the flags tested before each
    // call.
    if (host) {
        if (audio)
            host->OnChangePublishStatus(1, 0);
        if (video)
            host->OnChangePublishStatus(0, 0);
    }
    if (audio)
        status.audioInvited = status.audioAccepted = 1;
    if (video)
        status.videoInvited = status.videoAccepted = 1;
    target.EmsSendUserStatus();
    startPublishing(audio, video);
    return 0;
}
