/*
 * Encodes and decodes AMF0 objects, typed objects and ECMA arrays. Each is a marker, then an
 * optional class name or 32-bit count, then key/value properties, then the end bytes 00 00 09.
 * CAmfPropertyList keeps the properties in order and handles the properties and the end marker for
 * both containers. Each property writes its key without a marker and passes its value to
 * DecodeAmfValue. Each container decode holds a CNestingGuard, so nesting counts against
 * kAmfMaxNesting on the stream, and input that is too deep fails with RV_ERROR_INVALID_STATE.
 */
#include "core/media/amf/amf_object.h"

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"

namespace {

const BYTE kObjectEnd[3] = {0x00, 0x00, AMF_OBJECT_END};

// Counts one level of object or array nesting for the life of a decode.
class CNestingGuard {
public:
    // Entered is FALSE when the stream refuses another level. The destructor undoes only a level
    // that was actually taken, so every return path leaves the stream's depth balanced.
    explicit CNestingGuard(CFlashStream& aStream) : m_stream(aStream) {
        m_entered = aStream.EnterNested(kAmfMaxNesting);
    }
    ~CNestingGuard() {
        if (m_entered)
            m_stream.LeaveNested();
    }
    BOOL Entered() const { return m_entered; }

private:
    CFlashStream& m_stream;
    BOOL m_entered;
};

} // namespace

// ---- CAmfSimpleKeyValue ----

CAmfSimpleKeyValue::CAmfSimpleKeyValue(unsigned char aKeyMarker) : m_key(FALSE) {
    // With FALSE the key is coded as its length and bytes only, for example 00 03 61 70 70 for
    // app.
    m_key.SetMarkerFlag(aKeyMarker);
}

CAmfSimpleKeyValue::CAmfSimpleKeyValue(const std::string& aKey, CAmfType* aValue, unsigned char aKeyMarker)
    : m_key(FALSE), m_value(aValue) {
    m_key.SetValue(aKey);
    m_key.SetMarkerFlag(aKeyMarker);
}

CAmfSimpleKeyValue::~CAmfSimpleKeyValue() = default;

unsigned int CAmfSimpleKeyValue::GetEncodeLen() const {
    // The 1 counts the AMF null byte that Encode writes for a property without a value.
    return m_key.GetEncodeLen() + (m_value ? m_value->GetEncodeLen() : 1);
}

int CAmfSimpleKeyValue::Encode(CFlashStream& aStream) {
    const int rv = m_key.Encode(aStream);
    // When there is a value, its result is returned. Otherwise a failed key write stops before the
    // null byte.
    if (m_value)
        return m_value->Encode(aStream);
    if (RV_FAILED(rv))
        return rv;
    return aStream.PutUI8(AMF_NULL);
}

int CAmfSimpleKeyValue::Decode(CFlashStream& aStream) {
    int rv = m_key.Decode(aStream);
    if (RV_FAILED(rv))
        return rv;
    UI8 marker = 0;
    rv = aStream.GetUI8(marker);
    if (RV_FAILED(rv))
        return rv;
    QV_LOG_INFO("[name=" << m_key.GetValue() << ", amfType=" << static_cast<unsigned int>(marker) << "]");
    CAmfType* value = nullptr;
    rv = DecodeAmfValue(aStream, marker, AmfDecodeContext::PROPERTY, value);
    m_value.reset(value); // none for null and undefined: a property without value
    return rv;
}

// ---- CAmfPropertyList ----

CAmfType* CAmfPropertyList::GetValue(const std::string& aKey) const {
    // A linear scan. When keys are duplicated, the later properties can be reached only through
    // GetProperty.
    for (const auto& prop : m_props) {
        if (prop->GetKey() == aKey)
            return prop->GetValue();
    }
    return nullptr;
}

void CAmfPropertyList::Append(const std::string& aKey, CAmfType* aValue) {
    m_props.push_back(std::make_unique<CAmfSimpleKeyValue>(aKey, aValue, FALSE));
}

unsigned int CAmfPropertyList::PropertiesLen() const {
    unsigned int len = 0;
    for (const auto& prop : m_props)
        len += prop->GetEncodeLen();
    return len;
}

int CAmfPropertyList::EncodeProperties(CFlashStream& aStream) {
    int rv = RV_OK;
    for (const auto& prop : m_props)
        rv = prop->Encode(aStream);
    return rv;
}

int CAmfPropertyList::DecodeOneProperty(CFlashStream& aStream) {
    auto prop = std::make_unique<CAmfSimpleKeyValue>(FALSE);
    const int rv = prop->Decode(aStream);
    if (RV_SUCCEEDED(rv))
        m_props.push_back(std::move(prop));
    return rv;
}

int CAmfPropertyList::DecodeOpenProperties(CFlashStream& aStream) {
    for (;;) {
        BYTE head[3];
        int rv = aStream.Peek(head, 3);
        if (RV_FAILED(rv))
            return rv;
        // Peek leaves the bytes unread, so a property that is not the end marker is decoded from
        // its first byte.
        if (head[0] == kObjectEnd[0] && head[1] == kObjectEnd[1] && head[2] == kObjectEnd[2])
            return aStream.GetData(head, 3);
        rv = DecodeOneProperty(aStream);
        if (RV_FAILED(rv))
            return rv;
        // Every property took at least three bytes, so this loop ends.
        if (aStream.Eof(TRUE))
            return RV_OK;
    }
}

// ---- CAmfSimpleObject ----

CAmfSimpleObject::CAmfSimpleObject(unsigned char aMarkerFlag, AmfType aType)
    : CAmfType(aType), m_markerFlag(aMarkerFlag ? TRUE : FALSE), m_className(FALSE) {}

void CAmfSimpleObject::SetString(const std::string& aKey, const std::string& aText) {
    Append(aKey, new CAmfString(aText, FALSE));
}

void CAmfSimpleObject::SetNumber(const std::string& aKey, double aValue) {
    Append(aKey, new CAmfNumber(aValue));
}

void CAmfSimpleObject::SetBoolean(const std::string& aKey, unsigned char aValue) {
    Append(aKey, new CAmfBoolean(aValue));
}

unsigned int CAmfSimpleObject::GetEncodeLen() const {
    // An empty object is 1 + 0 + 0 + 3 = 4 bytes. A typed object with class C is 1 + 3 + 0 + 3 = 7
    // bytes: 10 00 01 43 00 00 09.
    return (m_markerFlag ? 1 : 0) + (m_type == AMF_CLASS_OBJECT ? m_className.GetEncodeLen() : 0) +
           PropertiesLen() + 3;
}

int CAmfSimpleObject::Encode(CFlashStream& aStream) {
    int rv = RV_OK;
    if (m_markerFlag)
        rv = CAmfType::Encode(aStream);
    if (m_type == AMF_CLASS_OBJECT)
        rv = m_className.Encode(aStream);
    if (!m_props.empty())
        rv = EncodeProperties(aStream);
    if (RV_FAILED(rv))
        return rv;
    return aStream.PutData(kObjectEnd, 3);
}

int CAmfSimpleObject::Decode(CFlashStream& aStream) {
    // The guard is taken before any byte is read, so a refused level consumes nothing.
    CNestingGuard nesting(aStream);
    if (!nesting.Entered()) {
        QV_LOG_WARN_THIS("CAmfSimpleObject::Decode, nested deeper than " << kAmfMaxNesting);
        return RV_ERROR_INVALID_STATE;
    }
    if (m_markerFlag) {
        UI8 var = 0;
        const int rv = aStream.GetUI8(var);
        if (RV_FAILED(rv))
            return rv;
        QV_ASSERT(var == AMF_OBJECT || var == AMF_CLASS_OBJECT);
        // The marker just read decides whether a class name follows; without the flag, the type
        // given at construction decides.
        m_type = var;
    }
    int rv = RV_OK;
    if (m_type == AMF_CLASS_OBJECT)
        rv = m_className.Decode(aStream);
    // Data that ends after the marker or class name is accepted as an object without properties.
    if (aStream.Eof(TRUE))
        return rv;
    return DecodeOpenProperties(aStream);
}

// ---- CAmfECMAArray ----

CAmfECMAArray::CAmfECMAArray(unsigned int aCount) : CAmfType(AMF_ECMA_ARRAY), m_count(aCount) {}

void CAmfECMAArray::Set(const std::string& aKey, const std::string& aText) {
    Append(aKey, new CAmfString(aText, FALSE));
}

void CAmfECMAArray::Set(const std::string& aKey, double aValue) {
    Append(aKey, new CAmfNumber(aValue));
}

void CAmfECMAArray::SetBoolean(const std::string& aKey, unsigned char aValue) {
    Append(aKey, new CAmfBoolean(aValue));
}

int CAmfECMAArray::Encode(CFlashStream& aStream) {
    CAmfType::Encode(aStream);
    // The written count is the actual number of properties, whatever value was passed in. For
    // example, two properties give 00 00 00 02.
    m_count = static_cast<unsigned int>(m_props.size());
    // A single property is announced with a count of 0, as the receivers this
    // kit talks to have always been sent; readers take the count as a hint.
    int rv = aStream.PutUI32(m_count == 1 ? 0 : m_count);
    if (!m_props.empty())
        rv = EncodeProperties(aStream);
    if (RV_FAILED(rv))
        return rv;
    return aStream.PutData(kObjectEnd, 3);
}

int CAmfECMAArray::Decode(CFlashStream& aStream) {
    CNestingGuard nesting(aStream);
    if (!nesting.Entered()) {
        QV_LOG_WARN_THIS("CAmfECMAArray::Decode, nested deeper than " << kAmfMaxNesting);
        return RV_ERROR_INVALID_STATE;
    }
    // With a count of 9 before three properties, the loop stops at the end marker after the third.
    // A count of 0 skips this loop entirely.
    int rv = aStream.GetUI32(m_count);
    if (RV_FAILED(rv))
        return rv;
    // No storage is reserved from the count: it comes from the peer. Each
    // property consumes bytes or ends the counted part.
    for (unsigned int i = 0; i < m_count; ++i) {
        // A count larger than the properties present must not carry the
        // decoder past the end marker into the values that follow the array.
        BYTE head[3];
        // With fewer than three bytes left, the end-marker test is skipped and the property
        // decoder reports the shortage.
        if (aStream.GetRemaining() >= 3 && RV_SUCCEEDED(aStream.Peek(head, 3)) && head[0] == kObjectEnd[0] &&
            head[1] == kObjectEnd[1] && head[2] == kObjectEnd[2])
            return aStream.GetData(head, 3);
        rv = DecodeOneProperty(aStream);
        if (RV_FAILED(rv))
            break;
    }
    if (aStream.Eof(TRUE))
        return rv;
    // Properties beyond the counted part are read open-ended, up to the end marker or the end of
    // the data. This happens when the count is 0 or too small.
    return DecodeOpenProperties(aStream);
}
