// IHttpGetFile: downloads one URL with GET into a local file (resuming what the
// file already holds) or into memory, reconnecting after drops, restarting when
// the server refuses the range, and queueing further downloads while one runs.
// CHttpGetFile implements it over an IHttpClient from CHttpManager. Unlocked
// reference count; made, used and fed its events on one core thread.
#pragma once

#include "core/base/util/export.h"

#include <sys/types.h>

#include <cstdint>
#include <list>
#include <string>

#include "core/base/base_types.h"
#include "core/base/data_package.h"
#include "core/base/loop/timer_wrapper.h"
#include "core/base/reference_control.h"
#include "core/base/smart_pointer.h"
#include "core/base/time_value.h"
#include "core/http/client/http_client.h"
#include "core/http/http_url.h"

class IHttpGetFile;

class IHttpGetFileSink {
public:
    // Once per download: 0 when the whole resource is in the file (or in
    // memory); otherwise RV_ERROR_NOT_FOUND (404), RV_ERROR_FAILURE (another
    // status, a drop the server cannot resume, a failed write), a connect or
    // start failure. The sink may release the object or start another
    // download from inside the call.
    virtual void OnDownloadResult(int result, IHttpGetFile* file) = 0;
    // Progress of the running transfer in percent, about once per 32 KiB.
    virtual void OnDownloadPercent(BYTE percent, IHttpGetFile* file) = 0;
    virtual ~IHttpGetFileSink() = default;
};

class IHttpGetFile : public IReferenceControl {
public:
    // Starts a download, or queues it while another one runs (0). An empty
    // `strSaveFile` downloads into memory (GetFileData). `retry`: connection
    // failures are retried every second without limit. `b404ForceGet`: a 404
    // starts again from byte 0 like a 416. RV_ERROR_INVALID_ARG for an empty
    // or unparsable URL; RV_ERROR_FAILURE when the save file cannot be opened;
    // or the failure to make or open the connection.
    virtual int Downlaod(const std::string& strURL, IHttpGetFileSink* sink, const std::string& strSaveFile,
                         BOOL retry, BOOL b404ForceGet) = 0;
    // Connects to `strProxyURL` first, alternating with the direct `strURL`
    // after a failed connection.
    virtual int DownloadWithProxy(const std::string& strURL, const std::string& strProxyURL,
                                  IHttpGetFileSink* sink, const std::string& strSaveFile, BOOL retry,
                                  BOOL b404ForceGet) = 0;
    // 0..100 for the running transfer; 0 before its response head.
    virtual BYTE GetDownloadPercent() = 0;
    // Stops the running download without a report and deletes its result
    // (the save file or the memory data). The queue is kept.
    virtual int Cancel() = 0;
    // The body of an in-memory download (null for a file or before data).
    virtual CDataPackage* GetFileData() = 0;
    // The URL text with a non-zero argument, else the path of the URL.
    virtual const std::string& GetURI(BYTE whole) = 0;
    virtual const std::string& GetSaveFileName() = 0;

protected:
    ~IHttpGetFile() override = default;
};

// A new download object with no reference taken (the caller's smart pointer
// takes the first one).
extern "C" QV_EXPORT IHttpGetFile* CreateHttpGetFile();

class CHttpGetFile : public IHttpGetFile,
                     public IHttpClientSink,
                     public CTimerWrapperSink,
                     public CReferenceControlT<CSingleThreadMutexWrapper> {
public:
    enum : DWORD { UNKNOWN_LENGTH = 0xFFFFFFFF, WRITE_BLOCK = 32768 };

    CHttpGetFile();

    DWORD AddReference() override { return CReferenceControlT<CSingleThreadMutexWrapper>::AddReference(); }
    DWORD ReleaseReference() override {
        return CReferenceControlT<CSingleThreadMutexWrapper>::ReleaseReference();
    }

    int Downlaod(const std::string& strURL, IHttpGetFileSink* sink, const std::string& strSaveFile,
                 BOOL retry, BOOL b404ForceGet) override;
    int DownloadWithProxy(const std::string& strURL, const std::string& strProxyURL, IHttpGetFileSink* sink,
                          const std::string& strSaveFile, BOOL retry, BOOL b404ForceGet) override;
    BYTE GetDownloadPercent() override;
    int Cancel() override;
    CDataPackage* GetFileData() override { return m_memData; }
    const std::string& GetURI(BYTE whole) override { return whole ? m_urlText : m_path; }
    const std::string& GetSaveFileName() override { return m_saveFile; }

    // Pauses (defaults: 1 s before a reconnection, 0.5 s before the next
    // queued download, a stall after 60 s without data checked every 30 s).
    // For tests and special callers.
    void SetRetryDelay(const CTimeValueWrapper& delay) { m_retryDelay = delay; }
    void SetQueueDelay(const CTimeValueWrapper& delay) { m_queueDelay = delay; }
    void SetStallTimeout(const CTimeValueWrapper& check, DWORD stallMs) {
        m_watchdogPeriod = check;
        m_stallMs = stallMs;
    }
    // The connection of the current attempt (null between attempts).
    IHttpClient* CurrentClient() const { return m_httpclient.Get(); }
    // Where the next request starts: bytes kept from earlier (file length at
    // the start) plus bytes received in this transfer.
    uint64_t ResumeOffset() const { return m_base + m_dwRecved; }

    // IHttpClientSink
    void OnConnect(int result, IHttpClient* client) override;
    void OnReceive(CDataPackage& data, ITransport* transport) override;
    void OnSend(ITransport* transport) override;
    void OnDisconnect(int reason, ITransport* transport) override;
    // CTimerWrapperSink
    void OnTimer(CTimerWrapper* timer) override;

    struct CWaitRequest {
        std::string m_url;
        std::string m_realUrl;
        IHttpGetFileSink* m_sink = nullptr;
        std::string m_saveFile;
        BOOL m_retry = FALSE;
        BOOL m_404ForceGet = FALSE;
    };

protected:
    ~CHttpGetFile() override;

private:
    int Enqueue(const std::string& url, const std::string& realUrl, IHttpGetFileSink* sink,
                const std::string& saveFile, BOOL retry, BOOL b404ForceGet);
    int Downlaod_i(const std::string& url, IHttpGetFileSink* sink, const std::string& saveFile, BOOL retry,
                   BOOL b404ForceGet, const std::string& realUrl);
    int Connect_i();
    // Handles the head of a response; false when the piece must not be taken.
    bool HandleHead_i();
    // Writes the buffer out; 0 or the failure (the download must then end).
    int SaveData_i();
    // Appends to the save file, opening it when it is not open; 0 or the failure.
    int WriteFile_i(const char* bytes, size_t size);
    // What becomes of the save file when a result is dropped.
    enum class Discard {
        Empty,     // truncated in place; the next byte is byte 0
        RemoveOwn, // deleted if this download created it, else emptied
        Remove,    // the caller cancelled: a regular file (never a link or a device) is deleted
    };
    // Drops the save file's bytes or the memory data; the next byte is byte 0.
    // Only a regular file is ever truncated or deleted. 0, or RV_ERROR_FAILURE
    // when old bytes could not be dropped.
    int DiscardResult_i(Discard how);
    // Whether the save path is still the regular file this download created.
    bool IsOwnFile_i() const;
    void DropClient_i();
    void CloseFile_i();
    // A drop, a stall or a cut transfer: resume, restart or end.
    void HandleDrop_i(int reason);
    // Ends the running download and reports `result` (the last thing done).
    void End_i(int result);
    void ScheduleQueue_i();
    void StartNextQueued_i();
    void ReportPercent_i();
    bool IsCurrentClient(const ITransport* transport) const;

    CSmartPointer<CHttpUrl> m_url; // set while a download runs
    IHttpGetFileSink* m_sink = nullptr;
    CSmartPointer<IHttpClient> m_httpclient;
    std::string m_saveFile;
    // The save file did not exist before this download: its identity, so that
    // only that very file is ever deleted.
    bool m_createdFile = false;
    dev_t m_fileDev = 0;
    ino_t m_fileIno = 0;
    CTimerWrapper m_reconnectTimer;
    CTimerWrapper m_watchdogTimer;
    CTimerWrapper m_queueTimer;
    std::string m_strBuf;              // received, not yet written
    int m_fd = -1;                     // the save file while a transfer writes to it
    CDataPackage* m_memData = nullptr; // in-memory download
    DWORD m_dwLength = UNKNOWN_LENGTH; // Content-Length of this transfer; UNKNOWN before a head
    bool m_lengthKnown = false;        // the head carried a Content-Length
    DWORD m_dwRecved = 0;              // bytes of this transfer received
    uint64_t m_base = 0;               // bytes already kept when this transfer started
    BYTE m_bSupportContinue = 1;
    BYTE m_firstResponse = 0;  // the next data carries a response head
    bool m_reportZero = false; // a fresh transfer began: progress 0 is due
    BYTE m_retry = 0;
    BYTE m_404ForceGet = 0;
    BYTE m_inMemory = 0;
    uint64_t m_lastActivity = 0; // ms
    std::string m_urlText;
    std::string m_realUrl;
    std::string m_path;
    BYTE m_useRealUrl = 0;
    std::list<CWaitRequest> m_queue;
    WORD m_stalls = 0;
    CTimeValueWrapper m_retryDelay{1, 0};
    CTimeValueWrapper m_queueDelay{0, 500000};
    CTimeValueWrapper m_watchdogPeriod{30, 0};
    DWORD m_stallMs = 60000;
};
