// CXmlReader: the recording index reader. Reads a recording's index file (an
// XML-like text beside its media) into one time-ordered timeline of document,
// page, annotation, chat, layout and other items, with side tables (screen-
// sharing intervals, slides, page images, key frames, sub-records); merges the
// annotation and chat side files when they arrive; walks and seeks the
// timeline and answers the readers' queries. Reference counted without a lock:
// owned by one reader (or the whole-session download) and used only on that
// reader's thread, the core's main task thread. Item pointers it hands out
// stay valid until Clear or destruction.
#pragma once

#include <ctime>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/base/base_types.h"
#include "core/base/mutex_wrapper.h"
#include "core/base/reference_control.h"
#include "core/base/smart_pointer.h"
#include "core/record/data_info.h"

// One timeline item. m_dataInfo is owned by the timeline; copies kept in the
// side lists only view it.
class CDataTimeStampPair {
public:
    CDataInfo* m_dataInfo = nullptr;
    DWORD m_dwStartStamp = 0;
    DWORD m_dwEndStamp = 0;
    std::string m_strName; // page or photo file name
};

// One entry of a page list.
class CPageTimeStampPair {
public:
    DWORD m_dwDocID = 0;
    DWORD m_dwPageID = 0;
    DWORD m_dwStartStamp = 0;
    std::string m_strName;
};

// One key-frame (or audio index) position of an FLV file, on that file's clock.
class CVideoKeyTimeStampPos {
public:
    DWORD m_dwTimeStamp = 0;
    DWORD m_dwPos = 0;
    BYTE m_bConfig = 2; // 0 plain key frame, 1 maybe a sequence header, 2 not said
};

// One part of a recording split into several FLV files.
class CSubRecord : public CReferenceControlT<CSingleThreadMutexWrapper> {
public:
    CSubRecord(DWORD aStart, DWORD aEnd, const std::string& aFlvName, BYTE aVideo)
        : m_dwSubStart(aStart), m_dwSubEnd(aEnd), m_strFlvName(aFlvName), m_bVideo(aVideo) {}
    ~CSubRecord() override = default;

    // Appends copies of aKeys in order, then empties aKeys.
    void SwapVideoKeys(std::list<CVideoKeyTimeStampPos>& aKeys);

    DWORD m_dwSubStart;
    DWORD m_dwSubEnd;
    std::string m_strFlvName;
    BYTE m_bVideo;
    std::list<CVideoKeyTimeStampPos> m_listKeys;
};

class CXmlReader : public CReferenceControlT<CSingleThreadMutexWrapper> {
public:
    // One screen-sharing interval: m_dwASStart <= t < m_dwASStop.
    class CASTime {
    public:
        DWORD m_dwASStart = 0;
        DWORD m_dwASStop = 0;
        DWORD m_dwASWidth = 0;
        DWORD m_dwASHeight = 0;
    };
    class CDocumentPageID {
    public:
        DWORD m_dwDocID = 0;
        DWORD m_dwPageID = 0;
    };
    struct strltcompare {
        bool operator()(const CDocumentPageID& a, const CDocumentPageID& b) const {
            return a.m_dwDocID != b.m_dwDocID ? a.m_dwDocID < b.m_dwDocID : a.m_dwPageID < b.m_dwPageID;
        }
    };
    typedef std::multimap<DWORD, CDataTimeStampPair> CommDataMap;

    CXmlReader();
    ~CXmlReader() override;

    // ---- index file (xml_reader_parse.cpp) ----
    // Reads and parses the file and merges the side files already present.
    int Parse(const std::string& filename, BYTE bKeepVoteSurvey, BYTE bPageNameFromContent,
              BYTE bChatFileFromHeader);
    int ParseXMLFile(const std::string& strBuf, BYTE bChatFileFromHeader);
    // aOffset: in, where to start; out, just after the header tag.
    int ParseHeader(const std::string& aText, size_t& aOffset, BYTE bChatFileFromHeader);
    int ParseModule(const std::string& aText, size_t aOffset);
    // The module parsers: from just after the module's start tag to just after the module.
    int ParseDocumentModule(const std::string& aText, size_t aFrom, size_t aEnd);
    int ParseASModule(const std::string& aText, size_t aFrom, size_t aEnd);
    int ParseAnimationSetting(const std::string& aText, size_t aFrom, size_t aEnd);
    int ParsePhoto(const std::string& aText, size_t aFrom, size_t aEnd);
    int ParseLottery(const std::string& aText, size_t aFrom, size_t aEnd);
    int ParseLayout(const std::string& aText, size_t aFrom, size_t aEnd);
    int ParseVideoParams(const std::string& aText, size_t aFrom, size_t aEnd);
    int ParseMultiRecord(const std::string& aText, size_t aFrom, size_t aEnd);
    int ParseBrowserURL(const std::string& aText, size_t aFrom, size_t aEnd);
    int ParseVideoKeyModule(const std::string& aText, size_t aFrom, size_t aEnd, BYTE bAudioIndex);
    int ParseCommModule(const std::string& aText, size_t aFrom, size_t aEnd, const std::string& modulename);

    // A side file arrived at aPath: merges it when it is the annotation or the chat file.
    void NotifyFileDownload(const std::string& aPath);
    bool IsNotifyFile(const std::string& aPath) const;
    // 0xFFFFFFFF: the end; 0: the first item; else the first item at or after aTime.
    void MoveDataItem2(DWORD aTime);
    // The files to fetch for [aFrom, aTo), appended.
    int GetPageURL(std::list<std::string>& aList, DWORD aFrom, DWORD aTo);
    // Every file of the recording, for a full download.
    int GetPageURL(std::list<std::string>& aList, BYTE bWithPng);
    int GetDocXML(std::string& aXml, BYTE bWhole);
    void Clear();

    DWORD GetAudioType() const { return m_dwAudioType; }
    bool IsNewVersion() const { return m_byVer != 0; }

    // ---- item builders (xml_reader_timeline.cpp) ----
    int Insert2Map(CDataTimeStampPair& aItem, DWORD aStart, DWORD aEnd);
    int CreateDocumentPdu(const std::string& aElement);
    int CreatePagePdu(const std::string& aElement, DWORD aUnused, DWORD aDocID);
    int CreateAsPdu(const std::string& strAsElement);
    int CreatePhotoPdu(const std::string& aElement);
    int CreateVideoParamPdu(const std::string& aElement);
    int CreateLotteryPdu(const std::string& aElement);
    int CreateLayoutPdu(const std::string& aElement);
    int CreateBrowerPdu(const std::string& aElement);
    int CreateCommPdu(const std::string& aElement, const std::string& modulename);
    int CreateAnnoPdu(const std::string& aElement, DWORD aTime);
    int CreateDocPageInfo(const std::string& aElement);
    int CreateVideoKeyPdu(const std::string& strElement, DWORD& aTime);
    int CreateMultiRecordPdu(const std::string& aElement, std::string& aAnnoFile);

    // ---- cursor and queries (xml_reader_cursor.cpp) ----
    // 0, or RV_ERROR_NOT_FOUND at the end (aItem untouched).
    int GetNextDataItem(CDataTimeStampPair*& aItem);
    // Repositions for a seek; aDoc gets the document item in force, or null.
    void SetDataItemTimeStamp(DWORD aTime, CDataTimeStampPair*& aDoc);
    // aWhat 1: width, 2: height.
    bool IsInAS(DWORD aTime, int aWhat, DWORD* aValue = nullptr) const;
    bool HaveVideo(BYTE bHeaderOnly, DWORD aTime) const;
    bool SubHaveVideo(DWORD aTime) const;
    CSubRecord* QuerySubRecordByTimeStamp(DWORD aTime, int* aIndex = nullptr) const;
    void GetMultiMediaFiles(std::vector<std::string>& aFiles) const;
    // The records are the caller's to delete.
    int GetDocs(std::list<CDocumentInfo*>& aDocs) const;
    int GetPageAnnoList(std::list<CDataTimeStampPair*>& aList, DWORD aTime, DWORD& aDocID);
    int GetCurLayoutSetList(std::list<CDataTimeStampPair*>& aList, DWORD aTime);
    int GetLastPage(DWORD aTime, std::string& aName) const;
    int GetPageList(std::list<CPageTimeStampPair>& aList, DWORD aTime) const;
    const std::string& GetPagePngFileName(DWORD aDocID, DWORD aPageID) const;

    // ---- header fields, read by the readers ----
    std::string m_strShortIndex; // redirect: the index to read instead
    DWORD m_dwDuration = 0;
    std::string m_strDuration;
    BYTE m_bNoVideo = 1;
    time_t m_tStartTime = 0;
    time_t m_tEndTime = 0;
    std::string m_strStartTime;
    std::string m_strStorage;
    DWORD m_dwVideoHeight = 0;
    DWORD m_dwVideoWidth = 0;
    std::string m_flvfilename;
    BYTE m_byVer = 0;
    DWORD m_dwFlvStartStamp = 0;
    DWORD m_dwAudioType = 2;
    std::string m_strAnnoFile;
    std::string m_strChatFile;
    BYTE m_bHasChatFile = 1;
    std::string m_strHls;
    std::string m_strHlsAudioOnly;
    BYTE m_bContinue = 1;
    std::string m_strSubFlv;
    int32_t m_nSubFlvStartStamp = -1;

    std::string m_strHeaderXml;
    std::string m_strDocumentXml;
    BYTE m_bKeepVoteSurvey = 0;
    BYTE m_bPageNameFromContent = 0;

    // ---- timeline and side tables ----
    CommDataMap m_comm_datas;
    CommDataMap::iterator m_itCurrent;
    CDataTimeStampPair* m_pPendingVideoParam = nullptr; // views into m_listVideoParams
    CDataTimeStampPair* m_pPendingPhoto = nullptr;      // a view into m_listPhotos
    std::list<CDataTimeStampPair> m_listPhotos;
    std::list<CDataTimeStampPair> m_listVideoParams;
    std::list<CVideoKeyTimeStampPos> m_listVideoKeyPos;
    std::list<CASTime> m_listASTimes;
    std::map<CDocumentPageID, std::string, strltcompare> m_mapSlides;
    std::map<CDocumentPageID, std::string, strltcompare> m_mapPagePng;
    std::list<std::string> m_listExtraFiles;
    std::list<CSmartPointer<CSubRecord>> m_listSubRecords;
    std::unique_ptr<CDataInfo> m_pPendingAnno;

private:
    // Reads a whole side file; false when it cannot be opened or is empty.
    bool ReadWholeFile(const std::string& aPath, std::string& aText, BYTE bLogSize);
    // The time to come back to after a merge (see NotifyFileDownload).
    DWORD CursorTimeForMerge() const;
    // Adds a record as a new item; the timeline takes it over.
    CDataTimeStampPair* AddItem(CDataInfo* aInfo, DWORD aStart, DWORD aEnd, const std::string& aName = {});
    void FreeItems();
    int ParseMainVideoKeys(const std::string& aText, size_t aFrom, size_t aEnd);
};
