// The seam through which the live facade makes its players: one row per play
// type, each a constructor of a player living in a module built on top of this
// one (the RTMP, WebSocket, HLS and CDN live players). The entry points' list
// of kinds (core/api/player_kinds.h) fills the rows; tests may put doubles in a
// row. Until a row is filled the facade behaves as if the player's
// construction failed.
//
// Rows are filled from the entry points or from tests; lookups come from the
// main task thread. The table is guarded by a mutex.
#pragma once

#include <string>

#include "core/base/base_types.h"
#include "core/live/rtmp_player_interface.h"
#include "core/play/live_types.h"

// What a live player or the speaker publisher calls on its facade. The facade
// (CLivePlayerWrapper) implements it; tests give a recording host. Called on
// the core's main task thread, the facade's own thread.
class ILivePlayerHost {
public:
    // The player's user status, stored by the facade for the next player.
    virtual void SetUserStatus(UserStatus& status) = 0;
    // The player's join result (and its text, e.g. the IDC).
    virtual void OnJoin(RET_CODE code, const std::string& strText) = 0;
    // A player that reopened its channel while it kept playing joined again.
    virtual void OnJoin2(const std::string& strText) {}
    // The player left the session on its own (kicked, closed, gave up).
    virtual void OnLeave() = 0;
    virtual void OnReconnecting() = 0;
    // The double-teacher class switched between its main and sub session.
    virtual void DTSwitchConference(DWORD status) = 0;
    virtual void OnLiveDemand(BOOL bIsOpen) = 0;
    // The speaker's audio (1) or video (0) was closed (1) or opened (0).
    virtual void OnChangePublishStatus(BYTE bAudio, BYTE bClose) = 0;
    // The speaker publisher's start result, leave and reconnect.
    virtual void OnPublishInit(int nResult, BYTE bIsAac) = 0;
    virtual void OnPublishLeave(int nReason) = 0;
    virtual void OnPublishReconnecting() = 0;

protected:
    ~ILivePlayerHost() = default;
};

// A concrete live player: the 25 operations of IRtmpPlayer, then what the
// facade needs besides them.
class CLivePlayerBase : public IRtmpPlayer {
public:
    // Stores the host (the facade, which the player calls back), the servers
    // of the ping answer, the failover flag and a copy of the user status.
    virtual int RegisterWrapper(ILivePlayerHost* wrapper, const std::string& strConnectSvr,
                                const std::string& strTopSvr, BOOL bFailover, UserStatus& status) = 0;
    // The chosen CDN line and the two CDN addresses of the ping answer.
    virtual int SetCdnInfo(const std::string& strLine, const std::string& strCdn1,
                           const std::string& strCdn2) = 0;
    // The viewer starts (1) or stops (0) speaking; avType 1 audio, 2 video, 3 both.
    virtual int StartSpeaker(BYTE bSpeaking, DWORD avType) = 0;
    // While playing: writes 1 for AAC or 0 for Speex and returns 0; else 10001.
    virtual int GetAudioType(BYTE& bIsAac) = 0;
};

// What the facade gives a player's constructor; each kind takes its part.
struct CLivePlayerParams {
    LONGLONG llSiteID = 0;
    LONGLONG llUserID = 0;
    std::string strUserName;
    std::string strAlbAddress;
    VideoRawType videoRawType = VIDEO_RAW_RGB24;
    AudioSampleSizeType audioSampleSizeType = AUDIO_16K_MONO;
    BOOL bMobile = FALSE;
    std::string strCacheDir;
    BOOL bDocByData = FALSE;
    BOOL bDocBySWF = FALSE;
    DWORD dwDeviceType = 0;                                 // RTMP, WebSocket and CDN players
    IRtmpPlayer::RateValue rate = IRtmpPlayer::RATE_NORMAL; // HLS player
    std::string strRtmpCdnUrl;                              // CDN player: the "cdn1" beginning with rtmp://
};

// Makes a player without network activity; null when it cannot.
typedef CLivePlayerBase* (*LivePlayerConstructor)(const CLivePlayerParams& params);

// Fills (or, with null, empties) the row of a play type (PlayType). 0, or
// RV_ERROR_INVALID_ARG for a type beyond the table.
int RegisterLivePlayer(DWORD playType, LivePlayerConstructor constructor);
// The row of a play type, or null.
LivePlayerConstructor FindLivePlayer(DWORD playType);
// A readable name of the class each play type stands for ("CRtmpPlayer", ...).
const char* LivePlayerClassName(DWORD playType);
