// CBlobData: a reference-counted block of bytes, the storage under CDataPackage.
// The object and its bytes are one allocation; the last ReleaseReference frees
// both. The count is locked, so levels on different threads may share a block;
// the bytes themselves are not guarded (shared bytes are not written once handed on).
#pragma once

#include "core/base/base_types.h"
#include "core/base/mutex_wrapper.h"
#include "core/base/reference_control.h"

class CBlobData : public CReferenceControlT<CMutexWrapper> {
public:
    // Makes a block of aSize bytes with one reference, owned by the caller,
    // and copies aSize bytes from aSrc when it is given (otherwise the bytes
    // are left uninitialised, for the caller to fill). aDb should be null on
    // entry. Returns 0, RV_ERROR_INVALID_ARG for size 0, or
    // RV_ERROR_OUT_OF_MEMORY (aDb is then left null).
    static int CreateBlobData(CBlobData*& aDb, DWORD aSize, const void* aSrc);

    DWORD GetSize() const { return m_dwSize; }
    char* GetDataPtr() const { return m_pData; }

    CBlobData(const CBlobData&) = delete;
    CBlobData& operator=(const CBlobData&) = delete;

protected:
    // The block was placed in raw memory together with its bytes, so it is
    // destroyed in place and the whole allocation freed, never `delete this`.
    void OnReferenceDestory() override;

private:
    explicit CBlobData(DWORD aSize);
    ~CBlobData() override = default;

    DWORD m_dwSize;
    char* m_pData; // points just behind the object, inside the same allocation
};
