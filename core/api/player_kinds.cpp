/*
 * Keeps the table of player and downloader constructors that the entry points use, and fills it
 * from constant rows. Live kinds go through RegisterLivePlayer by play type. The recorded-session
 * player and download service rows sit in a never-freed struct whose mutex guards every register
 * and get. FillKinds either overwrites every row or, with emptyRowsOnly, skips any play type
 * FindLivePlayer already yields and any recorded row whose create pointer is set.
 * EnsurePlayerKinds runs that empty-only pass once per process through call_once, while
 * InstallPlayerKinds overwrites on each call.
 */
#include "core/api/player_kinds.h"

#include <mutex>

#include "core/cdn/cdn_player.h"
#include "core/hls/hls_live_player.h"
#include "core/live/live_player_factory.h"
#include "core/live/rtmp_player/rtmp_player.h"
#include "core/wslive/ws_live_player.h"

namespace {

struct CRecordedRows {
    std::mutex mutex;
    COfflinePlayerFactory offline;    // guarded by mutex
    CDownloadServiceFactory download; // guarded by mutex
};

// Built on the first call. A function-local static is initialised once even when several threads
// arrive together, so the mutex exists before any register or get.
CRecordedRows& Rows() {
    static CRecordedRows* rows = new CRecordedRows; // never freed: used until exit
    return *rows;
}

} // namespace

namespace {

// The one list of kinds.
const struct {
    DWORD playType;
    LivePlayerConstructor constructor;
} kLivePlayers[] = {{PLAY_TYPE_RTMP, &CreateRtmpLivePlayer},
                    {PLAY_TYPE_WEBSOCKET, &CreateHttpLivePlayer},
                    {PLAY_TYPE_HLS, &CreateHlsLivePlayer},
                    {PLAY_TYPE_RTMP_CDN, &CreateRtmpCdnLivePlayer}};
const COfflinePlayerFactory kRecordedPlayer{&CreateOfflinePlay, &DestroyOfflinePlay,
                                            &DestroyOfflinePlaySelfDelay};
const CDownloadServiceFactory kDownloadService{&CreateRecordDownloadService, &DestroyRecordDownloadService,
                                               &SetRecordChatDownloadInfo};

void FillKinds(bool emptyRowsOnly) {
    for (const auto& row : kLivePlayers) {
        if (!emptyRowsOnly || !FindLivePlayer(row.playType))
            RegisterLivePlayer(row.playType, row.constructor);
    }
    if (!emptyRowsOnly || !GetOfflinePlayerFactory().create)
        RegisterOfflinePlayerFactory(kRecordedPlayer);
    if (!emptyRowsOnly || !GetDownloadServiceFactory().create)
        RegisterDownloadServiceFactory(kDownloadService);
}

} // namespace

void InstallPlayerKinds() {
    FillKinds(false);
}

void EnsurePlayerKinds() {
    // Only the rows still empty: a double a test put in a row before the first
    // entry point ran stays there.
    static std::once_flag once;
    std::call_once(once, [] { FillKinds(true); });
}

void RegisterOfflinePlayerFactory(const COfflinePlayerFactory& factory) {
    std::lock_guard<std::mutex> guard(Rows().mutex);
    Rows().offline = factory;
}

// Returns a copy made under the lock, so the caller can call through its pointers without holding
// the mutex, and a later register does not change that copy.
COfflinePlayerFactory GetOfflinePlayerFactory() {
    std::lock_guard<std::mutex> guard(Rows().mutex);
    return Rows().offline;
}

void RegisterDownloadServiceFactory(const CDownloadServiceFactory& factory) {
    std::lock_guard<std::mutex> guard(Rows().mutex);
    Rows().download = factory;
}

CDownloadServiceFactory GetDownloadServiceFactory() {
    std::lock_guard<std::mutex> guard(Rows().mutex);
    return Rows().download;
}
