/*
 * Encodes and decodes the timeline records through a little-endian stream over the caller's
 * package, clones records by their type code, and fills the fixed-size page index entries. Encode
 * and Decode of each record use the same field order. Each reports success only from the stream's
 * state at the end, so one short read or write fails the whole record with a single code.
 * CDocumentInfo writes its header through one stream, then each page through that page's own
 * stream on the same package, in order.
 */
#include "core/record/data_info.h"

#include <algorithm>
#include <cstring>

#include "core/base/byte_stream.h"
#include "core/base/result_codes.h"

namespace {

typedef CByteStreamT<CDataPackage, CLittleEndianConvertor> CRecordStream;

// The stream does not say which field failed; every failure maps to RV_ERROR_INVALID_STATE.
int StreamResult(const CRecordStream& aStream) {
    return aStream.IsGood() ? RV_OK : RV_ERROR_INVALID_STATE;
}

// Copies at most 1023 bytes and always terminates the copy; a 1500-byte title keeps its first 1023
// bytes.
void CopyCut(char (&aDst)[1024], const std::string& aSrc) {
    const size_t len = std::min(aSrc.size(), sizeof(aDst) - 1);
    std::memcpy(aDst, aSrc.data(), len);
    aDst[len] = '\0';
}

void EncodeBase(CRecordStream& aStream, const CDataInfo& aInfo) {
    // The type code is narrowed to 16 bits on the wire.
    aStream << static_cast<WORD>(aInfo.m_dwType) << aInfo.m_dwValue << aInfo.m_strInfo;
}

void DecodeBase(CRecordStream& aStream, CDataInfo& aInfo) {
    WORD type = static_cast<WORD>(aInfo.m_dwType);
    aStream >> type;
    // The 16-bit value read replaces the whole 32-bit type, so its upper half is zero after
    // decoding.
    aInfo.m_dwType = type;
    aStream >> aInfo.m_dwValue >> aInfo.m_strInfo;
}

} // namespace

int CDataInfo::Encode(CDataPackage& aPkg) const {
    CRecordStream stream(aPkg);
    EncodeBase(stream, *this);
    return StreamResult(stream);
}

int CDataInfo::Decode(CDataPackage& aPkg) {
    CRecordStream stream(aPkg);
    DecodeBase(stream, *this);
    return StreamResult(stream);
}

CDataInfo* CDataInfo::Clone() const {
    // The creators guarantee that the type code matches the record's kind.
    switch (m_dwType) {
    case DATA_DOCUMENT:
        return new CDocDataInfo(static_cast<const CDocDataInfo&>(*this));
    case DATA_PAGE:
        return new CPageDataInfo(static_cast<const CPageDataInfo&>(*this));
    case DATA_AS_START:
    case DATA_VIDEO_PARAM:
        return new CVideoParamDataInfo(static_cast<const CVideoParamDataInfo&>(*this));
    case DATA_PHOTO:
        return new CPhotoDataInfo(static_cast<const CPhotoDataInfo&>(*this));
    case DATA_FILE:
        return new CFileDataInfo(static_cast<const CFileDataInfo&>(*this));
    default:
        return new CDataInfo(m_dwType, m_dwValue, m_strInfo);
    }
}

int CPageDataInfo::Encode(CDataPackage& aPkg) const {
    CRecordStream stream(aPkg);
    EncodeBase(stream, *this);
    stream << m_dwHeight << m_dwWidth << m_strThumb << m_strAnimXml << static_cast<BYTE>(m_bSpeedUp ? 1 : 0)
           << m_wStep;
    return StreamResult(stream);
}

int CPageDataInfo::Decode(CDataPackage& aPkg) {
    CRecordStream stream(aPkg);
    DecodeBase(stream, *this);
    // Any nonzero byte read back counts as true.
    BYTE speedUp = m_bSpeedUp ? 1 : 0;
    stream >> m_dwHeight >> m_dwWidth >> m_strThumb >> m_strAnimXml >> speedUp >> m_wStep;
    m_bSpeedUp = speedUp != 0;
    return StreamResult(stream);
}

void CDocumentInfo::AddPage(const CPageDataInfo& aPage) {
    m_vecPages.push_back(aPage);
    ++m_wPageCount;
}

int CDocumentInfo::Encode(CDataPackage& aPkg) const {
    {
        CRecordStream stream(aPkg);
        stream << m_dwDocID << static_cast<DWORD>(m_nType) << m_strName << m_wPageCount;
        if (!stream.IsGood())
            return RV_ERROR_INVALID_STATE;
    }
    // The count and the vector agree for records built through AddPage; a
    // count that says more than the vector holds cannot be encoded.
    if (m_wPageCount > m_vecPages.size())
        return RV_ERROR_INVALID_STATE;
    // Only the first m_wPageCount pages are written; vector entries past the count are not
    // encoded.
    for (WORD i = 0; i < m_wPageCount; ++i) {
        if (m_vecPages[i].Encode(aPkg) != RV_OK)
            return RV_ERROR_INVALID_STATE;
    }
    return RV_OK;
}

int CDocumentInfo::Decode(CDataPackage& aPkg) {
    {
        CRecordStream stream(aPkg);
        DWORD type = static_cast<DWORD>(m_nType);
        stream >> m_dwDocID >> type >> m_strName >> m_wPageCount;
        m_nType = static_cast<int>(type);
        if (!stream.IsGood())
            return RV_ERROR_INVALID_STATE;
    }
    // Each page decodes through its own stream. The first failure returns at once, leaving the
    // pages decoded so far in the vector.
    for (WORD i = 0; i < m_wPageCount; ++i) {
        CPageDataInfo page;
        if (page.Decode(aPkg) != RV_OK)
            return RV_ERROR_INVALID_STATE;
        m_vecPages.push_back(page);
    }
    return RV_OK;
}

int CDocumentInfo::GetLength() const {
    // Adds a fixed 12, the name's bytes and each page's own length, summed over the vector rather
    // than the count. Example: the name "ab" and one page with empty strings give 12 + 2 + 23 =
    // 37.
    int len = 12 + static_cast<int>(m_strName.size());
    for (const CPageDataInfo& page : m_vecPages)
        len += page.GetLength();
    return len;
}

void CPageTitleInfo::SetTitle(const std::string& aTitle) {
    CopyCut(m_szTitle, aTitle);
}

void CDocumentPageInfo::SetDocName(const std::string& aName) {
    CopyCut(m_szDocName, aName);
}

void CDocumentPageInfo::Fill(const CDocumentInfo& aDoc, DWORD aTimeStamp, const std::string& aTitle) {
    SetDocName(aDoc.m_strName);
    m_dwDocType = static_cast<DWORD>(aDoc.m_nType);
    m_dwDocID = aDoc.m_dwDocID;
    // Frees any earlier array first, so an entry can be filled again; it always ends with exactly
    // one page.
    delete[] m_pPages;
    m_dwPageCount = 1;
    m_pPages = new CPageTitleInfo[1];
    m_pPages[0].m_dwTimeStamp = aTimeStamp;
    m_pPages[0].SetTitle(aTitle);
}
