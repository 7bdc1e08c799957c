// CLiveMediaBuffer: a live player's media buffer and its clock. Every
// received audio and video message is stamped on one local timeline (a base
// tick, and each stream's position advanced by its own step, capped, never
// behind the other stream) and kept in arrival order. An adaptive jitter
// window follows the gaps between arrivals (held after a gap beyond the
// maximum, then decayed); when the audio waiting passes the threshold and
// the buffer spans more than the window, the oldest media is played silently
// until it fits, and what is left is stamped again from now (catch-up).
//
// The player drains it at its own pace (its 10 ms tick) and passes every
// time in as a tick, so the buffer reads no clock of its own. Owned by one
// player and used on that player's thread (the core's main task thread).
#pragma once

#include <list>

#include "core/base/base_types.h"
#include "core/live/common/media/live_buffer_data.h"

class CDataPackage;

// What the buffer asks of its player during a catch-up.
class ILiveMediaBufferSink {
public:
    // Plays a record taken out of the buffer without output (video is still
    // shown). It may change the buffer.
    virtual void PlaySilently(CBufferData& record) = 0;

protected:
    ~ILiveMediaBufferSink() = default;
};

class CLiveMediaBuffer {
public:
    static constexpr DWORD kUnset = 0xFFFFFFFF;

    explicit CLiveMediaBuffer(ILiveMediaBufferSink* sink) : m_sink(sink) {}

    // A received message at tick now, delta being its timestamp step (or
    // the first timestamp) on its stream: stamped, appended, and a catch-up
    // when the audio waiting passed the threshold.
    void Add(CDataPackage& data, bool audio, DWORD delta, DWORD now);

    bool Empty() const { return m_buffers.empty(); }
    size_t Size() const { return m_buffers.size(); }
    const std::list<CBufferData>& Records() const { return m_buffers; }
    const CBufferData& Front() const { return m_buffers.front(); }
    const CBufferData& Back() const { return m_buffers.back(); }
    // Takes the oldest record out; the audio count is the caller's (TakeAudio).
    CBufferData PopFront();
    // One buffered audio message left the buffer.
    void TakeAudio() { --m_nAudioNum; }
    // Audio messages waiting.
    DWORD AudioCount() const { return m_nAudioNum; }
    // Everything buffered goes; the audio count is 0.
    void Clear();
    // The buffer of a new or reset play: empty, the timeline unset, the
    // threshold back to 10.
    void Reset();
    // The start of a play: no audio counted, the arrival gaps and the jitter
    // window start over.
    void RestartArrivals();
    // The jitter window's hold and decay start over (a new balancer ping).
    void EndHold() {
        m_bDelayHold = false;
        m_dwNextDecayTick = 0;
    }

    // Audio messages waiting beyond which the buffer catches up.
    DWORD AudioThreshold() const { return m_nAudioThreshold; }
    void SetAudioThreshold(DWORD count) { m_nAudioThreshold = count; }
    // The largest jitter window before a hold (the session's setting).
    DWORD MaxDelay() const { return m_dwMaxDelay; }
    void SetMaxDelay(DWORD ms) { m_dwMaxDelay = ms; }
    // The current jitter window.
    DWORD Delay() const { return m_dwDelay; }
    DWORD BaseTick() const { return m_dwBaseTick; }

private:
    void StartTimeline(DWORD now);
    void UpdateJitterWindow(DWORD now);
    void CatchUp(DWORD now);

    ILiveMediaBufferSink* m_sink; // not owned; the player that owns the buffer
    std::list<CBufferData> m_buffers;
    DWORD m_nAudioNum = 0;
    DWORD m_nAudioThreshold = 10;
    DWORD m_dwAudioTimeStamp = kUnset;
    DWORD m_dwVideoTimeStamp = kUnset;
    DWORD m_dwBaseTick = kUnset;
    DWORD m_dwLastRecvTick = kUnset;
    DWORD m_dwDelay = 500;
    DWORD m_dwMaxDelay = 3000;
    bool m_bDelayHold = false;
    DWORD m_dwDelayHoldUntil = 0;
    DWORD m_dwNextDecayTick = 0;
};
