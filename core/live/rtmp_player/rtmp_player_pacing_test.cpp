// Buffering and pacing of the RTMP live viewer, driven through OnRecvAVData
// and PushMedia with a hand-stepped clock and a sink whose audio queue length
// the test sets. Audio and video are closed where only the timeline and the
// release counts matter, so no decoder output is involved.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/data_package.h"
#include "core/base/time_value.h"
#include "core/live/rtmp_player/rtmp_player.h"
#include "core/media/media_test_util.h"
#include "testing/live_test_doubles.h"
#include "testing/peer_process.h"
#include "testing/thread_test_util.h"

namespace rtmp_player_pacing_test {

// What the player told the application.
struct PacingSink : IRtmpPlayerSink {
    int queueLen = 0;
    std::vector<std::string> events;
    int OnGetAudioQueueLen() override { return queueLen; }
    void OnBuffer(BOOL buffering) override { events.push_back(buffering ? "buffer on" : "buffer off"); }
    void OnVideoBegin() override { events.push_back("video begin"); }
    void OnVideoEnd() override { events.push_back("video end"); }
    int Count(const std::string& e) const {
        int n = 0;
        for (const std::string& x : events)
            n += x == e;
        return n;
    }
};

// Starts the clock so that the tick is `startTick` (wrapping included).
void SetTick(DWORD startTick) {
    const DWORD now = get_tick_count();
    livetest::AdvanceMs(static_cast<DWORD>(startTick - now));
}

class RtmpPlayerPacingTest : public ThreadManagerFixture, public ::testing::WithParamInterface<DWORD> {
protected:
    void SetUp() override {
        ThreadManagerFixture::SetUp();
        livetest::StartFakeClock();
        SetTick(GetParam());
        m_dir = qvtest::MakeTempDir("qv-rtmp-pacing");
        m_player = std::make_unique<CRtmpPlayer>(1, 2, "viewer", "http://127.0.0.1:1", VIDEO_RAW_RGB24,
                                                 AUDIO_16K_MONO, FALSE, m_dir, FALSE, FALSE, 0);
        m_player->SetSinkForTest(&m_sink);
        m_player->CloseAudio(TRUE);
        m_player->CloseVideo(TRUE);
        m_player->StartPlayingForTest();
        // Past the 5 s start phase, so pacing is in its normal mode.
        livetest::AdvanceMs(5000);
    }
    void TearDown() override {
        m_player.reset();
        livetest::StopFakeClock();
        qvtest::RemoveTree(m_dir);
        ThreadManagerFixture::TearDown();
    }
    void Audio(DWORD delta) { Recv(TRUE, delta); }
    void Video(DWORD delta) { Recv(FALSE, delta); }
    void Recv(BYTE audio, DWORD delta) {
        // A Speex audio tag body and an H.264 inter frame.
        static const char kAudio[] = "\xB2\x01\x02\x03";
        static const char kVideo[] = "\x27\x01\x00\x00\x00\x00\x00\x00\x01\x41";
        CDataPackage body(audio ? 4 : 10, audio ? kAudio : kVideo, 0, audio ? 4 : 10);
        m_player->OnRecvAVData(body, audio, delta);
    }
    // Positions of the buffered records on the timeline, from its base.
    std::vector<DWORD> Positions() const {
        std::vector<DWORD> out;
        for (const CBufferData& r : m_player->GetBuffers())
            out.push_back(r.dwTimeStamp - m_player->GetBaseTick());
        return out;
    }

    std::string m_dir;
    PacingSink m_sink;
    std::unique_ptr<CRtmpPlayer> m_player;
};

TEST_P(RtmpPlayerPacingTest, TimelineCapsStepsAndPullsKindsTogether) {
    struct Row {
        BYTE audio;
        DWORD delta;
        DWORD position;
    } rows[] = {
        {1, 5000, 0},         // the first message: its own timestamp, placed at 0
        {1, 1000, 150},       // audio steps are capped at 150 ms
        {0, 40, 150},         // the first video starts at the audio position
        {0, 900, 650},        // video steps are capped at 500 ms
        {1, 20, 650},         // audio behind video is pulled up to it
        {1, 0xFFFFF000, 800}, // a backwards timestamp arrives as a large step
        {0, 10, 800},         // video behind audio is pulled up too
    };
    for (const Row& row : rows)
        Recv(row.audio, row.delta);
    std::vector<DWORD> expected;
    for (const Row& row : rows)
        expected.push_back(row.position);
    EXPECT_EQ(Positions(), expected);
    EXPECT_EQ(m_player->GetAudioNum(), 4u);
}

TEST_P(RtmpPlayerPacingTest, JitterWindowRisesHoldsAndDecays) {
    Audio(0);
    livetest::AdvanceMs(4000);
    Audio(0);
    EXPECT_EQ(m_player->GetDelay(), 4000u); // raised to the gap
    livetest::AdvanceMs(7000);
    Audio(0);
    EXPECT_EQ(m_player->GetDelay(), 6000u); // at most twice the configured 3000
    // Over twice the Speex threshold of audio buffered, gaps within the
    // window: held for 40 s, then lowered by 1 s every 20 s.
    for (int i = 0; i < 20; ++i)
        Audio(0);
    std::vector<DWORD> seen;
    for (int i = 0; i < 30; ++i) {
        livetest::AdvanceMs(3000);
        Audio(0);
        if (seen.empty() || seen.back() != m_player->GetDelay())
            seen.push_back(m_player->GetDelay());
    }
    EXPECT_EQ(seen, (std::vector<DWORD>{6000, 5000, 4000, 3000}));
}

TEST_P(RtmpPlayerPacingTest, CatchUpAtTheEleventhSpeexAudioRebasesToNow) {
    for (int i = 0; i < 11; ++i) {
        Video(i ? 500 : 0);
        Audio(i ? 150 : 0); // pulled up to the video position
    }
    // 11 audio records spanning 5000 ms > the 3000 ms window: the oldest
    // pair goes out silently, leaving the threshold of 10.
    EXPECT_EQ(m_player->GetAudioNum(), 10u);
    ASSERT_EQ(m_player->GetBufferCount(), 20u);
    EXPECT_EQ(m_player->GetBaseTick(), get_tick_count());
    EXPECT_EQ(m_player->GetBuffers().front().dwTimeStamp, get_tick_count());
    std::vector<DWORD> p = Positions();
    EXPECT_EQ(p.front(), 0u);
    EXPECT_EQ(p.back(), 4500u);
    // The timeline goes on from the re-based offsets; the next audio is the
    // eleventh again and the oldest pair goes out once more.
    Audio(150);
    EXPECT_EQ(m_player->GetAudioNum(), 10u);
    EXPECT_EQ(Positions().back(), 4650u - 500u);
}

TEST_P(RtmpPlayerPacingTest, AudioBudgetFollowsTheApplicationQueue) {
    for (int i = 0; i < 30; ++i)
        Audio(20);
    struct Row {
        int queue;
        DWORD advanceMs;
        DWORD released;
    } rows[] = {
        {0, 0, 2},
        {0, 0, 2},
        {1, 0, 1},
        {2, 0, 1},
        // At three blocks with the threshold of audio buffered: one per
        // block duration (120 ms without a decoded block yet).
        {3, 0, 0},
        {3, 119, 0},
        {3, 1, 1},
        {3, 0, 0},
    };
    for (const Row& row : rows) {
        livetest::AdvanceMs(row.advanceMs);
        m_sink.queueLen = row.queue;
        const DWORD before = m_player->GetAudioNum();
        m_player->PushMedia();
        EXPECT_EQ(before - m_player->GetAudioNum(), row.released) << "queue " << row.queue;
    }
}

TEST_P(RtmpPlayerPacingTest, NextReleaseWaitsForTheLastBlock) {
    for (int i = 0; i < 3; ++i)
        Audio(20);
    m_player->SetLastPcmLenForTest(2048); // 1024 samples at 16 kHz mono
    m_sink.queueLen = 3;
    const DWORD now = get_tick_count();
    m_player->PushMedia();
    EXPECT_EQ(m_player->GetNextAudioTick(), now + 64);
    // Below the threshold: every early drain moves the release on.
    livetest::AdvanceMs(10);
    m_player->PushMedia();
    EXPECT_EQ(m_player->GetNextAudioTick(), now + 74);
}

TEST_P(RtmpPlayerPacingTest, BufferingNoticesAndVideoBeginEnd) {
    m_player->CloseAudio(FALSE); // with both closed nothing waits for media
    m_player->PushMedia();       // nothing played since start: starving
    EXPECT_EQ(m_sink.events, (std::vector<std::string>{"buffer on"}));
    Audio(0);
    Video(0);
    Audio(150);
    Audio(150);
    m_player->PushMedia(); // 300 ms buffered: still buffering
    EXPECT_EQ(m_sink.Count("buffer off"), 0);
    Audio(150);
    Audio(150);
    m_player->PushMedia();
    EXPECT_EQ(m_sink.Count("buffer off"), 1);
    while (m_player->GetBufferCount() > 0)
        m_player->PushMedia();

    m_sink.events.clear();
    m_player->OnShowVideo(1);
    EXPECT_EQ(m_sink.events, (std::vector<std::string>{"video begin"}));
    Audio(0);
    Video(0);
    Audio(20);
    Audio(20);
    Video(20);
    m_player->OnShowVideo(0);
    m_sink.queueLen = 0;
    m_player->PushMedia(); // two audio and one video out; one video left
    EXPECT_EQ(m_sink.Count("video end"), 0);
    m_player->PushMedia();
    EXPECT_EQ(m_sink.Count("video end"), 1);
    EXPECT_FALSE(m_player->IsInVideo());

    // Video that keeps arriving for 3 s starts the video again.
    m_sink.events.clear();
    for (int i = 0; i < 3; ++i) {
        Video(1000);
        livetest::AdvanceMs(1000);
    }
    EXPECT_TRUE(m_sink.events.empty());
    Video(1000);
    EXPECT_EQ(m_sink.events, (std::vector<std::string>{"video begin"}));
}

TEST_P(RtmpPlayerPacingTest, SpeakerModeStopsTheSessionAudio) {
    m_player->CloseAudio(FALSE);
    m_player->PushMedia();
    ASSERT_TRUE(m_player->IsBuffering());
    Audio(0);
    Video(0);
    Audio(20);
    m_player->StartSpeaker(1, 2); // video only: the audio path is untouched
    EXPECT_EQ(m_player->GetBufferCount(), 3u);
    m_player->StartSpeaker(1, 1);
    EXPECT_EQ(m_player->GetBufferCount(), 0u);
    EXPECT_FALSE(m_player->IsBuffering());
    EXPECT_EQ(m_sink.events.back(), "buffer off");
    Audio(20); // ignored while speaking
    Video(20); // shown at once
    EXPECT_EQ(m_player->GetBufferCount(), 0u);
    m_player->StartSpeaker(0, 1);
    Audio(20);
    EXPECT_EQ(m_player->GetBufferCount(), 1u);
}

// Messages too short for their headers are dropped, never read past.
TEST_P(RtmpPlayerPacingTest, ShortMessagesAreDropped) {
    struct CountingSink : PacingSink {
        int outputs = 0;
        void OnAudio(DWORD, const BYTE*, DWORD, WORD) override { ++outputs; }
        void OnVideo(DWORD, const BYTE*, DWORD, DWORD, DWORD, BOOL) override { ++outputs; }
    } sink;
    m_player->SetSinkForTest(&sink);
    m_player->CloseAudio(FALSE);
    m_player->CloseVideo(FALSE);
    const std::string messages[][2] = {
        {"a", std::string("\xAF", 1)},                 // AAC, no packet type
        {"a", std::string("\xAF\x00", 2)},             // a configuration with no bytes
        {"a", std::string("\xAF\x01", 2)},             // a frame with no bytes
        {"a", std::string("\xAF\x00\x14", 3)},         // a one-byte configuration
        {"a", std::string("\xAF\x01\x21\x00", 4)},     // then a frame
        {"v", std::string("\x17\x00", 2)},             // shorter than the video header
        {"v", std::string("\x17\x01\x00\x00\x00", 5)}, // header alone
        {"v", std::string("", 0)},
    };
    for (const auto& m : messages) {
        CDataPackage body(static_cast<DWORD>(m[1].size()), m[1].empty() ? nullptr : m[1].data(), 0,
                          static_cast<DWORD>(m[1].size()));
        m_player->PlayAV(body, m[0] == "a" ? TRUE : FALSE, 0, TRUE);
    }
    EXPECT_EQ(sink.outputs, 0);
}

// Without a decode thread, frames of closed video are not decoded; once
// opened again, pictures start at the next key frame (one every 5 frames).
TEST_P(RtmpPlayerPacingTest, ClosedVideoIsNotDecodedAndResumesAtAKeyFrame) {
    if (!qvmediatest::HaveFfmpeg())
        GTEST_SKIP() << "ffmpeg missing";
    const std::string flv = m_dir + "/g5.flv";
    ASSERT_TRUE(qvmediatest::Shell("ffmpeg -y " + qvmediatest::LavfiInputs(0.6, 160, 120, 16000) +
                                   " -an -c:v libx264 -profile:v baseline -pix_fmt yuv420p -g 5 -f flv '" +
                                   flv + "'"));
    std::vector<std::string> frames; // the sequence header, then frames 0, 1, ...
    for (const qvmediatest::RawFlvTag& tag : qvmediatest::WalkFlv(qvmediatest::ReadFile(flv))) {
        if (tag.type == 9 && tag.payload.size() > 5 && tag.payload[1] != 2)
            frames.push_back(tag.payload);
    }
    ASSERT_EQ(frames.size(), 16u);
    struct PictureSink : PacingSink {
        int pictures = 0;
        void OnVideo(DWORD, const BYTE*, DWORD, DWORD, DWORD, BOOL) override { ++pictures; }
    } sink;
    m_player->SetSinkForTest(&sink);
    auto play = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            CDataPackage body(static_cast<DWORD>(frames[i].size()), frames[i].data(), 0,
                              static_cast<DWORD>(frames[i].size()));
            m_player->PlayAV(body, FALSE, 0, TRUE);
        }
    };
    play(0, 8); // the header and frames 0 to 6, closed
    EXPECT_EQ(sink.pictures, 0);
    m_player->CloseVideo(FALSE);
    play(8, 16); // frames 7 to 14: 10 is the next key frame
    EXPECT_EQ(sink.pictures, 5);
}

// Each row set runs at an ordinary tick and across the 32-bit tick wrap.
INSTANTIATE_TEST_SUITE_P(Ticks, RtmpPlayerPacingTest, ::testing::Values(1000000u, 0xFFFFFFFFu - 6000u));

} // namespace rtmp_player_pacing_test
