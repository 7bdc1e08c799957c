/*
 * Gathers the chunk payloads of one RTMP message into a package chain and, once the header's
 * message length is reached, creates the message object for the header's type and decodes it from
 * that chain. The caller gives each chunk's header through SetHeader and then its payload through
 * AddData, and calls ResetData between messages. SetHeader records the first chunk's header type
 * only after ResetData has cleared it. The decoded message is held through a smart pointer. The
 * chain is destroyed after a decode attempt but kept for audio, video and unhandled types.
 */
#include "core/media/rtmp/rtmp_packet.h"

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/media/amf/flash_stream.h"
#include "core/media/rtmp/rtmp_invoke.h"

// For HEADER_TYPE_2 and HEADER_TYPE_3 headers the caller must name a type. For other headers, a
// type that is given must match the header's.
CRtmpPacket::CRtmpPacket(const CRtmpHeader& aHeader, RtmpObjectType type, CRtmpPduBase* aPdu)
    : m_header(aHeader), m_pPdu(aPdu), m_firstHeaderType(aHeader.GetHeaderType()) {
    if (m_header.GetHeaderType() == HEADER_TYPE_2 || m_header.GetHeaderType() == HEADER_TYPE_3)
        QV_ASSERT(type != RTMP_OBJECT_NONE);
    else if (type != RTMP_OBJECT_NONE)
        QV_ASSERT(type == m_header.GetObjectType());
}

// The decoded message is released by the smart pointer, and only the raw chain needs destroying
// here.
CRtmpPacket::~CRtmpPacket() {
    if (m_pData)
        m_pData->DestroyPackage();
}

// Checks aType against the header in the same way as the constructor, then returns a packet with
// no message and no payload.
CRtmpPacket* CRtmpPacket::NewRtmpPacket(const CRtmpHeader& header, RtmpObjectType type) {
    if (header.GetHeaderType() == HEADER_TYPE_2 || header.GetHeaderType() == HEADER_TYPE_3)
        QV_ASSERT(type != RTMP_OBJECT_NONE);
    else if (type != RTMP_OBJECT_NONE)
        QV_ASSERT(type == header.GetObjectType());
    return new CRtmpPacket(header, RTMP_OBJECT_NONE, nullptr);
}

void CRtmpPacket::SetHeader(const CRtmpHeader& aHeader) {
    m_header = aHeader;
    // Later chunks of the same message leave the first type as it is.
    if (m_firstHeaderType == HEADER_TYPE_NONE)
        m_firstHeaderType = aHeader.GetHeaderType();
}

void CRtmpPacket::ResetData() {
    // Dropping the smart pointer's reference frees the message unless someone else still holds it.
    m_pPdu = nullptr;
    if (m_pData) {
        m_pData->DestroyPackage();
        m_pData = nullptr;
    }
    // Clearing this lets the next SetHeader record the next message's first header type.
    m_firstHeaderType = HEADER_TYPE_NONE;
}

int CRtmpPacket::AddData(CDataPackage& aData) {
    const DWORD dwPduSize = m_header.GetMessageLength();
    const DWORD dwCurrentLen = GetDataLen();
    // A zero-length message completes at once with no message object, and aData is not used.
    if (dwPduSize == 0) {
        QV_ASSERT(dwCurrentLen == 0);
        return RV_OK;
    }
    QV_ASSERT(dwCurrentLen < dwPduSize);

    // A worked case: a 5000-byte video message in 4096-byte chunks first returns
    // RV_ERROR_PARTIAL_DATA with 4096 bytes, then completes with the next 904 bytes.
    CDataPackage* piece = aData.DuplicatePackage();
    if (!piece)
        return RV_ERROR_OUT_OF_MEMORY;
    if (m_pData)
        m_pData->Append(piece);
    else
        m_pData = piece;
    // Each call adds the whole piece, so the caller must not pass more than one message's bytes.
    if (GetDataLen() < dwPduSize)
        return RV_ERROR_PARTIAL_DATA;

    CRtmpPduBase* pdu = nullptr;
    switch (m_header.GetObjectType()) {
    case RTMP_OBJECT_CHUNK_SIZE:
        pdu = new CRtmpChunkSize();
        break;
    case RTMP_OBJECT_BYTES_READ:
        pdu = new CRtmpByteRead();
        break;
    case RTMP_OBJECT_PING:
        pdu = new CRtmpPing();
        break;
    case RTMP_OBJECT_SERVER_BW:
        pdu = new CRtmpServerBandwidth();
        break;
    case RTMP_OBJECT_CLIENT_BW:
        pdu = new CRtmpClientBandwidth();
        break;
    case RTMP_OBJECT_FLEX_MESSAGE:
        pdu = new CRtmpInvoke(FALSE);
        break;
    case RTMP_OBJECT_INVOKE:
        pdu = new CRtmpInvoke(TRUE);
        break;
    case RTMP_OBJECT_NOTIFY:
        pdu = new CRtmpNotify();
        break;
    case RTMP_OBJECT_AUDIO:
    case RTMP_OBJECT_VIDEO:
        // The chain is left in m_pData for the caller to take through GetData.
        return RV_OK; // the payload is handed on as it is
    default:
        QV_LOG_WARN_THIS("CRtmpPacket::AddData, don't support the pdu, type ="
                         << static_cast<unsigned int>(m_header.GetObjectType()));
        // The chain is kept here until ResetData.
        return RV_ERROR_NOT_IMPLEMENTED;
    }
    // The message is stored before decoding and removed again below if decoding fails.
    m_pPdu = pdu;
    int rv;
    {
        // The stream is scoped so that it is gone before the chain it reads is destroyed.
        CFlashStream stream(*m_pData, FALSE);
        rv = pdu->Decode(stream);
    }
    if (RV_FAILED(rv)) {
        QV_LOG_WARN_THIS("CRtmpPacket::AddData, decode pdu wrong, rv=" << rv);
        m_pPdu = nullptr;
    }
    // After any decode attempt the payload is discarded, whether decoding succeeded or failed.
    m_pData->DestroyPackage();
    m_pData = nullptr;
    return rv;
}
