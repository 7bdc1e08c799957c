/*
 * Turns answer dictionaries from the red-envelope and praise add-ons into records, reading one key
 * per field. It also prints address records and praise accounts as one-line descriptions for logs.
 */
#include "kit/common/records/qv_addon_records.h"

#include "kit/common/qv_dictionary.h"

std::string QVHongbaoImplParams::description() const {
    // Numbers are printed in decimal by std::to_string and strings go in as they are, so an empty
    // string leaves only its label.
    return "strAddress:" + strAddress + " strConfID:" + strConfID + " llSiteID:" + std::to_string(llSiteID) +
           " llUserID:" + std::to_string(llUserID) + " nType:" + std::to_string(nType) + " strAlb:" + strAlb +
           " strUserName:" + strUserName;
}

QVGrabInfo QVGrabInfo::fromDictionary(const nlohmann::json& dict) {
    QVGrabInfo g;
    QVTakeValue(dict, "userid", g.llUserID);
    QVTakeValue(dict, "username", g.username);
    QVTakeValue(dict, "time", g.grabTime);
    QVTakeValue(dict, "amount", g.money);
    QVTakeValue(dict, "best", g.bBest);
    return g;
}

QVUserGrabInfo QVUserGrabInfo::fromDictionary(const nlohmann::json& dict) {
    QVUserGrabInfo g;
    // The user's log names the grabber with suserid and susername, unlike the userid and username
    // keys of the envelope's list.
    QVTakeValue(dict, "hongbaoid", g.hongbaoID);
    QVTakeValue(dict, "time", g.grabTime);
    QVTakeValue(dict, "amount", g.money);
    QVTakeValue(dict, "suserid", g.userID);
    QVTakeValue(dict, "susername", g.userName);
    QVTakeValue(dict, "best", g.bBest);
    return g;
}

// Praise totals and praise accounts share the userid and username keys.
QVPraiseInfo QVPraiseInfo::fromDictionary(const nlohmann::json& dict) {
    QVPraiseInfo p;
    QVTakeValue(dict, "userid", p.userID);
    QVTakeValue(dict, "username", p.m_strUserName);
    QVTakeValue(dict, "total", p.m_dwTotal);
    return p;
}

QVPraiseUserInfo QVPraiseUserInfo::fromDictionary(const nlohmann::json& dict) {
    QVPraiseUserInfo p;
    QVTakeValue(dict, "userid", p.userID);
    QVTakeValue(dict, "username", p.m_strUserName);
    QVTakeValue(dict, "remain", p.m_dwRemain);
    QVTakeValue(dict, "send", p.m_dwSend);
    QVTakeValue(dict, "recv", p.m_dwRecv);
    return p;
}

// Each counter is cast to int32_t before printing, so a remain of 4294967295 prints as -1; userID
// prints in full.
std::string QVPraiseUserInfo::description() const {
    // The counters are printed as signed 32-bit numbers, as they always were.
    return " userID:" + std::to_string(static_cast<long long>(userID)) + " m_strUserName:" + m_strUserName +
           " m_dwRemain:" + std::to_string(static_cast<int32_t>(m_dwRemain)) +
           " m_dwSend:" + std::to_string(static_cast<int32_t>(m_dwSend)) +
           " m_dwRecv:" + std::to_string(static_cast<int32_t>(m_dwRecv));
}
