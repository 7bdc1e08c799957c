// IHttpRequest: the one HTTP request object every player fetches through (GET,
// stream GET, POST, PUT), reused for one request after another. CNetHttpRequest
// implements it over an IHttpClient connection from CHttpManager. Reference
// counted (unlocked); created, used and fed its events on one core thread (the
// main task thread); only the sink pointer may be changed from another thread.
#pragma once

#include "core/base/util/export.h"

#include <string>
#include <vector>

#include "core/base/base_types.h"
#include "core/base/data_package.h"
#include "core/base/loop/timer_wrapper.h"
#include "core/base/mutex_wrapper.h"
#include "core/base/reference_control.h"
#include "core/base/smart_pointer.h"
#include "core/base/thread_identity.h"
#include "core/base/time_value.h"
#include "core/http/client/http_client.h"
#include "core/http/http_url.h"

class IHttpRequest;

class IHttpRequestSink {
public:
    // result 0: the whole body is in `data` (a stream: the last piece, or any
    // piece of a body of unknown length); 1: a stream piece, more follows; any
    // other value is a failure (`data` then holds the error body or nothing):
    // RV_ERROR_FAILURE (connection failed or lost, tries used up),
    // RV_ERROR_TIMEOUT (no answer in time, tries used up),
    // RV_NET_ERROR_HTTP_STATUS (a status other than 200/206, or a 416 whose
    // resource does not end at the offset).
    // `data` is lent for the call only. The sink may start the next request or
    // release the request from inside the call; starting one destroys `data`.
    virtual void OnRequestEnd(int result, IHttpRequest* request, CDataPackage& data) = 0;

protected:
    ~IHttpRequestSink() = default;
};

class IHttpRequest : public IReferenceControl {
public:
    enum : DWORD { TRY_FOREVER = 0xFFFFFFFF, UNKNOWN_LENGTH = 0xFFFFFFFF };

    // 0 when started; RV_ERROR_NOT_OPEN (10015) while a request runs;
    // RV_ERROR_FAILURE for a URL that does not parse; or the failure to make
    // or open the connection (the object is then idle, nothing is reported).
    // `dwTryNum`: sends allowed (0 and 1: one send; TRY_FOREVER: no limit).
    // `dwOffset` > 0 asks for the body from that byte on (Range).
    virtual int Get(const std::string& url, IHttpRequestSink* sink, DWORD dwTryNum, DWORD dwOffset = 0,
                    BOOL retryOn404 = FALSE) = 0;
    // A GET whose body pieces are reported as they arrive.
    virtual int StreamGet(const std::string& url, IHttpRequestSink* sink, DWORD dwTryNum) = 0;
    // The body is copied (the caller keeps its package). JSON or form type.
    virtual int Post(const std::string& url, CDataPackage& body, IHttpRequestSink* sink, DWORD dwTryNum,
                     bool json = false) = 0;
    virtual int Put(const std::string& url, CDataPackage& body, IHttpRequestSink* sink, DWORD dwTryNum) = 0;
    // Adds a header to this and every later request. RV_ERROR_INVALID_ARG for
    // an empty text, a name that is no HTTP token or a value with CR, LF or NUL.
    virtual int SetHeader(const std::string& strHeader, const std::string& strHeaderInfo) = 0;

    // Bits per second of the last report over 20480 bytes; UNKNOWN_LENGTH if none.
    virtual DWORD GetBW() = 0;
    // Body bytes of the current attempt, plus the Range offset when `addOffset`.
    virtual DWORD GetRecvLen(BYTE addOffset) = 0;
    // Content-Length (0 when absent; UNKNOWN_LENGTH before the response), plus
    // the offset when `addOffset` and the length is known.
    virtual DWORD GetContentLength(BYTE addOffset) = 0;
    // The body gathered so far by a non-stream request, or null.
    virtual CDataPackage* GetRecvData() = 0;
    virtual const std::string& GetURL() = 0;
    // Replaces the sink (null detaches); waits while a report is running on
    // another thread. Any thread.
    virtual void SetSink(IHttpRequestSink* sink) = 0;

protected:
    ~IHttpRequest() override = default;
};

// A new request object with no reference taken (the caller's smart pointer
// takes the first one).
extern "C" QV_EXPORT IHttpRequest* CreateHttpRequest();

// The rate of a transfer in bits per second, at most 0xFFFFFFFE (0xFFFFFFFF,
// UNKNOWN_LENGTH, means not measured, as for a zero elapsed time).
DWORD HttpBitsPerSecond(DWORD bytes, DWORD elapsedMs);

class CNetHttpRequest : public IHttpRequest,
                        public CReferenceControlT<CSingleThreadMutexWrapper>,
                        public IHttpClientSink,
                        public CTimerWrapperSink {
public:
    CNetHttpRequest();

    DWORD AddReference() override { return CReferenceControlT<CSingleThreadMutexWrapper>::AddReference(); }
    DWORD ReleaseReference() override {
        return CReferenceControlT<CSingleThreadMutexWrapper>::ReleaseReference();
    }

    int Get(const std::string& url, IHttpRequestSink* sink, DWORD dwTryNum, DWORD dwOffset = 0,
            BOOL retryOn404 = FALSE) override;
    int StreamGet(const std::string& url, IHttpRequestSink* sink, DWORD dwTryNum) override;
    int Post(const std::string& url, CDataPackage& body, IHttpRequestSink* sink, DWORD dwTryNum,
             bool json = false) override;
    int Put(const std::string& url, CDataPackage& body, IHttpRequestSink* sink, DWORD dwTryNum) override;
    int SetHeader(const std::string& strHeader, const std::string& strHeaderInfo) override;
    DWORD GetBW() override { return m_bandwidth; }
    DWORD GetRecvLen(BYTE addOffset) override;
    DWORD GetContentLength(BYTE addOffset) override;
    CDataPackage* GetRecvData() override { return m_recvData; }
    const std::string& GetURL() override { return m_urlText; }
    void SetSink(IHttpRequestSink* sink) override;

    // The wait from connection to first response data (default 60 s) and the
    // pause before a retry (default 1 s). For tests and special callers.
    void SetResponseTimeout(const CTimeValueWrapper& timeout) { m_responseTimeout = timeout; }
    void SetRetryDelay(const CTimeValueWrapper& delay) { m_retryDelay = delay; }

    // IHttpClientSink
    void OnConnect(int result, IHttpClient* client) override;
    void OnReceive(CDataPackage& data, ITransport* transport) override;
    void OnSend(ITransport* transport) override;
    void OnDisconnect(int reason, ITransport* transport) override;
    // CTimerWrapperSink
    void OnTimer(CTimerWrapper* timer) override;

    struct CHeader {
        std::string m_name;
        std::string m_value;
    };

protected:
    ~CNetHttpRequest() override;

private:
    enum Method { METHOD_GET = 0, METHOD_POST = 1, METHOD_PUT = 2 };
    enum TimerUse { TIMER_NONE, TIMER_RETRY, TIMER_RESPONSE };

    // Keeps the object alive across a sink call that may drop the last reference.
    class CSelfHold {
    public:
        explicit CSelfHold(CNetHttpRequest* self) : m_self(self) { m_self->AddReference(); }
        ~CSelfHold() { m_self->ReleaseReference(); }
        CSelfHold(const CSelfHold&) = delete;
        CSelfHold& operator=(const CSelfHold&) = delete;

    private:
        CNetHttpRequest* m_self;
    };

    int Start(const std::string& url, IHttpRequestSink* sink, DWORD dwTryNum, Method method, DWORD offset,
              BOOL retryOn404, BYTE stream, CDataPackage* body, bool json);
    // 0, or the failure; `fromFactory` tells a client that could not be made
    // (retrying cannot help) from one that could not be opened.
    int Connect_i(bool& fromFactory);
    int Send_i();
    // A connection attempt failed (asynchronously or at once): retry or end.
    void OnConnectFailed(int result);
    // The current attempt is lost; retry while tries remain, else end with `result`.
    void RetryOrEnd(int result);
    void ScheduleTimer(TimerUse use);
    void CancelTimer();
    void CloseClient();
    void EndRequest();
    void Report(int result, CDataPackage& data);
    void ReportEmpty(int result);
    BOOL HasTriesLeft() const { return m_tries != 0; }
    void ConsumeTry();
    void UpdateBandwidth();
    // A 416 answer is a complete body only when the resource ends exactly at
    // the offset ("Content-Range: bytes */<offset>").
    BOOL RangeEndsAtOffset();
    BOOL IsCurrentClient(const ITransport* source) const;
    BOOL ClientServesOrigin();
    void DestroyRecvData();
    void DestroyBody();
    void AppendRecvData(CDataPackage& piece);

    CSmartPointer<CHttpUrl> m_url;         // set while a request runs
    CSmartPointer<IHttpClient> m_http_get; // the connection of the current attempt, or a kept one
    std::string m_urlText;                 // as the caller gave it
    DWORD m_tries = 0;                     // TRY_FOREVER never decreases
    CTimerWrapper m_timer;                 // response time-out or retry delay (m_timerUse)
    TimerUse m_timerUse = TIMER_NONE;
    CDataPackage* m_data = nullptr; // POST/PUT body (own duplicate)
    Method m_method = METHOD_GET;
    DWORD m_dwLength = UNKNOWN_LENGTH;  // response Content-Length; 0 when absent
    CDataPackage* m_recvData = nullptr; // body gathered by a non-stream request
    CDataPackage* m_recvTail = nullptr; // last level of m_recvData
    BYTE m_stream = 0;
    DWORD m_dwRecvLen = 0;
    DWORD m_startTime = 0; // get_tick_count at connection
    DWORD m_bandwidth = UNKNOWN_LENGTH;
    DWORD m_offset = 0;
    BYTE m_retryOn404 = 0;
    std::vector<CHeader> m_headers; // never emptied
    bool m_json = false;
    // A stream response is still delivering pieces after its request ended
    // (m_url is clear so a new request may start from inside a report).
    bool m_streamOpen = false;
    // The current client has had its first OnConnect (headers applied); a
    // second one is a reconnection after a redirect.
    bool m_clientConnected = false;
    // The current client followed a redirect: its URL, not ours, names the path.
    bool m_redirected = false;
    // The current request went out on a kept connection and no answer has
    // come yet.
    bool m_keptAttempt = false;
    DWORD m_keptTries = 0; // the tries before that send
    CTimeValueWrapper m_responseTimeout{60, 0};
    CTimeValueWrapper m_retryDelay{1, 0};
    CMutexWrapper m_sinkLock;           // recursive: sinks start requests from inside reports
    IHttpRequestSink* m_sink = nullptr; // guarded by m_sinkLock; not owned
    CEnsureSingleThread m_est;          // the thread that made the request
};
