// The WebSocket live player's slice playback on the injected clock: the
// first-slice wait, tags released by their time stamps, the audio queue
// gate, the trim of the play list, pause slices and the normal end, which
// waits for announced slices still downloading (at most 10 s).
#include "core/base/result_codes.h"
#include "core/wslive/ws_live_test_util.h"

namespace ws_live_player_pacing_test {

using qvmediatest::RawFlvTag;

// Buffering, publish and leave reports, and the time stamp of each H.264
// unit handed out; the application's audio queue is whatever the test says.
class CPacingSink : public livetest::CRecordingPlayerSink {
public:
    void OnPublish(BOOL on) override { events.push_back("OnPublish " + std::to_string(on)); }
    void OnVideo(DWORD ts, const BYTE*, DWORD, DWORD, DWORD, BOOL) override { stamps.push_back(ts); }
    std::vector<DWORD> stamps;
};

// An FLV file of the given tags.
std::string FlvFile(const std::vector<RawFlvTag>& tags) {
    std::string out("FLV\x01\x05\x00\x00\x00\x09\x00\x00\x00\x00", 13);
    for (const RawFlvTag& t : tags) {
        const uint32_t n = static_cast<uint32_t>(t.payload.size());
        const char head[11] = {static_cast<char>(t.type),
                               static_cast<char>(n >> 16),
                               static_cast<char>(n >> 8),
                               static_cast<char>(n),
                               static_cast<char>(t.timestamp >> 16),
                               static_cast<char>(t.timestamp >> 8),
                               static_cast<char>(t.timestamp),
                               static_cast<char>(t.timestamp >> 24),
                               0,
                               0,
                               0};
        out.append(head, 11).append(t.payload);
        const uint32_t size = n + 11;
        const char tail[4] = {static_cast<char>(size >> 24), static_cast<char>(size >> 16),
                              static_cast<char>(size >> 8), static_cast<char>(size)};
        out.append(tail, 4);
    }
    return out;
}

class WsLivePacingTest : public wstest::WsPlayerFixture {
protected:
    void SetUp() override {
        wstest::WsPlayerFixture::SetUp();
        if (IsSkipped())
            return;
        livetest::StartFakeClock();
    }
    // A raw-H.264 player (every frame is handed out, stamped) on our sink.
    CHttpPlayer& Player() {
        CHttpPlayer& p = MakePlayer(0, VIDEO_RAW_H264);
        p.SetSinkForTest(&m_pacing);
        m_pacing.queueLen = 1;
        return p;
    }
    // The video of ffmpeg's slices, every tag moved to start at `from` ms:
    // 25 frames a second, 40 ms apart.
    static std::string VideoSlice(const std::string& name, DWORD from) {
        std::vector<RawFlvTag> tags;
        DWORD first = 0xFFFFFFFF;
        for (RawFlvTag& t : qvmediatest::WalkFlv(wstest::Slice(name))) {
            if (t.type != 9 || t.payload.size() <= 5)
                continue;
            if (t.payload[1] == 1 && first == 0xFFFFFFFF)
                first = t.timestamp;
            tags.push_back(t);
        }
        for (RawFlvTag& t : tags)
            t.timestamp = t.payload[1] == 1 ? t.timestamp - first + from : from;
        return FlvFile(tags);
    }
    // One play-timer firing `ms` after the last.
    void Step(CHttpPlayer& p, DWORD ms = 40) {
        livetest::AdvanceMs(ms);
        p.OnPlayTimer();
    }
    size_t Count(const std::string& event) const {
        return static_cast<size_t>(std::count(m_pacing.events.begin(), m_pacing.events.end(), event));
    }

    CPacingSink m_pacing;
};

TEST_F(WsLivePacingTest, FirstSliceWaitReportsBufferingOnceAfterThreeSeconds) {
    CHttpPlayer& p = Player();
    for (int i = 0; i < 75; ++i) // 3000 ms
        Step(p);
    EXPECT_EQ(0u, Count("OnBuffer 1"));
    for (int i = 0; i < 10; ++i)
        Step(p);
    EXPECT_EQ(1u, Count("OnBuffer 1"));
    p.QueueSliceForTest("a.flv", VideoSlice("s0.flv", 0));
    Step(p);
    EXPECT_EQ("OnBuffer 1|OnBuffer 0|OnPublish 1", m_pacing.Joined());
    EXPECT_FALSE(m_pacing.stamps.empty());
}

TEST_F(WsLivePacingTest, TagsAreReleasedByTheirTimeStamps) {
    CHttpPlayer& p = Player();
    p.QueueSliceForTest("a.flv", VideoSlice("s0.flv", 10000));
    p.QueueSliceForTest("b.flv", VideoSlice("s1.flv", 20000));
    p.OnPlayTimer(); // T: the slice opens, its first tag is due at once
    ASSERT_EQ(std::vector<DWORD>{10000}, m_pacing.stamps);
    for (DWORD k = 1; k < 25; ++k) {
        Step(p);
        ASSERT_EQ(10000 + 40 * k, m_pacing.stamps.back()) << k;
        ASSERT_EQ(k + 1, m_pacing.stamps.size());
    }
    EXPECT_FALSE(p.ReaderOpenForTest()) << "the last tag read ends the slice";
    EXPECT_EQ(1u, p.PlayListForTest().size());
    Step(p);
    EXPECT_EQ(20000u, m_pacing.stamps.back()) << "the next slice on the next step";
}

TEST_F(WsLivePacingTest, FullAudioQueueHoldsAndReanchors) {
    CHttpPlayer& p = Player();
    p.QueueSliceForTest("a.flv", VideoSlice("s0.flv", 10000));
    p.OnPlayTimer();
    Step(p);
    ASSERT_EQ(2u, m_pacing.stamps.size());
    // Four buffers queued: nothing for a second, then the clock starts over
    // at the tag that was waiting.
    m_pacing.queueLen = 4;
    for (int i = 0; i < 25; ++i)
        Step(p);
    EXPECT_EQ(2u, m_pacing.stamps.size());
    m_pacing.queueLen = 2;
    Step(p);
    // The waiting tag at once; the next one read is the new start, due too.
    ASSERT_EQ(4u, m_pacing.stamps.size());
    EXPECT_EQ(10080u, m_pacing.stamps[2]);
    EXPECT_EQ(10120u, m_pacing.stamps[3]);
    Step(p, 20);
    EXPECT_EQ(4u, m_pacing.stamps.size()) << "10160 is 40 ms after the new start";
    Step(p, 20);
    EXPECT_EQ(10160u, m_pacing.stamps.back());
    // No sink answer: held as well.
    p.SetSinkForTest(nullptr);
    Step(p, 200);
    EXPECT_EQ(5u, m_pacing.stamps.size());
}

TEST_F(WsLivePacingTest, SevenQueuedSlicesAreTrimmedToFive) {
    CHttpPlayer& p = Player();
    for (int i = 0; i < 7; ++i)
        p.QueueSliceForTest("n" + std::to_string(i),
                            VideoSlice("s" + std::to_string(i % 4) + ".flv", 1000 * i));
    m_pacing.queueLen = 4;
    Step(p);
    EXPECT_EQ(7u, p.PlayListForTest().size()) << "behind the gate nothing changes";
    m_pacing.queueLen = 0;
    Step(p);
    // Five kept, the oldest of them opened; playing starts at a key frame.
    ASSERT_EQ(4u, p.PlayListForTest().size());
    EXPECT_EQ("n3", p.PlayListForTest().front().name);
    EXPECT_EQ(2000u, m_pacing.stamps.front());
}

TEST_F(WsLivePacingTest, PauseSliceReportsThePublishStateAndNoBuffering) {
    CHttpPlayer& p = Player();
    p.QueueSliceForTest("a.flv", VideoSlice("s0.flv", 0), true);
    for (int i = 0; i < 40; ++i)
        Step(p);
    EXPECT_EQ("OnPublish 1|OnPublish 0", m_pacing.Joined());
    p.QueueSliceForTest("b.flv", VideoSlice("s1.flv", 1000));
    Step(p);
    EXPECT_EQ("OnPublish 1|OnPublish 0|OnPublish 1", m_pacing.Joined());
    for (int i = 0; i < 40; ++i)
        Step(p);
    EXPECT_EQ("OnPublish 1|OnPublish 0|OnPublish 1|OnBuffer 1", m_pacing.Joined())
        << "starved after a normal slice";
}

// Starved while both media are wanted: buffering; the viewer then closes
// audio and video: nothing is awaited any more, buffering is withdrawn, and
// a starved list with both closed reports none.
TEST_F(WsLivePacingTest, BothMediaClosedWithdrawsBuffering) {
    CHttpPlayer& p = Player();
    p.QueueSliceForTest("a.flv", VideoSlice("s0.flv", 0));
    for (int i = 0; i < 60; ++i)
        Step(p);
    ASSERT_EQ("OnPublish 1|OnBuffer 1", m_pacing.Joined());
    ASSERT_EQ(0, p.CloseAudio(TRUE));
    ASSERT_EQ(0, p.CloseVideo(TRUE));
    Step(p);
    EXPECT_EQ("OnPublish 1|OnBuffer 1|OnBuffer 0", m_pacing.Joined());
    for (int i = 0; i < 20; ++i)
        Step(p);
    EXPECT_EQ("OnPublish 1|OnBuffer 1|OnBuffer 0", m_pacing.Joined());
}

TEST_F(WsLivePacingTest, SliceThatCannotBeOpenedIsDroppedAtOnce) {
    CHttpPlayer& p = Player();
    p.QueueSliceForTest("bad.flv", "not an flv file at all");
    p.QueueSliceForTest("a.flv", VideoSlice("s0.flv", 0));
    Step(p);
    EXPECT_EQ(1u, p.PlayListForTest().size());
    Step(p);
    EXPECT_TRUE(p.PlayListForTest().empty());
    EXPECT_FALSE(m_pacing.stamps.empty());
}

TEST_F(WsLivePacingTest, NormalEndWaitsForAnnouncedSlicesAtMostTenSeconds) {
    // Slices announced with the close, on a port nobody listens on: their
    // download cannot end while the clock stands.
    CHttpPlayer& p = MakePlayer(static_cast<DWORD>(qvtest::FreeLoopbackPort()));
    p.SetSinkForTest(&m_pacing);
    p.SetStreamUrlForTest("/live/abc/s.flv");
    ASSERT_EQ(0, p.SpliceUrlPrefix());
    p.QueueSliceForTest("a.flv", VideoSlice("s0.flv", 0));
    wstest::Feed(p, wstest::RecordFiles({"b.flv:1000:0", "c.flv:1000:0:close"}));
    ASSERT_TRUE(p.LeaveNormalForTest());
    ASSERT_EQ(2u, p.DownloadListForTest().size());
    for (int i = 0; i < 40; ++i) {
        livetest::AdvanceMs(40);
        p.OnTimer(nullptr);
        p.OnPlayTimer();
    }
    EXPECT_TRUE(p.PlayListForTest().empty());
    EXPECT_EQ(0u, Count("OnLeave 4")) << "b and c are still coming";
    livetest::AdvanceMs(8000);
    p.OnTimer(nullptr);
    EXPECT_EQ(0u, Count("OnLeave 4"));
    livetest::AdvanceMs(400);
    p.OnTimer(nullptr);
    EXPECT_EQ(1u, Count("OnLeave 4"));
    EXPECT_EQ(CHttpPlayer::PS_FINISHED, p.PlayStatusForTest());
    EXPECT_TRUE(m_host.Has("SetUserStatus 0")) << "left";

    // A repeated record with "close" sets the end too; nothing left: at once.
    m_pacing.events.clear();
    CHttpPlayer& q = MakePlayer();
    q.SetSinkForTest(&m_pacing);
    wstest::Feed(q, wstest::RecordFiles({"x.flv:1000:0"}));
    wstest::Feed(q, wstest::RecordFiles({"x.flv:1000:0:close"}));
    ASSERT_TRUE(q.LeaveNormalForTest());
    q.OnTimer(nullptr);
    EXPECT_EQ("OnLeave 4", m_pacing.Joined());
}

} // namespace ws_live_player_pacing_test
