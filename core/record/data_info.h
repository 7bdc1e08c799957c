// The data records of the recorded timeline as the readers hand them to the
// player: CDataInfo and its extensions (document, page, video parameters,
// photo, file), a document with its pages (CDocumentInfo), and the flat page
// index entries (CDocumentPageInfo, CPageTitleInfo) the player passes on to
// the platform layer. Records are plain values owned by whoever made them;
// one thread (the reader's) uses them. Encodings are little-endian through
// CByteStreamT; Encode writes into the package's own storage, which the
// caller sizes from GetLength first.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/base/base_types.h"
#include "core/base/data_package.h"

// Timeline type codes (m_dwType).
enum : DWORD {
    DATA_DOCUMENT = 0,
    DATA_PAGE = 1,
    DATA_ANNOTATION = 2,
    DATA_VOTE = 3,
    DATA_SURVEY = 4,
    DATA_ACTION = 5,
    DATA_AS_START = 6,
    DATA_AS_STOP = 7,
    DATA_PHOTO = 10,
    DATA_LOTTERY = 11,
    DATA_VIDEO_PARAM = 12,
    DATA_LAYOUT = 13,
    DATA_CHAT = 18,
    DATA_BROADCAST = 19,
    DATA_BROWSER_URL = 253,
    DATA_FILE = 254,
};

class CDataInfo {
public:
    CDataInfo() = default;
    CDataInfo(DWORD aType, DWORD aValue, std::string aInfo)
        : m_dwType(aType), m_dwValue(aValue), m_strInfo(std::move(aInfo)) {}
    virtual ~CDataInfo() = default;
    CDataInfo(const CDataInfo&) = default;
    CDataInfo& operator=(const CDataInfo&) = default;

    // Type code as 16 bits, value, text. 0, or RV_ERROR_INVALID_STATE.
    int Encode(CDataPackage& aPkg) const;
    int Decode(CDataPackage& aPkg);
    int GetLength() const { return 8 + static_cast<int>(m_strInfo.size()); }

    // A new record of the kind the type code names, every field copied: the
    // copy of a record owned by a CFlvData or a timeline item.
    CDataInfo* Clone() const;

    DWORD m_dwType = 0;
    DWORD m_dwValue = 0;
    std::string m_strInfo;
};

// DATA_DOCUMENT: value = document id, text = document name.
class CDocDataInfo : public CDataInfo {
public:
    CDocDataInfo() = default;
    WORD m_wDocType = 0;
};

// DATA_PAGE: value = page id, text = page title.
class CPageDataInfo : public CDataInfo {
public:
    CPageDataInfo() { m_dwType = DATA_PAGE; }
    CPageDataInfo(const CPageDataInfo&) = default;
    CPageDataInfo& operator=(const CPageDataInfo&) = default;
    ~CPageDataInfo() override = default;

    // Base, height, width, thumbnail, animation XML, speed-up byte, step; the
    // URL and the extra text are not carried.
    int Encode(CDataPackage& aPkg) const;
    int Decode(CDataPackage& aPkg);
    int GetLength() const {
        return 23 + static_cast<int>(m_strInfo.size() + m_strThumb.size() + m_strAnimXml.size());
    }

    std::string m_strThumb;
    DWORD m_dwHeight = 0;
    DWORD m_dwWidth = 0;
    std::string m_strUrl;
    std::string m_strExtra;
    std::string m_strAnimXml;
    bool m_bSpeedUp = false;
    WORD m_wStep = 0;
};

// DATA_AS_START and DATA_VIDEO_PARAM.
class CVideoParamDataInfo : public CDataInfo {
public:
    CVideoParamDataInfo() = default;
    DWORD m_dwWidth = 0;
    DWORD m_dwHeight = 0;
    DWORD m_dwFrameRate = 0;
};

// DATA_PHOTO: text = the photo file.
class CPhotoDataInfo : public CDataInfo {
public:
    CPhotoDataInfo() = default;
    WORD m_wReserved = 0;
    WORD m_wWidth = 0;
    WORD m_wHeight = 0;
};

// DATA_FILE: a page file's bytes or path, made by the local reader.
class CFileDataInfo : public CDataInfo {
public:
    CFileDataInfo() = default;
    DWORD m_dwDocID = 0;
};

// One document with copies of its pages.
class CDocumentInfo {
public:
    CDocumentInfo() = default;
    CDocumentInfo(DWORD aDocID, const std::string& aName, int aType)
        : m_dwDocID(aDocID), m_strName(aName), m_nType(aType) {}
    ~CDocumentInfo() = default;

    // Appends a copy and counts it.
    void AddPage(const CPageDataInfo& aPage);

    // Id, kind, name, page count, pages. Decode reads into a new record; a
    // page that fails ends the reading (the count stays as read).
    int Encode(CDataPackage& aPkg) const;
    int Decode(CDataPackage& aPkg);
    int GetLength() const;

    DWORD m_dwDocID = 0;
    std::string m_strName;
    int m_nType = 0;
    WORD m_wPageCount = 0;
    std::vector<CPageDataInfo> m_vecPages;
};

// One page record of a page index entry.
struct CPageTitleInfo {
    DWORD m_dwTimeStamp = 0;
    char m_szTitle[1024] = {};

    // Cut to 1023 bytes, always zero-terminated.
    void SetTitle(const std::string& aTitle);
};

// One entry of the flat page index; owns its page array. The platform layer
// reads the field order and the two 1024-byte arrays as they stand.
struct CDocumentPageInfo {
    char m_szDocName[1024] = {};
    DWORD m_dwDocType = 0;
    DWORD m_dwDocID = 0;
    DWORD m_dwPageCount = 0;
    CPageTitleInfo* m_pPages = nullptr;

    CDocumentPageInfo() = default;
    ~CDocumentPageInfo() { delete[] m_pPages; }
    CDocumentPageInfo(const CDocumentPageInfo&) = delete;
    CDocumentPageInfo& operator=(const CDocumentPageInfo&) = delete;

    // Cut to 1023 bytes, always zero-terminated.
    void SetDocName(const std::string& aName);
    // One entry of one page, as every reader builds them.
    void Fill(const CDocumentInfo& aDoc, DWORD aTimeStamp, const std::string& aTitle);
};
