// The CDN player's media rules, free of threads and I/O so that each can be
// pinned by a table: the one monotonic timeline that audio and video deltas
// are stamped on, the buffer summary, the catch-up speed decision, the
// pacing anchor, the tempo stage's switch, the AAC configuration kept from a
// sequence header and the key-frame gate of the video decode thread.
//
// Every class here is owned by one player. CCdnKeyFrameGate is shared with
// the video decode thread and locks itself; the others are used on the
// thread named in their comment. Times are 32-bit milliseconds.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "core/base/base_types.h"
#include "core/base/mutex_wrapper.h"
#include "core/live/common/media/live_decode_pipeline.h"
#include "core/media/codec/audio/audio_tempo.h"

class CBufferData;

constexpr DWORD kCdnUnset = 0xFFFFFFFF;

// Stamps every received item on one timeline shared by both kinds: a step
// is capped (150 ms audio, 400 ms video), neither kind runs behind the
// other, and the first item of a stream lands on the player clock (or on
// the other kind's time). Player thread.
class CCdnTimeline {
public:
    static constexpr DWORD kMaxAudioStep = 150;
    static constexpr DWORD kMaxVideoStep = 400;

    // The item's time stamp on the timeline.
    DWORD Stamp(bool audio, DWORD delta, DWORD now);
    void Reset() { m_dwLastAudio = m_dwLastVideo = kCdnUnset; }
    DWORD LastAudio() const { return m_dwLastAudio; }
    DWORD LastVideo() const { return m_dwLastVideo; }

private:
    DWORD m_dwLastAudio = kCdnUnset;
    DWORD m_dwLastVideo = kCdnUnset;
};

// The buffer list's summary (time stamps kCdnUnset when absent).
struct CCdnBufferInfo {
    DWORD dwCount = 0;
    DWORD dwAudioCount = 0;
    DWORD dwVideoCount = 0;
    DWORD dwFirstTime = kCdnUnset;
    DWORD dwLastTime = kCdnUnset;
    DWORD dwFirstAudioTime = kCdnUnset;
    DWORD dwLastAudioTime = kCdnUnset;
    DWORD dwFirstVideoTime = kCdnUnset;
    DWORD dwLastVideoTime = kCdnUnset;
};
// 0, or RV_ERROR_FAILURE for an empty or inconsistent list (logged).
int CdnGetBufferInfo(const std::list<CBufferData>& buffer, CCdnBufferInfo& info);

// Catch-up speed play: on above 3000 ms buffered at half the buffered
// seconds (1.25 to 4.0), re-decided at most every 2000 ms, off at 999 ms or
// less. Player thread.
class CCdnCatchUp {
public:
    enum class Decision { kNone, kStart, kChange, kStop };

    static float SpeedFor(DWORD bufferedMs);
    Decision Decide(DWORD bufferedMs, DWORD now);
    bool On() const { return m_bOn; }
    float Speed() const { return m_ftSpeed; }

private:
    bool m_bOn = false;
    float m_ftSpeed = 1.0f;
    DWORD m_dwChangeTick = 0;
};

// The pacing anchor: the oldest item is due once its distance from the
// anchor's time stamp is covered by the player clock's distance from the
// anchor's tick times the speed. Player thread.
class CCdnPacer {
public:
    // Anchors on (stamp, now) where unset or ahead, then: is the item due?
    bool Due(DWORD stamp, DWORD now, float speed);
    void Clear() { m_dwBaseStamp = m_dwBaseTick = kCdnUnset; }
    DWORD BaseStamp() const { return m_dwBaseStamp; }
    DWORD BaseTick() const { return m_dwBaseTick; }

private:
    DWORD m_dwBaseStamp = kCdnUnset;
    DWORD m_dwBaseTick = kCdnUnset;
};

// Nothing is released while the application's audio queue holds this many
// blocks or more.
constexpr int kCdnAudioQueueGate = 6;

// The tempo stage's switch on the audio decode thread: normal speed below
// 1.001, reconfigured when the speed moves by more than 0.001.
class CCdnTempoSwitch {
public:
    enum class Action {
        kPass,        // normal speed, stage off: PCM as decoded
        kStop,        // back to normal: clear the stage, PCM as decoded
        kReconfigure, // set the stage to the new speed, then stretch
        kStretch,     // stretch at the speed already set
        kRefuse,      // a speed below 1.0: drop the PCM
    };
    Action Apply(float speed);
    bool On() const { return m_bOn; }
    float LastSpeed() const { return m_ftLast; }

private:
    bool m_bOn = false;
    float m_ftLast = 1.0f;
};

// The tempo stage of the audio thread: PCM at normal speed as decoded, else
// stretched to the catch-up speed with the pitch kept; PCM for a speed below
// 1.0 is dropped.
class CCdnTempoStage : public ILiveAudioStage {
public:
    CCdnTempoStage(int sampleRate, int channels) : m_nSampleRate(sampleRate), m_nChannels(channels) {}
    void Process(const BYTE* pcm, DWORD length, float speed, const Output& out) override;

private:
    const int m_nSampleRate;
    const int m_nChannels;
    CCdnTempoSwitch m_switch;
    CAudioTempo m_tempo;
    std::vector<int16_t> m_in;
    std::vector<int16_t> m_out;
};

// The AudioSpecificConfig kept from an AAC sequence header: empty for 1 byte
// or less, 5 bytes when a fifth byte has its top bit set (HE-AAC), else the
// first 2.
std::string CdnAacConfig(const std::string& header, bool* heAac = nullptr);

// The video decode thread's key-frame gate: every key frame posted and not
// yet reached by the thread is counted; while two are ahead every frame is
// skipped, while one is ahead frames more than 100 ms older than it are, and
// decoding resumes at a key frame.
// Markers lower the count whatever the media status, and a play that
// (re)starts clears the gate, so a reconnect never leaves video frozen.
// Player thread and video decode thread; guarded by its own lock.
class CCdnKeyFrameGate : public ILiveKeyFrameGate {
public:
    // A key frame at stamp is about to be posted (player thread).
    void KeyPosted(DWORD stamp) override;
    // The thread reached a key frame's marker. False when none was counted.
    bool MarkerReached() override;
    // The frame at stamp (a key frame when key is set) is to be skipped
    // (decode thread). Once one frame is skipped, the rest of its group is
    // too: an inter frame decoded without its references is a broken picture.
    bool Drop(DWORD stamp, bool key, DWORD* haveKey = nullptr, DWORD* haveKeyTime = nullptr) override;
    void Reset() override;

private:
    CMutexWrapper m_lock;
    DWORD m_dwHaveKey = 0;             // guarded by m_lock
    DWORD m_dwHaveKeyTime = kCdnUnset; // guarded by m_lock
    bool m_bSkipping = false;          // guarded by m_lock; a frame of this group was skipped
};
