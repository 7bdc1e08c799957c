// Texts the facade cleans or builds: the emoji rule on what a user sends, the
// name rule on the user's display name, and the one-line JSON of a
// data-tracking report. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <string>

// Replaces each UTF-16 surrogate half written in UTF-8 (ED A0..BF xx, which
// well-formed UTF-8 never holds) by `mark`: a high half followed by a low half
// is one mark, a lone or cut half one mark too. Everything else, well-formed
// UTF-8 such as the Hangul syllables that also begin with ED, is copied.
std::string StripSurrogateHalves(const std::string& text, const char* mark);
// Chat, question and vote texts: each half or pair becomes "[Emoji]".
inline std::string TextStripSpecialEmoji(const std::string& text) {
    return StripSurrogateHalves(text, "[Emoji]");
}
// The display name: each half or pair becomes "*".
inline std::string NameStripSpecialEmoji(const std::string& text) {
    return StripSurrogateHalves(text, "*");
}

struct CDataTrackingFields {
    std::string type;      // "userJoin", "keepAlive", "submitChat", ...
    std::string webcastId; // the conference
    uint64_t userId = 0;
    uint64_t timestampMs = 0; // wall clock, ms since 1970
    std::string id;           // the tracking id of the join
    std::string nickName;
    std::string userData;
    // The recorded-session player's form: "vodId" in place of "webcastId",
    // "id" with a space after its colon, then "currentTime" (seconds, three
    // decimals) and, with hasData, "data" (two decimals).
    bool recorded = false;
    float currentTimeSec = 0;
    bool hasData = false;
    float data = 0;
};

// {"type": "…", "webcastId": "…", "userId": N, "timestamp":N, "id":"…",
// "nickName": "…", "userData": "…"} with every string JSON-escaped; no cap on
// the length, no line end. The recorded form: {"type": "…", "vodId": "…",
// "userId": N, "timestamp":N, "id": "…", "nickName": "…", "userData": "…",
// "currentTime":S.sss[, "data": D.dd]}; numbers in the C locale.
std::string FormatDataTracking(const CDataTrackingFields& fields);
