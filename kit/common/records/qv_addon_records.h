// Records exchanged with the optional red-envelope and praise add-ons: the
// address records handed to them and the envelope, grab and praise records
// that come back. Plain values; not locked.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

struct QVHongbaoImplParams {
    virtual ~QVHongbaoImplParams() = default;
    std::string strAddress;
    std::string strConfID;
    int64_t llSiteID = 0;
    int64_t llUserID = 0;
    int64_t nType = 0;
    std::string strAlb;
    std::string strUserName;
    // "strAddress:… strConfID:… llSiteID:… llUserID:… nType:… strAlb:… strUserName:…"
    std::string description() const;
};

struct QVLoginParams : QVHongbaoImplParams {
    std::string bhvUploadUrl; // not part of the description
};

struct QVPraiseMedalParams : QVLoginParams {};

struct QVHongbaoInfo {
    std::string hongbaoID;
    int64_t userID = 0;
    std::string userName;
    uint32_t moneySum = 0;
    uint32_t count = 0;
    int64_t timeLimit = 0;
    uint32_t type = 0;
    int64_t createTime = 0;
    std::string comment;
    int32_t state = 0;
    int32_t leftCount = 0;
    uint32_t leftMoney = 0;
    int64_t toUser = 0;
    std::string toUserName;
};

// One grab in the list of an envelope (answer keys userid, username, time, amount, best).
struct QVGrabInfo {
    int64_t llUserID = 0;
    std::string username;
    int64_t grabTime = 0;
    uint32_t money = 0;
    bool bBest = false;
    static QVGrabInfo fromDictionary(const nlohmann::json& dict);
};

// One grab in a user's own log (keys hongbaoid, time, amount, suserid, susername, best).
struct QVUserGrabInfo {
    std::string hongbaoID;
    int64_t grabTime = 0;
    uint32_t money = 0;
    int64_t userID = 0;
    std::string userName;
    bool bBest = false;
    static QVUserGrabInfo fromDictionary(const nlohmann::json& dict);
};

// A user's praise total (keys userid, username, total).
struct QVPraiseInfo {
    int64_t userID = 0;
    std::string m_strUserName;
    uint32_t m_dwTotal = 0;
    static QVPraiseInfo fromDictionary(const nlohmann::json& dict);
};

// A user's praise account (keys userid, username, remain, send, recv).
struct QVPraiseUserInfo {
    int64_t userID = 0;
    std::string m_strUserName;
    uint32_t m_dwRemain = 0;
    uint32_t m_dwSend = 0;
    uint32_t m_dwRecv = 0;
    static QVPraiseUserInfo fromDictionary(const nlohmann::json& dict);
    // " userID:… m_strUserName:… m_dwRemain:… m_dwSend:… m_dwRecv:…"
    std::string description() const;
};
