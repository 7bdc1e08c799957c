// CRtmpChunkReader: the receive side of the RTMP chunk layer. It buffers the
// bytes of a connection (after the handshake), reads chunk headers, gathers
// each chunk stream's message in its own CRtmpPacket and hands every complete
// message to its sink with the message's absolute timestamp. It applies the
// peer's Set Chunk Size itself, refusing sizes outside 1..0xFFFFFF. Owned by
// the RTMP session and used on its thread only.
#pragma once

#include <cstdint>
#include <map>

#include "core/base/data_package.h"
#include "core/base/smart_pointer.h"
#include "core/media/rtmp/rtmp_packet.h"

class IRtmpChunkReaderSink {
public:
    // A complete message: the packet's header (with the type of the message's
    // first chunk), GetPdu for control, command and data messages, GetData for
    // audio and video (null for an empty one). Valid only during the call.
    // A non-zero result stops the reader and is returned by Receive.
    virtual int OnRtmpMessage(CRtmpPacket& aPacket, DWORD aTimestamp) = 0;

protected:
    virtual ~IRtmpChunkReaderSink() = default;
};

class CRtmpChunkReader {
public:
    static constexpr DWORD kDefaultChunkSize = 128;

    // aSink must outlive the reader.
    explicit CRtmpChunkReader(IRtmpChunkReaderSink* aSink);
    ~CRtmpChunkReader();
    CRtmpChunkReader(const CRtmpChunkReader&) = delete;
    CRtmpChunkReader& operator=(const CRtmpChunkReader&) = delete;

    // Takes received bytes (aData is duplicated, not consumed) and delivers
    // every message they complete. 0 when all went well (a partial chunk is
    // kept for the next call). A malformed chunk stream (a type-2 or type-3
    // chunk on a chunk stream never seen) gives RV_ERROR_NOT_OPEN, a refused
    // Set Chunk Size RV_ERROR_INVALID_ARG, a sink's failure its result; the
    // reader is then stopped and later calls return RV_ERROR_INVALID_STATE.
    int Receive(CDataPackage& aData);

    DWORD GetChunkSize() const { return m_chunkSize; }
    // 1..CRtmpChunkSize::kMaxChunkSize, else RV_ERROR_INVALID_ARG.
    int SetChunkSize(DWORD aSize);
    // Bytes taken by Receive so far (for acknowledgements).
    uint64_t GetBytesReceived() const { return m_bytesReceived; }
    size_t GetChunkStreamCount() const { return m_streams.size(); }
    BOOL IsStopped() const { return m_stopped; }

private:
    struct ChunkStream {
        CSmartPointer<CRtmpPacket> packet;
        DWORD timestamp = 0;     // absolute timestamp of the current message
        DWORD lastDelta = 0;     // what a type-3 chunk starting a message adds
        DWORD messageLength = 0; // of the message being gathered
    };

    // One header off the buffer; RV_ERROR_PARTIAL_DATA when not all there.
    int ReadHeader();
    // Up to the rest of the current chunk into its packet.
    int ReadPayload();
    int Deliver(ChunkStream& aStream);
    int Fail(int aResult);

    IRtmpChunkReaderSink* m_sink;     // not owned
    CDataPackage* m_buffer = nullptr; // owned chain of duplicated levels
    // Keyed by the full chunk stream id (2..65599).
    std::map<unsigned int, ChunkStream> m_streams;
    DWORD m_chunkSize = kDefaultChunkSize;
    ChunkStream* m_current = nullptr; // the stream whose chunk is being read
    DWORD m_chunkLeft = 0;            // payload bytes of that chunk still due
    uint64_t m_bytesReceived = 0;
    BOOL m_stopped = FALSE;
};
