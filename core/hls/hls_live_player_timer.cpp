// The HLS live viewer's timers: the status timer (connect time-out, failed
// join, buffering check, hand-over of a lost channel), the playlist and
// segment timers, the periodic status line, the video end and the normal end
// once the server closed the session and everything queued was played.
#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/thread_check.h"
#include "core/base/time_value.h"
#include "core/hls/hls_live_player.h"
#include "core/live/common/live_ticks.h"

namespace {

// The status line is logged at most once per 3000 ms of ticks.
constexpr DWORD kPrintEveryMs = 3000;
// OnVideoEnd fires once no video has arrived for 15 s.
constexpr DWORD kVideoEndMs = 15000;
// Two hand-overs are at least 1 s apart.
constexpr DWORD kHandOverSpacingMs = 1000;

} // namespace

// Takes m_tagLock, so it can be called while the decode side fills the audio and video queues.
bool CHlsLivePlayer::MediaDrained() {
    CLockObjT<CMutexWrapper> guard(m_tagLock);
    return m_audioTags.empty() && m_videoTags.empty();
}

// All three timers land here and must run on the m_est thread. The status line, the normal end and
// the video end are checked on every tick of any timer, and only then is the tick dispatched by
// timer identity.
void CHlsLivePlayer::OnTimer(CTimerWrapper* timer) {
    QV_CHECK_THREAD(m_est);
    const DWORD now = get_tick_count();
    // Printing happens once the last print tick plus 3000 ms is no longer after now, which is
    // checked through LiveTickAfter rather than a plain comparison.
    if (!LiveTickAfter(m_dwLastPrintTick + kPrintEveryMs, now)) {
        // The sink lock is taken first and the tag lock second, both held while the line is built.
        CLockObjT<CMutexWrapper> sinkGuard(m_channel.SinkLock());
        const int queueLen = m_channel.Sink() ? m_channel.Sink()->OnGetAudioQueueLen() : -1;
        // This assumes 16-bit samples, so each millisecond holds sampleRate*channels/500 bytes:
        // 16000 Hz mono gives 32 bytes per ms. A rate under 500 gives 0, and the queue time is
        // then reported as 0 instead of dividing by zero.
        const int bytesPerMs = m_audioFormat.sampleRate * m_audioFormat.channels / 500;
        const int queueMs =
            m_channel.Sink() && bytesPerMs > 0 ? m_channel.Sink()->OnGetAudioDataSize() / bytesPerMs : 0;
        CLockObjT<CMutexWrapper> tagGuard(m_tagLock);
        QV_LOG_INFO_THIS("Print Status:ts_dowonload_list_length="
                         << m_ts_dowonload_list.size() << ", ts_audio_tags=" << m_audioTags.size()
                         << ", ts_video_tags=" << m_videoTags.size()
                         << ", ts_history_list_length=" << m_tsHistory.size()
                         << ", m_bIsDowonload=" << m_bIsDowonload
                         << ", page_dowonload_list_length=" << m_pages.DownloadList().size()
                         << ", page_history_list_length=" << m_pages.History().size()
                         << ", app_audio_len=" << queueLen
                         << ", app_audio_size=" << queueMs << ", video_decode_stamp=" << m_llVideoStamp.load()
                         << ", auidio_decode_stamp=" << m_llAudioClock.load()
                         << ", audio_begin_stamp=" << m_llBeginStamp.load()
                         << ", auidio_final_stamp=" << m_llFinalStamp.load()
                         << ", no_audio_tags=" << m_bNoAudioTags.load());
        m_dwLastPrintTick = now;
    }
    // The server closed the session: the end comes once nothing is left to
    // download and everything queued was handed out, or after a bounded wait
    // so that a stuck stream cannot keep the player alive.
    if (m_bLeaveNormal.load() && m_ts_dowonload_list.empty() && m_playstatus.load() != PS_FINISHED) {
        // Zero marks that no wait has started, so the tick is ORed with 1: a tick of 0 is stored
        // as 1.
        if (m_dwLeaveNormalTick == 0)
            m_dwLeaveNormalTick = now | 1;
        // The session ends when both tag queues are empty, or, if the application never takes the
        // media, after kEndDrainMs from the first tick that saw the download list empty.
        if (MediaDrained() || LiveTickReached(now, m_dwLeaveNormalTick + kEndDrainMs)) {
            {
                CLockObjT<CMutexWrapper> guard(m_channel.SinkLock());
                if (m_channel.Sink())
                    m_channel.Sink()->OnLeave(RET_LEAVE_STREAM_END);
            }
            // Set before Leave so that the condition above is false on any later tick and OnLeave
            // is sent once.
            m_playstatus = PS_FINISHED;
            Leave(0);
            // Returning skips the timer dispatch for a player that just ended.
            return;
        }
    }
    // 0xFFFFFFFF means no video end is pending; resetting to it after the call makes OnVideoEnd
    // fire once per gap.
    const DWORD lastVideo = m_dwLastVideoTick.load();
    if (lastVideo != 0xFFFFFFFF && LiveTickAfter(now, lastVideo + kVideoEndMs)) {
        {
            CLockObjT<CMutexWrapper> guard(m_channel.SinkLock());
            if (m_channel.Sink())
                m_channel.Sink()->OnVideoEnd();
        }
        m_dwLastVideoTick = 0xFFFFFFFF;
    }
    if (timer == &m_playlistTimer)
        RequestPlaylist();
    else if (timer == &m_segmentTimer)
        DownLoadNextPackage(false);
    else if (timer == &m_statusTimer)
        OnStatusTimer();
}

void CHlsLivePlayer::OnStatusTimer() {
    const int status = m_playstatus.load();
    switch (status) {
    case PS_JOINING:
    case PS_CONNECTING:
    // The status timer fired before the join reached PS_PLAYING: the host is told of a time-out
    // for this session, and the player leaves.
    case PS_JOIN_RESULT: {
        QV_LOG_WARN_THIS("connect server timeout(3 second),now play status=" << status);
        if (m_channel.wrapper)
            m_channel.wrapper->OnJoin(RET_JOIN_TIMEOUT, std::to_string(m_dwSessionId));
        Leave(0);
        break;
    }
    case PS_PLAYING:
        // While playing, each tick of the status timer checks whether audio can play.
        CheckAudioCanPlay();
        break;
    case PS_FINISHED:
        Leave(0);
        break;
    // The stored join result is reported to the host, then the status is marked finished before
    // Leave.
    case PS_JOIN_FAILED:
        QV_LOG_WARN_THIS("status join failed=" << m_nJoinResult);
        if (m_channel.wrapper)
            m_channel.wrapper->OnJoin(m_nJoinResult, std::to_string(m_dwSessionId));
        m_playstatus = PS_FINISHED;
        Leave(0);
        break;
    case PS_LOST:
        HandOver();
        break;
    default:
        QV_LOG_WARN_THIS("wrong status=" << status);
        break;
    }
}

void CHlsLivePlayer::HandOver() {
    const DWORD now = get_tick_count();
    // A hand-over less than 1 s after the previous one is deferred by another 1000 ms on the
    // status timer. A stored tick of 0 means no hand-over has happened yet.
    if (m_dwLastHandOverTick != 0 && !LiveTickAfter(now, m_dwLastHandOverTick + kHandOverSpacingMs)) {
        ScheduleOnce(m_statusTimer, 1000);
        return;
    }
    m_dwLastHandOverTick = now | 1;
    // Cancelled before the host calls, because the object may be left and deleted inside
    // OnReconnecting.
    m_statusTimer.Cancel();
    ILivePlayerHost* wrapper = m_channel.wrapper;
    if (!wrapper)
        return;
    UserStatus status = m_channel.userStatus;
    wrapper->SetUserStatus(status);
    // The facade leaves this player inside the call and deletes it later:
    // nothing of this object is touched after it.
    wrapper->OnReconnecting();
}

// The join URLs are split into prefixes, the player moves to PS_PLAYING, the status timer is
// restarted for its periodic checks, and the first playlist request is scheduled at once. Then the
// decode thread starts, with a failure only logged, the host gets a join success, and the worker
// thread starts last.
void CHlsLivePlayer::StartPlaying(DWORD sessionId, const CJoinUrls& urls) {
    m_dwSessionId = sessionId;
    m_urls = urls;
    SpliceUrlPrefix();
    QV_LOG_INFO_THIS("m_strUrlPrefix=" << m_strUrlPrefix << ", m_strM3u8=" << m_strM3u8
                                       << ", m_strStreamurlPrefix=" << m_strStreamurlPrefix
                                       << ", m_strStreamurlM3u8=" << m_strStreamurlM3u8
                                       << ", m_strAudioonlyurlPrefix=" << m_strAudioonlyurlPrefix
                                       << ", m_strAudioonlyurlM3u8=" << m_strAudioonlyurlM3u8
                                       << ", m_strLowvideourlPrefix=" << m_strLowvideourlPrefix
                                       << ", m_strLowvideourlM3u8=" << m_strLowvideourlM3u8);
    m_playstatus = PS_PLAYING;
    // Any join time-out still pending on the status timer is cancelled before the timer is
    // scheduled again.
    m_statusTimer.Cancel();
    m_statusTimer.Schedule(this, CTimeValueWrapper(0, 500000), 0);
    ScheduleOnce(m_playlistTimer, 0);
    if (m_decode.StartThread() != RV_OK)
        QV_LOG_ERROR_THIS("CreateTaskThread error ");
    if (m_channel.wrapper)
        m_channel.wrapper->OnJoin(RET_JOIN_OK, std::to_string(m_dwSessionId));
    StartThread();
}
