// Publishing and invitation state of one live session manager, used on the
// main thread; the live sink also reads and writes the last invitation on
// core threads, and the camera pipeline reads isCanCaptureCameraOut on its
// capture and encoder threads, so those fields are atomic.
#pragma once

#include <atomic>
#include <cstdint>

struct QVPLivePlayerConfig {
    std::atomic<bool> isCanCaptureCameraOut{false};
    bool isMicOpenBefreReconnect = false;
    bool isCameraOpenBefreReconnect = false;
    bool isReconnectResetNeeded = false;
    std::atomic<bool> lastIsOpen{false};
    bool isPublishInit = false;
    bool isCameraOpen = false;
    bool isMicOpen = false;
    uint32_t width = 0;
    uint32_t height = 0;
    // -1 once the last invitation was answered or the session joined.
    std::atomic<int32_t> lastInviteType{0};
};
