// The WebSocket live viewer's slices: the "recordfiles" announcements, the
// slice address prefix, the download of one slice at a time into memory, the
// CDN line switch with its rate test, and pause and resume on the download
// side.
#include <tinyxml.h>

#include "core/base/data_package.h"
#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/thread_check.h"
#include "core/base/time_value.h"
#include "core/live/common/join/live_balancer_ping.h"
#include "core/live/common/media/live_segment_rate.h"
#include "core/wslive/ws_live_player.h"

namespace {

// The count handed to the request's Get with every slice address.
constexpr DWORD kSliceTries = 10;
// While paused, the download list is cut to this many entries, the newest ones, with the running
// head kept.
constexpr size_t kPausedDownloads = 2;

// Yields an attribute as a string, empty when the element or the attribute is missing, so callers
// can log and compare without null checks.
std::string SliceAttr(const TiXmlElement* element, const char* name) {
    const char* value = element ? element->Attribute(name) : nullptr;
    return value ? value : "";
}

} // namespace

// Only the first close stamps the tick, so repeated close records keep the earliest moment; the
// flag itself stays set from then on.
void CHttpPlayer::NoteLeaveNormal() {
    if (!m_bLeaveNormal)
        m_dwLeaveNormalTick = get_tick_count();
    m_bLeaveNormal = true;
}

// Reads the recordfiles child, puts each name not seen before on both the download list and the
// history, and starts a download if anything was added; without that child it only logs the text
// and returns.
void CHttpPlayer::HandleRecordFiles(const TiXmlElement& module, const std::string& text) {
    const TiXmlElement* files = module.FirstChildElement("recordfiles");
    if (!files) {
        QV_LOG_ERROR_THIS("module recordfiles get recordfiles fail,data=" << text);
        return;
    }
    QV_LOG_INFO_THIS("module recordfiles totaltime="
                     << SliceAttr(files, "totaltime") << ", segduration=" << SliceAttr(files, "segduration")
                     << ", url=" << SliceAttr(files, "url") << ", backurl=" << SliceAttr(files, "backurl"));
    // The history is never shorter than the longest announcement, so a name
    // announced again is always recognised and no slice is fetched twice.
    size_t records = 0;
    // Counts the records first, so the history limit is raised before any entry is trimmed below.
    for (const TiXmlElement* r = files->FirstChildElement("record"); r; r = r->NextSiblingElement("record"))
        ++records;
    if (records > m_nHistoryLimit)
        m_nHistoryLimit = records;
    bool added = false;
    for (const TiXmlElement* record = files->FirstChildElement("record"); record;
         record = record->NextSiblingElement("record")) {
        const std::string name = SliceAttr(record, "name");
        const std::string status = SliceAttr(record, "status");
        const DWORD duration = static_cast<DWORD>(ReadLeadingNumber(SliceAttr(record, "duration")));
        const DWORD filesize = static_cast<DWORD>(ReadLeadingNumber(SliceAttr(record, "filesize")));
        QV_LOG_INFO_THIS("module recordfiles record name="
                         << name << ", duration=" << SliceAttr(record, "duration")
                         << ", newstream=" << SliceAttr(record, "newstream") << ", status=" << status
                         << ", filesize=" << SliceAttr(record, "filesize"));
        // Warns when a record comes later than the previous record's duration plus one second:
        // last at 5000 with duration 2000, a record at 8100 is past 8000 and warns; kUnset skips
        // the check for the first record.
        const DWORD now = get_tick_count();
        if (LastRecvFlvTime != kUnset && LastRecvFlvTime + m_dwLastRecvFlvDuration + 1000 < now)
            QV_LOG_WARN_THIS("recv record flv diff time is too big diff time="
                             << now - LastRecvFlvTime << ", CurTime=" << now
                             << ", LastRecvFlvTime=" << LastRecvFlvTime);
        LastRecvFlvTime = now;
        m_dwLastRecvFlvDuration = duration;
        // Checked before the duplicate test, so a repeated name carrying close still sets the end.
        if (status == "close")
            NoteLeaveNormal();
        bool known = false;
        for (const CFlvInfo& old : flv_history_list) {
            if (old.name == name) {
                known = true;
                break;
            }
        }
        if (known)
            continue;
        // Oldest names go first; the limit is at least this announcement's record count, so its
        // own earlier entries are never pushed out by it.
        while (flv_history_list.size() >= m_nHistoryLimit)
            flv_history_list.pop_front();
        CFlvInfo info;
        // Built from the prefix at announcement time; SetCdnLine rewrites the addresses of entries
        // still queued.
        info.url = m_strUrlPrefix + name;
        info.name = name;
        info.filesize = filesize;
        info.duration = duration;
        info.pause = status == "pause";
        flv_dowonload_list.push_back(info);
        flv_history_list.push_back(info);
        added = true;
        // The first-slice wait also ends once two slices are known across the download and play
        // lists, before either is fetched.
        if (m_bWaitFirstSlice && flv_dowonload_list.size() + flv_play_list.size() >= 2)
            m_bWaitFirstSlice = false;
    }
    if (added)
        DownLoadNextPackage(false);
}

// Builds the slice prefix from the line's base, the top server without its port and the stream
// address up to its last slash; a stream address without a slash fails and leaves the prefix as it
// was.
int CHttpPlayer::SpliceUrlPrefix() {
    const size_t slash = m_strStreamUrl.rfind('/');
    if (slash == std::string::npos)
        return RV_ERROR_FAILURE;
    // Only the line name cdn2 selects the second base; any other name, empty included, takes the
    // first.
    const std::string& base = m_channel.cdnLine == "cdn2" ? m_channel.cdn2 : m_channel.cdn1;
    std::string prefix;
    if (!base.empty()) {
        prefix = base;
        if (prefix.back() != '/')
            prefix += '/';
        // Cuts at the last colon, so a trailing port on the top server is dropped.
        const size_t colon = m_channel.topSvr.rfind(':');
        prefix += colon == std::string::npos ? m_channel.topSvr : m_channel.topSvr.substr(0, colon);
    } else {
        prefix = "http://" + m_channel.connectSvr;
        if ((m_portConfig & 0xFFFF) != 0)
            prefix += ":" + std::to_string(m_portConfig & 0xFFFF);
    }
    prefix += m_strStreamUrl.substr(0, slash + 1);
    // An https prefix stays https: the HTTP client verifies TLS.
    if (prefix.compare(0, 2, "//") == 0) {
        prefix = "http:" + prefix;
        QV_LOG_WARN_THIS("convert // to http m_strUrlPrefix=" << prefix);
    }
    m_strUrlPrefix = prefix;
    return 0;
}

void CHttpPlayer::DownLoadNextPackage(bool) {
    // The lock guards the list against the trim here and Resume's requeue.
    CLockObjT<CMutexWrapper> guard(m_downloadLock);
    if (m_bPause.load()) {
        // Only the newest slices are worth fetching after a long pause; the
        // one being fetched stays, so its completion finds its own entry.
        while (flv_dowonload_list.size() > kPausedDownloads) {
            // OnSliceEnd pops the front as the finished slice, so a running head must not be
            // removed here.
            if (m_bSliceRunning)
                flv_dowonload_list.erase(std::next(flv_dowonload_list.begin()));
            else
                flv_dowonload_list.pop_front();
        }
        return;
    }
    StartSliceDownload();
}

void CHttpPlayer::StartSliceDownload() {
    // One slice at a time; a completion starts the next.
    while (!m_bSliceRunning && !flv_dowonload_list.empty()) {
        const CFlvInfo& head = flv_dowonload_list.front();
        // The request object is created on demand and reused for later slices until it is cleared.
        if (!m_sliceRequest)
            m_sliceRequest = CreateHttpRequest();
        const int rv =
            m_sliceRequest ? m_sliceRequest->Get(head.url, this, kSliceTries, 0, 0) : RV_ERROR_FAILURE;
        if (rv == RV_OK) {
            m_bSliceRunning = true;
            m_dwDownloadStartTime = get_tick_count();
            CallLiveSink([&](IRtmpPlayerSink& sink) {
                QV_LOG_INFO_THIS("2, start download flv file filename=" << head.name
                                                                        << ", filesize=" << head.filesize);
                sink.OnSliceDownloadStart(head.name);
            });
            return;
        }
        // Refused (an address that does not parse, a connection that cannot
        // be made): nothing will complete, so the slice is dropped like a
        // failed one and the request object is not reused.
        QV_LOG_ERROR_THIS("http request flv file failed, code =" << rv << ",  url=" << head.url);
        // Marked fetched so Resume does not queue it again.
        for (CFlvInfo& old : flv_history_list)
            if (old.name == head.name)
                old.fetched = true;
        m_sliceRequest = nullptr;
        flv_dowonload_list.pop_front();
    }
}

void CHttpPlayer::ScheduleNextDownload() {
    // Cancelling first leaves at most one pending start.
    m_nextDownloadTimer.Cancel();
    m_nextDownloadTimer.Schedule(this, CTimeValueWrapper::s_zero, 1);
}

void CHttpPlayer::OnRequestEnd(int result, IHttpRequest* request, CDataPackage& data) {
    QV_CHECK_THREAD(m_est);
    // Completions of any request other than the current slice request are ignored, which is how a
    // request abandoned in SetCdnLine or after a refusal is left behind.
    if (request && request == m_sliceRequest.Get())
        OnSliceEnd(result, data);
}

void CHttpPlayer::OnSliceEnd(int result, CDataPackage& data) {
    // The front entry is taken as the slice that just ended; on failure it is only logged and
    // dropped, with no retry.
    m_bSliceRunning = false;
    if (!flv_dowonload_list.empty()) {
        CFlvInfo slice = flv_dowonload_list.front();
        flv_dowonload_list.pop_front();
        for (CFlvInfo& old : flv_history_list)
            if (old.name == slice.name)
                old.fetched = true;
        if (result != 0) {
            QV_LOG_ERROR_THIS("http request flv file failed, code =" << result << ",  url=" << slice.url);
        } else {
            const DWORD length = data.GetPackageLength();
            // A size different from the announced filesize only warns; the data is still played.
            if (slice.filesize == length)
                QV_LOG_INFO_THIS("dowonload flv ok url=" << slice.url);
            else
                QV_LOG_WARN_THIS("dowonload flv file size error url=" << slice.url
                                                                      << ", filesize=" << slice.filesize
                                                                      << ", dowonload size=" << length);
            // The sink is called under its lock.
            CLockObjT<CMutexWrapper> guard(m_channel.SinkLock());
            if (IRtmpPlayerSink* sink = m_channel.Sink()) {
                QV_LOG_INFO_THIS("flv file download ok filename=" << slice.name << ", filesize=" << length);
                sink->OnSliceDownloadEnd(slice.name, length);
            }
            // The copy is owned by the slice and destroyed with DestroyPackage when the last
            // holder lets go; if duplication gives nothing, the slice is queued with empty data.
            CDataPackage* copy = data.DuplicatePackage();
            if (copy)
                slice.data.reset(copy, [](CDataPackage* p) { p->DestroyPackage(); });
            flv_play_list.push_back(std::move(slice));
            m_bWaitFirstSlice = false;
        }
    }
    // More to fetch starts through the timer; otherwise the request object is released.
    if (!flv_dowonload_list.empty())
        ScheduleNextDownload();
    else
        m_sliceRequest = nullptr;
}

// Rebuilds the prefix for the new line and restores the old line name if that fails.
int CHttpPlayer::SetCdnLine(const std::string& strLine) {
    QV_CHECK_THREAD(m_est);
    const std::string oldLine = m_channel.cdnLine;
    m_channel.cdnLine = strLine;
    const int rv = SpliceUrlPrefix();
    if (rv != RV_OK) {
        m_channel.cdnLine = oldLine;
        QV_LOG_ERROR_THIS("SpliceUrlPrefix failed in SetCdnLine, CdnLine=" << strLine);
        return rv;
    }
    QV_LOG_INFO_THIS("SetCdnLine cdn=" << strLine << ", m_strUrlPrefix=" << m_strUrlPrefix);
    // With no request object or nothing queued, only the prefix changes.
    if (!m_sliceRequest || flv_dowonload_list.empty())
        return 0;
    // Queued addresses follow the new line; the running head's fetch continues on the old address
    // unless dropped below.
    for (CFlvInfo& info : flv_dowonload_list)
        info.url = m_strUrlPrefix + info.name;
    if (!m_bSliceRunning)
        return 0;
    const DWORD elapsed = get_tick_count() - m_dwDownloadStartTime;
    const DWORD received = m_sliceRequest->GetRecvLen(1);
    const DWORD total = m_sliceRequest->GetContentLength(1);
    const DWORD duration = flv_dowonload_list.front().duration;
    // The elapsed time, bytes received, content length and slice duration decide whether the
    // running fetch is kept.
    const CLiveSegmentRate test = LiveSegmentRateTest(elapsed, received, total, duration);
    if (test.keep)
        return 0;
    QV_LOG_WARN_THIS("download too slow dwDiffTime=" << elapsed << ", dwSeqDuration=" << duration
                                                     << ", dwRecvLen=" << received << ", dwTotalLen=" << total
                                                     << ", fRate=" << test.rate);
    // Fetched again from the new line; the old request's completion matches
    // nothing any more.
    m_sliceRequest = nullptr;
    // Cleared so the scheduled start fetches the head again at its rewritten address.
    m_bSliceRunning = false;
    ScheduleNextDownload();
    return 0;
}

int CHttpPlayer::Pause() {
    QV_CHECK_THREAD(m_est);
    QV_LOG_WARN_THIS("Pause");
    // Only the flag is set; the trim happens at the next DownLoadNextPackage.
    m_bPause = true;
    return 0;
}

int CHttpPlayer::Resume() {
    QV_CHECK_THREAD(m_est);
    QV_LOG_WARN_THIS("Resume");
    m_bPause = false;
    CLockObjT<CMutexWrapper> guard(m_downloadLock);
    // Only when nothing is queued and the newest announcement was never fetched or refused.
    if (flv_dowonload_list.empty() && !flv_history_list.empty() && !flv_history_list.back().fetched) {
        // The newest announced slice, trimmed away while paused, is fetched
        // now; it stays in the history, so no announcement queues it again.
        flv_dowonload_list.push_front(flv_history_list.back());
    }
    // The cache is reset before downloading resumes.
    ResetCache();
    if (!flv_dowonload_list.empty())
        DownLoadNextPackage(false);
    m_bBuffering = true;
    return 0;
}
