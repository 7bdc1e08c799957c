// COnlineVodPlayer: plays an FLV recording that lies on a web server while
// its files are fetched: the index first (or read at once when the owner
// already stored it), then each FLV file when playback needs it (the next one
// ahead of time), and the page, annotation and chat files of the range being
// played. Tags are read from the local copies on a 5 ms tick (a file still
// arriving included) and handed over when due by the clock and the speed;
// due timeline items are interleaved; a seek restarts at the key frame before
// the target. Every local path comes from SafeJoinPath. Lives on the thread
// that created it (the core's main task thread): calls, fetch callbacks,
// timers and the sink's callbacks all run there.
#pragma once

#include <list>
#include <memory>
#include <string>

#include "core/base/base_types.h"
#include "core/base/loop/timer_wrapper.h"
#include "core/base/smart_pointer.h"
#include "core/base/thread_identity.h"
#include "core/media/flv/flv_reader.h"
#include "core/record/dflv_reader.h"
#include "core/record/download/http_simple_get.h"
#include "core/record/download/vod_chat.h"
#include "core/record/index/xml_reader.h"

class COnlineVodPlayer : public IDFlvReader,
                         public IHttpSimpleGetSink,
                         public IVodChatGetSink,
                         public CTimerWrapperSink {
public:
    static constexpr DWORD kNone = 0xFFFFFFFF;
    // A failed FLV fetch is asked again this many times, 1 s apart.
    static constexpr int kFlvFetchTries = 3;

    explicit COnlineVodPlayer(bool bComplete);
    ~COnlineVodPlayer() override;

    // RV_ERROR_INVALID_ARG for an empty URL, an empty or root save directory,
    // or a URL path with a ".." segment; RV_ERROR_NOT_OPEN when prepared
    // before; RV_ERROR_FAILURE for a URL without "/"; or the index fetch's
    // start failure.
    int InitPrepare(IDFlvReaderSink* aSink, const std::string& strRequestFile, const std::string& strSaveDir,
                    bool bFlagA, bool bDocBySwf, const std::string& strConfId);

    int Init(DWORD dwInitTime, BOOL bDocByData, BOOL bDocBySwf) override;
    int Start(DWORD dwSecPackageWhenStart, BOOL bAddAdtsHeader, BOOL bForceGetAllDataInCall) override;
    int Pause(BOOL bPause) override;
    int Stop() override;
    int Skip(DWORD dwTimeStamp, DWORD& dwRealSkipTime) override;
    int QueryTimestamp(DWORD, DWORD&, DWORD&) override;
    int QueryDocumentXML(std::string&, BOOL) override;
    int SkipByGetGroupVideo(DWORD dwTimeStamp, DWORD& dwRealSkipTime, FlvDataList& aItems) override;
    int GetPageAnnoByTimeStamp(DWORD aTime, FlvDataList& aItems) override;
    int GetPageTimestampIndex(CDocumentPageInfo*& aIndex, DWORD& aCount) override;
    int Speed(float aFactor) override;
    int NotifyXmlOK() override { return 0; }
    int CloseVideo(BOOL) override { return 0; }
    int GetPagePngFileName(DWORD aDocID, DWORD aPageID, std::string& aName) override;

    void OnTimer(CTimerWrapper* aTimer) override;
    void OnInit(int nResult, CHttpSimpleGet* pGetter) override;
    void OnEnd(int nResult, CHttpSimpleGet* pGetter) override;
    void OnChatGetEnd(const std::string& strChatFile) override;

    void GetXML(const std::string& aPath);
    void Download(DWORD n);
    bool IsDownloaded(const std::string& aName);
    int Play(DWORD aTime, const std::string& aCurrent, bool aSeeking);
    int GetSubFlvInfo(DWORD aTime, std::string& aName, DWORD& aStart, DWORD& aEnd, DWORD& aIndex,
                      const std::string& aExcluded) const;
    DWORD GetLastTimeStampOfSub(DWORD aIndex) const;
    int SeekAV();
    int Skip_i(DWORD aTime, DWORD& dwRealSkipTime);
    int Assign(CFlvData& aOut, DWORD aTime, BYTE aType, WORD aSource, const CDataPackage& aBody);
    int DataChange(const CDataTimeStampPair& aItem, CFlvData& aOut);
    // A whole file; aBuf is the caller's (delete[]). RV_ERROR_NOT_FOUND.
    static int GetPageData(const std::string& aPath, char*& aBuf, DWORD& aLen);

    int GetState() const { return m_ps; }
    const std::string& GetBaseURL() const { return m_strBaseURL; }
    const std::list<std::string>& GetDataFiles() const { return m_listDataFiles; }
    int GetIndex() const { return m_nIndex; }
    const std::string& GetWaitedFlv() const { return m_strDownloadFLV; }
    CHttpSimpleGet* MainRequest() const { return m_main_request.Get(); }
    bool HasReader() const { return m_reader != nullptr; }

private:
    void ReportInit(int aResult);
    void StartChat();
    void StartNextSideFile();
    void MainFetchFailed(CHttpSimpleGet* aRequest, int aResult);
    void StartMainFetch(const std::string& aName);
    void OnPlayTick();
    void OnOpenTimer();
    void EndOfFile(DWORD aLast);
    bool TagDue(DWORD aTime, DWORD aNow) const;
    bool DataDue(DWORD aTime, DWORD aNow) const;
    // The save directory followed by aName; empty for a name that would leave it.
    std::string LocalPath(const std::string& aName) const;
    CFlvReader* OpenFlv(const std::string& aPath, bool aFinished);
    bool HasSubRecords() const { return m_pSubRecords && !m_pSubRecords->empty(); }
    void FreePageIndex();

    CEnsureSingleThread m_thread; // the creating thread: every call comes from it
    IDFlvReaderSink* m_pSink = nullptr;
    bool m_bComplete;
    std::string m_strSaveDir;
    std::string m_strRequestFile;
    std::string m_strBaseURL;
    CXmlReader m_xml_reader; // embedded: its count is never used
    int m_ps = PS_NONE;
    bool m_bInitRendezvous = false;
    int m_nXmlResult = 0;
    bool m_bDocBySwf = false;
    bool m_bChatFromService = false;
    std::string m_strConfId;
    std::string m_strChatFile;
    std::string m_strAnnoInFile;
    std::list<CSmartPointer<CSubRecord>>* m_pSubRecords = nullptr;
    CSmartPointer<CHttpSimpleGet> m_main_request;
    CSmartPointer<CHttpSimpleGet> m_data_request;
    std::string m_strMainFile;
    std::list<std::string> m_listDataFiles;
    std::list<std::string> m_listDoneFiles;
    int m_nIndex = -1;
    std::string m_strDownloadFLV;
    CSmartPointer<CVodChat> m_vodChat;
    CDocumentPageInfo* m_pPageIndex = nullptr;
    DWORD m_dwPageIndexCount = 0;
    std::unique_ptr<CFlvReader> m_reader;
    std::string m_strPlayingFlv; // relative name of the file m_reader reads
    // The sub-record being played (or awaited); m_nIndex follows the fetches,
    // which run ahead of playback.
    int m_nPlayingIndex = -1;
    CSmartPointer<CZKFlvTag> m_pendingTag;
    DWORD m_dwStartTime = 0;
    DWORD m_dwOffsetTimeStamp = 0;
    DWORD m_dwFlvOffSetTime = 0;
    DWORD m_dwLastTagTimeStamp = 0;
    DWORD m_dwSeekTime = 0;
    float m_fSpeed = 1.0f;
    CDataTimeStampPair* m_current_data = nullptr;
    bool m_bDocByData = false;
    bool m_bAddAdtsHeader = false;
    BYTE m_dwAudioFormat = 1;
    std::string m_strAACConfigure;
    CTimerWrapper m_playTimer;
    CTimerWrapper m_retryTimer;
    CTimerWrapper m_openTimer;
    CTimerWrapper m_endTimer;
    CTimerWrapper m_refetchTimer;
    std::string m_strFailedFlv; // the awaited FLV whose fetch failed
    int m_nFlvFailures = 0;
    // Some FLV file of the recording was opened: a later file that cannot be
    // had ends playback; when none ever opened, the recording is missing.
    bool m_bOpenedFlv = false;
    bool m_bSameFile = false; // the last Play found the file it was given
};

// The reader of the index at strRequestFile, saving into strSaveDir, which
// is made with every missing level (private, no symbolic link followed on the
// way). Null, with the cause logged, for an empty URL or one that climbs
// above its root, an empty or root save directory, a save directory that
// cannot be made, or an index fetch that cannot start.
extern "C" IDFlvReader* CreateOnlineVodReader(IDFlvReaderSink* aSink, const std::string& strRequestFile,
                                              const std::string& strSaveDir, bool bFlagA, bool bDocBySwf,
                                              const std::string& strConfId, bool bComplete);
