// CLocalPlayback: a recorded session stored on disk (the recording index
// beside one main FLV file or one FLV file per sub-record, an optional sub
// FLV with a second audio stream, page and photo files) read as one
// time-ordered stream of CFlvData items: main tags, sub tags and timeline
// items merged by time. Keeps a key-frame index and the AVC sequence headers
// in force for seeking, wraps raw AAC frames in ADTS on request, answers the
// facade's queries. Owned by the FLV reader facade and used on its thread
// (the core's main task thread) only.
//
// Times: media time is an FLV tag's own timestamp; session time adds the
// index's FLV start time (main FLV) or sub FLV start time (sub FLV). Items
// carry session times. Skip and SeekAV take and give media times of the main
// FLV.
#pragma once

#include <list>
#include <memory>
#include <string>

#include "core/base/base_types.h"
#include "core/base/loop/timer_wrapper.h"
#include "core/base/mutex_wrapper.h"
#include "core/base/reference_control.h"
#include "core/base/smart_pointer.h"
#include "core/media/flv/flv_reader.h"
#include "core/record/dflv_reader.h"
#include "core/record/flv_data.h"
#include "core/record/index/xml_reader.h"

class CLocalPlayback : public CReferenceControlT<CSingleThreadMutexWrapper>, public CTimerWrapperSink {
public:
    static constexpr DWORD kNone = 0xFFFFFFFF;

    class CAVCConfigureTime {
    public:
        DWORD m_dwTime = 0; // media time from which the header applies
        CSmartPointer<CZKFlvTag> m_tag;
    };

    CLocalPlayback();
    ~CLocalPlayback() override;

    // Parses the index, opens the readers, builds the key-frame index. 0 only
    // when the main FLV header was read; RV_ERROR_INVALID_ARG for a file name
    // of the index that would leave the recording's folder.
    int Init(const std::string& strXMLFile, BOOL bVOD, BOOL bOnlyGetData, BOOL bThirdFlag, BOOL bFlag4,
             BOOL bFlag5, BOOL bNeedAllFiles);
    int Reset();
    // Seeks to the key frame before aTime (media time of the main FLV);
    // aKeyTime gets the media time reached (only-get-data: aTime). Always 0
    // with a reader; aList, when given, gets the group a decoder needs.
    int Skip(DWORD aTime, DWORD& aKeyTime, CFlvData* aUnused, FlvDataList* aList, bool aNeedAvg);
    int SeekAV(DWORD aTime, DWORD& aKeyTime, FlvDataList* aList, bool aNeedAvg);
    int SeekData(DWORD aTime);
    int SeekSub(DWORD aTime);
    // 0 with an item; the main reader's code once when the main FLV ends;
    // RV_ERROR_FAILURE once every source has ended (IsAllEnded then true).
    int GetNextDataPackage(CFlvData& aOut);
    // The first listed page whose start time has come (session time), with
    // its file. RV_ERROR_FAILURE when none is due.
    int GetNextPagePackage(CFlvData& aOut, DWORD aTime);
    int GetDocuments(std::list<CDocumentInfo*>& aDocs, FlvDataList* aPages);
    int GetDocXML(std::string& aXml, BOOL bWhole) { return m_xml_reader.GetDocXML(aXml, bWhole ? 1 : 0); }
    void GetPageList(std::list<CPageTimeStampPair>& aList, DWORD aTime) {
        m_xml_reader.GetPageList(aList, aTime);
    }
    std::string GetPagePngFileName(DWORD aDocID, DWORD aPageID) {
        return m_xml_reader.GetPagePngFileName(aDocID, aPageID);
    }
    int GetPageAnnoByTimeStamp(DWORD aTime, FlvDataList& aOut);
    int QueryKeyFrameTimeStamp(DWORD aTime, DWORD& aBefore, DWORD& aAfter);
    CZKFlvTag* GetAVCConfigure(DWORD aTime);
    int Assign(CFlvData& aOut, DWORD aTime, BYTE aType, WORD aSource, const CDataPackage& aBody);
    int DataChange(const CDataTimeStampPair& aItem, CFlvData& aOut);
    int GetFileData(const std::string& strFile, CFlvData& aOut, DWORD aDocID, DWORD aPageID, DWORD aTime);
    // aBuf is the caller's (delete[]).
    int GetPageData(const std::string& strFile, char*& aBuf, DWORD& aLen);
    void SetAddAdtsHeader(bool aAdd);
    WORD GetAudioNum() const { return m_dwSubStartTime != kNone ? 2 : 1; }
    WORD GetVideoNum(DWORD aTime) const { return m_xml_reader.HaveVideo(0, aTime) ? 1 : 0; }
    DWORD GetVideoWidth(DWORD aTime) const;
    DWORD GetVideoHeight(DWORD aTime) const;
    int BuildAVIndex();
    int BuildAVIndex_MultiRecord();
    int BuildAVCConfigures();
    int SaveAVIndex();
    void OnTimer(CTimerWrapper* aTimer) override;

    // Every source (main FLV, sub FLV, timeline) has ended.
    bool IsAllEnded() const { return m_bAllEnded; }
    DWORD GetFlvStartTime() const { return m_dwFlvStartTime; }
    const CXmlReader& XmlReader() const { return m_xml_reader; }
    const std::list<CVideoKeyTimeStampPos>& VideoKeys() const { return m_listVideoKeys; }
    std::list<CVideoKeyTimeStampPos>& MutableVideoKeys() { return m_listVideoKeys; }
    bool HaveAVIndex() const { return m_bHaveAVIndex; }
    // The path of the key-frame index file beside the index.
    std::string AVIndexFileName() const;

    // Written by the owner.
    bool m_bReadFileData = true;
    bool m_bPlaying = false;

private:
    int ReadMainTag(CSmartPointer<CZKFlvTag>& aTag);
    // The scan of the main FLV for SeekAV (no video, no usable index).
    int ScanSeek(DWORD aTime, DWORD aCur, DWORD& aKeyTime, FlvDataList* aList, bool aAudioMode);
    void RecoverAacConfig();
    // Main time and sub FLV at a reached media time.
    void SetMainAt(DWORD aKeyTime);
    int ReadSubTag(CSmartPointer<CZKFlvTag>& aTag);
    // The recording's folder followed by aName; empty for a name that would leave it.
    std::string LocalFile(const std::string& aName) const;

    CXmlReader m_xml_reader; // embedded: its count is never used
    std::string m_strPath;
    std::string m_strXMLFile;
    CDataTimeStampPair* m_current_data = nullptr;
    std::list<CVideoKeyTimeStampPos> m_listVideoKeys;
    DWORD m_dwFlvStartTime = 0;
    std::unique_ptr<CFlvReader> m_reader;
    CFlvReader m_subReader;
    DWORD m_dwFirstTagPos = kNone;
    DWORD m_dwSubFirstTagPos = kNone;
    DWORD m_dwSubStartTime = kNone;
    DWORD m_dwCurrentMainTime = 0;
    DWORD m_dwSubTime = kNone;
    DWORD m_dwDataTime = 0;
    CSmartPointer<CZKFlvTag> m_subTag;
    CSmartPointer<CZKFlvTag> m_mainTag;
    std::string m_strAACConfigure;
    bool m_bAddAdtsHeader = false;
    DWORD m_dwAudioFormat = 1;
    bool m_bVOD = false;
    bool m_bHaveVideo = false;
    bool m_bHaveAVIndex = false;
    DWORD m_dwLastPos = 0;
    DWORD m_dwLastKeyTimeStamp = 0;
    std::list<CPageTimeStampPair> m_listPages;
    bool m_bOnlyGetData = false;
    bool m_bMediaFirst = false;
    bool m_bASStopped = false;
    bool m_bASStarted = false;
    std::list<CAVCConfigureTime> m_listAVCConfigures;
    CTimerWrapper m_timer;
    CSmartPointer<CZKFlvTag> m_avcConfigTag;
    bool m_bThirdFlag = false;
    bool m_bAllEnded = false;
    CSmartPointer<CZKFlvTag> m_scanSeqHeader; // the sequence header the last file scan passed
};
