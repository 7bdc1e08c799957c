// CHttpSimpleGet: fetches one URL into one local file with GET, continuing a
// file that already holds the start of the resource ("Range" from its size),
// reconnecting by itself 100 ms after a lost connection and after 30 s without
// data (checked every 15 s), and writing what arrives in pieces of 32 KiB. An
// owner may bound the reconnecting (SetGiveUp): a server that stays gone then
// ends the fetch with RV_ERROR_TIMEOUT instead of being retried for ever. A
// server without ranges that cuts every answer before the furthest byte
// reached ends it the same way after a few restarts from zero. The
// owner hears once when the answer has begun (OnInit) and once when the
// transfer has ended (OnEnd). Made and used on one core thread (the thread
// that calls Init, where the HTTP client, its events and the timers live);
// unlocked count, owners hold it in a CSmartPointer and call Destroy first.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "core/base/base_types.h"
#include "core/base/loop/msg.h"
#include "core/base/loop/thread_wrapper.h"
#include "core/base/loop/timer_wrapper.h"
#include "core/base/reference_control.h"
#include "core/base/smart_pointer.h"
#include "core/http/client/http_client.h"
#include "core/http/http_url.h"

class CHttpSimpleGet;

class IHttpSimpleGetSink {
public:
    // The answer has begun (0), or the fetch failed before any answer was
    // accepted (the connect or disconnect reason, RV_ERROR_FAILURE for a
    // refused status). After a failure nothing else follows.
    virtual void OnInit(int nResult, CHttpSimpleGet* pGetter) = 0;
    // The transfer has ended: 0 when the whole resource is in the file.
    virtual void OnEnd(int nResult, CHttpSimpleGet* pGetter) = 0;

protected:
    virtual ~IHttpSimpleGetSink() = default;
};

class CHttpSimpleGet : public IHttpClientSink,
                       public CTimerWrapperSink,
                       public CReferenceControlT<CSingleThreadMutexWrapper> {
public:
    enum : DWORD { UNKNOWN_LENGTH = 0xFFFFFFFF, SAVE_BLOCK = 32767 };

    CHttpSimpleGet();

    // bforce2Get: keep reconnecting even before an answer was accepted.
    // bAppend: continue the file's bytes, else empty it. 0; RV_ERROR_NOT_OPEN
    // on a second Init; RV_ERROR_INVALID_ARG for an empty or refused URL;
    // RV_ERROR_FAILURE when the file cannot be opened; or the connect failure.
    int Init(const std::string& strURL, const std::string& strSaveFile, IHttpSimpleGetSink* pSink,
             bool bforce2Get, bool bAppend);
    // Detaches the sink, writes what is buffered and closes the connection;
    // no sink call follows and a pending reconnect does nothing.
    int Destroy();
    // Reconnecting stops once no byte past the furthest one reached has come
    // for aMs since the first failure after it (a refused or lost
    // connection, a stall, answers cut again after a restart from zero):
    // the fetch then ends with RV_ERROR_TIMEOUT (OnInit before an accepted
    // answer, OnEnd after). 0, the default, reconnects without end.
    void SetGiveUp(DWORD aMs) { m_dwGiveUpMs = aMs; }
    // True while a connection, a pending reconnect or a sink call is under way.
    bool IsDownloading();
    // With true deletes the local file.
    int CloseFile(bool bDelete);
    // Where the next request starts: the file's bytes at Init plus the bytes
    // received since the first accepted answer.
    uint64_t ResumeOffset() const { return m_base + m_dwRecved; }
    const std::string& GetSaveFile() const { return m_strSaveFile; }
    const std::string& GetURL() const { return m_strURL; }
    // Body bytes received since the first accepted answer.
    uint64_t GetRecvBytes() const { return m_dwRecved; }
    // The whole resource's length (the file's bytes at the first answer plus
    // its announced length); 0 while unknown.
    uint64_t GetTotalLength() const { return m_bLengthKnown ? m_base + m_dwLength : 0; }
    // The connection of the current attempt (null between attempts).
    IHttpClient* CurrentClient() const { return m_httpclient.Get(); }

    // IHttpClientSink
    void OnReceive(CDataPackage& aData, ITransport* aTrptId) override;
    void OnSend(ITransport* aTrptId) override;
    void OnDisconnect(int aReason, ITransport* aTrptId) override;
    void OnConnect(int inResult, IHttpClient* aClient) override;
    // CTimerWrapperSink
    void OnTimer(CTimerWrapper* aTimer) override;

protected:
    ~CHttpSimpleGet() override;

private:
    // Carries a sink call to the thread that called Init.
    class CCallbackMsg : public IMsg {
    public:
        CCallbackMsg(CHttpSimpleGet* aGetter, BYTE aInit, int aResult)
            : m_pGetter(aGetter), m_bInit(aInit), m_nResult(aResult) {}
        int OnMsgHandled() override;

        CSmartPointer<CHttpSimpleGet> m_pGetter;
        BYTE m_bInit;
        int m_nResult;
    };

    int SaveData();
    // The local file stays open between flushes (each flush still reaches
    // the file at once); closed at the end, on a restart and by Destroy.
    void CloseSaveFile();
    int HttpConnect();
    void Callback(bool bInit, int nResult);
    // Handles the head of an answer; false when its data must not be taken.
    bool HandleHeader();
    // A lost or stalled connection: resume, restart or report.
    void HandleDrop(int aReason);
    // Schedules the next attempt, or ends the fetch when the server has been
    // gone for longer than the give-up time.
    void Reconnect();
    // Ends the fetch: connection, timers and buffer dropped, one report.
    void End(int nResult);
    void DropClient();
    // The file's bytes are dropped; the next byte written is byte 0.
    void RestartFromZero();
    bool IsCurrent(const ITransport* aTransport) const;

    std::string m_strURL;
    CSmartPointer<CHttpUrl> m_url;
    IHttpSimpleGetSink* m_pSink = nullptr; // not owned; cleared by Destroy
    CSmartPointer<IHttpClient> m_httpclient;
    std::string m_strSaveFile;
    CTimerWrapper m_reconnectTimer;
    CTimerWrapper m_checkTimer;
    std::string m_strBuffer;
    FILE* m_pFile = nullptr;           // the local file while a transfer writes to it
    DWORD m_dwLength = UNKNOWN_LENGTH; // body length of the first accepted answer
    bool m_bLengthKnown = false;       // that answer carried a Content-Length
    DWORD m_dwRecved = 0;              // body bytes received since then
    uint64_t m_base = 0;               // bytes in the file before the first accepted answer
    bool m_bSupportContinue = true;
    bool m_bWaitHeader = false;
    bool m_bForce2Get = false;
    bool m_bInitReported = false; // OnInit 0 went out
    bool m_bEnded = false;
    int64_t m_dwLastRecvTick = 0;
    DWORD m_dwGiveUpMs = 0;
    int64_t m_failingSinceTick = -1; // first failure since the last progress; -1: none
    uint64_t m_furthest = 0;         // the furthest resume offset reached
    int m_dropsWithoutProgress = 0;  // restarts from zero since the last progress
    CThreadWrapper* m_working = nullptr;
    CThreadWrapper* m_calling = nullptr;
    bool m_bDestroy = false;
    bool m_bCalling = false;
};
