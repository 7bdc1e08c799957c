/*
 * Implements the two byte blocks behind the typed byte stream. CZKAutoBuf appends into one
 * C-allocated array, growing it with realloc, and hands out copies of the bytes between its read
 * and write offsets as a string or a new package. CNoMallocDataBlock keeps separate read and write
 * cursors over a fixed caller range. It clamps each copy to what is left before the end and
 * reports a short transfer as RV_ERROR_PARTIAL_DATA.
 */
#include "core/base/auto_buf.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/base/data_package.h"
#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"

// When malloc fails the capacity is 0, so the first Write takes the growth path, where realloc of
// a null pointer allocates a fresh block.
CZKAutoBuf::CZKAutoBuf() : m_pData(static_cast<char*>(std::malloc(INITIAL_CAPACITY))) {
    m_nCapacity = m_pData ? static_cast<DWORD>(INITIAL_CAPACITY) : 0;
}

CZKAutoBuf::~CZKAutoBuf() {
    std::free(m_pData);
}

int CZKAutoBuf::Write(const void* aSrc, DWORD aCount, DWORD* aWritten) {
    if (aWritten)
        *aWritten = 0;
    if (aCount == 0)
        return RV_OK;
    QV_ASSERT_RETURN(aSrc, RV_ERROR_INVALID_ARG);

    // In 64 bits: offset + count and the grown capacity must not wrap into a
    // small buffer that the copy would then overrun.
    const uint64_t needed = uint64_t{m_nWriteOffset} + aCount;
    if (needed > m_nCapacity) {
        // Growth adds max(aCount, GROW_STEP) to the capacity, which always covers the write
        // because the offset never exceeds the capacity. Example: with capacity 1024 and offset
        // 1000, a 100-byte write needs 1100, so the buffer grows to 1024 + 1024 = 2048; a
        // 5000-byte write into an empty buffer grows it to 1024 + 5000 = 6024.
        const uint64_t grown = uint64_t{m_nCapacity} + std::max<uint64_t>(aCount, GROW_STEP);
        if (grown > UINT32_MAX) {
            QV_LOG_ERROR_THIS("CZKAutoBuf::Write, too large, capacity=" << m_nCapacity
                                                                        << " count=" << aCount);
            return RV_ERROR_OUT_OF_MEMORY;
        }
        // The result goes to a local first: on failure realloc leaves the old block in place, and
        // m_pData still owns it with the offsets unchanged.
        char* data = static_cast<char*>(std::realloc(m_pData, static_cast<size_t>(grown)));
        if (!data) {
            QV_LOG_ERROR_THIS("CZKAutoBuf::Write, realloc failed, size=" << grown);
            return RV_ERROR_OUT_OF_MEMORY;
        }
        m_pData = data;
        m_nCapacity = static_cast<DWORD>(grown);
    }
    std::memcpy(m_pData + m_nWriteOffset, aSrc, aCount);
    m_nWriteOffset += aCount;
    if (aWritten)
        *aWritten = aCount;
    return RV_OK;
}

int CZKAutoBuf::Read(void* aDst, DWORD aCount, DWORD* aRead, BYTE aAdvance) {
    QV_ASSERT(FALSE);
    if (aRead)
        *aRead = 0;
    return RV_ERROR_NOT_IMPLEMENTED;
}

CDataPackage* CZKAutoBuf::Change2Package() const {
    QV_ASSERT_RETURN(m_nWriteOffset >= m_nReadOffset, nullptr);
    const DWORD len = m_nWriteOffset - m_nReadOffset;
    if (len == 0)
        return nullptr;
    // nothrow new turns an allocation failure into a null return instead of an exception.
    CDataPackage* pkg = new (std::nothrow) CDataPackage(len, nullptr, CDataPackage::DUPLICATED, 0);
    if (!pkg)
        return nullptr;
    if (RV_FAILED(pkg->Write(m_pData + m_nReadOffset, len))) {
        pkg->DestroyPackage(); // the block could not be made; logged there
        return nullptr;
    }
    return pkg;
}

std::string CZKAutoBuf::Change2String() const {
    QV_ASSERT_RETURN(m_nWriteOffset >= m_nReadOffset, std::string());
    return std::string(m_pData + m_nReadOffset, m_nWriteOffset - m_nReadOffset);
}

// ---- CNoMallocDataBlock --------------------------------------------------------

CNoMallocDataBlock::CNoMallocDataBlock(void* aData, DWORD aLength)
    : m_begin(static_cast<char*>(aData)), m_end(m_begin ? m_begin + aLength : nullptr),
      m_currentRead(m_begin), m_currentWrite(m_begin) {
    QV_ASSERT(m_begin);
}

int CNoMallocDataBlock::Read(void* aDst, DWORD aCount, DWORD* aRead, BYTE aAdvance) {
    if (aRead)
        *aRead = 0;
    QV_ASSERT_RETURN(aDst, RV_ERROR_INVALID_ARG);
    QV_ASSERT_RETURN(m_currentRead, RV_ERROR_NOT_INITIALIZED);
    QV_ASSERT(m_currentRead <= m_end);
    // Reads stop at the end of the memory, not at the write cursor. Example: over 8 bytes, a
    // 10-byte request copies 8 bytes and returns RV_ERROR_PARTIAL_DATA.
    const DWORD n = std::min(aCount, static_cast<DWORD>(m_end - m_currentRead));
    if (n > 0)
        std::memcpy(aDst, m_currentRead, n);
    if (aAdvance)
        m_currentRead += n;
    if (aRead)
        *aRead = n;
    return n == aCount ? RV_OK : RV_ERROR_PARTIAL_DATA;
}

int CNoMallocDataBlock::Write(const void* aSrc, DWORD aCount, DWORD* aWritten) {
    if (aWritten)
        *aWritten = 0;
    QV_ASSERT_RETURN(aSrc, RV_ERROR_INVALID_ARG);
    QV_ASSERT_RETURN(m_currentWrite, RV_ERROR_NOT_INITIALIZED);
    QV_ASSERT(m_currentWrite <= m_end);
    const DWORD n = std::min(aCount, static_cast<DWORD>(m_end - m_currentWrite));
    if (n > 0)
        std::memcpy(m_currentWrite, aSrc, n);
    m_currentWrite += n;
    if (aWritten)
        *aWritten = n;
    return n == aCount ? RV_OK : RV_ERROR_PARTIAL_DATA;
}
