/*
 * Stateless filters for the live sink: two predicates use the viewer's double-teacher record to
 * decide whether a roster change or a public message is hidden, and two text passes rewrite chat
 * HTML entities and replace characters outside the basic plane in names. The entity table is a
 * function-local static, built on first call and shared by every later htmlReplaceFilter.
 */
#include "kit/live/bridge/qvp_sink_filters.h"

#include "kit/common/records/qv_double_teacher.h"
#include "kit/common/text/qv_html_unescape.h"

const std::vector<std::pair<std::string, std::string>>& htmlFilters() {
    static const std::vector<std::pair<std::string, std::string>> table = {
        {"&amp;", "&"},   {"&nbsp;", " "},   {"&#47;", "/"}, {"&#92;", "\\"}, {"&#39;", "'"},
        {"&quot;", "\""}, {"<br>", " \r\n"}, {"&gt;", ">"},  {"&lt;", "<"},
    };
    return table;
}

bool isUserFilter(uint32_t role, const std::optional<std::string>& groupCode,
                  const std::shared_ptr<QVDTJoinParams>& dt) {
    // No record, or a class that is not split, shows every roster change.
    if (!dt || !dt->isGroups) {
        return false;
    }
    // Any of role bits 0-2 keeps the user visible whatever their group: role 12 (4|8) gives 4 and
    // is shown; role 8 gives 0, so the group decides.
    if ((role & 0x7u) != 0) {
        return false;
    }
    return !groupCode || *groupCode != dt->groupCode;
}

bool isChatMsgFilter(const std::string& toSubclass, const std::string& toGroup,
                     const std::shared_ptr<QVDTJoinParams>& dt) {
    // Without a record the own group is empty, so any named target group hides the message.
    const std::string ownGroup = dt ? dt->groupCode : std::string();
    if (!toGroup.empty() && toGroup != ownGroup) {
        return true;
    }
    if (toSubclass.empty()) {
        return false;
    }
    // A target sub-class with no own sub-class hides the message; isGroups is never consulted
    // here.
    const std::optional<std::string> ownSubclass = dt ? dt->subClassId : std::nullopt;
    return !ownSubclass || toSubclass != *ownSubclass;
}

std::string htmlReplaceFilter(std::string text) {
    for (const auto& [entity, replacement] : htmlFilters()) {
        qv_replaceAll(text, entity, replacement);
    }
    return text;
}

namespace {

bool isContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

} // namespace

std::string emotionFilter(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    const size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        // A four-byte character (U+10000 and above).
        if (c >= 0xF0 && c <= 0xF4 && i + 3 < n && isContinuation(bytes[i + 1]) &&
            isContinuation(bytes[i + 2]) && isContinuation(bytes[i + 3])) {
            out += '*';
            i += 4;
            continue;
        }
        // The same character as a surrogate pair, each half in three bytes:
        // ED A0-AF xx, then ED B0-BF xx. Other ED sequences (Hangul
        // syllables U+D000-U+D7FF) are ordinary characters.
        if (c == 0xED && i + 5 < n) {
            // h1 is the second byte of the high half at i, l1 the second byte of the low half at
            // i+4.
            const auto h1 = static_cast<unsigned char>(bytes[i + 1]);
            const auto l1 = static_cast<unsigned char>(bytes[i + 4]);
            if (h1 >= 0xA0 && h1 <= 0xAF && isContinuation(bytes[i + 2]) &&
                static_cast<unsigned char>(bytes[i + 3]) == 0xED && l1 >= 0xB0 && l1 <= 0xBF &&
                isContinuation(bytes[i + 5])) {
                out += '*';
                i += 6;
                continue;
            }
        }
        // Anything unmatched is copied one byte at a time, including a truncated tail or a lone
        // half near the end, so "A\xF0\x9F\x98" comes out unchanged.
        out += static_cast<char>(c);
        ++i;
    }
    return out;
}
