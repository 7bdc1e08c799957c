// The CDN player's media rules: timeline, buffer summary, catch-up, pacing,
// tempo switch, AAC configuration, key-frame gate.
#include "core/cdn/cdn_timeline.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/time_value.h"
#include "core/live/common/media/live_buffer_data.h"

// The first item of a kind starts at the other kind's time, or at now if neither has one. Later
// items add their delta, capped at maxStep, and are then raised to the other kind's time if they
// fall behind it. Example: with video at 1000, the first audio item lands on 1000; an audio delta
// of 500 is capped to 150, giving 1150; a video delta of 100 gives 1100, which is raised to 1150.
DWORD CCdnTimeline::Stamp(bool audio, DWORD delta, DWORD now) {
    DWORD& mine = audio ? m_dwLastAudio : m_dwLastVideo;
    const DWORD other = audio ? m_dwLastVideo : m_dwLastAudio;
    const DWORD maxStep = audio ? kMaxAudioStep : kMaxVideoStep;
    const char* kind = audio ? "audio" : "video";
    if (mine == kCdnUnset) {
        // The delta of a stream's first item says nothing about our clock.
        mine = other != kCdnUnset ? other : now;
    } else {
        if (delta > maxStep) {
            QV_LOG_WARN("wrong " << kind << " timestamp,dwTimeStamp=" << delta << ",rest to " << maxStep
                                 << " ms.");
            delta = maxStep;
        }
        mine += delta;
    }
    if (other != kCdnUnset && other > mine) {
        if (audio)
            QV_LOG_WARN("wrong audio timestamp,m_dwLastRecvAudioTime=" << mine
                                                                       << ",m_dwLastRecvVideoTime=" << other);
        else
            QV_LOG_WARN("wrong video timestamp,m_dwLastRecvVideoTime=" << mine
                                                                       << ",m_dwLastRecvAudioTime=" << other);
        mine = other;
    }
    return mine;
}

int CdnGetBufferInfo(const std::list<CBufferData>& buffer, CCdnBufferInfo& info) {
    // The summary is reset first, so a failure returns a default summary, never one left from an
    // earlier call.
    info = CCdnBufferInfo();
    if (buffer.empty())
        return RV_ERROR_FAILURE;
    info.dwCount = static_cast<DWORD>(buffer.size());
    // The overall first and last times are those of the list's two ends, not a minimum or maximum,
    // so the b6 check fails a list whose front is stamped later than its back.
    info.dwFirstTime = buffer.front().dwTimeStamp;
    info.dwLastTime = buffer.back().dwTimeStamp;
    for (const CBufferData& item : buffer) {
        if (item.bAudio) {
            ++info.dwAudioCount;
            if (info.dwAudioCount == 1)
                info.dwFirstAudioTime = item.dwTimeStamp;
            info.dwLastAudioTime = item.dwTimeStamp;
        } else {
            ++info.dwVideoCount;
            if (info.dwVideoCount == 1)
                info.dwFirstVideoTime = item.dwTimeStamp;
            info.dwLastVideoTime = item.dwTimeStamp;
        }
    }
    // b1 and b3 flag a kind that has items but no first or last time, i.e. an item stamped
    // kCdnUnset; b5 and b6 check the counts and the overall times.
    const bool b1 =
        info.dwAudioCount > 0 && (info.dwFirstAudioTime == kCdnUnset || info.dwLastAudioTime == kCdnUnset);
    const bool b2 =
        info.dwAudioCount == 0 && (info.dwFirstAudioTime != kCdnUnset || info.dwLastAudioTime != kCdnUnset);
    const bool b3 =
        info.dwVideoCount > 0 && (info.dwFirstVideoTime == kCdnUnset || info.dwLastVideoTime == kCdnUnset);
    const bool b4 =
        info.dwVideoCount == 0 && (info.dwFirstVideoTime != kCdnUnset || info.dwLastVideoTime != kCdnUnset);
    const bool b5 = info.dwAudioCount + info.dwVideoCount != info.dwCount || info.dwCount == 0;
    const bool b6 =
        info.dwFirstTime == kCdnUnset || info.dwLastTime == kCdnUnset || info.dwFirstTime > info.dwLastTime;
    if (b1 || b2 || b3 || b4 || b5 || b6) {
        QV_LOG_WARN("error info :"
                    << ",b1=" << b1 << ",b2=" << b2 << ",b3=" << b3 << ",b4=" << b4 << ",b5=" << b5
                    << ",b6=" << b6);
        return RV_ERROR_FAILURE;
    }
    return RV_OK;
}

// Half the buffered seconds, clamped to the range 1.25 to 4.0: 5000 ms gives 2.5, 2000 ms gives
// 1.0, raised to 1.25, and 10000 ms gives 5.0, lowered to 4.0.
float CCdnCatchUp::SpeedFor(DWORD bufferedMs) {
    const float speed = static_cast<float>(static_cast<double>(bufferedMs) / 1000.0 * 0.5);
    if (speed > 4.0f)
        return 4.0f;
    if (speed < 1.25f)
        return 1.25f;
    return speed;
}

// Hysteresis: speed play starts above 3000 ms, stops at 999 ms or less without waiting, and in
// between the speed is re-decided only after 2000 ms since the last change. Example: 4000 ms at
// t=0 starts at 2.0; 6000 ms at t=1500 gives kNone; 6000 ms at t=2000 changes the speed to 3.0;
// 900 ms stops and resets the speed to 1.0.
CCdnCatchUp::Decision CCdnCatchUp::Decide(DWORD bufferedMs, DWORD now) {
    if (!m_bOn) {
        if (bufferedMs <= 3000)
            return Decision::kNone;
        const float old = m_ftSpeed;
        m_ftSpeed = SpeedFor(bufferedMs);
        m_bOn = true;
        m_dwChangeTick = now;
        QV_LOG_INFO("Start speed play. LastSpeed=" << old << ", NowSpeed=" << m_ftSpeed
                                                   << ", BufTime=" << bufferedMs);
        return Decision::kStart;
    }
    if (bufferedMs <= 999) {
        QV_LOG_INFO("Stop speed play. m_ftSpeedValue=" << m_ftSpeed);
        m_ftSpeed = 1.0f;
        m_bOn = false;
        return Decision::kStop;
    }
    if (now - m_dwChangeTick < 2000)
        return Decision::kNone;
    const float old = m_ftSpeed;
    m_ftSpeed = SpeedFor(bufferedMs);
    m_dwChangeTick = now;
    QV_LOG_INFO("Change speed rate. LastSpeed=" << old << ", NowSpeed=" << m_ftSpeed
                                                << ", BufTime=" << bufferedMs);
    return Decision::kChange;
}

bool CCdnPacer::Due(DWORD stamp, DWORD now, float speed) {
    // The anchor moves to the current item whenever it is unset, or when the stream's stamp or the
    // clock went back behind it.
    if (m_dwBaseStamp == kCdnUnset || m_dwBaseStamp > stamp)
        m_dwBaseStamp = stamp;
    if (m_dwBaseTick == kCdnUnset || m_dwBaseTick > now)
        m_dwBaseTick = now;
    // Example: with the anchor at stamp 1000 and tick 5000, an item at 1400 at now=5200 is due at
    // speed 2.0 (400 <= 200 * 2), but at speed 1.0 it is due only from now=5400.
    const float ahead = static_cast<float>(stamp - m_dwBaseStamp);
    const float elapsed = static_cast<float>(now - m_dwBaseTick) * speed;
    return !(ahead > elapsed);
}

// A speed below 1.0 is refused without touching the state. A speed within 0.001 of 1.0 passes, or
// stops the stage if it was on. Any other speed reconfigures the stage when it was off or moved by
// more than 0.001, else stretches. Example: 1.5 after 1.0 reconfigures, 1.5 again stretches, then
// 1.0 stops and a second 1.0 passes.
CCdnTempoSwitch::Action CCdnTempoSwitch::Apply(float speed) {
    if (speed < 1.0f) {
        QV_LOG_ERROR("error speed ftSpeed=" << speed);
        return Action::kRefuse;
    }
    Action action;
    if (static_cast<double>(speed - 1.0f) < 0.001) {
        action = Action::kPass;
        if (m_bOn) {
            m_bOn = false;
            QV_LOG_INFO("stop speed LastSpeed=" << m_ftLast << ",NowSpeed=" << speed);
            action = Action::kStop;
        }
    } else if (!m_bOn || std::fabs(speed - m_ftLast) > 0.001f) {
        m_bOn = true;
        QV_LOG_INFO("start speed and change speed LastSpeed=" << m_ftLast << ",NowSpeed=" << speed);
        action = Action::kReconfigure;
    } else {
        action = Action::kStretch;
    }
    // Every accepted speed is remembered, so the next call measures its change against this one.
    m_ftLast = speed;
    return action;
}

namespace {

// Stretching one block for this many milliseconds or more is logged as slow.
constexpr DWORD kCdnTempoSlowMs = 11;

} // namespace

void CCdnTempoStage::Process(const BYTE* pcm, DWORD length, float speed, const Output& out) {
    switch (m_switch.Apply(speed)) {
    case CCdnTempoSwitch::Action::kRefuse:
        return;
    case CCdnTempoSwitch::Action::kStop:
        m_tempo.Clear();
        out(pcm, length);
        return;
    case CCdnTempoSwitch::Action::kPass:
        out(pcm, length);
        return;
    // A reconfigure falls through to the stretch below after setting the rate, the channels and
    // the new tempo.
    case CCdnTempoSwitch::Action::kReconfigure:
        m_tempo.Init(m_nSampleRate, m_nChannels);
        m_tempo.SetTempo(speed);
        break;
    case CCdnTempoSwitch::Action::kStretch:
        break;
    }
    const DWORD start = get_tick_count();
    // A channel count of zero or less is treated as 1 so the division cannot be by zero.
    const unsigned channels = m_nChannels > 0 ? static_cast<unsigned>(m_nChannels) : 1;
    // Samples are 16-bit, so 4096 bytes of stereo give 1024 frames; trailing bytes that do not
    // fill a whole frame are not stretched.
    const unsigned frames = length / channels / 2;
    // The decoder's buffer may not suit 16-bit access: go through our own.
    m_in.resize(static_cast<size_t>(frames) * channels);
    std::memcpy(m_in.data(), pcm, m_in.size() * sizeof(int16_t));
    m_tempo.Put(m_in.data(), frames);
    m_out.resize(static_cast<size_t>(frames) * channels);
    // Receive is called until it yields nothing, so every frame the stage has ready leaves in this
    // call; with zero frames the stage is never asked.
    for (;;) {
        const unsigned got = frames ? m_tempo.Receive(m_out.data(), frames) : 0;
        if (got == 0)
            break;
        out(reinterpret_cast<const BYTE*>(m_out.data()), got * channels * 2);
    }
    const DWORD spent = get_tick_count() - start;
    if (spent >= kCdnTempoSlowMs)
        QV_LOG_WARN("SoundTouch handle too slow,diff time =" << spent);
}

// Logs the header in hex, and reports false through heAac unless the HE-AAC case is chosen. A
// 2-byte header returns both bytes; a 7-byte header whose fifth byte has its top bit set returns
// its first 5 bytes.
std::string CdnAacConfig(const std::string& header, bool* heAac) {
    std::string hex;
    for (unsigned char c : header) {
        char b[4];
        std::snprintf(b, sizeof b, "%02X ", c);
        hex += b;
    }
    QV_LOG_INFO("AACConfig m_strAacCfg len=" << header.size() << ", m_strAacCfg=" << hex);
    if (heAac)
        *heAac = false;
    if (header.size() <= 1) {
        QV_LOG_ERROR("AACConfig length is error !!!");
        return std::string();
    }
    if (header.size() >= 5 && (static_cast<unsigned char>(header[4]) & 0x80)) {
        if (heAac)
            *heAac = true;
        QV_LOG_INFO("AACConfig audio type = HEAAC");
        return header.substr(0, 5);
    }
    QV_LOG_INFO("AACConfig audio type = AAC");
    return header.substr(0, 2);
}

void CCdnKeyFrameGate::KeyPosted(DWORD stamp) {
    CLockObjT<CMutexWrapper> guard(m_lock);
    // The count grows with each key frame posted, and the time kept is that of the latest key
    // frame.
    ++m_dwHaveKey;
    m_dwHaveKeyTime = stamp;
}

bool CCdnKeyFrameGate::MarkerReached() {
    CLockObjT<CMutexWrapper> guard(m_lock);
    // A marker without a counted key frame leaves the count at zero instead of wrapping it, and
    // reports false.
    if (m_dwHaveKey == 0) {
        QV_LOG_WARN("unexpected here");
        return false;
    }
    --m_dwHaveKey;
    return true;
}

// The current count and key time are reported before the decision. Two or more pending key frames
// drop every frame. With one pending key frame at 5000, a frame at 4800 is dropped (5000 > 4900);
// a frame at 4950 passes that test but stays dropped, because m_bSkipping is cleared only by a key
// frame, so the rest of the group goes too.
bool CCdnKeyFrameGate::Drop(DWORD stamp, bool key, DWORD* haveKey, DWORD* haveKeyTime) {
    CLockObjT<CMutexWrapper> guard(m_lock);
    if (haveKey)
        *haveKey = m_dwHaveKey;
    if (haveKeyTime)
        *haveKeyTime = m_dwHaveKeyTime;
    if (m_dwHaveKey >= 2 ||
        (m_dwHaveKey == 1 && m_dwHaveKeyTime != kCdnUnset && m_dwHaveKeyTime > stamp + 100)) {
        m_bSkipping = true;
        return true;
    }
    if (key)
        m_bSkipping = false;
    return m_bSkipping;
}

// Clears the count, the key time and the skipping flag together under the lock, so the decode
// thread never sees a partly reset gate.
void CCdnKeyFrameGate::Reset() {
    CLockObjT<CMutexWrapper> guard(m_lock);
    m_dwHaveKey = 0;
    m_dwHaveKeyTime = kCdnUnset;
    m_bSkipping = false;
}
