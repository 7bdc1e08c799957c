/*
 * Reads typed values out of XML attribute maps for notice records. A missing attribute gives 0 or
 * empty text, numbers are read in base 10, and 32-bit reads are clamped. Red-envelope records copy
 * named attributes as text. Praise and medal records build a fresh sender and receiver info on
 * each fill, and the name setters change only an info that already exists.
 */
#include "kit/live/qvp_notice_records.h"

#include <cstdlib>

// strtoll skips leading spaces and stops at the first non-digit, so "12abc" gives 12 and "abc"
// gives 0.
int64_t QVPXmlLongLong(const QVPXmlAttributes& attributes, const char* name) {
    auto it = attributes.find(name);
    if (it == attributes.end()) {
        return 0;
    }
    // Out-of-range numbers saturate, as the platform's reading does.
    return std::strtoll(it->second.c_str(), nullptr, 10);
}

// Clamps the 64-bit reading, so "5000000000" gives 2147483647 and "-5000000000" gives -2147483648.
int32_t QVPXmlInt(const QVPXmlAttributes& attributes, const char* name) {
    const int64_t value = QVPXmlLongLong(attributes, name);
    if (value > INT32_MAX) {
        return INT32_MAX;
    }
    if (value < INT32_MIN) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(value);
}

std::string QVPXmlText(const QVPXmlAttributes& attributes, const char* name) {
    auto it = attributes.find(name);
    return it == attributes.end() ? std::string() : it->second;
}

// Every field is overwritten; a missing attribute leaves it empty rather than keeping an old
// value.
void QVHongbao::initModelIndoWithDictionary(const QVPXmlAttributes& a) {
    hongbaoEvent = QVPXmlText(a, "type");
    userId = QVPXmlText(a, "userid");
    amount = QVPXmlText(a, "amount");
    Id = QVPXmlText(a, "id");
    time = QVPXmlText(a, "time");
    touser = QVPXmlText(a, "touser");
    duration = QVPXmlText(a, "duration");
    hongbaotype = QVPXmlText(a, "hongbaotype");
}

std::shared_ptr<QVHongbao> QVHongbao::modelInfoWithDictionary(const QVPXmlAttributes& attributes) {
    auto record = std::make_shared<QVHongbao>();
    record->initModelIndoWithDictionary(attributes);
    return record;
}

// The counts are read as int32 and then cast to uint32, so "-1" becomes 4294967295 and anything
// above INT32_MAX becomes 2147483647. The user infos are replaced, so names set earlier are lost.
void QVPraiseMedalXmlData::initModelIndoWithDictionary(const QVPXmlAttributes& a, int64_t strPriaseType) {
    strPraiseType = strPriaseType;
    srcUserInfo = std::make_shared<QVPraiseUserInfo>();
    dstUserInfo = std::make_shared<QVPraiseUserInfo>();
    time = QVPXmlLongLong(a, "time");
    srcUserInfo->userID = QVPXmlLongLong(a, "userid");
    srcUserInfo->m_dwRemain = static_cast<uint32_t>(QVPXmlInt(a, "senderremainnum"));
    srcUserInfo->m_dwSend = static_cast<uint32_t>(QVPXmlInt(a, "sendersendnum"));
    srcUserInfo->m_dwRecv = static_cast<uint32_t>(QVPXmlInt(a, "senderrecvnum"));
    dstUserInfo->userID = QVPXmlLongLong(a, "touserid");
    dstUserInfo->m_dwRemain = static_cast<uint32_t>(QVPXmlInt(a, "receiverremainnum"));
    dstUserInfo->m_dwSend = static_cast<uint32_t>(QVPXmlInt(a, "receiversendnum"));
    dstUserInfo->m_dwRecv = static_cast<uint32_t>(QVPXmlInt(a, "receiverrecvnum"));
    // The plain id fields copy the ids just read into the two infos.
    srcUserID = srcUserInfo->userID;
    toUserID = dstUserInfo->userID;
}

// Before initModelIndoWithDictionary has run there is no info, and the name is dropped.
void QVPraiseMedalXmlData::updateSrcUserName(const std::string& name) {
    if (srcUserInfo) {
        srcUserInfo->m_strUserName = name;
    }
}

void QVPraiseMedalXmlData::updateDstUserName(const std::string& name) {
    if (dstUserInfo) {
        dstUserInfo->m_strUserName = name;
    }
}
