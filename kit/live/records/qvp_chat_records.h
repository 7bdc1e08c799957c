// Records of live chat, questions and answers, and broadcast messages,
// carried from the live sink to the manager, the views and the application.
// Plain records: used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>

struct QVPChatMessage {
    std::string text;
    // HTML with SPAN elements.
    std::string richText;
    std::string senderName;
    int64_t senderUserID = 0;
    uint32_t senderChatID = 0;
    int64_t receiveTime = 0;
    // 1 a private message to the local user, 0 a public one.
    int64_t chatType = 0;
    int64_t targetUserID = 0;
    std::string targetUserName;
    uint64_t role = 0;
    // Chosen by the sender; required for sending.
    std::string msgID;
    std::string toSubclass; // empty while unset
    std::string toGroup;    // empty while unset
};

// A question, an answer, or a question together with its answer.
struct QVPQaData {
    std::string questionID;
    std::string answerID;
    std::string content;
    std::string ownerName;
    int64_t time = 0; // microseconds
    bool isQuestion = false;
    int64_t ownnerID = 0;
    bool isCanceled = false;
    // Local receive time in microseconds: the history store's paging key.
    int64_t receiveFlag = 0;
    std::string answerContent;
    std::string answerOwnerName;
    int64_t answerTime = 0; // seconds
    std::string questionContent;
    std::string questionOwnerName;
    int64_t questionTime = 0; // seconds
};

// Copies are new records with the same values.
struct QVPBroadcastMsg {
    std::string msg;
    int64_t sendTime = 0;
};
