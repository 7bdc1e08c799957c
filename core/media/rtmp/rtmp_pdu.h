// RTMP message bodies: CRtmpPduBase and the protocol control messages (set
// chunk size, acknowledgement, user control, window acknowledgement size, set
// peer bandwidth). Commands and data messages are in rtmp_invoke.h. Messages
// are reference counted without a lock: they live on the session's thread.
#pragma once

#include "core/base/base_types.h"
#include "core/base/mutex_wrapper.h"
#include "core/base/reference_control.h"
#include "core/media/amf/flash_stream.h"
#include "core/media/rtmp/rtmp_header.h"

class CRtmpPduBase : public CReferenceControlT<CSingleThreadMutexWrapper> {
public:
    ~CRtmpPduBase() override = default;
    virtual int Encode(CFlashStream& aStream) = 0;
    virtual int Decode(CFlashStream& aStream) = 0;
    // The body's exact encoded length.
    virtual unsigned int GetLength() const = 0;
    virtual BYTE GetType() const = 0;
};

// A message whose body is one big-endian u32.
template <BYTE Type> class CRtmpU32PduT : public CRtmpPduBase {
public:
    CRtmpU32PduT() = default;
    explicit CRtmpU32PduT(unsigned int aValue) : m_value(aValue) {}
    int Encode(CFlashStream& aStream) override { return aStream.PutUI32(m_value); }
    int Decode(CFlashStream& aStream) override { return aStream.GetUI32(m_value); }
    unsigned int GetLength() const override { return 4; }
    BYTE GetType() const override { return Type; }
    unsigned int GetValue() const { return m_value; }

protected:
    unsigned int m_value = 0;
};

// Set Chunk Size (1). Bit 31 is reserved and must be clear; a receiver takes
// only values in 1..kMaxChunkSize (IsValid).
class CRtmpChunkSize : public CRtmpU32PduT<RTMP_OBJECT_CHUNK_SIZE> {
public:
    // No message can be longer than 0xFFFFFF bytes, so no larger chunk is useful.
    static constexpr unsigned int kMaxChunkSize = 0xFFFFFF;
    using CRtmpU32PduT::CRtmpU32PduT;
    static BOOL IsValid(unsigned int aSize) { return aSize >= 1 && aSize <= kMaxChunkSize; }
};

// Acknowledgement (3): the sequence number is the byte count received so far.
class CRtmpByteRead : public CRtmpU32PduT<RTMP_OBJECT_BYTES_READ> {
public:
    using CRtmpU32PduT::CRtmpU32PduT;
};

// Window Acknowledgement Size (5).
class CRtmpServerBandwidth : public CRtmpU32PduT<RTMP_OBJECT_SERVER_BW> {
public:
    using CRtmpU32PduT::CRtmpU32PduT;
};

// Set Peer Bandwidth (6): window size and limit type (0 hard, 1 soft, 2 dynamic).
class CRtmpClientBandwidth : public CRtmpPduBase {
public:
    CRtmpClientBandwidth() = default;
    CRtmpClientBandwidth(unsigned int aWindow, unsigned char aLimitType)
        : m_window(aWindow), m_limit(aLimitType) {}
    int Encode(CFlashStream& aStream) override;
    int Decode(CFlashStream& aStream) override;
    unsigned int GetLength() const override { return 5; }
    BYTE GetType() const override { return RTMP_OBJECT_CLIENT_BW; }
    unsigned int GetWindow() const { return m_window; }
    unsigned char GetLimitType() const { return m_limit; }

private:
    unsigned int m_window = 0;
    unsigned char m_limit = 0;
};

// User Control (4): an event type and up to three parameters; an absent
// optional parameter is 0xFFFFFFFF and is not written.
class CRtmpPing : public CRtmpPduBase {
public:
    enum : unsigned short {
        STREAM_BEGIN = 0,
        STREAM_EOF = 1,
        STREAM_DRY = 2,
        SET_BUFFER_LENGTH = 3,
        STREAM_IS_RECORDED = 4,
        PING_REQUEST = 6,
        PING_RESPONSE = 7,
    };
    static constexpr unsigned int kAbsent = 0xFFFFFFFF;

    CRtmpPing() = default;
    CRtmpPing(unsigned short aEvent, unsigned int aParam1, unsigned int aParam2 = kAbsent,
              unsigned int aParam3 = kAbsent)
        : m_event(aEvent), m_param1(aParam1), m_param2(aParam2), m_param3(aParam3) {}
    int Encode(CFlashStream& aStream) override;
    // Event and first parameter; the optional ones only when bytes remain.
    int Decode(CFlashStream& aStream) override;
    unsigned int GetLength() const override;
    BYTE GetType() const override { return RTMP_OBJECT_PING; }
    unsigned short GetEvent() const { return m_event; }
    unsigned int GetParam1() const { return m_param1; }
    unsigned int GetParam2() const { return m_param2; }
    unsigned int GetParam3() const { return m_param3; }

private:
    unsigned short m_event = 0;
    unsigned int m_param1 = 0;
    unsigned int m_param2 = kAbsent;
    unsigned int m_param3 = kAbsent;
};
