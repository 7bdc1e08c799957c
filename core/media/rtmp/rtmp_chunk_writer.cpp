/*
 * Turns one message into RTMP chunks. ChooseHeader picks the most compressed header allowed by the
 * last header committed on that chunk stream. Build lays that header, the payload cut at
 * m_chunkSize and a continuation header before each further chunk into one package sized up front.
 * EncodeMessage and EncodePdu join the two steps for a raw payload or an encoded PDU. Encoding
 * records nothing: the caller passes the returned header to Commit only after the transport
 * accepted the message, so a message that was not sent leaves m_last unchanged.
 */
#include "core/media/rtmp/rtmp_chunk_writer.h"

#include <algorithm>

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/media/amf/flash_stream.h"

// A rejected size returns early with m_chunkSize untouched; an accepted one applies to every
// message built after this call.
int CRtmpChunkWriter::SetChunkSize(DWORD aSize) {
    if (!CRtmpChunkSize::IsValid(aSize))
        return RV_ERROR_INVALID_ARG;
    m_chunkSize = aSize;
    return RV_OK;
}

// Works down a ladder. Type 1 needs the same message stream id and a timestamp that does not go
// backwards. Type 2 also needs the same type and length. Type 3 also needs the delta to equal the
// recorded one. Example: last sent at 1000 with delta 40; a same-type, same-length message at 1040
// gets type 3, and one at 1050 gets type 2 with delta 50.
CRtmpHeader CRtmpChunkWriter::ChooseHeader(unsigned int aChunkStreamId, BYTE aType, DWORD aLength,
                                           DWORD aTimestamp, DWORD aMessageStreamId) const {
    HeaderType type = HEADER_TYPE_0;
    DWORD delta = 0;
    const auto found = m_last.find(aChunkStreamId);
    // Ids 2..4 carry protocol control and commands: always full headers.
    if (found != m_last.end() && aChunkStreamId > 4) {
        const LastSent& last = found->second;
        // A new message stream id, or a timestamp below the last one (a delta can't be negative),
        // falls back to a full type-0 header.
        if (last.header.GetMessageStreamId() == aMessageStreamId && aTimestamp >= last.timestamp) {
            delta = aTimestamp - last.timestamp;
            type = HEADER_TYPE_1;
            if (last.header.GetObjectType() == aType && last.header.GetMessageLength() == aLength) {
                type = HEADER_TYPE_2;
                // deltaKnown is false after a type-0 header, whose timestamp field is absolute, so
                // the message right after a type 0 is at best type 2.
                if (last.deltaKnown && delta == last.delta)
                    type = HEADER_TYPE_3;
            }
        }
    }
    // found is valid here: type 3 is reached only inside the branch that checked it against end().
    if (type == HEADER_TYPE_3)
        return found->second.header.Continuation();
    CRtmpHeader header(type, aChunkStreamId);
    // Type 0 carries the absolute time; types 1 and 2 carry only the delta worked out above.
    header.SetTimestamp(type == HEADER_TYPE_0 ? aTimestamp : delta);
    header.SetObjectType(aType);
    header.SetMessageLength(aLength);
    header.SetMessageStreamId(aMessageStreamId);
    return header;
}

// A type-3 header moves only the absolute timestamp. The recorded header and delta stay those of
// the last type 0 to 2, which is what the next ChooseHeader compares against.
void CRtmpChunkWriter::Commit(const CRtmpHeader& aHeader, DWORD aTimestamp) {
    LastSent& last = m_last[aHeader.GetChunkStreamId()];
    if (aHeader.GetHeaderType() != HEADER_TYPE_3) {
        last.header = aHeader;
        // For a type-0 header this stores an absolute time; deltaKnown set to false keeps
        // ChooseHeader from reading it as a delta.
        last.delta = aHeader.GetTimestamp();
        last.deltaKnown = aHeader.GetHeaderType() != HEADER_TYPE_0;
    }
    last.timestamp = aTimestamp;
}

// The bytes come from aPayload when it is set, else from aBytes. Both callers in this file pass
// aBytes as null.
CDataPackage* CRtmpChunkWriter::Build(const CRtmpHeader& aHeader, const CDataPackage* aPayload,
                                      const BYTE* aBytes, DWORD aLength) const {
    const CRtmpHeader next = aHeader.Continuation();
    // The chunk count is the ceiling of aLength over m_chunkSize, with at least one so an empty
    // message still sends its header. For example, 300 bytes at 128 gives 3 chunks: the first
    // header, 300 bytes and two continuation headers.
    const DWORD chunks = aLength == 0 ? 1 : (aLength + m_chunkSize - 1) / m_chunkSize;
    const uint64_t total =
        uint64_t{aHeader.GetEncodeLen()} + aLength + uint64_t{chunks - 1} * next.GetEncodeLen();
    // The sum is worked in 64 bits so a long message cut at a small chunk size cannot wrap before
    // this check; the package is sized as an unsigned int.
    if (total > 0xFFFFFFFFu)
        return nullptr;
    CFlashStream out(static_cast<unsigned int>(total));
    // Checking the space up front lets the loop write through the top-level write pointer without
    // the package growing.
    if (!out.m_data || out.m_data->GetPackageSpace() < total)
        return nullptr;
    int rv = aHeader.Encode(out);
    DWORD done = 0;
    while (RV_SUCCEEDED(rv) && done < aLength) {
        // Each chunk after the first opens with the continuation header; done is zero only on the
        // first pass.
        if (done > 0)
            rv = next.Encode(out);
        const DWORD piece = std::min(m_chunkSize, aLength - done);
        if (aPayload) {
            // Straight from the payload's levels into the message.
            rv = aPayload->Peek(out.m_data->GetTopLevelWritePtr(), piece, done);
            // Peek wrote past the write pointer without moving it, so the pointer is advanced by
            // the same piece here.
            if (RV_SUCCEEDED(rv))
                rv = out.m_data->AdvanceTopLevelWritePtr(piece);
        } else {
            rv = out.PutData(aBytes + done, piece);
        }
        done += piece;
    }
    // The length check catches a header whose Encode wrote a different number of bytes than its
    // GetEncodeLen reported.
    if (RV_FAILED(rv) || out.m_data->GetPackageLength() != total) {
        QV_LOG_ERROR_THIS("CRtmpChunkWriter::Build, encode failed, rv=" << rv);
        return nullptr;
    }
    CDataPackage* message = out.m_data;
    out.m_data = nullptr; // handed to the caller
    return message;
}

CDataPackage* CRtmpChunkWriter::EncodeMessage(unsigned int aChunkStreamId, BYTE aType,
                                              const CDataPackage* aPayload, DWORD aTimestamp,
                                              DWORD aMessageStreamId, CRtmpHeader& aHeader) const {
    // A null payload encodes as a zero-length message: one header and no body.
    const DWORD length = aPayload ? aPayload->GetPackageLength() : 0;
    QV_ASSERT_RETURN(aChunkStreamId > 1 && aChunkStreamId <= RTMP_CSID_MAX, nullptr);
    QV_ASSERT_RETURN(length <= 0xFFFFFF, nullptr);
    // aHeader is filled even though nothing is committed; the caller commits it after a successful
    // send.
    aHeader = ChooseHeader(aChunkStreamId, aType, length, aTimestamp, aMessageStreamId);
    return Build(aHeader, aPayload, nullptr, length);
}

CDataPackage* CRtmpChunkWriter::EncodePdu(CRtmpPduBase& aPdu, unsigned int aChunkStreamId, DWORD aTimestamp,
                                          DWORD aMessageStreamId, CRtmpHeader& aHeader) const {
    const unsigned int length = aPdu.GetLength();
    QV_ASSERT_RETURN(aChunkStreamId > 1 && aChunkStreamId <= RTMP_CSID_MAX, nullptr);
    QV_ASSERT_RETURN(length <= 0xFFFFFF, nullptr);
    // The PDU is encoded once into a body of its announced length. A PDU whose Encode writes a
    // different length is refused, so a wrong message length never goes into the header.
    CFlashStream body(length);
    if (!body.m_data || RV_FAILED(aPdu.Encode(body)) || body.m_data->GetPackageLength() != length) {
        QV_LOG_ERROR_THIS(
            "CRtmpChunkWriter::EncodePdu, encode failed, type=" << static_cast<unsigned int>(aPdu.GetType()));
        return nullptr;
    }
    aHeader = ChooseHeader(aChunkStreamId, aPdu.GetType(), length, aTimestamp, aMessageStreamId);
    return Build(aHeader, body.m_data, nullptr, length);
}
