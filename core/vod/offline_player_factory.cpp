/*
 * Makes the recorded-session player from the entry points' parameter block and disposes of it,
 * either by deleting it at once or through the player's own delayed self-deletion.
 */
#include "core/vod/offline_player_factory.h"

#include "core/vod/offline_play.h"

IOfflinePlayer* CreateOfflinePlay(const COfflinePlayerParams& p) {
    return new COfflinePlay(p.strAlbAddress, p.llSiteID, p.llUserID, p.strUserName, p.videoRawType,
                            p.audioSampleSizeType, p.bMobile, p.strCacheDir, p.strReportUrl, p.bDocBySWF,
                            p.bHaveClientApi, p.serviceType, p.strUserData, p.bMultiInstance);
}

void DestroyOfflinePlay(IOfflinePlayer* player) {
    delete player;
}

void DestroyOfflinePlaySelfDelay(IOfflinePlayer* player) {
    // A null player is ignored; the cast needs a player that CreateOfflinePlay made.
    if (player)
        static_cast<COfflinePlay*>(player)->DestorySelfDelay();
}
