// The recorded-session player end to end through the core's entry points
// (InitOfflinePlayEnv, CreateOnlinePlayer, Play, pumped by OPHeartBeat): one
// ffmpeg-made recording served by nginx as on-demand FLV and as HLS, played
// at 1x (PCM against ffmpeg's decode), at 2x (length and pitch against
// atempo) and with seeks (the first picture against ffmpeg's frame). The
// pacing clock is stepped by the test, the fetches run in real time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <set>
#include <thread>

#include "core/api/live_entry_points.h"
#include "core/base/time_value.h"
#include "core/record/download/remote_playback.h"
#include "core/vod/vod_test_util.h"
#include "testing/nginx_peer.h"
#include "testing/recording_fixtures.h"
#include "testing/thread_test_util.h"

namespace {

using namespace vodtest;

std::atomic<int64_t> g_e2eClockUsec{3000000000};
int64_t E2eClock() {
    return g_e2eClockUsec.load();
}

std::vector<int16_t> Samples(const std::string& bytes) {
    std::vector<int16_t> s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

// The best normalised correlation of b against a over lags up to maxLag.
double BestCorrelation(const std::vector<int16_t>& a, const std::vector<int16_t>& b, int maxLag) {
    double best = -1;
    const size_t n = std::min(a.size(), b.size());
    for (int lag = -maxLag; lag <= maxLag; lag += 1) {
        double ab = 0, aa = 0, bb = 0;
        for (size_t i = 4000; i + 4000 < n; i += 3) {
            const long j = static_cast<long>(i) + lag;
            if (j < 0 || static_cast<size_t>(j) >= b.size())
                continue;
            ab += static_cast<double>(a[i]) * b[static_cast<size_t>(j)];
            aa += static_cast<double>(a[i]) * a[i];
            bb += static_cast<double>(b[static_cast<size_t>(j)]) * b[static_cast<size_t>(j)];
        }
        if (aa > 0 && bb > 0)
            best = std::max(best, ab / std::sqrt(aa * bb));
    }
    return best;
}

double CrossingsPerSecond(const std::vector<int16_t>& s, int rate) {
    int n = 0;
    const size_t from = s.size() / 10, to = s.size() - s.size() / 10;
    for (size_t i = from + 1; i < to; ++i)
        n += (s[i - 1] < 0) != (s[i] < 0);
    return n * static_cast<double>(rate) / static_cast<double>(to - from);
}

class OfflinePlayEndToEndTest : public ThreadManagerFixture, public ::testing::WithParamInterface<bool> {
protected:
    static void SetUpTestSuite() {
        s_dir = new std::string(qvtest::MakeTempDir("qv-vode2e"));
        const std::string flv = *s_dir + "/main.flv";
        s_ok =
            qvtest::recording::MakeAvFlv(flv, 8) &&
            qvmediatest::Shell("ffmpeg -v error -y -i '" + flv + "' -vn -ac 1 -ar 16000 -f s16le '" + *s_dir +
                               "/ref.pcm'") &&
            qvmediatest::Shell("ffmpeg -v error -y -i '" + flv +
                               "' -vn -ac 1 -ar 16000 -af atempo=2.0 -f s16le '" + *s_dir + "/ref2.pcm'") &&
            qvmediatest::Shell("ffmpeg -v error -y -threads 1 -i '" + flv +
                               "' -fps_mode passthrough -sws_flags bicubic -pix_fmt rgb24 -f rawvideo '" +
                               *s_dir + "/ref.rgb'") &&
            qvtest::recording::MakeHlsFromFlv(flv, *s_dir + "/hls") &&
            qvmediatest::Shell("mkdir -p '" + *s_dir +
                               "/pages' && ffmpeg -v error -y -f lavfi -i "
                               "testsrc=size=96x64 -frames:v 1 '" +
                               *s_dir + "/pages/p1.png'");
        if (s_ok)
            for (const auto& t : qvtest::recording::ScanFlv(flv))
                if (t.type == 9 && !t.SeqHeader())
                    s_videoTimes->push_back(t.time);
    }
    static void TearDownTestSuite() {
        qvtest::RemoveTree(*s_dir);
        delete s_dir;
        s_dir = nullptr;
    }
    void SetUp() override {
        if (!s_ok)
            GTEST_SKIP() << "ffmpeg with libx264 and aac needed";
        SetMonotonicSourceForTest(&E2eClock);
        ThreadManagerFixture::SetUp();
        m_cache = qvtest::MakeTempDir("qv-vode2ecache");
        const std::string www = s_dir->substr(0, s_dir->size());
        ASSERT_TRUE(m_nginx.Start("location /rec/ { alias " + *s_dir + "/; access_log " + m_cache +
                                  "/access.log; }\n"));
        const bool hls = GetParam();
        const std::string header =
            std::string(
                "<conf duration=\"8.0\" flv=\"main.flv\" videowidth=\"96\" videoheight=\"64\" starttime=\"") +
            (hls ? "2016-05-01 10:00:00\" hls=\"hls/index.m3u8\"" : "2014-05-01 10:00:00\"") +
            ">\n<module name=\"document\"><document name=\"D\" id=\"5\" type=\"2\" timestamp=\"0\">"
            "<page id=\"1\" title=\"one\" hls=\"pages/p1.png\" height=\"64\" width=\"96\" "
            "starttimestamp=\"1\" stoptimestamp=\"8\"/></document></module>\n</conf>\n";
        m_xmlName = hls ? "hls.xml" : "flv.xml";
        qvmediatest::WriteFile(*s_dir + "/" + m_xmlName, header);
        InitOfflinePlayEnv(FALSE, VIDEO_RAW_RGB24, 0, AUDIO_16K_MONO, FALSE, 0);
    }
    void TearDown() override {
        if (!s_ok)
            return;
        if (m_player)
            DestroyOfflinePlayer(m_player);
        Beat(300);
        ClearOfflinePlayEnv();
        Pump([] { return false; }, 50);
        ThreadManagerFixture::TearDown();
        SetMonotonicSourceForTest(nullptr);
        qvtest::RemoveTree(m_cache);
    }
    // 10 ms of the pacing clock per beat, with real time for the fetches.
    void Beat(int beats) {
        for (int i = 0; i < beats; ++i) {
            g_e2eClockUsec += 10000;
            OPHeartBeat();
            if (i % 4 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    bool BeatUntil(const std::function<bool()>& pred, int maxBeats = 6000) {
        for (int i = 0; i < maxBeats; i += 10) {
            if (pred())
                return true;
            Beat(10);
        }
        return pred();
    }
    int Play() {
        return m_player->Play(m_nginx.Url("/rec/" + m_xmlName), &m_sink, FALSE, "e2e", "s", 0, FALSE, "",
                              FALSE, 3);
    }
    bool Stopped() { return m_sink.Count("OnStop") > 0; }
    // The picture shown first after the last OnSeek, with its time.
    bool FirstPictureAfterSeek(std::string& picture, unsigned& time) {
        std::lock_guard<std::mutex> g(m_sink.m_mutex);
        size_t seek = m_sink.events.size();
        for (size_t i = 0; i < m_sink.events.size(); ++i)
            if (m_sink.events[i].rfind("OnSeek", 0) == 0)
                seek = i;
        size_t videos = 0;
        for (size_t i = 0; i < m_sink.events.size(); ++i) {
            if (m_sink.events[i].rfind("OnVideo ", 0) != 0)
                continue;
            if (i > seek) {
                picture = m_sink.videos[videos];
                time = m_sink.videoTimes[videos];
                return true;
            }
            ++videos;
        }
        return false;
    }
    void CheckSeek(DWORD target) {
        m_sink.Clear();
        ASSERT_EQ(m_player->Seek(target), RV_OK);
        std::string picture;
        unsigned time = 0;
        // The pacing clock stands still meanwhile: a video thread slowed down
        // by a loaded machine would otherwise see the next group's key frame
        // come and rightly drop the group that was to show the target.
        ASSERT_TRUE(Pump([&] { return FirstPictureAfterSeek(picture, time); })) << m_sink.Joined();
        // Which of ffmpeg's pictures this is.
        const std::string ref = qvmediatest::ReadFile(*s_dir + "/ref.rgb");
        const size_t frame = 96 * 64 * 3;
        size_t best = 0;
        double bestPsnr = 0;
        for (size_t i = 0; i < s_videoTimes->size() && (i + 1) * frame <= ref.size(); ++i) {
            const double p = Psnr(picture, ref.substr(i * frame, frame));
            if (p > bestPsnr) {
                bestPsnr = p;
                best = i;
            }
        }
        EXPECT_GT(bestPsnr, 40.0) << "seek " << target;
        const unsigned shown = (*s_videoTimes)[best];
        // The picture on show at the target: the last one not after it
        // (frames are 40 ms apart), whether the reader hands the catch-up
        // group to the seek (HLS, all stamped with the target) or delivers it
        // itself (on-demand FLV, each frame at its own time).
        EXPECT_LE(shown, target);
        EXPECT_GT(shown + 40, target) << "seek " << target << " picture time " << time;
    }

    static bool s_ok;
    static std::string* s_dir;
    static std::vector<unsigned>* s_videoTimes;
    qvtest::NginxPeer m_nginx;
    std::string m_cache;
    std::string m_xmlName;
    RecordingSink m_sink;
    IOfflinePlayer* m_player = nullptr;
};

bool OfflinePlayEndToEndTest::s_ok = false;
std::string* OfflinePlayEndToEndTest::s_dir = nullptr;
std::vector<unsigned>* OfflinePlayEndToEndTest::s_videoTimes = new std::vector<unsigned>();

TEST_P(OfflinePlayEndToEndTest, PlaysAtOneAndTwoTimesAndSeeks) {
    m_player = CreateOnlinePlayer(1, 2, "viewer", "http://127.0.0.1:9/", m_cache, "", "", false, "");
    ASSERT_TRUE(m_player);
    // 1x to the end.
    ASSERT_EQ(Play(), RV_OK);
    ASSERT_TRUE(BeatUntil([&] { return Stopped(); })) << m_sink.Joined();
    {
        const std::vector<std::string> ev = m_sink.Events();
        ASSERT_GE(ev.size(), 4u);
        EXPECT_EQ(m_sink.Count("OnStop"), 1u);
        EXPECT_EQ(ev[0].rfind("OnRecordInfo ", 0), 0u) << m_sink.Joined();
        // (The HLS reader hands its page index over before it is ready.)
        const size_t init = std::find(ev.begin(), ev.end(), "OnInit 0 1 8000 1 0") - ev.begin();
        ASSERT_LT(init + 1, ev.size()) << m_sink.Joined();
        EXPECT_LE(init, 2u);
        EXPECT_EQ(ev[init + 1], "OnVideoParam 0 64 96 0");
        // Pictures still on the decode thread may follow the end; a thread
        // that fell a whole group behind (a loaded machine) skips it.
        BeatUntil(
            [&] {
                std::lock_guard<std::mutex> g(m_sink.m_mutex);
                return m_sink.videos.size() >= 200;
            },
            1000);
        EXPECT_GE(m_sink.videos.size(), 50u);
        // The page: a local file the application can read.
        {
            size_t pages = 0;
            for (const std::string& e : ev) {
                if (e.rfind("OnPage ", 0) != 0)
                    continue;
                ++pages;
                const std::string path =
                    e.substr(e.find(' ', 7) + 1, e.find(' ', e.find(' ', 7) + 1) - e.find(' ', 7) - 1);
                EXPECT_EQ(qvmediatest::ReadFile(path), qvmediatest::ReadFile(*s_dir + "/pages/p1.png")) << e;
            }
            EXPECT_GE(pages, 1u) << m_sink.Joined();
        }
    }
    const std::vector<int16_t> ref = Samples(qvmediatest::ReadFile(*s_dir + "/ref.pcm"));
    const std::vector<int16_t> got = Samples(m_sink.audio);
    EXPECT_NEAR(static_cast<double>(got.size()), static_cast<double>(ref.size()), ref.size() * 0.03);
    EXPECT_GT(BestCorrelation(ref, got, 2000), 0.99);

    // 2x to the end: half the samples, the same pitch.
    m_sink.Clear();
    ASSERT_EQ(Play(), RV_OK);
    ASSERT_EQ(m_player->SpeedPlay(IOfflinePlayer::SPEED_2_0), RV_OK);
    ASSERT_TRUE(BeatUntil([&] { return Stopped(); })) << m_sink.Joined();
    const std::vector<int16_t> ref2 = Samples(qvmediatest::ReadFile(*s_dir + "/ref2.pcm"));
    const std::vector<int16_t> got2 = Samples(m_sink.audio);
    EXPECT_NEAR(static_cast<double>(got2.size()), static_cast<double>(ref2.size()), ref2.size() * 0.03);
    EXPECT_NEAR(CrossingsPerSecond(got2, 16000), CrossingsPerSecond(ref2, 16000), 880 * 0.01);
    ASSERT_EQ(m_player->SpeedPlay(IOfflinePlayer::SPEED_1_0), RV_OK);

    // Seeks forward and back, then on to the end.
    m_sink.Clear();
    ASSERT_EQ(Play(), RV_OK);
    ASSERT_TRUE(BeatUntil([&] { return m_sink.videos.size() > 10; })) << m_sink.Joined();
    CheckSeek(5000);
    CheckSeek(1500);
    ASSERT_TRUE(BeatUntil([&] { return Stopped(); })) << m_sink.Joined();
    // The record XML came over the network once; later plays took the cache.
    const std::string log = qvmediatest::ReadFile(m_cache + "/access.log");
    size_t xmlGets = 0;
    for (size_t p = log.find("GET /rec/" + m_xmlName); p != std::string::npos;
         p = log.find("GET /rec/" + m_xmlName, p + 1))
        ++xmlGets;
    EXPECT_EQ(xmlGets, 1u) << log;
    if (GetParam())
        return;

    // The same recording downloaded whole plays offline with nothing fetched.
    const std::string save = m_cache + "/download";
    CSmartPointer<CRemotePlayback> download(new CRemotePlayback());
    ASSERT_EQ(download->Init(m_nginx.Url("/rec/" + m_xmlName), save + "/record.xml", save, 0, 2, "", 0),
              RV_OK);
    download->StartDown();
    ASSERT_TRUE(BeatUntil([&] { return download->DownloadPercent() == 100; }));
    download = nullptr;
    ASSERT_EQ(DestroyOfflinePlayer(m_player), RV_OK);
    m_player = nullptr;
    Beat(250); // the online player goes 2 s after its destroy
    m_player = CreateOfflinePlayer(1, 2, "viewer", "http://127.0.0.1:9/", "", "", "");
    ASSERT_TRUE(m_player);
    const size_t fetched = qvmediatest::ReadFile(m_cache + "/access.log").size();
    m_sink.Clear();
    ASSERT_EQ(m_player->Play(save + "/record.xml", &m_sink, FALSE, "", "", 0, FALSE, "", FALSE, 1), RV_OK);
    ASSERT_TRUE(BeatUntil([&] { return Stopped(); })) << m_sink.Joined();
    EXPECT_EQ(m_sink.Count("OnInit 0 1 8000 1 0"), 1u) << m_sink.Joined();
    EXPECT_NEAR(static_cast<double>(m_sink.audio.size() / 2), static_cast<double>(ref.size()),
                ref.size() * 0.03);
    EXPECT_EQ(qvmediatest::ReadFile(m_cache + "/access.log").size(), fetched);
}

INSTANTIATE_TEST_SUITE_P(FlvAndHls, OfflinePlayEndToEndTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Hls" : "Flv"; });

// A 10 s recording as HLS in 4 s segments and in 2 s segments (and a
// missing FLV one), played through the same entry points. The pacing clock
// only moves on while the pictures keep up with the sound, so every picture
// the kit hands over is counted whatever the machine's load.
class OfflinePlaySegmentsTest : public ThreadManagerFixture {
protected:
    static void SetUpTestSuite() {
        s_dir = new std::string(qvtest::MakeTempDir("qv-vodseg"));
        const std::string flv = *s_dir + "/main.flv";
        s_ok = qvtest::recording::MakeAvFlv(flv, 10) &&
               qvtest::recording::MakeHlsFromFlv(flv, *s_dir + "/hls", 4) &&
               qvtest::recording::MakeHlsFromFlv(flv, *s_dir + "/hls2", 2);
        if (s_ok)
            s_pictures = std::stoi(qvmediatest::Capture("ffprobe -v error -count_frames -select_streams v "
                                                        "-show_entries stream=nb_read_frames -of csv=p=0 '" +
                                                        *s_dir + "/hls/index.m3u8'"));
        const std::string conf = "<conf duration=\"10.0\" videowidth=\"96\" videoheight=\"64\" ";
        qvmediatest::WriteFile(*s_dir + "/hls.xml", conf +
                                                        "flv=\"main.flv\" starttime=\"2016-05-01 10:00:00\" "
                                                        "hls=\"hls/index.m3u8\">\n</conf>\n");
        qvmediatest::WriteFile(*s_dir + "/hls2.xml", conf +
                                                         "flv=\"main.flv\" starttime=\"2016-05-01 10:00:00\" "
                                                         "hls=\"hls2/index.m3u8\">\n</conf>\n");
        qvmediatest::WriteFile(*s_dir + "/gone.xml",
                               conf + "flv=\"gone.flv\" starttime=\"2014-05-01 10:00:00\">\n</conf>\n");
    }
    static void TearDownTestSuite() {
        qvtest::RemoveTree(*s_dir);
        delete s_dir;
        s_dir = nullptr;
    }
    void SetUp() override {
        if (!s_ok || s_pictures <= 0)
            GTEST_SKIP() << "ffmpeg with libx264 and aac needed";
        SetMonotonicSourceForTest(&E2eClock);
        ThreadManagerFixture::SetUp();
        m_cache = qvtest::MakeTempDir("qv-vodsegcache");
        ASSERT_TRUE(m_nginx.Start("location /rec/ { alias " + *s_dir + "/; }\n"));
        InitOfflinePlayEnv(FALSE, VIDEO_RAW_RGB24, 0, AUDIO_16K_MONO, FALSE, 0);
        m_player = CreateOnlinePlayer(1, 2, "viewer", "http://127.0.0.1:9/", m_cache, "", "", false, "");
        ASSERT_TRUE(m_player);
    }
    void TearDown() override {
        if (!s_ok || s_pictures <= 0)
            return;
        if (m_player)
            DestroyOfflinePlayer(m_player);
        for (int i = 0; i < 300; ++i) {
            g_e2eClockUsec += 10000;
            OPHeartBeat();
        }
        ClearOfflinePlayEnv();
        Pump([] { return false; }, 50);
        ThreadManagerFixture::TearDown();
        SetMonotonicSourceForTest(nullptr);
        qvtest::RemoveTree(m_cache);
    }
    int Play(const std::string& xml) {
        return m_player->Play(m_nginx.Url("/rec/" + xml), &m_sink, FALSE, "seg", "s", 0, FALSE, "", FALSE, 3);
    }
    // Plays to OnStop, 10 ms of the pacing clock a beat, each beat only once
    // the pictures are at most half a second behind the sound. The clock's
    // span from the first sound to the end goes to aSpanMs; the clock at
    // which each block of sound came, to m_audioClock.
    bool PlayToEnd(int64_t& aSpanMs) {
        int64_t first = -1;
        m_audioClock.clear();
        for (int beat = 0; beat < 3000; ++beat) {
            if (!m_lagging && !Pump([&] { return PicturesKeepUp(); }, 20000, 1))
                m_lagging = true; // reported by the count of pictures
            g_e2eClockUsec += 10000;
            OPHeartBeat();
            {
                std::lock_guard<std::mutex> g(m_sink.m_mutex);
                m_audioClock.resize(m_sink.audioBlocks.size(), g_e2eClockUsec.load());
            }
            // Real time for the fetches, as in OfflinePlayEndToEndTest::Beat.
            if (beat % 4 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (first < 0 && !m_sink.audioTimes.empty())
                first = g_e2eClockUsec.load();
            if (m_sink.Count("OnStop") > 0) {
                aSpanMs = (g_e2eClockUsec.load() - first) / 1000;
                return first >= 0;
            }
        }
        return false;
    }
    size_t Pictures() {
        std::lock_guard<std::mutex> g(m_sink.m_mutex);
        return m_sink.videos.size();
    }
    bool PicturesKeepUp() {
        std::lock_guard<std::mutex> g(m_sink.m_mutex);
        if (m_sink.audioTimes.empty())
            return true;
        const unsigned sound = m_sink.audioTimes.back();
        // 25 pictures a second: those due half a second before the sound.
        const size_t due = sound > 500 ? (sound - 500) / 40 : 0;
        return m_sink.videos.size() >= due;
    }

    // The longest silence, in ms of the recording, of a listener who starts
    // at the first sound and plays each block (16 kHz mono) as it comes at
    // aSpeed: a block that comes after the sound before it has run out
    // leaves a hole. aAtMs gets the time of the sound after it.
    double LongestHoleMs(double aSpeed, unsigned& aAtMs) {
        std::lock_guard<std::mutex> g(m_sink.m_mutex);
        double longest = 0;
        double soundEndsUsec = -1;
        for (size_t i = 0; i < m_sink.audioBlocks.size() && i < m_audioClock.size(); ++i) {
            const double came = static_cast<double>(m_audioClock[i]);
            if (soundEndsUsec >= 0 && came > soundEndsUsec &&
                (came - soundEndsUsec) * aSpeed / 1000 > longest) {
                longest = (came - soundEndsUsec) * aSpeed / 1000;
                aAtMs = m_sink.audioTimes[i];
            }
            soundEndsUsec = std::max(soundEndsUsec, came) + m_sink.audioBlocks[i] / 2 * 1e6 / 16000;
        }
        return longest;
    }

    static bool s_ok;
    static int s_pictures;
    static std::string* s_dir;
    qvtest::NginxPeer m_nginx;
    std::string m_cache;
    RecordingSink m_sink;
    IOfflinePlayer* m_player = nullptr;
    bool m_lagging = false;
    std::vector<int64_t> m_audioClock;
};

bool OfflinePlaySegmentsTest::s_ok = false;
int OfflinePlaySegmentsTest::s_pictures = 0;
std::string* OfflinePlaySegmentsTest::s_dir = nullptr;

// Cold (record XML and segments fetched) and again from the cache: the
// video flag, every picture across the segment boundaries, the end on time.
TEST_F(OfflinePlaySegmentsTest, HlsShowsEveryPictureAndEndsOnTimeColdAndCached) {
    for (const char* round : {"cold", "cached"}) {
        SCOPED_TRACE(round);
        m_sink.Clear();
        ASSERT_EQ(Play("hls.xml"), RV_OK);
        int64_t span = 0;
        ASSERT_TRUE(PlayToEnd(span)) << m_sink.Joined();
        // Pictures still on the decode thread follow the end.
        Pump([&] { return Pictures() >= static_cast<size_t>(s_pictures); }, 20000, 1);
        EXPECT_EQ(m_sink.Count("OnInit 0 1 10000 "), 1u) << m_sink.Joined();
        EXPECT_EQ(Pictures(), static_cast<size_t>(s_pictures));
        std::set<unsigned> times(m_sink.videoTimes.begin(), m_sink.videoTimes.end());
        EXPECT_EQ(times.size(), static_cast<size_t>(s_pictures));
        // From the first sound to the end: the recording's length, give or
        // take a few of the reader's 20 ms steps.
        EXPECT_GE(span, 9800);
        EXPECT_LE(span, 10200);
    }
}

// ffmpeg's TS muxer puts about 16 AAC frames (370 ms) in one packet, so a
// segment's last packet starts well before its last picture. At 1x and at
// 2x the sound goes on across every boundary of 2 s segments: no silence
// longer than one AAC frame (1024 samples at 44.1 kHz), and all of it heard.
TEST_F(OfflinePlaySegmentsTest, HlsSoundGoesOnAcrossSegmentBoundaries) {
    // A first play fetches the record XML and the segments: the rounds below
    // read them from the cache, so no fetch comes late whatever the
    // machine's load, and the reader is made at once by Play.
    ASSERT_EQ(Play("hls2.xml"), RV_OK);
    int64_t span = 0;
    ASSERT_TRUE(PlayToEnd(span)) << m_sink.Joined();
    const double frameMs = 1024 * 1000.0 / 44100;
    for (const auto speed : {IOfflinePlayer::SPEED_1_0, IOfflinePlayer::SPEED_2_0}) {
        const double factor = speed == IOfflinePlayer::SPEED_2_0 ? 2.0 : 1.0;
        SCOPED_TRACE(factor);
        m_sink.Clear();
        ASSERT_EQ(Play("hls2.xml"), RV_OK);
        ASSERT_EQ(m_player->SpeedPlay(speed), RV_OK);
        ASSERT_TRUE(PlayToEnd(span)) << m_sink.Joined();
        unsigned at = 0;
        const double hole = LongestHoleMs(factor, at);
        EXPECT_LE(hole, frameMs) << "silence before the sound of " << at << " ms";
        std::lock_guard<std::mutex> g(m_sink.m_mutex);
        EXPECT_NEAR(m_sink.audio.size() / 2 * factor, 10 * 16000, 16000 * 0.05);
    }
}

// An on-demand recording whose FLV file is missing (404) fails to open:
// the application hears a failure, not a plain end.
TEST_F(OfflinePlaySegmentsTest, MissingFlvIsReportedAsAFailure) {
    ASSERT_EQ(Play("gone.xml"), RV_OK);
    int64_t span = 0;
    PlayToEnd(span);
    ASSERT_EQ(m_sink.Count("OnStop"), 1u) << m_sink.Joined();
    const std::vector<std::string> ev = m_sink.Events();
    const auto failure = std::find_if(ev.begin(), ev.end(), [](const std::string& e) {
        return e.rfind("OnInit ", 0) == 0 && e.rfind("OnInit 0 ", 0) != 0;
    });
    ASSERT_NE(failure, ev.end()) << m_sink.Joined();
    EXPECT_LT(failure - ev.begin(), std::find(ev.begin(), ev.end(), "OnStop") - ev.begin());
    EXPECT_EQ(Pictures(), 0u);
    EXPECT_TRUE(m_sink.audio.empty());
}

} // namespace
