/*
 * Implements CFlashStream's typed reads and writes over a CDataPackage, converting between host
 * and wire byte order. Each Put checks the package's free space and each Get checks its unread
 * length before touching it. A request that doesn't fit fails with RV_ERROR_NOT_OPEN and moves
 * nothing. The stream either owns its package (a new one, or a duplicate of the caller's) and
 * destroys it in the destructor, or borrows the caller's package and consumes it directly.
 */
#include "core/media/amf/flash_stream.h"

#include <bit>
#include <cstring>
#include <new>

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"

namespace {

// Converts between host order and the requested wire order. The swap works both ways, so readers
// use it too. For example, 258 (0x0102) on a little-endian host with big-endian requested is
// swapped so that it goes out as 01 02.
template <class T> T FromHost(T aValue, BOOL aBigEndian) {
    const bool swap =
        aBigEndian ? std::endian::native != std::endian::big : std::endian::native != std::endian::little;
    if (!swap)
        return aValue;
    // Chosen at compile time by size; this file calls it only with UI16, UI32 and uint64_t.
    if constexpr (sizeof(T) == 2)
        return static_cast<T>(__builtin_bswap16(aValue));
    else if constexpr (sizeof(T) == 4)
        return static_cast<T>(__builtin_bswap32(aValue));
    else
        return static_cast<T>(__builtin_bswap64(aValue));
}

} // namespace

CFlashStream::CFlashStream(unsigned int aLength) {
    // A level of our own, marked as a heap level so DestroyPackage frees it. A
    // duplicate of a fresh package would have no write space: its free bytes
    // belong to the original.
    m_data = new (std::nothrow) CDataPackage(aLength, nullptr, CDataPackage::DUPLICATED);
    // Owned only when the allocation succeeded; the destructor checks both the flag and the
    // pointer.
    m_owned = m_data != nullptr;
    // The package may exist with less space than asked for; this is only logged, and later Puts
    // then fail their space checks.
    if (m_data && m_data->GetPackageSpace() < aLength) {
        QV_LOG_ERROR_THIS("CFlashStream, no memory for len=" << aLength);
    }
}

CFlashStream::CFlashStream(CDataPackage& aData, unsigned char aDuplicate) {
    if (aDuplicate) {
        // A duplicate reads on its own, so the caller's package keeps its read position; ownership
        // follows whether the duplicate was made.
        m_data = aData.DuplicatePackage();
        m_owned = m_data != nullptr;
    } else {
        m_data = &aData;
    }
}

CFlashStream::~CFlashStream() {
    // A borrowed package is left to the caller.
    if (m_owned && m_data)
        m_data->DestroyPackage();
}

int CFlashStream::PutUI8(UI8 aValue) {
    // Space is checked before writing, so a refused Put leaves the package unchanged.
    QV_ASSERT_RETURN(m_data && m_data->GetPackageSpace() >= sizeof(UI8), RV_ERROR_NOT_OPEN);
    return m_data->Write(&aValue, 1);
}

int CFlashStream::PutUI16(UI16 aValue, BOOL aNetOrder) {
    QV_ASSERT_RETURN(m_data && m_data->GetPackageSpace() >= sizeof(UI16), RV_ERROR_NOT_OPEN);
    const UI16 wire = FromHost(aValue, aNetOrder);
    return m_data->Write(&wire, sizeof(wire));
}

int CFlashStream::PutUI24(UI24 aValue, BOOL aNetOrder) {
    // Checks 3 bytes, not sizeof(UI24), which is 4.
    QV_ASSERT_RETURN(m_data && m_data->GetPackageSpace() >= 3, RV_ERROR_NOT_OPEN);
    BYTE wire[3];
    // Bytes are built by shifting, so the result doesn't depend on host order; the top byte never
    // goes out, and 0xAB010203 big-endian writes 01 02 03.
    if (aNetOrder) {
        wire[0] = static_cast<BYTE>(aValue >> 16);
        wire[1] = static_cast<BYTE>(aValue >> 8);
        wire[2] = static_cast<BYTE>(aValue);
    } else {
        wire[0] = static_cast<BYTE>(aValue);
        wire[1] = static_cast<BYTE>(aValue >> 8);
        wire[2] = static_cast<BYTE>(aValue >> 16);
    }
    return m_data->Write(wire, 3);
}

int CFlashStream::PutUI32(UI32 aValue, BOOL aNetOrder) {
    QV_ASSERT_RETURN(m_data && m_data->GetPackageSpace() >= sizeof(UI32), RV_ERROR_NOT_OPEN);
    const UI32 wire = FromHost(aValue, aNetOrder);
    return m_data->Write(&wire, sizeof(wire));
}

int CFlashStream::PutDouble(double aValue) {
    QV_ASSERT_RETURN(m_data && m_data->GetPackageSpace() >= 8, RV_ERROR_NOT_OPEN);
    // The bit pattern is taken with bit_cast and always sent big-endian, whatever the host order.
    const uint64_t wire = FromHost(std::bit_cast<uint64_t>(aValue), TRUE);
    return m_data->Write(&wire, sizeof(wire));
}

int CFlashStream::PutData(const BYTE* aData, UI32 aLength) {
    const UI32 len = aLength;
    QV_ASSERT_RETURN(m_data && m_data->GetPackageSpace() >= len, RV_ERROR_NOT_OPEN);
    // Returns before the null-data check, so a zero-length PutData succeeds even with no buffer.
    if (len == 0)
        return RV_OK;
    QV_ASSERT_RETURN(aData, RV_ERROR_INVALID_ARG);
    return m_data->Write(aData, len);
}

int CFlashStream::GetUI8(UI8& aValue) {
    // Readers check unread bytes (GetPackageLength) where writers check free space
    // (GetPackageSpace).
    QV_ASSERT_RETURN(m_data && m_data->GetPackageLength() >= sizeof(UI8), RV_ERROR_NOT_OPEN);
    return m_data->Read(&aValue, 1);
}

int CFlashStream::GetUI16(UI16& aValue, BOOL aNetOrder) {
    QV_ASSERT_RETURN(m_data && m_data->GetPackageLength() >= sizeof(UI16), RV_ERROR_NOT_OPEN);
    UI16 wire = 0;
    const int rv = m_data->Read(&wire, sizeof(wire));
    // aValue is assigned only after a successful read, so on failure it keeps its old value.
    if (RV_SUCCEEDED(rv))
        aValue = FromHost(wire, aNetOrder);
    return rv;
}

int CFlashStream::GetUI24(UI24& aValue, BOOL /*aNetOrder*/) {
    QV_ASSERT_RETURN(m_data && m_data->GetPackageLength() >= 3, RV_ERROR_NOT_OPEN);
    BYTE wire[3];
    const int rv = m_data->Read(wire, 3);
    if (RV_SUCCEEDED(rv))
        aValue = (UI24{wire[0]} << 16) | (UI24{wire[1]} << 8) | wire[2];
    return rv;
}

int CFlashStream::GetUI32(UI32& aValue, BOOL aNetOrder) {
    QV_ASSERT_RETURN(m_data && m_data->GetPackageLength() >= sizeof(UI32), RV_ERROR_NOT_OPEN);
    UI32 wire = 0;
    const int rv = m_data->Read(&wire, sizeof(wire));
    if (RV_SUCCEEDED(rv))
        aValue = FromHost(wire, aNetOrder);
    return rv;
}

int CFlashStream::GetDouble(double& aValue) {
    QV_ASSERT_RETURN(m_data && m_data->GetPackageLength() >= 8, RV_ERROR_NOT_OPEN);
    uint64_t wire = 0;
    const int rv = m_data->Read(&wire, sizeof(wire));
    if (RV_SUCCEEDED(rv))
        aValue = std::bit_cast<double>(FromHost(wire, TRUE));
    return rv;
}

int CFlashStream::GetData(BYTE* aData, UI32 aLength) {
    const UI32 len = aLength;
    QV_ASSERT_RETURN(m_data && m_data->GetPackageLength() >= len, RV_ERROR_NOT_OPEN);
    // A zero-length read returns before any call into the package.
    if (len == 0)
        return RV_OK;
    return m_data->Read(aData, len);
}

int CFlashStream::Peek(BYTE* aData, UI32 aLength) {
    const UI32 len = aLength;
    QV_ASSERT_RETURN(m_data && m_data->GetPackageLength() >= len, RV_ERROR_NOT_OPEN);
    if (len == 0)
        return RV_OK;
    return m_data->Peek(aData, len);
}

BOOL CFlashStream::Eof(BOOL aRead) const {
    if (!m_data)
        return TRUE;
    // aRead chooses between the read end (no unread bytes) and the write end (no free space).
    return aRead ? m_data->GetPackageLength() == 0 : m_data->GetPackageSpace() == 0;
}
