// The client API's chat and Q&A history answers, read into lists: a
// "chatHistoryResponse" (more and page from its first child; entries when
// that child is "chatlist") or a "qaHistoryResponse" (more and page from the
// root; "qa" children as attribute dictionaries; "chatlist" entries, each
// entry's "more" deciding). Anything else, or a document that is not
// well-formed, reads as nothing. Stateless; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kit/vod/records/vod_chat_info.h"

struct VodHistoryAnswer {
    enum class Kind { None, Chat, Qa };
    Kind kind = Kind::None;
    bool more = false;
    int32_t page = 0;
    std::vector<std::shared_ptr<VodChatInfo>> chats;
    std::vector<nlohmann::json> questions; // one attribute dictionary each
};

VodHistoryAnswer qvVodReadHistoryAnswer(const std::string& answer);
