/*
 * The buffer gives each incoming audio or video package a play tick: its kind's position, moved on
 * by the arrival delta (capped) and never behind the other kind's position, plus a base tick set
 * when the timeline starts. Each arrival also updates a jitter window from the gap since the
 * previous arrival. The window widens at once and shrinks only slowly after a hold. Once the audio
 * count passes the threshold, CatchUp plays the oldest records silently through the sink and
 * restamps the rest from now.
 */
#include "core/live/common/media/live_media_buffer.h"

#include <algorithm>

#include "core/base/data_package.h"
#include "core/base/log/log_wrapper.h"
#include "core/live/common/media/live_ticks.h"

namespace {

// Caps on how far one arrival may move its kind's position. For example, an audio delta of 400
// moves it by only 150.
constexpr DWORD kAudioStepCapMs = 150;
constexpr DWORD kVideoStepCapMs = 500;
constexpr DWORD kDelayHoldMs = 40000;
constexpr DWORD kDelayDecayEveryMs = 20000;
constexpr DWORD kDelayDecayStepMs = 1000;

} // namespace

void CLiveMediaBuffer::StartTimeline(DWORD now) {
    m_dwBaseTick = now;
    m_dwAudioTimeStamp = kUnset;
    m_dwVideoTimeStamp = kUnset;
}

// The caller must make sure the buffer is not empty.
CBufferData CLiveMediaBuffer::PopFront() {
    CBufferData record = std::move(m_buffers.front());
    m_buffers.pop_front();
    return record;
}

void CLiveMediaBuffer::Clear() {
    m_buffers.clear();
    m_nAudioNum = 0;
}

void CLiveMediaBuffer::Reset() {
    m_nAudioThreshold = 10;
    Clear();
    m_dwBaseTick = kUnset;
}

void CLiveMediaBuffer::RestartArrivals() {
    m_nAudioNum = 0;
    m_dwLastRecvTick = kUnset;
    m_dwDelay = 500;
}

void CLiveMediaBuffer::Add(CDataPackage& data, bool audio, DWORD delta, DWORD now) {
    // An empty buffer also restarts the audio count and the window. An unset base tick alone
    // restarts only the timeline.
    if (m_buffers.empty()) {
        m_nAudioNum = 0;
        m_dwDelay = 500;
        StartTimeline(now);
    } else if (m_dwBaseTick == kUnset) {
        StartTimeline(now);
    }
    UpdateJitterWindow(now);

    DWORD position;
    if (audio) {
        if (m_dwAudioTimeStamp != kUnset)
            position = m_dwAudioTimeStamp + std::min<DWORD>(delta, kAudioStepCapMs);
        else
            position = m_dwVideoTimeStamp != kUnset ? m_dwVideoTimeStamp : 0;
        // Audio may not play before video already stamped. For example, 300 against video at 450
        // becomes 450.
        if (m_dwVideoTimeStamp != kUnset && position < m_dwVideoTimeStamp) {
            QV_LOG_WARN_THIS("wrong audio timestamp,m_dwAudioTimeStamp=" << position << ",m_dwVideoTimeStamp="
                                                                         << m_dwVideoTimeStamp);
            position = m_dwVideoTimeStamp;
        }
        m_dwAudioTimeStamp = position;
        ++m_nAudioNum;
    } else {
        if (m_dwVideoTimeStamp != kUnset)
            position = m_dwVideoTimeStamp + std::min<DWORD>(delta, kVideoStepCapMs);
        else
            position = m_dwAudioTimeStamp != kUnset ? m_dwAudioTimeStamp : 0;
        if (m_dwAudioTimeStamp != kUnset && position < m_dwAudioTimeStamp) {
            QV_LOG_WARN_THIS("wrong video timestamp,m_dwAudioTimeStamp="
                             << m_dwAudioTimeStamp << ",m_dwVideoTimeStamp=" << position);
            position = m_dwAudioTimeStamp;
        }
        m_dwVideoTimeStamp = position;
    }
    // Stored tick is position plus base. For example, base 10000 and position 150 give 10150.
    m_buffers.emplace_back(position + m_dwBaseTick, &data, audio ? 1 : 0);
    if (audio && m_nAudioNum > m_nAudioThreshold)
        CatchUp(now);
}

void CLiveMediaBuffer::UpdateJitterWindow(DWORD now) {
    if (m_dwLastRecvTick == kUnset) {
        m_dwDelay = 500;
    } else if (LiveTickAfter(now, m_dwLastRecvTick)) {
        const DWORD gap = now - m_dwLastRecvTick;
        // A gap longer than the window widens it at once. If the gap is over the maximum, the
        // window is held for 40 s and capped at twice the maximum. For example, maximum 800 and
        // gap 2000 give 1600.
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
                // Decay steps 1000 ms every 20 s, never below the maximum. Reaching the maximum
                // ends the hold.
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

void CLiveMediaBuffer::CatchUp(DWORD now) {
    const DWORD window = std::max(m_dwDelay, m_dwMaxDelay);
    const DWORD newest = m_buffers.back().dwTimeStamp;
    // Nothing is done unless the oldest record is older than newest minus window. For example,
    // newest 15000, window 1000 and oldest 13500 do catch up.
    if (!LiveTickAfter(newest - window, m_buffers.front().dwTimeStamp))
        return;
    // The viewer fell behind: play the oldest media silently until the
    // buffer fits the window or the audio runs short.
    while (!m_buffers.empty() && m_nAudioNum > m_nAudioThreshold) {
        if (!LiveTickAfter(newest - window, m_buffers.front().dwTimeStamp))
            break;
        // Taken out before it plays: the player's call may change the buffer.
        CBufferData record = PopFront();
        if (record.bAudio)
            --m_nAudioNum;
        if (record.pData)
            m_sink->PlaySilently(record);
    }
    if (m_buffers.empty())
        return;
    // The remaining records keep their spacing from the first and restart at now. Each kind's
    // position becomes the offset of its last record, so the next Add continues from there.
    const DWORD first = m_buffers.front().dwTimeStamp;
    m_dwBaseTick = now;
    m_dwAudioTimeStamp = m_dwVideoTimeStamp = kUnset;
    for (CBufferData& record : m_buffers) {
        const DWORD offset = LiveTickAfter(record.dwTimeStamp, first) ? record.dwTimeStamp - first : 0;
        record.dwTimeStamp = now + offset;
        (record.bAudio ? m_dwAudioTimeStamp : m_dwVideoTimeStamp) = offset;
    }
}
