// The HLS live viewer's media input: the playlist addresses of its three
// streams, the live playlist poll, the segment queue and its one download at
// a time, stream and CDN line switches, pause and resume.
#include <algorithm>
#include <cmath>

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/thread_check.h"
#include "core/base/time_value.h"
#include "core/hls/hls_live_player.h"
#include "core/live/common/join/live_url_text.h"
#include "core/live/common/media/live_segment_rate.h"
#include "core/live/common/media/live_ticks.h"
#include "core/record/hls/hls_playlist_reader.h"

namespace {

// Builds the playlist and segment addresses of the normal, audio-only and low-video streams from
// the CDN line or the connect server. It polls the live playlist on a one-shot timer and fetches
// new segments one at a time from a queue whose front is the segment being downloaded. Playlist
// and segment completions both arrive through OnRequestEnd and are told apart by the two request
// objects; each downloaded segment is demultiplexed into the tag lists, guarded by m_tagLock, that
// the output threads read. A rate switch clears the queue, history, tags and transport-stream
// reader and raises m_bSwitching. EndSwitch clears it once segments flow, and each round that
// finds nothing to fetch adds 5 s to m_dwSwitchWait.
constexpr size_t kMinHistory = 11;
// Added to m_dwSwitchWait whenever a switch finds nothing to fetch: an HTTP status failure, a
// playlist with no new segment, or an empty queue after a segment ends.
constexpr DWORD kSwitchWaitStepMs = 5000;
// Delay before the playlist is asked for again after a failed or refused request.
constexpr DWORD kPlaylistRetryMs = 3000;

void SplitUrl(const std::string& base, const std::string& url, std::string& prefix, std::string& name) {
    if (url.empty())
        return;
    const std::string full = base + url;
    const size_t slash = full.rfind('/');
    if (slash == std::string::npos)
        return;
    prefix = full.substr(0, slash + 1);
    name = full.substr(slash + 1);
}

} // namespace

// Cancels any pending run first so the timer never holds two schedules. The delay is split into
// whole seconds and microseconds: 1250 ms becomes 1 s and 250000 µs.
void CHlsLivePlayer::ScheduleOnce(CTimerWrapper& timer, DWORD ms) {
    timer.Cancel();
    timer.Schedule(this, CTimeValueWrapper(ms / 1000, static_cast<int64_t>(ms % 1000) * 1000), 1);
}

int CHlsLivePlayer::SpliceUrlPrefix() {
    const std::string& cdn = m_channel.cdnLine == "cdn2" ? m_channel.cdn2 : m_channel.cdn1;
    std::string base;
    if (!cdn.empty()) {
        base = cdn;
        if (base.back() != '/')
            base += '/';
        const size_t colon = m_channel.topSvr.rfind(':');
        base += colon == std::string::npos ? m_channel.topSvr : m_channel.topSvr.substr(0, colon);
    } else {
        base = LiveHttpOrigin(m_channel.connectSvr, m_portConfig);
    }
    SplitUrl(base, m_urls.streamUrl, m_strStreamurlPrefix, m_strStreamurlM3u8);
    SplitUrl(base, m_urls.audioOnlyUrl, m_strAudioonlyurlPrefix, m_strAudioonlyurlM3u8);
    SplitUrl(base, m_urls.lowVideoUrl, m_strLowvideourlPrefix, m_strLowvideourlM3u8);
    m_strUrlPrefix = m_strStreamurlPrefix;
    m_strM3u8 = m_strStreamurlM3u8;
    switch (m_nowRate.load()) {
    case RATE_AUDIO_ONLY:
        if (m_strAudioonlyurlPrefix.empty() || m_strAudioonlyurlM3u8.empty()) {
            QV_LOG_ERROR_THIS("not support audioonly rate !!! m_strAudioonlyurlPrefix="
                              << m_strAudioonlyurlPrefix
                              << ", m_strAudioonlyurlM3u8=" << m_strAudioonlyurlM3u8);
            return RV_ERROR_FAILURE;
        }
        m_strUrlPrefix = m_strAudioonlyurlPrefix;
        m_strM3u8 = m_strAudioonlyurlM3u8;
        break;
    case RATE_LOW_VIDEO:
        if (m_strLowvideourlPrefix.empty() || m_strLowvideourlM3u8.empty()) {
            QV_LOG_WARN_THIS("not support low rate !!! m_strUrlPrefix=" << m_strUrlPrefix
                                                                        << ", m_strM3u8=" << m_strM3u8);
            m_nowRate = RATE_NORMAL;
            m_lastRate = RATE_NORMAL;
            break;
        }
        m_strUrlPrefix = m_strLowvideourlPrefix;
        m_strM3u8 = m_strLowvideourlM3u8;
        break;
    default:
        break;
    }
    return 0;
}

// Asking for the current rate returns 0 and changes nothing. A stream with no address, or an
// unknown rate, fails before any state is touched. Otherwise everything tied to the old stream is
// dropped before the new prefix is chosen, and the playlist poll is armed at once.
int CHlsLivePlayer::SwitchRate(RateValue rate) {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("Before SwitchRate wantRate=" << rate << ", lastRate=" << m_lastRate
                                                   << ", nowRate=" << m_nowRate.load());
    if (rate == m_nowRate.load())
        return 0;
    if (rate == RATE_AUDIO_ONLY && (m_strAudioonlyurlPrefix.empty() || m_strAudioonlyurlM3u8.empty())) {
        QV_LOG_ERROR_THIS("not support audioonly rate !!! m_strAudioonlyurlPrefix="
                          << m_strAudioonlyurlPrefix << ", m_strAudioonlyurlM3u8=" << m_strAudioonlyurlM3u8);
        return RV_ERROR_FAILURE;
    }
    if (rate == RATE_LOW_VIDEO && (m_strLowvideourlPrefix.empty() || m_strLowvideourlM3u8.empty())) {
        QV_LOG_ERROR_THIS("not support low rate !!! m_strLowvideourlPrefix="
                          << m_strLowvideourlPrefix << ", m_strLowvideourlM3u8=" << m_strLowvideourlM3u8);
        return RV_ERROR_FAILURE;
    }
    if (rate != RATE_NORMAL && rate != RATE_LOW_VIDEO && rate != RATE_AUDIO_ONLY)
        return RV_ERROR_FAILURE;
    // With both request objects dropped, a late completion from the old stream matches neither
    // request in OnRequestEnd.
    m_ts_dowonload_list.clear();
    m_tsHistory.clear();
    // The first playlist of the new stream is then judged by names, and with the history empty
    // every entry counts as new.
    m_bHaveSequence = false;
    m_segmentRequest = nullptr;
    m_playlistRequest = nullptr;
    m_bIsDowonload = false;
    m_strLastPlaylist.clear();
    m_bSwitching = true;
    m_llVideoStamp = 0;
    m_llAudioClock = 0;
    m_llFinalStamp = 0;
    m_llBeginStamp = 0;
    {
        // The tag lists are shared with the output threads, so they are cleared under m_tagLock.
        CLockObjT<CMutexWrapper> guard(m_tagLock);
        m_audioTags.clear();
        m_videoTags.clear();
    }
    // A new stream's segments may start a new transport stream.
    m_tsReader.Close();
    if (rate == RATE_LOW_VIDEO) {
        m_strUrlPrefix = m_strLowvideourlPrefix;
        m_strM3u8 = m_strLowvideourlM3u8;
    } else if (rate == RATE_AUDIO_ONLY) {
        m_strUrlPrefix = m_strAudioonlyurlPrefix;
        m_strM3u8 = m_strAudioonlyurlM3u8;
    } else {
        m_strUrlPrefix = m_strStreamurlPrefix;
        m_strM3u8 = m_strStreamurlM3u8;
    }
    m_lastRate = m_nowRate.load();
    m_nowRate = rate;
    QV_LOG_INFO_THIS("After Switch m_strUrlPrefix=" << m_strUrlPrefix << ", m_strM3u8=" << m_strM3u8
                                                    << ", wantRate=" << rate);
    // An empty prefix means the chosen stream has no address, so no poll is started.
    if (!m_strUrlPrefix.empty())
        ScheduleOnce(m_playlistTimer, 0);
    return 0;
}

// The previous line is restored when the addresses cannot be built, so the line and the prefixes
// stay consistent. On success the playlist is fetched again at once over the new line.
int CHlsLivePlayer::SetCdnLine(const std::string& strLine) {
    QV_CHECK_THREAD(m_est);
    const std::string previous = m_channel.cdnLine;
    m_channel.cdnLine = strLine;
    const int rv = SpliceUrlPrefix();
    if (rv != 0) {
        m_channel.cdnLine = previous;
        QV_LOG_ERROR_THIS("SpliceUrlPrefix failed in SetCdnLine, CdnLine=" << strLine);
        return rv;
    }
    QV_LOG_INFO_THIS("SetCdnLine Cdn=" << strLine << ", m_strUrlPrefix=" << m_strUrlPrefix << ", m_strM3u8="
                                       << m_strM3u8 << ", m_strStreamurlPrefix=" << m_strStreamurlPrefix
                                       << ", m_strStreamurlM3u8=" << m_strStreamurlM3u8
                                       << ", m_strAudioonlyurlPrefix=" << m_strAudioonlyurlPrefix
                                       << ", m_strAudioonlyurlM3u8=" << m_strAudioonlyurlM3u8
                                       << ", m_strLowvideourlPrefix=" << m_strLowvideourlPrefix
                                       << ", m_strLowvideourlM3u8=" << m_strLowvideourlM3u8);
    m_playlistRequest = nullptr;
    ScheduleOnce(m_playlistTimer, 0);
    // A running segment download is measured against the target duration by LiveSegmentRateTest.
    // When it should not be kept, the request is dropped while m_bIsDowonload stays set, so the
    // segment timer fetches the same queue front again.
    if (m_segmentRequest) {
        const DWORD elapsed = get_tick_count() - m_dwSegmentStartTick;
        const DWORD received = m_segmentRequest->GetRecvLen(1);
        const DWORD total = m_segmentRequest->GetContentLength(1);
        const CLiveSegmentRate test = LiveSegmentRateTest(elapsed, received, total, m_dwTargetDuration);
        if (!test.keep) {
            if (test.rate != 0)
                QV_LOG_WARN_THIS("download too slow dwDiffTime="
                                 << elapsed << ", dwTargetDuration=" << m_dwTargetDuration << ", dwRecvLen="
                                 << received << ", dwTotalLen=" << total << ", fRate=" << test.rate);
            // The segment is still first in the queue: fetched again over
            // the new line.
            m_segmentRequest = nullptr;
            if (!m_ts_dowonload_list.empty())
                ScheduleOnce(m_segmentTimer, 0);
        }
    }
    return 0;
}

// The playlist request object is reused across polls. The query carries the session id and the
// current tick, so each poll has a distinct URL. m_nPlaylistRequests counts refused attempts as
// well.
void CHlsLivePlayer::RequestPlaylist() {
    if (!m_playlistRequest)
        m_playlistRequest = CreateHttpRequest();
    if (!m_playlistRequest)
        return;
    char query[64];
    snprintf(query, sizeof(query), "?sessionid=%u&t=%llu", m_dwSessionId,
             static_cast<unsigned long long>(get_tick_count()));
    const std::string url = m_strUrlPrefix + m_strM3u8 + query;
    ++m_nPlaylistRequests;
    const int rv = m_playlistRequest->Get(url, this, 10, 0);
    QV_LOG_INFO_THIS("start download m3u8 file url=" << url);
    if (rv != 0) {
        // Refused at once (busy, an address that does not parse, no
        // connection): nothing will report, so the poll is re-armed here.
        QV_LOG_ERROR_THIS("http request m3u8 file failed, code =" << rv);
        // On RV_ERROR_NOT_OPEN the running request object is kept; any other refusal makes the
        // next poll create a new one.
        if (rv != RV_ERROR_NOT_OPEN)
            m_playlistRequest = nullptr;
        m_dwNextPollMs = kPlaylistRetryMs;
        ScheduleOnce(m_playlistTimer, kPlaylistRetryMs);
    }
    // OnPublish(TRUE) is sent once, at the first poll attempt, whether or not that attempt was
    // accepted.
    if (!m_bFirstPlaylist) {
        m_bFirstPlaylist = true;
        CLockObjT<CMutexWrapper> guard(m_channel.SinkLock());
        if (m_channel.Sink())
            m_channel.Sink()->OnPublish(TRUE);
    }
}

// Only completions of the two current request objects are handled; a null or any other request
// pointer is ignored.
void CHlsLivePlayer::OnRequestEnd(int result, IHttpRequest* request, CDataPackage& data) {
    QV_CHECK_THREAD(m_est);
    if (request && request == m_playlistRequest.Get())
        OnPlaylistEnd(result, data);
    else if (request && request == m_segmentRequest.Get())
        OnSegmentEnd(result, data);
}

// 0xFFFFFFFF in m_dwSwitchStartTick marks that no switch is running. m_bKeySeen is cleared so the
// key-frame check starts again on the new stream.
void CHlsLivePlayer::EndSwitch() {
    m_bSwitching = false;
    m_bKeySeen = false;
    m_dwSwitchStartTick = 0xFFFFFFFF;
}

void CHlsLivePlayer::OnPlaylistEnd(int result, CDataPackage& data) {
    // A failed poll retries after 3 s. Only an HTTP status failure during a switch lengthens the
    // switch wait.
    if (result != 0) {
        QV_LOG_ERROR_THIS("http request m3u8 file failed, code =" << result);
        m_dwNextPollMs = kPlaylistRetryMs;
        ScheduleOnce(m_playlistTimer, kPlaylistRetryMs);
        if (result == RV_NET_ERROR_HTTP_STATUS && m_bSwitching)
            m_dwSwitchWait += kSwitchWaitStepMs;
        return;
    }
    QV_LOG_INFO_THIS("http request m3u8 file ok.");
    const std::string text = data.FlattenPackage();
    // An unchanged playlist is still parsed; the sequence numbers or the history keep its segments
    // from being queued twice.
    if (text == m_strLastPlaylist)
        QV_LOG_WARN_THIS("m3u8 data just like the last time...");
    else
        m_strLastPlaylist = text;
    const qv_record::CM3u8Playlist playlist =
        qv_record::ReadM3u8Playlist(text, qv_record::M3u8UriRule::kFirstUriLine);

    // What is new is told by the media sequence numbers when the playlist
    // has them (a name may come back, and a long list outgrows any history);
    // by the names already taken otherwise, or when the numbers went back.
    // Counted wider than the numbers: a window may end at 2^64-1 or run past it.
    const SequenceNumber first = playlist.mediaSequence;
    const SequenceNumber count = playlist.entries.size();
    // Example: with m_nextSequence 105, a playlist of 4 entries from 103 gives 107 ≥ 105, so
    // entries 105 and 106 are new. One of 4 entries from 90 gives 94 < 105: the numbers went back,
    // and names decide.
    const bool bySequence = playlist.hasSequence && m_bHaveSequence && first + count >= m_nextSequence;
    std::vector<std::string> candidates;
    for (size_t i = 0; i < playlist.entries.size(); ++i) {
        const std::string& uri = playlist.entries[i].uri;
        if (uri.find("://") != std::string::npos) {
            QV_LOG_WARN_THIS("absolute segment url not supported, skipped: " << uri);
            continue;
        }
        const bool fresh = bySequence
                               ? first + i >= m_nextSequence
                               : std::find(m_tsHistory.begin(), m_tsHistory.end(), uri) == m_tsHistory.end();
        if (fresh)
            candidates.push_back(uri);
    }
    // When names decided, the next number restarts at the end of this playlist; when numbers
    // decided, it never moves back.
    if (playlist.hasSequence) {
        m_bHaveSequence = true;
        m_nextSequence = bySequence ? std::max(m_nextSequence, first + count) : first + count;
    }
    // The history holds at least kMinHistory (11) names, or the whole playlist if that is longer,
    // so a name still listed is never trimmed and fetched again.
    const size_t historyCap = std::max<size_t>(kMinHistory, playlist.entries.size());

    // On the first playlist of a switch, once the queue and the new names together hold three or
    // more, only the newest two are kept for download and the older ones are recorded as taken.
    // Example: an empty queue and candidates s1..s5 leave s4 and s5. A running download is
    // abandoned first because the queue is rebuilt.
    if (m_bSwitching && m_tsHistory.empty() && m_ts_dowonload_list.size() + candidates.size() >= 3) {
        if (m_bIsDowonload) {
            QV_LOG_WARN_THIS("start switch rate but last ts not dowloaded and cancle it...");
            m_segmentRequest = nullptr;
            m_bIsDowonload = false;
        }
        candidates.insert(candidates.begin(), m_ts_dowonload_list.begin(), m_ts_dowonload_list.end());
        m_ts_dowonload_list.clear();
        while (candidates.size() > 2) {
            m_tsHistory.push_back(candidates.front());
            candidates.erase(candidates.begin());
        }
    }
    // A switch poll that brings no new segment adds 5 s to the wait.
    if (m_bSwitching && candidates.empty())
        m_dwSwitchWait += kSwitchWaitStepMs;
    for (const std::string& name : candidates) {
        while (m_tsHistory.size() >= historyCap)
            m_tsHistory.pop_front();
        m_tsHistory.push_back(name);
        m_ts_dowonload_list.push_back(name);
        // A download starts only when none is running, so later names wait in the queue. During a
        // switch, once the queued audio spans more than 5 s, the switch ends; pts in 90 kHz units
        // divided by 90 gives ms.
        if (!m_bIsDowonload) {
            DownLoadNextPackage(false);
            if (m_bSwitching) {
                int64_t front = 0;
                int64_t back = 0;
                size_t n = 0;
                {
                    CLockObjT<CMutexWrapper> guard(m_tagLock);
                    n = m_audioTags.size();
                    if (n) {
                        front = m_audioTags.front()->m_pts / 90;
                        back = m_audioTags.back()->m_pts / 90;
                    }
                }
                if (n) {
                    QV_LOG_INFO_THIS("lTsAudioTagsSize = " << n << ", llForntTimeStamp = " << front
                                                           << ", llBackTimeStamp = " << back
                                                           << ", llDiffTime = " << back - front);
                    if (back - front > 5000)
                        EndSwitch();
                }
            }
        }
    }
    // A target duration outside 1 s to one day counts as missing and is treated as 1 s. The poll
    // interval is an eighth of the target: a 4 s target polls every 500 ms, and a missing one
    // every 125 ms.
    DWORD seconds = 0;
    if (playlist.hasTarget && playlist.targetSeconds >= 1 && playlist.targetSeconds < 86400)
        seconds = static_cast<DWORD>(playlist.targetSeconds);
    m_dwTargetDuration = seconds ? seconds * 1000 : 1000;
    m_dwNextPollMs = (seconds ? seconds : 1) * 125;
    ScheduleOnce(m_playlistTimer, m_dwNextPollMs);
}

// While paused nothing is fetched, and the queue is cut from the oldest end to at most two names.
// Otherwise the queue front is requested, and it stays queued until its completion pops it.
void CHlsLivePlayer::DownLoadNextPackage(bool) {
    if (m_bPause.load()) {
        while (m_ts_dowonload_list.size() >= 3)
            m_ts_dowonload_list.pop_front();
        return;
    }
    if (m_ts_dowonload_list.empty())
        return;
    // The name is copied because the queue may be popped below.
    const std::string name = m_ts_dowonload_list.front();
    m_bIsDowonload = true;
    if (!m_segmentRequest)
        m_segmentRequest = CreateHttpRequest();
    const int rv =
        m_segmentRequest ? m_segmentRequest->Get(m_strUrlPrefix + name, this, 10, 0) : RV_ERROR_FAILURE;
    if (rv == RV_ERROR_NOT_OPEN) {
        // The same request is still running (a Resume during a download):
        // its completion goes on with the queue.
        QV_LOG_INFO_THIS("ts download still running, filename=" << name);
        return;
    }
    if (rv != 0) {
        // Refused at once: nothing will report, so the segment is dropped as
        // a failed one and the next one comes from the segment timer.
        QV_LOG_ERROR_THIS("http request ts file failed, code =" << rv << ", ts file=" << name);
        m_segmentRequest = nullptr;
        m_ts_dowonload_list.pop_front();
        // A refusal with more names queued counts as progress and ends a switch; an empty queue
        // lengthens the switch wait instead.
        if (!m_ts_dowonload_list.empty()) {
            ScheduleOnce(m_segmentTimer, 0);
            if (m_bSwitching)
                EndSwitch();
        } else {
            m_bIsDowonload = false;
            if (m_bSwitching)
                m_dwSwitchWait += kSwitchWaitStepMs;
        }
        return;
    }
    // The start tick feeds the download-rate test in SetCdnLine.
    m_dwSegmentStartTick = get_tick_count();
    {
        CLockObjT<CMutexWrapper> guard(m_channel.SinkLock());
        if (m_channel.Sink())
            m_channel.Sink()->OnSliceDownloadStart(name);
    }
    QV_LOG_INFO_THIS("2, start download ts file filename=" << name << ", m_ts_dowonload_list num="
                                                           << m_ts_dowonload_list.size());
}

// The queue front is the segment that just ended. It is popped whether the download succeeded or
// failed, so a failed segment is never fetched again.
void CHlsLivePlayer::OnSegmentEnd(int result, CDataPackage& data) {
    if (m_ts_dowonload_list.empty()) {
        QV_LOG_WARN_THIS("m_ts_dowonload_list is empty...");
        m_bIsDowonload = false;
        return;
    }
    const std::string name = m_ts_dowonload_list.front();
    m_ts_dowonload_list.pop_front();
    if (result != 0) {
        QV_LOG_ERROR_THIS("http request ts file failed, code =" << result << ", ts file=" << name);
    } else {
        DWORD tick = get_tick_count();
        // 0xFFFFFFFF marks that no segment has arrived yet, so the first gap is logged as 0.
        if (m_dwLastSegmentTick == 0xFFFFFFFF)
            m_dwLastSegmentTick = tick;
        const std::string body = data.FlattenPackage();
        {
            CLockObjT<CMutexWrapper> guard(m_channel.SinkLock());
            if (m_channel.Sink()) {
                QV_LOG_INFO_THIS("ts file download ok filename=" << name << ", size=" << body.size());
                m_channel.Sink()->OnSliceDownloadEnd(name, static_cast<DWORD>(body.size()));
            }
        }
        // Demultiplexed outside the sink lock, which the output threads take
        // on every pass: a large segment must not stall audio output.
        if (M3U8Parser(body) != 0)
            QV_LOG_ERROR_THIS("GetTsTags ts file fail filename=" << name);
        {
            CLockObjT<CMutexWrapper> guard(m_tagLock);
            QV_LOG_INFO_THIS("http request ts file ok filename="
                             << name << ", current audio tag num=" << m_audioTags.size()
                             << ", current video tag num=" << m_videoTags.size()
                             << ", get tags diff time=" << tick - m_dwLastSegmentTick);
        }
        m_dwLastSegmentTick = tick;
        // During a switch, a successful download with two or more names in the history ends the
        // switch.
        if (m_bSwitching && m_tsHistory.size() >= 2)
            EndSwitch();
    }
    // Further queued names are started through the segment timer, not directly from this callback.
    if (!m_ts_dowonload_list.empty()) {
        m_bIsDowonload = true;
        ScheduleOnce(m_segmentTimer, 0);
        if (m_bSwitching)
            EndSwitch();
    } else {
        m_bIsDowonload = false;
        if (m_bSwitching)
            m_dwSwitchWait += kSwitchWaitStepMs;
    }
}

// The tags are cleared under m_tagLock because the output threads read them; queued segment names
// stay for Resume.
int CHlsLivePlayer::Pause() {
    QV_CHECK_THREAD(m_est);
    m_bPause = true;
    CLockObjT<CMutexWrapper> guard(m_tagLock);
    m_bKeySeen = false;
    m_audioTags.clear();
    m_videoTags.clear();
    return 0;
}

// Marks the player buffering and restarts the download from the queue front. If that front is
// still downloading, Get returns RV_ERROR_NOT_OPEN and the running request carries on.
int CHlsLivePlayer::Resume() {
    QV_CHECK_THREAD(m_est);
    m_bPause = false;
    {
        CLockObjT<CMutexWrapper> guard(m_tagLock);
        m_audioTags.clear();
        m_videoTags.clear();
        m_bKeySeen = false;
        m_bBuffering = true;
    }
    DownLoadNextPackage(false);
    return 0;
}
