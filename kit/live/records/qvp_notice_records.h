// Records the live notice parsers build: red envelopes and reward tips,
// praise and medal gifts, and votes, quiz cards and surveys. Built on the
// parsing thread and handed over finished; used by one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kit/common/records/qv_addon_records.h"

using QVPXmlAttributes = std::map<std::string, std::string>;

// An element's attributes as the XML reader hands them over (name, value,
// name, value, ..., null), looked up in place: a parser reading a few of them
// builds no map. Valid only while the reader's start call lasts.
class QVPXmlAttributeList {
public:
    explicit QVPXmlAttributeList(const char* const* pairs) : m_pairs(pairs) {}
    // The value of the first attribute of that name, or null when absent.
    const char* find(std::string_view name) const;
    // The value, or empty when absent.
    std::string_view value(std::string_view name) const;
    QVPXmlAttributes toMap() const;

private:
    const char* const* m_pairs;
};

struct QVHongbao {
    std::string datatype; // "hongbao" or "tip"
    std::string hongbaoEvent;
    std::string userName;
    std::string touserName;
    std::string userId;
    std::string amount;
    std::string total; // not filled by the parser
    std::string Id;
    std::string time;
    std::string touser;
    std::string duration;
    std::string hongbaotype;
    std::string comment;

    // Fills the attribute-based fields; a missing attribute leaves its field
    // empty, unknown ones are ignored.
    void initModelIndoWithDictionary(const QVPXmlAttributes& attributes);
    void initModelIndoWithDictionary(const QVPXmlAttributeList& attributes);
    static std::shared_ptr<QVHongbao> modelInfoWithDictionary(const QVPXmlAttributes& attributes);
    static std::shared_ptr<QVHongbao> modelInfoWithDictionary(const QVPXmlAttributeList& attributes);
};

struct QVPraiseMedalXmlData {
    int64_t strPraiseType = 0; // 0 praise, 1 medal
    int64_t srcUserID = 0;
    int64_t toUserID = 0;
    int64_t time = 0;
    std::shared_ptr<QVPraiseUserInfo> srcUserInfo;
    std::shared_ptr<QVPraiseUserInfo> dstUserInfo;

    // Makes both accounts and fills them from the notice's attributes.
    void initModelIndoWithDictionary(const QVPXmlAttributes& attributes, int64_t strPriaseType);
    void initModelIndoWithDictionary(const QVPXmlAttributeList& attributes, int64_t strPriaseType);
    void updateSrcUserName(const std::string& name);
    void updateDstUserName(const std::string& name);
};

struct QVPInvestigationOption {
    std::string ID;
    std::string content;
    bool isCorrectItem = false;
    bool isSelected = false;
    uint64_t totalSumOfUsers = 0;
    std::vector<std::string> users;
};

struct QVPInvestigationQuestion {
    std::string ID;
    std::string content;
    std::string essayAnswer;
    uint64_t questionType = 0; // 0 single choice, 1 multiple choice, 2 essay
    std::vector<std::shared_ptr<QVPInvestigationOption>> options;
    uint64_t totalSumOfUsers = 0;
    std::vector<std::string> users;
    uint64_t score = 0;
};

struct QVPInvestigation {
    // Context of the module, sent back unchanged with the answer.
    std::string siteID, configID, userID, live, ver;
    bool isCard = false;
    std::string ID;
    int64_t ownerID = 0;
    std::string theme;
    bool isForce = false;
    bool isPublished = false;
    bool isResultPublished = false;
    bool hasTerminated = false;
    std::vector<std::string> users;
    std::vector<std::shared_ptr<QVPInvestigationQuestion>> questions;
    int32_t total = 0;
};

struct QVPInvestigationMyAnswer {
    std::string questionID;
    std::string optionID;
    std::string essayAnswer;
};

// The platform's lenient number readings: leading blanks, an optional sign and
// digits; anything else (a missing attribute included) gives 0.
int64_t QVPXmlLongLong(const QVPXmlAttributes& attributes, const char* name);
int32_t QVPXmlInt(const QVPXmlAttributes& attributes, const char* name);
std::string QVPXmlText(const QVPXmlAttributes& attributes, const char* name);
int64_t QVPXmlLongLong(const QVPXmlAttributeList& attributes, const char* name);
int32_t QVPXmlInt(const QVPXmlAttributeList& attributes, const char* name);
std::string QVPXmlText(const QVPXmlAttributeList& attributes, const char* name);
