// CFlashStream: the typed reader and writer every Flash-family format (AMF,
// RTMP chunks and messages, FLV) goes through. It adds no buffering: each call
// reads from or writes to the CDataPackage in m_data. Made on the stack for one
// message by one thread and thrown away; not copyable, not reference counted.
#pragma once

#include <cstdint>

#include "core/base/base_types.h"
#include "core/base/data_package.h"

typedef uint8_t UI8;
typedef uint16_t UI16;
typedef uint32_t UI24; // only the low 24 bits travel
typedef uint32_t UI32;

class CFlashStream {
public:
    // A new single-level package with room for exactly aLength bytes, owned by
    // the stream. Senders size it from GetLength / GetEncodeLen and hand m_data on.
    explicit CFlashStream(unsigned int aLength);
    // aDuplicate != 0: reads go through an owned duplicate, the caller's read
    // position stays. aDuplicate == 0: m_data is aData itself (not owned), so
    // reads consume it and writes append to its first level.
    CFlashStream(CDataPackage& aData, unsigned char aDuplicate);
    ~CFlashStream();

    CFlashStream(const CFlashStream&) = delete;
    CFlashStream& operator=(const CFlashStream&) = delete;

    // Writers: 0, RV_ERROR_NOT_OPEN (nothing written) when the package lacks the
    // space or is missing, or RV_ERROR_PARTIAL_DATA from a chained package whose
    // first level is shorter. aNetOrder != 0 is big-endian, 0 little-endian.
    int PutUI8(UI8 aValue);
    int PutUI16(UI16 aValue, BOOL aNetOrder = TRUE);
    int PutUI24(UI24 aValue, BOOL aNetOrder = TRUE); // the high byte is dropped
    int PutUI32(UI32 aValue, BOOL aNetOrder = TRUE);
    int PutDouble(double aValue); // always big-endian IEEE 754 binary64
    int PutData(const BYTE* aData, UI32 aLength);

    // Readers: 0, or RV_ERROR_NOT_OPEN when fewer bytes are unread (nothing is
    // consumed and the output keeps its value).
    int GetUI8(UI8& aValue);
    int GetUI16(UI16& aValue, BOOL aNetOrder = TRUE);
    int GetUI24(UI24& aValue, BOOL aNetOrder = TRUE); // always big-endian; the flag is ignored
    int GetUI32(UI32& aValue, BOOL aNetOrder = TRUE);
    int GetDouble(double& aValue);
    int GetData(BYTE* aData, UI32 aLength);
    // Like GetData without advancing.
    int Peek(BYTE* aData, UI32 aLength);

    // aRead != 0: no unread byte left. aRead == 0: no write space left.
    // A stream without a package is always at its end.
    BOOL Eof(BOOL aRead = TRUE) const;
    // Unread bytes (0 without a package): decoders compare declared sizes with
    // it before allocating for them.
    DWORD GetRemaining() const { return m_data ? m_data->GetPackageLength() : 0; }

    // Nesting of objects and arrays being decoded from this stream, so that a
    // hostile nest cannot overflow the decoder's stack. EnterNested returns
    // FALSE (and does not count) when aMax levels are already open.
    BOOL EnterNested(unsigned int aMax) {
        if (m_depth >= aMax)
            return FALSE;
        ++m_depth;
        return TRUE;
    }
    void LeaveNested() {
        if (m_depth > 0)
            --m_depth;
    }

    CDataPackage* m_data = nullptr;

private:
    BYTE m_owned = FALSE;
    unsigned int m_depth = 0;
};
