// One recorded chat message, as the recorded chat XML and the chat history
// give it. A plain record: made on the parsing thread, read on any thread once
// handed over.
#pragma once

#include <cstdint>
#include <string>

struct VodChatInfo {
    float timestamp = 0; // recording position of the message, in the XML's unit
    std::string senderName;
    uint64_t senderID = 0;
    std::string richText; // the "richtext" content, else the plain text
    std::string text;
    uint64_t role = 0;
    std::string chatid;
    double utctimestamp = 0; // sending time; set by the chat history only
};
