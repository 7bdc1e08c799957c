// CRtmpChunkWriter: the send side of the RTMP chunk layer. It chooses each
// message's chunk header from the last one sent on the chunk stream (full
// type-0 headers on ids 2..4, compressed ones above), cuts the payload into
// chunks and builds the whole message into one exactly-sized package for the
// transport. Timestamps are given absolute; deltas are worked out here, and
// values of 0xFFFFFF and above go out as extended timestamps. Owned by the
// RTMP session and used on its thread only.
#pragma once

#include <map>

#include "core/base/data_package.h"
#include "core/media/rtmp/rtmp_header.h"
#include "core/media/rtmp/rtmp_pdu.h"

class CRtmpChunkWriter {
public:
    static constexpr DWORD kDefaultChunkSize = 128;

    CRtmpChunkWriter() = default;
    ~CRtmpChunkWriter() = default;
    CRtmpChunkWriter(const CRtmpChunkWriter&) = delete;
    CRtmpChunkWriter& operator=(const CRtmpChunkWriter&) = delete;

    DWORD GetChunkSize() const { return m_chunkSize; }
    // 1..CRtmpChunkSize::kMaxChunkSize, else RV_ERROR_INVALID_ARG (no change).
    // The caller announces the size with a CRtmpChunkSize message first.
    int SetChunkSize(DWORD aSize);

    // The header the next message on aChunkStreamId gets; nothing recorded.
    CRtmpHeader ChooseHeader(unsigned int aChunkStreamId, BYTE aType, DWORD aLength, DWORD aTimestamp,
                             DWORD aMessageStreamId) const;

    // Builds a message (header, payload cut into chunks) into a new package of
    // the exact size, which the caller frees with DestroyPackage; null when
    // the arguments are invalid (a chunk stream id outside 2..65599, a payload
    // over 0xFFFFFF bytes) or memory runs out. aHeader receives the header
    // used; Commit records it once the transport took the message.
    CDataPackage* EncodeMessage(unsigned int aChunkStreamId, BYTE aType, const CDataPackage* aPayload,
                                DWORD aTimestamp, DWORD aMessageStreamId, CRtmpHeader& aHeader) const;
    CDataPackage* EncodePdu(CRtmpPduBase& aPdu, unsigned int aChunkStreamId, DWORD aTimestamp,
                            DWORD aMessageStreamId, CRtmpHeader& aHeader) const;
    // Makes aHeader (sent with absolute aTimestamp) the chunk stream's last.
    void Commit(const CRtmpHeader& aHeader, DWORD aTimestamp);
    // Forgets every chunk stream (a new connection).
    void Reset() { m_last.clear(); }

private:
    struct LastSent {
        CRtmpHeader header;  // as sent, type 0 to 2 (a type 3 keeps the one before)
        DWORD timestamp = 0; // absolute
        DWORD delta = 0;
        BOOL deltaKnown = FALSE; // only after a type-1 or type-2 header
    };

    CDataPackage* Build(const CRtmpHeader& aHeader, const CDataPackage* aPayload, const BYTE* aBytes,
                        DWORD aLength) const;

    DWORD m_chunkSize = kDefaultChunkSize;
    std::map<unsigned int, LastSent> m_last;
};
