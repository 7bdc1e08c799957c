// A live session through the CDN player, end to end: the entry points make
// the facade, the site emulator answers its ping with an RTMP CDN stream,
// nginx serves that stream (fed by ffmpeg) and the HTTP port, the scripted
// command server is the connect server's command channel (its long-poll half
// reached through nginx). The facade picks the CDN player, the channel joins,
// media plays, the session's chat and roster reach the sink and the viewer's
// chat and hand reach the server. Variants: no WebSocket listener (long-poll
// from the open command on), RTMP not reachable (HTTP-FLV through nginx), the
// player handing the session back to the facade when the stream cannot be
// recovered, and a session with a document page (from nginx at the join
// reply's page base), an annotation, a roll call and an invitation answered
// by the viewer, and a close.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/api/live_entry_points.h"
#include "core/base/time_value.h"
#include "core/cdn/cdn_player.h"
#include "core/media/media_test_util.h"
#include "testing/live_facade_fixture.h"
#include "testing/live_test_doubles.h"
#include "testing/nginx_peer.h"
#include "testing/peer_process.h"
#include "testing/site_emulator.h"
#include "testing/testing_source_dir.h"
#include "testing/thread_test_util.h"

namespace cdn_end_to_end_test {

// The shifted clock lets the test jump the 60 s reconnect window.
class CdnPlayerEndToEndTest : public livetest::LiveFacadeFixture {
protected:
    void SetUp() override {
        PlayerKind kind{PLAY_TYPE_RTMP_CDN, &CreateRtmpCdnLivePlayer, "qv-cdn-e2e"};
        kind.videoRawType = static_cast<VideoRawType>(3);
        kind.rtmpModule = true;
        kind.shiftedClock = true;
        SetUpFacade(kind);
        if (IsSkipped())
            return;
        m_host = qvtest::FreeLoopbackAddress(1935);
        ASSERT_FALSE(m_host.empty());
        m_src = m_dir + "/src.flv";
        ASSERT_TRUE(
            qvmediatest::Shell("ffmpeg -v error -y " + qvmediatest::LavfiInputs(3, 96, 64, 44100) +
                               " -c:v libx264 -profile:v baseline -pix_fmt yuv420p -g 25 -c:a aac -ac 1 "
                               "-f flv '" +
                               m_src + "'"));
        std::ofstream(m_dir + "/session.txt") << "- join 0\n"
                                                 "0.5 chat Alice \"hello all\"\n"
                                                 "0.6 roster 42 Bob\n";
    }

    // The command server on the test's loopback address; with webSocket
    // false its WebSocket port has no listener.
    void StartCommandServer(bool webSocket) {
        livetest::CLiveCommandPeer::Options options;
        options.host = m_host;
        options.webSocket = webSocket;
        options.extra = {"--session", m_dir + "/session.txt"};
        StartCommandPeer(options);
    }
    void StartNginx() {
        m_nginx = std::make_unique<qvtest::NginxPeer>();
        m_nginx->SetListenAddress(m_host);
        m_nginx->SetRtmpApplications({"live"});
        const std::string locations = "location /httpstreamcmd/ { proxy_pass http://" + m_host + ":" +
                                      std::to_string(m_cmdHttpPort) +
                                      "; proxy_buffering off; proxy_read_timeout 30s; }\n"
                                      "location /live/ { limit_rate 150k; }\n";
        ASSERT_TRUE(m_nginx->Start(locations));
        m_nginxPort = m_nginx->Port();
    }
    void Publish() {
        ASSERT_TRUE(m_ffmpeg.Start({"ffmpeg", "-v", "error", "-re", "-stream_loop", "-1", "-i", m_src, "-c",
                                    "copy", "-f", "flv", "rtmp://" + m_host + ":1935/live/stream"},
                                   m_dir + "/ffmpeg.log"));
    }
    // The facade through the entry points, its ping answered with cdn1.
    void Join(const std::string& cdn1) {
        MakeFacade("<PingResult result=\"succeeded\" connectsvr=\"" + m_host + "\" topsvr=\"top\" cdn1=\"" +
                       cdn1 + "\"/>",
                   m_dir + "/cache");
        ASSERT_EQ(m_facade->Join(&m_sink, SERVICE_WEBCAST, "12345", "Conf", "", FALSE,
                                 IRtmpPlayer::RATE_NORMAL, FALSE),
                  0);
    }
    bool Has(const std::string& event, int ms = 20000) {
        return Pump([&] { return m_sink.Has(event); }, ms);
    }
    std::vector<std::string> Report() const {
        std::ifstream in(m_dir + "/report.jsonl");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    bool Reported(const std::string& needle, int ms = 10000) {
        return Pump(
            [&] {
                for (const std::string& l : Report())
                    if (l.find(needle) != std::string::npos)
                        return true;
                return false;
            },
            ms);
    }
    size_t CountReported(const std::string& needle) const {
        size_t n = 0;
        for (const std::string& l : Report())
            n += l.find(needle) != std::string::npos;
        return n;
    }
    // The session as every variant sees it once the player plays.
    void ExpectSession() {
        ASSERT_TRUE(Has("OnPlayerType 3")) << m_sink.Joined();
        ASSERT_TRUE(Has("OnJoin 6 ")) << m_sink.Joined();
        ASSERT_TRUE(Pump([&] { return m_sink.videoFrames > 10 && m_sink.audioBytes > 16000; }, 20000))
            << m_sink.videoFrames << " " << m_sink.audioBytes;
        EXPECT_EQ(m_sink.lastWidth, 96u);
        EXPECT_EQ(m_sink.lastHeight, 64u);
        ASSERT_TRUE(Pump([&] {
            return m_sink.HasPrefix("OnChat 0|Alice|") && m_sink.Has("OnRoster 42|Bob|0|0|0|||");
        })) << m_sink.Joined();
        EXPECT_TRUE(m_sink.HasPrefix("OnChat 0|Alice|")) << m_sink.Joined();
        EXPECT_EQ(m_facade->ChatToAll("thanks", "", "m1", "", ""), 0);
        EXPECT_TRUE(Reported("<![CDATA[thanks]]>"));
    }

    std::string m_host, m_src;
    livetest::CCommandRecordingSink m_sink;
};

TEST_F(CdnPlayerEndToEndTest, PlaysOverRtmpWithTheChannelOnTheWebSocket) {
    StartCommandServer(true);
    StartNginx();
    Publish();
    Join("rtmp://" + m_host + ":1935/live/stream");
    ExpectSession();
    EXPECT_EQ(m_facade->HandUp(TRUE), 0);
    EXPECT_TRUE(Reported("focus userstatus='32768'"));
    EXPECT_TRUE(Reported("\"via\": \"ws\", \"name\": \"open\""));
    EXPECT_EQ(CountReported("\"via\": \"http\""), 0u);
    ASSERT_TRUE(m_site.WaitForRequests("/albcmd/ping", 1));
}

TEST_F(CdnPlayerEndToEndTest, WithoutAWebSocketTheChannelRunsOnLongPollFromTheOpenOn) {
    StartCommandServer(false);
    StartNginx();
    Publish();
    Join("rtmp://" + m_host + ":1935/live/stream");
    ExpectSession();
    EXPECT_EQ(m_facade->HandUp(TRUE), RV_ERROR_FAILURE); // the hand needs the WebSocket
    EXPECT_TRUE(Reported("\"via\": \"http\", \"name\": \"open\""));
    EXPECT_EQ(CountReported("\"via\": \"ws\""), 0u);
}

TEST_F(CdnPlayerEndToEndTest, RtmpUnreachablePlaysHttpFlvToItsEndThenStops) {
    StartCommandServer(true);
    StartNginx();
    ASSERT_TRUE(qvmediatest::Shell("mkdir -p '" + m_nginx->Root() + "/live' && cp '" + m_src + "' '" +
                                   m_nginx->Root() + "/live/stream.flv'"));
    const int dead = qvtest::FreeLoopbackPort();
    Join("rtmp://" + m_host + ":" + std::to_string(dead) + "/live/stream");
    ExpectSession();
    // The static file ends: the stopped path tries RTMP again.
    ASSERT_TRUE(Has("OnReconnecting", 30000)) << m_sink.Joined();
}

TEST_F(CdnPlayerEndToEndTest, AStreamThatCannotBeRecoveredGoesBackToTheFacade) {
    StartCommandServer(true);
    StartNginx();
    Publish();
    Join("rtmp://" + m_host + ":1935/live/stream");
    ExpectSession();
    // nginx goes away with frames still on their way; past the reconnect
    // window the player hands the session back and the facade pings again.
    m_ffmpeg.Stop();
    m_nginx->Stop();
    ASSERT_TRUE(Has("OnReconnecting")) << m_sink.Joined();
    livetest::ClockOffsetUs() += 61 * 1000000LL;
    ASSERT_TRUE(Pump([&] { return m_site.Requests("/albcmd/ping").size() >= 2; })) << m_sink.Joined();
    ASSERT_TRUE(Pump([&] {
        size_t n = 0;
        for (const std::string& e : m_sink.events)
            n += e == "OnPlayerType 3";
        return n >= 2;
    })) << m_sink.Joined();
}

TEST_F(CdnPlayerEndToEndTest, PagesAnnotationsRollCallInvitationAndCloseReachTheirEnds) {
    std::ofstream(m_dir + "/session.txt", std::ios::app)
        << "1.0 data document '<page hls=\"7_1.png\" width=\"320\" height=\"240\"><slide n=\"1\"/></page>'\n"
           "1.2 data annotation '<command p=\"x\"/>'\n"
           "1.4 rollcall 30\n"
           "1.6 ems '<ems type=\"webAudio\" cmd=\"invite\" sender=\"host\" senderid=\"5\"/>'\n";
    StartCommandServer(true);
    StartNginx();
    const std::string pages = m_nginx->Root() + "/live/stream/";
    ASSERT_TRUE(qvmediatest::Shell("mkdir -p '" + pages + "'"));
    std::ofstream(pages + "7_1.swf") << "page seven one";
    Publish();
    Join("rtmp://" + m_host + ":1935/live/stream");
    ExpectSession();
    ASSERT_TRUE(Pump([&] { return m_sink.HasPrefix("OnPage "); })) << m_sink.Joined();
    std::string page;
    for (const std::string& e : m_sink.events)
        if (e.rfind("OnPage ", 0) == 0)
            page = e;
    // "OnPage <time>|<cache>/7_1.swf|320|240|<cache>/7_1.xml"
    const size_t bar = page.find('|');
    const std::string file = page.substr(bar + 1, page.find('|', bar + 1) - bar - 1);
    EXPECT_EQ(file.substr(file.size() - 8), "/7_1.swf") << page;
    const std::string tail = "|320|240|" + file.substr(0, file.size() - 8) + "/7_1.xml";
    ASSERT_GT(page.size(), tail.size());
    EXPECT_EQ(page.substr(page.size() - tail.size()), tail) << page;
    std::ifstream shown(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(shown), {}), "page seven one");
    ASSERT_TRUE(Pump([&] { return m_sink.HasPrefix("OnAnnotaion "); })) << m_sink.Joined();
    EXPECT_TRUE(m_sink.HasPrefix("OnAnnotaion ") &&
                m_sink.Lines().find("|<command p=\"x\" />\n") != std::string::npos)
        << m_sink.Lines();

    // The viewer answers the roll call and declines the invitation.
    ASSERT_TRUE(Has("OnRollCall 30")) << m_sink.Joined();
    EXPECT_TRUE(Reported("rollcall userstatus='1024'"));
    EXPECT_EQ(m_facade->HandleRollCall(TRUE), 0);
    // The answer's base word is 0x200 (the invitation may have set its own
    // flags by then).
    const auto answered = [&] {
        for (const std::string& line : Report()) {
            const size_t at = line.find("rollcall userstatus='");
            if (at != std::string::npos && (std::stoul(line.substr(at + 21)) & 0x600) == 0x200)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(Pump(answered, 10000));
    ASSERT_TRUE(Has("OnInvite 1|1")) << m_sink.Joined();
    EXPECT_EQ(m_facade->HandleInvite(1, FALSE), 0);
    ASSERT_TRUE(Pump([&] { return CountReported("focus userstatus=") >= 4; }));

    // The organiser closes the session.
    const std::string close =
        R"(metadata({"data":[{"content":"<module name='ems'><ems type='close' reason='0'/></module>"}]}))";
    ASSERT_EQ(qvtest::RunProgram(
                  {"/usr/bin/python3", "-c",
                   "import sys,urllib.request,urllib.parse;urllib.request.urlopen(sys.argv[1]+"
                   "urllib.parse.quote(sys.argv[2])).read()",
                   "http://" + m_host + ":" + std::to_string(m_cmdHttpPort) + "/control/push?msg=", close}),
              0);
    ASSERT_TRUE(Has("OnLeave 4")) << m_sink.Joined();
}

} // namespace cdn_end_to_end_test
