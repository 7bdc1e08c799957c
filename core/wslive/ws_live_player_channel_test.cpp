// The WebSocket live player's command channel against the scripted command
// server in this player's form ("websocketok", then XML documents), with the
// injected clock for the 3 s connect time-out and the reconnect spacing: the
// join codes, the open command's values, a lost channel handed to the facade
// or reopened while slices are buffered, leave and the double-teacher join.
#include "core/base/result_codes.h"
#include "core/wslive/ws_live_test_util.h"

namespace ws_live_player_channel_test {

// The longest wait for a state: a cap for a loaded machine (a sanitizer
// build among other builds), never a measure; each wait ends at its state.
constexpr int kWaitMs = 30000;

class WsLiveChannelTest : public wstest::WsPlayerFixture {
protected:
    void SetUp() override {
        wstest::WsPlayerFixture::SetUp();
        if (IsSkipped())
            return;
        livetest::StartFakeClock();
    }
    bool Playing(CHttpPlayer& p) {
        return Pump([&] { return p.PlayStatusForTest() == CHttpPlayer::PS_PLAYING; }, kWaitMs);
    }
};

TEST_F(WsLiveChannelTest, ChannelUrlTakesTheHostAndTheHighHalfOfThePortWord) {
    struct Case {
        const char* connectSvr;
        DWORD portWord;
        const char* url;
    };
    const Case cases[] = {
        {"http://10.0.0.5:1935", (8080u << 16) | 80, "ws://10.0.0.5:8080/quorvane_websocket"},
        {"http://10.0.0.5:1935", 80, "ws://10.0.0.5/quorvane_websocket"},
        {"10.0.0.5", 9000u << 16, "ws://10.0.0.5:9000/quorvane_websocket"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.connectSvr);
        CHttpPlayer& p = MakePlayer(c.portWord);
        UserStatus status;
        p.RegisterWrapper(&m_host, c.connectSvr, "top", FALSE, status);
        EXPECT_EQ(c.url, p.ChannelUrl());
    }
}

TEST_F(WsLiveChannelTest, JoinCodes) {
    struct Case {
        const char* name;
        std::vector<std::string> server;
        bool timeout; // the answer comes only from the 3 s time-out
        const char* host;
    };
    const Case cases[] = {
        {"joined", {}, false, "OnJoin 6 4000000001"},
        {"refused", {"--refuse", "1"}, false, "OnJoin 10"},
        {"no websocketok", {"--no-ok"}, false, "OnJoin 10"},
        // The stream URL is refused after the ids were kept.
        {"a stream URL without a slash", {"--stream-url", "s.flv"}, false, "OnJoin 10 4000000001"},
        // The join result in the handshake message is not read: only the
        // time-out answers.
        {"websocketok with the join result", {"--ok-with-join"}, true, "OnJoin 9"},
        {"no join result", {"--silent", "1"}, true, "OnJoin 9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_host.calls.clear();
        m_server.Stop();
        StartServer(c.server);
        CHttpPlayer& p = JoinPlayer();
        if (c.timeout) {
            ASSERT_TRUE(Pump([&] { return p.PlayStatusForTest() == CHttpPlayer::PS_HANDSHAKE; }, kWaitMs));
            Pump([] { return false; }, 300);
            EXPECT_EQ("", m_host.Joined());
            livetest::AdvanceMs(3000);
        }
        ASSERT_TRUE(HostHas(c.host, kWaitMs)) << m_host.Joined();
        EXPECT_EQ(1u, std::count_if(m_host.calls.begin(), m_host.calls.end(),
                                    [](const std::string& call) { return call.rfind("OnJoin", 0) == 0; }));
        if (std::string(c.host) != "OnJoin 6 4000000001") {
            // Left; a time-out leaves the status as it was.
            EXPECT_EQ(c.timeout ? CHttpPlayer::PS_HANDSHAKE : CHttpPlayer::PS_FINISHED,
                      p.PlayStatusForTest());
            EXPECT_TRUE(m_host.Has("SetUserStatus 0")) << "left";
        }
    }
}

TEST_F(WsLiveChannelTest, NoServerGivesEight) {
    JoinPlayer(0, "viewer", static_cast<DWORD>(qvtest::FreeLoopbackPort()));
    EXPECT_TRUE(HostHas("OnJoin 8", kWaitMs));
}

TEST_F(WsLiveChannelTest, OpenPlayAndStatusCommandsCarryTheSessionValues) {
    struct Case {
        DWORD deviceType;
        bool cdn;
        const char* joinType;
    };
    for (const Case& c : {Case{3, false, "21"}, Case{0, true, "16"}}) {
        SCOPED_TRACE(c.joinType);
        m_server.Stop();
        qvmediatest::Shell("rm -f '" + m_dir + "/report.jsonl'");
        StartServer({"--join-user-id", "4294967297"});
        CHttpPlayer& p =
            MakePlayer(static_cast<DWORD>(m_wsPort) << 16, VIDEO_RAW_RGB24, c.deviceType, "A B&c");
        if (c.cdn)
            p.SetCdnInfo("cdn1", "http://cdn.example/", "");
        ASSERT_EQ(0, p.Join(&m_sink, SERVICE_WEBCAST, "12345", "", "data&x", FALSE, IRtmpPlayer::RATE_NORMAL,
                            FALSE));
        ASSERT_TRUE(Playing(p));
        ASSERT_TRUE(Pump([&] { return !Report("send").empty(); }, kWaitMs));
        EXPECT_EQ(1u, p.SessionUserIdForTest()); // the low 32 bits of 2^32 + 1
        const std::vector<std::string> open = Report("open");
        ASSERT_EQ(1u, open.size());
        EXPECT_NE(std::string::npos, open[0].find("\"username\": \"A B&c\"")) << open[0];
        EXPECT_NE(std::string::npos, open[0].find("\"userappdata\": \"data&x\"")) << open[0];
        EXPECT_NE(std::string::npos, open[0].find(std::string("\"jointype\": \"") + c.joinType + "\""))
            << open[0];
        EXPECT_EQ(c.cdn, open[0].find("\"cdn\": \"true\"") != std::string::npos) << open[0];
        EXPECT_NE(std::string::npos, open[0].find("\"conf\": \"12345\"")) << open[0];
        const std::vector<std::string> play = Report("play");
        ASSERT_EQ(1u, play.size());
        EXPECT_NE(std::string::npos, play[0].find("\"sessionid\": \"4000000001\"")) << play[0];
        const std::vector<std::string> send = Report("send");
        EXPECT_NE(std::string::npos, send[0].find("<focus userstatus='0' />")) << send[0];
        EXPECT_NE(std::string::npos, send[0].find("\"sessionid\": \"4000000001\"")) << send[0];
    }
}

TEST_F(WsLiveChannelTest, LossBeforeTheJoinResultGivesEightAndAfterItHandsOver) {
    StartServer({"--silent", "1"});
    CHttpPlayer& p = JoinPlayer();
    ASSERT_TRUE(Pump([&] { return p.PlayStatusForTest() == CHttpPlayer::PS_HANDSHAKE; }, kWaitMs));
    Control("drop");
    // Lost in status 3 with nothing buffered: the facade takes over.
    ASSERT_TRUE(HostHas("OnReconnecting", kWaitMs)) << m_host.Joined();
    EXPECT_EQ("SetUserStatus 0|OnReconnecting", m_host.Joined());

    m_player.reset(); // the facade would have deleted it
    m_host.calls.clear();
    CHttpPlayer& q = JoinPlayer();
    ASSERT_TRUE(Playing(q));
    Control("drop");
    ASSERT_TRUE(HostHas("OnReconnecting", kWaitMs)) << m_host.Joined();
    EXPECT_EQ("OnJoin 6 4000000001|SetUserStatus 0|OnReconnecting", m_host.Joined());
}

TEST_F(WsLiveChannelTest, LossWhileSlicesAreBufferedReopensTheChannel) {
    StartServer();
    CHttpPlayer& p = JoinPlayer();
    ASSERT_TRUE(Playing(p));
    p.QueueSliceForTest("a.flv", wstest::Slice("s0.flv"));
    // Announced, its download not ended (port 80, retried on the standing clock).
    wstest::Feed(p, wstest::RecordFiles({"late.flv:1000:0"}));
    ASSERT_EQ(1u, p.DownloadListForTest().size());
    Control("drop");
    ASSERT_TRUE(HostHas("OnJoin2 4000000001", kWaitMs)) << m_host.Joined();
    // Not fetched before the loss: announced again, it is queued again.
    EXPECT_TRUE(p.DownloadListForTest().empty());
    wstest::Feed(p, wstest::RecordFiles({"late.flv:1000:0"}));
    EXPECT_EQ(1u, p.DownloadListForTest().size());
    EXPECT_FALSE(m_host.Has("OnReconnecting"));
    EXPECT_FALSE(p.ReconnectPlayingForTest());
    EXPECT_EQ(CHttpPlayer::PS_PLAYING, p.PlayStatusForTest());
    EXPECT_EQ(2u, Report("open").size());
    EXPECT_EQ(1u, p.PlayListForTest().size()) << "the buffered slice stays";
}

TEST_F(WsLiveChannelTest, ReconnectAttemptsAreAtLeastASecondApart) {
    CHttpPlayer& p = MakePlayer(static_cast<DWORD>(qvtest::FreeLoopbackPort()) << 16);
    p.QueueSliceForTest("a.flv", wstest::Slice("s0.flv"));
    p.SetPlayStatusForTest(CHttpPlayer::PS_RECONNECT);
    livetest::AdvanceMs(5000);
    p.StatusTimerForTest();
    ASSERT_TRUE(p.ReconnectPlayingForTest()) << "slices buffered: the channel is reopened";
    ITransport* first = p.ChannelForTest();
    ASSERT_NE(nullptr, first);
    // 500 ms later: only re-armed for 1 s, no new channel.
    livetest::AdvanceMs(500);
    p.SetPlayStatusForTest(CHttpPlayer::PS_RECONNECT);
    p.StatusTimerForTest();
    EXPECT_EQ(first, p.ChannelForTest());
    livetest::AdvanceMs(600);
    p.StatusTimerForTest();
    EXPECT_NE(first, p.ChannelForTest());
    EXPECT_EQ(CHttpPlayer::PS_CONNECTING, p.PlayStatusForTest());
    EXPECT_FALSE(m_host.Has("OnReconnecting"));
}

// Without a facade the player starts over by itself: the old channel closed
// and the decode thread replaced before the reset, then a new connect.
TEST_F(WsLiveChannelTest, ReconnectWithoutAFacadeClosesTheOldSessionFirst) {
    StartServer();
    CHttpPlayer& p = JoinPlayer();
    ASSERT_TRUE(Playing(p));
    ITransport* oldChannel = p.ChannelForTest();
    CThreadWrapper* oldThread = p.DecodeThreadForTest();
    ASSERT_NE(nullptr, oldThread);
    UserStatus status;
    p.RegisterWrapper(nullptr, "127.0.0.1", "top:1", FALSE, status);
    p.SetPlayStatusForTest(CHttpPlayer::PS_RECONNECT);
    livetest::AdvanceMs(2000);
    p.StatusTimerForTest();
    EXPECT_TRUE(m_sink.Has("OnReconnecting"));
    EXPECT_NE(nullptr, p.DecodeThreadForTest());
    EXPECT_NE(oldChannel, p.ChannelForTest());
    EXPECT_EQ(CHttpPlayer::PS_CONNECTING, p.PlayStatusForTest());
    // The server answers the new channel: playing again, the old one gone.
    ASSERT_TRUE(Playing(p));
    EXPECT_TRUE(Pump([&] { return Report("open").size() == 2; }, kWaitMs));
}

TEST_F(WsLiveChannelTest, LeaveFinishesOnlyAPlayingPlayer) {
    StartServer();
    CHttpPlayer& p = JoinPlayer();
    ASSERT_TRUE(Playing(p));
    EXPECT_EQ(0, p.Leave(0));
    EXPECT_EQ(CHttpPlayer::PS_FINISHED, p.PlayStatusForTest());
    EXPECT_EQ(nullptr, p.ChannelForTest());
    EXPECT_EQ(0, p.Leave(0));

    CHttpPlayer& q = MakePlayer();
    q.SetPlayStatusForTest(CHttpPlayer::PS_RECONNECT);
    EXPECT_EQ(0, q.Leave(0));
    EXPECT_EQ(CHttpPlayer::PS_RECONNECT, q.PlayStatusForTest());
}

TEST_F(WsLiveChannelTest, JoinRefusesMissingValuesAndDoubleTeacherJoin) {
    CHttpPlayer& p = MakePlayer();
    EXPECT_EQ(RV_ERROR_FAILURE,
              p.Join(nullptr, SERVICE_WEBCAST, "1", "", "", FALSE, IRtmpPlayer::RATE_NORMAL, FALSE));
    EXPECT_EQ(RV_ERROR_FAILURE,
              p.Join(&m_sink, SERVICE_WEBCAST, "", "", "", FALSE, IRtmpPlayer::RATE_NORMAL, FALSE));
    DoubleTeacherStatus status;
    EXPECT_EQ(RV_ERROR_FAILURE, p.DTJoin(&m_sink, SERVICE_WEBCAST, "1", "", "2", "", status, "", "", "",
                                         FALSE, IRtmpPlayer::RATE_NORMAL, FALSE));
    EXPECT_EQ(CHttpPlayer::PS_CREATED, p.PlayStatusForTest());
}

} // namespace ws_live_player_channel_test
