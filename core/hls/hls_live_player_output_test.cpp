// The HLS live player's output: AAC decoded just in time for the
// application's queue, pictures decoded on the decode thread equal to
// ffmpeg's, raw H.264 equal to ffmpeg's Annex B, the key-frame gate, the
// buffering check and the switch wait with the injected clock, and leaving
// with every thread busy.
#include <algorithm>
#include <sstream>
#include <thread>

#include "core/base/result_codes.h"
#include "core/base/util/util_api.h"
#include "core/hls/hls_live_test_util.h"
#include "testing/nginx_peer.h"

namespace hls_live_player_output_test {

using qvmediatest::Capture;
using qvmediatest::ReadFile;
using qvmediatest::Shell;

class HlsLiveOutputTest : public hlstest::HlsPlayerFixture {
protected:
    static void SetUpTestSuite() {
        if (!qvmediatest::HaveFfmpeg())
            return;
        s_dir = qvtest::MakeTempDir("hls_live_output");
        s_ok = Shell("ffmpeg -v error -y " + hlstest::Inputs(2) + hlstest::kEncode + "-f mpegts " + s_dir +
                     "/av.ts") &&
               Shell("ffmpeg -v error -y " + hlstest::Inputs(2) + hlstest::kEncode + "-an -f mpegts " +
                     s_dir + "/v.ts");
    }
    static void TearDownTestSuite() {
        if (!s_dir.empty())
            qvtest::RemoveTree(s_dir);
    }
    void SetUp() override {
        hlstest::HlsPlayerFixture::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(s_ok) << "fixtures were not made";
    }
    void TearDown() override {
        // The player goes while the injected clock still runs: what it
        // releases is deleted from timers due on that clock.
        m_player.reset();
        Pump([] { return false; }, 20);
        livetest::StopFakeClock();
        hlstest::HlsPlayerFixture::TearDown();
    }
    // Starts the output threads on addresses nobody serves: only what the
    // test puts into the tag lists plays.
    CHlsLivePlayer& Start(VideoRawType raw = VIDEO_RAW_RGB24) {
        CHlsLivePlayer& p = MakePlayer(1, raw);
        p.StartPlayingForTest(5, {"/nowhere/a.m3u8", "/nowhere/b.m3u8", ""});
        return p;
    }
    size_t Pictures() {
        return m_sink.With([](auto& s) { return s.pictures.size(); });
    }

    static std::string s_dir;
    static bool s_ok;
};
std::string HlsLiveOutputTest::s_dir;
bool HlsLiveOutputTest::s_ok = false;

TEST_F(HlsLiveOutputTest, AudioTopsTheApplicationQueueUpToTenBlocks) {
    CHlsLivePlayer& p = Start();
    m_sink.Hold(true);
    ASSERT_EQ(0, p.M3U8Parser(ReadFile(s_dir + "/av.ts")));
    ASSERT_TRUE(Pump([&] { return m_sink.With([](auto& s) { return s.audioBlocks.size(); }) == 10; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(10u, m_sink.With([](auto& s) { return s.audioBlocks.size(); }));
    m_sink.Hold(false);
    ASSERT_TRUE(Pump([&] { return m_sink.With([](auto& s) { return s.audioBlocks.size(); }) > 20; }));
    m_sink.With([](auto& s) {
        EXPECT_LE(s.maxQueued, 10u);
        // 16 kHz mono: 1024 samples at 44.1 kHz are 371.5 samples, 743 bytes
        // on average (the resampler keeps a few back at the start).
        double total = 0;
        for (DWORD bytes : s.audioBlocks)
            total += bytes;
        EXPECT_NEAR(743.0, total / s.audioBlocks.size(), 5.0);
        for (size_t i = 1; i < s.audioStamps.size(); ++i)
            EXPECT_GE(s.audioStamps[i], s.audioStamps[i - 1]);
        return 0;
    });
    // A frame the decoder cannot read gives no empty block.
    const size_t before = m_sink.With([](auto& s) { return s.audioBlocks.size(); });
    CHlsLivePlayer::TagList garbage;
    std::string frame("\xFF\xF1\x50\x80\x04\x1F\xFC", 7);
    frame.append(25, '\x5A');
    CDataPackage body(static_cast<DWORD>(frame.size()), frame.data(), CDataPackage::DONT_DELETE,
                      static_cast<DWORD>(frame.size()));
    garbage.push_back(CSmartPointer<CTsTag>(new CTsTag(TS_TAG_AUDIO_AAC, 9000000, 2089, body)));
    p.TakeAudioTagsForTest();
    p.PutAudioTagsForTest(std::move(garbage));
    ASSERT_TRUE(Pump([&] { return p.AudioTagsForTest() == 0; }));
    Pump([] { return false; }, 200);
    m_sink.With([&](auto& s) {
        for (size_t i = before; i < s.audioBlocks.size(); ++i)
            EXPECT_GT(s.audioBlocks[i], 0u);
        return 0;
    });
}

TEST_F(HlsLiveOutputTest, DecodedPicturesEqualFfmpegs) {
    const std::string path = s_dir + "/v.ts";
    std::vector<std::string> expected;
    std::istringstream lines(Capture("ffmpeg -v error -i '" + path + "' -pix_fmt yuv420p -f framemd5 -"));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        expected.push_back(line.substr(line.rfind(' ') + 1));
    }
    ASSERT_EQ(50u, expected.size());
    CHlsLivePlayer& p = Start(static_cast<VideoRawType>(3)); // I420, ffmpeg's yuv420p
    ASSERT_EQ(0, p.M3U8Parser(ReadFile(path)));
    ASSERT_TRUE(Pump([&] { return Pictures() >= expected.size() - 1; }));
    Pump([] { return false; }, 300);
    m_sink.With([&](auto& s) {
        ASSERT_LE(s.pictures.size(), expected.size());
        for (size_t i = 0; i < s.pictures.size(); ++i) {
            std::string md5;
            CUtilAPI::HexMD5(s.pictures[i].data(), static_cast<DWORD>(s.pictures[i].size()), md5);
            EXPECT_EQ(expected[i], md5) << i;
            EXPECT_EQ("160x120", s.pictureSizes[i]) << i;
        }
    });
    EXPECT_TRUE(m_sink.Has("OnVideoBegin"));
}

TEST_F(HlsLiveOutputTest, RawModeGivesFfmpegsAnnexBWithTheAnnouncedSize) {
    const std::string path = s_dir + "/v.ts";
    const std::string annexB = s_dir + "/v.h264";
    ASSERT_TRUE(Shell("ffmpeg -v error -y -i '" + path + "' -c:v copy -bsf:v h264_mp4toannexb -f h264 '" +
                      annexB + "'"));
    auto slicesAndSets = [](const std::string& stream) {
        std::vector<std::string> out;
        for (const std::string& nal : qvmediatest::SplitAnnexB(stream)) {
            const int type = nal[0] & 0x1F;
            if (type == 1 || type == 5 || type == 7 || type == 8)
                out.push_back(nal);
        }
        return out;
    };
    const std::vector<std::string> expected = slicesAndSets(ReadFile(annexB));
    CHlsLivePlayer& p = Start(VIDEO_RAW_H264);
    p.PipelineForTest().SetMetaWidth(160);
    p.PipelineForTest().SetMetaHeight(120);
    ASSERT_EQ(0, p.M3U8Parser(ReadFile(path)));
    ASSERT_TRUE(Pump([&] { return Pictures() == 50; }));
    std::string all;
    m_sink.With([&](auto& s) {
        for (size_t i = 0; i < s.pictures.size(); ++i) {
            all += s.pictures[i];
            EXPECT_EQ("160x120", s.pictureSizes[i]);
        }
        return 0;
    });
    EXPECT_EQ(expected, slicesAndSets(all));
}

TEST_F(HlsLiveOutputTest, InterFramesBeforeTheFirstKeyFrameAreDropped) {
    CHlsLivePlayer& p = Start();
    p.StopThread();
    ASSERT_EQ(0, p.M3U8Parser(ReadFile(s_dir + "/v.ts")));
    CHlsLivePlayer::TagList tags = p.TakeVideoTagsForTest();
    auto idr =
        std::find_if(tags.begin(), tags.end(), [](const CSmartPointer<CTsTag>& t) { return t->m_type == 5; });
    ASSERT_NE(idr, tags.end());
    tags.erase(idr); // the first group now opens with its 24 inter frames
    p.PutVideoTagsForTest(std::move(tags));
    p.StartThread();
    ASSERT_TRUE(Pump([&] { return Pictures() >= 24; }));
    Pump([] { return false; }, 500);
    EXPECT_LE(Pictures(), 25u); // the second group only
    EXPECT_EQ(1u, m_sink.Count("OnVideoBegin"));
}

TEST_F(HlsLiveOutputTest, BufferingFollowsTheTagsAndTheSwitchWait) {
    livetest::StartFakeClock();
    CHlsLivePlayer& p = Start();
    EXPECT_EQ(0, p.CheckAudioCanPlay());
    EXPECT_EQ(0, p.CheckAudioCanPlay());
    EXPECT_EQ(1u, m_sink.Count("OnBuffer 1"));
    m_sink.Hold(true);
    ASSERT_EQ(0, p.M3U8Parser(ReadFile(s_dir + "/av.ts")));
    EXPECT_EQ(1, p.CheckAudioCanPlay());
    EXPECT_EQ(1u, m_sink.Count("OnBuffer 0"));

    // A switch that does not end reports buffering after its 10 s wait.
    ASSERT_EQ(0, p.SwitchRate(IRtmpPlayer::RATE_AUDIO_ONLY));
    EXPECT_EQ(0, p.CheckAudioCanPlay());
    livetest::AdvanceMs(10000);
    EXPECT_EQ(0, p.CheckAudioCanPlay());
    EXPECT_EQ(1u, m_sink.Count("OnBuffer 1"));
    livetest::AdvanceMs(1);
    EXPECT_EQ(0, p.CheckAudioCanPlay());
    EXPECT_EQ(2u, m_sink.Count("OnBuffer 1"));
    EXPECT_TRUE(p.BufferingForTest());
}

// Every empty playlist of the new stream gives the switch 5 s more, up to 30 s.
TEST_F(HlsLiveOutputTest, EmptyPlaylistsLengthenTheSwitchWaitUpToThirtySeconds) {
    qvtest::NginxPeer nginx;
    ASSERT_TRUE(nginx.Start(""));
    ASSERT_TRUE(Shell("mkdir -p '" + nginx.Root() + "/live'"));
    qvmediatest::WriteFile(nginx.Root() + "/live/b.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n");
    const std::string url = nginx.Url("/");
    livetest::StartFakeClock();
    CHlsLivePlayer& p = MakePlayer(static_cast<DWORD>(std::stoi(url.substr(url.rfind(':') + 1))));
    p.StartPlayingForTest(5, {"/live/a.m3u8", "/live/b.m3u8", ""});
    ASSERT_EQ(0, p.SwitchRate(IRtmpPlayer::RATE_AUDIO_ONLY));
    EXPECT_EQ(0, p.CheckAudioCanPlay()); // the wait starts: 10 s
    DWORD advanced = 0;
    while (p.SwitchWaitForTest() < 35000) {
        const DWORD before = p.SwitchWaitForTest();
        livetest::AdvanceMs(125);
        advanced += 125;
        ASSERT_TRUE(Pump([&] { return p.SwitchWaitForTest() != before; }));
        EXPECT_EQ(before + 5000, p.SwitchWaitForTest());
    }
    livetest::AdvanceMs(30000 - advanced);
    EXPECT_EQ(0, p.CheckAudioCanPlay());
    EXPECT_EQ(0u, m_sink.Count("OnBuffer 1"));
    livetest::AdvanceMs(1);
    EXPECT_EQ(0, p.CheckAudioCanPlay());
    EXPECT_EQ(1u, m_sink.Count("OnBuffer 1"));
}

// Pictures decoded while the main task thread was not pumped wait in its
// queue; the player is destroyed with its output and decode threads busy,
// and the waiting pictures are deleted unshown.
TEST_F(HlsLiveOutputTest, DestroyingWhileEveryThreadIsBusy) {
    CHlsLivePlayer& p = Start();
    ASSERT_EQ(0, p.M3U8Parser(ReadFile(s_dir + "/av.ts")));
    ASSERT_EQ(0, p.M3U8Parser(ReadFile(s_dir + "/v.ts")));
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_GT(m_sink.With([](auto& s) { return s.audioBlocks.size(); }), 0u);
    m_player.reset();
    Pump([] { return false; }, 300);
    EXPECT_EQ(0u, Pictures());
    EXPECT_EQ(livetest::CRecordingHost().calls.size(), 0u);
}

} // namespace hls_live_player_output_test
