/*
 * Gives CBufferData sole ownership of its body package: construction and copy assignment duplicate
 * the source package, move assignment takes the pointer over, and each replaced or destroyed body
 * is freed with DestroyPackage.
 */
#include "core/live/common/media/live_buffer_data.h"

CBufferData::CBufferData(DWORD timeStamp, const CDataPackage* data, BYTE audio)
    : dwTimeStamp(timeStamp), pData(data ? data->DuplicatePackage() : nullptr), bAudio(audio) {}

CBufferData& CBufferData::operator=(const CBufferData& other) {
    if (this == &other)
        return *this;
    if (pData)
        pData->DestroyPackage();
    dwTimeStamp = other.dwTimeStamp;
    pData = other.pData ? other.pData->DuplicatePackage() : nullptr;
    bAudio = other.bAudio;
    return *this;
}

CBufferData& CBufferData::operator=(CBufferData&& other) noexcept {
    if (this == &other)
        return *this;
    if (pData)
        pData->DestroyPackage();
    dwTimeStamp = other.dwTimeStamp;
    pData = other.pData;
    bAudio = other.bAudio;
    // Nulling the source keeps its destructor from freeing the body now owned here.
    other.pData = nullptr;
    return *this;
}

CBufferData::~CBufferData() {
    if (pData)
        pData->DestroyPackage();
}
