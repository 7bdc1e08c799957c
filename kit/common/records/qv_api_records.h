// Records of the application-facing API that the kit passes along or offers:
// extra initialisation limits, chat items, subjective questions, first-to-
// answer contests, SMS login input, layout windows and image uploads. Plain
// values; not locked.
#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct QVExtraInitParam {
    bool enablePhoneSupport = false;
    bool autoRecordOnServer = false;
    int32_t videoMaxWidth = 0;
    int32_t videoMaxHeight = 0;
    int32_t videoMaxFps = 0;
    bool videoAutoFps = false;
    int32_t fileshareMaxFileQuantity = 0;
    int32_t fileshareMaxSizePerFile = 0;
    // "<QVExtraInitParam: 0x…> enablePhoneSupport : 0, …"
    std::string description() const;
};

// One piece of a chat message: 0 text (itemData holds a std::string),
// 1 image (itemData holds a std::shared_ptr<os::Image>, os/graphics/image.h).
struct QVChatItem {
    int64_t itemType = 0;
    std::any itemData;
};

struct QVSubjectiveAnswer {
    std::string imgsrc;
    std::string thumbnail;
};

struct QVSubjectiveQuestion {
    std::string questionId;
    std::string content;
    int32_t added = 0;
    int32_t score = 0;
    std::vector<std::shared_ptr<QVSubjectiveAnswer>> answers;
};

struct QVSubjective {
    std::string voteId;
    std::string title;
    int32_t timelimit = 0;
    std::vector<std::shared_ptr<QVSubjectiveQuestion>> questions;
};

struct QVResponder {
    int64_t status = 0;
    int64_t ownerId = 0;
    int64_t successId = 0;
    std::string successName;
    int64_t responderId = 0;
};

struct QVCommitResponder {
    int64_t ownerId = 0;
    int64_t responderId = 0;
};

struct QVSMSCodeInfo {
    std::string phoneNumber;
    std::string webcastID;
    std::string domain;
    std::string smsCode;
    std::string watchPassword;
    int64_t serviceType = 0;
};

struct QVLayoutInfo {
    int64_t layoutModule = 0;
    int32_t m_index = 0;
    float m_fl = 0, m_ft = 0, m_fw = 0, m_fh = 0;
    int32_t m_zorder = 0;
    bool m_changed = false;
    bool m_visible = false;
    bool m_full = false;
    int64_t m_owner = 0;
    int64_t m_state = 0;
};

struct QVUploadImageParams {
    std::string fileName;
    int64_t imageType = 0;
    std::vector<uint8_t> fileData;
    std::string specs;
};
