// CDataPackage: the chained byte buffer in which all data of the core travels.
// Each level is a window (begin <= read <= write <= end) over memory wrapped
// from the caller (DONT_DELETE) or over a shared CBlobData; levels link into a
// singly linked chain. A chain has no lock: one thread uses it at a time, and
// data crossing threads travels as a DuplicatePackage freed with DestroyPackage.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <string>

#include "core/base/base_types.h"
#include "core/base/blob_data.h"
#include "core/base/result_codes.h"
#include "core/base/smart_pointer.h"

class CDataPackage {
public:
    enum : DWORD {
        // The level wraps memory that the caller owns and keeps alive; no block.
        DONT_DELETE = 0x1,
        // Constructor option, never stored: give the level a block of its own
        // even though a data pointer is passed (the first `aWritten` bytes of
        // that data are copied into it).
        ALLOC_BLOCK = 0x2,
        // Reading / writing is not allowed (checked by assertions only).
        READ_LOCKED = 0x100,
        WRITE_LOCKED = 0x200,
        // A heap level made by duplication or splitting; freed by DestroyPackage
        // or ReclaimGarbage.
        DUPLICATED = 0x20000,
    };

    // With aData and without ALLOC_BLOCK: wraps aSize bytes at aData without
    // copying (DONT_DELETE; the bytes must outlive the level). Otherwise a new
    // block of aSize bytes (none for 0). aWritten bytes are then marked present.
    // READ_LOCKED, WRITE_LOCKED and the bits up to 0x8000 are not taken from aFlag.
    explicit CDataPackage(DWORD aSize = 0, const void* aData = nullptr, DWORD aFlag = 0, DWORD aWritten = 0);
    // An empty level over the whole of aBlock (one more reference on it).
    CDataPackage(CBlobData* aBlock, DWORD aFlag);
    // Releases this level's block reference only; the chain behind is not touched.
    ~CDataPackage();

    CDataPackage(const CDataPackage&) = delete;
    CDataPackage& operator=(const CDataPackage&) = delete;

    // Heap levels are carved from the thread's slab beside the blocks they
    // hold (slab_memory.h): a parser frees them one by one, in large numbers.
    static void* operator new(size_t aBytes);
    static void* operator new(size_t aBytes, const std::nothrow_t&) noexcept;
    static void operator delete(void* aLevel) noexcept;

    // ---- this level only ----
    DWORD GetTopLevelLength() const {
        if (m_pWritePtr < m_pReadPtr) [[unlikely]]
            ReportLengthBroken();
        return static_cast<DWORD>(m_pWritePtr - m_pReadPtr);
    }
    DWORD GetTopLevelSpace() const;
    char* GetTopLevelReadPtr() const;
    char* GetTopLevelWritePtr() const;
    // 0, or RV_ERROR_INVALID_STATE (nothing moves) when the step passes write / end.
    int AdvanceTopLevelReadPtr(DWORD aStep);
    int AdvanceTopLevelWritePtr(DWORD aStep);
    // Copies behind this level's write pointer (a null aSrc only moves it).
    // 0, or RV_ERROR_PARTIAL_DATA after filling the level when space is short.
    int Write(const void* aSrc, DWORD aCount, DWORD* aWritten = nullptr);

    // ---- this level to the end of the chain ----
    DWORD GetPackageLength() const;
    DWORD GetPackageSpace() const;
    // Copies up to aCount unread bytes (none for a null aDst), moving the read
    // pointers when aAdvance is set. 0, or RV_ERROR_PARTIAL_DATA when the chain
    // ran out; *aRead gets the count in both cases.
    int Read(void* aDst, DWORD aCount, DWORD* aRead = nullptr, BYTE aAdvance = TRUE) {
        // Parsers mostly read a record that lies whole in the first level:
        // take it here without a call; everything else walks the chain.
        if ((m_Flag & READ_LOCKED) == 0 && m_pWritePtr - m_pReadPtr >= static_cast<ptrdiff_t>(aCount)) {
            if (aDst)
                CopyBytes(aDst, m_pReadPtr, aCount);
            if (aAdvance)
                m_pReadPtr += aCount;
            if (aRead)
                *aRead = aCount;
            return RV_OK;
        }
        return ReadChain(aDst, aCount, aRead, aAdvance);
    }
    int AdvancePackageReadPtr(DWORD aCount, DWORD* aDone = nullptr);
    // Copies aCount bytes starting aOffset bytes after the read pointer; no
    // pointer moves. 0, or RV_ERROR_PARTIAL_DATA with what was copied.
    int Peek(void* aDst, DWORD aCount, DWORD aOffset = 0, DWORD* aRead = nullptr) const {
        const ptrdiff_t len = m_pWritePtr - m_pReadPtr;
        if ((m_Flag & READ_LOCKED) == 0 && static_cast<ptrdiff_t>(aOffset) < len &&
            len - static_cast<ptrdiff_t>(aOffset) >= static_cast<ptrdiff_t>(aCount)) {
            if (aDst)
                CopyBytes(aDst, m_pReadPtr + aOffset, aCount);
            if (aRead)
                *aRead = aCount;
            return RV_OK;
        }
        return PeekChain(aDst, aCount, aOffset, aRead);
    }
    // Overwrites aCount unread bytes at aOffset. RV_ERROR_INVALID_ARG (nothing
    // changes) for a null source, count 0 or a range past the unread bytes.
    int Update(const void* aSrc, DWORD aCount, DWORD aOffset = 0);
    // Marks aCount bytes written, level by level, in levels not yet read from.
    int AdvancePackageWritePtr(DWORD aCount, DWORD* aDone = nullptr);
    // Links aMb behind the last level; the chain then owns it. A link that
    // would close the chain into a ring is refused (assertion, nothing changes).
    void Append(CDataPackage* aMb);
    // A new DUPLICATED heap level with this level's read and write offsets,
    // sharing its block, or holding a copy of wrapped memory. A shared block
    // gives the copy no free space: its bytes past write belong to this level.
    CDataPackage* DuplicateTopLevel() const;
    // DuplicateTopLevel of every level, in order; the caller frees it with
    // DestroyPackage. Null only when memory runs out.
    CDataPackage* DuplicatePackage() const;
    // Frees every DUPLICATED level of the chain (this one included); other
    // levels are reported and left alone.
    void DestroyPackage();
    // Keeps the first aStart unread bytes in this chain and returns the rest
    // as a chain of DUPLICATED levels, or null when nothing follows.
    CDataPackage* Disjoint(DWORD aStart);
    // Frees leading empty DUPLICATED levels (passes over other empty ones) and
    // returns the first level with unread bytes, or null; continue from it.
    CDataPackage* ReclaimGarbage();
    // One iovec per non-empty level, at most aMax. aFillLength gets the bytes
    // and aNext the first level not put in (null when the chain was used up).
    DWORD FillIov(iovec* aIov, DWORD aMax, DWORD& aFillLength, const CDataPackage*& aNext) const;
    void SavePackageReadPtr();
    // TRUE: read pointers back to the saved ones (a level never saved keeps
    // its read pointer). FALSE: every level emptied for reuse (read and write
    // pointers back to its begin).
    void RewindPackage(BYTE aReadPtr);
    // The unread bytes of all levels joined; no pointer moves.
    std::string FlattenPackage() const;

    // ---- level attributes ----
    CDataPackage* GetNext() const { return m_pNext; }
    CBlobData* GetDataBlock() const { return m_pDataBlock.Get(); }
    DWORD GetFlag() const { return m_Flag; }
    void SetFlag(DWORD aFlag) { m_Flag |= aFlag; }

private:
    // The flag bits a constructor never takes from its caller.
    static constexpr DWORD kCtorClearedFlags = ALLOC_BLOCK | 0xFF00;

    // Records of a few bytes are copied here: a call into the C library's
    // copy would cost more than the copy itself.
    static void CopyBytes(void* aDst, const char* aSrc, DWORD aCount) {
        char* dst = static_cast<char*>(aDst);
        if (aCount > 16) {
            CopyLong(dst, aSrc, aCount);
            return;
        }
        // Exactly aCount bytes are written, in falling steps.
        for (int twice = 0; twice < 2 && aCount >= 8; ++twice, dst += 8, aSrc += 8, aCount -= 8)
            CopyFixed<8>(dst, aSrc);
        if (aCount >= 4) {
            CopyFixed<4>(dst, aSrc);
            dst += 4, aSrc += 4, aCount -= 4;
        }
        if (aCount >= 2) {
            CopyFixed<2>(dst, aSrc);
            dst += 2, aSrc += 2, aCount -= 2;
        }
        if (aCount > 0)
            *dst = *aSrc;
    }
    // Longer copies: memcpy, kept out of line so that the inlined paths stay small.
    static void CopyLong(char* aDst, const char* aSrc, DWORD aCount);
    template <size_t N> static void CopyFixed(char* aDst, const char* aSrc) { std::memcpy(aDst, aSrc, N); }
    // Logs the failed assertion of a level whose write pointer lies before its read pointer.
    [[gnu::cold]] static void ReportLengthBroken();
    void InitWithNewBlock(DWORD aSize);
    int ReadChain(void* aDst, DWORD aCount, DWORD* aRead, BYTE aAdvance);
    int PeekChain(void* aDst, DWORD aCount, DWORD aOffset, DWORD* aRead) const;
    // Copies up to aCount unread bytes from the chain at aStart, without moving.
    static DWORD CopyOut(const CDataPackage* aStart, char* aDst, DWORD aCount);

    CDataPackage* m_pNext = nullptr;
    CSmartPointer<CBlobData> m_pDataBlock;
    char* m_pReadPtr = nullptr;
    char* m_pWritePtr = nullptr;
    char* m_pSaveReadPtr = nullptr;
    char* m_pBeginPtr = nullptr;
    char* m_pEndPtr = nullptr;
    DWORD m_Flag = 0;
};
