/*
 * Filters UTF-16 surrogate halves out of UTF-8 text and builds the data-tracking JSON.
 * StripSurrogateHalves walks the bytes, using the helpers to find an ED A0..BF lead, measure each
 * half and join a high half with a following low half. FormatDataTracking writes the keys in a
 * fixed order, with cJSON-escaped strings and fixed-point numbers that do not depend on the
 * locale.
 */
#include "core/play/live_text_rules.h"

#include <cjson/cJSON.h>

#include <charconv>

namespace {

// ED at the very end also counts as a lead, so a cut half is caught; ED 80..9F, the Hangul range,
// is not a lead.
bool IsSurrogateLead(const std::string& text, size_t i) {
    return static_cast<unsigned char>(text[i]) == 0xED &&
           (i + 1 >= text.size() || (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0xA0);
}

// Length of the half (or of what is left of a cut one) starting at i.
size_t SurrogateHalfLength(const std::string& text, size_t i) {
    // Counts the lead plus at most two continuation bytes. For example, ED A0 at the end of the
    // text gives 2.
    size_t n = 1;
    while (n < 3 && i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80)
        ++n;
    return n;
}

bool IsHighHalf(const std::string& text, size_t i, size_t len) {
    // High halves are ED A0..AF, and only a complete 3-byte one can be paired.
    return len == 3 && static_cast<unsigned char>(text[i + 1]) < 0xB0;
}

// Low halves are ED B0..BF; the bounds check is needed because next may be at or near the end of
// the text.
bool IsLowHalf(const std::string& text, size_t i) {
    return i + 1 < text.size() && static_cast<unsigned char>(text[i]) == 0xED &&
           (static_cast<unsigned char>(text[i + 1]) & 0xF0) == 0xB0;
}

// A string value as JSON text, quotes included; cJSON escapes quotes,
// backslashes and control characters.
std::string JsonString(const std::string& value) {
    cJSON* item = cJSON_CreateString(value.c_str());
    // If cJSON fails, an empty JSON string is returned.
    std::string out = "\"\"";
    if (item) {
        if (char* printed = cJSON_PrintUnformatted(item)) {
            out = printed;
            cJSON_free(printed);
        }
        cJSON_Delete(item);
    }
    return out;
}

} // namespace

std::string StripSurrogateHalves(const std::string& text, const char* mark) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (!IsSurrogateLead(text, i)) {
            out += text[i++];
            continue;
        }
        size_t len = SurrogateHalfLength(text, i);
        size_t next = i + len;
        // For example, ED A0 BD ED B8 80 is a high half of length 3 followed by a low half at i+3,
        // so next becomes i+6 and a single mark is written.
        if (IsHighHalf(text, i, len) && IsLowHalf(text, next))
            next += SurrogateHalfLength(text, next);
        out += mark;
        i = next;
    }
    return out;
}

// A fixed-point number; to_chars ignores the application's LC_NUMERIC.
static std::string FixedText(float value, int decimals) {
    char buf[64];
    auto res =
        std::to_chars(buf, buf + sizeof(buf), static_cast<double>(value), std::chars_format::fixed, decimals);
    // On a conversion error the number is written as 0.
    return res.ec == std::errc() ? std::string(buf, res.ptr) : std::string("0");
}

std::string FormatDataTracking(const CDataTrackingFields& f) {
    std::string json = "{\"type\": " + JsonString(f.type);
    json += (f.recorded ? ", \"vodId\": " : ", \"webcastId\": ") + JsonString(f.webcastId);
    json += ", \"userId\": " + std::to_string(f.userId);
    json += ", \"timestamp\":" + std::to_string(f.timestampMs);
    json += (f.recorded ? ", \"id\": " : ", \"id\":") + JsonString(f.id);
    json += ", \"nickName\": " + JsonString(f.nickName);
    json += ", \"userData\": " + JsonString(f.userData);
    // currentTime, and data only when hasData is set, appear only in the recorded form.
    if (f.recorded) {
        json += ", \"currentTime\":" + FixedText(f.currentTimeSec, 3);
        if (f.hasData)
            json += ", \"data\": " + FixedText(f.data, 2);
    }
    json += "}";
    return json;
}
