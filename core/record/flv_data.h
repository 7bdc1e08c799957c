// CFlvData: one timed item of a recorded session as every reader delivers it
// (audio frame, video frame, AVC sequence header, or a data item carrying a
// CDataInfo record). An item owns its payload package and its data record;
// copies duplicate the payload package (sharing its storage) and copy the
// record whole. One thread; copy an item before handing it to another.
#pragma once

#include <list>

#include "core/base/base_types.h"
#include "core/base/data_package.h"
#include "core/record/data_info.h"

enum TagType : uint32_t {
    TAG_AUDIO = 8,
    TAG_VIDEO = 9, // a raw FLV video tag; readers never deliver it
    TAG_SCRIPT_DATA = 18,
    TAG_AVC_CONFIG = 201,
    TAG_VIDEO_KEY = 217,
    TAG_VIDEO_INTER = 233,
};

class CFlvData {
public:
    CFlvData() = default;
    // With aDuplicate set the item holds a duplicate of aData; with it clear it
    // takes aData over, which must then be a heap package made by
    // DuplicatePackage (the item frees it with DestroyPackage).
    CFlvData(DWORD aTimeStamp, TagType aType, WORD aSource, CDataPackage& aData, BYTE aDuplicate);
    // A data item (kind 18, source 1) holding a copy of aInfo of its own kind.
    CFlvData(const CDataInfo& aInfo, DWORD aTimeStamp);
    CFlvData(const CFlvData& aOther);
    CFlvData& operator=(const CFlvData& aOther);
    ~CFlvData();

    // Time, kind (16 bits), source, the record's base fields for a data item;
    // then a duplicate of the payload is appended to aPkg's chain.
    int Encode(CDataPackage& aPkg) const;
    // A data item gets a bare CDataInfo; any other kind takes the rest of the
    // package as its payload. 0, or RV_ERROR_INVALID_STATE.
    int Decode(CDataPackage& aPkg);
    // The bytes Encode writes into the storage (the payload is chained).
    int GetLength() const;

    DWORD m_dwTimeStamp = 0;
    TagType m_tagType = static_cast<TagType>(0);
    WORD m_wSource = 0;
    CDataPackage* m_pData = nullptr;
    CDataInfo* m_pInfo = nullptr;
    // Video pictures: presentation time minus decode time in ms (the contract
    // in dflv_reader.h); 0 for every other kind. Copied with the item, not
    // carried by Encode and Decode.
    int32_t m_nCompositionTime = 0;

private:
    void Release();
};

typedef std::list<CFlvData> FlvDataList;
