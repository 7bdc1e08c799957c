#include "core/base/data_package.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/slab_memory.h"

// Spelled out so that failed assertions read as the flag test they make.
#define OS_BIT_ENABLED(dw, bit) (((dw) & (bit)) != 0)
#define OS_BIT_DISABLED(dw, bit) (((dw) & (bit)) == 0)

namespace {

DWORD ClampToDword(uint64_t aValue) {
    return aValue > UINT32_MAX ? UINT32_MAX : static_cast<DWORD>(aValue);
}

} // namespace

CDataPackage::CDataPackage(DWORD aSize, const void* aData, DWORD aFlag, DWORD aWritten) {
    BOOL wraps = aData && OS_BIT_DISABLED(aFlag, ALLOC_BLOCK);
    if (wraps) {
        // Wrapped memory is the caller's; the level may write into its free
        // part, as the caller asked by giving space beyond aWritten.
        m_pBeginPtr = static_cast<char*>(const_cast<void*>(aData));
        m_pReadPtr = m_pWritePtr = m_pBeginPtr;
        m_pEndPtr = m_pBeginPtr + aSize;
    } else if (aSize > 0) {
        InitWithNewBlock(aSize);
        // A caller that passes data together with ALLOC_BLOCK and a written
        // count wants those bytes in the new block; marking them present
        // without copying would hand out uninitialised memory.
        if (aData && aWritten > 0 && m_pBeginPtr)
            std::memcpy(m_pBeginPtr, aData, std::min(aWritten, aSize));
    }
    // DONT_DELETE follows what the level really is, whatever the caller passed.
    m_Flag = aFlag & ~kCtorClearedFlags & ~static_cast<DWORD>(DONT_DELETE);
    if (wraps)
        m_Flag |= DONT_DELETE;
    if (aWritten > 0)
        AdvanceTopLevelWritePtr(aWritten);
}

CDataPackage::CDataPackage(CBlobData* aBlock, DWORD aFlag) {
    QV_ASSERT(OS_BIT_DISABLED(aFlag, CDataPackage::DONT_DELETE));
    QV_ASSERT(aBlock);
    if (aBlock) {
        m_pDataBlock = aBlock;
        m_pBeginPtr = m_pReadPtr = m_pWritePtr = aBlock->GetDataPtr();
        m_pEndPtr = m_pBeginPtr + aBlock->GetSize();
    }
    m_Flag = aFlag & ~kCtorClearedFlags & ~static_cast<DWORD>(DONT_DELETE);
}

CDataPackage::~CDataPackage() = default;

void* CDataPackage::operator new(size_t aBytes) {
    void* level = qv_slab::Allocate(aBytes);
    if (!level)
        throw std::bad_alloc();
    return level;
}

void* CDataPackage::operator new(size_t aBytes, const std::nothrow_t&) noexcept {
    return qv_slab::Allocate(aBytes);
}

void CDataPackage::operator delete(void* aLevel) noexcept {
    qv_slab::Free(aLevel);
}

void CDataPackage::InitWithNewBlock(DWORD aSize) {
    CBlobData* db = nullptr;
    if (RV_FAILED(CBlobData::CreateBlobData(db, aSize, nullptr)))
        return; // stays an empty level; CreateBlobData has logged why
    m_pDataBlock = db;
    db->ReleaseReference(); // the smart pointer now holds the one reference
    m_pBeginPtr = m_pReadPtr = m_pWritePtr = db->GetDataPtr();
    m_pEndPtr = m_pBeginPtr + aSize;
}

// ---- this level --------------------------------------------------------------

void CDataPackage::CopyLong(char* aDst, const char* aSrc, DWORD aCount) {
    std::memcpy(aDst, aSrc, aCount);
}

void CDataPackage::ReportLengthBroken() {
    QV_ASSERT_LOG_("m_pWritePtr >= m_pReadPtr");
}

DWORD CDataPackage::GetTopLevelSpace() const {
    QV_ASSERT(m_pEndPtr >= m_pWritePtr);
    return static_cast<DWORD>(m_pEndPtr - m_pWritePtr);
}

char* CDataPackage::GetTopLevelReadPtr() const {
    QV_ASSERT(OS_BIT_DISABLED(m_Flag, READ_LOCKED));
    return m_pReadPtr;
}

char* CDataPackage::GetTopLevelWritePtr() const {
    QV_ASSERT(OS_BIT_DISABLED(m_Flag, WRITE_LOCKED));
    return m_pWritePtr;
}

int CDataPackage::AdvanceTopLevelReadPtr(DWORD aStep) {
    QV_ASSERT(OS_BIT_DISABLED(m_Flag, READ_LOCKED));
    QV_ASSERT_RETURN(static_cast<DWORD>(m_pWritePtr - m_pReadPtr) >= aStep, RV_ERROR_INVALID_STATE);
    m_pReadPtr += aStep;
    return RV_OK;
}

int CDataPackage::AdvanceTopLevelWritePtr(DWORD aStep) {
    QV_ASSERT(OS_BIT_DISABLED(m_Flag, WRITE_LOCKED));
    QV_ASSERT_RETURN(static_cast<DWORD>(m_pEndPtr - m_pWritePtr) >= aStep, RV_ERROR_INVALID_STATE);
    m_pWritePtr += aStep;
    return RV_OK;
}

int CDataPackage::Write(const void* aSrc, DWORD aCount, DWORD* aWritten) {
    QV_ASSERT(OS_BIT_DISABLED(m_Flag, WRITE_LOCKED));
    const DWORD space = GetTopLevelSpace();
    const DWORD n = std::min(space, aCount);
    if (aSrc && n > 0)
        std::memcpy(m_pWritePtr, aSrc, n);
    m_pWritePtr += n;
    if (aWritten)
        *aWritten = n;
    if (n == aCount)
        return RV_OK;
    QV_ASSERT(m_pWritePtr == m_pEndPtr);
    return RV_ERROR_PARTIAL_DATA;
}

// ---- the chain ---------------------------------------------------------------

DWORD CDataPackage::GetPackageLength() const {
    uint64_t total = 0;
    for (const CDataPackage* p = this; p; p = p->m_pNext)
        total += p->GetTopLevelLength();
    return ClampToDword(total);
}

DWORD CDataPackage::GetPackageSpace() const {
    uint64_t total = 0;
    for (const CDataPackage* p = this; p; p = p->m_pNext)
        total += p->GetTopLevelSpace();
    return ClampToDword(total);
}

int CDataPackage::ReadChain(void* aDst, DWORD aCount, DWORD* aRead, BYTE aAdvance) {
    if (aCount == 0) {
        if (aRead)
            *aRead = 0;
        return RV_OK;
    }
    char* dst = static_cast<char*>(aDst);
    DWORD total = 0;
    for (CDataPackage* pMbMove = this; pMbMove; pMbMove = pMbMove->m_pNext) {
        QV_ASSERT(OS_BIT_DISABLED(pMbMove->m_Flag, READ_LOCKED));
        QV_ASSERT(pMbMove->m_pWritePtr >= pMbMove->m_pReadPtr);
        const DWORD n =
            std::min(static_cast<DWORD>(pMbMove->m_pWritePtr - pMbMove->m_pReadPtr), aCount - total);
        if (dst && n > 0)
            std::memcpy(dst + total, pMbMove->m_pReadPtr, n);
        if (aAdvance) {
            pMbMove->m_pReadPtr += n;
            QV_ASSERT(pMbMove->m_pReadPtr <= pMbMove->m_pWritePtr);
        }
        total += n;
        if (total == aCount) {
            if (aRead)
                *aRead = total;
            return RV_OK;
        }
    }
    if (aRead)
        *aRead = total;
    return RV_ERROR_PARTIAL_DATA;
}

int CDataPackage::AdvancePackageReadPtr(DWORD aCount, DWORD* aDone) {
    return Read(nullptr, aCount, aDone, TRUE);
}

DWORD CDataPackage::CopyOut(const CDataPackage* aStart, char* aDst, DWORD aCount) {
    DWORD total = 0;
    for (const CDataPackage* p = aStart; p && total < aCount; p = p->m_pNext) {
        const DWORD n = std::min(p->GetTopLevelLength(), aCount - total);
        if (aDst && n > 0)
            std::memcpy(aDst + total, p->m_pReadPtr, n);
        total += n;
    }
    return total;
}

int CDataPackage::PeekChain(void* aDst, DWORD aCount, DWORD aOffset, DWORD* aRead) const {
    QV_ASSERT(OS_BIT_DISABLED(m_Flag, READ_LOCKED));
    QV_ASSERT(m_pWritePtr >= m_pReadPtr);
    // Walk (never recurse) to the level holding the offset: chains of received
    // data run to hundreds of thousands of levels.
    const CDataPackage* level = this;
    DWORD offset = aOffset;
    DWORD len = level->GetTopLevelLength();
    while (offset >= len) {
        offset -= len;
        level = level->m_pNext;
        if (!level) {
            if (aRead)
                *aRead = 0;
            return RV_ERROR_PARTIAL_DATA;
        }
        len = level->GetTopLevelLength();
    }
    char* dst = static_cast<char*>(aDst);
    const DWORD here = std::min(len - offset, aCount);
    if (dst && here > 0)
        std::memcpy(dst, level->m_pReadPtr + offset, here);
    DWORD total = here;
    if (total < aCount)
        total += CopyOut(level->m_pNext, dst ? dst + here : nullptr, aCount - here);
    if (aRead)
        *aRead = total;
    return total == aCount ? RV_OK : RV_ERROR_PARTIAL_DATA;
}

int CDataPackage::Update(const void* aSrc, DWORD aCount, DWORD dwOffset) {
    QV_ASSERT_RETURN(aCount > 0 && aSrc, RV_ERROR_INVALID_ARG);
    // Summed in 64 bits: a huge offset must not wrap into a small range.
    QV_ASSERT_RETURN(GetPackageLength() >= (uint64_t{aCount} + dwOffset), RV_ERROR_INVALID_ARG);

    const char* src = static_cast<const char*>(aSrc);
    CDataPackage* level = this;
    DWORD offset = dwOffset;
    while (offset >= level->GetTopLevelLength()) {
        offset -= level->GetTopLevelLength();
        level = level->m_pNext;
    }
    DWORD done = 0;
    while (done < aCount) {
        QV_ASSERT_RETURN(level, RV_ERROR_UNEXPECTED); // unreachable after the length check
        const DWORD n = std::min(level->GetTopLevelLength() - offset, aCount - done);
        if (n > 0)
            std::memcpy(level->m_pReadPtr + offset, src + done, n);
        done += n;
        offset = 0;
        level = level->m_pNext;
    }
    return RV_OK;
}

int CDataPackage::AdvancePackageWritePtr(DWORD aCount, DWORD* aDone) {
    QV_ASSERT(OS_BIT_DISABLED(m_Flag, WRITE_LOCKED));
    DWORD dwNeedWrite = aCount; // still to be marked written
    if (aCount == 0) {
        QV_ASSERT(aCount > dwNeedWrite);
        if (aDone)
            *aDone = 0;
        return RV_ERROR_PARTIAL_DATA;
    }
    for (CDataPackage* pCurrent = this; pCurrent; pCurrent = pCurrent->m_pNext) {
        if (pCurrent->m_pBeginPtr != pCurrent->m_pReadPtr) {
            QV_ASSERT(pCurrent->m_pBeginPtr == pCurrent->m_pReadPtr);
            QV_LOG_ERROR_THIS("CDataPackage::AdvancePackageWritePtr, can't advance. m_pBeginPtr="
                              << static_cast<const void*>(pCurrent->m_pBeginPtr)
                              << " m_pReadPtr=" << static_cast<const void*>(pCurrent->m_pReadPtr));
            if (aDone)
                *aDone = aCount - dwNeedWrite;
            return RV_ERROR_PARTIAL_DATA;
        }
        const DWORD space = pCurrent->GetTopLevelSpace();
        if (space >= dwNeedWrite) {
            pCurrent->m_pWritePtr += dwNeedWrite;
            if (aDone)
                *aDone = aCount;
            return RV_OK;
        }
        pCurrent->m_pWritePtr += space;
        dwNeedWrite -= space;
    }
    QV_ASSERT(aCount > dwNeedWrite);
    if (aDone)
        *aDone = aCount - dwNeedWrite;
    return RV_ERROR_PARTIAL_DATA;
}

void CDataPackage::Append(CDataPackage* aMb) {
    if (!aMb)
        return;
    CDataPackage* pMbMove = this;
    for (;;) {
        QV_ASSERT_RETURN_VOID(aMb != pMbMove);
        if (!pMbMove->m_pNext)
            break;
        pMbMove = pMbMove->m_pNext;
    }
    // A ring also closes when our last level already sits in aMb's chain
    // (b.Append(a) after a.Append(b)); every later walk would never end.
    for (const CDataPackage* pOther = aMb; pOther; pOther = pOther->m_pNext)
        QV_ASSERT_RETURN_VOID(pOther != pMbMove);
    pMbMove->m_pNext = aMb;
}

CDataPackage* CDataPackage::DuplicateTopLevel() const {
    CDataPackage* dup = new (std::nothrow) CDataPackage();
    if (!dup) {
        QV_LOG_ERROR_THIS("CDataPackage::DuplicateTopLevel, out of memory");
        return nullptr;
    }
    if (OS_BIT_ENABLED(m_Flag, DONT_DELETE))
        QV_ASSERT(!m_pDataBlock);

    if (m_pDataBlock) {
        dup->m_pDataBlock = m_pDataBlock;
        dup->m_pBeginPtr = m_pBeginPtr;
        // The bytes past our write pointer are this level's free space; a
        // copy that could write there would overwrite what this level writes.
        dup->m_pEndPtr = m_pWritePtr;
    } else if (m_pBeginPtr && m_pEndPtr > m_pBeginPtr) {
        // Wrapped memory may go away once the call returns: copy all of it.
        const DWORD size = static_cast<DWORD>(m_pEndPtr - m_pBeginPtr);
        CBlobData* db = nullptr;
        if (RV_FAILED(CBlobData::CreateBlobData(db, size, m_pBeginPtr))) {
            delete dup;
            return nullptr;
        }
        dup->m_pDataBlock = db;
        db->ReleaseReference();
        dup->m_pBeginPtr = db->GetDataPtr();
        dup->m_pEndPtr = dup->m_pBeginPtr + size;
    } else {
        dup->m_Flag = DUPLICATED | (m_Flag & (READ_LOCKED | WRITE_LOCKED));
        return dup; // an empty level duplicates to an empty level
    }
    dup->m_pReadPtr = dup->m_pBeginPtr + (m_pReadPtr - m_pBeginPtr);
    dup->m_pWritePtr = dup->m_pBeginPtr + (m_pWritePtr - m_pBeginPtr);
    if (m_pSaveReadPtr)
        dup->m_pSaveReadPtr = dup->m_pBeginPtr + (m_pSaveReadPtr - m_pBeginPtr);
    dup->m_Flag = DUPLICATED | (m_Flag & (READ_LOCKED | WRITE_LOCKED));
    return dup;
}

CDataPackage* CDataPackage::DuplicatePackage() const {
    CDataPackage* head = nullptr;
    CDataPackage* tail = nullptr;
    for (const CDataPackage* p = this; p; p = p->m_pNext) {
        CDataPackage* dup = p->DuplicateTopLevel();
        if (!dup) {
            if (head)
                head->DestroyPackage();
            return nullptr;
        }
        if (tail)
            tail->m_pNext = dup;
        else
            head = dup;
        tail = dup;
    }
    return head;
}

void CDataPackage::DestroyPackage() {
    // Levels that are not ours to free stay, linked to the next level that
    // stays, so none of them is left pointing at freed memory.
    CDataPackage* pLastKept = nullptr;
    CDataPackage* pMbMove = this;
    while (pMbMove) {
        CDataPackage* next = pMbMove->m_pNext;
        if (OS_BIT_ENABLED(pMbMove->m_Flag, DUPLICATED)) {
            delete pMbMove;
        } else {
            QV_ASSERT(OS_BIT_ENABLED(pMbMove->m_Flag, DUPLICATED));
            if (pLastKept)
                pLastKept->m_pNext = pMbMove;
            pLastKept = pMbMove;
            pMbMove->m_pNext = nullptr;
        }
        pMbMove = next;
    }
}

CDataPackage* CDataPackage::Disjoint(DWORD aStart) {
    QV_ASSERT(aStart <= GetPackageLength());

    CDataPackage* tail = nullptr;
    DWORD start = aStart;
    CDataPackage* level = this;
    for (; level; level = level->m_pNext) {
        const DWORD len = level->GetTopLevelLength();
        if (len == 0 && start == 0)
            continue;
        if (start == len) {
            tail = level->m_pNext;
            level->m_pNext = nullptr;
            break;
        }
        if (start < len) {
            tail = level->DuplicateTopLevel();
            if (!tail)
                return nullptr; // out of memory, logged; the chain is unchanged
            tail->m_pReadPtr += start;
            tail->m_pNext = level->m_pNext;
            level->m_pWritePtr = level->m_pReadPtr + start;
            // The tail shares the block and owns the bytes past the new write
            // pointer; a write into this level must not overwrite them.
            if (level->m_pDataBlock)
                level->m_pEndPtr = level->m_pWritePtr;
            level->m_pNext = nullptr;
            break;
        }
        start -= len;
    }
    if (!tail)
        return nullptr;

    // Every level of the tail must be a heap level its new holder can free.
    CDataPackage* pPrevious = nullptr;
    for (CDataPackage* pMove = tail; pMove;) {
        if (OS_BIT_ENABLED(pMove->m_Flag, DUPLICATED)) {
            pPrevious = pMove;
            pMove = pMove->m_pNext;
            continue;
        }
        QV_LOG_WARN_THIS(
            "CDataPackage::Disjoint, there are not DUPLICATED blocks behind the disjointed block.");
        CDataPackage* dup = pMove->DuplicateTopLevel();
        if (!dup) {
            // Cut the tail before the level that could not be copied rather
            // than hand out a level its holder would free wrongly.
            if (pPrevious)
                pPrevious->m_pNext = nullptr;
            else
                tail = nullptr;
            break;
        }
        dup->m_pNext = pMove->m_pNext;
        pMove->m_pNext = nullptr;
        if (pPrevious) {
            QV_ASSERT(pPrevious->m_pNext == pMove);
            pPrevious->m_pNext = dup;
        } else {
            tail = dup;
        }
        pPrevious = dup;
        pMove = dup->m_pNext;
    }
    return tail;
}

CDataPackage* CDataPackage::ReclaimGarbage() {
    CDataPackage* level = this;
    while (level && level->GetTopLevelLength() == 0) {
        CDataPackage* next = level->m_pNext;
        if (OS_BIT_ENABLED(level->m_Flag, DUPLICATED))
            delete level;
        else
            level->m_pNext = nullptr; // it leaves the chain: no link into freed levels
        level = next;
    }
    return level;
}

DWORD CDataPackage::FillIov(iovec* aIov, DWORD aMax, DWORD& aFillLength, const CDataPackage*& aNext) const {
    DWORD entries = 0;
    uint64_t total = 0;
    const CDataPackage* level = this;
    for (; level && entries < aMax; level = level->m_pNext) {
        const DWORD len = level->GetTopLevelLength();
        if (len == 0)
            continue;
        aIov[entries].iov_base = level->m_pReadPtr;
        aIov[entries].iov_len = len;
        total += len;
        ++entries;
    }
    while (level && level->GetTopLevelLength() == 0)
        level = level->m_pNext;
    aFillLength = ClampToDword(total);
    aNext = level;
    return entries;
}

void CDataPackage::SavePackageReadPtr() {
    for (CDataPackage* i = this; i; i = i->m_pNext)
        i->m_pSaveReadPtr = i->m_pReadPtr;
}

void CDataPackage::RewindPackage(BYTE aReadPtr) {
    for (CDataPackage* i = this; i; i = i->m_pNext) {
        if (aReadPtr) {
            QV_ASSERT(i->m_pSaveReadPtr || !i->m_pReadPtr);
            // A level never saved keeps its read pointer rather than losing it.
            if (i->m_pSaveReadPtr)
                i->m_pReadPtr = i->m_pSaveReadPtr;
        } else {
            // The level is emptied for reuse; a read pointer left past the
            // write pointer would break begin <= read <= write.
            i->m_pWritePtr = i->m_pReadPtr = i->m_pBeginPtr;
            i->m_pSaveReadPtr = nullptr;
        }
    }
}

std::string CDataPackage::FlattenPackage() const {
    std::string out;
    out.reserve(static_cast<size_t>(GetPackageLength()) + 1);
    for (const CDataPackage* p = this; p; p = p->m_pNext) {
        const DWORD len = p->GetTopLevelLength();
        if (len > 0)
            out.append(p->m_pReadPtr, len);
    }
    return out;
}
