/*
 * Keeps one player constructor per play type in a table guarded by a mutex, which
 * RegisterLivePlayer writes and FindLivePlayer reads, and maps each play type to a readable class
 * name.
 */
#include "core/live/live_player_factory.h"

#include <mutex>

#include "core/base/result_codes.h"

namespace {

struct CPlayerTables {
    std::mutex mutex;
    LivePlayerConstructor live[kPlayTypeCount] = {}; // guarded by mutex
};

// Made on first use, whatever the order of static initialisation.
CPlayerTables& Tables() {
    static CPlayerTables* tables = new CPlayerTables; // never freed: used until exit
    return *tables;
}

} // namespace

int RegisterLivePlayer(DWORD playType, LivePlayerConstructor constructor) {
    // The index is checked before the lock is taken, so an out-of-range type never touches the
    // table.
    if (playType >= kPlayTypeCount)
        return RV_ERROR_INVALID_ARG;
    std::lock_guard<std::mutex> guard(Tables().mutex);
    Tables().live[playType] = constructor;
    return RV_OK;
}

LivePlayerConstructor FindLivePlayer(DWORD playType) {
    if (playType >= kPlayTypeCount)
        return nullptr;
    std::lock_guard<std::mutex> guard(Tables().mutex);
    return Tables().live[playType];
}

const char* LivePlayerClassName(DWORD playType) {
    static const char* const names[kPlayTypeCount] = {"CRtmpPlayer", "CHttpPlayer", "CHlsLivePlayer",
                                                      "CRtmpCDNPlayer"};
    // An out-of-range type gets a fixed text instead of an index past the end of the array.
    return playType < kPlayTypeCount ? names[playType] : "unknown player";
}
