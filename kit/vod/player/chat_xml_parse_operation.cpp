/*
 * Turns the base parser's element callbacks into chat records and censorship entries. A "chat"
 * element sets the timestamp copied into every message and notice inside it, "ems" opens a
 * VodChatInfo, and "chatcensor" with both id and type adds a JSON entry. Text comes from the
 * character data the base collects, taken with takeText when "richtext" opens or when "ems" or
 * "richtext" closes. reset clears the working state and storeResult copies the working lists into
 * the public results.
 */
#include "kit/vod/player/chat_xml_parse_operation.h"

#include <cstdlib>

#include "os/log.h"

namespace {

std::string attribute(const QVPXmlAttributes& a, const char* name) {
    auto it = a.find(name);
    return it == a.end() ? std::string() : it->second;
}

// An absent attribute gives 0, and so does non-numeric text; "42" gives 42.
uint64_t attributeNumber(const QVPXmlAttributes& a, const char* name) {
    auto it = a.find(name);
    if (it == a.end()) {
        return 0;
    }
    // strtoull takes "-1" as its two's complement, as the integer reading of
    // the role and sender id did.
    return std::strtoull(it->second.c_str(), nullptr, 10);
}

} // namespace

ChatXMLParseOperation::ChatXMLParseOperation(std::string data)
    : QVPNoticeXMLParseOperation(std::move(data), {"richtext", "ems"}, true) {}

void ChatXMLParseOperation::reset() {
    m_workingArray.clear();
    m_workingCensorArray.clear();
    m_workingVodChatInfo.reset();
    m_timestamp = 0;
}

void ChatXMLParseOperation::startElement(const std::string& name, const QVPXmlAttributes& a) {
    if (name == "chat") {
        auto it = a.find("timestamp");
        // A missing or non-numeric timestamp gives 0.
        m_timestamp = it == a.end() ? 0.0f : std::strtof(it->second.c_str(), nullptr);
    } else if (name == "ems") {
        // The text of an unfinished earlier message belongs to no one.
        takeText();
        // Replaces any unfinished message, which is never appended.
        auto info = std::make_shared<VodChatInfo>();
        info->timestamp = m_timestamp;
        info->senderID = attributeNumber(a, "senderId");
        info->senderName = attribute(a, "sender");
        info->role = attributeNumber(a, "senderRole");
        info->chatid = attribute(a, "id");
        m_workingVodChatInfo = std::move(info);
    } else if (name == "richtext") {
        // The text collected before "richtext" opens is the plain text: "plain<richtext>" gives
        // "plain". With no current message it is dropped.
        const std::string text = takeText();
        if (m_workingVodChatInfo) {
            m_workingVodChatInfo->text = text;
        }
    } else if (name == "chatcensor") {
        auto id = a.find("id");
        auto type = a.find("type");
        if (id == a.end() || type == a.end()) {
            // An entry cannot hold an absent value; the notice is unusable.
            os::log("[ChatXMLParseOperation] chatcensor without id or type skipped");
            return;
        }
        nlohmann::json entry = {{"id", id->second}, {"type", type->second}, {"timestamp", m_timestamp}};
        // Set before the append, so censorDic always equals the last entry appended.
        censorDic = entry;
        m_workingCensorArray.push_back(std::move(entry));
    }
}

void ChatXMLParseOperation::endElement(const std::string& name) {
    // Outside character collection the closing tag adds nothing, so the message is never appended;
    // in the tests a nested "<img/>" inside "ems" has this effect.
    if (!m_workingVodChatInfo || !storingCharacterData()) {
        return;
    }
    if (name != "ems" && name != "richtext") {
        return;
    }
    const std::string text = takeText();
    // The plain text already taken when "richtext" opened wins; otherwise the ems text becomes the
    // text, and also richText when there was no richtext.
    if (name == "ems") {
        if (m_workingVodChatInfo->text.empty()) {
            m_workingVodChatInfo->text = text;
            if (m_workingVodChatInfo->richText.empty()) {
                m_workingVodChatInfo->richText = text;
            }
        }
        m_workingArray.push_back(std::move(m_workingVodChatInfo));
        m_workingVodChatInfo.reset();
    } else {
        m_workingVodChatInfo->richText = text;
    }
}

void ChatXMLParseOperation::storeResult() {
    // Copies, so the working lists keep their contents until the next reset.
    resultChatArray = m_workingArray;
    censorArray = m_workingCensorArray;
}
