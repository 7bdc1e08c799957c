// CRecordDownloadImp: the download service. For each download it asks the
// load balancer whether the recording may be downloaded, runs it through the
// process-wide download slot, turns the 5-second progress ticks into status,
// progress and record-info callbacks, reports the received bytes to the load
// balancer and renames the finished index. A permission query left without
// an answer for PERMISSION_GIVE_UP_MS (a balancer that is down or silent; the
// query itself reconnects without end) fails the download as a server that
// stays gone does: status DS_FAILED, downloading cleared. Runs on its creator
// thread (the main task thread); Stop may come from any thread: one mutex
// covers every sink call and the sink's reset, and the end of the download is
// posted to the creator thread. The object itself is destroyed on its creator
// thread (its timers belong there), as the core's entry points do.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/base_types.h"
#include "core/base/mutex_wrapper.h"
#include "core/base/smart_pointer.h"
#include "core/http/client/http_request.h"
#include "core/record/download/download_service.h"
#include "core/record/download/record_download.h"

class CThreadWrapper;

class CRecordDownloadImp : public IDownloadService, public IDFlvDownloadSink, public IHttpRequestSink {
public:
    enum { PERMISSION_NONE = 0, PERMISSION_ASKING = 1, PERMISSION_ANSWERED = 2 };
    // How often an answer "-1" (ask again) is honoured, one second apart.
    enum { PERMISSION_RETRIES = 10 };
    // How long a permission query may go without an answer: as long as a
    // fetch of the download waits for a server that is gone.
    enum : DWORD { PERMISSION_GIVE_UP_MS = CRemotePlayback::GIVE_UP_MS };
    static constexpr int64_t REPORT_STEP = 5242880;

    CRecordDownloadImp(const std::string& strAlbAddress, int64_t llSiteID, int64_t llUserID,
                       const std::string& strUserName, BYTE bMobile, int nServiceType, BYTE bDocBySWF,
                       BYTE bChat, BYTE bNeedDownloadPng);
    ~CRecordDownloadImp() override;

    int Downlod(const char* strURL, const char* strSaveFile, const char* strDownloadID,
                IDownloadSink* sink) override;
    int Stop() override;
    void OnDownloadStatus(BYTE percent, int64_t bytes) override;
    void OnRequestEnd(int result, IHttpRequest* request, CDataPackage& data) override;

    // The report base ("" without a load-balancer address).
    const std::string& GetReportBase() const { return m_strAlbAddress; }

private:
    class CDownStopMsg;
    class CRetryTimer : public CTimerWrapperSink {
    public:
        explicit CRetryTimer(CRecordDownloadImp* owner) : m_owner(owner) {}
        void OnTimer(CTimerWrapper* timer) override;
        CRecordDownloadImp* m_owner;
    };
    class CGiveUpTimer : public CTimerWrapperSink {
    public:
        explicit CGiveUpTimer(CRecordDownloadImp* owner) : m_owner(owner) {}
        void OnTimer(CTimerWrapper* timer) override;
        CRecordDownloadImp* m_owner;
    };

    // A request made under the lock and started after it is released.
    struct CPendingRequest {
        CSmartPointer<IHttpRequest> m_old; // the request it replaces
        CSmartPointer<IHttpRequest> m_request;
        std::string m_url;
        IHttpRequestSink* m_sink = nullptr;
        DWORD m_tries = 0;
        int Send();
    };
    CPendingRequest NewRequest(const std::string& aUrl, IHttpRequestSink* aSink, DWORD aTries);
    CPendingRequest AskPermission();
    void Refuse();
    // Starts the wait for the answer of the query just sent (creator thread).
    void ArmGiveUp();
    int StartDownload();
    CPendingRequest Report2Alb(BYTE percent, int64_t bytes);
    // Appends "&key=value" pieces URL-encoded; an empty value stays empty.
    static std::string Encoded(const std::string& aValue);
    bool OnCreator() const;

    CRecursiveMutexWrapper m_lock; // guards the sink, the flags and the state below
    BYTE m_bDownloading = 0;
    BYTE bDocBySWF = 0;
    std::string m_strAlbAddress;
    int64_t m_llSiteID = 0;
    int64_t m_llUserID = 0;
    std::string m_strUserName;
    IDownloadSink* m_pSink = nullptr; // not owned
    BYTE m_bStarted = 0;
    std::string m_strDownloadID;
    int64_t m_llLastReported = 0;
    BYTE bMobile = 0;
    CSmartPointer<IHttpRequest> m_pRequest;
    int m_nPermission = PERMISSION_NONE;
    int m_nPermissionRetries = 0;
    std::string m_strURL;
    std::string m_strSaveFile;
    int m_nSessionID = -1;
    BYTE m_bChat = 0;
    CThreadWrapper* m_pCreator = nullptr;
    BYTE m_bRecordInfoSent = 0;
    BYTE m_bSlotHeld = 0; // the process-wide slot holds this service's download
    BYTE bNeedDownloadPng = 0;
    CRetryTimer m_retrySink{this};
    CTimerWrapper m_retryTimer;
    CGiveUpTimer m_giveUpSink{this};
    CTimerWrapper m_giveUpTimer; // armed while a sent query waits for its answer
};
