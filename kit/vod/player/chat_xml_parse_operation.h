// Reads one recorded chat XML document into chat records and censorship
// notices. An operation: main() runs on the queue it is added to (the sink's
// one-wide queue, or the chat history's), and the results are read from its
// completion block. A cancelled operation leaves both results unset; a parse
// error reaches errorHandler on the parsing thread and keeps the records
// finished before it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kit/live/records/qvp_notice_parse_operations.h"
#include "kit/vod/records/vod_chat_info.h"

class ChatXMLParseOperation : public QVPNoticeXMLParseOperation {
public:
    explicit ChatXMLParseOperation(std::string data);

    // In document order; unset until a run that was not cancelled.
    std::optional<std::vector<std::shared_ptr<VodChatInfo>>> resultChatArray;
    // The last censorship entry met ({"id", "type", "timestamp"}), kept even
    // when cancelled; null before any.
    nlohmann::json censorDic;
    // Every censorship entry, in document order; unset like resultChatArray.
    std::optional<std::vector<nlohmann::json>> censorArray;

private:
    void reset() override;
    void startElement(const std::string& name, const QVPXmlAttributes& attributes) override;
    void endElement(const std::string& name) override;
    void storeResult() override;

    float m_timestamp = 0; // of the current "chat" element; 0 before the first
    std::vector<std::shared_ptr<VodChatInfo>> m_workingArray;
    std::vector<nlohmann::json> m_workingCensorArray;
    std::shared_ptr<VodChatInfo> m_workingVodChatInfo;
};
