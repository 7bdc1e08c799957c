/*
 * Converts between the FLV file header, FLV tags and their big-endian byte form in a CFlashStream,
 * and packs the type byte at the start of an audio or video payload. The header constructor turns
 * stream counts into flags, and GetAVNumber turns the flags back into counts. A tag is either
 * built over a duplicate of a caller's package and written by Encode, or filled by Decode, which
 * reads the 11-byte header and hands the payload and trailing size field to DecodeNoHeader.
 * Timestamps are kept as 24 low bits plus an extension byte, which GetTimeStampAll joins and
 * SetTimeStampAll splits.
 */
#include "core/media/flv/flv_tag.h"

#include <string>

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"

CZKFlvHeader::CZKFlvHeader(WORD audioNum, WORD videoNum) {
    // Version 2 marks more than one audio or video stream. For example, (2, 1) gives version 2,
    // and (1, 1) or (0, 0) gives version 1.
    m_version = (audioNum <= 1 && videoNum <= 1) ? 1 : 2;
    BYTE flags = 0;
    const WORD dwAudioNum = audioNum;
    // Audio counts use bits 1 to 3 and video uses bit 0 and the top nibble, so the two never
    // overlap.
    switch (dwAudioNum) {
    case 0:
        break;
    case 1:
        flags |= 0x04;
        break;
    case 2:
        flags |= 0x06;
        break;
    case 3:
        flags |= 0x0E;
        break;
    default:
        // Above three, the assertion fires and the flags fall back to those of two audio streams.
        QV_ASSERT(dwAudioNum <= 3);
        flags |= 0x06;
        break;
    }
    const WORD dwVedioNumber = videoNum;
    if (dwVedioNumber > 0) {
        QV_ASSERT(dwVedioNumber <= 16);
        // Bit 0 marks video and the top nibble holds the count minus one. For example, 3 streams
        // give 0x01 | 2 << 4 = 0x21, and 16 streams give 0xF1.
        flags |= static_cast<BYTE>(0x01 | ((dwVedioNumber - 1) & 0x0F) << 4);
    }
    m_flags = flags;
}

int CZKFlvHeader::Encode(CFlashStream& stream) const {
    stream.PutData(m_signature, 3);
    stream.PutUI8(m_version);
    stream.PutUI8(m_flags);
    stream.PutUI32(m_headerSize);
    return stream.PutUI32(0);
}

int CZKFlvHeader::Decode(CFlashStream& stream) {
    // Each read's result is ignored except the last, which becomes the return value.
    stream.GetData(m_signature, 3);
    stream.GetUI8(m_version);
    stream.GetUI8(m_flags);
    stream.GetUI32(m_headerSize);
    // The first previous-tag-size is read only to move past it and is then dropped.
    UI32 firstSize = 0;
    return stream.GetUI32(firstSize);
}

void CZKFlvHeader::GetAVNumber(unsigned short& audioNum, unsigned short& videoNum) const {
    // Checks run from most bits to fewest, so 0x0E means three streams before 0x02 can mean two.
    // For example, flags 0x07 fail the 0x0E test, have 0x02 set, and so give two.
    if (!(m_flags & 0x04))
        audioNum = 0;
    else if ((m_flags & 0x0E) == 0x0E)
        audioNum = 3;
    else if (m_flags & 0x02)
        audioNum = 2;
    else
        audioNum = 1;
    // Flags 0xF1 give 15 + 1 = 16 video streams.
    videoNum = (m_flags & 0x01) ? static_cast<unsigned short>((m_flags >> 4) + 1) : 0;
}

CZKFlvTag::CZKFlvTag(TagType type, UI24 timeStamp, CDataPackage& data, UI24 streamId, UI8 timeStampExt)
    : m_tagType(type), m_dwStreamId(streamId) {
    m_dwDataSize = data.GetPackageLength();
    QV_ASSERT(m_dwDataSize > 0);
    // For example, (1 << 24) + 16 is stored as 16 with extension byte 1, and a nonzero
    // timeStampExt is then overridden.
    if (timeStamp > 0xFFFFFF) {
        const UI8 byTimeStampExt = timeStampExt;
        QV_ASSERT(byTimeStampExt == 0);
        m_dwTimeStamp = timeStamp & 0xFFFFFF;
        m_byTimeStampExt = static_cast<BYTE>(timeStamp >> 24);
    } else {
        m_dwTimeStamp = timeStamp;
        m_byTimeStampExt = timeStampExt;
    }
    // The tag owns the duplicate and releases it in the destructor.
    m_data = data.DuplicatePackage();
}

CZKFlvTag::~CZKFlvTag() {
    if (m_data)
        m_data->DestroyPackage();
}

int CZKFlvTag::Encode(CFlashStream& stream) {
    // Fails before writing any byte, so the stream is left untouched.
    QV_ASSERT_RETURN(m_data, RV_ERROR_NOT_OPEN);
    stream.PutUI8(m_tagType);
    stream.PutUI24(m_dwDataSize);
    stream.PutUI24(m_dwTimeStamp & 0xFFFFFF);
    stream.PutUI8(m_byTimeStampExt);
    stream.PutUI24(m_dwStreamId);
    if (m_dwDataSize != 0) {
        // The payload is flattened into one contiguous buffer so it can be written in a single
        // call.
        const std::string data = m_data->FlattenPackage();
        QV_ASSERT(m_dwDataSize == data.length());
        stream.PutData(reinterpret_cast<const BYTE*>(data.data()), static_cast<UI32>(data.size()));
    }
    // The trailing previous-tag-size counts header and payload. For example, a 5-byte payload
    // gives 16.
    return stream.PutUI32(m_dwDataSize + CZKFlvTag::kHeaderSize);
}

int CZKFlvTag::Decode(CFlashStream& stream, unsigned char headerOnly) {
    UI8 type = 0;
    int rv = stream.GetUI8(type);
    if (RV_FAILED(rv))
        return rv;
    // The type is stored before it is checked, so an unknown value stays in m_tagType.
    m_tagType = static_cast<TagType>(type);
    if (type != FLV_TAG_AUDIO && type != FLV_TAG_VIDEO && type != FLV_TAG_SCRIPT)
        return RV_ERROR_FAILURE;
    // Only the stream-id read is checked for failure.
    stream.GetUI24(m_dwDataSize);
    stream.GetUI24(m_dwTimeStamp);
    stream.GetUI8(m_byTimeStampExt);
    rv = stream.GetUI24(m_dwStreamId);
    // With headerOnly, the stream is left at the first payload byte, ready for DecodeNoHeader.
    if (headerOnly || RV_FAILED(rv))
        return rv;
    // A tag with no payload returns here, leaving its previous-tag-size unread.
    if (m_dwDataSize == 0)
        return RV_OK;
    return DecodeNoHeader(stream);
}

int CZKFlvTag::DecodeNoHeader(CFlashStream& stream) {
    // Any earlier payload is released so that it is not leaked when decoding again into the same
    // tag.
    if (m_data) {
        QV_ASSERT(!m_data);
        m_data->DestroyPackage();
        m_data = nullptr;
    }
    if (!stream.m_data)
        return RV_ERROR_FAILURE;
    // The payload refers to the stream's storage: duplicated levels, no copy.
    m_data = stream.m_data->DuplicatePackage();
    if (!m_data)
        return RV_ERROR_OUT_OF_MEMORY;
    // The duplicate covers every remaining byte, so everything past this tag's payload is cut off
    // and freed.
    if (m_data->GetPackageLength() > m_dwDataSize) {
        CDataPackage* rest = m_data->Disjoint(m_dwDataSize);
        if (rest)
            rest->DestroyPackage();
    }
    // If the stream held fewer bytes than the header announced, the payload is shorter than
    // m_dwDataSize.
    QV_ASSERT(m_dwDataSize == m_data->GetPackageLength());
    // Reading the duplicate does not move the stream, so the stream is advanced past the payload
    // here.
    stream.m_data->AdvancePackageReadPtr(m_dwDataSize);
    UI32 prevSize = 0;
    if (stream.GetRemaining() < 4)
        return RV_ERROR_FAILURE;
    stream.GetUI32(prevSize);
    // For example, a 42-byte payload needs the size field 53 (0x35).
    return prevSize == m_dwDataSize + CZKFlvTag::kHeaderSize ? RV_OK : RV_ERROR_FAILURE;
}

DWORD CZKFlvTag::GetTimeStampAll() const {
    QV_ASSERT(m_dwTimeStamp <= 0x00FFFFFF);
    // Extension 1 with 1000 gives 16778216. With extension 0, the stored value is returned as it
    // is.
    if (m_byTimeStampExt != 0)
        return static_cast<DWORD>(m_byTimeStampExt) << 24 | (m_dwTimeStamp & 0xFFFFFF);
    return m_dwTimeStamp;
}

void CZKFlvTag::SetTimeStampAll(DWORD timeStamp) {
    m_dwTimeStamp = timeStamp & 0xFFFFFF;
    m_byTimeStampExt = static_cast<BYTE>(timeStamp >> 24);
}

BYTE CZKFlvTag::GetAudioType(FlvSoundType type, FlvSoundRate rate, unsigned char eightBit,
                             unsigned char mono) {
    // Bit 1 is set for 16-bit samples and bit 0 for stereo. For example, Speex (11) at rate 0,
    // 16-bit and mono gives 0xB2.
    return static_cast<BYTE>((type & 0x0F) << 4 | (rate & 3) << 2 | (eightBit ? 0 : 2) | (mono ? 0 : 1));
}

void CZKFlvTag::AnalyzeAudioType(BYTE value, FlvSoundType& type, FlvSoundRate& rate, unsigned char& eightBit,
                                 unsigned char& mono) {
    type = static_cast<FlvSoundType>(value >> 4);
    rate = static_cast<FlvSoundRate>((value >> 2) & 3);
    eightBit = (value & 2) ? 0 : 1;
    // This inverts GetAudioType. For example, 0xAF gives AAC, rate 3, 16-bit and stereo.
    mono = (value & 1) ? 0 : 1;
}

BYTE CZKFlvTag::GetVideoType(FlvVideoFrame frame, FlvVideoCodec codec) {
    // An inter frame (2) with AVC (7) gives 0x27.
    return static_cast<BYTE>((frame & 0x0F) << 4 | (codec & 0x0F));
}

void CZKFlvTag::AnalyzeVideoType(BYTE value, FlvVideoFrame& frame, FlvVideoCodec& codec) {
    frame = static_cast<FlvVideoFrame>(value >> 4);
    codec = static_cast<FlvVideoCodec>(value & 0x0F);
}
