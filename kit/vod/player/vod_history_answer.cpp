/*
 * Turns a history answer's XML text into a VodHistoryAnswer by parsing it with XmlPharse and
 * filling the result from the root element handed to the callback. The helpers read one parsed
 * element's attribute map: a boolean, a clamped 32-bit integer, and one chat record per entry
 * element. The kind stays None unless the root has one of the two recognised names.
 */
#include "kit/vod/player/vod_history_answer.h"

#include <cstdlib>

#include "kit/vod/player/xml_pharse.h"

namespace {

// The platform's boolean reading of a text: YES for a leading Y, T or a
// non-zero digit (after blanks, signs and zeros).
bool historyBool(const std::map<std::string, std::string>& attributes, const char* name) {
    // A missing attribute reads as false. An empty, all-blank or all-zero value also leaves the
    // loop as false, so "000" is false and "0012" is true.
    auto it = attributes.find(name);
    if (it == attributes.end()) {
        return false;
    }
    for (char c : it->second) {
        if (c == ' ' || c == '\t' || c == '+' || c == '-' || c == '0') {
            continue;
        }
        return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
    }
    return false;
}

int32_t historyInt(const std::map<std::string, std::string>& attributes, const char* name) {
    auto it = attributes.find(name);
    if (it == attributes.end()) {
        return 0;
    }
    // strtoll stops at the first non-digit and gives 0 for text with no number. The result is then
    // clamped, so "99999999999" becomes INT32_MAX instead of wrapping.
    const long long value = std::strtoll(it->second.c_str(), nullptr, 10);
    return value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : static_cast<int32_t>(value);
}

std::shared_ptr<VodChatInfo> historyChat(const XMLElement& entry) {
    auto chat = std::make_shared<VodChatInfo>();
    auto sender = entry.attributes.find("sender");
    chat->senderName = sender == entry.attributes.end() ? std::string() : sender->second;
    chat->text = entry.text;
    chat->richText = entry.text;
    auto time = entry.attributes.find("time");
    // A missing time reads as an empty string, which both conversions turn into 0. The same text
    // fills both the float and the double timestamp.
    const std::string t = time == entry.attributes.end() ? std::string() : time->second;
    chat->timestamp = std::strtof(t.c_str(), nullptr);
    chat->utctimestamp = std::strtod(t.c_str(), nullptr);
    return chat;
}

} // namespace

VodHistoryAnswer qvVodReadHistoryAnswer(const std::string& answer) {
    VodHistoryAnswer out;
    XmlPharse parse;
    // out is filled only inside this callback, and a null root leaves every field at its default.
    parse.pharseXml(answer, [&](std::shared_ptr<XMLElement> root) {
        if (!root) {
            return;
        }
        if (root->name == "chatHistoryResponse") {
            out.kind = VodHistoryAnswer::Kind::Chat;
            if (!root->subElements.empty()) {
                const XMLElement& first = *root->subElements.front();
                out.more = historyBool(first.attributes, "more");
                out.page = historyInt(first.attributes, "page");
                if (first.name == "chatlist") {
                    for (const auto& entry : first.subElements) {
                        out.chats.push_back(historyChat(*entry));
                    }
                }
            }
        } else if (root->name == "qaHistoryResponse") {
            out.kind = VodHistoryAnswer::Kind::Qa;
            out.more = historyBool(root->attributes, "more");
            out.page = historyInt(root->attributes, "page");
            for (const auto& child : root->subElements) {
                if (child->name == "qa") {
                    nlohmann::json dict = nlohmann::json::object();
                    for (const auto& [key, value] : child->attributes) {
                        dict[key] = value;
                    }
                    out.questions.push_back(std::move(dict));
                } else if (child->name == "chatlist") {
                    for (const auto& entry : child->subElements) {
                        out.chats.push_back(historyChat(*entry));
                        // Each entry overwrites more. After the loop it holds the last entry's
                        // value, or the root's value when the chatlist has no entries.
                        out.more = historyBool(entry->attributes, "more");
                    }
                }
            }
        }
    });
    return out;
}
