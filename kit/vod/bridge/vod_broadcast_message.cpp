/*
 * Turns the core's broadcast XML into message records. qvXmlDictionary reads the XML into a JSON
 * tree, and the code walks module → broadcast → ems through it. Each non-empty ems object becomes
 * one QVVodBroadcastMessage, and every message gets the same play time, taken from the broadcast's
 * timestamp. broadcastMessage fills and logs one record, and playTimeOf converts seconds to
 * milliseconds.
 */
#include "kit/vod/bridge/vod_broadcast_message.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "kit/common/qv_dictionary.h"
#include "kit/common/qvp_log.h"
#include "kit/common/text/qv_xml_dictionary.h"

namespace {

// Copies sender, text and time from one ems object. The play time is passed in, so every message
// of one broadcast carries the same value.
std::shared_ptr<QVVodBroadcastMessage> broadcastMessage(const nlohmann::json& ems, int64_t playTime) {
    auto message = std::make_shared<QVVodBroadcastMessage>();
    QVTakeValue(ems, "sender", message->senderName);
    QVTakeValue(ems, "text", message->text);
    QVTakeValue(ems, "time", message->sendTime);
    message->playTime = playTime;
    QVP_LOG("OnBroadCast %s", message->description().c_str());
    return message;
}

// The broadcast's "timestamp" (seconds) in ms, cut toward zero; a value
// outside the 64-bit range, or no number, gives 0.
int64_t playTimeOf(const nlohmann::json& broadcast) {
    auto it = broadcast.find("timestamp");
    if (it == broadcast.end()) {
        return 0;
    }
    float seconds = 0;
    // The timestamp may come as a number or as a string; e.g. "12.5" gives 12.5 s. A string strtof
    // cannot read gives 0 s, and any other kind of value also stays at 0.
    if (it->is_number()) {
        seconds = it->get<float>();
    } else if (it->is_string()) {
        seconds = std::strtof(it->get_ref<const std::string&>().c_str(), nullptr);
    }
    const float ms = seconds * 1000.0f;
    // 9.2e18 lies just under the int64_t maximum (about 9.22e18), so the cast below stays in
    // range. For example, 1e16 s gives 1e19 ms, which returns 0, and NaN or infinity also gives 0.
    if (!std::isfinite(ms) || std::fabs(ms) >= 9.2e18f) {
        return 0;
    }
    return static_cast<int64_t>(ms);
}

} // namespace

std::string QVVodBroadcastMessage::description() const {
    char head[64];
    // The fixed prefix plus one pointer fits in 64 bytes; the variable parts are appended as
    // std::string.
    std::snprintf(head, sizeof head, " QVVodBroadcastMessage(%p): sender : ", static_cast<const void*>(this));
    return head + senderName + ",text:" + text + ",sendTime:" + std::to_string(sendTime) +
           ",playTime:" + std::to_string(playTime);
}

std::optional<std::vector<std::shared_ptr<QVVodBroadcastMessage>>>
qvVodBroadcastMessages(const std::string& xml) {
    const auto dictionary = qvXmlDictionary(xml);
    QVP_LOG("OnBroadCast %s", dictionary ? dictionary->dump().c_str() : "(null)");
    // A parse failure (null) and a root that is not an object both mean "nothing to report".
    if (!dictionary || !dictionary->is_object()) {
        return std::nullopt;
    }
    auto module = dictionary->find("module");
    if (module == dictionary->end() || !module->is_object() || module->empty()) {
        return std::nullopt;
    }
    auto broadcast = module->find("broadcast");
    if (broadcast == module->end() || !broadcast->is_object() || broadcast->empty()) {
        return std::nullopt;
    }
    auto ems = broadcast->find("ems");
    if (ems == broadcast->end()) {
        return std::nullopt;
    }
    const int64_t playTime = playTimeOf(*broadcast);
    std::vector<std::shared_ptr<QVVodBroadcastMessage>> messages;
    // A single non-empty ems object gives one message. An array gives one message per non-empty
    // object element, and may yield an empty vector rather than no value. An empty single ems, or
    // any other kind of value, falls to the nullopt branch.
    if (ems->is_object() && !ems->empty()) {
        messages.push_back(broadcastMessage(*ems, playTime));
    } else if (ems->is_array()) {
        for (const auto& element : *ems) {
            if (element.is_object() && !element.empty()) {
                messages.push_back(broadcastMessage(element, playTime));
            }
        }
    } else {
        return std::nullopt;
    }
    return messages;
}
