/*
 * Gives a timed item its ownership rules and its stored form. The constructors either duplicate or
 * take over a payload package and clone a data record; copy, assignment and the destructor all
 * release through Release. Encode writes a head (time, 16-bit kind, source), adds the record's
 * base fields for a data item, then chains a duplicate of the payload. Decode reads the head back,
 * then builds either a bare record or a payload from the rest of the input.
 */
#include "core/record/flv_data.h"

#include "core/base/byte_stream.h"
#include "core/base/result_codes.h"

namespace {

// Fields are written low byte first, so the time 0x01020304 goes out as 04 03 02 01.
typedef CByteStreamT<CDataPackage, CLittleEndianConvertor> CFlvDataStream;

} // namespace

CFlvData::CFlvData(DWORD aTimeStamp, TagType aType, WORD aSource, CDataPackage& aData, BYTE aDuplicate)
    : m_dwTimeStamp(aTimeStamp), m_tagType(aType), m_wSource(aSource) {
    m_pData = aDuplicate ? aData.DuplicatePackage() : &aData;
}

CFlvData::CFlvData(const CDataInfo& aInfo, DWORD aTimeStamp)
    : m_dwTimeStamp(aTimeStamp), m_tagType(TAG_SCRIPT_DATA), m_wSource(1), m_pInfo(aInfo.Clone()) {}

// The member initializers leave both pointers null, so the Release inside operator= frees nothing
// here.
CFlvData::CFlvData(const CFlvData& aOther) {
    *this = aOther;
}

CFlvData& CFlvData::operator=(const CFlvData& aOther) {
    // Without this check, Release would destroy the payload and record before they could be
    // duplicated from the same item.
    if (this == &aOther)
        return *this;
    Release();
    m_dwTimeStamp = aOther.m_dwTimeStamp;
    m_tagType = aOther.m_tagType;
    m_wSource = aOther.m_wSource;
    m_nCompositionTime = aOther.m_nCompositionTime;
    if (aOther.m_pData)
        m_pData = aOther.m_pData->DuplicatePackage();
    // Clone keeps the record's own kind, so a page record stays a page record.
    if (aOther.m_pInfo)
        m_pInfo = aOther.m_pInfo->Clone();
    return *this;
}

CFlvData::~CFlvData() {
    Release();
}

void CFlvData::Release() {
    if (m_pData) {
        m_pData->DestroyPackage();
        m_pData = nullptr;
    }
    delete m_pInfo;
    m_pInfo = nullptr;
}

int CFlvData::Encode(CDataPackage& aPkg) const {
    CFlvDataStream stream(aPkg);
    stream << m_dwTimeStamp << static_cast<WORD>(m_tagType) << m_wSource;
    if (m_tagType == TAG_SCRIPT_DATA && m_pInfo)
        stream << static_cast<WORD>(m_pInfo->m_dwType) << m_pInfo->m_dwValue << m_pInfo->m_strInfo;
    // This fails when the storage is too short or the text is refused; any bytes written before
    // the failure stay in aPkg.
    if (!stream.IsGood())
        return RV_ERROR_INVALID_STATE;
    // The payload is not copied into aPkg's storage but chained after it, which is why GetLength
    // counts only the head and record.
    if (m_pData) {
        CDataPackage* dup = m_pData->DuplicatePackage();
        if (!dup)
            return RV_ERROR_INVALID_STATE;
        aPkg.Append(dup);
    }
    return RV_OK;
}

int CFlvData::Decode(CDataPackage& aPkg) {
    CFlvDataStream stream(aPkg);
    WORD type = static_cast<WORD>(m_tagType);
    stream >> m_dwTimeStamp >> type >> m_wSource;
    if (!stream.IsGood())
        return RV_ERROR_INVALID_STATE;
    m_tagType = static_cast<TagType>(type);
    Release();
    if (m_tagType == TAG_SCRIPT_DATA) {
        // The record always comes back as a plain CDataInfo, so fields of a page or
        // video-parameter record are lost.
        m_pInfo = new CDataInfo;
        return m_pInfo->Decode(aPkg);
    }
    const DWORD rest = aPkg.GetPackageLength();
    // An empty remainder leaves the item without a payload, with m_pData null.
    if (rest == 0)
        return RV_OK;
    m_pData = aPkg.DuplicatePackage();
    if (!m_pData)
        return RV_ERROR_INVALID_STATE;
    // The payload is the rest of the input: it counts as read.
    aPkg.AdvancePackageReadPtr(rest);
    return RV_OK;
}

int CFlvData::GetLength() const {
    // 16 is the 8-byte head, 2 bytes of type, 4 of value and 2 more before the text; a 5-byte text
    // gives 21.
    if (m_tagType == TAG_SCRIPT_DATA && m_pInfo)
        return 16 + static_cast<int>(m_pInfo->m_strInfo.size());
    return 8;
}
