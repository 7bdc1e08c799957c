// The FLV file header (CZKFlvHeader) and one FLV tag (CZKFlvTag), with their
// byte forms. Tags are reference counted without a lock: the reader's or
// player's thread holds them; a tag goes to another thread only together with
// its reference.
#pragma once

#include "core/base/base_types.h"
#include "core/base/data_package.h"
#include "core/base/reference_control.h"
#include "core/media/amf/flash_stream.h"

class CZKFlvHeader {
public:
    // Flags for the stream counts: one audio and one video stream give the
    // usual "FLV", 1, 0x05, 9.
    CZKFlvHeader(WORD audioNum = 1, WORD videoNum = 1);

    // 13 bytes: signature, version, flags, header size and the first
    // previous-tag-size. Returns the result of the last write / read; decoding
    // checks none of the fields.
    int Encode(CFlashStream& stream) const;
    int Decode(CFlashStream& stream);
    // The stream counts the flags stand for.
    void GetAVNumber(unsigned short& audioNum, unsigned short& videoNum) const;

    BYTE m_signature[3] = {'F', 'L', 'V'};
    BYTE m_version = 1;
    BYTE m_flags = 0;
    DWORD m_headerSize = 9;
};

class CZKFlvTag : public CReferenceControlT<CSingleThreadMutexWrapper> {
public:
    // Bytes of a tag header: type, data size, time stamp, stream id.
    static constexpr DWORD kHeaderSize = 11;

    enum TagType : BYTE { FLV_TAG_AUDIO = 8, FLV_TAG_VIDEO = 9, FLV_TAG_SCRIPT = 18 };
    // The top nibble of an audio tag's first payload byte.
    enum FlvSoundType : BYTE {
        FLV_SOUND_PCM = 0,
        FLV_SOUND_ADPCM = 1,
        FLV_SOUND_MP3 = 2,
        FLV_SOUND_PCM_LE = 3,
        FLV_SOUND_NELLY16 = 4,
        FLV_SOUND_NELLY8 = 5,
        FLV_SOUND_NELLY = 6,
        FLV_SOUND_G711A = 7,
        FLV_SOUND_G711U = 8,
        FLV_SOUND_AAC = 10,
        FLV_SOUND_SPEEX = 11,
        FLV_SOUND_MP3_8K = 14,
    };
    // Bits 3 and 2 of an audio tag's first byte.
    enum FlvSoundRate : BYTE { FLV_RATE_5K = 0, FLV_RATE_11K = 1, FLV_RATE_22K = 2, FLV_RATE_44K = 3 };
    // The top nibble of a video tag's first byte.
    enum FlvVideoFrame : BYTE {
        FLV_FRAME_KEY = 1,
        FLV_FRAME_INTER = 2,
        FLV_FRAME_DISPOSABLE = 3,
        FLV_FRAME_GENERATED = 4,
        FLV_FRAME_INFO = 5,
    };
    // The low nibble of a video tag's first byte.
    enum FlvVideoCodec : BYTE {
        FLV_VIDEO_CODEC_H263 = 2,
        FLV_VIDEO_CODEC_SCREEN = 3,
        FLV_VIDEO_CODEC_VP6 = 4,
        FLV_VIDEO_CODEC_VP6A = 5,
        FLV_VIDEO_CODEC_SCREEN2 = 6,
        FLV_VIDEO_CODEC_AVC = 7,
    };

    // Stream id 0, no payload: the form a reader decodes into.
    CZKFlvTag() = default;
    // A tag over a duplicate of the package. A timestamp above 24 bits is
    // split into its low 24 bits and the extension byte.
    CZKFlvTag(TagType type, UI24 timeStamp, CDataPackage& data, UI24 streamId = 0, UI8 timeStampExt = 0);
    ~CZKFlvTag() override;

    // Header, payload and previous-tag-size. RV_ERROR_NOT_OPEN without payload.
    int Encode(CFlashStream& stream);
    // The 11-byte header and, unless headerOnly, the payload and size field.
    // RV_ERROR_FAILURE for an unknown tag type (one byte consumed) or a size
    // field that does not match.
    int Decode(CFlashStream& stream, unsigned char headerOnly = FALSE);
    // The payload (referring to the stream's storage, not copied) and the
    // previous-tag-size, with the stream at the first payload byte.
    int DecodeNoHeader(CFlashStream& stream);

    // The 32-bit timestamp in milliseconds.
    DWORD GetTimeStampAll() const;
    // Stores a 32-bit timestamp as its low 24 bits and the extension byte.
    void SetTimeStampAll(DWORD timeStamp);

    static BYTE GetAudioType(FlvSoundType type, FlvSoundRate rate, unsigned char eightBit,
                             unsigned char mono);
    static void AnalyzeAudioType(BYTE value, FlvSoundType& type, FlvSoundRate& rate, unsigned char& eightBit,
                                 unsigned char& mono);
    static BYTE GetVideoType(FlvVideoFrame frame, FlvVideoCodec codec);
    static void AnalyzeVideoType(BYTE value, FlvVideoFrame& frame, FlvVideoCodec& codec);

    TagType m_tagType = FLV_TAG_SCRIPT;
    DWORD m_dwDataSize = 0;
    DWORD m_dwTimeStamp = 0; // low 24 bits as on the wire
    BYTE m_byTimeStampExt = 0;
    DWORD m_dwStreamId = 0;
    CDataPackage* m_data = nullptr; // owned; freed with DestroyPackage
};
