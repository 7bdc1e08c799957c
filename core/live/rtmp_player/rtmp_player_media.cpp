// Media buffering and pacing of the RTMP live viewer: every received audio
// and video message is stamped on one local timeline and kept in one
// arrival-ordered buffer; the 10 ms tick drains it at the pace of the
// application's audio queue, with the buffering notice, an adaptive jitter
// window with catch-up, video begin and end, closed audio or video, and the
// speaker mode. Main task thread only.
#include <algorithm>

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/time_value.h"
#include "core/live/common/live_ticks.h"
#include "core/live/rtmp_player/rtmp_player.h"
#include "core/live/rtmp_player/rtmp_player_msgs.h"
#include "core/media/amf/amf_type.h"

namespace {

constexpr DWORD kUnset = 0xFFFFFFFF;
constexpr DWORD kAudioStepCapMs = 150;
constexpr DWORD kVideoStepCapMs = 500;
constexpr DWORD kVideoBeginAfterMs = 3000;
constexpr DWORD kBufferedToResumeMs = 500;
constexpr DWORD kStarvedToBufferMs = 1000;
constexpr DWORD kDelayHoldMs = 40000;
constexpr DWORD kDelayDecayEveryMs = 20000;
constexpr DWORD kDelayDecayStepMs = 1000;
constexpr DWORD kDefaultReleaseMs = 120;
constexpr size_t kMaxPicturesPerTick = 3;

} // namespace

void CRtmpPlayer::StartTimeline(DWORD now) {
    m_dwBaseTick = now;
    m_dwAudioTimeStamp = kUnset;
    m_dwVideoTimeStamp = kUnset;
}

void CRtmpPlayer::OnRecvAVData(CDataPackage& data, BYTE bAudio, unsigned int dwDelta) {
    const DWORD now = get_tick_count();
    if (!bAudio && !m_bInVideo) {
        if (m_dwVideoAfterEndTick == kUnset) {
            m_dwVideoAfterEndTick = now;
            QV_LOG_INFO_THIS(
                "Recv video after VideoEndFlag and start timing m_buffers.size=" << m_buffers.size());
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
    if (m_bIsSpeaker) {
        // The publisher carries the two-way audio; video is shown at once.
        if (!bAudio) {
            ++m_nRecvVideo;
            PlayAV(data, FALSE, dwDelta, TRUE);
        }
        return;
    }
    if (!m_bAudioStarted && LiveTickReached(now, m_dwStartDeadline))
        m_bAudioStarted = true;
    if (m_buffers.empty()) {
        m_nAudioNum = 0;
        m_dwDelay = 500;
        StartTimeline(now);
    } else if (m_dwBaseTick == kUnset) {
        StartTimeline(now);
    }
    UpdateJitterWindow(now);

    DWORD position;
    if (bAudio) {
        ++m_nRecvAudio;
        if (m_dwAudioTimeStamp != kUnset)
            position = m_dwAudioTimeStamp + std::min<DWORD>(dwDelta, kAudioStepCapMs);
        else
            position = m_dwVideoTimeStamp != kUnset ? m_dwVideoTimeStamp : 0;
        if (m_dwVideoTimeStamp != kUnset && position < m_dwVideoTimeStamp) {
            QV_LOG_WARN_THIS("wrong audio timestamp,m_dwAudioTimeStamp=" << position << ",m_dwVideoTimeStamp="
                                                                         << m_dwVideoTimeStamp);
            position = m_dwVideoTimeStamp;
        }
        m_dwAudioTimeStamp = position;
        ++m_nAudioNum;
    } else {
        ++m_nRecvVideo;
        if (m_dwVideoTimeStamp != kUnset)
            position = m_dwVideoTimeStamp + std::min<DWORD>(dwDelta, kVideoStepCapMs);
        else
            position = m_dwAudioTimeStamp != kUnset ? m_dwAudioTimeStamp : 0;
        if (m_dwAudioTimeStamp != kUnset && position < m_dwAudioTimeStamp) {
            QV_LOG_WARN_THIS("wrong video timestamp,m_dwAudioTimeStamp="
                             << m_dwAudioTimeStamp << ",m_dwVideoTimeStamp=" << position);
            position = m_dwAudioTimeStamp;
        }
        m_dwVideoTimeStamp = position;
    }
    m_buffers.emplace_back(position + m_dwBaseTick, &data, bAudio ? 1 : 0);
    if (bAudio && m_nAudioNum > m_nAudioThreshold)
        CatchUp(now);
}

void CRtmpPlayer::UpdateJitterWindow(DWORD now) {
    if (m_dwLastRecvTick == kUnset) {
        m_dwDelay = 500;
    } else if (LiveTickAfter(now, m_dwLastRecvTick)) {
        const DWORD gap = now - m_dwLastRecvTick;
        if (gap > m_dwDelay) {
            m_dwDelay = gap;
            if (gap > m_dwMaxDelay) {
                m_bDelayHold = true;
                m_dwDelayHoldUntil = now + kDelayHoldMs;
                QV_LOG_INFO_THIS("RECVDIFF too big=" << m_dwDelay << ",m_dwMaxDelay=" << m_dwMaxDelay);
                m_dwDelay = std::min(m_dwDelay, 2 * m_dwMaxDelay);
            }
        } else if (m_bDelayHold && LiveTickReached(now, m_dwDelayHoldUntil)) {
            if (m_dwDelay <= m_dwMaxDelay) {
                m_bDelayHold = false;
            } else if (m_nAudioNum > 2 * m_nAudioThreshold &&
                       (m_dwNextDecayTick == 0 || LiveTickReached(now, m_dwNextDecayTick))) {
                m_dwDelay = m_dwDelay - kDelayDecayStepMs > m_dwMaxDelay ? m_dwDelay - kDelayDecayStepMs
                                                                         : m_dwMaxDelay;
                if (m_dwDelay == m_dwMaxDelay)
                    m_bDelayHold = false;
                m_dwNextDecayTick = now + kDelayDecayEveryMs;
            }
        }
    }
    m_dwLastRecvTick = now;
}

void CRtmpPlayer::CatchUp(DWORD now) {
    const DWORD window = std::max(m_dwDelay, m_dwMaxDelay);
    const DWORD newest = m_buffers.back().dwTimeStamp;
    if (!LiveTickAfter(newest - window, m_buffers.front().dwTimeStamp))
        return;
    // The viewer fell behind: play the oldest media silently (video is still
    // shown) until the buffer fits the window or the audio runs short.
    while (!m_buffers.empty() && m_nAudioNum > m_nAudioThreshold) {
        if (!LiveTickAfter(newest - window, m_buffers.front().dwTimeStamp))
            break;
        // Taken out before it plays: a sink call may change the buffer.
        CBufferData record = std::move(m_buffers.front());
        m_buffers.pop_front();
        if (record.bAudio)
            --m_nAudioNum;
        if (record.pData)
            PlayAV(*record.pData, record.bAudio, record.dwTimeStamp, FALSE);
    }
    if (m_buffers.empty())
        return;
    const DWORD first = m_buffers.front().dwTimeStamp;
    m_dwBaseTick = now;
    m_dwAudioTimeStamp = m_dwVideoTimeStamp = kUnset;
    for (CBufferData& record : m_buffers) {
        const DWORD offset = LiveTickAfter(record.dwTimeStamp, first) ? record.dwTimeStamp - first : 0;
        record.dwTimeStamp = now + offset;
        (record.bAudio ? m_dwAudioTimeStamp : m_dwVideoTimeStamp) = offset;
    }
}

void CRtmpPlayer::PushMedia() {
    PushAudioVideo();
    if (m_bInVideo && m_bVideoEndFlag && IsVideoEmpty()) {
        m_bInVideo = false;
        m_bVideoEndFlag = false;
        CLockObjT<CMutexWrapper> guard(m_sinkLock);
        if (m_pSink)
            m_pSink->OnVideoEnd();
    }
    ReleaseDocs();
}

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

void CRtmpPlayer::ReleaseDecodedVideo(DWORD now) {
    const DWORD startTs = m_dwLastVideoOutTs;
    const DWORD allowedTs = startTs + (now - m_dwLastVideoOutTick);
    size_t released = 0;
    DWORD lastTs = 0;
    while (!m_lstDecodedVideo.empty() && released < kMaxPicturesPerTick) {
        CVideoDecodeMsg* msg = m_lstDecodedVideo.front();
        const DWORD time = RtmpDecodedTime(msg);
        if (released > 0 && !LiveTickAfter(startTs, time) && LiveTickAfter(time, allowedTs))
            break;
        DeliverDecoded(msg);
        lastTs = time;
        m_lstDecodedVideo.pop_front();
        ++released;
    }
    if (released > 0 && lastTs != 0) {
        m_dwLastVideoOutTick = now;
        m_dwLastVideoOutTs = lastTs;
    }
}

void CRtmpPlayer::PushAudioVideo() {
    const DWORD now = get_tick_count();
    ReleaseDecodedVideo(now);
    if (m_buffers.empty()) {
        OnBufferEmpty(now);
        return;
    }
    if (!m_bIsSpeaker && m_bBuffering) {
        const bool enough =
            m_buffers.back().dwTimeStamp - m_buffers.front().dwTimeStamp >= kBufferedToResumeMs;
        if (!IsCloseAudioVideo() && !m_bPause && !enough)
            return;
        SetBuffering(false, true);
    }
    if (!m_bAudioStarted)
        DrainStartMode();
    else
        DrainNormalMode(now);
}

void CRtmpPlayer::DrainStartMode() {
    while (!m_buffers.empty() && !m_bAudioStarted) {
        CBufferData record = std::move(m_buffers.front());
        m_buffers.pop_front();
        if (!record.pData)
            continue;
        if (!record.bAudio) {
            PlayAV(*record.pData, FALSE, record.dwTimeStamp, TRUE);
            continue;
        }
        --m_nAudioNum;
        PlayAV(*record.pData, TRUE, record.dwTimeStamp, QueueLen() >= 2 ? FALSE : TRUE);
        m_bAudioStarted = true;
        m_dwMediaClock = record.dwTimeStamp;
        QV_LOG_INFO_THIS("get audio,begin normal");
    }
}

void CRtmpPlayer::DrainNormalMode(DWORD now) {
    CLockObjT<CMutexWrapper> guard(m_sinkLock);
    const int queued = m_pSink ? m_pSink->OnGetAudioQueueLen() : 0;
    const bool due = LiveTickReached(now, m_dwNextAudioTick);
    int budget;
    if (queued <= 0)
        budget = 2;
    else if (queued <= 2)
        budget = 1;
    else if (m_nAudioNum < m_nAudioThreshold)
        budget = due ? 1 : 0;
    else if (due)
        budget = 1;
    else
        return;
    m_dwNextAudioTick = now + kDefaultReleaseMs;
    bool videoPlayed = false;
    while (!m_buffers.empty()) {
        const bool audio = m_buffers.front().bAudio != 0;
        if (audio) {
            // The next release waits for the block just handed out to play.
            m_dwNextAudioTick = now + (m_nLastPcmLen ? static_cast<DWORD>(static_cast<double>(m_nLastPcmLen) *
                                                                          1000.0 / m_audioFormat.sampleRate /
                                                                          m_audioFormat.channels * 0.5)
                                                     : kDefaultReleaseMs);
            if (budget == 0)
                break;
            --budget;
            --m_nAudioNum;
            ++m_nCallAudio;
        } else {
            if (budget == 0 && videoPlayed)
                break;
            videoPlayed = true;
            ++m_nCallVideo;
        }
        // Taken out before it plays: a sink call may change the buffer.
        CBufferData record = std::move(m_buffers.front());
        m_buffers.pop_front();
        m_dwMediaClock = record.dwTimeStamp;
        if (record.pData)
            PlayAV(*record.pData, audio ? TRUE : FALSE, record.dwTimeStamp, TRUE);
    }
}

void CRtmpPlayer::OnBufferEmpty(DWORD now) {
    const bool idle = IsCloseAudioVideo() || m_bPause;
    if (m_bBuffering && idle)
        SetBuffering(false, true);
    if (m_bIsSpeaker || idle || m_bBuffering)
        return;
    if (now - m_dwLastPlayTick <= kStarvedToBufferMs)
        return;
    CLockObjT<CMutexWrapper> guard(m_sinkLock);
    QV_LOG_INFO_THIS("OnBuffer Status:m_nAudioNum="
                     << m_nAudioNum << " m_buffers=" << m_buffers.size() << ",recv audio=" << m_nRecvAudio
                     << ",recv video=" << m_nRecvVideo << ",call audio=" << m_nCallAudio << ",call video="
                     << m_nCallVideo << ", app_audio_len=" << (m_pSink ? m_pSink->OnGetAudioQueueLen() : -1)
                     << ", last play time=" << m_dwLastPlayTick);
    m_bBuffering = true;
    if (m_pSink && !m_bPause)
        m_pSink->OnBuffer(TRUE);
}

void CRtmpPlayer::OnShowVideo(BYTE bIsBegin) {
    QV_LOG_INFO_THIS("bIsBegin=" << int(bIsBegin) << ", m_bInVideo=" << m_bInVideo
                                 << ", m_bVideoEndFlag=" << m_bVideoEndFlag);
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
    QV_LOG_INFO_THIS("bClose=" << int(bClose) << ", m_bNoAudio=" << m_bNoAudio
                               << ", m_LastAudio=" << m_LastAudio);
    m_LastAudio = bClose != FALSE;
    if (!m_bIsSpeaker)
        m_bNoAudio = bClose != FALSE;
    return 0;
}

int CRtmpPlayer::CloseVideo(BOOL bClose) {
    QV_LOG_INFO_THIS("bClose=" << int(bClose));
    m_bCloseVideo = bClose != FALSE;
    DisableVideo(bClose);
    return 0;
}

int CRtmpPlayer::DisableVideo(BOOL bDisable) {
    if (!m_rtmp_client)
        return 0;
    CRtmpInvoke invoke("disableVideo", 0);
    CAmfNull null;
    CAmfString stream("1.flv");
    CAmfBoolean flag(bDisable ? 1 : 0);
    invoke.AddParam(&null);
    invoke.AddParam(&stream);
    invoke.AddParam(&flag);
    m_rtmp_client->SendInvoke(invoke);
    return 0;
}

int CRtmpPlayer::StartSpeaker(BYTE bIsSpeaker, DWORD dwPublishAVType) {
    QV_LOG_INFO_THIS("isSpeaker=" << int(bIsSpeaker) << ", m_bIsSpeaker=" << m_bIsSpeaker
                                  << ", dwPublishAVType=" << dwPublishAVType << ", m_buffers size="
                                  << m_buffers.size() << ", m_bBuffering=" << m_bBuffering
                                  << ", m_bNoAudio=" << m_bNoAudio << ", m_LastAudio=" << m_LastAudio);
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
    if (m_pWrapper) {
        if (audio)
            m_pWrapper->OnChangePublishStatus(1, flag ? 0 : 1);
        if (video)
            m_pWrapper->OnChangePublishStatus(0, flag ? 0 : 1);
    }
    if (audio)
        StartSpeakerAudio(flag);
    return 0;
}

int CRtmpPlayer::StartSpeakerAudio(BOOL bIsSpeaker) {
    QV_LOG_INFO_THIS("isSpeaker=" << int(bIsSpeaker) << ", m_bIsSpeaker=" << m_bIsSpeaker
                                  << ", m_bNoAudio=" << m_bNoAudio << ", m_LastAudio=" << m_LastAudio
                                  << ", m_buffers size=" << m_buffers.size()
                                  << ", m_bBuffering=" << m_bBuffering);
    if (bIsSpeaker && !m_bIsSpeaker) {
        m_LastAudio = m_bNoAudio;
        m_bIsSpeaker = true;
        m_bNoAudio = true;
        while (!m_buffers.empty()) {
            CBufferData record = std::move(m_buffers.front());
            m_buffers.pop_front();
            if (!record.bAudio && record.pData)
                PlayAV(*record.pData, FALSE, record.dwTimeStamp, TRUE);
        }
        if (m_bBuffering)
            SetBuffering(false, true);
    } else if (!bIsSpeaker && m_bIsSpeaker) {
        m_bIsSpeaker = false;
        m_bNoAudio = m_LastAudio;
        m_dwLastAudioOutTick = get_tick_count();
    }
    return 0;
}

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

BOOL CRtmpPlayer::IsVideoEmpty() const {
    for (const CBufferData& record : m_buffers) {
        if (!record.bAudio)
            return FALSE;
    }
    return TRUE;
}

int CRtmpPlayer::GetAudioType(BYTE& bIsAac) {
    if (m_playstatus != PS_PLAYING)
        return RV_ERROR_FAILURE;
    bIsAac = m_bAacAudio ? 1 : 0;
    return 0;
}
