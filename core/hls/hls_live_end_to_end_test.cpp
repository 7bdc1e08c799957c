// A live session through the HLS live player, end to end: the entry points
// make the facade, the site emulator answers its ping with play mode 2,
// ffmpeg writes a live HLS stream in three renditions (normal, low video,
// audio only) in real time into the folder nginx serves, and the scripted
// command server answers the open with their three addresses. The viewer
// joins, hears and sees the stream while it grows, moves to audio only and
// back, and the server's close ends the session once the queued media was
// played; destroying the facade removes the player's cache folder only. A
// session text of commands reaches the sink in order while the viewer
// answers over the channel. ffmpeg publishes for longer than a test needs
// and the server closes when the test has seen what it waits for, so a slow
// machine changes how long a test takes, not what it sees.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/api/live_entry_points.h"
#include "core/hls/hls_live_player.h"
#include "core/hls/hls_live_test_util.h"
#include "core/media/media_test_util.h"
#include "testing/live_facade_fixture.h"
#include "testing/live_test_doubles.h"
#include "testing/nginx_peer.h"
#include "testing/peer_process.h"
#include "testing/site_emulator.h"
#include "testing/testing_source_dir.h"
#include "testing/thread_test_util.h"

namespace hls_live_end_to_end_test {

// Longer than any test plays: ffmpeg is stopped with the test.
constexpr int kPublishSeconds = 60;

bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

class HlsLiveEndToEndTest : public livetest::LiveFacadeFixture {
protected:
    void SetUp() override { SetUpFacade({PLAY_TYPE_HLS, &CreateHlsLivePlayer, "qv-hls-e2e"}); }

    // ffmpeg writes the three renditions in real time, 1 s segments, a list of 4.
    void Publish(int seconds) {
        const std::string www = m_nginx->Root();
        ASSERT_TRUE(
            qvmediatest::Shell("mkdir -p '" + www + "/normal' '" + www + "/low' '" + www + "/audio'"));
        const std::string d = std::to_string(seconds);
        ASSERT_TRUE(m_ffmpeg.Start({"ffmpeg",
                                    "-v",
                                    "error",
                                    "-re",
                                    "-f",
                                    "lavfi",
                                    "-i",
                                    "testsrc=size=160x120:rate=25:duration=" + d,
                                    "-f",
                                    "lavfi",
                                    "-i",
                                    "sine=frequency=440:sample_rate=44100:duration=" + d,
                                    "-map",
                                    "0:v",
                                    "-map",
                                    "1:a",
                                    "-map",
                                    "0:v",
                                    "-map",
                                    "1:a",
                                    "-map",
                                    "1:a",
                                    "-c:v",
                                    "libx264",
                                    "-preset",
                                    "ultrafast",
                                    "-g",
                                    "25",
                                    "-bf",
                                    "0",
                                    "-pix_fmt",
                                    "yuv420p",
                                    "-b:v:1",
                                    "40k",
                                    "-c:a",
                                    "aac",
                                    "-ac",
                                    "1",
                                    "-b:a",
                                    "32k",
                                    "-f",
                                    "hls",
                                    "-hls_time",
                                    "1",
                                    "-hls_list_size",
                                    "4",
                                    "-hls_flags",
                                    "delete_segments",
                                    "-var_stream_map",
                                    "v:0,a:0,name:normal v:1,a:1,name:low a:2,name:audio",
                                    "-hls_segment_filename",
                                    www + "/%v/s%d.ts",
                                    www + "/%v/a.m3u8"},
                                   m_dir + "/ffmpeg.log"));
        ASSERT_TRUE(Pump(
            [&] {
                return Exists(www + "/normal/a.m3u8") && Exists(www + "/low/a.m3u8") &&
                       Exists(www + "/audio/a.m3u8");
            },
            10000));
    }
    void StartCommandServer(const std::string& session) {
        std::ofstream(m_dir + "/session.txt") << session;
        livetest::CLiveCommandPeer::Options options;
        options.extra = {"--session",       m_dir + "/session.txt", "--stream-url",     "/normal/a.m3u8",
                         "--low-video-url", "/low/a.m3u8",          "--audio-only-url", "/audio/a.m3u8"};
        StartCommandPeer(options);
    }
    // The server's close, sent now.
    void CloseSession() {
        ASSERT_TRUE(qvmediatest::Shell("curl -sf 'http://127.0.0.1:" + std::to_string(m_cmdHttpPort) +
                                       "/control/close'"));
    }
    void StartNginx() {
        m_nginx = std::make_unique<qvtest::NginxPeer>();
        ASSERT_TRUE(m_nginx->Start(m_nginx->AccessLogDirective()));
        m_nginxPort = m_nginx->Port();
    }
    void Join() {
        m_cache = m_dir + "/cache";
        ASSERT_TRUE(qvmediatest::Shell("mkdir -p '" + m_cache + "'"));
        std::ofstream(m_cache + "/keep.txt") << "the application's";
        MakeFacade("<PingResult result=\"succeeded\" playmode=\"2\" connectsvr=\"127.0.0.1\" topsvr=\"t\"/>",
                   m_cache);
        ASSERT_EQ(0, m_facade->Join(&m_sink, SERVICE_WEBCAST, "12345", "Conf", "", FALSE,
                                    IRtmpPlayer::RATE_NORMAL, FALSE));
    }
    // Segment paths nginx served, in order.
    std::vector<std::string> Fetched() const {
        std::vector<std::string> out;
        for (const std::string& path : m_nginx->RequestedPaths())
            if (path.find(".ts") != std::string::npos)
                out.push_back(path);
        return out;
    }
    // The highest segment number of a rendition: fetched so far (-1 for
    // none), or named in its playlist as ffmpeg last wrote it.
    int LastFetched(const std::string& rendition) const {
        int last = -1;
        for (const std::string& p : Fetched())
            if (p.rfind("/" + rendition + "/", 0) == 0)
                last = std::max(last, std::stoi(p.substr(p.rfind("/s") + 2)));
        return last;
    }
    int NewestListed(const std::string& rendition) const {
        int newest = -1;
        std::ifstream list(m_nginx->Root() + "/" + rendition + "/a.m3u8");
        for (std::string line; std::getline(list, line);)
            if (line.size() > 4 && line[0] == 's' && line.compare(line.size() - 3, 3, ".ts") == 0)
                newest = std::max(newest, std::atoi(line.c_str() + 1));
        return newest;
    }
    size_t FetchedFrom(const std::string& rendition) const {
        size_t n = 0;
        for (const std::string& p : Fetched())
            n += p.rfind("/" + rendition + "/", 0) == 0;
        return n;
    }
    size_t Joins() {
        size_t n = 0;
        for (const std::string& e : m_sink.Events())
            n += e.rfind("OnJoin 6", 0) == 0;
        return n;
    }
    bool Joined() { return Joins() > 0; }
    std::vector<std::string> CacheEntries() const {
        std::vector<std::string> out;
        std::istringstream names(qvmediatest::Capture("ls -A '" + m_cache + "'"));
        for (std::string n; std::getline(names, n);)
            out.push_back(n);
        return out;
    }

    std::string m_cache;
    hlstest::CHlsRecordingSink m_sink;
};

TEST_F(HlsLiveEndToEndTest, ViewerPlaysTheGrowingStreamSwitchesAndEndsAtTheClose) {
    StartNginx();
    Publish(kPublishSeconds);
    StartCommandServer("- join 0\n");
    Join();
    ASSERT_TRUE(Pump([&] { return Joined(); }, 10000));
    ASSERT_TRUE(Pump([&] { return FetchedFrom("normal") >= 2; }, 10000));
    ASSERT_EQ(0, m_facade->SwitchRate(IRtmpPlayer::RATE_AUDIO_ONLY));
    // Back only once the audio-only stream played on: the normal stream's
    // last two names are then newer than what it had fetched.
    ASSERT_TRUE(Pump([&] { return FetchedFrom("audio") >= 3; }, 10000));
    // A switch starts from the playlist's last two names: wait until both
    // are newer than what the normal stream had, however slow ffmpeg runs.
    const int normalLast = LastFetched("normal");
    ASSERT_TRUE(Pump([&] { return NewestListed("normal") >= normalLast + 2; }, 10000));
    const size_t normalBefore = FetchedFrom("normal");
    ASSERT_EQ(0, m_facade->SwitchRate(IRtmpPlayer::RATE_NORMAL));
    ASSERT_TRUE(Pump([&] { return FetchedFrom("normal") > normalBefore; }, 10000));
    CloseSession();
    ASSERT_TRUE(Pump([&] { return m_sink.Has("OnLeave 4"); }, 20000));

    // Each segment once, and in order within its rendition.
    std::map<std::string, int> last;
    std::vector<std::string> seen;
    for (const std::string& path : Fetched()) {
        EXPECT_EQ(seen.end(), std::find(seen.begin(), seen.end(), path)) << path << " fetched twice";
        seen.push_back(path);
        const std::string rendition = path.substr(1, path.find('/', 1) - 1);
        const int index = std::stoi(path.substr(path.rfind("/s") + 2));
        if (last.count(rendition)) {
            EXPECT_GT(index, last[rendition]) << path;
        }
        last[rendition] = index;
    }
    EXPECT_EQ(0u, FetchedFrom("low"));
    m_sink.With([](auto& s) {
        EXPECT_FALSE(s.audioBlocks.empty());
        EXPECT_FALSE(s.pictures.empty());
        // Nothing in flight at the end: the last download started has ended.
        EXPECT_FALSE(s.sliceEnds.empty());
        EXPECT_EQ(s.sliceStarts.back(), s.sliceEnds.back().substr(0, s.sliceEnds.back().find(':')));
        double total = 0;
        for (DWORD b : s.audioBlocks)
            total += b;
        EXPECT_NEAR(743.0, total / s.audioBlocks.size(), 10.0); // 16 kHz mono
        return 0;
    });

    DestroyRtmpPlayer(m_facade);
    m_facade = nullptr;
    Pump([] { return false; }, 100);
    EXPECT_EQ(std::vector<std::string>{"keep.txt"}, CacheEntries());
}

// The channel lost while playing: the player hands itself to the facade,
// which leaves it inside that call, pings again and joins with a new player.
TEST_F(HlsLiveEndToEndTest, LostChannelIsReplacedByTheFacade) {
    StartNginx();
    Publish(kPublishSeconds);
    StartCommandServer("- join 0\n");
    Join();
    ASSERT_TRUE(Pump([&] { return FetchedFrom("normal") >= 1; }, 10000));
    ASSERT_TRUE(
        qvmediatest::Shell("curl -sf 'http://127.0.0.1:" + std::to_string(m_cmdHttpPort) + "/control/drop'"));
    ASSERT_TRUE(Pump([&] { return m_sink.Has("OnReconnecting"); }, 10000));
    ASSERT_TRUE(Pump([&] { return Joins() >= 2; }, 10000));
    const size_t before = m_sink.With([](auto& s) { return s.audioBlocks.size(); });
    ASSERT_TRUE(
        Pump([&] { return m_sink.With([](auto& s) { return s.audioBlocks.size(); }) > before; }, 10000));
}

// The session's commands while the stream plays: two pages from nginx with
// their slide XML, PNG and annotations (one held for the next page), the
// annotation file, chat, question, vote, roll call, invitation, pause and
// resume reach the sink in order; the viewer's chat, question, roll-call
// answer and refused invitation reach the command server; the close ends
// the session after the media.
TEST_F(HlsLiveEndToEndTest, SessionCommandsReachTheSinkAndTheViewerAnswers) {
    StartNginx();
    // The pages, their PNG and the annotation file beside the normal stream.
    const std::string pages = m_nginx->Root() + "/normal/";
    ASSERT_TRUE(qvmediatest::Shell("mkdir -p '" + pages + "'"));
    std::ofstream(pages + "12_3.swf", std::ios::binary) << "page three " << std::string(20000, '3');
    std::ofstream(pages + "12_4.swf", std::ios::binary) << "page four " << std::string(20000, '4');
    std::ofstream(pages + "12_4.png", std::ios::binary) << "png four " << std::string(9000, 'g');
    std::ofstream(pages + "anno.xml") << "<module name=\"annotation\"><command a=\"h\"/></module>";
    Publish(kPublishSeconds);
    StartCommandServer(
        "- join 0\n"
        "0.4 data document '<page hls=\"12_3.swf\" width=\"800\" height=\"600\"><slide n=\"1\"/>"
        "</page>'\n"
        "0.7 data annotation '<command documentid=\"12\" pageid=\"3\" a=\"1\"/>"
        "<command documentid=\"12\" pageid=\"4\" a=\"2\"/>'\n"
        "0.9 data document '<page hls=\"12_4.png\" width=\"800\" height=\"600\"/>'\n"
        "1.0 chat Ann 'hello <you> & all'\n"
        "1.2 data qa '<qa><question id=\"q1\" user=\"Bo\" timestamp=\"5\">why?</question>"
        "<answer user=\"Te\" timestamp=\"6\">so</answer></qa>'\n"
        "1.4 vote '<vote id=\"v1\"/>'\n"
        "1.6 rollcall 60\n"
        "1.8 ems '<ems type=\"webAudio\" cmd=\"invite\" senderid=\"3\"/>'\n"
        "2.0 ems '<ems type=\"pause\"/>'\n"
        "2.2 ems '<ems type=\"resume\"/>'\n");
    Join();
    ASSERT_TRUE(Pump([&] { return Joined(); }, 10000));
    ASSERT_EQ(0, m_facade->ChatToAll("hi <all> & ]]> #1", "", "m1", "", ""));
    ASSERT_EQ(0, m_facade->Question("q9", "how & why?"));
    ASSERT_TRUE(Pump([&] { return m_sink.Only({"OnPage"}).size() == 2; }, 10000));
    ASSERT_EQ(0, m_facade->RequestPagePngFile());
    ASSERT_TRUE(Pump([&] { return m_sink.Has("OnRollCall 60"); }, 10000));
    ASSERT_EQ(0, m_facade->HandleRollCall(TRUE));
    ASSERT_TRUE(Pump([&] { return m_sink.Has("OnInvite 1 1"); }, 10000));
    ASSERT_EQ(0, m_facade->HandleInvite(1, FALSE));
    // The close once the last step (the resume after the pause) was heard.
    ASSERT_TRUE(Pump(
        [&] {
            const std::vector<std::string> publish = m_sink.Only({"OnPublish"});
            const auto pause = std::find(publish.begin(), publish.end(), "OnPublish 0");
            return std::find(pause, publish.end(), "OnPublish 1") != publish.end();
        },
        10000));
    CloseSession();
    ASSERT_TRUE(Pump([&] { return m_sink.Has("OnLeave 4"); }, 20000));

    // The pages in the player's cache folder, equal to the served files,
    // each shown with the annotations for it (one held until it showed).
    std::string cache;
    for (const std::string& entry : CacheEntries())
        if (entry != "keep.txt")
            cache = m_cache + "/" + entry + "/";
    ASSERT_FALSE(cache.empty());
    const std::vector<std::string> shown =
        m_sink.Only({"OnDocSwitch", "OnPage", "OnAnnotaion", "OnPagePngFile"});
    std::vector<std::string> ordered;
    for (const std::string& e : shown)
        if (e.find("4294967295") == std::string::npos) // anno.xml's, whenever it came
            ordered.push_back(e.substr(0, e.find(' ')) +
                              (e.find("12_3") != std::string::npos ? " 12_3" : "") +
                              (e.find("12_4") != std::string::npos ? " 12_4" : "") +
                              (e.find("a=\"1\"") != std::string::npos ? " a1" : "") +
                              (e.find("a=\"2\"") != std::string::npos ? " a2" : ""));
    EXPECT_EQ((std::vector<std::string>{"OnDocSwitch", "OnPage 12_3", "OnAnnotaion a1", "OnPage 12_4",
                                        "OnAnnotaion a2", "OnPagePngFile 12_4"}),
              ordered)
        << ::testing::PrintToString(shown);
    EXPECT_TRUE(m_sink.Has("OnAnnotaion 4294967295 <command a=\"h\" />\n"));
    EXPECT_TRUE(m_sink.HasPrefix("OnPage ") && shown.size() > 1);
    EXPECT_NE(std::string::npos, shown[1].find("|" + cache + "12_3.swf|800x600|" + cache + "12_3.xml"))
        << shown[1];
    EXPECT_EQ("OnPagePngFile " + cache + "12_4.png", shown.back());
    for (const char* name : {"12_3.swf", "12_4.swf", "12_4.png"})
        EXPECT_TRUE(qvmediatest::Shell("cmp '" + pages + name + "' '" + cache + name + "'")) << name;

    std::vector<std::string> calls = m_sink.Only(
        {"OnChat", "OnGroupChat", "OnQA", "OnVote", "OnRollCall", "OnInvite", "OnPublish", "OnLeave"});
    // From the first command on (the facade reports the broadcast at the join).
    calls.erase(calls.begin(), std::find_if(calls.begin(), calls.end(),
                                            [](const std::string& c) { return c.rfind("OnChat", 0) == 0; }));
    ASSERT_EQ(8u, calls.size()) << ::testing::PrintToString(calls);
    EXPECT_EQ(0u, calls[0].rfind("OnChat 0|Ann|", 0)) << calls[0];
    EXPECT_NE(std::string::npos, calls[0].find("|hello <you> & all|")) << calls[0];
    EXPECT_EQ("OnQA q1|why?|Bo||so|Te|5|6|0|0", calls[1]);
    EXPECT_EQ(0u, calls[2].rfind("OnVote <module name=\"vote\">", 0)) << calls[2];
    EXPECT_EQ("OnRollCall 60", calls[3]);
    EXPECT_EQ("OnInvite 1 1", calls[4]);
    EXPECT_EQ("OnPublish 0", calls[5]);
    EXPECT_EQ("OnPublish 1", calls[6]);
    EXPECT_EQ("OnLeave 4", calls[7]);
    m_sink.With([](auto& s) {
        EXPECT_FALSE(s.audioBlocks.empty()); // the media played before the end
        return 0;
    });

    // What the viewer sent, URL-decoded by the server: well formed, texts whole.
    std::vector<std::string> sent;
    std::ifstream report(m_dir + "/report.jsonl");
    for (std::string line; std::getline(report, line);) {
        if (line.find("\"name\": \"send\"") == std::string::npos)
            continue;
        const size_t data = line.find("\"data\": \"");
        ASSERT_NE(std::string::npos, data) << line;
        sent.push_back(line);
    }
    const auto has = [&](const std::string& piece) {
        return std::any_of(sent.begin(), sent.end(),
                           [&](const std::string& s) { return s.find(piece) != std::string::npos; });
    };
    EXPECT_TRUE(has("<![CDATA[hi <all> & ]]]]><![CDATA[> #1]]>")) << ::testing::PrintToString(sent);
    EXPECT_TRUE(has("<![CDATA[how & why?]]></qamsg>"));
    const auto statuses = [&](const std::string& element) {
        const std::string key = "<" + element + " userstatus='";
        std::vector<unsigned long> values;
        for (const std::string& line : sent) {
            const size_t at = line.find(key);
            if (at != std::string::npos)
                values.push_back(std::stoul(line.substr(at + key.size())));
        }
        return values;
    };
    // The answer to the roll call sets its flag (0x200); the invitation may
    // have come first and set the audio-open flag beside it.
    const std::vector<unsigned long> rollcall = statuses("rollcall");
    EXPECT_TRUE(std::any_of(rollcall.begin(), rollcall.end(), [](unsigned long f) {
        return (f & 0x200) != 0;
    })) << ::testing::PrintToString(rollcall);
    // The invitation sets the audio-open flag (0x800), its refusal clears it.
    const std::vector<unsigned long> focus = statuses("focus");
    ASSERT_GE(focus.size(), 2u);
    EXPECT_TRUE(std::any_of(focus.begin(), focus.end(), [](unsigned long f) { return (f & 0x800) != 0; }));
    EXPECT_EQ(0u, focus.back() & 0x800);
}

} // namespace hls_live_end_to_end_test
