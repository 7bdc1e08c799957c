/*
 * Parses the server's "<name>({...})" replies and the JSON objects they carry. LiveSplitReply
 * strips the frame, and LiveParseJoinReply or LiveParseMetaData then parses the object through
 * CJsonDoc, which frees the tree when it goes out of scope. The Number and String helpers read one
 * field each. Numbers pass through LiveJsonInteger and are then cast to the field's width.
 */
#include "core/live/common/channel/live_channel_reply.h"

#include <cjson/cJSON.h>

#include <cmath>
#include <limits>

namespace {

// Owns a parse result.
struct CJsonDoc {
    // Parses with an explicit length, so the text needs no terminator at the object's end; root is
    // null on a parse error, and the callers reject that through cJSON_IsObject.
    explicit CJsonDoc(const std::string& text) : root(cJSON_ParseWithLength(text.data(), text.size())) {}
    ~CJsonDoc() { cJSON_Delete(root); }
    CJsonDoc(const CJsonDoc&) = delete;
    CJsonDoc& operator=(const CJsonDoc&) = delete;
    cJSON* root;
};

// When given, present reports whether the item was a number; a missing item and an item of another
// type both give fallback.
int64_t Number(const cJSON* object, const char* name, int64_t fallback, bool* present = nullptr) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
    if (!cJSON_IsNumber(item)) {
        if (present)
            *present = false;
        return fallback;
    }
    if (present)
        *present = true;
    // Reads valuedouble rather than cJSON's int value, so values beyond the int range survive,
    // e.g. 3000000000.
    return LiveJsonInteger(item->valuedouble, fallback);
}

bool String(const cJSON* object, const char* name, std::string& out) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
    if (!cJSON_IsString(item) || !item->valuestring)
        return false;
    out = item->valuestring;
    return true;
}

} // namespace

LiveReplyFrame LiveSplitReply(const std::string& msg, const std::string& name, std::string& json) {
    // A message shorter than the name compares unequal here, so an empty message gives
    // NotThisName, not TooShort.
    if (msg.compare(0, name.size(), name) != 0)
        return LiveReplyFrame::NotThisName;
    if (msg.size() < name.size() + 4)
        return LiveReplyFrame::TooShort;
    if (msg.compare(name.size(), 2, "({") != 0 || msg.compare(msg.size() - 2, 2, "})") != 0)
        return LiveReplyFrame::NoBrackets;
    // Starts after the "(" and drops the final ")": "joinresult({})" has 14 characters, so this
    // takes 2 characters from index 11, giving "{}".
    json = msg.substr(name.size() + 1, msg.size() - name.size() - 2);
    return LiveReplyFrame::Ok;
}

int64_t LiveJsonInteger(double value, int64_t fallback) {
    if (std::isnan(value))
        return fallback;
    // 2^63 is exactly representable; anything at or beyond it saturates.
    if (value >= 9223372036854775808.0)
        return std::numeric_limits<int64_t>::max();
    if (value <= -9223372036854775808.0)
        return std::numeric_limits<int64_t>::min();
    // Within range the cast truncates toward zero: 2.9 gives 2 and -2.9 gives -2.
    return static_cast<int64_t>(value);
}

bool LiveParseJoinReply(const std::string& json, CLiveJoinReply& reply) {
    CJsonDoc doc(json);
    if (!cJSON_IsObject(doc.root))
        return false;
    // The numeric fields are always written: the -1 fallback becomes 0xFFFFFFFF through the DWORD
    // cast, and a missing sessionid writes 0.
    reply.result = static_cast<DWORD>(Number(doc.root, "result", -1));
    reply.sessionId = static_cast<DWORD>(Number(doc.root, "sessionid", 0));
    reply.userId = static_cast<DWORD>(Number(doc.root, "userid", 0));
    // The string fields are assigned only when the item is a string; otherwise they keep whatever
    // reply already held.
    String(doc.root, "streamurl", reply.streamUrl);
    String(doc.root, "audioonlyurl", reply.audioOnlyUrl);
    String(doc.root, "lowvideourl", reply.lowVideoUrl);
    return true;
}

bool LiveParseMetaData(const std::string& json, CLiveMetaData& meta) {
    CJsonDoc doc(json);
    if (!cJSON_IsObject(doc.root))
        return false;
    meta.timestamp = static_cast<DWORD>(Number(doc.root, "timestamp", -1));
    // The value is cut to 32 bits before it becomes int, so 4294967295 arrives as -1.
    meta.lastTimestamp = static_cast<int>(
        static_cast<uint32_t>(Number(doc.root, "lasttimestamp", -1, &meta.hasLastTimestamp)));
    // hasVod is set only by a JSON string; a boolean true leaves it false.
    meta.hasVod = String(doc.root, "vod", meta.vod);
    const cJSON* data = cJSON_GetObjectItemCaseSensitive(doc.root, "data");
    if (cJSON_IsArray(data)) {
        const cJSON* element = nullptr;
        // Every element adds one item, even a non-object or one missing type or content, whose
        // fields then stay empty; items are appended without clearing meta.data first.
        cJSON_ArrayForEach(element, data) {
            CLiveMetaItem item;
            String(element, "type", item.type);
            String(element, "content", item.content);
            meta.data.push_back(std::move(item));
        }
    }
    return true;
}
