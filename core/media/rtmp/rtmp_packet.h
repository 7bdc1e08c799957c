// CRtmpPacket: gathers the payload of one RTMP message from the chunks of one
// chunk stream and, once complete, decodes it into a message object (protocol
// control, command, data) or keeps the raw payload (audio, video). Held by the
// chunk reader through CSmartPointer, one per chunk stream; used on the
// session's thread only (the count is locked all the same).
#pragma once

#include "core/base/data_package.h"
#include "core/base/mutex_wrapper.h"
#include "core/base/reference_control.h"
#include "core/base/smart_pointer.h"
#include "core/media/rtmp/rtmp_header.h"
#include "core/media/rtmp/rtmp_pdu.h"

class CRtmpPacket : public CReferenceControlT<CMutexWrapper> {
public:
    // aType is only checked against the header; the packet's type is the
    // header's. aPdu may be null (it normally is).
    CRtmpPacket(const CRtmpHeader& aHeader, RtmpObjectType aType, CRtmpPduBase* aPdu);
    ~CRtmpPacket() override;

    static CRtmpPacket* NewRtmpPacket(const CRtmpHeader& aHeader, RtmpObjectType aType);

    // Takes the header of a new message or chunk; the type of the message's
    // first chunk is kept until ResetData.
    void SetHeader(const CRtmpHeader& aHeader);
    // Adds one chunk's payload without copying (its storage is shared):
    // RV_ERROR_PARTIAL_DATA while the message is short; on completion 0 with
    // the decoded message in GetPdu (none for audio and video, whose payload
    // stays in GetData), RV_ERROR_NOT_IMPLEMENTED for a type not handled
    // (payload kept until ResetData) or the decode failure (no message left).
    int AddData(CDataPackage& aData);
    DWORD GetDataLen() const { return m_pData ? m_pData->GetPackageLength() : 0; }
    // Drops the message object and the payload; the header copy stays.
    void ResetData();

    CRtmpHeader& GetHeader() { return m_header; }
    const CRtmpHeader& GetHeader() const { return m_header; }
    CRtmpPduBase* GetPdu() const { return m_pPdu.Get(); }
    // The gathered payload (audio and video after completion); may be null.
    CDataPackage* GetData() const { return m_pData; }
    HeaderType GetFirstHeaderType() const { return m_firstHeaderType; }

private:
    CRtmpHeader m_header;
    CSmartPointer<CRtmpPduBase> m_pPdu;
    CDataPackage* m_pData = nullptr; // owned chain of duplicated levels
    HeaderType m_firstHeaderType = HEADER_TYPE_NONE;
};
