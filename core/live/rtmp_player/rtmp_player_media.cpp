// Media buffering and pacing of the RTMP live viewer: every received audio
// and video message is stamped on one local timeline and kept in one
// arrival-ordered buffer; the 10 ms tick drains it at the pace of the
// application's audio queue, with the buffering notice, an adaptive jitter
// window with catch-up, video begin and end, closed audio or video, and the
// speaker mode. Main task thread only.
#include <algorithm>

#include "core/base/data_package.h"
#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/thread_check.h"
#include "core/base/time_value.h"
#include "core/live/common/media/live_ticks.h"
#include "core/live/rtmp_player/rtmp_player.h"
#include "core/media/amf/amf_type.h"
#include "core/media/rtmp/rtmp_invoke.h"

namespace {

// Sentinel for "no timing running" in m_dwVideoAfterEndTick; real tick values are compared against
// it, never subtracted from it.
constexpr DWORD kUnset = 0xFFFFFFFF;
// Video must keep arriving for this long after an end flag before it is treated as a new video
// begin.
constexpr DWORD kVideoBeginAfterMs = 3000;
// Buffering ends once the buffered records span at least this many milliseconds of local arrival
// time.
constexpr DWORD kBufferedToResumeMs = 500;
// With an empty buffer, buffering starts only after nothing has played for longer than this.
constexpr DWORD kStarvedToBufferMs = 1000;
// Fallback wait before the next audio release when the decoder has no last PCM length.
constexpr DWORD kDefaultReleaseMs = 120;

} // namespace

// Each record is stamped with the local arrival tick, so the buffer span used to end buffering is
// measured in wall time rather than stream time.
void CRtmpPlayer::OnRecvAVData(CDataPackage& data, BYTE bAudio, unsigned int dwDelta) {
    const DWORD now = get_tick_count();
    // Video after an end flag does not reopen video at once. The first such frame starts a timer,
    // and only a steady stream lasting 3000 ms raises OnVideoBegin. Unsigned subtraction keeps the
    // difference correct across tick wraparound.
    if (!bAudio && !m_bInVideo) {
        if (m_dwVideoAfterEndTick == kUnset) {
            m_dwVideoAfterEndTick = now;
            QV_LOG_INFO_THIS(
                "Recv video after VideoEndFlag and start timing m_buffers.size=" << m_media.Size());
        }
        if (now - m_dwVideoAfterEndTick >= kVideoBeginAfterMs) {
            QV_LOG_INFO_THIS("Recv video after VideoEndFlag difftime=" << (now - m_dwVideoAfterEndTick));
            m_dwVideoAfterEndTick = kUnset;
            m_bVideoEndFlag = false;
            if (!m_bInVideo) {
                m_bInVideo = true;
                CLockObjT<CMutexWrapper> guard(m_sinkLock);
                if (m_pSink)
                    m_pSink->OnVideoBegin();
            }
        }
    }
    // In speaker mode audio is discarded here, and nothing enters the buffer.
    if (m_bIsSpeaker) {
        // The publisher carries the two-way audio; video is shown at once.
        if (!bAudio) {
            ++m_nRecvVideo;
            PlayAV(data, FALSE, dwDelta, TRUE);
        }
        return;
    }
    // Once the start deadline passes, normal draining begins even if no audio record has arrived
    // yet.
    if (!m_bAudioStarted && LiveTickReached(now, m_dwStartDeadline))
        m_bAudioStarted = true;
    if (bAudio)
        ++m_nRecvAudio;
    else
        ++m_nRecvVideo;
    m_media.Add(data, bAudio != 0, dwDelta, now);
}

// Plays a buffered record with output off, so the decoder sees the data but does not render it.
void CRtmpPlayer::PlaySilently(CBufferData& record) {
    PlayAV(*record.pData, record.bAudio, record.dwTimeStamp, FALSE);
}

// Video end is raised only once no video record remains in the buffer, so frames already received
// still play after the end flag.
void CRtmpPlayer::PushMedia() {
    PushAudioVideo();
    if (m_bInVideo && m_bVideoEndFlag && IsVideoEmpty()) {
        m_bInVideo = false;
        m_bVideoEndFlag = false;
        CLockObjT<CMutexWrapper> guard(m_sinkLock);
        if (m_pSink)
            m_pSink->OnVideoEnd();
    }
    // Releases pending document items up to the timestamp of the last record handed out.
    m_docs.Release(m_dwMediaClock);
}

// Reports 0 when there is no sink, which the callers read as an empty application queue.
int CRtmpPlayer::QueueLen() {
    CLockObjT<CMutexWrapper> guard(m_sinkLock);
    return m_pSink ? m_pSink->OnGetAudioQueueLen() : 0;
}

void CRtmpPlayer::SetBuffering(bool buffering, bool notify) {
    m_bBuffering = buffering;
    CLockObjT<CMutexWrapper> guard(m_sinkLock);
    if (notify && m_pSink)
        m_pSink->OnBuffer(buffering ? TRUE : FALSE);
}

// Stamps m_dwLastPlayTick on every call, including silent ones. OnBufferEmpty measures starvation
// from this stamp.
int CRtmpPlayer::PlayAV(CDataPackage& data, BOOL bAudio, DWORD dwTime, BOOL bOutput) {
    m_dwLastPlayTick = get_tick_count();
    return bAudio ? m_decode.PlayAudio(data, dwTime, bOutput != FALSE) : m_decode.PlayVideo(data, dwTime);
}

void CRtmpPlayer::PushAudioVideo() {
    const DWORD now = get_tick_count();
    // The decoder is released on every tick, even when the buffer is empty.
    m_decode.Release(now);
    if (m_media.Empty()) {
        OnBufferEmpty(now);
        return;
    }
    if (!m_bIsSpeaker && m_bBuffering) {
        // Front and back are the oldest and newest arrivals. For example, records at ticks 1000
        // and 1520 span 520 ms, which ends buffering.
        const bool enough = m_media.Back().dwTimeStamp - m_media.Front().dwTimeStamp >= kBufferedToResumeMs;
        // Closed audio or video, or pause, ends buffering without waiting for data.
        if (!IsCloseAudioVideo() && !m_bPause && !enough)
            return;
        SetBuffering(false, true);
    }
    if (!m_bAudioStarted)
        DrainStartMode();
    else
        DrainNormalMode(now);
}

// Until the first audio record, video plays as it comes. The first audio record fixes the media
// clock and switches to normal mode. It is rendered only if the application queue holds fewer than
// 2 blocks.
void CRtmpPlayer::DrainStartMode() {
    while (!m_media.Empty() && !m_bAudioStarted) {
        CBufferData record = m_media.PopFront();
        if (!record.pData)
            continue;
        if (!record.bAudio) {
            PlayAV(*record.pData, FALSE, record.dwTimeStamp, TRUE);
            continue;
        }
        m_media.TakeAudio();
        PlayAV(*record.pData, TRUE, record.dwTimeStamp, QueueLen() >= 2 ? FALSE : TRUE);
        m_bAudioStarted = true;
        m_dwMediaClock = record.dwTimeStamp;
        QV_LOG_INFO_THIS("get audio,begin normal");
    }
}

// The sink lock is held for the whole drain, and the queue length is read once at the start.
void CRtmpPlayer::DrainNormalMode(DWORD now) {
    CLockObjT<CMutexWrapper> guard(m_sinkLock);
    const int queued = m_pSink ? m_pSink->OnGetAudioQueueLen() : 0;
    const bool due = LiveTickReached(now, m_dwNextAudioTick);
    // Budget is the number of audio blocks this tick may release. An empty app queue gets 2, a
    // queue of 1 or 2 gets 1, and a longer queue gets 1 only when the next audio tick is due. If
    // buffered audio is at or above its threshold and the tick is not due, nothing is drained and
    // the tick is kept.
    int budget;
    if (queued <= 0)
        budget = 2;
    else if (queued <= 2)
        budget = 1;
    else if (m_media.AudioCount() < m_media.AudioThreshold())
        budget = due ? 1 : 0;
    else if (due)
        budget = 1;
    else
        return;
    m_dwNextAudioTick = now + kDefaultReleaseMs;
    bool videoPlayed = false;
    while (!m_media.Empty()) {
        const bool audio = m_media.Front().bAudio != 0;
        // For example, a last PCM length of 4096 at 44100 Hz stereo gives 4096*1000/44100/2*0.5 ≈
        // 23 ms. The wait is recomputed for each audio record at the front, including the one that
        // ends the loop.
        if (audio) {
            // The next release waits for the block just handed out to play.
            m_dwNextAudioTick =
                now + (m_decode.LastPcmLen()
                           ? static_cast<DWORD>(static_cast<double>(m_decode.LastPcmLen()) * 1000.0 /
                                                m_audioFormat.sampleRate / m_audioFormat.channels * 0.5)
                           : kDefaultReleaseMs);
            if (budget == 0)
                break;
            --budget;
            m_media.TakeAudio();
            ++m_nCallAudio;
        } else {
            // With no budget left, one video record may still play, but only if no video has
            // played yet in this pass. Further video waits for the next audio release.
            if (budget == 0 && videoPlayed)
                break;
            videoPlayed = true;
            ++m_nCallVideo;
        }
        // Taken out before it plays: a sink call may change the buffer.
        CBufferData record = m_media.PopFront();
        m_dwMediaClock = record.dwTimeStamp;
        if (record.pData)
            PlayAV(*record.pData, audio ? TRUE : FALSE, record.dwTimeStamp, TRUE);
    }
}

void CRtmpPlayer::OnBufferEmpty(DWORD now) {
    // Closed media or pause clears buffering and never starts it.
    const bool idle = IsCloseAudioVideo() || m_bPause;
    if (m_bBuffering && idle)
        SetBuffering(false, true);
    if (m_bIsSpeaker || idle || m_bBuffering)
        return;
    // A short gap since the last play is not yet starvation.
    if (now - m_dwLastPlayTick <= kStarvedToBufferMs)
        return;
    CLockObjT<CMutexWrapper> guard(m_sinkLock);
    QV_LOG_INFO_THIS("OnBuffer Status:m_nAudioNum="
                     << m_media.AudioCount() << " m_buffers=" << m_media.Size()
                     << ",recv audio=" << m_nRecvAudio << ",recv video=" << m_nRecvVideo
                     << ",call audio=" << m_nCallAudio << ",call video=" << m_nCallVideo
                     << ", app_audio_len=" << (m_pSink ? m_pSink->OnGetAudioQueueLen() : -1)
                     << ", last play time=" << m_dwLastPlayTick);
    // Buffering set here holds back PushAudioVideo until 500 ms of records accumulate.
    m_bBuffering = true;
    if (m_pSink && !m_bPause)
        m_pSink->OnBuffer(TRUE);
}

void CRtmpPlayer::OnShowVideo(BYTE bIsBegin) {
    QV_LOG_INFO_THIS("bIsBegin=" << int(bIsBegin) << ", m_bInVideo=" << m_bInVideo
                                 << ", m_bVideoEndFlag=" << m_bVideoEndFlag);
    // An end notice only arms the flag and resets the restart timer. PushMedia raises OnVideoEnd
    // once buffered video is gone.
    if (!bIsBegin) {
        m_dwVideoAfterEndTick = kUnset;
        m_bVideoEndFlag = true;
        return;
    }
    m_bVideoEndFlag = false;
    if (!m_bInVideo) {
        m_bInVideo = true;
        CLockObjT<CMutexWrapper> guard(m_sinkLock);
        if (m_pSink)
            m_pSink->OnVideoBegin();
    }
}

int CRtmpPlayer::CloseAudio(BOOL bClose) {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("bClose=" << int(bClose) << ", m_bNoAudio=" << m_bNoAudio
                               << ", m_LastAudio=" << m_LastAudio);
    // m_LastAudio always takes the request. In speaker mode m_bNoAudio is left alone, and the
    // request is applied when speaker mode ends.
    m_LastAudio = bClose != FALSE;
    if (!m_bIsSpeaker)
        m_bNoAudio = bClose != FALSE;
    return RV_OK;
}

int CRtmpPlayer::CloseVideo(BOOL bClose) {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("bClose=" << int(bClose));
    m_bCloseVideo = bClose != FALSE;
    DisableVideo(bClose);
    return RV_OK;
}

// Sends a disableVideo invoke with transaction id 0, a null argument, the stream name and the
// flag. Without a client nothing is sent and RV_OK is still returned.
int CRtmpPlayer::DisableVideo(BOOL bDisable) {
    if (!m_rtmp_client)
        return RV_OK;
    CRtmpInvoke invoke("disableVideo", 0);
    CAmfNull null;
    CAmfString stream("1.flv");
    CAmfBoolean flag(bDisable ? 1 : 0);
    invoke.AddParam(&null);
    invoke.AddParam(&stream);
    invoke.AddParam(&flag);
    m_rtmp_client->SendInvoke(invoke);
    return RV_OK;
}

int CRtmpPlayer::StartSpeaker(BYTE bIsSpeaker, DWORD dwPublishAVType) {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("isSpeaker=" << int(bIsSpeaker) << ", m_bIsSpeaker=" << m_bIsSpeaker
                                  << ", dwPublishAVType=" << dwPublishAVType << ", m_buffers size="
                                  << m_media.Size() << ", m_bBuffering=" << m_bBuffering
                                  << ", m_bNoAudio=" << m_bNoAudio << ", m_LastAudio=" << m_LastAudio);
    // A publish type of 1 means audio, 2 means video and 3 means both. For 3 the user status is
    // sent twice, once per kind.
    const bool audio = dwPublishAVType == 1 || dwPublishAVType == 3;
    const bool video = dwPublishAVType == 2 || dwPublishAVType == 3;
    const BYTE flag = bIsSpeaker ? 1 : 0;
    if (audio) {
        m_userStatus.audioInvited = m_userStatus.audioAccepted = flag;
        SendUserStatus();
        m_bIsPublishAudio = flag != 0;
    }
    if (video) {
        m_userStatus.videoInvited = m_userStatus.videoAccepted = flag;
        SendUserStatus();
        m_bIsPublishVideo = flag != 0;
    }
    // OnChangePublishStatus takes 1 for audio and 0 for video first, then 0 when speaking and 1
    // when not.
    if (m_pWrapper) {
        if (audio)
            m_pWrapper->OnChangePublishStatus(1, flag ? 0 : 1);
        if (video)
            m_pWrapper->OnChangePublishStatus(0, flag ? 0 : 1);
    }
    // Only audio publishing switches the player into speaker mode.
    if (audio)
        StartSpeakerAudio(flag);
    return RV_OK;
}

int CRtmpPlayer::StartSpeakerAudio(BOOL bIsSpeaker) {
    QV_LOG_INFO_THIS("isSpeaker=" << int(bIsSpeaker) << ", m_bIsSpeaker=" << m_bIsSpeaker
                                  << ", m_bNoAudio=" << m_bNoAudio << ", m_LastAudio=" << m_LastAudio
                                  << ", m_buffers size=" << m_media.Size()
                                  << ", m_bBuffering=" << m_bBuffering);
    // Entering speaker mode saves the audio-off state and mutes playback. It flushes the buffer,
    // playing the video records and dropping the audio, and clears buffering with a notice.
    if (bIsSpeaker && !m_bIsSpeaker) {
        m_LastAudio = m_bNoAudio;
        m_bIsSpeaker = true;
        m_bNoAudio = true;
        while (!m_media.Empty()) {
            CBufferData record = m_media.PopFront();
            if (!record.bAudio && record.pData)
                PlayAV(*record.pData, FALSE, record.dwTimeStamp, TRUE);
        }
        if (m_bBuffering)
            SetBuffering(false, true);
    } else if (!bIsSpeaker && m_bIsSpeaker) {
        m_bIsSpeaker = false;
        m_bNoAudio = m_LastAudio;
        m_decode.NoteAudioOut(get_tick_count());
    }
    return RV_OK;
}

// When the app queue reaches 5 blocks, audio is dropped for 200 ms. The call after the window
// returns FALSE without checking the queue, and later calls check it again.
BOOL CRtmpPlayer::ShouldDropAudio() {
    const DWORD now = get_tick_count();
    if (m_bDropping) {
        if (now - m_dwDropStart <= 200)
            return TRUE;
        QV_LOG_INFO_THIS("stop drop");
        m_bDropping = false;
        return FALSE;
    }
    CLockObjT<CMutexWrapper> guard(m_sinkLock);
    if (m_pSink && m_pSink->OnGetAudioQueueLen() >= 5) {
        QV_LOG_INFO_THIS("start drop");
        m_bDropping = true;
        m_dwDropStart = now;
        return TRUE;
    }
    return FALSE;
}

// Linear scan of the buffer, and TRUE when the buffer is empty.
BOOL CRtmpPlayer::IsVideoEmpty() const {
    for (const CBufferData& record : m_media.Records()) {
        if (!record.bAudio)
            return FALSE;
    }
    return TRUE;
}

int CRtmpPlayer::GetAudioType(BYTE& bIsAac) {
    QV_CHECK_THREAD(m_est);
    // The codec is reported only while playing, because until then the decoder may not know it.
    if (m_playstatus != PS_PLAYING)
        return RV_ERROR_FAILURE;
    bIsAac = m_decode.IsAac() ? 1 : 0;
    return RV_OK;
}
