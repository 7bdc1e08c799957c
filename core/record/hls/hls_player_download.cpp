// The HLS reader's set-up and its three download lines: the first playlist,
// then the segments on the main line inside a window ahead of play; page files
// on the data line; the second playlist and the annotation and chat files on
// the other line. Each line moves to another CDN line when a transfer fails,
// is too slow for real-time play or ends below the rate it needs.
#include <algorithm>
#include <string>

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/time_value.h"
#include "core/record/hls/hls_player.h"

namespace {

// Passed to every Get call that StartRequest makes, on all three lines and for the first playlist
// as well.
constexpr DWORD kHlsTryCount = 2;
// The rate the data and other lines need, bits per second.
constexpr DWORD kHlsSideLineBps = 102400;
// Playlists shorter than this give no rate worth folding in.
constexpr size_t kHlsRatedPlaylistBytes = 20480;
// Rounds over every line the first playlist is tried before Init fails.
constexpr DWORD kHlsFirstM3u8Rounds = 3;

} // namespace

namespace qv_record {

DWORD SelectCdnLine(const std::vector<DWORD>& aRates, DWORD aCurrent, std::string& aText) {
    aText = "[";
    for (DWORD rate : aRates)
        aText += rate == kBpsUnmeasured ? std::string("NULL,") : std::to_string(rate) + " ";
    aText += "]";
    const DWORD n = static_cast<DWORD>(aRates.size());
    // With one line there is nothing to move to. An out-of-range current line is returned as it
    // is.
    if (n < 2 || aCurrent >= n)
        return aCurrent;
    for (DWORD i = 1; i < n; ++i) {
        const DWORD k = (aCurrent + i) % n;
        if (aRates[k] == kBpsUnmeasured)
            return k;
    }
    DWORD candidate = 0;
    for (DWORD i = 1; i < n; ++i) {
        const DWORD k = (aCurrent + i) % n;
        if (aRates[k] > aRates[candidate])
            candidate = k;
    }
    return candidate;
}

// Folds one rate reading into a line's stored rate. An unmeasured reading leaves the stored rate
// as it was. The first real reading replaces the sentinel. Each later reading is averaged with the
// stored rate, so an old rate halves its weight with every fold. Example: stored 800000, reading
// 400000 gives 600000.
DWORD FoldCdnRate(DWORD aOld, DWORD aReading) {
    if (aReading == kBpsUnmeasured)
        return aOld;
    // Readings are capped one below the sentinel, so a measured line can never read back as
    // unmeasured.
    const uint64_t reading = std::min<uint64_t>(aReading, kBpsUnmeasured - 1);
    if (aOld == kBpsUnmeasured)
        return static_cast<DWORD>(reading);
    // In 64 bits: two readings above 2.1 Gbit/s would wrap a 32-bit sum.
    return static_cast<DWORD>((aOld + reading) / 2);
}

} // namespace qv_record

// Only stores its arguments. Nothing is fetched until Init. The two open ticks start at
// construction time, and the delivery side logs how long the first audio and the first video took
// from here.
CHlsPlayer::CHlsPlayer(IDFlvReaderSink* pSink, std::vector<std::string> strBaseURL,
                       const std::string& strXmlFile, const std::string& strM3u8Path,
                       const std::string& strM3u8AudioOnlyPath, const std::string& strCachePath,
                       DWORD dwBandwidth, BOOL bAudioOnly, BOOL bMobile, BOOL bDocBySWF,
                       const std::string& RecordID)
    : m_pSink(pSink), m_strCachePath(strCachePath), m_strRecordID(RecordID), m_bAudioOnly(bAudioOnly ? 1 : 0),
      m_bMobile(bMobile ? 1 : 0), m_bDocBySwf(bDocBySWF ? 1 : 0), m_dwBandwidth(dwBandwidth),
      m_vectorBaseURL(std::move(strBaseURL)), m_strXmlFileName(strXmlFile), m_strM3u8FileName(strM3u8Path),
      m_strM3u8AudioFileName(strM3u8AudioOnlyPath), m_xmlReader(new CXmlReader()),
      m_dwOpenAudioTick(get_tick_count()), m_dwOpenVideoTick(m_dwOpenAudioTick),
      m_bHasRecordID(RecordID.empty() ? 0 : 1) {
    // Every line starts unmeasured, so SelectCdnLine tries each one in turn before comparing
    // rates.
    m_vectorBpsURL.assign(m_vectorBaseURL.size(), qv_record::kBpsUnmeasured);
    std::string lines;
    for (const std::string& url : m_vectorBaseURL)
        lines += url + ",";
    QV_LOG_INFO_THIS("pSink=" << static_cast<const void*>(pSink) << ", strBaseURL=[" << lines
                              << "], strXmlFile=" << strXmlFile << ", strM3u8Path=" << strM3u8Path
                              << ", strM3u8AudioOnlyPath=" << strM3u8AudioOnlyPath
                              << ", strCachePath=" << strCachePath << ", dwBandwidth=" << dwBandwidth
                              << ", bAudioOnly=" << static_cast<int>(m_bAudioOnly)
                              << ", bMobile=" << static_cast<int>(m_bMobile) << ", bDocBySWF="
                              << static_cast<int>(m_bDocBySwf) << ", RecordID=" << RecordID);
}

// Detaches and drops all three requests and cancels all five timers. The same steps Stop takes
// come first here, before the page index is freed.
CHlsPlayer::~CHlsPlayer() {
    QV_LOG_INFO_THIS("begin");
    m_pSink = nullptr;
    m_pVodChat = nullptr;
    // The sink of each request is cleared before the request is dropped, so a transfer that
    // finishes later has no pointer back to this object.
    for (CSmartPointer<IHttpRequest>* request : {&m_pMainRequest, &m_pDataRequest, &m_pOtherRequest}) {
        if (*request)
            (*request)->SetSink(nullptr);
        *request = nullptr;
    }
    for (CTimerWrapper* timer :
         {&m_playerTimer, &m_dataTimer, &m_otherTimer, &m_downloadTimer, &m_timeoutTimer})
        timer->Cancel();
    delete[] m_pPageIndex;
    m_pPageIndex = nullptr;
    m_dwPageIndexCount = 0;
    QV_LOG_INFO_THIS("end");
}

IDFlvReader* CreateHlsPlayer(IDFlvReaderSink* pSink, const std::vector<std::string>& strBaseURL,
                             const std::string& strXmlFile, const std::string& strM3u8Path,
                             const std::string& strM3u8AudioOnlyPath, const std::string& strCachePath,
                             DWORD dwBandwidth, BOOL bAudioOnly, BOOL bMobile, BOOL bDocBySWF,
                             const std::string& RecordID) {
    return new CHlsPlayer(pSink, strBaseURL, strXmlFile, strM3u8Path, strM3u8AudioOnlyPath, strCachePath,
                          dwBandwidth, bAudioOnly, bMobile, bDocBySWF, RecordID);
}

// Not supported by this reader. It always returns RV_ERROR_NOT_IMPLEMENTED and leaves the outputs
// untouched.
int CHlsPlayer::QueryTimestamp(DWORD, DWORD&, DWORD&) {
    return RV_ERROR_NOT_IMPLEMENTED;
}

// Not supported by this reader either, with the same return value and no output.
int CHlsPlayer::QueryDocumentXML(std::string&, BOOL) {
    return RV_ERROR_NOT_IMPLEMENTED;
}

// Checks the set-up, then loads the current playlist from the cache or starts downloading it.
// Success is reported later through the sink's OnInit, not by the return value alone.
int CHlsPlayer::Init(DWORD dwInitTime, BOOL bDocByData, BOOL bDocBySwf) {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("dwInitTime=" << dwInitTime << ", bDocByData=" << bDocByData
                                   << ", bDocBySwf=" << bDocBySwf);
    // A zero bandwidth is rejected, because segment and playlist rates are compared against
    // m_dwBandwidth when choosing lines.
    if (!m_pSink || m_vectorBaseURL.empty() || m_strXmlFileName.empty() || m_strCachePath.empty() ||
        m_dwBandwidth == 0 || CurM3u8Name().empty()) {
        QV_LOG_ERROR_THIS("invalid parameter, m_pSink="
                          << static_cast<const void*>(m_pSink) << ", base url count="
                          << m_vectorBaseURL.size() << ", m_strXmlFileName=" << m_strXmlFileName
                          << ", m_strCachePath=" << m_strCachePath << ", m_dwBandwidth=" << m_dwBandwidth
                          << ", m_strM3u8FileName=" << m_strM3u8FileName << ", m_strM3u8AudioFileName="
                          << m_strM3u8AudioFileName << ", m_bAudioOnly=" << static_cast<int>(m_bAudioOnly));
        return RV_ERROR_FAILURE;
    }
    // PS_NONE sends the main line's first completion to OnFirstM3u8End, and it lets ProsseM3u8 run
    // its one-time start-up.
    m_ps = PS_NONE;
    m_bDocByData = bDocByData ? 1 : 0;
    m_bDocBySwf = bDocBySwf ? 1 : 0;
    // Stays set until the first segment arrives in OnSegmentEnd or Play reaches a cached first
    // segment. While set, the delivery side neither joins the held tail nor ends a segment.
    m_bPlayInDownload = 1;
    std::string path;
    if (CacheFile(CurM3u8Name(), path) && qv_record::IsDownloaded(path)) {
        QV_LOG_INFO_THIS("m3u8 from the cache:" << path);
        // A cached playlist is parsed at once, so OnInit can reach the sink before Init returns.
        return ProsseM3u8(path, TRUE, m_bAudioOnly);
    }
    return DownloadFirstM3u8();
}

// Reports a failed start through OnInit with zero stream flags and zero length.
void CHlsPlayer::FailInit(int nResult) {
    if (m_pSink)
        m_pSink->OnInit(nResult, 0, 0, 0, 0, 0, nullptr, 10, 7);
}

void CHlsPlayer::ScheduleOnce(CTimerWrapper& timer, DWORD dwMs) {
    // Splits milliseconds into seconds and microseconds. For example, 1500 ms becomes (1, 500000)
    // and 50 ms becomes (0, 50000).
    timer.Schedule(this, CTimeValueWrapper(dwMs / 1000, (dwMs % 1000) * 1000), 1);
}

// The sink is cleared first, so the dropped transfer's completion no longer reaches OnRequestEnd.
void CHlsPlayer::ReleaseMainRequest() {
    if (m_pMainRequest)
        m_pMainRequest->SetSink(nullptr);
    m_pMainRequest = nullptr;
}

// Reuses the line's request object when there is one and only creates a new one when needed. The
// URL is the chosen CDN base joined to the cache-relative name.
int CHlsPlayer::StartRequest(CSmartPointer<IHttpRequest>& request, DWORD dwLine, const std::string& strName) {
    if (!request)
        request = CreateHttpRequest();
    if (!request)
        return RV_ERROR_FAILURE;
    return request->Get(m_vectorBaseURL[dwLine] + strName, this, kHlsTryCount, 0, FALSE);
}

int CHlsPlayer::DownloadFirstM3u8() {
    m_dwDownloadStartTick = get_tick_count();
    // OnFirstM3u8End appends the body to this buffer, so any text from an earlier attempt must go
    // before a retry.
    m_strCacheM3u8.clear();
    ReleaseMainRequest();
    m_pMainRequest = CreateHttpRequest();
    if (!m_pMainRequest)
        return RV_ERROR_FAILURE;
    const int rv = StartRequest(m_pMainRequest, m_dwCurUrlIndex_hls, CurM3u8Name());
    QV_LOG_INFO_THIS("rv=" << rv << ", url=" << m_vectorBaseURL[m_dwCurUrlIndex_hls] << CurM3u8Name());
    return rv;
}

// strFile is a cache path when bFromFile is set, and the playlist text itself otherwise.
int CHlsPlayer::ProsseM3u8(const std::string& strFile, BOOL bFromFile, BOOL bAudioOnly) {
    std::string text = strFile;
    if (bFromFile)
        qv_record::GetFileData(strFile, text);
    if (text.empty()) {
        QV_LOG_ERROR_THIS("error:m3u8 data is empty!!!");
        return RV_ERROR_FAILURE;
    }
    // The directory part of the playlist name becomes the prefix for its segment names. The prefix
    // runs up to the first '/' or, when there is none, to the last '\\'. For "hls/index.m3u8" it
    // is "hls/".
    const std::string& name = bAudioOnly ? m_strM3u8AudioFileName : m_strM3u8FileName;
    std::string prefix;
    size_t sep = name.find('/');
    if (sep == std::string::npos)
        sep = name.rfind('\\');
    if (sep != std::string::npos)
        prefix = name.substr(0, sep + 1);
    std::vector<CM3u8SubInfo>& list = bAudioOnly ? m_m3u8audios : m_m3u8s;
    ParseM3u8(text, prefix, list);
    QV_LOG_INFO_THIS("name=" << name << ", prefix=" << prefix << ", bAudioOnly=" << bAudioOnly
                             << ", m3u8s=" << m_m3u8s.size() << ", m3u8audios=" << m_m3u8audios.size()
                             << ", m_dwSegDuration=" << m_dwSegDuration);
    // An empty list or a zero segment duration fails the parse. Callers in the PS_NONE state turn
    // this into a failed OnInit.
    if (list.empty() || m_dwSegDuration == 0) {
        QV_LOG_ERROR_THIS("error:m3u8 list size=" << list.size() << ", m_dwSegDuration=" << m_dwSegDuration);
        return RV_ERROR_FAILURE;
    }
    // Runs only for the first playlist that parses. Later playlists loaded by LoadOtherM3u8 find
    // m_ps past PS_NONE and do not report OnInit again.
    if (m_ps == PS_NONE) {
        m_ps = PS_INIT;
        // The delivery side reads every segment from its cache file, so the
        // memory source of a segment still on its way stays unused.
        if (m_bPlayInDownload)
            m_strPlayInDownloadData.clear();
        m_dwCurDlIndex = m_dwCurIndex;
        // The download window covers 16 segments, from the current one up to 15 ahead of it.
        m_dwEndDlIndex = m_dwCurIndex + 15;
        ScheduleOnce(m_downloadTimer, 0);
        // Video is reported when the record XML lists video parameters or does not mark the record
        // as having no video.
        const WORD video = (!m_xmlReader->m_listVideoParams.empty() || !m_xmlReader->m_bNoVideo) ? 1 : 0;
        if (m_pSink)
            m_pSink->OnInit(RV_OK, 1, video, 0, 0, GetTotalTimeByHls(m_bAudioOnly), nullptr, 10, 7);
        QV_LOG_INFO_THIS("init ok...");
    }
    return RV_OK;
}

DWORD CHlsPlayer::SelectCdnIndex(DWORD dwCurrent, std::string& strText) {
    return qv_record::SelectCdnLine(m_vectorBpsURL, dwCurrent, strText);
}

void CHlsPlayer::SetCdnBps(DWORD dwLine, DWORD dwBps) {
    // A reading for a line that does not exist is ignored.
    if (dwLine < m_vectorBpsURL.size())
        m_vectorBpsURL[dwLine] = qv_record::FoldCdnRate(m_vectorBpsURL[dwLine], dwBps);
}

// Completions are routed by which of the three request objects finished. A request already dropped
// matches none of them and is only logged.
void CHlsPlayer::OnRequestEnd(int result, IHttpRequest* request, CDataPackage& data) {
    QV_CHECK_THREAD(m_est);
    if (request && request == m_pMainRequest.Get()) {
        // The main line carries the first playlist while the state is PS_NONE, and segments after
        // that. State 4 is the one Stop sets.
        if (m_ps == PS_NONE)
            OnFirstM3u8End(result, data);
        else if (m_ps == 4)
            QV_LOG_WARN_THIS("main line completion after stop, result=" << result);
        else
            OnSegmentEnd(result, data);
    } else if (request && request == m_pDataRequest.Get()) {
        OnDataEnd(result, data);
    } else if (request && request == m_pOtherRequest.Get()) {
        OnOtherEnd(result, data);
    } else {
        QV_LOG_ERROR_THIS("unknow request  pRequest =" << static_cast<const void*>(request));
    }
}

// A failure moves to the next line. This happens only when the failure is not an HTTP status
// error, there are at least two lines, and fewer than three rounds over all lines have failed.
// Example: with 2 lines, failures 1 to 5 retry and the 6th ends Init.
void CHlsPlayer::OnFirstM3u8End(int result, CDataPackage& data) {
    const DWORD lines = static_cast<DWORD>(m_vectorBaseURL.size());
    if (result != RV_OK) {
        QV_LOG_ERROR_THIS("first m3u8 failed, result=" << result << ", lines=" << lines);
        ++m_dwFirstM3u8Failures;
        if (result != RV_NET_ERROR_HTTP_STATUS && lines >= 2 &&
            m_dwFirstM3u8Failures < kHlsFirstM3u8Rounds * lines) {
            std::string text;
            m_dwCurUrlIndex_hls = SelectCdnIndex(m_dwCurUrlIndex_hls, text);
            QV_LOG_INFO_THIS("next line m_dwCurUrlIndex_hls=" << m_dwCurUrlIndex_hls << ", bps=" << text);
            const int rv = DownloadFirstM3u8();
            if (rv != RV_OK)
                FailInit(rv);
        } else {
            FailInit(result);
        }
        return;
    }
    IHttpRequest* request = m_pMainRequest.Get();
    m_strCacheM3u8 += data.FlattenPackage();
    // The sink may start play (and so the main line) from inside OnInit.
    const std::string text = m_strCacheM3u8;
    // Copied for the same reason as the text: a switch started from inside OnInit could change
    // m_bAudioOnly before the steps below run.
    const BYTE audioOnly = m_bAudioOnly;
    const int rv = ProsseM3u8(text, FALSE, audioOnly);
    if (rv != RV_OK) {
        QV_LOG_ERROR_THIS("ParseM3u8 fail");
        FailInit(rv);
        return;
    }
    std::string path;
    // A failed save is only logged. Play still goes on from the parsed list, and the next Init
    // fetches the playlist again.
    if (CacheFile(audioOnly ? m_strM3u8AudioFileName : m_strM3u8FileName, path) &&
        qv_record::SaveFileData(path, text) != RV_OK)
        QV_LOG_ERROR_THIS("save m3u8 failed:" << path);
    (audioOnly ? m_bM3u8AudioOnlyOK : m_bM3u8OK) = 1;
    // A seek asked for before the playlist was ready runs now, but only once the record XML is in
    // as well. Otherwise it stays pending for the other line's playlist handler.
    if (m_dwPendingSeekTime != 0xFFFFFFFF && m_bRecordXmlOK) {
        const DWORD target = m_dwPendingSeekTime;
        m_dwPendingSeekTime = 0xFFFFFFFF;
        DWORD real = 0;
        Skip_i(target, real, nullptr);
    }
    const std::string& other = audioOnly ? m_strM3u8FileName : m_strM3u8AudioFileName;
    // The other playlist (audio-only or full) is fetched on the other line, so a later switch
    // between them finds it ready.
    if (!other.empty())
        m_downloads_other.push_back(other);
    // Only a playlist longer than 20480 bytes gives a rate worth folding in, and a line slower
    // than the target bandwidth is left for the next transfer.
    if (text.size() > kHlsRatedPlaylistBytes && request) {
        SetCdnBps(m_dwCurUrlIndex_hls, request->GetBW());
        QV_LOG_INFO_THIS("m3u8 bps=" << m_vectorBpsURL[m_dwCurUrlIndex_hls]);
        if (lines >= 2 && m_vectorBpsURL[m_dwCurUrlIndex_hls] < m_dwBandwidth) {
            std::string bps;
            m_dwCurUrlIndex_hls = SelectCdnIndex(m_dwCurUrlIndex_hls, bps);
        }
    }
    // Only the request that brought this playlist is dropped. If a call made from OnInit or Skip_i
    // has already replaced m_pMainRequest, the new request stays.
    if (m_pMainRequest.Get() == request)
        ReleaseMainRequest();
}

void CHlsPlayer::OnDownloadTimer() {
    // An empty window, such as one left by a stop or a seek, is polled every 50 ms until it is set
    // again.
    if (m_dwEndDlIndex < m_dwCurDlIndex) {
        ScheduleOnce(m_downloadTimer, 50);
        return;
    }
    // Walks the window and starts at most one transfer per call. Segments that are missing,
    // refused or already cached move the index on without a fetch.
    while (m_dwCurDlIndex <= m_dwEndDlIndex) {
        CM3u8SubInfo info;
        std::string text;
        const bool have = GetInfoByIndex(m_dwCurDlIndex, info, m_bAudioOnly);
        if (have)
            GetPageURL(info.m_dwStartTimeStamp, info.m_dwStopTimeStamp, text);
        std::string path;
        // A name that would leave the cache is never fetched; play skips it.
        if (!have || !CacheFile(info.m_strFileName, path) || qv_record::IsDownloaded(path)) {
            ++m_dwCurDlIndex;
            continue;
        }
        m_bIsDownLoading = 1;
        m_strCurDownloadTsFile = info.m_strFileName;
        m_dwDownloadStartTick = get_tick_count();
        const int rv = StartRequest(m_pMainRequest, m_dwCurUrlIndex_hls, info.m_strFileName);
        QV_LOG_INFO_THIS("download ts rv=" << rv << ", line=" << m_dwCurUrlIndex_hls
                                           << ", name=" << info.m_strFileName << ", index=" << m_dwCurDlIndex
                                           << ", list=" << text);
        if (rv != RV_OK) {
            // No completion follows a request that did not start.
            m_bIsDownLoading = 0;
            // A new try is made 500 ms later, from the same m_dwCurDlIndex.
            ScheduleOnce(m_downloadTimer, 500);
        }
        return;
    }
    ScheduleOnce(m_downloadTimer, 50);
}

// A completion that brings no body counts as a failure. The download timer is set again on every
// path, 500 ms after a failure and at once after a success.
void CHlsPlayer::OnSegmentEnd(int result, CDataPackage& data) {
    const DWORD lines = static_cast<DWORD>(m_vectorBaseURL.size());
    IHttpRequest* request = m_pMainRequest.Get();
    // An empty body would be stored as nothing and fetched again at once.
    if (result != RV_OK || data.GetPackageLength() == 0) {
        m_bIsDownLoading = 0;
        ScheduleOnce(m_downloadTimer, 500);
        QV_LOG_ERROR_THIS("ts download failed, result=" << result << ", m_ps=" << m_ps
                                                        << ", name=" << m_strCurDownloadTsFile);
        // The status-failure count belongs to one segment name, and it starts over when a
        // different segment fails.
        if (result == RV_NET_ERROR_HTTP_STATUS && m_strStatusFailedTs != m_strCurDownloadTsFile) {
            m_strStatusFailedTs = m_strCurDownloadTsFile;
            m_dwTsStatusFailures = 0;
        }
        // A status failure may be one line's alone (a 503): the other lines
        // are asked before the segment counts as missing.
        if (result == RV_NET_ERROR_HTTP_STATUS && ++m_dwTsStatusFailures < lines) {
            std::string text;
            m_dwCurUrlIndex_hls = SelectCdnIndex(m_dwCurUrlIndex_hls, text);
            QV_LOG_INFO_THIS("status failure, next line m_dwCurUrlIndex_hls=" << m_dwCurUrlIndex_hls);
        } else if (result == RV_NET_ERROR_HTTP_STATUS) {
            m_dwTsStatusFailures = 0;
            if (m_dwCurIndex == m_dwCurDlIndex) {
                QV_LOG_ERROR_THIS("skip the ts the play waits for, m_dwCurIndex=" << m_dwCurIndex);
                ReleaseMainRequest();
                // Play moves past the missing segment, and the window restarts from the segment
                // play now needs.
                ++m_dwCurIndex;
                m_dwCurDlIndex = m_dwCurIndex;
                m_dwEndDlIndex = m_dwCurIndex + 15;
            }
        } else if (lines >= 2) {
            std::string text;
            m_dwCurUrlIndex_hls = SelectCdnIndex(m_dwCurUrlIndex_hls, text);
            QV_LOG_INFO_THIS("next line m_dwCurUrlIndex_hls=" << m_dwCurUrlIndex_hls << ", bps=" << text);
        }
        return;
    }
    const std::string body = data.FlattenPackage();
    // The first arrival ends the start-up state, so the delivery side begins joining held tails
    // and ending segments.
    if (m_bPlayInDownload)
        m_bPlayInDownload = 0;
    ScheduleOnce(m_downloadTimer, 0);
    m_bIsDownLoading = 0;
    std::string path;
    // If the save fails, the segment stays uncached. Play then waits until the download timer
    // fetches it again.
    if (!CacheFile(m_strCurDownloadTsFile, path) || qv_record::SaveFileData(path, body) != RV_OK) {
        QV_LOG_ERROR_THIS("save ts failed:" << m_strCurDownloadTsFile);
        return;
    }
    const DWORD bw = request ? request->GetBW() : qv_record::kBpsUnmeasured;
    SetCdnBps(m_dwCurUrlIndex_hls, bw);
    QV_LOG_INFO_THIS("ts ok name=" << m_strCurDownloadTsFile << ", size=" << body.size()
                                   << ", time=" << get_tick_count() - m_dwDownloadStartTick << ", bw=" << bw
                                   << ", line bps=" << m_vectorBpsURL[m_dwCurUrlIndex_hls]);
    // The line's folded rate is compared with the target bandwidth. A slower line hands the next
    // segment to another line.
    if (lines >= 2 && m_vectorBpsURL[m_dwCurUrlIndex_hls] < m_dwBandwidth) {
        std::string text;
        m_dwCurUrlIndex_hls = SelectCdnIndex(m_dwCurUrlIndex_hls, text);
        QV_LOG_INFO_THIS("line too slow, m_dwCurUrlIndex_hls=" << m_dwCurUrlIndex_hls << ", bps=" << text);
    }
}

// Runs on the repeating 1.5 s timer set in Start, and only while a segment transfer is running. It
// refreshes the line's rate from the bytes moved so far.
void CHlsPlayer::OnTimeoutTimer() {
    if (!m_bIsDownLoading)
        return;
    CM3u8SubInfo info;
    if (!GetInfoByIndex(m_dwCurDlIndex, info, m_bAudioOnly) ||
        info.m_dwStartTimeStamp >= info.m_dwStopTimeStamp) {
        QV_LOG_WARN_THIS("no segment at m_dwCurDlIndex=" << m_dwCurDlIndex);
        return;
    }
    DWORD recv = 0;
    DWORD total = 0;
    if (m_pMainRequest) {
        recv = m_pMainRequest->GetRecvLen(0);
        total = m_pMainRequest->GetContentLength(0);
        SetCdnBps(m_dwCurUrlIndex_hls, m_pMainRequest->GetBW());
    }
    // The segment duration and the time spent downloading are both in milliseconds, so downloading
    // takes longer than real time exactly when diff exceeds seg.
    const DWORD seg = info.m_dwStopTimeStamp - info.m_dwStartTimeStamp;
    const DWORD diff = get_tick_count() - m_dwDownloadStartTick;
    const DWORD lines = static_cast<DWORD>(m_vectorBaseURL.size());
    const DWORD lineBps = m_vectorBpsURL[m_dwCurUrlIndex_hls];
    if (diff > 1000 && m_dwCurIndex == m_dwCurDlIndex)
        QV_LOG_WARN_THIS(
            "play waits for the ts, dwDiffTime="
            << diff << ", index=" << m_dwCurDlIndex << ", line=" << m_dwCurUrlIndex_hls << ", bps="
            << (lineBps == qv_record::kBpsUnmeasured ? std::string("NULL") : std::to_string(lineBps))
            << ", total=" << total << ", recv=" << recv);
    bool abandon = false;
    if (diff > seg) {
        // With only one line, a late transfer is kept unless it has run more than four times the
        // segment's duration on a segment longer than 10 s.
        abandon = lines >= 2 || (static_cast<uint64_t>(diff) > 4ULL * seg && seg > 10000);
    } else if (diff >= 3001 && recv > 0 && total != 0 && total != IHttpRequest::UNKNOWN_LENGTH) {
        // Compares bytes per millisecond received with the bytes per millisecond that real-time
        // play needs. Example: a 10000 ms segment of 2,000,000 bytes needs 200 bytes per ms;
        // 600,000 bytes after 4000 ms gives 150, so fRate is 0.75 and the transfer is abandoned
        // when there is another line.
        const float got = static_cast<float>(static_cast<double>(recv) / diff);
        const float need = static_cast<float>(static_cast<double>(total) / seg);
        const float fRate = got / need;
        if (fRate < 0.8f) {
            QV_LOG_WARN_THIS("timeout timer download too slow dwDiffTime="
                             << diff << ", dwSegDuration=" << seg << ", dwRecvLen=" << recv
                             << ", dwTotalLen=" << total << ", fRate=" << fRate);
            abandon = lines >= 2;
        }
    }
    if (!abandon)
        return;
    std::string text;
    // m_dwCurDlIndex is not moved, so the download timer asks for the same segment again on the
    // new line.
    m_dwCurUrlIndex_hls = SelectCdnIndex(m_dwCurUrlIndex_hls, text);
    m_strPlayInDownloadData.clear();
    ReleaseMainRequest();
    ScheduleOnce(m_downloadTimer, 0);
    QV_LOG_WARN_THIS("abandon the ts, dwDiffTime=" << diff << ", dwSegDuration=" << seg
                                                   << ", m_dwCurIndex=" << m_dwCurIndex
                                                   << ", line=" << m_dwCurUrlIndex_hls << ", bps=" << text);
}

// Takes names from the front of the page queue and starts one transfer at a time. When the queue
// is empty, it checks again every 50 ms.
void CHlsPlayer::OnDataTimer() {
    while (!m_downloads.empty()) {
        const std::string name = m_downloads.front();
        m_downloads.pop_front();
        std::string path;
        if (!CacheFile(name, path)) {
            // A name that is refused or cannot be started is recorded in m_givenUp. IsPageQueued
            // then stops the page item waiting for it from holding later data items back.
            m_givenUp.insert(name);
            continue;
        }
        if (qv_record::IsDownloaded(path))
            continue;
        m_strCurDownloadDataFile = name;
        const int rv = StartRequest(m_pDataRequest, m_dwCurUrlIndex_data, name);
        QV_LOG_INFO_THIS("download data rv=" << rv << ", line=" << m_dwCurUrlIndex_data << ", name=" << name);
        if (rv == RV_OK)
            return;
        m_givenUp.insert(name);
    }
    ScheduleOnce(m_dataTimer, 50);
}

void CHlsPlayer::OnDataEnd(int result, CDataPackage& data) {
    const DWORD lines = static_cast<DWORD>(m_vectorBaseURL.size());
    IHttpRequest* request = m_pDataRequest.Get();
    if (result != RV_OK || data.GetPackageLength() == 0) {
        ScheduleOnce(m_dataTimer, 500);
        QV_LOG_ERROR_THIS("data download failed, result=" << result << ", name=" << m_strCurDownloadDataFile
                                                          << ", line=" << m_dwCurUrlIndex_data);
        if (result == RV_NET_ERROR_HTTP_STATUS) {
            // Given up: a page item waiting for it is dropped instead of
            // holding every later data item back.
            m_givenUp.insert(m_strCurDownloadDataFile);
        } else {
            // Other failures put the name back at the front, so it is tried again before later
            // pages, on the next line when there is one.
            m_downloads.push_front(m_strCurDownloadDataFile);
            if (lines >= 2) {
                std::string text;
                m_dwCurUrlIndex_data = SelectCdnIndex(m_dwCurUrlIndex_data, text);
            }
        }
        return;
    }
    const std::string body = data.FlattenPackage();
    ScheduleOnce(m_dataTimer, 0);
    std::string path;
    if (!CacheFile(m_strCurDownloadDataFile, path) || qv_record::SaveFileData(path, body) != RV_OK) {
        QV_LOG_ERROR_THIS("save data failed:" << m_strCurDownloadDataFile);
        return;
    }
    SetCdnBps(m_dwCurUrlIndex_data, request ? request->GetBW() : qv_record::kBpsUnmeasured);
    QV_LOG_INFO_THIS("data ok name=" << m_strCurDownloadDataFile << ", size=" << body.size());
    // Side lines only need 102400 bits per second. A slower line is swapped for another after each
    // page that is saved.
    if (lines >= 2 && m_vectorBpsURL[m_dwCurUrlIndex_data] < kHlsSideLineBps) {
        std::string text;
        m_dwCurUrlIndex_data = SelectCdnIndex(m_dwCurUrlIndex_data, text);
    }
}

// Applies a switch between the full and the audio-only playlist that was waiting for the other
// playlist to arrive. It seeks to the last delivered time, so play goes on at the same point in
// the other list.
void CHlsPlayer::ApplyPendingSwitch(BOOL bAudioOnly) {
    BYTE& pending = bAudioOnly ? m_bSwitchToAudioOnlyPending : m_bSwitchToAudioVideoPending;
    if (!pending)
        return;
    pending = 0;
    m_bAudioOnly = bAudioOnly ? 1 : 0;
    DWORD real = 0;
    Skip(m_dwLastTagTime, real);
}

void CHlsPlayer::LoadOtherM3u8(BOOL bAudioOnly, const std::string& strText, BOOL bFromFile) {
    (bAudioOnly ? m_m3u8audios : m_m3u8s).clear();
    ProsseM3u8(strText, bFromFile, bAudioOnly);
    (bAudioOnly ? m_bM3u8AudioOnlyOK : m_bM3u8OK) = 1;
    QV_LOG_INFO_THIS("bAudioOnly=" << bAudioOnly << ", total=" << GetTotalTimeByHls(bAudioOnly));
}

// Handles the other line's queue: cached playlists are loaded from disk and passed through any
// pending switch. A cached file that is neither playlist is passed over, and the first name that
// still needs fetching is requested.
void CHlsPlayer::OnOtherTimer() {
    while (!m_downloads_other.empty()) {
        const std::string name = m_downloads_other.front();
        m_downloads_other.pop_front();
        std::string path;
        if (!CacheFile(name, path))
            continue;
        if (qv_record::IsDownloaded(path)) {
            QV_LOG_INFO_THIS("other file get from local:" << path);
            if (name == m_strM3u8AudioFileName) {
                LoadOtherM3u8(TRUE, path, TRUE);
                ApplyPendingSwitch(TRUE);
            } else if (name == m_strM3u8FileName) {
                LoadOtherM3u8(FALSE, path, TRUE);
                ApplyPendingSwitch(FALSE);
            }
            continue;
        }
        m_strCurDownloadOtherFile = name;
        const int rv = StartRequest(m_pOtherRequest, m_dwCurUrlIndex_other, name);
        QV_LOG_INFO_THIS("download other rv=" << rv << ", line=" << m_dwCurUrlIndex_other
                                              << ", name=" << name);
        // A name whose request could not start has already been taken off the queue, and the loop
        // goes on to the next one.
        if (rv == RV_OK)
            return;
    }
    ScheduleOnce(m_otherTimer, 50);
}

void CHlsPlayer::OnOtherEnd(int result, CDataPackage& data) {
    const DWORD lines = static_cast<DWORD>(m_vectorBaseURL.size());
    IHttpRequest* request = m_pOtherRequest.Get();
    if (result != RV_OK || data.GetPackageLength() == 0) {
        ScheduleOnce(m_otherTimer, 500);
        QV_LOG_ERROR_THIS("other download failed, result=" << result << ", name=" << m_strCurDownloadOtherFile
                                                           << ", line=" << m_dwCurUrlIndex_other);
        // Other failures go to the back of the queue, unlike pages, which go to the front. A
        // status failure is dropped.
        if (result != RV_NET_ERROR_HTTP_STATUS) {
            m_downloads_other.push_back(m_strCurDownloadOtherFile);
            if (lines >= 2) {
                std::string text;
                m_dwCurUrlIndex_other = SelectCdnIndex(m_dwCurUrlIndex_other, text);
            }
        }
        return;
    }
    const std::string body = data.FlattenPackage();
    const std::string name = m_strCurDownloadOtherFile;
    ScheduleOnce(m_otherTimer, 0);
    std::string path;
    if (!CacheFile(name, path) || qv_record::SaveFileData(path, body) != RV_OK) {
        QV_LOG_ERROR_THIS("save other failed:" << name);
        return;
    }
    SetCdnBps(m_dwCurUrlIndex_other, request ? request->GetBW() : qv_record::kBpsUnmeasured);
    // Measured right after the rate fold, before the playlist handlers and the seeks they may
    // start, and acted on after them.
    const bool slow = lines >= 2 && m_vectorBpsURL[m_dwCurUrlIndex_other] < kHlsSideLineBps;
    QV_LOG_INFO_THIS("other ok name=" << name << ", size=" << body.size());
    if (name == m_strM3u8FileName) {
        LoadOtherM3u8(FALSE, body, FALSE);
        ApplyPendingSwitch(FALSE);
        // A pending seek runs when this playlist is the one being played. Otherwise only a pending
        // switch to it is applied.
        if (!m_bAudioOnly && m_dwPendingSeekTime != 0xFFFFFFFF && m_bRecordXmlOK) {
            const DWORD target = m_dwPendingSeekTime;
            m_dwPendingSeekTime = 0xFFFFFFFF;
            DWORD real = 0;
            Skip_i(target, real, nullptr);
        }
    } else if (name == m_strM3u8AudioFileName) {
        LoadOtherM3u8(TRUE, body, FALSE);
        if (m_bAudioOnly && m_dwPendingSeekTime != 0xFFFFFFFF && m_bRecordXmlOK) {
            const DWORD target = m_dwPendingSeekTime;
            m_dwPendingSeekTime = 0xFFFFFFFF;
            DWORD real = 0;
            Skip_i(target, real, nullptr);
        } else {
            ApplyPendingSwitch(TRUE);
        }
    } else {
        // Anything else on this line is an annotation or chat file, merged into the timeline from
        // its cache path.
        MergeSideFile(path);
    }
    if (slow) {
        std::string text;
        m_dwCurUrlIndex_other = SelectCdnIndex(m_dwCurUrlIndex_other, text);
    }
}

void CHlsPlayer::LogStatus() {
    std::string bps;
    // Called only to build the text of every line's rate. The chosen line is ignored.
    SelectCdnIndex(0, bps);
    const unsigned audio = m_pSink ? m_pSink->OnGetAudioQueueLen() : 0xFFFFFFFFu;
    QV_LOG_INFO_THIS("Print Status:status="
                     << m_ps << ", m_dwSeekIndex=" << m_dwSeekIndex << ", m_dwCurIndex=" << m_dwCurIndex
                     << ", m_dwCurDlIndex=" << m_dwCurDlIndex << ", m_dwEndDlIndex=" << m_dwEndDlIndex
                     << ", m_bIsDownLoading=" << static_cast<int>(m_bIsDownLoading)
                     << ", m_nSpeed=" << m_nSpeed << ", m_dwLastTagTime=" << m_dwLastTagTime
                     << ", m_downloads_size=" << m_downloads.size() << ", app_audio_len=" << audio
                     << ", UrlIndexList=[" << m_dwCurUrlIndex_hls << "," << m_dwCurUrlIndex_data << ","
                     << m_dwCurUrlIndex_other << "], UrlBpsList=" << bps);
}

// Every timer comes through here. A status line is logged at most every 3000 ms. Once m_dwCurIndex
// is past the end of a non-empty list, each firing of any timer reports OnStop and does nothing
// else.
void CHlsPlayer::OnTimer(CTimerWrapper* aTimer) {
    QV_CHECK_THREAD(m_est);
    const DWORD now = get_tick_count();
    if (now - m_dwLastStatusTick >= 3000) {
        LogStatus();
        m_dwLastStatusTick = now;
    }
    if (!CurList().empty() && m_dwCurIndex >= CurList().size()) {
        QV_LOG_WARN_THIS("play the end and stop m_dwCurIndex=" << m_dwCurIndex);
        if (m_pSink)
            m_pSink->OnStop(m_dwLastTagTime);
        return;
    }
    if (aTimer == &m_timeoutTimer) {
        OnTimeoutTimer();
    } else if (aTimer == &m_downloadTimer) {
        OnDownloadTimer();
    } else if (aTimer == &m_dataTimer) {
        OnDataTimer();
    } else if (aTimer == &m_otherTimer) {
        OnOtherTimer();
    } else if (aTimer == &m_playerTimer) {
        const unsigned audio = m_pSink ? m_pSink->OnGetAudioQueueLen() : 0xFFFFFFFFu;
        // Delivery runs only while the application's audio queue holds fewer than 6 entries. A
        // longer queue skips this 20 ms step and leaves the units for the next one.
        if (m_ps == PS_PLAY && audio < 6)
            HandleTsData();
        else if (m_ps == PS_PLAY)
            QV_LOG_INFO_THIS("play timer app audio too much   and wait for a while,audio_len=" << audio);
        else
            QV_LOG_WARN_THIS("player timer error status:" << m_ps);
    }
}
