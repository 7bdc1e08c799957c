// Records and enums carried by the live player interfaces (rtmp_player_interface.h,
// rtmp_publish_interface.h). Plain values, any thread.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/base_types.h"

typedef int64_t LONGLONG;

// Result of a join (OnJoin) and reason of a leave (OnLeave).
typedef uint32_t RET_CODE;
enum : RET_CODE {
    RET_LEAVE_CDN_DEFAULT = 1, // OnLeave: the CDN player's code before its channel gave one
    RET_LEAVE_EJECTED = 2,     // OnLeave: the organiser removed this viewer
    RET_LEAVE_STREAM_END = 4,  // OnLeave: the stream ended normally
    RET_JOIN_OK = 6,           // OnJoin: joined, the player plays
    RET_JOIN_REFUSED = 8,      // OnJoin: refused or unreachable
    RET_JOIN_TIMEOUT = 9,      // OnJoin: the server was not reached in time
    RET_JOIN_FAILED = 10,      // OnJoin: the join failed after the server was reached
    RET_JOIN_FULL = 11,        // OnJoin: refused with reason 3 or 6
    RET_JOIN_LOCKED = 12,      // OnJoin: refused with reason 5, or server join result 1
    RET_LEAVE_DUPLICATE = 14,  // OnLeave: the same user joined elsewhere
    RET_JOIN_RESULT2 = 16,     // OnJoin: the server's join result 2
    RET_JOIN_RESULT3 = 17,     // OnJoin: the server's join result 3
};

// The kind of service; passed to the server as "servicetype", never interpreted.
enum ServiceType : int32_t { SERVICE_WEBCAST = 0, SERVICE_TRAINING = 1 };

// Form of decoded video handed to OnVideo.
enum VideoRawType : uint32_t {
    VIDEO_RAW_RGB24 = 0,
    VIDEO_RAW_RGB32 = 2,
    VIDEO_RAW_H264 = 255, // no decoding: Annex-B access units
};

// Output rate and channels of decoded audio (0..7; anything else is 0).
enum AudioSampleSizeType : uint32_t {
    AUDIO_16K_MONO = 0,
    AUDIO_32K_MONO = 1,
    AUDIO_44K_MONO = 2,
    AUDIO_48K_MONO = 3,
    AUDIO_16K_STEREO = 4,
    AUDIO_32K_STEREO = 5,
    AUDIO_44K_STEREO = 6,
    AUDIO_48K_STEREO = 7,
};

// Kind of the shown document; 0: cleared.
typedef uint32_t DOCUMENT_TYPE;

// The concrete live player behind a facade, as OnPlayerType reports it.
enum PlayType : DWORD {
    PLAY_TYPE_RTMP = 0,
    PLAY_TYPE_WEBSOCKET = 1,
    PLAY_TYPE_HLS = 2,
    PLAY_TYPE_RTMP_CDN = 3
};
inline constexpr DWORD kPlayTypeCount = 4;

// The viewer's status as the players send it; survives a change of player.
struct UserStatus {
    BYTE muted = 0;
    BYTE handUp = 0;
    BYTE audioInvited = 0;
    BYTE audioAccepted = 0;
    BYTE videoInvited = 0;
    BYTE videoAccepted = 0;
    BYTE seventh = 0; // kept zero by the players
    DWORD base = 0;   // further status bits (the roll-call answer)

    // The 32-bit wire form: the base value with one bit added per set flag;
    // a flag never clears a bit of the base value.
    DWORD Get() const;
};

// A double-teacher class: 1 when the main class is the current one.
struct DoubleTeacherStatus {
    DWORD status = 0;
};

struct BroadCastMsg {
    std::string text;
    LONGLONG sendTime = 0;
};

struct CUserInfo {
    int32_t result = 0; // 0 found, 10011 unknown to the server
    LONGLONG userId = 0;
    std::string name;
    int32_t role = 0;
    std::string appData;
    DWORD storedTick = 0;
};

// The ten values of OnQA, in order.
struct CQa {
    std::string questionId;
    std::string question;
    std::string questionOwner;
    std::string answerId;
    std::string answer;
    std::string answerOwner;
    DWORD questionTime = 0;
    DWORD answerTime = 0;
    LONGLONG ownerId = 0;
    BOOL flag = FALSE;
};

// Element type of OnChats; no player fills it.
struct CChat {
    LONGLONG senderId = 0;
    std::string senderName;
    std::string text;
};
