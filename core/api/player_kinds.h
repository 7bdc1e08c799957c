// Every player and downloader kind the kit makes, in one list: the four live
// players (by play type, into the live facade's seam), the recorded-session
// player and the download service. The entry points put the list in place
// once, before they make anything (EnsurePlayerKinds); tests may put a double
// in a row and put the list back after.
//
// The recorded rows are guarded by a mutex; they are read on the main task
// thread.
#pragma once

#include <string>

#include "core/play/live_types.h"
#include "core/record/download/record_download_factory.h"
#include "core/vod/offline_player_factory.h"

class IOfflinePlayer;
class IDownloadService;

// Fills every row with the kit's own kind (a row holding a double is
// replaced). Any thread.
void InstallPlayerKinds();
// The first time only, fills the rows that are still empty; what the entry
// points call before they make anything.
void EnsurePlayerKinds();

// The recorded-session player's row: construct, delete now, and stop now and
// delete 2 s later on the calling thread (the caller must not touch it after).
struct COfflinePlayerFactory {
    IOfflinePlayer* (*create)(const COfflinePlayerParams& params) = nullptr;
    void (*destroy)(IOfflinePlayer* player) = nullptr;
    void (*destroySelfDelay)(IOfflinePlayer* player) = nullptr;
};

// The download service's row, with the process-wide chat-history address
// that the recorded-session readers use.
struct CDownloadServiceFactory {
    IDownloadService* (*create)(const CDownloadServiceParams& params) = nullptr;
    void (*destroy)(IDownloadService* service) = nullptr;
    int (*setChatDownloadInfo)(const std::string& strURL, LONGLONG llSiteID, LONGLONG llUserID) = nullptr;
};

// Replaces the row (an empty row empties it: the entry points then refuse).
void RegisterOfflinePlayerFactory(const COfflinePlayerFactory& factory);
COfflinePlayerFactory GetOfflinePlayerFactory();
void RegisterDownloadServiceFactory(const CDownloadServiceFactory& factory);
CDownloadServiceFactory GetDownloadServiceFactory();
