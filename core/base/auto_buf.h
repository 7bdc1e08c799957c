// Plain byte buffers for the typed byte stream. CZKAutoBuf grows on the heap to
// assemble a file's bytes before one write; CNoMallocDataBlock is a read and
// write cursor over memory the caller owns. Neither is locked: one thread at a time.
#pragma once

#include <string>

#include "core/base/base_types.h"

class CDataPackage;

class CZKAutoBuf {
public:
    enum : DWORD { INITIAL_CAPACITY = 1024, GROW_STEP = 1024 };

    CZKAutoBuf();
    ~CZKAutoBuf();
    CZKAutoBuf(const CZKAutoBuf&) = delete;
    CZKAutoBuf& operator=(const CZKAutoBuf&) = delete;

    // Appends aCount bytes, growing by max(aCount, 1024) when full. 0, or
    // RV_ERROR_OUT_OF_MEMORY with nothing changed when it cannot grow (also
    // when the size would pass 4 GiB), RV_ERROR_INVALID_ARG for a null source.
    int Write(const void* aSrc, DWORD aCount, DWORD* aWritten = nullptr);
    // Not supported: the buffer is written and then stored whole.
    // Always RV_ERROR_NOT_IMPLEMENTED.
    int Read(void* aDst, DWORD aCount, DWORD* aRead = nullptr, BYTE aAdvance = TRUE);

    // A new DUPLICATED package holding a copy of the bytes (free it with
    // DestroyPackage), or null when there are none. The buffer is unchanged.
    CDataPackage* Change2Package() const;
    // The same bytes as a string.
    std::string Change2String() const;

    // The bytes held are GetData() + GetReadOffset() up to GetWriteOffset().
    const char* GetData() const { return m_pData; }
    DWORD GetCapacity() const { return m_nCapacity; }
    DWORD GetReadOffset() const { return m_nReadOffset; }
    DWORD GetWriteOffset() const { return m_nWriteOffset; }

private:
    char* m_pData; // C allocator memory
    DWORD m_nCapacity;
    DWORD m_nReadOffset = 0;
    DWORD m_nWriteOffset = 0; // the number of bytes written
};

class CNoMallocDataBlock {
public:
    CNoMallocDataBlock(void* aData, DWORD aLength);

    // Copy at most what is left before the end and advance. 0 when all aCount
    // bytes moved, else RV_ERROR_PARTIAL_DATA; RV_ERROR_INVALID_ARG for a null
    // buffer, RV_ERROR_NOT_INITIALIZED for a block made over no memory.
    // With aAdvance FALSE a read leaves the cursor where it is.
    int Read(void* aDst, DWORD aCount, DWORD* aRead = nullptr, BYTE aAdvance = TRUE);
    int Write(const void* aSrc, DWORD aCount, DWORD* aWritten = nullptr);

private:
    char* m_begin;
    char* m_end;
    char* m_currentRead;
    char* m_currentWrite;
};
