// COfflinePlay: pause, resume and stop, deferred deletion, the timers, the
// data-tracking events and the page-image request.
#include <ctime>

#include "core/base/log/log_wrapper.h"
#include "core/base/loop/thread_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/thread_check.h"
#include "core/media/codec/audio/audio_tempo.h"
#include "core/media/codec/audio/uni_audio_decoder.h"
#include "core/media/codec/video/uni_h264_decoder.h"
#include "core/play/live_text_rules.h"
#include "core/record/flv/dflv_reader_imp.h"
#include "core/record/hls/cache_file.h"
#include "core/record/safe_join_path.h"
#include "core/vod/fake_proxy_vod.h"
#include "core/vod/offline_play.h"

namespace {

// Converts the realtime clock to milliseconds as whole seconds times 1000 plus nanoseconds divided
// by 1,000,000; for example tv_sec 5 and tv_nsec 250,000,000 give 5250.
uint64_t SystemWallClockMs() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

// The source that WallClockMs reads and that stamps every tracking event; SetWallClockForTest
// swaps it.
COfflinePlay::WallClockSource g_wallClock = &SystemWallClockMs;

} // namespace

void COfflinePlay::SetWallClockForTest(WallClockSource source) {
    // Passing null puts the system clock back, so g_wallClock is never left null.
    g_wallClock = source ? source : &SystemWallClockMs;
}

uint64_t COfflinePlay::WallClockMs() {
    return g_wallClock();
}

void COfflinePlay::SetSink(IOfflinePlayerSink* sink) {
    // ReportDataTracking calls the sink under the same mutex, so a sink being swapped here is
    // never used halfway through the swap.
    CLockObjT<CMutexWrapper> guard(m_mutexSink);
    m_pSink = sink;
}

int COfflinePlay::Pause() {
    QV_CHECK_THREAD(m_est);
    QV_ASSERT_RETURN(m_flv_reader, RV_ERROR_FAILURE);
    // The event is sent before the reader is asked to pause, so it goes out even when the reader's
    // Pause fails.
    ReportDataTracking("onStop", 0);
    return m_flv_reader->Pause(TRUE);
}

int COfflinePlay::Resume() {
    QV_CHECK_THREAD(m_est);
    QV_ASSERT_RETURN(m_flv_reader, RV_ERROR_FAILURE);
    ReportDataTracking("onPlay", 0);
    return m_flv_reader->Pause(FALSE);
}

int COfflinePlay::Stop() {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("Stop...");
    CFakeProxyVod::Instance()->SetSink(nullptr);
    // This must come before SetSink(nullptr) below, because with no sink the event would be
    // dropped.
    ReportDataTracking("onStop", 0);
    m_strFileName.clear();
    m_httprequest_xml = nullptr;
    int rv = RV_OK;
    if (m_flv_reader) {
        rv = m_flv_reader->Stop();
        DestroyReader();
    }
    SetSink(nullptr);
    return rv;
}

void COfflinePlay::DestorySelfDelay() {
    QV_CHECK_THREAD(m_est);
    Stop();
    // The one-shot timer fires after 2 seconds, and OnTimer then deletes the object. Callers must
    // not touch it after that.
    m_timerDelete.Schedule(this, CTimeValueWrapper(2, 0), 1);
    QV_LOG_INFO_THIS("DestorySelfDelay");
}

void COfflinePlay::OnTimer(CTimerWrapper* timer) {
    QV_CHECK_THREAD(m_est);
    // Nothing after the delete may read a member, so this branch returns at once.
    if (timer == &m_timerDelete) {
        // The timer queue touches nothing of the timer once this returns.
        delete this;
        return;
    }
    if (timer == &m_timerAlive)
        QV_LOG_INFO_THIS("alive");
    else if (timer == &m_timerKeepAlive)
        ReportDataTracking("vodKeepAlive", 0);
}

COfflinePlay::~COfflinePlay() {
    QV_CHECK_THREAD(m_est);
    // Cancelled first so the keep-alive timer cannot send another tracking event while the object
    // is being torn down.
    m_timerKeepAlive.Cancel();
    QV_LOG_INFO_THIS("destory begin...");
    CFakeProxyVod::Instance()->SetSink(nullptr);
    SetSink(nullptr);
    DestroyReader();
    // The thread is stopped and joined before the decoders below are destroyed, so none of them is
    // still in use when it is freed.
    if (m_video_thread) {
        // Frames still queued are dropped unrun; a decoder handed over in a
        // message that never ran is freed with it.
        m_video_thread->Stop();
        m_video_thread->Join();
        m_video_thread->Destory(0);
        m_video_thread = nullptr;
        QV_LOG_INFO_THIS("destory 3");
    }
    if (m_pThreadDecoder)
        DestroyUniH264Decode(m_pThreadDecoder);
    if (m_pVideoDecoder)
        DestroyUniH264Decode(m_pVideoDecoder);
    if (m_pAudioDecoder)
        DestroyUniAudioDecode(m_pAudioDecoder);
    m_httprequest_xml = nullptr;
    m_httprequest_png = nullptr;
    QV_LOG_INFO_THIS("destory end...");
}

void COfflinePlay::ReportDataTracking(const std::string& type, float data) {
    // Events are sent only when there is a report URL and a nonzero session id.
    if (m_strReportUrl.empty() || !m_dwSessionID)
        return;
    CDataTrackingFields f;
    f.recorded = true;
    f.type = type;
    f.webcastId = m_strRecordID;
    f.userId = static_cast<uint64_t>(m_llUserID);
    f.timestampMs = WallClockMs();
    f.id = std::to_string(m_dwSessionID);
    f.nickName = m_strUserName;
    f.userData = m_strUserData;
    // The position is turned from milliseconds into seconds: 12500 ms becomes 12.5.
    f.currentTimeSec = static_cast<float>(m_dwCurrentPos) / 1000.0f;
    // Only a playback-rate event marks its data value as present; other events carry 0 with
    // hasData false.
    f.hasData = type == "submitPlaybackRate";
    f.data = data;
    const std::string json = FormatDataTracking(f);
    QV_LOG_INFO_THIS("COfflinePlay::Report post data, url = " << m_strReportUrl << ", buf=" << json);
    CLockObjT<CMutexWrapper> guard(m_mutexSink);
    if (m_pSink)
        m_pSink->OnReportDataTracking(m_strReportUrl, json);
}

void COfflinePlay::OnPlay() {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("OnPlay by auto");
    ReportDataTracking("onPlay", 0);
}

int COfflinePlay::RequestPagePngFile() {
    QV_CHECK_THREAD(m_est);
    // A page image needs a known document and a reader; page id 0 is still passed through.
    if (!m_dwLastDocID || !m_flv_reader)
        return RV_ERROR_FAILURE;
    std::string name;
    const int rv = m_flv_reader->GetPagePngFileName(m_dwLastDocID, m_dwLastPageID, name);
    if (rv != RV_OK)
        return rv;
    // A ".swf" page name is asked for as an image instead: "doc/p3.swf" becomes "doc/p3.png".
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".swf") == 0)
        name.replace(name.size() - 4, 4, ".png");
    const size_t slash = name.find('/');
    // Everything up to the first slash is dropped, so "doc/p3.png" gives "p3.png". A name with no
    // slash gives an empty local name.
    const std::string localName = slash == std::string::npos ? std::string() : name.substr(slash + 1);
    std::string path;
    // The name comes from the recording: it must stay inside its folder.
    if (qv_record::SafeJoinPath(m_strCachePath, localName, path) != RV_OK) {
        QV_LOG_ERROR_THIS("page image name refused: " << name);
        return RV_ERROR_FAILURE;
    }
    // A page image already in the cache is handed to the sink at once, with no network request.
    if (qv_record::IsDownloaded(path)) {
        if (m_pSink)
            m_pSink->OnPagePngFile(path);
        return RV_OK;
    }
    // Local play, or having no base URLs, leaves no way to fetch a missing image.
    if (m_bLocalPlay || m_vectorBaseUrl.empty())
        return RV_ERROR_FAILURE;
    m_strPngFileName = localName;
    m_strPngPath = path;
    m_httprequest_png = CreateHttpRequest();
    if (!m_httprequest_png)
        return RV_ERROR_FAILURE;
    // An out-of-range URL index falls back to the first base URL. The full name, folder included,
    // is appended to it.
    const std::string& base = m_vectorBaseUrl[m_dwCurUrlIndex < m_vectorBaseUrl.size() ? m_dwCurUrlIndex : 0];
    return m_httprequest_png->Get(base + name, this, 10, 0, FALSE);
}

// On success the body is saved to the path stored by RequestPagePngFile; on failure the result is
// only logged.
void COfflinePlay::OnPngRequestEnd(int result, CDataPackage& data) {
    if (result != 0) {
        QV_LOG_ERROR_THIS("http request page png info failed, code = " << result
                                                                       << ",  filename=" << m_strPngFileName);
        return;
    }
    qv_record::SaveFileData(m_strPngPath, data.FlattenPackage());
    if (m_pSink)
        m_pSink->OnPagePngFile(m_strPngPath);
    QV_LOG_INFO_THIS("download png ok filename=" << m_strPngFileName);
}
