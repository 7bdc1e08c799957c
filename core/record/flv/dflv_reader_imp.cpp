/*
 * Plays a recording either straight from a file below the record home or, for a remote URL, after
 * downloading it into a local cache, and feeds its FLV items to a sink. InitPrepare picks the
 * path. A remote start polls the download through m_startTimer until the index XML can be opened.
 * Init may arrive before or after preparation finishes; m_bCanCallInit and m_bResultKnown form a
 * handshake so the sink gets one OnInit. The state moves PS_NONE → PS_INIT → PS_PLAY ⇄ PS_PAUSE →
 * PS_END, and Stop returns to PS_INIT. While playing, OnTimer either paces items by a wall clock
 * (GetPackages) or sends them in time windows (GetPackagesWindow).
 */
#include "core/record/flv/dflv_reader_imp.h"

#include <sys/stat.h>

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/thread_check.h"
#include "core/base/time_value.h"
#include "core/base/util/setup_config.h"
#include "core/http/http_url.h"
#include "core/record/download/record_download.h"
#include "core/record/index/page_index.h"
#include "core/record/safe_join_path.h"

namespace dflv_reader_imp {

// Returned key times stay at this value when Skip or QueryKeyFrameTimeStamp finds no key frame, so
// callers can tell "not found" from a real time.
constexpr DWORD kNone = 0xFFFFFFFF;

bool FileExists(const std::string& aPath) {
    struct stat st;
    return ::stat(aPath.c_str(), &st) == 0;
}

// A URL path holding a ".." segment.
bool HasDotDotSegment(const std::string& aPath) {
    size_t from = 0;
    while (from <= aPath.size()) {
        size_t end = aPath.find_first_of("/?#", from);
        if (end == std::string::npos)
            end = aPath.size();
        if (aPath.compare(from, end - from, "..") == 0)
            return true;
        if (end >= aPath.size() || aPath[end] != '/')
            break;
        from = end + 1;
    }
    return false;
}

} // namespace dflv_reader_imp

using namespace dflv_reader_imp;

CDFlvReaderImp::CDFlvReaderImp()
    : m_localPlayback(new CLocalPlayback), m_remotePlayback(new CRemotePlayback) {}

CDFlvReaderImp::~CDFlvReaderImp() {
    DropHeld();
    QV_LOG_INFO_THIS("CDFlvReaderImp::~CDFlvReaderImp");
    delete[] m_pPageIndex;
    m_listPending.clear();
    m_tickTimer.Cancel();
    m_startTimer.Cancel();
    m_remotePlayback = nullptr;
    m_localPlayback = nullptr;
}

// Preparation runs once, from PS_NONE only. For VOD, dwSecInLoop is turned into milliseconds (2 →
// 2000) and 0 falls back to 50; live always ticks every 50 ms.
int CDFlvReaderImp::InitPrepare(IDFlvReaderSink* aSink, const std::string& strRequestFile,
                                const std::string& strSelfBaseURL, BOOL bVOD, DWORD dwSecInLoop,
                                BOOL bOnlyGetData, BOOL bThirdInitFlag, const std::string& temppath,
                                BOOL bDocBySwf, const std::string& strChatID) {
    if (m_ps != PS_NONE) {
        QV_ASSERT_LOG_("m_ps == PS_NONE");
        return RV_ERROR_NOT_OPEN;
    }
    if (strRequestFile.empty()) {
        QV_ASSERT_LOG_("strRequestFile.length() > 0");
        return RV_ERROR_INVALID_ARG;
    }
    m_pSink = aSink;
    m_bVOD = bVOD != 0;
    m_dwMSecInLoop = m_bVOD ? dwSecInLoop * 1000 : 50;
    if (m_dwMSecInLoop == 0)
        m_dwMSecInLoop = 50;
    m_bOnlyGetData = bOnlyGetData != 0;
    m_bThirdInitFlag = bThirdInitFlag != 0;
    m_strTempPath = temppath;
    m_bDocBySwf = bDocBySwf != 0;
    m_strChatID = strChatID;
    m_bWithChat = !strChatID.empty();
    delete[] m_pPageIndex;
    m_pPageIndex = nullptr;
    m_dwPageIndexCount = 0;

    CHttpUrl base, request;
    base.Initialize(strSelfBaseURL);
    request.Initialize(strRequestFile);
    QV_LOG_INFO_THIS("CDFlvReaderImp::InitPrepare,strRequestFile="
                     << strRequestFile << ", strSelfBaseURL=" << strSelfBaseURL
                     << ", strBaseHost=" << base.GetHostName() << ", strRequestHost=" << request.GetHostName()
                     << ",m_bVOD=" << m_bVOD << ", m_dwMSecInLoop=" << m_dwMSecInLoop
                     << ", m_bOnlyGetData=" << m_bOnlyGetData << ",temppath=" << temppath);
    // Two empty hosts mean plain file paths, which are passed on whole. The same non-empty host
    // means a local recording addressed by URL: its path is used, and a ".." segment is refused.
    // Different hosts with a base given mean a download; with no base the request is a local path
    // as it stands.
    if (base.GetHostName() == request.GetHostName()) {
        if (base.GetHostName().empty())
            return LocalPlay(strRequestFile, strSelfBaseURL);
        if (HasDotDotSegment(request.GetPath()))
            return RV_ERROR_INVALID_ARG;
        return LocalPlay(request.GetPath(), base.GetPath());
    }
    if (!strSelfBaseURL.empty())
        return RemotePlay(strRequestFile);
    return LocalPlay(strRequestFile, strSelfBaseURL);
}

// Takes the part of the file after the first occurrence of the base, drops leading slashes and
// joins it under GetRPHome(FALSE); SafeJoinPath's refusal becomes RV_ERROR_INVALID_ARG.
int CDFlvReaderImp::LocalPlay(const std::string& aFile, const std::string& aBase) {
    if (aBase.empty())
        return StartPlayback(aFile, true, true);
    const size_t at = aFile.find(aBase);
    if (at == std::string::npos) {
        // The base must lead to the recording: without it there is no telling
        // where the file lies below the record home.
        QV_ASSERT_LOG_("nPos != CStringWrapper::npos");
        return RV_ERROR_INVALID_ARG;
    }
    std::string rest = aFile.substr(at + aBase.size());
    while (!rest.empty() && rest.front() == '/')
        rest.erase(0, 1);
    std::string path;
    if (qv_record::SafeJoinPath(GetRPHome(FALSE), rest, path) != RV_OK)
        return RV_ERROR_INVALID_ARG;
    return StartPlayback(path, true, true);
}

// initWaiting is read before aReport sets m_bCanCallInit. A true value means Init already came and
// is waiting, so the answer is given here; otherwise the later Init answers from m_nInitResult.
// With aReport false nothing is recorded or answered, and the caller does that itself.
int CDFlvReaderImp::StartPlayback(const std::string& aPath, bool aReport, bool aNeedAll) {
    const int rv = m_localPlayback->Init(aPath, m_bVOD, m_bOnlyGetData, m_bThirdInitFlag, m_bDocBySwf,
                                         m_bWithChat, aNeedAll);
    const bool initWaiting = m_bCanCallInit;
    if (aReport) {
        m_nInitResult = rv;
        m_bCanCallInit = true;
        m_bResultKnown = true;
    }
    if (rv == RV_OK)
        m_ps = PS_INIT;
    if (aReport && initWaiting) {
        if (rv != RV_OK)
            InitFailed(rv);
        else
            CallbackInitParameter(0);
    }
    m_dwDiffTime = 0;
    return rv;
}

int CDFlvReaderImp::RemotePlay(const std::string& aUrl) {
    CHttpUrl url;
    url.Initialize(aUrl);
    if (HasDotDotSegment(url.GetPath()))
        return RV_ERROR_INVALID_ARG;
    const std::string root = m_strTempPath.empty() ? std::string(GetRPHome(TRUE)) : m_strTempPath;
    const size_t scheme = aUrl.find("://");
    std::string localName = scheme == std::string::npos ? aUrl : aUrl.substr(scheme + 3);
    for (char& c : localName)
        if (c == ':')
            c = '_';
    if (qv_record::SafeJoinPath(root, localName, m_strSaveName) != RV_OK)
        return RV_ERROR_INVALID_ARG;
    // Existence is checked before Checkdir runs, so the test reflects only an earlier download.
    const bool exists = FileExists(m_strSaveName);
    CRecordDownload::Checkdir(m_strSaveName);
    // Keeps the trailing slash; a name with no '/' gives an empty directory, because npos + 1
    // wraps to 0.
    const std::string saveDir = m_strSaveName.substr(0, m_strSaveName.rfind('/') + 1);
    const int docMode = m_bDocBySwf ? 0 : 2;
    // A cached copy that opens is played at once without a report. Init comes later, after
    // CreateDFlvReader returns, and finds the result already known.
    if (exists && StartPlayback(m_strSaveName, false, false) == RV_OK) {
        QV_LOG_INFO_THIS("CDFlvReaderImp::RemotePlay, use cache data, strRequestFile="
                         << aUrl << ", strFullFileName=" << m_strSaveName);
        m_remotePlayback->Init(aUrl, m_strSaveName, saveDir, 1, docMode, m_strChatID, 0);
        m_bCanCallInit = true;
        m_bResultKnown = true;
        m_nInitResult = 0;
        return RV_OK;
    }
    m_remotePlayback->Init(aUrl, m_strSaveName, saveDir, 0, docMode, m_strChatID, 0);
    // Without a usable cache, the first download check comes after 5 s for VOD or 15 s for live.
    m_startTimer.Schedule(this, CTimeValueWrapper(m_bVOD ? 5 : 15, 0), 1);
    return RV_OK;
}

// Runs on m_startTimer while still in PS_NONE. A failure is either answered to a waiting Init or
// left marked for Init to answer. Once the download reports the index ready (dispatched, or a
// media state when more than data is wanted), the saved XML is opened and reported. Otherwise
// another check is set for 30 s later.
void CDFlvReaderImp::DownloadWait() {
    const int state = m_remotePlayback->GetState();
    if (state == CRemotePlayback::STATE_FAILED) {
        m_bResultKnown = true;
        m_nInitResult = RV_ERROR_FAILURE;
        if (m_bCanCallInit)
            InitFailed(RV_ERROR_FAILURE);
        else
            m_bCanCallInit = true;
        return;
    }
    const bool mediaAnswered =
        state == CRemotePlayback::STATE_MEDIA || state == CRemotePlayback::STATE_WRITE_FAILED;
    if (state == CRemotePlayback::STATE_DISPATCHED || (!m_bOnlyGetData && mediaAnswered)) {
        StartPlayback(m_remotePlayback->GetSaveXMLFilename(), true, false);
        return;
    }
    m_startTimer.Schedule(this, CTimeValueWrapper(30, 0), 1);
}

void CDFlvReaderImp::InitFailed(int aCode) {
    if (m_pSink)
        m_pSink->OnInit(aCode, 0, 0, 0, 0, 0, nullptr, 0, 0);
}

// Page items go to m_listPending only when the reader plays more than data, and Start sends them.
// The document list is deleted right after OnInit, so the sink must copy anything it keeps.
void CDFlvReaderImp::CallbackInitParameter(DWORD aTime) {
    m_listPending.clear();
    DocumentInfoList docs;
    m_localPlayback->GetDocuments(docs, m_bOnlyGetData ? nullptr : &m_listPending);
    QV_LOG_INFO_THIS("CDFlvReaderImp::CallbackInitParameter, docs num=" << docs.size());
    const CXmlReader& xml = m_localPlayback->XmlReader();
    m_pSink->OnInit(RV_OK, m_localPlayback->GetAudioNum(), m_localPlayback->GetVideoNum(aTime),
                    static_cast<WORD>(m_localPlayback->GetVideoWidth(aTime)),
                    static_cast<WORD>(m_localPlayback->GetVideoHeight(aTime)), xml.m_dwDuration, &docs,
                    static_cast<FlvSoundType>(xml.m_dwAudioType), 7);
    for (CDocumentInfo* d : docs)
        delete d;
}

// Init is the other half of the handshake with preparation. If preparation has not finished, the
// first Init only marks itself, and the preparation's completion answers it.
int CDFlvReaderImp::Init(DWORD dwInitTime, BOOL bDocByData, BOOL bDocBySwf) {
    QV_CHECK_THREAD(m_thread);
    QV_LOG_INFO_THIS("CDFlvReaderImp::Init, m_ps=" << m_ps << ",m_bCanCallInit=" << m_bCanCallInit);
    if (!m_pSink) {
        QV_ASSERT_LOG_("m_pSink");
        return RV_ERROR_NOT_OPEN;
    }
    m_bDocBySwf = bDocBySwf != 0;
    m_localPlayback->m_bReadFileData = bDocByData != 0;
    m_fSpeed = 1.0f;
    if (!m_bCanCallInit) {
        m_bCanCallInit = true;
        return RV_OK;
    }
    if (!m_bResultKnown)
        return RV_OK; // an Init already waits for the preparation: one answer comes
    if (m_ps == PS_INIT) {
        if (m_nInitResult == RV_OK)
            CallbackInitParameter(dwInitTime);
        else
            InitFailed(m_nInitResult);
        return RV_OK;
    }
    // PS_NONE with a known result means preparation failed, so the stored failure code is
    // reported.
    if (m_ps == PS_NONE) {
        if (m_nInitResult == RV_OK)
            QV_ASSERT_LOG_("RV_FAILED(m_nInitResult)");
        InitFailed(m_nInitResult);
        return RV_OK;
    }
    QV_ASSERT_LOG_("FALSE");
    return RV_ERROR_NOT_OPEN;
}

// Only from PS_INIT. For VOD the argument becomes the first window in milliseconds; for live it is
// an offset added to every item's timestamp.
int CDFlvReaderImp::Start(DWORD dwSecPackageWhenStart, BOOL bAddAdtsHeader, BOOL bForceGetAllDataInCall) {
    QV_CHECK_THREAD(m_thread);
    if (m_ps != PS_INIT) {
        QV_ASSERT_LOG_("m_ps == PS_INIT");
        return RV_ERROR_NOT_OPEN;
    }
    QV_LOG_INFO_THIS("CDFlvReaderImp::Start, dwSecPackageWhenStart=" << dwSecPackageWhenStart);
    const DWORD now = get_tick_count();
    m_dwLastTimeStamp = 0;
    m_ps = PS_PLAY;
    if (m_bVOD)
        m_dwFirstPackageMSec = dwSecPackageWhenStart * 1000;
    else
        m_dwStartTimeStamp = dwSecPackageWhenStart;
    DropHeld();
    m_localPlayback->SetAddAdtsHeader(bAddAdtsHeader != 0);
    m_localPlayback->Reset();
    m_localPlayback->m_bPlaying = true;
    // Delivers everything inside this call. GetPackagesWindow with no window sends item by item,
    // then moves PS_PLAY to PS_END and calls OnStop before returning.
    if (bForceGetAllDataInCall) {
        if (!m_bOnlyGetData)
            QV_ASSERT_LOG_("m_bOnlyGetData");
        m_dwDiffTime = 0;
        if (!m_listPending.empty()) {
            m_pSink->OnPackage(m_listPending);
            m_listPending.clear();
        }
        GetPackagesWindow(0, false);
        return RV_OK;
    }
    m_dwFirstTick = now;
    // VOD sends its first window from the start timer at once. Live ticks every m_dwMSecInLoop ms,
    // given in microseconds, so 50 ms becomes 50000.
    if (m_bVOD) {
        m_startTimer.Schedule(this, CTimeValueWrapper(0, 0), 1);
    } else {
        m_tickTimer.Schedule(this, CTimeValueWrapper(0, static_cast<int64_t>(m_dwMSecInLoop) * 1000), 0);
        m_dumpnum = 0;
        m_nextDumpTick = now + 30000;
    }
    m_dwDiffTime = 0;
    // Pending page items go out here, before any timer can fire on this thread.
    if (!m_listPending.empty()) {
        m_pSink->OnPackage(m_listPending);
        m_listPending.clear();
    }
    return RV_OK;
}

// Counts the items for the periodic log and always leaves the batch empty.
void CDFlvReaderImp::Deliver(FlvDataList& aBatch, DWORD aNow) {
    m_dumpnum += static_cast<DWORD>(aBatch.size());
    const size_t size = aBatch.size();
    if (!aBatch.empty())
        m_pSink->OnPackage(aBatch);
    if (size >= 6)
        QV_LOG_INFO_THIS("CDFlvReaderImp::GetPackages size=" << size
                                                             << ", time diff=" << (aNow - m_dwFirstTick));
    aBatch.clear();
}

// Acts only from PS_PLAY, so OnStop comes once per play.
void CDFlvReaderImp::EndOfData() {
    QV_LOG_INFO_THIS("CDFlvReaderImp::GetPackages, stop, m_ps=" << m_ps);
    if (m_ps != PS_PLAY)
        return;
    m_ps = PS_END;
    m_tickTimer.Cancel();
    m_localPlayback->m_bPlaying = false;
    m_pSink->OnStop(m_dwLastTimeStamp);
}

// Live pacing: elapsed is wall time since m_dwFirstTick, scaled by m_fSpeed. m_dwDiffTime is the
// media time that matches m_dwFirstTick. An item is due when its time minus m_dwDiffTime is at
// most elapsed. The signed cast keeps the 30 s log check right when the tick count wraps.
void CDFlvReaderImp::GetPackages() {
    const DWORD now = get_tick_count();
    const float elapsed = static_cast<float>(now - m_dwFirstTick) * m_fSpeed;
    if (static_cast<int32_t>(now - m_nextDumpTick) >= 0) {
        QV_LOG_INFO_THIS("CDFlvReaderImp::GetPackages,dumpnum="
                         << m_dumpnum << ", m_dwDumpAudioNum=" << m_dwDumpAudioNum
                         << ", lastflv=" << static_cast<const void*>(m_lastflv.get()) << ",m_dwLastTimeStamp="
                         << m_dwLastTimeStamp << ",dwCurrent - m_dwFirstTick=" << (now - m_dwFirstTick)
                         << ",diff=" << (now - m_nextDumpTick + 30000));
        m_nextDumpTick = now + 30000;
        m_dumpnum = m_dwDumpAudioNum = 0;
    }
    FlvDataList batch;
    // The held item goes out only once it is due. For example, with m_dwDiffTime 0 and the item at
    // 3000, a tick at elapsed 2000 returns at once and the tick at 3000 sends it.
    if (m_lastflv) {
        const DWORD ahead = m_dwLastTimeStamp - m_dwDiffTime;
        if (m_dwLastTimeStamp != 0 && m_dwLastTimeStamp > m_dwDiffTime && static_cast<float>(ahead) > elapsed)
            return;
        if (m_lastflv->m_tagType == TAG_AUDIO)
            ++m_dwDumpAudioNum;
        batch.push_back(*m_lastflv);
        DropHeld();
    }
    const DWORD startTs = static_cast<DWORD>(m_dwStartTimeStamp);
    for (;;) {
        CFlvData item;
        if (m_localPlayback->GetNextDataPackage(item) != RV_OK) {
            if (!m_localPlayback->IsAllEnded())
                continue; // the main FLV ended: the timeline and the sub FLV go on
            Deliver(batch, now);
            EndOfData();
            return;
        }
        const bool positionless = item.m_tagType == TAG_SCRIPT_DATA || item.m_tagType == TAG_AVC_CONFIG;
        if (!positionless) {
            // A jump of more than 10 s between items is added to m_dwDiffTime so the gap is not
            // waited out. For example, last 5000 and next 20000 add 15000.
            if (item.m_dwTimeStamp > m_dwLastTimeStamp + 10000)
                m_dwDiffTime += item.m_dwTimeStamp - m_dwLastTimeStamp;
            m_dwLastTimeStamp = item.m_dwTimeStamp;
        }
        const DWORD rel = item.m_dwTimeStamp;
        // Script data and AVC config have no time of their own: they take the last media time, and
        // at position 0 they are always due.
        const DWORD position = positionless ? m_dwLastTimeStamp : item.m_dwTimeStamp;
        const bool due =
            position == 0 || rel <= m_dwDiffTime || static_cast<float>(rel - m_dwDiffTime) <= elapsed;
        // Due-ness is decided on the media time before the live start offset is added.
        item.m_dwTimeStamp = rel + startTs;
        if (!due) {
            // The first item that is not due is held for the next tick. Page items up to 30 s past
            // the last time go to the front of the batch, ahead of the media items.
            m_lastflv = std::make_unique<CFlvData>(item);
            CFlvData page;
            while (m_localPlayback->GetNextPagePackage(page, m_dwLastTimeStamp + 30000) == RV_OK) {
                page.m_dwTimeStamp = page.m_dwTimeStamp + startTs;
                batch.push_front(page);
            }
            Deliver(batch, now);
            return;
        }
        if (item.m_tagType == TAG_AUDIO)
            ++m_dwDumpAudioNum;
        batch.push_back(item);
        // No more than 101 items go out per tick; the rest wait for the next one.
        if (batch.size() > 100) {
            Deliver(batch, now);
            return;
        }
    }
}

// First flushes the held item and, unless the reader plays data only, the page items up to 30 s
// ahead. Without a window each item is sent in its own OnPackage call until everything has ended.
// With a window the first item's time is the reference, and the first item past reference +
// aWindow is included and ends the batch. For example, with a window of 2000 and items at 1000,
// 2500 and 3001, the 3001 closes a batch of three.
int CDFlvReaderImp::GetPackagesWindow(DWORD aWindow, bool aHasWindow) {
    FlvDataList batch;
    if (m_lastflv) {
        batch.push_back(*m_lastflv);
        DropHeld();
    }
    if (!m_bOnlyGetData) {
        CFlvData page;
        while (m_localPlayback->GetNextPagePackage(page, m_dwLastTimeStamp + 30000) == RV_OK)
            batch.push_back(page);
    }
    bool haveReference = false;
    DWORD reference = 0;
    int rv = RV_OK;
    for (;;) {
        CFlvData item;
        rv = m_localPlayback->GetNextDataPackage(item);
        if (rv != RV_OK) {
            if (!m_localPlayback->IsAllEnded())
                continue;
            break;
        }
        // Items with tag type 0 are skipped.
        if (item.m_tagType == 0)
            continue;
        if (!aHasWindow) {
            if (item.m_tagType != TAG_SCRIPT_DATA && item.m_tagType != TAG_AVC_CONFIG)
                m_dwLastTimeStamp = item.m_dwTimeStamp;
            batch.push_back(item);
            m_pSink->OnPackage(batch);
            batch.clear();
            continue;
        }
        const DWORD time = item.m_dwTimeStamp;
        batch.push_back(item);
        m_dwLastTimeStamp = time;
        if (!haveReference) {
            haveReference = true;
            reference = time;
        } else if (time > reference + aWindow) {
            m_pSink->OnPackage(batch);
            return RV_OK;
        }
    }
    // At the end the remaining batch is sent, possibly empty, and a play still running ends with
    // OnStop.
    if (aHasWindow)
        m_pSink->OnPackage(batch);
    if (m_ps == PS_PLAY) {
        m_ps = PS_END;
        m_tickTimer.Cancel();
        m_pSink->OnStop(m_dwLastTimeStamp);
    }
    return rv;
}

void CDFlvReaderImp::OnTimer(CTimerWrapper* aTimer) {
    // The tick timer sends VOD in windows of m_dwMSecInLoop, live data-only in 10 s windows, and
    // live playback paced.
    if (aTimer == &m_tickTimer) {
        if (m_ps != PS_PLAY)
            return;
        if (m_bVOD)
            GetPackagesWindow(m_dwMSecInLoop, true);
        else if (m_bOnlyGetData)
            GetPackagesWindow(10000, true);
        else
            GetPackages();
        return;
    }
    if (aTimer != &m_startTimer)
        return;
    // The start timer's first fire in PS_PLAY sends the first VOD window or restarts the live
    // clock. Ticking starts only if that window did not already end playback.
    if (m_ps == PS_PLAY) {
        if (m_bVOD) {
            GetPackagesWindow(m_dwFirstPackageMSec, true);
        } else {
            const DWORD now = get_tick_count();
            m_dwFirstTick = now;
            m_dumpnum = 0;
            m_nextDumpTick = now + 30000;
        }
        if (m_ps == PS_PLAY)
            m_tickTimer.Schedule(this, CTimeValueWrapper(0, static_cast<int64_t>(m_dwMSecInLoop) * 1000), 0);
    } else if (m_ps == PS_NONE) {
        DownloadWait();
    }
}

int CDFlvReaderImp::Pause(BOOL bPause) {
    QV_CHECK_THREAD(m_thread);
    QV_LOG_INFO_THIS("CDFlvReaderImp::Pause, bPause=" << bPause);
    if (bPause && m_ps == PS_PLAY) {
        m_ps = PS_PAUSE;
        m_tickTimer.Cancel();
        return RV_OK;
    }
    // Resuming restarts the clock at now with m_dwDiffTime set to the last media time, so playback
    // goes on from where it stopped instead of catching up the paused time.
    if (!bPause && m_ps == PS_PAUSE) {
        const DWORD now = get_tick_count();
        m_ps = PS_PLAY;
        m_tickTimer.Schedule(this, CTimeValueWrapper(0, static_cast<int64_t>(m_dwMSecInLoop) * 1000), 0);
        m_dwFirstTick = now;
        m_dwDiffTime = m_dwLastTimeStamp;
        m_dumpnum = 0;
        m_nextDumpTick = now + 30000;
        return RV_OK;
    }
    return RV_ERROR_NOT_OPEN;
}

int CDFlvReaderImp::Stop() {
    QV_CHECK_THREAD(m_thread);
    QV_LOG_INFO_THIS("CDFlvReaderImp::Stop");
    // Returns to PS_INIT, so Start can be called again.
    if (m_ps == PS_PLAY || m_ps == PS_PAUSE || m_ps == PS_END) {
        m_tickTimer.Cancel();
        m_startTimer.Cancel();
        m_ps = PS_INIT;
        DropHeld();
        m_localPlayback->m_bPlaying = false;
        return RV_OK;
    }
    QV_ASSERT_LOG_("FALSE");
    return RV_ERROR_NOT_OPEN;
}

// Rebasing the clock at the current position makes the new factor apply only from here. At 2.0,
// 1000 ms of wall time releases 2000 ms of media.
int CDFlvReaderImp::Speed(float aFactor) {
    QV_CHECK_THREAD(m_thread);
    m_fSpeed = aFactor;
    m_dwDiffTime = m_dwLastTimeStamp;
    m_dwFirstTick = get_tick_count();
    QV_LOG_INFO_THIS("CDFlvReaderImp::Speed,nSpeed=" << aFactor << ", m_dwDiffTime=" << m_dwDiffTime
                                                     << ",m_dwLastTimeStamp=" << m_dwLastTimeStamp
                                                     << ",m_dwFirstTick=" << m_dwFirstTick);
    return RV_OK;
}

int CDFlvReaderImp::SeekTo(DWORD dwTimeStamp, DWORD& dwRealSkipTime, FlvDataList* aItems, bool aNeedAvg) {
    DropHeld();
    // The player speaks session times; the local playback seeks in media
    // times of the main FLV, which starts that much later.
    const DWORD start = m_localPlayback->GetFlvStartTime();
    // For example, with the main FLV starting at 3000 and a request for 10000, the seek goes to
    // 7000; a key frame at 6000 then reports 9000. Requests before the start seek to 0.
    const DWORD media = dwTimeStamp > start ? dwTimeStamp - start : 0;
    DWORD key = kNone;
    m_localPlayback->Skip(media, key, nullptr, aItems, aNeedAvg);
    // Without a key frame, dwRealSkipTime keeps the caller's value.
    if (key != kNone)
        dwRealSkipTime = key + start;
    return RV_OK;
}

// Schedules only a timer that is not already pending, so repeated seeks do not stack ticks. VOD
// re-sends its first window from the start timer.
void CDFlvReaderImp::ArmAfterSeek() {
    if (m_bVOD) {
        if (!m_startTimer.IsScheduled())
            m_startTimer.Schedule(this, CTimeValueWrapper(0, 0), 1);
    } else if (!m_tickTimer.IsScheduled()) {
        m_tickTimer.Schedule(this, CTimeValueWrapper(0, static_cast<int64_t>(m_dwMSecInLoop) * 1000), 0);
    }
    m_localPlayback->m_bPlaying = true;
}

int CDFlvReaderImp::SkipByGetGroupVideo(DWORD dwTimeStamp, DWORD& dwRealSkipTime, FlvDataList& aItems) {
    QV_CHECK_THREAD(m_thread);
    return SkipByGetGroupVideoNeedAVG(dwTimeStamp, dwRealSkipTime, aItems, false);
}

int CDFlvReaderImp::SkipByGetGroupVideoNeedAVG(DWORD dwTimeStamp, DWORD& dwRealSkipTime, FlvDataList& aItems,
                                               bool aNeedAvcConfig) {
    if (m_ps == PS_PAUSE) {
        QV_LOG_INFO_THIS("CDFlvReaderImp::SkipByGetGroupVideo,in pause, resume it first");
        Pause(FALSE);
    }
    SeekTo(dwTimeStamp, dwRealSkipTime, &aItems, aNeedAvcConfig);
    // The pacing clock restarts at the reached position; items keep their session times.
    m_dwLastTimeStamp = dwRealSkipTime;
    m_dwFirstTick = get_tick_count();
    m_dwDiffTime = dwRealSkipTime;
    ArmAfterSeek();
    QV_LOG_INFO_THIS("CDFlvReaderImp::SkipByGetGroupVideo, dwTimeStamp="
                     << dwTimeStamp << ", dwRealSkipTime=" << dwRealSkipTime << ", m_dwStartTimeStamp="
                     << m_dwStartTimeStamp << ",m_dwLastTimeStamp=" << m_dwLastTimeStamp);
    return RV_OK;
}

int CDFlvReaderImp::Skip(DWORD dwTimeStamp, DWORD& dwRealSkipTime) {
    QV_CHECK_THREAD(m_thread);
    if (m_ps == PS_PAUSE) {
        QV_LOG_INFO_THIS("CDFlvReaderImp::Skip,in pause, resume it first");
        Pause(FALSE);
    }
    // Items keep their session times after a seek (the reader contract):
    // only the pacing clock restarts, at the new position.
    SeekTo(dwTimeStamp, dwRealSkipTime, nullptr, false);
    m_dwLastTimeStamp = dwRealSkipTime;
    m_dwFirstTick = get_tick_count();
    m_dwDiffTime = dwRealSkipTime;
    ArmAfterSeek();
    QV_LOG_INFO_THIS("CDFlvReaderImp::Skip, dwTimeStamp=" << dwTimeStamp
                                                          << ", dwRealSkipTime=" << dwRealSkipTime
                                                          << ", m_dwStartTimeStamp=" << m_dwStartTimeStamp
                                                          << ",m_dwLastTimeStamp=" << m_dwLastTimeStamp);
    return RV_OK;
}

int CDFlvReaderImp::QueryTimestamp(DWORD aTime, DWORD& aKeyBefore, DWORD& aKeyAfter) {
    const DWORD start = m_localPlayback->GetFlvStartTime();
    DWORD before = kNone, after = kNone;
    // Same session-to-media conversion as SeekTo. Each side that has no key frame leaves the
    // caller's value unchanged.
    const int rv = m_localPlayback->QueryKeyFrameTimeStamp(aTime > start ? aTime - start : 0, before, after);
    if (before != kNone)
        aKeyBefore = before + start;
    if (after != kNone)
        aKeyAfter = after + start;
    return rv;
}

int CDFlvReaderImp::QueryDocumentXML(std::string& aXml, BOOL aWhole) {
    // Needs a successful preparation. Empty text leaves aXml untouched. Only a partial document
    // gets an XML declaration in front.
    if (m_ps == PS_NONE || m_nInitResult != RV_OK)
        return RV_ERROR_FAILURE;
    std::string text;
    const int rv = m_localPlayback->GetDocXML(text, aWhole);
    if (rv != RV_OK)
        return rv;
    if (text.empty())
        return RV_OK;
    aXml = aWhole ? text : "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>" + text;
    return RV_OK;
}

int CDFlvReaderImp::GetPageAnnoByTimeStamp(DWORD aTime, FlvDataList& aItems) {
    return m_localPlayback->GetPageAnnoByTimeStamp(aTime, aItems);
}

int CDFlvReaderImp::GetPageTimestampIndex(CDocumentPageInfo*& aIndex, DWORD& aCount) {
    QV_LOG_INFO_THIS("CDFlvReaderImp::GetPageTimestampIndex");
    // Built on the first call and cached. The caller gets the reader's own array, which the
    // destructor frees.
    if (!m_pPageIndex) {
        qv_record::BuildPageIndex(m_localPlayback->XmlReader(), m_pPageIndex, m_dwPageIndexCount);
        QV_LOG_INFO_THIS("CDFlvReaderImp::GetPageTimestampIndex END");
    }
    aIndex = m_pPageIndex;
    aCount = m_dwPageIndexCount;
    return RV_OK;
}

int CDFlvReaderImp::GetPagePngFileName(DWORD aDocID, DWORD aPageID, std::string& aName) {
    aName = m_localPlayback->GetPagePngFileName(aDocID, aPageID);
    // An empty name is reported as a failure.
    return aName.empty() ? RV_ERROR_FAILURE : RV_OK;
}

extern "C" IDFlvReader* CreateDFlvReader(IDFlvReaderSink* aSink, const std::string& strRequestFile,
                                         const std::string& strSelfBaseURL, BOOL bVOD, DWORD dwSecInLoop,
                                         BOOL bOnlyGetData, BOOL bThirdInitFlag, const std::string& temppath,
                                         BOOL bDocBySwf, const std::string& strChatID) {
    auto* reader = new CDFlvReaderImp;
    // A failed preparation deletes the reader, so the caller gets null and nothing to destroy.
    if (reader->InitPrepare(aSink, strRequestFile, strSelfBaseURL, bVOD, dwSecInLoop, bOnlyGetData,
                            bThirdInitFlag, temppath, bDocBySwf, strChatID) != RV_OK) {
        delete reader;
        return nullptr;
    }
    return reader;
}

extern "C" int DestroyDFlvReader(IDFlvReader* aReader) {
    delete aReader;
    return RV_OK;
}
