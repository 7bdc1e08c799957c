/*
 * Runs one resumable GET into a local file, driven by the HTTP client's callbacks and two timers
 * on one thread. Init checks the file, takes its size as the base offset and calls HttpConnect;
 * OnConnect sends the request with a Range from ResumeOffset; the first OnReceive passes the
 * answer's head to HandleHeader, which accepts, resumes, restarts from zero or refuses it; body
 * bytes are buffered and written by SaveData. Lost or stalled connections go through HandleDrop,
 * which resumes, restarts or ends, and Reconnect spaces attempts with the reconnect timer unless
 * the give-up time has run out. m_httpclient marks the current attempt, so events from a dropped
 * client are ignored, and terminal results go out through End and Callback.
 */
#include "core/record/download/http_simple_get.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/base/log/log_wrapper.h"
#include "core/base/loop/thread_manager.h"
#include "core/base/result_codes.h"
#include "core/base/time_value.h"
#include "core/http/http_base.h"
#include "core/http/http_manager.h"
#include "core/http/http_range.h"

namespace {

// 100 ms between a failure and the next connect attempt.
const CTimeValueWrapper kReconnectDelay(0, 100000);
const CTimeValueWrapper kCheckPeriod(15, 0);
// Milliseconds, compared against the tick count; with a 15 s check a silent connection is dropped
// between 30 and 45 s after its last data.
constexpr int64_t kStallMs = 30000;
// A server without ranges that cuts every answer at the same byte sends
// data each time, so neither the stall nor the give-up time would fire:
// this many drops in a row without a byte past the furthest one end it.
constexpr int kMaxDropsWithoutProgress = 5;

// -1 when stat fails, for example for a missing file, so callers test for > 0 or == 0 rather than
// treating it as a size.
int64_t FileSize(const std::string& aPath) {
    struct stat st;
    return ::stat(aPath.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

} // namespace

CHttpSimpleGet::CHttpSimpleGet() {
    // Room for a full save block of 32767 bytes plus the pieces that push it over.
    m_strBuffer.reserve(65536);
}

// Destroy clears the sink first, so nothing in the teardown reaches the owner.
CHttpSimpleGet::~CHttpSimpleGet() {
    m_url = nullptr;
    QV_LOG_INFO_THIS("m_dwRecved=" << m_dwRecved);
    m_reconnectTimer.Cancel();
    m_checkTimer.Cancel();
    Destroy();
    CloseSaveFile();
}

int CHttpSimpleGet::Init(const std::string& strURL, const std::string& strSaveFile, IHttpSimpleGetSink* pSink,
                         bool bforce2Get, bool bAppend) {
    // m_url doubles as the "already started" mark; the failure paths below and Callback clear it
    // again.
    QV_ASSERT_RETURN(!m_url.Get(), RV_ERROR_NOT_OPEN);
    QV_ASSERT_RETURN(strURL.length() > 0, RV_ERROR_INVALID_ARG);
    QV_LOG_INFO_THIS("strSaveFile=" << strSaveFile << ", strURL=" << strURL << ",bforce2Get=" << bforce2Get);
    CSmartPointer<CHttpUrl> url(new CHttpUrl());
    if (!url->Initialize(strURL)) {
        QV_LOG_WARN_THIS("wrong url, strURL=" << strURL);
        return RV_ERROR_INVALID_ARG;
    }
    m_bForce2Get = bforce2Get;
    m_url = url;
    m_strURL = strURL;

    // Opened only to create or empty the file and prove it can be written; the transfer reopens it
    // in append mode in SaveData.
    FILE* file = ::fopen(strSaveFile.c_str(), bAppend ? "ab" : "wb");
    if (!file) {
        const size_t slash = strSaveFile.rfind('/');
        // One missing level is created, since mkdir is not recursive: for "/d/one/x.bin" with /d
        // present, /d/one is made; slash > 0 skips files directly under the root.
        if (slash != std::string::npos && slash > 0) {
            ::mkdir(strSaveFile.substr(0, slash).c_str(), 0755);
            file = ::fopen(strSaveFile.c_str(), "ab");
        }
    }
    if (!file) {
        m_url = nullptr;
        QV_LOG_WARN_THIS("can't open, strSaveFile=" << strSaveFile << ", errno=" << errno);
        return RV_ERROR_FAILURE;
    }
    ::fclose(file);

    m_strSaveFile = strSaveFile;
    m_pSink = pSink;
    m_dwLength = UNKNOWN_LENGTH;
    m_bLengthKnown = false;
    m_dwRecved = 0;
    const int64_t size = FileSize(strSaveFile);
    // With bAppend false the file was just emptied, so the base is 0; a 1000-byte file kept for a
    // resume gives base 1000 and a first request for "bytes=1000-".
    m_base = size > 0 ? static_cast<uint64_t>(size) : 0;
    m_bSupportContinue = true;
    m_bInitReported = false;
    m_bEnded = false;
    m_failingSinceTick = -1;
    m_furthest = m_base;
    m_dropsWithoutProgress = 0;
    m_strBuffer.clear();
    m_bCalling = false;
    CThreadManager* manager = CThreadManager::Instance();
    // Callback compares these two threads: reports are posted back to m_calling when they would
    // otherwise run elsewhere.
    m_calling = manager->GetCurrentThread();
    m_working = m_calling;
    if (m_calling && m_calling == manager->GetMainThread()) {
        std::list<CThreadWrapper*> nets;
        manager->GetNetworkThreadList(nets);
        if (!nets.empty())
            m_working = nets.front();
    }

    const int rv = HttpConnect();
    // Clearing both leaves IsDownloading false and lets Init be called again.
    if (rv != RV_OK) {
        m_url = nullptr;
        m_httpclient = nullptr;
        QV_LOG_WARN_THIS("can't open, strURL=" << strURL);
        return rv;
    }
    return RV_OK;
}

int CHttpSimpleGet::HttpConnect() {
    if (m_bDestroy)
        return RV_ERROR_NOT_OPEN;
    DropClient();
    // Callback clears m_url, so a later attempt rebuilds it from the stored text.
    if (!m_url) {
        if (m_strURL.empty())
            return RV_ERROR_FAILURE;
        CSmartPointer<CHttpUrl> url(new CHttpUrl());
        if (!url->Initialize(m_strURL))
            return RV_ERROR_FAILURE;
        m_url = url;
    }
    IHttpClient* client = nullptr;
    // The connection result arrives later in OnConnect, because AsyncOpen registers this object as
    // the sink.
    int rv = CHttpManager::Instance()->Client(client, m_url.Get(), 0);
    if (rv != RV_OK)
        return rv;
    m_httpclient = client;
    client->ReleaseReference(); // the smart pointer holds it now
    rv = m_httpclient->AsyncOpen(this);
    if (rv != RV_OK)
        m_httpclient = nullptr;
    return rv;
}

bool CHttpSimpleGet::IsCurrent(const ITransport* aTransport) const {
    // A dropped client no longer equals m_httpclient, so its late connect, data or disconnect
    // events are ignored.
    return m_httpclient && static_cast<const ITransport*>(m_httpclient.Get()) == aTransport;
}

void CHttpSimpleGet::DropClient() {
    // The stall check belongs to one connection, so it is stopped with it.
    m_checkTimer.Cancel();
    if (m_httpclient) {
        CSmartPointer<IHttpClient> client = m_httpclient;
        // The member is cleared before Disconnect, so any event Disconnect raises already fails
        // IsCurrent.
        m_httpclient = nullptr;
        client->Disconnect(0);
    }
}

void CHttpSimpleGet::OnConnect(int inResult, IHttpClient* aClient) {
    QV_LOG_INFO_THIS("inResult=" << inResult << ", m_dwRecved=" << m_dwRecved
                                 << ",m_httpclient=" << static_cast<const void*>(m_httpclient.Get()));
    if (!IsCurrent(aClient))
        return;
    if (inResult != RV_OK) {
        m_httpclient = nullptr;
        QV_LOG_WARN_THIS("can't create connection");
        // Only a really empty file goes: bytes kept for a resume stay.
        if (FileSize(m_strSaveFile) == 0)
            ::unlink(m_strSaveFile.c_str());
        // m_dwLength is still UNKNOWN_LENGTH until an answer has been accepted, which picks the
        // connect failure code over RV_ERROR_FAILURE below.
        if (m_bForce2Get) {
            Reconnect();
            return;
        }
        End(m_dwLength == UNKNOWN_LENGTH ? inResult : RV_ERROR_FAILURE);
        return;
    }
    BYTE noContentLength = 1;
    aClient->SetOption(HTTP_OPT_NO_CONTENT_LENGTH, &noContentLength);
    bool part = true;
    aClient->SetOption(HTTP_OPT_PART_CALLBACK, &part);
    const uint64_t offset = ResumeOffset();
    if (offset > 0) {
        aClient->SetOrAddRequestHeader("Range", "bytes=" + std::to_string(offset) + "-");
        QV_LOG_INFO_THIS("CHttpSimpleGet::OnConnect,m_dwRecved=" << static_cast<unsigned long long>(offset));
    } else {
        aClient->SetOrAddRequestHeader("Range", "");
    }
    // The first data of this answer goes through HandleHeader, and the stall clock starts at the
    // request rather than at the last answer.
    m_bWaitHeader = true;
    m_strBuffer.clear();
    m_dwLastRecvTick = get_tick_count64();
    m_checkTimer.Schedule(this, kCheckPeriod, 0);
    CDataPackage empty;
    const int rv = aClient->SendData(empty);
    // RV_ERROR_PARTIAL_DATA is accepted as sent.
    if (rv != RV_OK && rv != RV_ERROR_PARTIAL_DATA) {
        QV_LOG_WARN_THIS("send failed, rv=" << rv);
        HandleDrop(rv);
    }
}

// m_bInitReported and m_furthest are kept: OnInit is not repeated, and refetched bytes do not
// count as progress.
void CHttpSimpleGet::RestartFromZero() {
    CloseSaveFile();
    m_strBuffer.clear();
    m_base = 0;
    m_dwRecved = 0;
    m_dwLength = UNKNOWN_LENGTH;
    m_bLengthKnown = false;
    ::unlink(m_strSaveFile.c_str());
}

// Worked cases: offset 1000 with 206 and a Content-Range starting at 1000 is taken as a resume; a
// file longer than the resource gets 416, and 206 from another first byte is treated the same way,
// so both restart from byte 0; 200 to a range request rewrites the file; 404 ends with
// RV_ERROR_FAILURE, reported as OnInit when no answer was accepted before.
bool CHttpSimpleGet::HandleHeader() {
    int status = 0;
    m_httpclient->GetResponseStatus(status);
    const uint64_t offset = ResumeOffset();
    bool restart = status == 416;
    if (status == 206) {
        std::string range;
        uint64_t first = 0;
        int64_t total = -1;
        if (m_httpclient->GetResponseHeader("Content-Range", range) != 0 ||
            !qv_http::ParseContentRange(range, first, total) || first != offset) {
            QV_LOG_INFO_THIS("range does not fit, Content-Range=" << range << ", offset=" << offset);
            restart = true;
        } else if (m_dwLength != UNKNOWN_LENGTH) {
            QV_LOG_INFO_THIS("CCONTINUE range=" << range);
        }
    }
    if (restart) {
        QV_LOG_INFO_THIS("get 416, try get it from begin");
        if (offset == 0) {
            End(RV_ERROR_FAILURE); // nothing was asked for: starting again cannot help
            return false;
        }
        DropClient();
        RestartFromZero();
        m_bWaitHeader = true;
        // This reconnect skips the give-up check in Reconnect.
        m_reconnectTimer.Schedule(this, kReconnectDelay, 1);
        return false;
    }
    if (status != 200 && status != 206) {
        QV_LOG_INFO_THIS("get wrong status, nStatus=" << status);
        End(RV_ERROR_FAILURE);
        return false;
    }
    if (status == 200 && offset > 0) {
        // The whole resource came back: the file is rewritten, not extended.
        QV_LOG_INFO_THIS("got 200 to a range request from " << offset << ", writing from byte 0");
        RestartFromZero();
    }
    // Only the first accepted answer, or the first after a restart from zero, sets the length;
    // later resumed answers leave it and m_dwRecved keeps counting. Example: base 1000, announced
    // 399000, drop at 60000 received, next Range "bytes=61000-", end when m_dwRecved reaches
    // 399000.
    if (m_dwLength == UNKNOWN_LENGTH) {
        std::string text;
        DWORD length = 0;
        m_bLengthKnown = m_httpclient->GetResponseHeader("Content-Length", text) == RV_OK &&
                         qv_http::ParseContentLength(text, length);
        // Without Content-Length the length becomes 0 rather than UNKNOWN_LENGTH, which still
        // marks an answer as accepted.
        m_dwLength = m_bLengthKnown ? length : 0;
        std::string ranges;
        m_bSupportContinue =
            status == 206 || m_httpclient->GetResponseHeader("Accept-Ranges", ranges) == RV_OK;
        m_dwRecved = 0;
        QV_LOG_INFO_THIS("content length=" << (m_bLengthKnown ? std::to_string(m_dwLength) : "unknown")
                                           << ", m_bSupportContinue=" << m_bSupportContinue);
        if (!m_bInitReported) {
            m_bInitReported = true;
            // The sink may Destroy or release the fetch from inside.
            CSmartPointer<CHttpSimpleGet> self(this);
            const ITransport* current = m_httpclient.Get();
            Callback(true, RV_OK);
            if (m_bDestroy || !IsCurrent(current))
                return false;
        }
    }
    return true;
}

void CHttpSimpleGet::OnReceive(CDataPackage& aData, ITransport* aTrptId) {
    if (!IsCurrent(aTrptId))
        return;
    // Keeps this object alive while HandleHeader and End may call the sink.
    CSmartPointer<CHttpSimpleGet> self(this);
    m_dwLastRecvTick = get_tick_count64();
    if (m_bWaitHeader) {
        m_bWaitHeader = false;
        if (!HandleHeader())
            return;
    }
    const DWORD len = aData.GetPackageLength();
    if (len > 0) {
        const size_t old = m_strBuffer.size();
        m_strBuffer.resize(old + len);
        aData.Read(&m_strBuffer[old], len, nullptr, FALSE);
        m_dwRecved += len;
        // Only bytes past the furthest one reached count as progress: bytes
        // fetched again after a restart from zero do not.
        if (ResumeOffset() > m_furthest) {
            m_furthest = ResumeOffset();
            m_failingSinceTick = -1;
            m_dropsWithoutProgress = 0;
        }
    }
    // An empty piece is the client's end-of-answer mark: a body of unknown
    // length (chunked or ended by the close) is complete there.
    const bool end = len == 0 || (m_bLengthKnown && m_dwRecved >= m_dwLength);
    // Bytes are written once the buffer passes SAVE_BLOCK or the answer ends.
    if (m_strBuffer.size() <= SAVE_BLOCK && !end)
        return;
    const int rv = SaveData();
    if (rv != RV_OK) {
        // A failed open or short write ends the fetch without reconnecting.
        End(rv);
        return;
    }
    if (!end)
        return;
    if (m_bLengthKnown && m_dwRecved != m_dwLength) {
        if (m_dwRecved > m_dwLength) {
            QV_LOG_WARN_THIS("more than announced, m_dwRecved=" << m_dwRecved
                                                                << ", m_dwLength=" << m_dwLength);
            End(RV_ERROR_FAILURE);
        } else {
            HandleDrop(RV_ERROR_END_OF_DATA); // the answer ended short
        }
        return;
    }
    QV_LOG_INFO_THIS("recv complemented, m_dwRecved=" << m_dwRecved << ", buf len=" << m_strBuffer.size()
                                                      << " url=" << m_strURL);
    End(RV_OK);
}

void CHttpSimpleGet::OnSend(ITransport* /*aTrptId*/) {
    QV_ASSERT_LOG_("FALSE");
}

void CHttpSimpleGet::OnDisconnect(int aReason, ITransport* aTrptId) {
    if (!IsCurrent(aTrptId))
        return;
    QV_LOG_INFO_THIS("inReason=" << aReason << ", m_dwRecved=" << m_dwRecved << ", m_dwLength=" << m_dwLength
                                 << ",m_bDestroy=" << m_bDestroy << ",m_strURL=" << m_strURL);
    CSmartPointer<CHttpSimpleGet> self(this);
    HandleDrop(aReason);
}

void CHttpSimpleGet::HandleDrop(int aReason) {
    DropClient();
    // Writes the buffered bytes first, so the file holds everything ResumeOffset counts before the
    // next Range is built.
    const int rv = SaveData();
    if (rv != RV_OK) {
        End(rv);
        return;
    }
    if (m_bDestroy || m_bEnded)
        return;
    // No answer accepted yet: retried only when forced, otherwise reported through End as OnInit
    // with the drop reason.
    if (m_dwLength == UNKNOWN_LENGTH) {
        if (m_bForce2Get) {
            Reconnect();
            return;
        }
        End(aReason);
        return;
    }
    if (m_bLengthKnown && m_dwRecved >= m_dwLength) {
        End(RV_OK);
        return;
    }
    if (!m_bSupportContinue) {
        // Example: a server without ranges that always cuts at byte 400 sets m_furthest to 400 on
        // the first answer; later answers only reach 400 again, so the fifth drop in a row ends
        // with RV_ERROR_TIMEOUT.
        if (++m_dropsWithoutProgress >= kMaxDropsWithoutProgress) {
            QV_LOG_WARN_THIS("cut " << m_dropsWithoutProgress << " times without passing byte " << m_furthest
                                    << ", giving up, url=" << m_strURL);
            End(RV_ERROR_TIMEOUT);
            return;
        }
        // The server cannot continue: fetch the resource again from its first byte.
        RestartFromZero();
    }
    m_bWaitHeader = true;
    Reconnect();
}

void CHttpSimpleGet::Reconnect() {
    // The clock starts at the first failure since the last progress (OnReceive resets it); with a
    // 30000 ms give-up, the first call at or after 30 s ends the fetch. It is checked only when a
    // failure reaches this method.
    const int64_t now = get_tick_count64();
    if (m_failingSinceTick < 0) {
        m_failingSinceTick = now;
    } else if (m_dwGiveUpMs && now - m_failingSinceTick >= m_dwGiveUpMs) {
        QV_LOG_WARN_THIS("no progress for " << now - m_failingSinceTick
                                            << " ms, giving up, url=" << m_strURL);
        End(RV_ERROR_TIMEOUT);
        return;
    }
    m_reconnectTimer.Schedule(this, kReconnectDelay, 1);
}

void CHttpSimpleGet::End(int nResult) {
    DropClient();
    m_reconnectTimer.Cancel();
    // Buffered bytes are dropped, not written: paths that keep data call SaveData before End.
    m_strBuffer.clear();
    CloseSaveFile();
    m_bEnded = true;
    // Before any accepted answer the owner hears it as OnInit, afterwards as OnEnd.
    Callback(!m_bInitReported, nResult);
}

void CHttpSimpleGet::OnTimer(CTimerWrapper* aTimer) {
    CSmartPointer<CHttpSimpleGet> self(this);
    if (aTimer == &m_reconnectTimer) {
        if (m_bDestroy || m_bEnded)
            return;
        const int rv = HttpConnect();
        if (rv != RV_OK) {
            QV_LOG_WARN_THIS("reconnect failed, rv=" << rv);
            if (m_bForce2Get)
                Reconnect();
            else
                End(rv);
        }
    } else if (aTimer == &m_checkTimer) {
        // A stall is handled like a lost connection, with reason 0.
        if (m_httpclient && get_tick_count64() - m_dwLastRecvTick >= kStallMs) {
            QV_LOG_INFO_THIS("too long don't get data, some wrong, re-connect");
            HandleDrop(0);
        }
    }
}

int CHttpSimpleGet::SaveData() {
    // Nothing is buffered, or nothing was ever started: there is nothing to write.
    if (m_strBuffer.empty() || m_strSaveFile.empty())
        return RV_OK;
    if (!m_pFile) {
        m_pFile = ::fopen(m_strSaveFile.c_str(), "ab");
        if (!m_pFile) {
            QV_LOG_INFO_THIS("can't open the file:" << m_strSaveFile << ", errno=" << errno);
            return RV_ERROR_FAILURE;
        }
    }
    const size_t written = ::fwrite(m_strBuffer.data(), 1, m_strBuffer.size(), m_pFile);
    // Each write is flushed, so the file matches ResumeOffset after every save.
    const bool whole = written == m_strBuffer.size() && ::fflush(m_pFile) == 0;
    // Cleared whether or not the write worked, so a failed block is not retried.
    m_strBuffer.clear();
    if (!whole)
        CloseSaveFile();
    return whole ? RV_OK : RV_ERROR_END_OF_DATA;
}

void CHttpSimpleGet::CloseSaveFile() {
    if (m_pFile) {
        ::fclose(m_pFile);
        m_pFile = nullptr;
    }
}

// Runs on the Init thread; with m_bCalling cleared, Callback now finds the current thread equal to
// m_calling and calls the sink directly. The message's smart pointer keeps the fetch alive until
// then.
int CHttpSimpleGet::CCallbackMsg::OnMsgHandled() {
    m_pGetter->m_bCalling = false;
    m_pGetter->Callback(m_bInit != 0, m_nResult);
    return RV_OK;
}

void CHttpSimpleGet::Callback(bool bInit, int nResult) {
    QV_LOG_INFO_THIS("m_pSink=" << static_cast<const void*>(m_pSink) << ",m_bDestroy=" << m_bDestroy
                                << ",bInit=" << bInit << ",nResult=" << nResult
                                << ",calling=" << static_cast<const void*>(m_calling));
    if (!m_pSink || m_bDestroy)
        return;
    CThreadWrapper* current = CThreadManager::Instance()->GetCurrentThread();
    // Posted only when running off the Init thread, the Init thread is not the working thread and
    // it has a queue; a failed post falls back to the direct call below.
    if (m_calling != current && m_calling != m_working && m_calling && m_calling->GetMsgQueue()) {
        m_bCalling = true;
        if (m_calling->GetMsgQueue()->Post(new CCallbackMsg(this, bInit ? 1 : 0, nResult)) == RV_OK)
            return;
        m_bCalling = false;
    }
    // Clearing m_url lets IsDownloading fall to false once no connection, timer or posted report
    // remains.
    m_url = nullptr;
    CSmartPointer<CHttpSimpleGet> self(this);
    if (bInit)
        m_pSink->OnInit(nResult, this);
    else
        m_pSink->OnEnd(nResult, this);
}

int CHttpSimpleGet::Destroy() {
    // A fetch that was never initialised, or was already destroyed, has nothing to stop.
    if (m_bDestroy || !m_calling)
        return RV_OK;
    QV_LOG_INFO_THIS(
        "m_bDestroy=" << m_bDestroy << ",m_working=" << static_cast<const void*>(m_working)
                      << ",m_calling=" << static_cast<const void*>(m_calling) << ", current="
                      << static_cast<const void*>(CThreadManager::Instance()->GetCurrentThread()));
    m_bDestroy = true;
    // The sink is cleared before the final save and disconnect, so neither can report; m_bDestroy
    // makes HttpConnect and the timers do nothing.
    m_pSink = nullptr;
    m_reconnectTimer.Cancel();
    if (m_httpclient || m_url) {
        m_url = nullptr;
        SaveData();
        DropClient();
    }
    CloseSaveFile();
    return RV_OK;
}

bool CHttpSimpleGet::IsDownloading() {
    QV_LOG_INFO_THIS("m_httpclient.Get()=" << static_cast<const void*>(m_httpclient.Get())
                                           << ",m_url.Get()=" << static_cast<const void*>(m_url.Get())
                                           << (m_bCalling ? " calling" : ""));
    // m_bCalling covers a posted report not yet handled, and the reconnect timer covers the gap
    // between attempts.
    return m_httpclient || m_url || m_bCalling || m_reconnectTimer.IsScheduled();
}

int CHttpSimpleGet::CloseFile(bool bDelete) {
    // The transfer is not stopped: the next SaveData reopens the file in append mode.
    CloseSaveFile();
    if (bDelete && !m_strSaveFile.empty())
        ::unlink(m_strSaveFile.c_str());
    return RV_OK;
}
