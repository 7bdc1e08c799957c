/*
 * Turns one FLV tag body into a player item. It duplicates the body, strips the FLV video or audio
 * prefix, and classifies video as sequence header, key frame or inter frame. For AAC it also
 * strips the packet-type byte and keeps the sequence header in the caller's string, then prefixes
 * later raw frames with a 7-byte ADTS header built from it. The peek helpers read the first two
 * body bytes without moving the read position, so the tag stays whole for later use.
 */
#include "core/record/flv/flv_item.h"

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/media/framing/aac_config.h"

namespace qv_record {

void PeekTagHead(const CZKFlvTag& aTag, BYTE& aFirst, BYTE& aSecond) {
    aFirst = aSecond = 0;
    if (!aTag.m_data)
        return;
    BYTE head[2] = {0, 0};
    DWORD got = 0;
    aTag.m_data->Peek(head, 2, 0, &got);
    // Only bytes actually peeked are used, so a one-byte body leaves aSecond at 0.
    aFirst = got > 0 ? head[0] : 0;
    aSecond = got > 1 ? head[1] : 0;
}

bool IsVideoKey(const CZKFlvTag& aTag) {
    BYTE first = 0, second = 0;
    PeekTagHead(aTag, first, second);
    return aTag.m_tagType == CZKFlvTag::FLV_TAG_VIDEO && (first >> 4) == CZKFlvTag::FLV_FRAME_KEY;
}

bool IsAvcSequenceHeader(const CZKFlvTag& aTag) {
    BYTE first = 0, second = 0;
    PeekTagHead(aTag, first, second);
    // 0x17 is frame type 1 (key) in the high nibble and codec 7 (AVC) in the low nibble; a second
    // byte of 0 is the AVC packet type of a sequence header.
    return aTag.m_tagType == CZKFlvTag::FLV_TAG_VIDEO && first == 0x17 && second == 0 &&
           aTag.m_dwDataSize >= 2;
}

int FlvTagToItem(CFlvData& aOut, DWORD aTime, BYTE aType, WORD aSource, const CDataPackage& aBody, bool aAdts,
                 std::string& aAacConfig) {
    // Reset first so that a failed duplicate leaves no fields from an earlier item behind.
    aOut = CFlvData();
    aOut.m_pData = aBody.DuplicatePackage();
    aOut.m_dwTimeStamp = aTime;
    aOut.m_wSource = aSource;
    aOut.m_tagType = static_cast<TagType>(aType);
    if (!aOut.m_pData)
        return RV_ERROR_OUT_OF_MEMORY;
    CDataPackage& data = *aOut.m_pData;
    if (aType == CZKFlvTag::FLV_TAG_VIDEO) {
        BYTE head[2] = {0, 0};
        data.Peek(head, 2);
        // Skips the frame byte, the AVC packet type and the 3-byte composition time, so the item
        // starts at the AVC payload.
        data.AdvancePackageReadPtr(5);
        CZKFlvTag::FlvVideoFrame frame;
        CZKFlvTag::FlvVideoCodec codec;
        CZKFlvTag::AnalyzeVideoType(head[0], frame, codec);
        if (frame != CZKFlvTag::FLV_FRAME_KEY)
            aOut.m_tagType = TAG_VIDEO_INTER;
        else if (codec == CZKFlvTag::FLV_VIDEO_CODEC_AVC && head[1] == 0)
            aOut.m_tagType = TAG_AVC_CONFIG;
        else
            aOut.m_tagType = TAG_VIDEO_KEY;
        return RV_OK;
    }
    if (aType != CZKFlvTag::FLV_TAG_AUDIO)
        return RV_OK;
    data.AdvancePackageReadPtr(1);
    if (!aAdts)
        return RV_OK;
    BYTE packetType = 0;
    if (data.Read(&packetType, 1) != RV_OK)
        return RV_ERROR_FAILURE;
    if (packetType == 0) {
        // The bytes after the type byte are the AudioSpecificConfig. They are kept for later
        // frames and the item itself is dropped, so the caller gets failure and sends nothing.
        aAacConfig = data.FlattenPackage();
        if (aAacConfig.length() != 5 && aAacConfig.length() != 2)
            QV_ASSERT_LOG_("m_strAACConfigure.length() == 5");
        aOut.m_pData->DestroyPackage();
        aOut.m_pData = nullptr;
        return RV_ERROR_FAILURE;
    }
    unsigned char adts[7];
    int adtsLen = 7;
    const std::string raw = data.FlattenPackage();
    // The ADTS header encodes the frame length, so the whole raw payload is flattened first to
    // learn its size.
    if (!GetAdtsFromDecInfo(adts, &adtsLen, reinterpret_cast<const unsigned char*>(aAacConfig.data()),
                            static_cast<int>(aAacConfig.size()), static_cast<int>(raw.size()))) {
        QV_ASSERT_LOG_("FALSE");
        return RV_ERROR_FAILURE;
    }
    CDataPackage framed(static_cast<DWORD>(7 + raw.size()));
    framed.Write(adts, 7);
    framed.Write(raw.data(), static_cast<DWORD>(raw.size()));
    aOut.m_pData->DestroyPackage();
    aOut.m_pData = framed.DuplicatePackage();
    return RV_OK;
}

} // namespace qv_record
