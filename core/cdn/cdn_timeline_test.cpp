// The CDN player's media rules as tables: clamps and the cross-kind raise,
// catch-up decisions, pacing at speed, the tempo switch, AAC configuration,
// the key-frame gate, the buffer summary; and the closed-video cache.
#include "core/cdn/cdn_timeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/base/result_codes.h"
#include "core/cdn/cdn_video_cache.h"
#include "core/live/common/media/live_buffer_data.h"

namespace {

TEST(CdnTimeline, ClampsAndCrossKindRaise) {
    struct Step {
        bool audio;
        DWORD delta;
        DWORD now;
        DWORD stamp;
    };
    // Each row runs on the timeline left by the rows before it.
    const Step steps[] = {
        {false, 5000, 700, 700},                       // first video: the player clock, its delta unused
        {true, 9999, 710, 700},                        // first audio: the video's time, whatever its delta
        {true, 150, 0, 850},                           // 150 passes
        {true, 151, 0, 1000},                          // 151 becomes 150
        {false, 400, 0, 1100},                         // 400 passes
        {false, 401, 0, 1500},                         // 401 becomes 400
        {true, 20, 0, 1500},                           // audio behind video is raised to it
        {false, 0, 0, 1500},                           // video never behind audio
        {true, 100, 0, 1600},    {false, 40, 0, 1600}, // 1540 raised to the audio's 1600
    };
    CCdnTimeline timeline;
    for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i)
        EXPECT_EQ(timeline.Stamp(steps[i].audio, steps[i].delta, steps[i].now), steps[i].stamp)
            << "row " << i;
    timeline.Reset();
    EXPECT_EQ(timeline.Stamp(true, 77, 42), 42u); // a new play starts at the clock again
}

TEST(CdnCatchUp, DecisionTable) {
    struct Row {
        DWORD buffered;
        DWORD now;
        CCdnCatchUp::Decision decision;
        float speed;
    };
    using D = CCdnCatchUp::Decision;
    // One player's decisions in order.
    const Row rows[] = {
        {3000, 0, D::kNone, 1.0f}, // 3000 does not start
        {3001, 10, D::kStart, 1.5005f},
        {1000, 2009, D::kNone, 1.5005f}, // 1999 ms after the last decision: none
        {1000, 2010, D::kChange, 1.25f}, // 2000 ms: 1000 kept, at 1.25
        {999, 2020, D::kStop, 1.0f},     // 999 ends it
        {9000, 2030, D::kStart, 4.0f},   // 9000 starts at 4.0
        {20000, 4030, D::kChange, 4.0f}, // the same speed is still a decision
        {5000, 6030, D::kChange, 2.5f},
    };
    CCdnCatchUp catchUp;
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        EXPECT_EQ(catchUp.Decide(rows[i].buffered, rows[i].now), rows[i].decision) << "row " << i;
        EXPECT_FLOAT_EQ(catchUp.Speed(), rows[i].speed) << "row " << i;
    }
}

TEST(CdnPacer, ReleaseAtSpeedAndAnchors) {
    CCdnPacer pacer;
    EXPECT_TRUE(pacer.Due(1000, 5000, 2.0f)); // the first item anchors and is due
    // At 2.0 an item 400 ms after the anchor is due 200 ms after the anchor tick.
    EXPECT_FALSE(pacer.Due(1400, 5199, 2.0f));
    EXPECT_TRUE(pacer.Due(1400, 5200, 2.0f));
    EXPECT_FALSE(pacer.Due(1400, 5200, 1.0f));
    // An older item moves the anchor back to itself; a clock before the anchor tick moves it too.
    EXPECT_TRUE(pacer.Due(900, 5200, 1.0f));
    EXPECT_EQ(pacer.BaseStamp(), 900u);
    pacer.Clear();
    EXPECT_TRUE(pacer.Due(1400, 9000, 1.0f)); // after the audio gate the next item is the anchor
    EXPECT_EQ(pacer.BaseStamp(), 1400u);
    EXPECT_EQ(pacer.BaseTick(), 9000u);
}

TEST(CdnTempoSwitch, SpeedTable) {
    using A = CCdnTempoSwitch::Action;
    const struct {
        float speed;
        A action;
    } rows[] = {
        {1.0f, A::kPass},        {1.0005f, A::kPass}, {1.002f, A::kReconfigure}, {1.002f, A::kStretch},
        {1.0025f, A::kStretch}, // moved by 0.0005 only
        {2.0f, A::kReconfigure}, {1.0f, A::kStop},    {1.0f, A::kPass},          {0.9f, A::kRefuse},
    };
    CCdnTempoSwitch sw;
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i)
        EXPECT_EQ(sw.Apply(rows[i].speed), rows[i].action) << "row " << i;
}

TEST(CdnAacConfig, LengthTable) {
    const struct {
        std::string header;
        std::string kept;
        bool he;
    } rows[] = {
        {"", "", false},
        {"\x12", "", false},
        {"\x12\x10", "\x12\x10", false},
        {std::string("\x13\x90\x56\xE5\x88", 5), std::string("\x13\x90\x56\xE5\x88", 5), true},
        {std::string("\x13\x90\x56\xE5\x08", 5), "\x13\x90", false},
        {std::string("\x12\x10\x56\xE5\x88\x00\x01", 7), std::string("\x12\x10\x56\xE5\x88", 5), true},
    };
    for (const auto& r : rows) {
        bool he = !r.he;
        EXPECT_EQ(CdnAacConfig(r.header, &he), r.kept) << r.header.size();
        EXPECT_EQ(he, r.he) << r.header.size();
    }
}

TEST(CdnKeyFrameGate, SkipsToNewestKeyFrame) {
    CCdnKeyFrameGate gate;
    EXPECT_FALSE(gate.Drop(0, false));
    // Nothing skipped yet: a frame within 100 ms of the key frame ahead decodes.
    gate.KeyPosted(1000);
    EXPECT_FALSE(gate.Drop(920, false));
    EXPECT_TRUE(gate.MarkerReached());
    EXPECT_FALSE(gate.Drop(1000, true));
    // The thread lags one key frame: older frames are skipped, and the rest of
    // their group with them, even within 100 ms (their references are gone).
    gate.KeyPosted(2000);
    EXPECT_TRUE(gate.Drop(1800, false));
    EXPECT_TRUE(gate.Drop(1960, false));
    EXPECT_TRUE(gate.MarkerReached());
    EXPECT_FALSE(gate.Drop(2000, true)); // decoding resumes at the key frame
    EXPECT_FALSE(gate.Drop(2040, false));
    // Two key frames ahead: every frame waits, the older key frame included.
    gate.KeyPosted(3000);
    gate.KeyPosted(4000);
    EXPECT_TRUE(gate.Drop(2990, false));
    EXPECT_TRUE(gate.MarkerReached());
    EXPECT_TRUE(gate.Drop(3000, true));
    EXPECT_TRUE(gate.Drop(3950, false));
    EXPECT_TRUE(gate.MarkerReached());
    EXPECT_FALSE(gate.Drop(4000, true));
    EXPECT_FALSE(gate.MarkerReached()); // none counted: logged, nothing lowered
    // A reconnect drops markers unhandled; the new play clears the gate.
    gate.KeyPosted(5000);
    gate.KeyPosted(5040);
    EXPECT_TRUE(gate.Drop(100, false));
    gate.Reset();
    EXPECT_FALSE(gate.Drop(10, false));
}

TEST(CdnKeyFrameGate, SharedWithDecodeThread) {
    CCdnKeyFrameGate gate;
    std::atomic<int> markers{0};
    std::thread decode([&] {
        while (markers.load() < 1000) {
            if (gate.MarkerReached())
                ++markers;
            gate.Drop(5, false);
        }
    });
    for (int i = 0; i < 1000; ++i)
        gate.KeyPosted(static_cast<DWORD>(i));
    decode.join();
    EXPECT_FALSE(gate.Drop(999, true));
}

TEST(CdnBufferInfo, SummaryAndInconsistency) {
    std::list<CBufferData> list;
    CCdnBufferInfo info;
    EXPECT_EQ(CdnGetBufferInfo(list, info), RV_ERROR_FAILURE);
    list.emplace_back(100, nullptr, 0);
    list.emplace_back(120, nullptr, 1);
    list.emplace_back(160, nullptr, 1);
    list.emplace_back(200, nullptr, 0);
    ASSERT_EQ(CdnGetBufferInfo(list, info), RV_OK);
    EXPECT_EQ(info.dwCount, 4u);
    EXPECT_EQ(info.dwAudioCount, 2u);
    EXPECT_EQ(info.dwVideoCount, 2u);
    EXPECT_EQ(info.dwLastTime - info.dwFirstTime, 100u);
    EXPECT_EQ(info.dwFirstAudioTime, 120u);
    EXPECT_EQ(info.dwLastAudioTime, 160u);
    EXPECT_EQ(info.dwFirstVideoTime, 100u);
    EXPECT_EQ(info.dwLastVideoTime, 200u);
    list.emplace_back(50, nullptr, 1); // newest older than oldest
    EXPECT_EQ(CdnGetBufferInfo(list, info), RV_ERROR_FAILURE);
    list.back().dwTimeStamp = kCdnUnset;
    EXPECT_EQ(CdnGetBufferInfo(list, info), RV_ERROR_FAILURE);
}

TEST(CdnVideoCache, KeyFrameStartsOverAndReplayOnce) {
    CCdnVideoCache cache;
    cache.Add("x", true, 1); // off: ignored
    EXPECT_EQ(cache.Frames(), 0u);
    cache.Start();
    cache.Add("p0", false, 10);
    cache.Add("k1", true, 20); // a key frame empties the cache first
    cache.Add("p1", false, 30);
    cache.Add("k2", true, 40);
    cache.Add("p2", false, 50);
    EXPECT_EQ(cache.LastStamp(), 50u);
    const std::list<std::string> replay = cache.Stop();
    EXPECT_EQ(replay, (std::list<std::string>{"k2", "p2"}));
    EXPECT_TRUE(cache.Stop().empty()); // a second reopen replays nothing
    cache.Add("p3", false, 60);
    EXPECT_EQ(cache.Frames(), 0u);
}

TEST(CdnVideoCache, CapDropsAndWaitsForKeyFrame) {
    const struct {
        size_t maxFrames, maxBytes;
        int frames; // inter frames after one key frame of 10 bytes
        size_t frameSize;
    } rows[] = {{4, 1000, 5, 10}, {100, 35, 3, 10}};
    for (const auto& r : rows) {
        CCdnVideoCache cache(r.maxFrames, r.maxBytes);
        cache.Start();
        cache.Add(std::string(10, 'k'), true, 0);
        for (int i = 0; i < r.frames; ++i)
            cache.Add(std::string(r.frameSize, 'p'), false, 40u * (i + 1));
        EXPECT_TRUE(cache.WaitingForKey());
        EXPECT_EQ(cache.Frames(), 0u);
        cache.Add("p", false, 1000); // no use without its key frame
        EXPECT_EQ(cache.Frames(), 0u);
        cache.Add("k", true, 1040);
        EXPECT_FALSE(cache.WaitingForKey());
        EXPECT_EQ(cache.Stop(), (std::list<std::string>{"k"}));
    }
}

} // namespace
