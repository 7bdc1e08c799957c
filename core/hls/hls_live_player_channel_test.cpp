// The HLS live player's command channel against the scripted command
// server, with the injected clock for the 3 s connect time-out and the
// hand-over spacing: the join codes, reply framing, the open command, a lost
// channel handed to the facade, and a loss after the server's close.
#include "core/base/result_codes.h"
#include "core/hls/hls_live_test_util.h"

namespace hls_live_player_channel_test {

class HlsLiveChannelTest : public hlstest::HlsChannelFixture {};

TEST_F(HlsLiveChannelTest, JoinCodes) {
    struct Case {
        const char* name;
        std::vector<std::string> server;
        bool listen;
        bool waitTimeout; // the answer comes only from the 3 s time-out
        const char* host;
    };
    const Case cases[] = {
        {"joined", {}, true, false, "OnJoin 6 4000000001"},
        {"refused", {"--refuse", "1"}, true, false, "OnJoin 10 0"},
        {"only an audio-only stream",
         {"--stream-url", "", "--audio-only-url", "/a/a.m3u8"},
         true,
         false,
         "OnJoin 10 0"},
        {"no reply", {"silent"}, true, true, "OnJoin 9 0"},
        {"a reply that is no JSON", {"--garble", "1"}, true, true, "OnJoin 9 0"},
        {"no server", {}, false, false, "OnJoin 8 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_host.calls.clear();
        if (c.listen) {
            const bool silent = !c.server.empty() && c.server[0] == "silent";
            StartServer(silent ? std::vector<std::string>{} : c.server);
            if (silent)
                Control("silent?n=1");
        }
        CHlsLivePlayer& p = JoinPlayer(c.listen ? 0 : qvtest::FreeLoopbackPort());
        if (c.waitTimeout) {
            ASSERT_TRUE(Pump([&] {
                return p.PlayStatusForTest() == CHlsLivePlayer::PS_JOIN_RESULT || !Report("open").empty();
            }));
            Pump([] { return false; }, 300);
            EXPECT_TRUE(m_host.calls.empty());
            livetest::AdvanceMs(3000);
        }
        EXPECT_TRUE(HostHas(c.host)) << m_host.Joined();
        if (std::string(c.host) != "OnJoin 6 4000000001") {
            EXPECT_TRUE(HostHas("SetUserStatus 0")) << m_host.Joined(); // it left
        }
        m_player.reset();
        m_server.Stop();
        qvtest::RemoveTree(m_dir + "/report.jsonl");
    }
}

// Replies are "<name>({...})": the name and the brackets count, and the
// JSON handed on runs from "{" to "}".
TEST_F(HlsLiveChannelTest, ReplyFraming) {
    struct Case {
        const char* reply;
        bool handled; // a join result, refused: OnJoin 10 at once
    };
    const Case cases[] = {
        {"joinresult()", false},      // 12 characters: too short
        {"joinresult({)", false},     // 13 characters: too short
        {"joinresult({}}", false},    // 14 characters without the closing bracket
        {"joinresult({})", true},     // 14 characters: "{}", no result: refused
        {"somethingelse({})", false}, // an unknown name
    };
    StartServer();
    size_t opens = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        m_host.calls.clear();
        Control("silent?n=1");
        CHlsLivePlayer& p = JoinPlayer();
        ASSERT_TRUE(Pump([&] { return Report("open").size() > opens; }));
        opens = Report("open").size();
        Push(c.reply);
        Pump([] { return false; }, 300);
        EXPECT_EQ(c.handled, HostHas("OnJoin 10 0", c.handled ? 5000 : 1)) << m_host.Joined();
        EXPECT_EQ(c.handled ? CHlsLivePlayer::PS_FINISHED : CHlsLivePlayer::PS_CONNECTING,
                  p.PlayStatusForTest());
        m_player.reset();
    }
    // A 12-character metadata reply is whole: "{}"; a vod change reaches the facade once.
    m_host.calls.clear();
    JoinPlayer();
    ASSERT_TRUE(HostHas("OnJoin 6 4000000001"));
    Push("metadata({})");
    Push("metadata({\"vod\":\"true\"})");
    Push("metadata({\"vod\":\"true\"})");
    Push("metadata({\"vod\":\"false\"})");
    ASSERT_TRUE(HostHas("OnLiveDemand 0"));
    EXPECT_EQ("OnJoin 6 4000000001|OnLiveDemand 1|OnLiveDemand 0", m_host.Joined());
}

TEST_F(HlsLiveChannelTest, OpenCommandOncePerConnection) {
    for (bool cdn : {false, true}) {
        SCOPED_TRACE(cdn ? "with a CDN line" : "direct");
        StartServer();
        CHlsLivePlayer& p = MakePlayer(static_cast<DWORD>(m_wsPort) << 16);
        if (cdn)
            p.SetCdnInfo("cdn1", "http://cdn.example/", "");
        ASSERT_EQ(0, p.Join(&m_sink, SERVICE_WEBCAST, "12345", "", "data&x", FALSE, IRtmpPlayer::RATE_NORMAL,
                            FALSE));
        ASSERT_TRUE(Pump([&] { return !Report("open").empty(); }));
        // The transport reports again after a send it had to hold back.
        p.OnSend(p.ChannelForTest());
        ASSERT_TRUE(Pump([&] { return Report("play").size() == 1; }));
        const std::vector<std::string> open = Report("open");
        ASSERT_EQ(1u, open.size());
        EXPECT_NE(std::string::npos, open[0].find("jointype=4")) << open[0];
        EXPECT_NE(std::string::npos, open[0].find("\"userappdata\": \"data&x\"")) << open[0];
        EXPECT_EQ(cdn, open[0].find("&cdn=true") != std::string::npos) << open[0];
        // The user status goes out after the play command, not with it.
        ASSERT_TRUE(Pump([&] { return !Report("send").empty(); }));
        EXPECT_EQ(1u, Report("send").size());
        m_player.reset();
        m_server.Stop();
        qvtest::RemoveTree(m_dir + "/report.jsonl");
    }
}

// A lost channel after the join hands the player to the facade, at most
// once a second; after the server's close a loss is only logged.
TEST_F(HlsLiveChannelTest, LostChannelAndServerClose) {
    StartServer();
    CHlsLivePlayer& p = JoinPlayer();
    ASSERT_TRUE(HostHas("OnJoin 6 4000000001"));
    Control("drop");
    ASSERT_TRUE(HostHas("OnReconnecting"));
    EXPECT_EQ("OnJoin 6 4000000001|SetUserStatus 0|OnReconnecting", m_host.Joined());
    // The facade would leave and replace the player; a second loss report
    // within a second waits for it.
    p.OnDisconnect(0, p.ChannelForTest());
    Pump([] { return false; }, 200);
    EXPECT_EQ(3u, m_host.calls.size());
    livetest::AdvanceMs(1002);
    ASSERT_TRUE(Pump([&] { return m_host.calls.size() == 5; }));
    EXPECT_EQ("SetUserStatus 0|OnReconnecting", m_host.calls[3] + "|" + m_host.calls[4]);
    m_player.reset();
    m_server.Stop();

    StartServer();
    m_host.calls.clear();
    CHlsLivePlayer& q = JoinPlayer();
    ASSERT_TRUE(HostHas("OnJoin 6 4000000001"));
    Push("metadata({\"data\":[{\"type\":\"ems\",\"content\":\"<module name=\\\"ems\\\"><ems "
         "type=\\\"close\\\" "
         "reason=\\\"0\\\"/></module>\"}]})");
    ASSERT_TRUE(Pump([&] { return q.LeaveNormalForTest(); }));
    Control("drop");
    Pump([] { return false; }, 300);
    livetest::AdvanceMs(600);
    ASSERT_TRUE(Pump([&] { return m_sink.Has("OnLeave 4"); }));
    EXPECT_FALSE(m_host.Has("OnReconnecting"));
}

} // namespace hls_live_player_channel_test
