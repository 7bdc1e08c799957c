// CDFlvReaderImp: the reader of a recording held as local files (an index
// beside FLV media), made by CreateDFlvReader. A CLocalPlayback yields the
// merged stream; the facade hands items to the player paced in real time at
// a chosen speed (or by VOD windows, or all at once for a user that wants the
// data), seeks, pauses, and answers the document and page queries. A
// recording named by a URL on another host is first downloaded into the
// cache by a CRemotePlayback and played as soon as its index and main media
// are there. Lives on the thread that created it (the core's main task
// thread): every call, both timers and the sink's callbacks run there.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "core/base/base_types.h"
#include "core/base/loop/timer_wrapper.h"
#include "core/base/smart_pointer.h"
#include "core/base/thread_identity.h"
#include "core/record/dflv_reader.h"
#include "core/record/download/remote_playback.h"
#include "core/record/flv/local_playback.h"

class CDFlvReaderImp : public IDFlvReader, public CTimerWrapperSink {
public:
    enum { PS_END = PS_PAUSE + 1 };

    CDFlvReaderImp();
    ~CDFlvReaderImp() override;

    // The preparation of CreateDFlvReader. 0, or the code with which the
    // reader cannot be made (RV_ERROR_INVALID_ARG for an empty name, a base
    // that does not occur in the name, or a URL path with a ".." segment).
    int InitPrepare(IDFlvReaderSink* aSink, const std::string& strRequestFile,
                    const std::string& strSelfBaseURL, BOOL bVOD, DWORD dwSecInLoop, BOOL bOnlyGetData,
                    BOOL bThirdInitFlag, const std::string& temppath, BOOL bDocBySwf,
                    const std::string& strChatID);

    int Init(DWORD dwInitTime, BOOL bDocByData, BOOL bDocBySwf) override;
    int Start(DWORD dwSecPackageWhenStart, BOOL bAddAdtsHeader, BOOL bForceGetAllDataInCall) override;
    int Pause(BOOL bPause) override;
    int Stop() override;
    int Skip(DWORD dwTimeStamp, DWORD& dwRealSkipTime) override;
    int QueryTimestamp(DWORD aTime, DWORD& aKeyBefore, DWORD& aKeyAfter) override;
    int QueryDocumentXML(std::string& aXml, BOOL aWhole) override;
    int SkipByGetGroupVideo(DWORD dwTimeStamp, DWORD& dwRealSkipTime, FlvDataList& aItems) override;
    int SkipByGetGroupVideoNeedAVG(DWORD dwTimeStamp, DWORD& dwRealSkipTime, FlvDataList& aItems,
                                   bool aNeedAvcConfig) override;
    int GetPageAnnoByTimeStamp(DWORD aTime, FlvDataList& aItems) override;
    int GetPageTimestampIndex(CDocumentPageInfo*& aIndex, DWORD& aCount) override;
    int Speed(float aFactor) override;
    int GetPagePngFileName(DWORD aDocID, DWORD aPageID, std::string& aName) override;
    void OnTimer(CTimerWrapper* aTimer) override;

    int GetState() const { return m_ps; }
    CLocalPlayback& LocalPlayback() { return *m_localPlayback; }
    CRemotePlayback* RemotePlayback() { return m_remotePlayback.Get(); }
    // Where a remote recording is saved (empty for local play).
    const std::string& SaveName() const { return m_strSaveName; }

private:
    int LocalPlay(const std::string& aFile, const std::string& aBase);
    int StartPlayback(const std::string& aPath, bool aReport, bool aNeedAll);
    int RemotePlay(const std::string& aUrl);
    void DownloadWait();
    void CallbackInitParameter(DWORD aTime);
    void InitFailed(int aCode);
    // Paced delivery of one tick.
    void GetPackages();
    // Delivery by windows (aHasWindow clear: everything, item by item).
    int GetPackagesWindow(DWORD aWindow, bool aHasWindow);
    void Deliver(FlvDataList& aBatch, DWORD aNow);
    void EndOfData();
    int SeekTo(DWORD dwTimeStamp, DWORD& dwRealSkipTime, FlvDataList* aItems, bool aNeedAvg);
    void ArmAfterSeek();
    void DropHeld() { m_lastflv.reset(); }

    CEnsureSingleThread m_thread; // the creating thread: every call comes from it
    IDFlvReaderSink* m_pSink = nullptr;
    CSmartPointer<CLocalPlayback> m_localPlayback;
    CSmartPointer<CRemotePlayback> m_remotePlayback;
    DWORD m_dwMSecInLoop = 50;
    DWORD m_dwFirstPackageMSec = 0;
    bool m_bVOD = false;
    int m_ps = PS_NONE;
    CTimerWrapper m_tickTimer;
    CTimerWrapper m_startTimer;
    DWORD m_dwLastTimeStamp = 0;
    DWORD m_dwFirstTick = 0;
    DWORD m_dwDiffTime = 0;
    std::unique_ptr<CFlvData> m_lastflv;
    bool m_bCanCallInit = false;
    bool m_bResultKnown = false; // the preparation's result is in m_nInitResult
    int m_nInitResult = 0;
    bool m_bOnlyGetData = false;
    uint64_t m_dwStartTimeStamp = 0;
    std::string m_strTempPath;
    bool m_bThirdInitFlag = false;
    DWORD m_nextDumpTick = 0;
    DWORD m_dumpnum = 0;
    DWORD m_dwDumpAudioNum = 0;
    bool m_bDocBySwf = false;
    bool m_bWithChat = false;
    CDocumentPageInfo* m_pPageIndex = nullptr;
    DWORD m_dwPageIndexCount = 0;
    std::string m_strChatID;
    float m_fSpeed = 1.0f;
    FlvDataList m_listPending;
    std::string m_strSaveName;
};

// Makes the reader of a local (or downloaded) recording; null when it cannot
// be prepared.
extern "C" IDFlvReader* CreateDFlvReader(IDFlvReaderSink* aSink, const std::string& strRequestFile,
                                         const std::string& strSelfBaseURL, BOOL bVOD, DWORD dwSecInLoop,
                                         BOOL bOnlyGetData, BOOL bThirdInitFlag, const std::string& temppath,
                                         BOOL bDocBySwf, const std::string& strChatID);
// Deletes any reader; null is accepted. 0.
extern "C" int DestroyDFlvReader(IDFlvReader* aReader);
