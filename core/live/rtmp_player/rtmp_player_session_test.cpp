// The RTMP live viewer against the scripted RTMP server on port 1935 of a
// loopback address of its own: join results, the 2 s assumption for a
// numeric server, a refused play, the end of the stream, the commands the
// player sends (read back from the server's report) and the keep-alive
// give-up on a silent stream (hand-stepped clock). A recording facade
// stands in for CLivePlayerWrapper's reactions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/base/thread_test_util.h"
#include "core/live/live_player_wrapper.h"
#include "core/live/live_test_players.h"
#include "core/live/rtmp_player/rtmp_player.h"
#include "testing/peer_process.h"

namespace rtmp_player_session_test {

// The facade's operations the player calls, recorded.
class SessionFacade : public CLivePlayerWrapper {
public:
    explicit SessionFacade(const std::string& cacheDir)
        : CLivePlayerWrapper(1, 2, "viewer", "http://127.0.0.1:1", VIDEO_RAW_RGB24, AUDIO_16K_MONO, FALSE,
                             cacheDir, "", FALSE, FALSE, 0, FALSE) {}
    void OnJoin(RET_CODE code, const std::string&) override {
        events.push_back("join " + std::to_string(code));
    }
    void OnReconnecting() override { events.push_back("reconnecting"); }
    void OnLeave() override { events.push_back("leave"); }
    void SetUserStatus(UserStatus& status) override { lastStatus = status.Get(); }
    void OnChangePublishStatus(BYTE audio, BYTE close) override {
        events.push_back("publish " + std::to_string(audio) + " " + std::to_string(close));
    }
    bool Has(const std::string& e) const {
        for (const std::string& x : events)
            if (x == e)
                return true;
        return false;
    }
    std::vector<std::string> events;
    DWORD lastStatus = 0xFFFFFFFF;
};

struct SessionSink : IRtmpPlayerSink {
    std::vector<std::string> events;
    void OnLeave(RET_CODE reason) override { events.push_back("leave " + std::to_string(reason)); }
    void OnBuffer(BOOL on) override { events.push_back(on ? "buffer on" : "buffer off"); }
};

const char kScript[] = R"({"apps": {
  "jr0": {"join_result": 0}, "jr1": {"join_result": 1}, "jr2": {"join_result": 2},
  "jr3": {"join_result": 3}, "jr4": {"join_result": 4}, "jr5": {"join_result": 5},
  "nojr": {},
  "perr": {"join_result": 0, "play": "error"},
  "stop": {"join_result": 0, "steps": [{"silence": 0.3}, {"play_stop": true}]},
  "cmds": {"join_result": 0}
}, "linger": 60})";

class RtmpPlayerSessionTest : public ThreadManagerFixture {
protected:
    void SetUp() override {
        ThreadManagerFixture::SetUp();
        m_dir = qvtest::MakeTempDir("qv-rtmp-player");
        m_host = qvtest::FreeLoopbackAddress(1935);
        ASSERT_FALSE(m_host.empty());
        const char* src = std::getenv("QV_SOURCE_DIR");
        std::ofstream(m_dir + "/script.json") << kScript;
        m_report = m_dir + "/report.jsonl";
        ASSERT_TRUE(
            m_server.Start({"/usr/bin/python3", std::string(src ? src : ".") + "/testing/rtmp_test_server.py",
                            "--host", m_host, "--port", "1935", "--scenario", "script", "--script",
                            m_dir + "/script.json", "--report", m_report, "--connections", "40"},
                           m_dir + "/server.log"));
        ASSERT_TRUE(qvtest::WaitForAddress(m_host, 1935));
        m_facade = std::make_unique<SessionFacade>(m_dir);
    }
    void TearDown() override {
        m_player.reset();
        m_facade.reset();
        Pump([] { return false; }, 30);
        m_server.Stop();
        livetest::StopFakeClock();
        ThreadManagerFixture::TearDown();
        qvtest::RemoveTree(m_dir);
    }
    void JoinAs(const std::string& confId, const std::string& server = "") {
        m_player = std::make_unique<CRtmpPlayer>(1, 2, "viewer name", "http://127.0.0.1:1", VIDEO_RAW_RGB24,
                                                 AUDIO_16K_MONO, FALSE, m_dir, FALSE, FALSE, 0);
        UserStatus status;
        m_player->RegisterWrapper(m_facade.get(), server.empty() ? m_host : server, "top svr", FALSE, status);
        ASSERT_EQ(m_player->Join(&m_sink, SERVICE_WEBCAST, confId, "conf%20name", "app data", FALSE,
                                 IRtmpPlayer::RATE_NORMAL, FALSE),
                  0);
    }
    bool WaitFacade(const std::string& e, int ms = 10000) {
        return Pump([&] { return m_facade->Has(e); }, ms);
    }
    // The server's "received" lines for a command of this application.
    std::vector<std::string> Received(const std::string& app, const std::string& name) const {
        std::ifstream in(m_report);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) {
            if (line.find("\"event\": \"received\"") != std::string::npos &&
                line.find("\"app\": \"" + app + "\"") != std::string::npos &&
                line.find("\"name\": \"" + name + "\"") != std::string::npos)
                out.push_back(line.substr(line.find("\"values\"")));
        }
        return out;
    }

    std::string m_dir, m_host, m_report;
    qvtest::PeerProcess m_server;
    std::unique_ptr<SessionFacade> m_facade;
    SessionSink m_sink;
    std::unique_ptr<CRtmpPlayer> m_player;
};

TEST_F(RtmpPlayerSessionTest, JoinResultsReachTheFacade) {
    struct Row {
        const char* conf;
        const char* expected;
    } rows[] = {
        {"jr0", "join 6"},       {"jr1", "join 12"}, {"jr2", "join 16"},
        {"jr3", "join 17"},      {"jr5", "join 10"}, {"perr", "join 10"},
        {"jr4", "reconnecting"}, {"nojr", "join 6"}, // a numeric server is assumed to accept after 2 s
    };
    for (const Row& row : rows) {
        m_facade->events.clear();
        JoinAs(row.conf);
        EXPECT_TRUE(WaitFacade(row.expected)) << row.conf;
        EXPECT_EQ(m_facade->events.size(), 1u) << row.conf;
        if (std::string(row.expected) == "join 6") {
            EXPECT_EQ(m_player->GetPlayStatus(), CRtmpPlayer::PS_PLAYING) << row.conf;
        }
        m_player->Leave(0);
        m_player.reset();
    }
    // The connect address: every value encoded, the conference id a path
    // segment, the names as given.
    const std::string url = [&] {
        JoinAs("jr0");
        return m_player->GetConnectUrl();
    }();
    EXPECT_EQ(url.rfind("rtmp://" + m_host +
                            "/jr0?fakeclient=true&new=true&servicetype=0&topsvr=top+svr&siteid=1"
                            "&userid=2&username=viewer+name&jointype=16&userappdata=app+data",
                        0),
              0u)
        << url;
}

TEST_F(RtmpPlayerSessionTest, HostNameServerGetsNoAssumptionAndAddressPartsAreDropped) {
    EXPECT_TRUE(CRtmpPlayer::IsDNSServer("rtmp://10.0.0.1:1935/app"));
    EXPECT_FALSE(CRtmpPlayer::IsDNSServer("10.0.0.1"));
    EXPECT_FALSE(CRtmpPlayer::IsDNSServer(""));
    EXPECT_EQ(CRtmpPlayer::ConnectHost("rtmp://10.0.0.1:1935/app"), "10.0.0.1");
    EXPECT_EQ(CRtmpPlayer::ConnectHost("host.example/x"), "host.example/x");
    // The numeric host with a port counts as a host name: the join result
    // alone decides.
    JoinAs("nojr", "rtmp://" + m_host + ":1935/live");
    EXPECT_FALSE(WaitFacade("join 6", 3000));
    EXPECT_EQ(m_player->GetPlayStatus(), CRtmpPlayer::PS_CONNECTING);
}

TEST_F(RtmpPlayerSessionTest, EndOfStreamLeavesOnTheNextTick) {
    JoinAs("stop");
    ASSERT_TRUE(WaitFacade("leave"));
    EXPECT_EQ(m_sink.events.back(), "leave 4");
    ASSERT_TRUE(
        Pump([&] { return m_facade->lastStatus != 0xFFFFFFFF; }, 5000)); // Leave handed the status back
    EXPECT_EQ(m_player->GetPlayStatus(), CRtmpPlayer::PS_LEAVING);
}

TEST_F(RtmpPlayerSessionTest, CommandsTheServerReceives) {
    JoinAs("cmds");
    ASSERT_TRUE(WaitFacade("join 6"));
    m_player->CloseVideo(TRUE);
    m_player->Pause();
    m_player->Resume();
    m_player->StartSpeaker(1, 1);
    ASSERT_TRUE(Pump([&] { return Received("cmds", "userStatus").size() == 1; }, 10000));
    EXPECT_EQ(
        Received("cmds", "disableVideo"),
        (std::vector<std::string>{
            R"("values": [{"m": 5, "v": null}, {"m": 2, "v": "1.flv"}, {"m": 1, "v": true}], "event": "received"})",
            R"("values": [{"m": 5, "v": null}, {"m": 2, "v": "1.flv"}, {"m": 1, "v": true}], "event": "received"})"}));
    // Audio invited and accepted: 0x800 | 0x1000.
    EXPECT_EQ(Received("cmds", "userStatus"),
              (std::vector<std::string>{
                  R"("values": [{"m": 5, "v": null}, {"m": 0, "v": 6144.0}], "event": "received"})"}));
    EXPECT_TRUE(m_facade->Has("publish 1 0"));
    // Video closed by the application stays closed across Resume.
    m_player->CloseVideo(FALSE);
    ASSERT_TRUE(Pump([&] { return Received("cmds", "disableVideo").size() == 3; }, 10000));
    EXPECT_NE(Received("cmds", "disableVideo")[2].find(R"({"m": 1, "v": false})"), std::string::npos);
}

TEST_F(RtmpPlayerSessionTest, SilentStreamGetsOneKeepAliveThenIsGivenUp) {
    livetest::StartFakeClock();
    JoinAs("cmds");
    ASSERT_TRUE(WaitFacade("join 6"));
    // Nothing arrives: the player reports buffering, then after 20 s of
    // silence sends one keepAlive, and 10 s later gives the session up.
    for (int i = 0; i < 21; ++i) {
        livetest::AdvanceMs(1000);
        Pump([] { return false; }, 20);
    }
    ASSERT_TRUE(Pump([&] { return Received("cmds", "keepAlive").size() == 1; }, 10000));
    EXPECT_EQ(
        Received("cmds", "keepAlive")[0],
        R"("values": [{"m": 5, "v": null}, {"m": 0, "v": 0.0}, {"m": 0, "v": 0.0}, {"m": 0, "v": 0.0}, {"m": 0, "v": 0.0}], "event": "received"})");
    EXPECT_FALSE(m_facade->Has("reconnecting"));
    for (int i = 0; i < 12 && !m_facade->Has("reconnecting"); ++i) {
        livetest::AdvanceMs(1000);
        Pump([] { return false; }, 20);
    }
    EXPECT_TRUE(m_facade->Has("reconnecting"));
    EXPECT_EQ(Received("cmds", "keepAlive").size(), 1u);
    EXPECT_EQ(m_sink.events.front(), "buffer on");
}

} // namespace rtmp_player_session_test
