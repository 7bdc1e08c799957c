// The HLS live player's playlist poll and segment queue against nginx
// serving a folder the test rewrites: what is fetched, once and in order
// (nginx's access log), the poll interval, stream and CDN line switches,
// pause and resume, and a name the request refuses.
#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>

#include "core/base/result_codes.h"
#include "core/hls/hls_live_test_util.h"
#include "testing/nginx_peer.h"

namespace hls_live_player_stream_test {

using qvmediatest::Shell;

constexpr int kSegments = 16;

class HlsLiveStreamTest : public hlstest::HlsPlayerFixture {
protected:
    static void SetUpTestSuite() {
        if (!qvmediatest::HaveFfmpeg())
            return;
        s_dir = qvtest::MakeTempDir("hls_live_stream");
        s_ok = Shell("ffmpeg -v error -y " + hlstest::Inputs(kSegments * 0.5) + hlstest::kEncode +
                     "-force_key_frames 'expr:gte(t,n_forced*0.5)' -f hls -hls_time 0.5 -hls_list_size 0 "
                     "-hls_segment_filename " +
                     s_dir + "/s%d.ts " + s_dir + "/all.m3u8");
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
        ASSERT_TRUE(StartNginx(m_nginx));
    }
    bool StartNginx(qvtest::NginxPeer& nginx, const std::string& extra = "") {
        if (!nginx.Start("access_log " + nginx.Dir() + "/access.log; " + extra))
            return false;
        return Shell("mkdir -p '" + nginx.Root() + "/live' '" + nginx.Root() + "/audio' && cp " + s_dir +
                     "/s*.ts '" + nginx.Root() + "/live/' && cp " + s_dir + "/s*.ts '" + nginx.Root() +
                     "/audio/'");
    }
    // A playlist of segments [first, first + count) in `folder`.
    static std::string Playlist(int first, int count, int target = 1, bool sequence = true) {
        std::string t = "#EXTM3U\n#EXT-X-VERSION:3\n";
        if (target >= 0)
            t += "#EXT-X-TARGETDURATION:" + std::to_string(target) + "\n";
        if (sequence)
            t += "#EXT-X-MEDIA-SEQUENCE:" + std::to_string(first) + "\n";
        for (int i = first; i < first + count; ++i)
            t += "#EXTINF:0.5,\ns" + std::to_string(i) + ".ts\n";
        return t;
    }
    void Serve(qvtest::NginxPeer& nginx, const std::string& path, const std::string& text) {
        qvmediatest::WriteFile(nginx.Root() + path + ".tmp", text);
        ASSERT_EQ(0, std::rename((nginx.Root() + path + ".tmp").c_str(), (nginx.Root() + path).c_str()));
    }
    // The segment paths nginx was asked for, in order.
    static std::vector<std::string> Fetched(qvtest::NginxPeer& nginx, const std::string& what = ".ts") {
        std::vector<std::string> out;
        std::ifstream log(nginx.Dir() + "/access.log");
        std::string line;
        while (std::getline(log, line)) {
            const size_t get = line.find("\"GET ");
            if (get == std::string::npos)
                continue;
            const size_t end = line.find(' ', get + 5);
            std::string path = line.substr(get + 5, end - get - 5);
            if (path.find(what) != std::string::npos)
                out.push_back(path.substr(0, path.find('?')));
        }
        return out;
    }
    static std::vector<std::string> Names(const std::string& folder, int first, int count) {
        std::vector<std::string> out;
        for (int i = first; i < first + count; ++i)
            out.push_back("/" + folder + "/s" + std::to_string(i) + ".ts");
        return out;
    }
    size_t Polls() { return Fetched(m_nginx, ".m3u8").size(); }
    CHlsLivePlayer& Play(IRtmpPlayer::RateValue rate = IRtmpPlayer::RATE_NORMAL) {
        CHlsLivePlayer& p = MakePlayer(PortWord(m_nginx), VIDEO_RAW_RGB24, AUDIO_16K_MONO, rate);
        p.StartPlayingForTest(77, {"/live/a.m3u8", "/audio/a.m3u8", ""});
        return p;
    }
    static DWORD PortWord(qvtest::NginxPeer& nginx) {
        const std::string url = nginx.Url("/");
        return static_cast<DWORD>(std::stoi(url.substr(url.rfind(':') + 1)));
    }

    qvtest::NginxPeer m_nginx;
    static std::string s_dir;
    static bool s_ok;
};
std::string HlsLiveStreamTest::s_dir;
bool HlsLiveStreamTest::s_ok = false;

// A list of 14 names polled again and again fetches each segment once and in
// order; then a CRLF list without a final line feed, two segments further
// on, adds only its two new names. With the media sequence and without it.
TEST_F(HlsLiveStreamTest, EachSegmentFetchedOnceInOrder) {
    for (bool sequence : {true, false}) {
        SCOPED_TRACE(sequence ? "with media sequence" : "names only");
        qvtest::NginxPeer nginx;
        ASSERT_TRUE(StartNginx(nginx));
        Serve(nginx, "/live/a.m3u8", Playlist(0, 14, 1, sequence));
        CHlsLivePlayer& p = MakePlayer(PortWord(nginx));
        p.StartPlayingForTest(77, {"/live/a.m3u8", "", ""});
        ASSERT_TRUE(Pump([&] { return m_sink.With([](auto& s) { return s.sliceEnds.size(); }) == 14; }));
        const size_t polls = Fetched(nginx, ".m3u8").size();
        ASSERT_TRUE(Pump([&] { return Fetched(nginx, ".m3u8").size() >= polls + 2; }));
        EXPECT_EQ(Names("live", 0, 14), Fetched(nginx));

        std::string crlf = Playlist(2, 14, 1, sequence);
        crlf.pop_back(); // no final line feed
        Serve(nginx, "/live/a.m3u8", crlf);
        ASSERT_TRUE(Shell("sed -i 's/$/\\r/' '" + nginx.Root() + "/live/a.m3u8' && truncate -s -1 '" +
                          nginx.Root() + "/live/a.m3u8'"));
        ASSERT_TRUE(Pump([&] { return m_sink.With([](auto& s) { return s.sliceEnds.size(); }) == 16; }));
        const size_t again = Fetched(nginx, ".m3u8").size();
        ASSERT_TRUE(Pump([&] { return Fetched(nginx, ".m3u8").size() >= again + 2; }));
        EXPECT_EQ(Names("live", 0, 16), Fetched(nginx));
        m_player.reset();
        m_sink.With([](auto& s) {
            s.sliceEnds.clear();
            return 0;
        });
    }
}

// Media sequence numbers at the top of their range: a window ending at
// 2^64-1 is fetched once however often it is polled, and a later window
// numbered past the top adds only its new names.
TEST_F(HlsLiveStreamTest, SequenceAtTheTopOfItsRangeFetchesEachSegmentOnce) {
    const auto numbered = [](uint64_t number, int first, int count) {
        std::string text = Playlist(first, count);
        const std::string tag = "#EXT-X-MEDIA-SEQUENCE:" + std::to_string(first);
        return text.replace(text.find(tag), tag.size(), "#EXT-X-MEDIA-SEQUENCE:" + std::to_string(number));
    };
    const auto slices = [&] { return m_sink.With([](auto& s) { return s.sliceEnds.size(); }); };
    const uint64_t top = std::numeric_limits<uint64_t>::max();
    Serve(m_nginx, "/live/a.m3u8", numbered(top - 3, 0, 4)); // ends at 2^64-1
    Play();
    ASSERT_TRUE(Pump([&] { return slices() == 4; }));
    const size_t polls = Polls();
    ASSERT_TRUE(Pump([&] { return Polls() >= polls + 3; }));
    EXPECT_EQ(Names("live", 0, 4), Fetched(m_nginx));

    Serve(m_nginx, "/live/a.m3u8", numbered(top - 1, 2, 4)); // runs past it
    ASSERT_TRUE(Pump([&] { return slices() == 6; }));
    const size_t again = Polls();
    ASSERT_TRUE(Pump([&] { return Polls() >= again + 3; }));
    EXPECT_EQ(Names("live", 0, 6), Fetched(m_nginx));
}

TEST_F(HlsLiveStreamTest, TargetDurationSetsTheNextPoll) {
    struct Case {
        int target; // -1: no tag
        DWORD targetMs;
        DWORD pollMs;
    };
    for (const Case c : {Case{-1, 1000, 125}, Case{0, 1000, 125}, Case{10, 10000, 1250}}) {
        SCOPED_TRACE(c.target);
        Serve(m_nginx, "/live/a.m3u8", Playlist(0, 1, c.target));
        CHlsLivePlayer& p = Play();
        ASSERT_TRUE(Pump([&] { return p.NextPollMsForTest() != 0; }));
        EXPECT_EQ(c.targetMs, p.TargetDurationForTest());
        EXPECT_EQ(c.pollMs, p.NextPollMsForTest());
        m_player.reset();
    }
}

TEST_F(HlsLiveStreamTest, SwitchKeepsTheNewStreamsLastTwoNames) {
    Serve(m_nginx, "/live/a.m3u8", Playlist(0, 3));
    Serve(m_nginx, "/audio/a.m3u8", Playlist(5, 5));
    CHlsLivePlayer& p = Play();
    ASSERT_TRUE(Pump([&] { return m_sink.With([](auto& s) { return s.sliceEnds.size(); }) == 3; }));
    EXPECT_EQ(0, p.SwitchRate(IRtmpPlayer::RATE_NORMAL));                   // already there: nothing changes
    EXPECT_EQ(RV_ERROR_FAILURE, p.SwitchRate(IRtmpPlayer::RATE_LOW_VIDEO)); // no low-video stream
    EXPECT_EQ(RV_ERROR_FAILURE, p.SwitchRate(static_cast<IRtmpPlayer::RateValue>(7)));
    EXPECT_EQ("/live/", p.UrlPrefixForTest().substr(p.UrlPrefixForTest().size() - 6));
    ASSERT_EQ(0, p.SwitchRate(IRtmpPlayer::RATE_AUDIO_ONLY));
    EXPECT_TRUE(p.SwitchingForTest());
    ASSERT_TRUE(Pump([&] { return m_sink.With([](auto& s) { return s.sliceEnds.size(); }) == 5; }));
    ASSERT_TRUE(Pump([&] { return Fetched(m_nginx, "/audio/a.m3u8").size() >= 3; }));
    std::vector<std::string> expected = Names("live", 0, 3);
    for (const std::string& n : Names("audio", 8, 2))
        expected.push_back(n);
    EXPECT_EQ(expected, Fetched(m_nginx));
    EXPECT_FALSE(p.SwitchingForTest());

    // Without an audio-only stream the switch is refused and the stream plays on.
    m_player.reset();
    CHlsLivePlayer& q = MakePlayer(PortWord(m_nginx));
    q.StartPlayingForTest(77, {"/live/a.m3u8", "", ""});
    EXPECT_EQ(RV_ERROR_FAILURE, q.SwitchRate(IRtmpPlayer::RATE_AUDIO_ONLY));
    EXPECT_FALSE(q.SwitchingForTest());
}

TEST_F(HlsLiveStreamTest, PauseTrimsTheQueueAndResumeFetchesItsHead) {
    Serve(m_nginx, "/live/a.m3u8", Playlist(0, 1));
    CHlsLivePlayer& p = Play();
    ASSERT_TRUE(Pump([&] { return m_sink.With([](auto& s) { return s.sliceEnds.size(); }) == 1; }));
    ASSERT_EQ(0, p.Pause());
    EXPECT_TRUE(p.IsPause());
    Serve(m_nginx, "/live/a.m3u8", Playlist(0, 6));
    ASSERT_TRUE(Pump([&] { return p.QueuedForTest() == 2; }));
    const size_t polls = Polls();
    ASSERT_TRUE(Pump([&] { return Polls() >= polls + 2; }));
    EXPECT_EQ(2u, p.QueuedForTest());
    EXPECT_EQ(1u, m_sink.With([](auto& s) { return s.sliceStarts.size(); }));
    ASSERT_EQ(0, p.Resume());
    EXPECT_EQ(2u, m_sink.With([](auto& s) { return s.sliceStarts.size(); }));
    ASSERT_TRUE(Pump([&] { return m_sink.With([](auto& s) { return s.sliceEnds.size(); }) == 3; }));
    std::vector<std::string> expected = Names("live", 0, 1);
    for (const std::string& n : Names("live", 4, 2))
        expected.push_back(n);
    EXPECT_EQ(expected, Fetched(m_nginx));
    EXPECT_EQ(3u, m_sink.With([](auto& s) { return s.sliceStarts.size(); }));
}

TEST_F(HlsLiveStreamTest, RefusedNameIsSkippedAndPollingGoesOn) {
    Serve(m_nginx, "/live/a.m3u8",
          "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:0.5,\nbad name.ts\n"
          "#EXTINF:0.5,\ns1.ts\n#EXTINF:0.5,\nhttp://127.0.0.1:1/s2.ts\n");
    Play();
    ASSERT_TRUE(Pump([&] { return m_sink.With([](auto& s) { return s.sliceEnds.size(); }) == 1; }));
    EXPECT_EQ(Names("live", 1, 1), Fetched(m_nginx));
    const size_t polls = Polls();
    Serve(m_nginx, "/live/a.m3u8", Playlist(1, 3));
    ASSERT_TRUE(Pump([&] { return m_sink.With([](auto& s) { return s.sliceEnds.size(); }) == 3; }));
    EXPECT_GE(Polls(), polls + 1);
    EXPECT_EQ(Names("live", 1, 3), Fetched(m_nginx));
}

// A playlist address the request refuses at once: polled again 3 s later.
TEST_F(HlsLiveStreamTest, RefusedPlaylistIsPolledAgainAfterThreeSeconds) {
    livetest::StartFakeClock();
    CHlsLivePlayer& p = MakePlayer(PortWord(m_nginx));
    p.StartPlayingForTest(77, {"/li ve/a.m3u8", "", ""});
    ASSERT_TRUE(Pump([&] { return p.PlaylistRequestsForTest() == 1; }));
    EXPECT_EQ(3000u, p.NextPollMsForTest());
    livetest::AdvanceMs(2999);
    Pump([] { return false; }, 50);
    EXPECT_EQ(1, p.PlaylistRequestsForTest());
    livetest::AdvanceMs(1);
    ASSERT_TRUE(Pump([&] { return p.PlaylistRequestsForTest() == 2; }));
    EXPECT_EQ(1u, m_sink.Count("OnPublish 1"));
    m_player.reset();
    Pump([] { return false; }, 20);
    livetest::StopFakeClock();
}

// After the server's close the session ends with OnLeave(4) only once every
// queued segment was fetched and handed out; a stream whose media is not
// taken ends 10 s later all the same.
TEST_F(HlsLiveStreamTest, ServerCloseEndsOnceEverythingQueuedWasPlayed) {
    Serve(m_nginx, "/live/a.m3u8", Playlist(0, 3));
    CHlsLivePlayer& p = Play();
    // The close comes while the playlist's three segments are queued.
    ASSERT_TRUE(Pump([&] { return m_sink.With([](auto& s) { return s.sliceStarts.size(); }) == 1; }));
    p.SetServerCloseForTest();
    ASSERT_TRUE(Pump([&] { return m_sink.Has("OnLeave 4"); }));
    EXPECT_EQ(Names("live", 0, 3), Fetched(m_nginx));
    // The last audio handed out lies in the last segment (from 1 s on).
    const DWORD last = m_sink.With([](auto& s) { return s.audioStamps.empty() ? 0u : s.audioStamps.back(); });
    const DWORD first =
        m_sink.With([](auto& s) { return s.audioStamps.empty() ? 0u : s.audioStamps.front(); });
    EXPECT_GE(last - first, 1000u);
    EXPECT_EQ(CHlsLivePlayer::PS_FINISHED, p.PlayStatusForTest());
    m_player.reset();

    livetest::StartFakeClock();
    m_sink.Hold(true); // the application takes nothing: audio stays queued
    CHlsLivePlayer& q = Play();
    ASSERT_TRUE(Pump([&] { return m_sink.With([](auto& s) { return s.sliceStarts.size(); }) == 4; }));
    q.SetServerCloseForTest();
    ASSERT_TRUE(Pump([&] { return m_sink.With([](auto& s) { return s.sliceEnds.size(); }) == 6; }));
    for (int i = 0; i < 19; ++i) {
        livetest::AdvanceMs(500);
        Pump([] { return false; }, 10);
    }
    EXPECT_EQ(1u, m_sink.Count("OnLeave 4"));
    for (int i = 0; i < 3 && m_sink.Count("OnLeave 4") == 1; ++i) {
        livetest::AdvanceMs(500);
        Pump([] { return false; }, 10);
    }
    EXPECT_EQ(2u, m_sink.Count("OnLeave 4"));
    m_player.reset();
    Pump([] { return false; }, 20);
    livetest::StopFakeClock();
}

// A segment crawling from the first CDN line is abandoned at the change to
// the second and fetched again there; a fast one is kept.
TEST_F(HlsLiveStreamTest, SlowSegmentIsFetchedAgainOverTheNewLine) {
    qvtest::NginxPeer slow;
    ASSERT_TRUE(StartNginx(slow, "limit_rate 1k;"));
    ASSERT_TRUE(Shell("mkdir -p '" + slow.Root() + "/top' '" + m_nginx.Root() + "/top' && cp -r '" +
                      slow.Root() + "/live' '" + slow.Root() + "/top/' && cp -r '" + m_nginx.Root() +
                      "/live' '" + m_nginx.Root() + "/top/'"));
    Serve(slow, "/top/live/a.m3u8", Playlist(0, 1, 10));
    Serve(m_nginx, "/top/live/a.m3u8", Playlist(0, 1, 10));
    CHlsLivePlayer& p = MakePlayer();
    p.SetCdnInfo("cdn1", slow.Url(""), m_nginx.Url("/"));
    p.StartPlayingForTest(77, {"/live/a.m3u8", "", ""});
    ASSERT_TRUE(Pump([&] { return m_sink.With([](auto& s) { return s.sliceStarts.size(); }) == 1; }));
    // Past 2 s into a download at 1 kB/s of a segment of tens of kB, due in 10 s.
    std::this_thread::sleep_for(std::chrono::milliseconds(2300));
    ASSERT_EQ(0, p.SetCdnLine("cdn2"));
    ASSERT_TRUE(Pump([&] { return m_sink.With([](auto& s) { return s.sliceEnds.size(); }) == 1; }));
    EXPECT_EQ(Names("top/live", 0, 1), Fetched(m_nginx));
    EXPECT_EQ(2u, m_sink.With([](auto& s) { return s.sliceStarts.size(); }));
    EXPECT_EQ(0, p.SetCdnLine("cdn1")); // a finished download is kept
    ASSERT_TRUE(Pump([&] { return Fetched(slow, ".m3u8").size() >= 2; }));
    EXPECT_EQ(1u, m_sink.With([](auto& s) { return s.sliceEnds.size(); }));
}

} // namespace hls_live_player_stream_test
