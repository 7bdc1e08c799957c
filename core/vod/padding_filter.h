// Padding pictures: placeholder key frames (a "video loading" and an "audio
// only" picture) that the service puts into a recording while no camera is
// sent. The record XML names each by the length and MD5 of its one NAL unit
// ("loadvideomd5", "onlyaudiomd5": "<length>,<md5>"); the player hides such
// frames and reports the video as ended instead. Pure functions; any thread.
#pragma once

#include <string>

#include "core/base/base_types.h"

struct VideoPaddingInfo {
    DWORD length = 0; // bytes of the NAL unit, without its 4-byte length field
    std::string md5;  // hex, either case; only the first 32 characters count
    DWORD type = 0;   // 0 "loadvideomd5", 1 "onlyaudiomd5" (for the log)
};

// "<decimal length>,<md5>": 0, or RV_ERROR_FAILURE for an empty text, no
// comma, a length of 0 or not a number, or nothing after the comma.
int ParsePaddingVideoInfo(const std::string& text, DWORD& length, std::string& md5);

// The frame (one 4-byte length field and one NAL unit) is the padding picture
// of the signature: exactly length + 4 bytes whose NAL unit has that MD5.
bool MatchMd5(const BYTE* frame, DWORD frameLen, DWORD length, const std::string& md5);
