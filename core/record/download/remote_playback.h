// CRemotePlayback: downloads every file of one recorded session into a local
// folder for offline play: the index first, then two media files at a time
// and the data files one after another, with progress files that let an
// interrupted download resume with what is still missing, and a percentage
// computed on request. A server that stays unreachable (no data for
// GIVE_UP_MS on any fetch) fails the download instead of being retried for
// ever; the progress files keep what is missing for a later resume. Every
// local path comes from SafeJoinPath. Made and
// used on one core thread (the main task thread), where its fetches report;
// unlocked count, the last release deletes it.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "core/base/base_types.h"
#include "core/base/reference_control.h"
#include "core/base/smart_pointer.h"
#include "core/record/download/http_simple_get.h"
#include "core/record/download/vod_chat.h"
#include "core/record/index/xml_reader.h"

// The index header's start time, duration and storage texts.
class CVodRecordInfo {
public:
    std::string m_strStartTime;
    std::string m_strDuration;
    std::string m_strStorage;
};

class CRemotePlayback : public CReferenceControlT<CSingleThreadMutexWrapper>,
                        public IHttpSimpleGetSink,
                        public IVodChatGetSink {
public:
    enum State {
        STATE_INDEX = 0,       // fetching the index XML
        STATE_MEDIA = 1,       // the main media fetch has answered
        STATE_DISPATCHED = 2,  // no media waiting to start
        STATE_FAILED = 3,      // the index or the main media file failed
        STATE_WRITE_FAILED = 4 // a media file could not be written
    };
    enum : BYTE { PERCENT_WRITE_FAILED = 254, PERCENT_FAILED = 255 };
    // How long a fetch keeps reconnecting to a server that gives no data.
    enum : DWORD { GIVE_UP_MS = 30000 };

    CRemotePlayback();

    // strSavePath gets a "/" when it lacks one. bGetIndex: resume from the
    // progress files instead of fetching the index. nDocMode 2: page files
    // from "hls", else from "content" (only 1 also lets page PNGs be fetched).
    // 0, or the code with which the index fetch could not start.
    int Init(const std::string& strXMLURL, const std::string& strSaveXMLFilename,
             const std::string& strSavePath, BYTE bGetIndex, int nDocMode, const std::string& strChatID,
             BYTE bNeedDownloadPng);
    void StartDown();
    // 0..100, PERCENT_WRITE_FAILED or PERCENT_FAILED.
    BYTE DownloadPercent();
    virtual int GetRecordInfo(CVodRecordInfo& aInfo);

    // The percentage from its inputs: the state, the media count, the media
    // and data files waiting, whether a fetch runs, and the main media fetch's
    // bytes in the file over its whole length (aMainTotal 0: unknown or none).
    static BYTE ComputePercent(int aState, WORD aMediaCount, size_t aWaitingMedia, size_t aDataQueue,
                               bool aAnyFetch, bool aHaveMain, uint64_t aMainInFile, uint64_t aMainTotal);

    void OnInit(int nResult, CHttpSimpleGet* pGetter) override;
    void OnEnd(int nResult, CHttpSimpleGet* pGetter) override;
    void OnChatGetEnd(const std::string& strChatFile) override;

    int GetState() const { return m_nState; }
    uint64_t GetRecvTotal() const { return m_llRecvTotal; }
    const std::string& GetSaveXMLFilename() const { return m_strSaveXMLFilename; }
    const std::string& GetBaseURL() const { return m_strProxyURL; }
    WORD GetMediaCount() const { return m_wMediaCount; }
    const std::list<std::string>& GetRemaining() const { return m_listRemaining; }

protected:
    ~CRemotePlayback() override;

private:
    // Removes the exact relative name from the remaining list; writes the
    // list file when bWrite is set, or deletes every progress file when
    // nothing remains.
    void SaveDownloadInfo(bool bWrite, const std::string& strRemoveFile);
    void RebuildDownloadInfo(std::string& aMain, std::string& aSub);
    void ProcessIndex();
    // Starts a media fetch on a relative name; false when it cannot start.
    bool StartMedia(CSmartPointer<CHttpSimpleGet>& aFetch, std::string& aName, const std::string& aNewName);
    void MediaDone(CSmartPointer<CHttpSimpleGet>& aFetch, std::string& aName);
    void StartChat();
    // A fetch of this download, reconnecting for GIVE_UP_MS at most.
    static CHttpSimpleGet* NewFetch();
    // A fetch gave up on its server: the download fails and starts nothing more.
    void ServerGone(CHttpSimpleGet* pGetter);
    std::string ProgressFile(const char* aName) const { return m_strSavePath + aName; }

    CSmartPointer<CHttpSimpleGet> m_data_request;
    CSmartPointer<CHttpSimpleGet> m_main_request;
    CSmartPointer<CHttpSimpleGet> m_sub_request;
    std::string m_strDataName; // relative name of the running data fetch
    std::string m_strMainName;
    std::string m_strSubName;
    CSmartPointer<CXmlReader> m_pReader;
    std::string m_strProxyURL;
    std::string m_strSavePath;
    std::string m_strSaveXMLFilename;
    BYTE m_bIndexFetched = 0;
    BYTE m_bServerGone = 0;
    int m_nState = STATE_FAILED;
    WORD m_wMediaCount = 0;
    std::list<std::string> m_listData;
    std::list<std::string> m_listRemaining;
    std::list<std::string> m_listWaitMedia;
    uint64_t m_llRecvTotal = 0;
    int m_nDocMode = 0;
    std::string m_strAnnoFile;
    std::string m_strChatFile;
    BYTE m_bChatWanted = 0;
    CSmartPointer<CVodChat> m_pChat;
    std::string m_strChatID;
    BYTE m_bNeedDownloadPng = 0;
};
