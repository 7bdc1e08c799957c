// CBufferData: one buffered live media message (timeline timestamp, an owned
// duplicate of the message body, audio flag). The RTMP and CDN live players
// keep their arrival-ordered media buffer as a list of these. Copying
// duplicates the body, so every copy owns its own package. Plain value; used
// on the player's thread.
#pragma once

#include "core/base/base_types.h"
#include "core/base/data_package.h"

class CBufferData {
public:
    CBufferData() = default;
    // Takes a duplicate of data (none for null).
    CBufferData(DWORD timeStamp, const CDataPackage* data, BYTE audio);
    CBufferData(const CBufferData& other) { *this = other; }
    CBufferData& operator=(const CBufferData& other);
    // Moving hands the body over without duplicating it.
    CBufferData(CBufferData&& other) noexcept
        : dwTimeStamp(other.dwTimeStamp), pData(other.pData), bAudio(other.bAudio) {
        other.pData = nullptr;
    }
    CBufferData& operator=(CBufferData&& other) noexcept;
    ~CBufferData();

    DWORD dwTimeStamp = 0;
    CDataPackage* pData = nullptr; // owned; freed with DestroyPackage
    BYTE bAudio = 0;
};
