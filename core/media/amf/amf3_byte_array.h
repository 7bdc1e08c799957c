// CAmf3ByteArray: the one AMF3 value the system carries, an AMF3 byte array
// behind the AMF0 AVM+ switch marker (17, then AMF3 marker 12, a U29 length and
// the bytes). Owns its buffer when it copied it. One thread.
#pragma once

#include "core/media/amf/amf_type.h"

class CAmf3ByteArray : public CAmfType {
public:
    // The largest length that reads back as positive: the reader sign-extends
    // the 29-bit field, so lengths from 2^27 would come back negative.
    static constexpr unsigned int kMaxLength = (1u << 27) - 1;

    CAmf3ByteArray();
    // aCopy != 0: the bytes are copied into a buffer of our own; otherwise they
    // are referred to and must outlive the value. A length above kMaxLength or
    // a null pointer gives an empty array.
    CAmf3ByteArray(const BYTE* aData, unsigned int aLength, unsigned char aCopy);
    ~CAmf3ByteArray() override;

    int Encode(CFlashStream& aStream) override;
    unsigned int GetEncodeLen() const override;
    // Reads marker 12 and an inline U29 length; a length beyond the unread
    // bytes fails with RV_ERROR_NOT_OPEN before any buffer is taken, an AMF3
    // reference (low bit clear) with RV_ERROR_NOT_IMPLEMENTED.
    int Decode(CFlashStream& aStream) override;

    const BYTE* GetData() const { return m_buf; }
    unsigned int GetLength() const { return m_length; }

    // U29 of aLength * 2 + 1 (the inline flag set), 1 to 4 bytes.
    static int WriteInt(CFlashStream& aStream, unsigned int aLength);
    // A U29, sign-extended from 29 bits, shifted right by one (the inline flag
    // dropped). aRaw, when given, receives the 29 bits as read.
    static int ReadInt(CFlashStream& aStream, int& aValue, unsigned int* aRaw = nullptr);
    static unsigned int U29Size(unsigned int aLength);

private:
    void Release();

    unsigned int m_length = 0;
    BYTE* m_buf = nullptr;
    unsigned char m_owned = FALSE;
};
