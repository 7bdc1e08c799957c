// The server messages of the live players' command channels and the JSON
// they carry: "<name>(<json object>)" with nothing before or after, the join
// reply and the metadata read over cJSON. Shared by the CDN, HLS and
// WebSocket players. Pure functions, any thread.
//
// Numbers are read from cJSON's double value (its integer value is clamped to
// int): saturated to 64 bits, then narrowed to the field's width by keeping
// the low bits, so a session id above 2^31 arrives whole and -1 reads as
// 0xFFFFFFFF; NaN reads as the field's default.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/base_types.h"

enum class LiveReplyFrame {
    Ok,
    NotThisName, // the message does not start with the name
    TooShort,    // shorter than the name + 4 ("({" and "})")
    NoBrackets,  // "({" or "})" missing
};

// Checks `msg` as "<name>({...})"; on Ok `json` holds the text from the "{"
// to the final "}" inclusive.
LiveReplyFrame LiveSplitReply(const std::string& msg, const std::string& name, std::string& json);

// A JSON number as the channels read it: NaN gives `fallback`, values beyond
// the 64-bit range saturate, others are truncated toward zero.
int64_t LiveJsonInteger(double value, int64_t fallback);

struct CLiveJoinReply {
    DWORD result = 0xFFFFFFFF; // "result", -1 when missing
    DWORD sessionId = 0;
    DWORD userId = 0;
    std::string streamUrl;
    std::string audioOnlyUrl; // "audioonlyurl" (HLS player)
    std::string lowVideoUrl;  // "lowvideourl" (HLS player)
};
// False when the text is not a JSON object; missing items or items of another
// type keep their defaults.
bool LiveParseJoinReply(const std::string& json, CLiveJoinReply& reply);

struct CLiveMetaItem {
    std::string type;
    std::string content; // XML text; may be empty
};
struct CLiveMetaData {
    DWORD timestamp = 0xFFFFFFFF; // "timestamp", -1 when missing
    bool hasLastTimestamp = false;
    int lastTimestamp = -1;
    bool hasVod = false;
    std::string vod; // "true" / "false" / other
    std::vector<CLiveMetaItem> data;
};
// False when the text is not a JSON object.
bool LiveParseMetaData(const std::string& json, CLiveMetaData& meta);
