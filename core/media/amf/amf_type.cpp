/*
 * Encodes and decodes AMF0 values on a CFlashStream. Each value's Encode writes its one-byte
 * marker through CAmfType::Encode and then its body, while Decode reads only the body, because a
 * dispatcher has already consumed the marker. CreateAmfValue maps a marker, filtered by the
 * decoding context, to an empty heap value, and DecodeAmfValue fills it and sets its marker flag
 * so that it re-encodes as read. For strings, the marker flag and the long flag together decide
 * whether the marker is written and how wide the length field is. GetEncodeLen follows the same
 * rules so that senders can size a stream exactly.
 */
#include "core/media/amf/amf_type.h"

#include <algorithm>
#include <utility>

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/media/amf/amf3_byte_array.h"
#include "core/media/amf/amf_object.h"

namespace {

// Largest length a 16-bit length field can hold; a text longer than this needs the 32-bit
// long-string form.
constexpr size_t kShortStringMax = 0xFFFF;

} // namespace

// Writes only the marker byte taken from m_type; subclass Encode methods call this first so that
// the marker comes before the body.
int CAmfType::Encode(CFlashStream& aStream) {
    return aStream.PutUI8(static_cast<UI8>(m_type));
}

// The base has no body to read; null and undefined never reach here through CreateAmfValue, which
// returns no object for them.
int CAmfType::Decode(CFlashStream&) {
    return RV_ERROR_NOT_IMPLEMENTED;
}

// The typed views use dynamic_cast, so a CAmfMovieClip also answers AsString because it derives
// from CAmfString.
const CAmfNumber* CAmfType::AsNumber() const {
    return dynamic_cast<const CAmfNumber*>(this);
}
const CAmfBoolean* CAmfType::AsBoolean() const {
    return dynamic_cast<const CAmfBoolean*>(this);
}
const CAmfString* CAmfType::AsString() const {
    return dynamic_cast<const CAmfString*>(this);
}
const CAmfSimpleObject* CAmfType::AsObject() const {
    return dynamic_cast<const CAmfSimpleObject*>(this);
}
const CAmfECMAArray* CAmfType::AsEcmaArray() const {
    return dynamic_cast<const CAmfECMAArray*>(this);
}

// ---- numbers, booleans, references, dates ----

int CAmfNumber::Encode(CFlashStream& aStream) {
    // Marker first, and the body is not attempted if the marker fails: 1 + 8 = 9 bytes, matching
    // GetEncodeLen.
    const int rv = CAmfType::Encode(aStream);
    QV_ASSERT_RETURN(RV_SUCCEEDED(rv), rv);
    return aStream.PutDouble(m_value);
}

// Reads an 8-byte big-endian double; the stream leaves m_value unchanged when fewer than 8 bytes
// remain.
int CAmfNumber::Decode(CFlashStream& aStream) {
    return aStream.GetDouble(m_value);
}

int CAmfBoolean::Encode(CFlashStream& aStream) {
    const int rv = CAmfType::Encode(aStream);
    QV_ASSERT_RETURN(RV_SUCCEEDED(rv), rv);
    // Any nonzero m_value goes out as 1, giving 2 bytes with the marker.
    return aStream.PutUI8(m_value ? 1 : 0);
}

int CAmfBoolean::Decode(CFlashStream& aStream) {
    // Keeps the raw byte, so a nonzero byte other than 1 is stored as it is; GetValue maps it to
    // TRUE.
    return aStream.GetUI8(m_value);
}

int CAmfReference::Encode(CFlashStream& aStream) {
    CAmfType::Encode(aStream);
    // A 16-bit index after the marker: 1 + 2 = 3 bytes.
    return aStream.PutUI16(m_index);
}

int CAmfReference::Decode(CFlashStream& aStream) {
    return aStream.GetUI16(m_index);
}

int CAmfDate::Encode(CFlashStream& aStream) {
    CAmfType::Encode(aStream);
    // Date body: 8-byte milliseconds, then a 16-bit time zone, for 1 + 8 + 2 = 11 bytes in all.
    aStream.PutDouble(m_ms);
    return aStream.PutUI16(m_timeZone);
}

int CAmfDate::Decode(CFlashStream& aStream) {
    // Reads in the same order Encode writes.
    aStream.GetDouble(m_ms);
    return aStream.GetUI16(m_timeZone);
}

// ---- strings ----

CAmfString::CAmfString(unsigned char aLong)
    : CAmfType(aLong ? AMF_LONG_STRING : AMF_STRING), m_long(aLong ? TRUE : FALSE), m_marker(FALSE) {}

// Hands a copy to the rvalue constructor, so the promotion to a long string is decided in one
// place.
CAmfString::CAmfString(const std::string& aText, unsigned char aLong)
    : CAmfString(std::string(aText), aLong) {}

CAmfString::CAmfString(std::string&& aText, unsigned char aLong)
    : CAmfType(AMF_STRING), m_long(aLong ? TRUE : FALSE), m_marker(TRUE), m_text(std::move(aText)) {
    // A text too long for 16 bits is promoted even when aLong is FALSE; for example, a 70000-byte
    // text becomes AMF_LONG_STRING.
    if (m_text.size() > kShortStringMax)
        m_long = TRUE;
    // m_type is recomputed after the promotion so that the marker always matches the width of the
    // length field.
    m_type = m_long ? AMF_LONG_STRING : AMF_STRING;
}

// Keeps the given marker type and leaves m_long clear, so the text gets a 16-bit length;
// CAmfMovieClip builds on this.
CAmfString::CAmfString(int aType, const std::string& aText)
    : CAmfType(aType), m_long(FALSE), m_marker(TRUE), m_text(aText) {}

void CAmfString::SetValue(const std::string& aText) {
    m_text = aText;
    // Only a value with its marker can say that it became long; a key or a
    // class name keeps its 16-bit length field and is cut at Encode.
    if (m_marker && m_type != AMF_MOVIECLIP && m_text.size() > kShortStringMax) {
        m_long = TRUE;
        m_type = AMF_LONG_STRING;
    }
}

unsigned int CAmfString::GetEncodeLen() const {
    // A short string counts at most 65535 text bytes, because Encode cuts it there. A marked short
    // "abc" is 3 + 2 + 1 = 6 bytes; an unmarked long 70000-byte text is 70000 + 4 = 70004 bytes.
    const size_t len = m_long ? m_text.size() : std::min(m_text.size(), kShortStringMax);
    return static_cast<unsigned int>(len) + (m_long ? 4 : 2) + (m_marker ? 1 : 0);
}

int CAmfString::Encode(CFlashStream& aStream) {
    int rv = RV_OK;
    // Without the marker flag, only the length and the bytes are written, as for keys and class
    // names.
    if (m_marker)
        rv = CAmfType::Encode(aStream);
    if (m_long) {
        const UI32 len = static_cast<UI32>(m_text.size());
        rv = aStream.PutUI32(len);
        // An empty text writes only its length field.
        if (len > 0)
            rv = aStream.PutData(reinterpret_cast<const BYTE*>(m_text.data()), len);
    } else {
        // A short text above the limit can only be an unmarked one or a movie clip, which SetValue
        // never promotes; the length and the bytes written are then cut to 65535.
        QV_ASSERT(m_text.size() <= kShortStringMax);
        const UI16 len = static_cast<UI16>(std::min(m_text.size(), kShortStringMax));
        rv = aStream.PutUI16(len);
        if (len > 0)
            rv = aStream.PutData(reinterpret_cast<const BYTE*>(m_text.data()), len);
    }
    return rv;
}

int CAmfString::Decode(CFlashStream& aStream) {
    // A body read after a consumed marker has its flag clear, as CreateAmfValue gives it, and
    // keeps the width fixed at construction.
    if (m_marker) {
        // Starts at 0xFF, which is not a string marker, so a failed read fails the check below.
        UI8 var = 0xFF;
        aStream.GetUI8(var);
        QV_ASSERT_RETURN(var == AMF_STRING || var == AMF_LONG_STRING, RV_ERROR_FAILURE);
        // The marker says how wide the length is; reading a long string's
        // 32-bit length as 16 bits would misread every value after it.
        m_long = var == AMF_LONG_STRING ? TRUE : FALSE;
        m_type = var;
    }
    UI32 len = 0;
    int rv;
    if (m_long) {
        rv = aStream.GetUI32(len);
    } else {
        UI16 shortLen = 0;
        rv = aStream.GetUI16(shortLen);
        len = shortLen;
    }
    if (RV_FAILED(rv))
        return rv;
    // The length comes from the peer or the file: check it against what is
    // there before taking storage for it.
    if (len > aStream.GetRemaining()) {
        QV_LOG_WARN_THIS(
            "CAmfString::Decode, length beyond the data, len=" << len << " left=" << aStream.GetRemaining());
        return RV_ERROR_NOT_OPEN;
    }
    // Storage is taken only after the length has passed the check against the remaining bytes.
    m_text.resize(len);
    // Nothing more to read for an empty string.
    if (len == 0)
        return RV_OK;
    return aStream.GetData(reinterpret_cast<BYTE*>(m_text.data()), len);
}

// Marker flag cleared because this form is created to decode a body whose marker was already
// consumed; its AMF_MOVIECLIP type keeps SetValue from ever promoting it.
CAmfMovieClip::CAmfMovieClip() : CAmfString(AMF_MOVIECLIP, std::string()) {
    m_marker = FALSE;
}

CAmfMovieClip::CAmfMovieClip(const std::string& aText) : CAmfString(AMF_MOVIECLIP, aText) {}

// ---- dispatch ----

BOOL IsAmfMarkerSupported(BYTE aMarker, AmfDecodeContext aContext) {
    // Mirrors CreateAmfValue: every marker accepted here either gets a value there or the
    // null-with-success result.
    switch (aMarker) {
    case AMF_NUMBER:
    case AMF_BOOLEAN:
    case AMF_STRING:
    case AMF_OBJECT:
    case AMF_MOVIECLIP:
    case AMF_NULL:
    case AMF_UNDEFINED:
    case AMF_REFERENCE:
    case AMF_ECMA_ARRAY:
    case AMF_DATE:
    case AMF_LONG_STRING:
        return TRUE;
    case AMF_CLASS_OBJECT:
        return aContext == AmfDecodeContext::PROPERTY;
    case AMF_AVMPLUS:
        return aContext == AmfDecodeContext::COMMAND_ARGUMENT;
    default:
        return FALSE;
    }
}

CAmfType* CreateAmfValue(BYTE aMarker, AmfDecodeContext aContext, int& aResult) {
    // Preset to success, so null and undefined return null without an error.
    aResult = RV_OK;
    switch (aMarker) {
    case AMF_NUMBER:
        return new CAmfNumber();
    case AMF_BOOLEAN:
        return new CAmfBoolean();
    case AMF_STRING:
        return new CAmfString(FALSE);
    case AMF_OBJECT:
        return new CAmfSimpleObject(FALSE, AMF_OBJECT);
    case AMF_MOVIECLIP:
        return new CAmfMovieClip();
    case AMF_NULL:
    case AMF_UNDEFINED:
        // Nothing to decode or keep: the caller gets null together with RV_OK.
        return nullptr;
    case AMF_REFERENCE:
        return new CAmfReference();
    case AMF_ECMA_ARRAY:
        return new CAmfECMAArray();
    case AMF_DATE:
        return new CAmfDate();
    case AMF_LONG_STRING:
        return new CAmfString(TRUE);
    case AMF_CLASS_OBJECT:
        // A typed object is accepted only as a property; in other contexts it falls through to the
        // warning.
        if (aContext == AmfDecodeContext::PROPERTY)
            return new CAmfSimpleObject(FALSE, AMF_CLASS_OBJECT);
        break;
    case AMF_AVMPLUS:
        // An AMF3 switch is accepted only as a command argument and is decoded by the byte-array
        // value.
        if (aContext == AmfDecodeContext::COMMAND_ARGUMENT)
            return new CAmf3ByteArray();
        break;
    default:
        break;
    }
    // Every unsupported path, including context-rejected markers, ends here with an error and no
    // object.
    QV_LOG_WARN("don't support type=" << static_cast<unsigned int>(aMarker));
    aResult = RV_ERROR_NOT_IMPLEMENTED;
    return nullptr;
}

int DecodeAmfValue(CFlashStream& aStream, BYTE aMarker, AmfDecodeContext aContext, CAmfType*& aValue) {
    // Cleared first, so the caller never keeps a stale pointer on any return path.
    aValue = nullptr;
    int rv = RV_OK;
    CAmfType* value = CreateAmfValue(aMarker, aContext, rv);
    // Null here means either null/undefined (rv is 0) or an unsupported marker (rv is an error);
    // rv is passed on unchanged.
    if (!value)
        return rv;
    rv = value->Decode(aStream);
    if (RV_FAILED(rv)) {
        // A failed body decode frees the partly filled value, so nothing is kept.
        delete value;
        return rv;
    }
    // Set after decoding: the body was read without its marker, but a later Encode has to write
    // it.
    value->SetMarkerFlag(TRUE);
    aValue = value;
    return RV_OK;
}
