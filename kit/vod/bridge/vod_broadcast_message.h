// A recording's broadcast messages: the record of one message and the reading
// of the core's broadcast XML into them. Plain values; callable from any
// thread (the sink adapter reads them on the heartbeat thread).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct QVVodBroadcastMessage {
    std::string text;
    std::string senderName;
    int64_t sendTime = 0; // as the message gives it
    int64_t playTime = 0; // recording position, ms
    std::string description() const;
};

// The messages of <module><broadcast timestamp=".."><ems sender time>text</ems>
// ...: one per non-empty "ems" (a single one, or each of several, which may
// leave none), all with the broadcast's timestamp in ms, cut toward zero.
// Nothing to report (no value) for XML that does not parse, a missing or
// empty "module" or "broadcast", a missing "ems" or a single empty one.
std::optional<std::vector<std::shared_ptr<QVVodBroadcastMessage>>>
qvVodBroadcastMessages(const std::string& xml);
