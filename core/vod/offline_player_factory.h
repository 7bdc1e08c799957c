// Making and deleting the recorded-session player (COfflinePlay) from the
// entry points' parameters; the entry points' list of kinds
// (core/api/player_kinds.h) holds these as the recorded player's row.
#pragma once

#include <string>

#include "core/play/live_types.h"

class IOfflinePlayer;

// What the entry points give the recorded-session player's constructor.
struct COfflinePlayerParams {
    std::string strAlbAddress;
    LONGLONG llSiteID = 0;
    LONGLONG llUserID = 0;
    std::string strUserName;
    VideoRawType videoRawType = VIDEO_RAW_RGB24;
    AudioSampleSizeType audioSampleSizeType = AUDIO_16K_MONO;
    BOOL bMobile = FALSE;
    std::string strCacheDir;
    std::string strReportUrl;
    BOOL bDocBySWF = FALSE;
    BOOL bHaveClientApi = FALSE;
    ServiceType serviceType = SERVICE_WEBCAST;
    std::string strUserData;
    BOOL bMultiInstance = FALSE;
};

IOfflinePlayer* CreateOfflinePlay(const COfflinePlayerParams& params);
// Deletes now.
void DestroyOfflinePlay(IOfflinePlayer* player);
// Stops now and deletes 2 s later on the calling thread (the caller must not
// touch the player after).
void DestroyOfflinePlaySelfDelay(IOfflinePlayer* player);
