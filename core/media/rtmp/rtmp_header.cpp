/*
 * Encodes and decodes RTMP chunk headers. A reader first takes the basic header off the data with
 * GetChannelID and builds a header from its first byte, or sets the id for the 2- and 3-byte
 * forms. Decode then reads the message header, and DecodeExTS reads the extended timestamp once
 * Decode has flagged it. A writer builds a header from a type and a chunk stream id, sets its
 * fields, and Encode writes exactly GetEncodeLen bytes; Continuation gives the type-3 header for
 * the later chunks. FirstByteFor and GetHeaderLenInternal keep m_firstByte, m_type and
 * m_nChannelID in step.
 */
#include "core/media/rtmp/rtmp_header.h"

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"

namespace {

// For ids 2..63 the low six bits hold the id itself. A 0 in those bits marks the 2-byte form (ids
// 64..319) and a 1 marks the 3-byte form (320 and up), whose remaining bytes Encode writes.
// Example: type 1 with id 69 gives 0x40, and type 3 with id 322 gives 0xC1.
unsigned char FirstByteFor(HeaderType aType, unsigned int aId) {
    const unsigned char type = static_cast<unsigned char>((aType & 3) << 6);
    if (aId < 64)
        return static_cast<unsigned char>(type | aId);
    return aId < 320 ? type : static_cast<unsigned char>(type | 1);
}

} // namespace

CRtmpHeader::CRtmpHeader(unsigned char aFirstByte) {
    SetFirstByte(aFirstByte);
}

// For ids of 64 and up, GetHeaderLenInternal leaves the id as set, because the first byte's low
// bits are then 0 or 1, below the 2 it requires.
CRtmpHeader::CRtmpHeader(HeaderType aType, unsigned int aChunkStreamId) : m_type(aType) {
    QV_ASSERT(aChunkStreamId > 1 && aChunkStreamId <= RTMP_CSID_MAX);
    m_nChannelID = aChunkStreamId;
    m_firstByte = FirstByteFor(aType, aChunkStreamId);
    GetHeaderLenInternal();
}

void CRtmpHeader::SetFirstByte(unsigned char aFirstByte) {
    m_firstByte = aFirstByte;
    m_type = static_cast<HeaderType>(aFirstByte >> 6);
    GetHeaderLenInternal();
}

// With HEADER_TYPE_NONE the first byte is left as it was; GetHeaderLenInternal then asserts and
// sets the length to 0.
void CRtmpHeader::SetHeaderType(HeaderType aType) {
    m_type = aType;
    QV_ASSERT(m_nChannelID > 1);
    if (aType != HEADER_TYPE_NONE)
        m_firstByte = FirstByteFor(aType, m_nChannelID);
    GetHeaderLenInternal();
}

void CRtmpHeader::GetHeaderLenInternal() {
    // Low bits 0 and 1 mark the longer basic headers, whose id is not in this byte, so the id
    // already stored is kept.
    if ((m_firstByte & 0x3F) >= 2)
        m_nChannelID = m_firstByte & 0x3F;
    switch (m_type) {
    case HEADER_TYPE_0:
        m_headerLen = 12;
        break;
    case HEADER_TYPE_1:
        m_headerLen = 8;
        break;
    case HEADER_TYPE_2:
        m_headerLen = 4;
        break;
    case HEADER_TYPE_3:
        m_headerLen = 1;
        break;
    default:
        QV_ASSERT(FALSE);
        m_headerLen = 0;
        break;
    }
}

// Unlike SetHeaderType, this leaves m_headerLen alone, since that length depends only on the type.
void CRtmpHeader::SetChunkStreamId(unsigned int aId) {
    QV_ASSERT(aId > 1 && aId <= RTMP_CSID_MAX);
    m_nChannelID = aId;
    if (m_type != HEADER_TYPE_NONE)
        m_firstByte = FirstByteFor(m_type, aId);
}

unsigned int CRtmpHeader::BasicHeaderLen(unsigned int aChunkStreamId) {
    return aChunkStreamId < 64 ? 1 : (aChunkStreamId < 320 ? 2 : 3);
}

unsigned int CRtmpHeader::MessageHeaderLen(HeaderType aType) {
    switch (aType) {
    case HEADER_TYPE_0:
        return 11;
    case HEADER_TYPE_1:
        return 7;
    case HEADER_TYPE_2:
        return 3;
    default:
        return 0;
    }
}

int CRtmpHeader::GetChannelID(CDataPackage& aData, unsigned int& aChunkStreamId, HeaderType& aType,
                              unsigned short& aBytes) {
    BYTE b[3];
    if (RV_FAILED(aData.Peek(b, 1)))
        return RV_ERROR_NOT_OPEN;
    // Example: "C1 02 01" needs 3 bytes and gives 64 + 2 + 1*256 = 322; "01 FF FF" gives 64 + 255
    // + 255*256 = 65599, which is RTMP_CSID_MAX.
    const unsigned int low = b[0] & 0x3F;
    const unsigned short need = low == 0 ? 2 : (low == 1 ? 3 : 1);
    // The length is checked before any read, so a cut basic header leaves aData untouched and the
    // caller can try again once more bytes arrive.
    if (aData.GetPackageLength() < need)
        return RV_ERROR_NOT_OPEN;
    aData.Read(b, need);
    aType = static_cast<HeaderType>(b[0] >> 6);
    if (low == 0)
        aChunkStreamId = 64u + b[1];
    else if (low == 1)
        aChunkStreamId = 64u + b[1] + b[2] * 256u;
    else
        aChunkStreamId = low;
    aBytes = need;
    return RV_OK;
}

int CRtmpHeader::Decode(CFlashStream& aStream) {
    if (m_type == HEADER_TYPE_3 || m_type == HEADER_TYPE_NONE)
        return RV_ERROR_NOT_OPEN;
    int rv = aStream.GetUI24(m_timestamp);
    // Type 2 carries only the timestamp delta, so the length and type id stored from the chunk
    // stream's earlier header stay as they were.
    if (RV_SUCCEEDED(rv) && (m_type == HEADER_TYPE_0 || m_type == HEADER_TYPE_1)) {
        UI24 len = 0;
        UI8 type = 0;
        rv = aStream.GetUI24(len);
        if (RV_SUCCEEDED(rv))
            rv = aStream.GetUI8(type);
        // Length and type id are stored together, and only when both were read.
        if (RV_SUCCEEDED(rv)) {
            m_messageLength = len;
            m_objectType = type;
        }
    }
    if (RV_SUCCEEDED(rv) && m_type == HEADER_TYPE_0)
        rv = aStream.GetUI32(m_messageStreamId, FALSE); // the one little-endian field of RTMP
    if (RV_SUCCEEDED(rv)) {
        // A later header of the chunk stream without the marker must not
        // inherit the flag, or its chunks would be read four bytes too far.
        m_extFlag = m_timestamp == kExtendedTimestamp;
        if (!m_extFlag)
            m_extTimestamp = 0;
    }
    return rv;
}

int CRtmpHeader::DecodeExTS(CFlashStream& aStream) {
    // The caller reads the 4 extended bytes only after Decode has found 0xFFFFFF in the 24-bit
    // field.
    if (!m_extFlag)
        return RV_ERROR_FAILURE;
    return aStream.GetUI32(m_extTimestamp);
}

void CRtmpHeader::SetTimestamp(DWORD aTimestamp) {
    // The value 0xFFFFFF itself goes to the extended field, because that field value is the
    // marker; 0xFFFFFE stays in the 24-bit field.
    if (aTimestamp >= kExtendedTimestamp) {
        m_timestamp = kExtendedTimestamp;
        m_extTimestamp = aTimestamp;
        m_extFlag = TRUE;
    } else {
        m_timestamp = aTimestamp;
        m_extTimestamp = 0;
        m_extFlag = FALSE;
    }
}

unsigned int CRtmpHeader::GetEncodeLen() const {
    if (m_type == HEADER_TYPE_NONE)
        return 0;
    // Example: id 5, type 0 and timestamp 0x01000000 give 1 + 11 + 4 = 16 bytes.
    return BasicHeaderLen(m_nChannelID) + MessageHeaderLen(m_type) + (m_extFlag ? 4 : 0);
}

CRtmpHeader CRtmpHeader::Continuation() const {
    // The copy keeps the extended flag and value, so each continuation chunk repeats the 4-byte
    // timestamp; in the tests it encodes as "C6 12 34 56 78".
    CRtmpHeader next(*this);
    next.SetHeaderType(HEADER_TYPE_3);
    return next;
}

int CRtmpHeader::Encode(CFlashStream& aStream) const {
    QV_ASSERT_RETURN(m_type != HEADER_TYPE_NONE, RV_ERROR_INVALID_STATE);
    QV_ASSERT_RETURN(m_nChannelID > 1 && m_nChannelID <= RTMP_CSID_MAX, RV_ERROR_INVALID_ARG);
    int rv = aStream.PutUI8(FirstByteFor(m_type, m_nChannelID));
    // Example: id 65599 gives rest 65535, written low byte first as FF FF. Id 319 gives rest 255
    // and only one extra byte.
    if (m_nChannelID >= 64) {
        const unsigned int rest = m_nChannelID - 64;
        rv = aStream.PutUI8(static_cast<UI8>(rest & 0xFF));
        if (m_nChannelID >= 320)
            rv = aStream.PutUI8(static_cast<UI8>(rest >> 8));
    }
    if (m_type != HEADER_TYPE_3)
        rv = aStream.PutUI24(m_extFlag ? kExtendedTimestamp : m_timestamp);
    if (m_type == HEADER_TYPE_0 || m_type == HEADER_TYPE_1) {
        aStream.PutUI24(m_messageLength);
        rv = aStream.PutUI8(m_objectType);
    }
    if (m_type == HEADER_TYPE_0)
        rv = aStream.PutUI32(m_messageStreamId, FALSE);
    if (m_extFlag)
        rv = aStream.PutUI32(m_extTimestamp);
    return rv;
}
