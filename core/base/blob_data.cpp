#include "core/base/blob_data.h"

#include <cstring>
#include <new>

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"

CBlobData::CBlobData(DWORD aSize) : m_dwSize(aSize), m_pData(reinterpret_cast<char*>(this + 1)) {}

int CBlobData::CreateBlobData(CBlobData*& aDb, DWORD aSize, const void* aSrc) {
    QV_ASSERT(!aDb);
    QV_ASSERT_RETURN(aSize > 0, RV_ERROR_INVALID_ARG);

    // sizeof(CBlobData) is a multiple of its alignment, so the bytes behind it
    // start suitably aligned for any scalar a parser may place there.
    void* mem = ::operator new(sizeof(CBlobData) + static_cast<size_t>(aSize), std::nothrow);
    if (!mem) {
        aDb = nullptr;
        QV_LOG_ERROR("CBlobData::CreateBlobData, out of memory, size=" << aSize);
        return RV_ERROR_OUT_OF_MEMORY;
    }
    CBlobData* db = new (mem) CBlobData(aSize);
    if (aSrc)
        std::memcpy(db->m_pData, aSrc, aSize);
    db->AddReference();
    aDb = db;
    return RV_OK;
}

void CBlobData::OnReferenceDestory() {
    void* mem = this;
    this->~CBlobData();
    ::operator delete(mem);
}
