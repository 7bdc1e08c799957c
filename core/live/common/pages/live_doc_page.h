// CDocPage: one document page of a live session, fetched once over HTTP into
// a file of the player's cache directory, with an optional copy in memory.
// It sends its request 1 s after Fetch, retries a failed download three
// times 1 s apart (its own count), then reports itself failed; it drops its
// memory copy 30 s after the download unless the data was handed out.
//
// Owned by a live player's document pages (CLiveDocPages: the page map or
// the PNG slot); created, used and deleted on the core's main task thread,
// where its timer fires
// and its request reports. Destroying it cancels the timer and detaches the
// request; the cache file stays on disk.
#pragma once

#include <string>

#include "core/base/base_types.h"
#include "core/base/data_package.h"
#include "core/base/loop/timer_wrapper.h"
#include "core/base/smart_pointer.h"
#include "core/http/client/http_request.h"

class CDocPage : public IHttpRequestSink, public CTimerWrapperSink {
public:
    enum Status : int {
        STATUS_FETCHING = 0, // also right after construction
        STATUS_IN_FILE = 2,  // in its file; a memory copy may be held
        STATUS_LOADED = 3,   // in its file and loaded by ReadData
        STATUS_FAILED = 4,
    };
    // Failed downloads of one fetch that are tried again before it fails.
    static constexpr int kMaxRetries = 3;
    static constexpr DWORD kSendDelayMs = 1000;
    static constexpr DWORD kReleaseDelayMs = 30000;

    CDocPage(std::string strUrl, std::string strName, std::string strCacheDir);
    ~CDocPage() override;
    CDocPage(const CDocPage&) = delete;
    CDocPage& operator=(const CDocPage&) = delete;

    // Starts a download 1 s from now with a fresh request. Without bRetry a
    // page already in its file is left as it is (0); with it the page starts
    // over (its file deleted first). 10001 when the timer cannot be
    // scheduled: the page is then failed.
    int Fetch(BOOL bRetry);
    // Drops the memory copy and the cache file; the page is failed.
    void OnFailed();

    BOOL IsFetching() const { return m_status == STATUS_FETCHING ? TRUE : FALSE; }
    BOOL IsInFile() const { return m_status == STATUS_IN_FILE || m_status == STATUS_LOADED ? TRUE : FALSE; }
    BOOL IsFailed() const { return m_status == STATUS_FAILED ? TRUE : FALSE; }
    int GetStatus() const { return m_status; }

    // Frees the memory copy (the file stays). 10001 unless in its file.
    int WriteData();
    // Loads the file into memory unless it is there. 0 when the data is in
    // memory afterwards; a file that cannot be read whole fails the page.
    int ReadData();
    // The memory copy; marks it handed out, so the 30 s release keeps it.
    // A download is held as the blocks it arrived in and joined here, once.
    const std::string& GetData();
    const std::string& GetName() const { return m_strName; }
    const std::string& GetFullName() const { return m_strFullName; }
    const std::string& GetUrl() const { return m_strUrl; }
    DWORD GetLength() const { return m_dwLength; }
    BOOL IsHandedOut() const { return m_bHandedOut ? TRUE : FALSE; }
    // The request the page listens to (replaced by every Fetch).
    IHttpRequest* GetRequest() const { return m_request.Get(); }
    // A send, retry or release is waiting on the page's timer.
    BOOL IsWaiting() const { return m_timer.IsScheduled(); }
    // Data held in memory (tests and the release).
    size_t GetMemoryLength() const { return m_pBody ? m_pBody->GetPackageLength() : m_strBuf.size(); }

    // IHttpRequestSink
    void OnRequestEnd(int nResult, IHttpRequest* pRequest, CDataPackage& data) override;
    // CTimerWrapperSink
    void OnTimer(CTimerWrapper* pTimer) override;

private:
    int Write2File();
    int ReadFromFile();
    void ReleaseRequest();
    // A failed download (or a send refused at once): again 1 s later while
    // retries remain, then the page fails.
    void OnDownloadFailed(int nResult);
    void ClearBuffer();

    std::string m_strName;
    std::string m_strFullName;
    std::string m_strUrl;
    std::string m_strBuf;
    // The downloaded body as received (DUPLICATED levels sharing its blocks,
    // owned), until GetData joins it into m_strBuf; at most one of the two
    // holds the memory copy.
    CDataPackage* m_pBody = nullptr;
    DWORD m_dwLength = 0;
    CSmartPointer<IHttpRequest> m_request;
    CTimerWrapper m_timer;
    int m_status = STATUS_FETCHING;
    bool m_bHandedOut = false;
    int m_nRetries = 0; // failed downloads of the current fetch
};
