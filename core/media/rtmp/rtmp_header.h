// CRtmpHeader: one RTMP chunk header (basic header and message header, with
// the extended timestamp when the 24-bit field is 0xFFFFFF). A plain copyable
// value used on the thread of the session that reads or writes the chunks.
#pragma once

#include "core/base/base_types.h"
#include "core/base/data_package.h"
#include "core/media/amf/flash_stream.h"

// The chunk header format: the top two bits of a chunk's first byte.
enum HeaderType {
    HEADER_TYPE_0 = 0, // timestamp, length, type id, message stream id
    HEADER_TYPE_1 = 1, // timestamp delta, length, type id
    HEADER_TYPE_2 = 2, // timestamp delta
    HEADER_TYPE_3 = 3, // nothing: the chunk stream's previous header applies
    HEADER_TYPE_NONE = 4,
};

// The RTMP message type id; RTMP_OBJECT_NONE: no type given.
enum RtmpObjectType {
    RTMP_OBJECT_CHUNK_SIZE = 1,
    RTMP_OBJECT_ABORT = 2,
    RTMP_OBJECT_BYTES_READ = 3,
    RTMP_OBJECT_PING = 4,
    RTMP_OBJECT_SERVER_BW = 5,
    RTMP_OBJECT_CLIENT_BW = 6,
    RTMP_OBJECT_AUDIO = 8,
    RTMP_OBJECT_VIDEO = 9,
    RTMP_OBJECT_FLEX_STREAM = 15,
    RTMP_OBJECT_FLEX_SHARED_OBJECT = 16,
    RTMP_OBJECT_FLEX_MESSAGE = 17, // AMF3 command
    RTMP_OBJECT_NOTIFY = 18,       // AMF0 data
    RTMP_OBJECT_SHARED_OBJECT = 19,
    RTMP_OBJECT_INVOKE = 20, // AMF0 command
    RTMP_OBJECT_AGGREGATE = 22,
    RTMP_OBJECT_NONE = 255,
};

// Chunk stream ids the kit sends on. Media and data of a created stream use
// fixed ids, whatever the stream id the server gave, so a large stream id can
// never produce an id that does not fit the basic header.
enum : unsigned int {
    RTMP_CSID_PROTOCOL = 2, // protocol control and connect
    RTMP_CSID_COMMAND = 3,  // commands
    RTMP_CSID_DATA = 5,     // data messages of a stream
    RTMP_CSID_AUDIO = 6,
    RTMP_CSID_VIDEO = 7,
    RTMP_CSID_MAX = 65599, // the largest id a 3-byte basic header carries
};

class CRtmpHeader {
public:
    // Timestamps at or above this go into the extended field.
    static constexpr DWORD kExtendedTimestamp = 0xFFFFFF;

    CRtmpHeader() = default;
    // From a received first byte: the type, and the id when it is 2..63.
    explicit CRtmpHeader(unsigned char aFirstByte);
    // The header a sender builds for a chunk stream (2..65599).
    CRtmpHeader(HeaderType aType, unsigned int aChunkStreamId);

    void SetFirstByte(unsigned char aFirstByte);
    // Changes the type and rebuilds the first byte; the id stays.
    void SetHeaderType(HeaderType aType);
    // Recomputes the message-header length from the type (12, 8, 4, 1; 0 for
    // HEADER_TYPE_NONE); an id of 2..63 in the first byte becomes the id.
    void GetHeaderLenInternal();

    // Reads a basic header (1 to 3 bytes) off the front of aData: the chunk
    // stream id, the type and the number of bytes consumed. RV_ERROR_NOT_OPEN
    // (nothing consumed) when aData holds too few bytes.
    static int GetChannelID(CDataPackage& aData, unsigned int& aChunkStreamId, HeaderType& aType,
                            unsigned short& aBytes);
    // The number of basic-header bytes for a chunk stream id (1, 2 or 3).
    static unsigned int BasicHeaderLen(unsigned int aChunkStreamId);
    // The message-header bytes of a type (11, 7, 3, 0).
    static unsigned int MessageHeaderLen(HeaderType aType);

    // The message header after the basic header, by the type already set.
    // Type 3 has none: RV_ERROR_NOT_OPEN. Sets the extended-timestamp flag
    // exactly when the timestamp field reads 0xFFFFFF.
    int Decode(CFlashStream& aStream);
    // The 4-byte extended timestamp; RV_ERROR_FAILURE without the flag.
    int DecodeExTS(CFlashStream& aStream);
    // Basic header (1 to 3 bytes), message header by type, then the extended
    // timestamp when the flag is set (type 3 included, as readers expect for
    // the chunks of such a message). GetEncodeLen bytes exactly.
    int Encode(CFlashStream& aStream) const;
    unsigned int GetEncodeLen() const;
    // A type-3 header for the next chunk of this header's message.
    CRtmpHeader Continuation() const;

    HeaderType GetHeaderType() const { return m_type; }
    // 12, 8, 4 or 1 (the basic header counted as one byte), 0 when unset.
    BYTE GetHeaderLen() const { return m_headerLen; }
    unsigned int GetChunkStreamId() const { return m_nChannelID; }
    // For ids read from a 2- or 3-byte basic header; rebuilds the first byte.
    void SetChunkStreamId(unsigned int aId);
    unsigned char GetFirstByte() const { return m_firstByte; }
    BYTE GetObjectType() const { return m_objectType; }
    void SetObjectType(BYTE aType) { m_objectType = aType; }
    DWORD GetMessageLength() const { return m_messageLength; }
    void SetMessageLength(DWORD aLength) { m_messageLength = aLength & 0xFFFFFF; }
    DWORD GetMessageStreamId() const { return m_messageStreamId; }
    void SetMessageStreamId(DWORD aId) { m_messageStreamId = aId; }

    // The timestamp (or delta) the header carries: the extended value when
    // the field announces one, else the 24-bit field.
    DWORD GetTimestamp() const { return m_extFlag ? m_extTimestamp : m_timestamp; }
    // Values at or above 0xFFFFFF go to the extended field (flag set).
    void SetTimestamp(DWORD aTimestamp);
    DWORD GetTimestampField() const { return m_timestamp; }
    DWORD GetExtendedTimestamp() const { return m_extTimestamp; }
    BOOL HasExtendedTimestamp() const { return m_extFlag; }

private:
    HeaderType m_type = HEADER_TYPE_NONE;
    BYTE m_headerLen = 0;
    unsigned int m_nChannelID = 0;
    DWORD m_timestamp = 0;
    DWORD m_extTimestamp = 0;
    DWORD m_messageLength = 0;
    BYTE m_objectType = RTMP_OBJECT_NONE;
    DWORD m_messageStreamId = 0;
    unsigned char m_firstByte = 0;
    BOOL m_extFlag = FALSE;
};
