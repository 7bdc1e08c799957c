/*
 * Writes and reads an AMF3 byte array carried in AMF0. On the wire it is the AVM+ marker 17, which
 * the base class writes, then marker 12, a U29 holding length * 2 + 1, and then the raw bytes.
 * WriteInt, U29Size and ReadInt share the same U29 size limits, so GetEncodeLen matches what
 * Encode writes. Decode starts after the 17, at marker 12, and replaces any earlier buffer with a
 * new owned copy.
 */
#include "core/media/amf/amf3_byte_array.h"

#include <cstring>
#include <new>

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"

namespace {

constexpr UI8 kAmf3ByteArrayMarker = 12;

} // namespace

CAmf3ByteArray::CAmf3ByteArray() : CAmfType(AMF_AVMPLUS) {}

CAmf3ByteArray::CAmf3ByteArray(const BYTE* aData, unsigned int aLength, unsigned char aCopy)
    : CAmfType(AMF_AVMPLUS) {
    if (!aData || aLength == 0)
        return;
    // A null pointer, a zero length or a length above kMaxLength leaves the array empty, with
    // m_length 0.
    QV_ASSERT_RETURN_VOID(aLength <= kMaxLength);
    if (aCopy) {
        m_buf = new (std::nothrow) BYTE[aLength];
        QV_ASSERT_RETURN_VOID(m_buf);
        std::memcpy(m_buf, aData, aLength);
        m_owned = TRUE;
    } else {
        // The caller's bytes are only pointed to; m_owned stays FALSE, so Release never deletes
        // them.
        m_buf = const_cast<BYTE*>(aData);
    }
    m_length = aLength;
}

CAmf3ByteArray::~CAmf3ByteArray() {
    Release();
}

// Only an owned buffer is freed; the object is then reset to empty so that Decode can reuse it.
void CAmf3ByteArray::Release() {
    if (m_owned)
        delete[] m_buf;
    m_buf = nullptr;
    m_owned = FALSE;
    m_length = 0;
}

unsigned int CAmf3ByteArray::U29Size(unsigned int aLength) {
    // The inline flag doubles the length and adds one, so the 7-, 14- and 21-bit limits apply to
    // v. Length 63 gives v 127, which is one byte; length 64 gives v 129, which is two bytes.
    const unsigned int v = aLength * 2 + 1;
    if (v < 0x80)
        return 1;
    if (v < 0x4000)
        return 2;
    if (v < 0x200000)
        return 3;
    return 4;
}

unsigned int CAmf3ByteArray::GetEncodeLen() const {
    return 2 + U29Size(m_length) + m_length;
}

int CAmf3ByteArray::WriteInt(CFlashStream& aStream, unsigned int aLength) {
    const unsigned int v = aLength * 2 + 1;
    if (v < 0x80)
        return aStream.PutUI8(static_cast<UI8>(v));
    if (v < 0x4000) {
        aStream.PutUI8(static_cast<UI8>((v >> 7) | 0x80));
        return aStream.PutUI8(static_cast<UI8>(v & 0x7F));
    }
    if (v < 0x200000) {
        aStream.PutUI8(static_cast<UI8>((v >> 14) | 0x80));
        aStream.PutUI8(static_cast<UI8>(((v >> 7) & 0x7F) | 0x80));
        return aStream.PutUI8(static_cast<UI8>(v & 0x7F));
    }
    // The fourth byte carries a full 8 bits: 7 + 7 + 7 + 8 = 29. So the earlier bytes are shifted
    // by 22, 15 and 8 rather than by multiples of 7.
    aStream.PutUI8(static_cast<UI8>((v >> 22) | 0x80));
    aStream.PutUI8(static_cast<UI8>(((v >> 15) & 0x7F) | 0x80));
    aStream.PutUI8(static_cast<UI8>(((v >> 8) & 0x7F) | 0x80));
    return aStream.PutUI8(static_cast<UI8>(v & 0xFF));
}

int CAmf3ByteArray::ReadInt(CFlashStream& aStream, int& aValue, unsigned int* aRaw) {
    uint32_t raw = 0;
    UI8 b = 0;
    int rv = RV_OK;
    int n = 0;
    // Up to three bytes carry 7 bits each and continue while their top bit is set. For example, 81
    // 01 gives raw (1 << 7) | 1 = 129, which yields value 64.
    for (; n < 3; ++n) {
        rv = aStream.GetUI8(b);
        if (RV_FAILED(rv))
            return rv;
        raw = (raw << 7) | (b & 0x7F);
        if ((b & 0x80) == 0)
            break;
    }
    // A fourth byte is read only after three continuation bytes. BF FF FF FF gives raw 2^28 - 1;
    // bit 28 is clear, so there is no sign extension and the value is kMaxLength.
    if (n == 3) {
        rv = aStream.GetUI8(b);
        if (RV_FAILED(rv))
            return rv;
        raw = (raw << 8) | b;
        if (raw & 0x10000000)
            raw |= 0xE0000000; // sign-extend from 29 bits
    }
    if (aRaw)
        *aRaw = raw & 0x1FFFFFFF;
    aValue = static_cast<int32_t>(raw) >> 1;
    return RV_OK;
}

int CAmf3ByteArray::Encode(CFlashStream& aStream) {
    if (m_length > 0)
        QV_ASSERT_RETURN(m_buf, RV_OK);
    CAmfType::Encode(aStream);
    aStream.PutUI8(kAmf3ByteArrayMarker);
    int rv = WriteInt(aStream, m_length);
    if (m_length > 0)
        rv = aStream.PutData(m_buf, m_length);
    return rv;
}

int CAmf3ByteArray::Decode(CFlashStream& aStream) {
    UI8 byType = 0;
    int rv = aStream.GetUI8(byType);
    if (RV_FAILED(rv))
        return rv;
    QV_ASSERT_RETURN(byType == 12, RV_ERROR_NOT_IMPLEMENTED);
    int length = 0;
    unsigned int raw = 0;
    rv = ReadInt(aStream, length, &raw);
    // The old buffer is dropped before rv is checked, so a failed read also leaves the array
    // empty.
    Release();
    if (RV_FAILED(rv))
        return rv;
    if ((raw & 1) == 0) {
        // An index into an AMF3 reference table, which this kit does not keep.
        QV_LOG_WARN_THIS("CAmf3ByteArray::Decode, references are not supported, ref=" << (raw >> 1));
        return RV_ERROR_NOT_IMPLEMENTED;
    }
    // A zero length (01) or a negative sign-extended one leaves the array empty and returns RV_OK.
    if (length <= 0)
        return rv;
    const unsigned int len = static_cast<unsigned int>(length);
    // The length comes from the peer: refuse it before allocating when the
    // message cannot hold it.
    if (len > aStream.GetRemaining()) {
        QV_LOG_WARN_THIS("CAmf3ByteArray::Decode, length beyond the data, len=" << len << " left="
                                                                                << aStream.GetRemaining());
        return RV_ERROR_NOT_OPEN;
    }
    m_buf = new (std::nothrow) BYTE[len];
    if (!m_buf)
        return RV_ERROR_OUT_OF_MEMORY;
    m_owned = TRUE;
    m_length = len;
    return aStream.GetData(m_buf, len);
}
