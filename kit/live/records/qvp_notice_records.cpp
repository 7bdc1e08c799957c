/*
 * Fills the red envelope and praise/medal notice records from an XML element's attributes. The
 * attributes come either as a name-to-value map or as the reader's raw name/value pair array. Each
 * record has one template fill routine, and both kinds of attributes go through it, so the two
 * overloads can never fill fields differently. Number fields are read base 10 with strtoll, which
 * gives 0 for an absent attribute and clamps to the int32 range where a 32-bit value is needed.
 * Text fields copy the value, or are left empty when the attribute is absent.
 */
#include "kit/live/records/qvp_notice_records.h"

#include <cstdlib>

namespace {

// The attribute's value, or null when absent, from either kind of attributes.
const char* attributeValue(const QVPXmlAttributes& attributes, const char* name) {
    auto it = attributes.find(name);
    return it == attributes.end() ? nullptr : it->second.c_str();
}

const char* attributeValue(const QVPXmlAttributeList& attributes, const char* name) {
    return attributes.find(name);
}

// Parsing stops at the first character that is not a digit, so "12ab" gives 12 and "ab" gives 0.
int64_t longLongOf(const char* value) {
    // Out-of-range numbers saturate, as the platform's reading does.
    return value ? std::strtoll(value, nullptr, 10) : 0;
}

// Clamps rather than truncates: "3000000000" gives INT32_MAX, not a wrapped negative number.
int32_t intOf(const char* value) {
    const int64_t number = longLongOf(value);
    if (number > INT32_MAX) {
        return INT32_MAX;
    }
    if (number < INT32_MIN) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(number);
}

// Every field listed here is assigned, so filling a record again clears any field whose attribute
// is now missing. datatype, the user names, total and comment are never touched.
template <class Attributes> void fillHongbao(QVHongbao& record, const Attributes& a) {
    auto text = [&a](const char* name) {
        const char* value = attributeValue(a, name);
        return value ? std::string(value) : std::string();
    };
    record.hongbaoEvent = text("type");
    record.userId = text("userid");
    record.amount = text("amount");
    record.Id = text("id");
    record.time = text("time");
    record.touser = text("touser");
    record.duration = text("duration");
    record.hongbaotype = text("hongbaotype");
}

template <class Attributes>
void fillPraise(QVPraiseMedalXmlData& record, const Attributes& a, int64_t strPriaseType) {
    auto number = [&a](const char* name) { return longLongOf(attributeValue(a, name)); };
    // The int32 result is reinterpreted as unsigned, so an attribute of "-1" becomes 4294967295.
    auto count = [&a](const char* name) { return static_cast<uint32_t>(intOf(attributeValue(a, name))); };
    record.strPraiseType = strPriaseType;
    // Fresh user infos are made on every fill. Anyone still holding the previous pointers keeps
    // the old values.
    record.srcUserInfo = std::make_shared<QVPraiseUserInfo>();
    record.dstUserInfo = std::make_shared<QVPraiseUserInfo>();
    record.time = number("time");
    record.srcUserInfo->userID = number("userid");
    record.srcUserInfo->m_dwRemain = count("senderremainnum");
    record.srcUserInfo->m_dwSend = count("sendersendnum");
    record.srcUserInfo->m_dwRecv = count("senderrecvnum");
    record.dstUserInfo->userID = number("touserid");
    record.dstUserInfo->m_dwRemain = count("receiverremainnum");
    record.dstUserInfo->m_dwSend = count("receiversendnum");
    record.dstUserInfo->m_dwRecv = count("receiverrecvnum");
    // The top-level ids are copies of the user infos' ids, taken after those are parsed.
    record.srcUserID = record.srcUserInfo->userID;
    record.toUserID = record.dstUserInfo->userID;
}

} // namespace

const char* QVPXmlAttributeList::find(std::string_view name) const {
    // The scan ends at the terminating null, or at a name whose value is null. The first matching
    // name wins, so a duplicated attribute resolves to its first occurrence.
    for (size_t i = 0; m_pairs && m_pairs[i] && m_pairs[i + 1]; i += 2) {
        if (name == m_pairs[i]) {
            return m_pairs[i + 1];
        }
    }
    return nullptr;
}

std::string_view QVPXmlAttributeList::value(std::string_view name) const {
    const char* found = find(name);
    return found ? std::string_view(found) : std::string_view();
}

QVPXmlAttributes QVPXmlAttributeList::toMap() const {
    QVPXmlAttributes map;
    for (size_t i = 0; m_pairs && m_pairs[i] && m_pairs[i + 1]; i += 2) {
        // emplace does not overwrite, so for duplicate names the map keeps the first value, just
        // as find does.
        map.emplace(m_pairs[i], m_pairs[i + 1]);
    }
    return map;
}

int64_t QVPXmlLongLong(const QVPXmlAttributes& attributes, const char* name) {
    return longLongOf(attributeValue(attributes, name));
}

int32_t QVPXmlInt(const QVPXmlAttributes& attributes, const char* name) {
    return intOf(attributeValue(attributes, name));
}

std::string QVPXmlText(const QVPXmlAttributes& attributes, const char* name) {
    const char* value = attributeValue(attributes, name);
    return value ? std::string(value) : std::string();
}

int64_t QVPXmlLongLong(const QVPXmlAttributeList& attributes, const char* name) {
    return longLongOf(attributes.find(name));
}

int32_t QVPXmlInt(const QVPXmlAttributeList& attributes, const char* name) {
    return intOf(attributes.find(name));
}

std::string QVPXmlText(const QVPXmlAttributeList& attributes, const char* name) {
    // value() is empty when the attribute is absent, so this gives an empty string rather than
    // constructing from null.
    return std::string(attributes.value(name));
}

void QVHongbao::initModelIndoWithDictionary(const QVPXmlAttributes& a) {
    fillHongbao(*this, a);
}

void QVHongbao::initModelIndoWithDictionary(const QVPXmlAttributeList& a) {
    fillHongbao(*this, a);
}

std::shared_ptr<QVHongbao> QVHongbao::modelInfoWithDictionary(const QVPXmlAttributes& attributes) {
    auto record = std::make_shared<QVHongbao>();
    record->initModelIndoWithDictionary(attributes);
    return record;
}

std::shared_ptr<QVHongbao> QVHongbao::modelInfoWithDictionary(const QVPXmlAttributeList& attributes) {
    auto record = std::make_shared<QVHongbao>();
    record->initModelIndoWithDictionary(attributes);
    return record;
}

void QVPraiseMedalXmlData::initModelIndoWithDictionary(const QVPXmlAttributes& a, int64_t strPriaseType) {
    fillPraise(*this, a, strPriaseType);
}

void QVPraiseMedalXmlData::initModelIndoWithDictionary(const QVPXmlAttributeList& a, int64_t strPriaseType) {
    fillPraise(*this, a, strPriaseType);
}

void QVPraiseMedalXmlData::updateSrcUserName(const std::string& name) {
    // Before initModelIndoWithDictionary has run, both infos are null and these updates do
    // nothing.
    if (srcUserInfo) {
        srcUserInfo->m_strUserName = name;
    }
}

void QVPraiseMedalXmlData::updateDstUserName(const std::string& name) {
    if (dstUserInfo) {
        dstUserInfo->m_strUserName = name;
    }
}
