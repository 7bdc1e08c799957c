// CByteStreamT: a typed reader and writer over a CDataPackage, a CZKAutoBuf or a
// CNoMallocDataBlock, in little- or big-endian byte order. Made on the stack over
// a block the caller keeps alive, for one record; one thread. The first failed
// read and the first failed write are kept, later ones are skipped and logged,
// so a whole record is coded first and its result tested once (IsGood).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "core/base/auto_buf.h"
#include "core/base/base_types.h"
#include "core/base/data_package.h"
#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"

namespace qv_byte_order {

template <class T> T Swap(T aValue) {
    using U = std::make_unsigned_t<T>;
    U u = static_cast<U>(aValue);
    if constexpr (sizeof(T) == 2)
        u = __builtin_bswap16(u);
    else if constexpr (sizeof(T) == 4)
        u = __builtin_bswap32(u);
    else if constexpr (sizeof(T) == 8)
        u = __builtin_bswap64(u);
    return static_cast<T>(u);
}

template <std::endian Order, class T> T ToOrder(T aValue) {
    if constexpr (sizeof(T) == 1 || std::endian::native == Order)
        return aValue;
    else
        return Swap(aValue);
}

} // namespace qv_byte_order

// Least significant byte first. Convert is its own inverse.
class CLittleEndianConvertor {
public:
    template <class T> static T Convert(T aValue) {
        return qv_byte_order::ToOrder<std::endian::little>(aValue);
    }
};

// Most significant byte first (network order); a 64-bit value is its high
// 32 bits then its low 32 bits, each most significant first.
class CBigEndianConvertor {
public:
    template <class T> static T Convert(T aValue) { return qv_byte_order::ToOrder<std::endian::big>(aValue); }
};

template <class T>
concept ByteStreamInteger = std::is_integral_v<T> && !std::is_same_v<T, bool>;

template <class DataBlock, class ConvertorType> class CByteStreamT {
public:
    // A text holds fewer bytes than this (at most 32766).
    enum : DWORD { STRING_LEN_MAX = 32767 };

    explicit CByteStreamT(DataBlock& aBlock) : m_Block(aBlock) {}
    CByteStreamT(const CByteStreamT&) = delete;
    CByteStreamT& operator=(const CByteStreamT&) = delete;

    // Exactly aCount bytes from the block's read position, consumed. A short
    // read keeps the bytes it got in aDst and fails the read direction.
    CByteStreamT& Read(void* aDst, DWORD aCount) {
        if (m_ResultRead == RV_OK) {
            m_ResultRead = m_Block.Read(aDst, aCount, nullptr, TRUE);
            if (m_ResultRead == RV_OK)
                return *this;
        }
        QV_LOG_ERROR_THIS("CByteStreamT::Read, can't read. m_ResultRead=" << m_ResultRead);
        QV_ASSERT(FALSE);
        return *this;
    }

    // aCount bytes into the block. A short write leaves in the block what it took.
    CByteStreamT& Write(const void* aSrc, DWORD aCount) {
        if (m_ResultWrite == RV_OK) {
            m_ResultWrite = m_Block.Write(aSrc, aCount, nullptr);
            if (m_ResultWrite == RV_OK)
                return *this;
        }
        QV_LOG_ERROR_THIS("CByteStreamT::Write, can't write. m_ResultWrite=" << m_ResultWrite);
        return *this;
    }

    // A 16-bit byte count in the stream's order, then the bytes (no terminator).
    // A text of STRING_LEN_MAX bytes or more is refused whole with
    // RV_ERROR_UNEXPECTED: not even its count is written.
    CByteStreamT& WriteString(const char* aText, DWORD aLen) {
        const DWORD len = aLen;
        if (len >= STRING_LEN_MAX) {
            QV_ASSERT(len < STRING_LEN_MAX);
            QV_LOG_ERROR_THIS("CByteStreamT::WriteString, too long, len=" << len);
            FailWrite(RV_ERROR_UNEXPECTED);
            return *this;
        }
        if (len > 0 && !aText) {
            QV_ASSERT(aText);
            FailWrite(RV_ERROR_INVALID_ARG);
            return *this;
        }
        *this << static_cast<WORD>(len);
        if (len > 0)
            Write(aText, len);
        return *this;
    }

    CByteStreamT& operator<<(const std::string& aText) {
        const DWORD len = aText.size() > UINT32_MAX ? UINT32_MAX : static_cast<DWORD>(aText.size());
        return WriteString(aText.data(), len);
    }

    // A count and that many bytes. A count of STRING_LEN_MAX or more fails the
    // read direction with RV_ERROR_UNEXPECTED and leaves aText as it was; the
    // text's bytes are not consumed. After an earlier failure aText is emptied.
    CByteStreamT& operator>>(std::string& aText) {
        WORD len = 0;
        *this >> len;
        if (len >= STRING_LEN_MAX) {
            QV_ASSERT(len < STRING_LEN_MAX);
            QV_LOG_ERROR_THIS("CByteStreamT::operator>>CStringWrapper, too long, len=" << len);
            FailRead(RV_ERROR_UNEXPECTED);
            return *this;
        }
        aText.clear();
        if (len > 0) {
            aText.resize(len);
            Read(aText.data(), len);
        }
        return *this;
    }

    template <ByteStreamInteger T> CByteStreamT& operator<<(T aValue) {
        const T wire = ConvertorType::Convert(aValue);
        return Write(&wire, sizeof(wire));
    }

    // On a failed or skipped read aValue keeps its previous value.
    template <ByteStreamInteger T> CByteStreamT& operator>>(T& aValue) {
        T wire{};
        const BOOL wasGood = m_ResultRead == RV_OK;
        Read(&wire, sizeof(wire));
        if (wasGood && m_ResultRead == RV_OK)
            aValue = ConvertorType::Convert(wire);
        return *this;
    }

    bool IsGood() const { return m_ResultRead == RV_OK && m_ResultWrite == RV_OK; }
    // The first failure of each direction, 0 while none.
    int GetResultRead() const { return m_ResultRead; }
    int GetResultWrite() const { return m_ResultWrite; }

private:
    // The first failure is the one worth reporting; later ones do not replace it.
    void FailRead(int aResult) {
        if (m_ResultRead == RV_OK)
            m_ResultRead = aResult;
    }
    void FailWrite(int aResult) {
        if (m_ResultWrite == RV_OK)
            m_ResultWrite = aResult;
    }

    DataBlock& m_Block;
    int m_ResultRead = RV_OK;
    int m_ResultWrite = RV_OK;
};
