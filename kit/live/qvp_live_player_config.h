// Publishing and invitation state of one live session manager. Plain record,
// used on the manager's thread.
#pragma once

#include <cstdint>

struct QVPLivePlayerConfig {
    bool isCanCaptureCameraOut = false;
    bool isMicOpenBefreReconnect = false;
    bool isCameraOpenBefreReconnect = false;
    bool isReconnectResetNeeded = false;
    bool lastIsOpen = false;
    bool isPublishInit = false;
    bool isCameraOpen = false;
    bool isMicOpen = false;
    uint32_t width = 0;
    uint32_t height = 0;
    // -1 once the last invitation was answered or the session joined.
    int32_t lastInviteType = 0;
};
