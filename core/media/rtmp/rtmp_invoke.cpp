/*
 * Encodes and decodes the bodies of RTMP command and data messages: a name, for commands an AMF
 * number transaction id, and then a run of AMF values kept in a CAmfValueList. Decode clears the
 * list and then hands the rest of the body to DecodeValues, which appends each value it keeps. For
 * a data message, a callback also records the first ECMA array it meets. GetLength adds up the
 * encoded lengths of the same parts that Encode writes, so the two must change together. A list
 * deletes its values in Clear only when it is owned, and the destructor and Decode both call
 * Clear.
 */
#include "core/media/rtmp/rtmp_invoke.h"

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"

namespace {

// Reads values up to the end of the body. A failed value is dropped and the
// next one is still read; an unsupported marker ends decoding at once.
// aOnKept sees every value kept.
template <class OnKept>
int DecodeValues(CFlashStream& aStream, AmfDecodeContext aContext, CAmfValueList& aList, int aResult,
                 OnKept aOnKept) {
    // Starting from the caller's result means a body with no values left returns that result
    // unchanged.
    int rv = aResult;
    while (!aStream.Eof(TRUE)) {
        UI8 marker = 0;
        rv = aStream.GetUI8(marker);
        if (RV_FAILED(rv))
            return rv;
        CAmfType* value = nullptr;
        // An unknown marker cannot be skipped, because its length is unknown, so the values after
        // it are lost as well.
        if (!IsAmfMarkerSupported(marker, aContext)) {
            QV_LOG_WARN("don't support type=" << static_cast<unsigned int>(marker));
            return RV_ERROR_NOT_IMPLEMENTED;
        }
        // rv is overwritten by each value in turn. The function therefore returns the result of
        // the last value read, and an earlier failure is hidden when a later value succeeds.
        rv = DecodeAmfValue(aStream, marker, aContext, value);
        // A value left null is not added, so it takes up no position in the list.
        if (value) {
            aList.Add(value);
            aOnKept(value);
        }
    }
    return rv;
}

} // namespace

// Null entries count as 0, which matches Encode skipping them.
unsigned int CAmfValueList::EncodeLen() const {
    unsigned int len = 0;
    for (const CAmfType* value : m_values)
        len += value ? value->GetEncodeLen() : 0;
    return len;
}

// An unowned list only forgets its pointers, because the sender still holds the values.
void CAmfValueList::Clear() {
    if (m_owned) {
        for (CAmfType* value : m_values)
            delete value;
    }
    // The vector is emptied in both cases, so no pointer survives a delete.
    m_values.clear();
}

// ---- CRtmpInvoke ----

CRtmpInvoke::CRtmpInvoke(unsigned char aAmf0)
    : m_name(std::string(), FALSE), m_params(TRUE), m_amf0(aAmf0 ? TRUE : FALSE) {}

// The list is not owned, so values added through AddParam must outlive the encoding.
CRtmpInvoke::CRtmpInvoke(const std::string& aName, unsigned int aTransactionId, unsigned char aAmf0)
    : m_name(aName, FALSE), m_transactionId(aTransactionId), m_params(FALSE), m_amf0(aAmf0 ? TRUE : FALSE) {}

// The flex form (AMF3) adds one leading byte, which Encode writes as 0 and Decode skips.
unsigned int CRtmpInvoke::GetLength() const {
    return (m_amf0 ? 0 : 1) + m_name.GetEncodeLen() + m_transactionId.GetEncodeLen() + m_params.EncodeLen();
}

int CRtmpInvoke::Encode(CFlashStream& aStream) {
    if (!m_amf0)
        aStream.PutUI8(0);
    m_name.Encode(aStream);
    // The name's result is not kept, and with no arguments the transaction id's result is what
    // Encode returns.
    int rv = m_transactionId.Encode(aStream);
    for (CAmfType* value : m_params.GetAll()) {
        if (!value)
            continue;
        // The result returned is that of the last argument written.
        rv = value->Encode(aStream);
        QV_ASSERT(RV_SUCCEEDED(rv));
    }
    return rv;
}

int CRtmpInvoke::Decode(CFlashStream& aStream) {
    // Clearing first lets the same object be decoded again without keeping earlier arguments.
    m_params.Clear();
    if (!m_amf0) {
        UI8 skipped = 0;
        aStream.GetUI8(skipped); // AMF3 commands start with one byte, not examined
    }
    int rv = m_name.Decode(aStream);
    QV_ASSERT_RETURN(RV_SUCCEEDED(rv), rv);
    // Starting from 0xFF means a read past the end leaves a value that fails the check, instead of
    // passing by accident.
    UI8 byType = 0xFF;
    aStream.GetUI8(byType);
    QV_ASSERT_RETURN(byType == AMF_NUMBER, RV_ERROR_FAILURE);
    // The number marker was already read above, so this call reads only the number itself.
    rv = m_transactionId.Decode(aStream);
    // A command with no arguments ends here with the transaction id's result.
    if (aStream.Eof(TRUE))
        return rv;
    // The command context decides which markers are accepted. Commands track nothing beyond the
    // list, hence the empty callback.
    return DecodeValues(aStream, AmfDecodeContext::COMMAND_ARGUMENT, m_params, rv, [](CAmfType*) {});
}

// Only arguments typed AMF_OBJECT are searched, in argument order, and the first hit wins. The
// result belongs to the message and is null when no object has the key.
CAmfType* CRtmpInvoke::GetValue(const std::string& aKey) const {
    for (const CAmfType* value : m_params.GetAll()) {
        if (!value || value->GetType() != AMF_OBJECT)
            continue;
        const CAmfSimpleObject* object = value->AsObject();
        if (!object)
            continue;
        if (CAmfType* found = object->GetValue(aKey))
            return found;
    }
    return nullptr;
}

// ---- CRtmpNotify ----

CRtmpNotify::CRtmpNotify() : m_name(std::string(), FALSE), m_params(TRUE) {}

// Unlike commands, a data message has no transaction id and no leading byte.
CRtmpNotify::CRtmpNotify(const std::string& aName, unsigned char aOwned)
    : m_name(aName, FALSE), m_params(aOwned ? TRUE : FALSE) {}

unsigned int CRtmpNotify::GetLength() const {
    return m_name.GetEncodeLen() + m_params.EncodeLen();
}

int CRtmpNotify::Encode(CFlashStream& aStream) {
    int rv = m_name.Encode(aStream);
    for (CAmfType* value : m_params.GetAll()) {
        if (value)
            rv = value->Encode(aStream);
    }
    return rv;
}

int CRtmpNotify::Decode(CFlashStream& aStream) {
    m_params.Clear();
    // The old pointer pointed into the list that was just cleared, so it has to go too.
    m_pArray = nullptr;
    const int rv = m_name.Decode(aStream);
    if (aStream.Eof(TRUE))
        return rv;
    return DecodeValues(aStream, AmfDecodeContext::DATA_VALUE, m_params, rv, [this](CAmfType* aValue) {
        // Only the first ECMA array is recorded; any later arrays remain ordinary values in the
        // list.
        if (!m_pArray && aValue->GetType() == AMF_ECMA_ARRAY)
            m_pArray = static_cast<CAmfECMAArray*>(aValue);
    });
}

void CRtmpNotify::SetParams(CAmfType* aValue) {
    m_params.Add(aValue);
    if (aValue && aValue->GetType() == AMF_ECMA_ARRAY) {
        // This expects at most one ECMA array to be added per message.
        QV_ASSERT(!m_pArray);
        m_pArray = static_cast<CAmfECMAArray*>(aValue);
    }
}
