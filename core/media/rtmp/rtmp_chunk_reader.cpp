#include "core/media/rtmp/rtmp_chunk_reader.h"

#include <algorithm>

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/media/amf/flash_stream.h"

namespace {

// Basic header (3) + type-0 message header (11) + extended timestamp (4).
constexpr DWORD kMaxHeaderBytes = 18;

} // namespace

CRtmpChunkReader::CRtmpChunkReader(IRtmpChunkReaderSink* aSink) : m_sink(aSink) {}

CRtmpChunkReader::~CRtmpChunkReader() {
    if (m_buffer)
        m_buffer->DestroyPackage();
}

int CRtmpChunkReader::SetChunkSize(DWORD aSize) {
    if (!CRtmpChunkSize::IsValid(aSize))
        return RV_ERROR_INVALID_ARG;
    m_chunkSize = aSize;
    return RV_OK;
}

int CRtmpChunkReader::Fail(int aResult) {
    m_stopped = TRUE;
    return aResult;
}

int CRtmpChunkReader::Receive(CDataPackage& aData) {
    if (m_stopped)
        return RV_ERROR_INVALID_STATE;
    const DWORD len = aData.GetPackageLength();
    if (len == 0)
        return RV_OK;
    CDataPackage* copy = aData.DuplicatePackage();
    if (!copy)
        return Fail(RV_ERROR_OUT_OF_MEMORY);
    m_bytesReceived += len;
    if (m_buffer)
        m_buffer->Append(copy);
    else
        m_buffer = copy;

    for (;;) {
        if (m_buffer)
            m_buffer = m_buffer->ReclaimGarbage();
        if (!m_buffer)
            return RV_OK;
        const int rv = m_current ? ReadPayload() : ReadHeader();
        if (rv == RV_ERROR_PARTIAL_DATA)
            return RV_OK;
        if (RV_FAILED(rv))
            return Fail(rv);
    }
}

int CRtmpChunkReader::ReadHeader() {
    BYTE head[kMaxHeaderBytes];
    const DWORD have = std::min(m_buffer->GetPackageLength(), kMaxHeaderBytes);
    if (have == 0 || RV_FAILED(m_buffer->Peek(head, have)))
        return RV_ERROR_PARTIAL_DATA;

    const unsigned int low = head[0] & 0x3F;
    const DWORD basic = low == 0 ? 2 : (low == 1 ? 3 : 1);
    if (have < basic)
        return RV_ERROR_PARTIAL_DATA;
    const HeaderType type = static_cast<HeaderType>(head[0] >> 6);
    const unsigned int id = low == 0 ? 64u + head[1] : (low == 1 ? 64u + head[1] + head[2] * 256u : low);

    auto found = m_streams.find(id);
    ChunkStream* stream = found == m_streams.end() ? nullptr : &found->second;
    if (!stream && (type == HEADER_TYPE_2 || type == HEADER_TYPE_3)) {
        QV_LOG_WARN_THIS("CRtmpChunkReader, can't find the last header, nChannel=" << id << ",m_byHeaderType="
                                                                                   << static_cast<int>(type));
        return RV_ERROR_NOT_OPEN;
    }
    const DWORD messageHeader = CRtmpHeader::MessageHeaderLen(type);
    if (have < basic + messageHeader)
        return RV_ERROR_PARTIAL_DATA;
    BOOL extended;
    if (type == HEADER_TYPE_3) {
        // Chunks of a message whose header announced an extended timestamp
        // repeat it, as ffmpeg and nginx-rtmp write them.
        extended = stream->packet->GetHeader().HasExtendedTimestamp();
    } else {
        const DWORD field = (DWORD{head[basic]} << 16) | (DWORD{head[basic + 1]} << 8) | head[basic + 2];
        extended = field == CRtmpHeader::kExtendedTimestamp;
    }
    if (have < basic + messageHeader + (extended ? 4 : 0))
        return RV_ERROR_PARTIAL_DATA;

    // The whole header is buffered: consume it.
    CRtmpHeader header = stream ? stream->packet->GetHeader() : CRtmpHeader();
    header.SetFirstByte(head[0]);
    header.SetChunkStreamId(id);
    m_buffer->AdvancePackageReadPtr(basic);
    CFlashStream in(*m_buffer, FALSE);
    if (type != HEADER_TYPE_3) {
        int rv = header.Decode(in);
        if (RV_SUCCEEDED(rv) && extended)
            rv = header.DecodeExTS(in);
        if (RV_FAILED(rv))
            return rv;
    } else if (extended) {
        UI32 repeated = 0;
        in.GetUI32(repeated);
    }

    if (!stream) {
        ChunkStream& created = m_streams[id];
        created.packet = CRtmpPacket::NewRtmpPacket(header, RTMP_OBJECT_NONE);
        stream = &created;
    }
    CRtmpPacket& packet = *stream->packet;
    const DWORD held = packet.GetDataLen();
    if (type != HEADER_TYPE_3 && held > 0) {
        QV_LOG_WARN_THIS("CRtmpChunkReader, new message header before the end of the last one, nChannel="
                         << id << ", held=" << held);
        packet.ResetData();
    }
    switch (type) {
    case HEADER_TYPE_0:
        stream->timestamp = header.GetTimestamp();
        stream->lastDelta = header.GetTimestamp();
        break;
    case HEADER_TYPE_1:
    case HEADER_TYPE_2:
        stream->lastDelta = header.GetTimestamp();
        stream->timestamp += stream->lastDelta;
        break;
    default:
        if (held == 0)
            stream->timestamp += stream->lastDelta; // a new message with the same delta
        break;
    }
    packet.SetHeader(header);
    const DWORD length = header.GetMessageLength();
    if (length == 0) {
        packet.ResetData(); // an empty message carries nothing to hand on
        return RV_OK;
    }
    m_current = stream;
    m_chunkLeft = std::min(m_chunkSize, length - std::min(held, length));
    if (m_chunkLeft == 0)
        m_current = nullptr;
    return RV_OK;
}

int CRtmpChunkReader::ReadPayload() {
    const DWORD take = std::min(m_buffer->GetPackageLength(), m_chunkLeft);
    if (take == 0)
        return RV_ERROR_PARTIAL_DATA;
    CDataPackage* rest = m_buffer->Disjoint(take);
    CDataPackage* piece = m_buffer;
    m_buffer = rest;
    ChunkStream& stream = *m_current;
    const int added = stream.packet->AddData(*piece);
    piece->DestroyPackage();
    m_chunkLeft -= take;
    if (m_chunkLeft == 0)
        m_current = nullptr;

    if (added == RV_ERROR_PARTIAL_DATA)
        return RV_OK;
    CRtmpPacket& packet = *stream.packet;
    if (added == RV_ERROR_NOT_IMPLEMENTED && packet.GetHeader().GetObjectType() == RTMP_OBJECT_ABORT) {
        // Abort: the peer gives up the partial message of a chunk stream.
        CFlashStream body(*packet.GetData(), FALSE);
        UI32 aborted = 0;
        if (RV_SUCCEEDED(body.GetUI32(aborted))) {
            auto it = m_streams.find(aborted);
            if (it != m_streams.end() && &it->second != &stream) {
                it->second.packet->ResetData();
                if (m_current == &it->second) {
                    m_current = nullptr;
                    m_chunkLeft = 0;
                }
            }
        }
        packet.ResetData();
        return RV_OK;
    }
    if (RV_FAILED(added)) {
        QV_LOG_INFO_THIS("rv=" << added);
        packet.ResetData();
        return RV_OK;
    }
    const int rv = Deliver(stream);
    packet.ResetData();
    return rv;
}

int CRtmpChunkReader::Deliver(ChunkStream& aStream) {
    CRtmpPacket& packet = *aStream.packet;
    const HeaderType first = packet.GetFirstHeaderType();
    if (first != HEADER_TYPE_NONE)
        packet.GetHeader().SetHeaderType(first);
    CRtmpPduBase* pdu = packet.GetPdu();
    if (pdu && pdu->GetType() == RTMP_OBJECT_CHUNK_SIZE) {
        const unsigned int size = static_cast<CRtmpChunkSize*>(pdu)->GetValue();
        // A size of 0 would never finish a chunk; bit 31 is reserved.
        if (RV_FAILED(SetChunkSize(size))) {
            QV_LOG_WARN_THIS("CRtmpChunkReader, refused chunk size=" << size);
            return RV_ERROR_INVALID_ARG;
        }
        QV_LOG_INFO_THIS("m_dwRecvChunkSize=" << size);
    }
    return m_sink ? m_sink->OnRtmpMessage(packet, aStream.timestamp) : RV_OK;
}
