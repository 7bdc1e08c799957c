// Server and CDN lines: automatic switching with shortened clocks (a tick of
// a few milliseconds, "waitingTimes" in units of 10 ms) against the recording
// live players behind the real facade.
#include "kit/common/records/qv_double_teacher.h"
#include "kit/live/qvp_player_manager_test_util.h"

namespace {

// The clock of the five-minute window, moved by the test.
std::atomic<int64_t> g_clockSeconds{0};

class QVPPlayerManagerLinesTest : public QVPPlayerManagerTest {
protected:
    nlohmann::json ThreeLines() const {
        auto login = LoginAnswer();
        login["array"].push_back({{"code", "idc3"}, {"name", "Three"}, {"description", "third"}});
        return login;
    }
    // "config.json" turning automatic switching on for the join domain.
    std::string Switching(int waitingTimes, int waitingNumber) const {
        return R"({"waitingTimes":)" + std::to_string(waitingTimes) + R"(,"waitingNumber":)" +
               std::to_string(waitingNumber) + R"(,"netSelection":[")" + m_domain + R"(:log&&preferred"]})";
    }
    // Joins, answers on the first line and starts the broadcast.
    void Playing(const nlohmann::json& login, const std::string& config,
                 std::chrono::nanoseconds tick = std::chrono::milliseconds(5),
                 std::chrono::nanoseconds waitingUnit = std::chrono::milliseconds(10)) {
        g_clockSeconds = 1000;
        JoinThroughTheCore(login, config);
        qvRunOnMain([&] {
            QVPPlayerManager::LineSwitchTiming timing;
            timing.tick = tick;
            timing.window = std::chrono::seconds(30);
            timing.waitingUnit = waitingUnit;
            timing.now = [] {
                return std::chrono::steady_clock::time_point(std::chrono::seconds(g_clockSeconds.load()));
            };
            m_manager->setLineSwitchTiming(timing);
        });
        FromCore([](IRtmpPlayerSink& sink) {
            sink.OnJoin(6, "idc1");
            sink.OnPublish(TRUE);
        });
        ASSERT_TRUE(WaitForCalls(4));
        m_delegate.calls.clear();
    }
    void Buffer(bool on) {
        FromCore([on](IRtmpPlayerSink& sink) { sink.OnBuffer(on ? TRUE : FALSE); });
    }
    // An automatic change answered by the core: the change is recorded.
    void ChangeAnsweredOn(LogCapture& log, const std::string& key) {
        const size_t recorded = log.Count("自动优选切换成功，记录时间");
        ASSERT_TRUE(log.WaitFor("将要自动切换到：" + key));
        Buffer(false);
        FromCore([&](IRtmpPlayerSink& sink) { sink.OnJoin(6, key); });
        ASSERT_TRUE(qvServeMainUntil([&] { return log.Count("自动优选切换成功，记录时间") > recorded; }));
    }
    // The line the facade's pings asked for last.
    std::string LastPingedLine() const {
        const auto pings = s_site->Requests("/albcmd/ping");
        return pings.empty() ? std::string() : pings.back()["get"].value("idc", std::string());
    }
};

TEST_F(QVPPlayerManagerLinesTest, AStallOfWaitingTimesMovesToTheNextLineAndTheLastWrapsToTheFirst) {
    Playing(LoginAnswer(), Switching(5, 60));
    LogCapture log;
    Buffer(true);
    ASSERT_TRUE(log.WaitFor("将要自动切换到：idc2"));
    ASSERT_TRUE(log.WaitFor("将要自动切换到：idc1")) << "the stall goes on: the last line wraps";
    EXPECT_TRUE(log.Has("5秒没有视频数据，切换节点"));
    Buffer(false);
    ASSERT_TRUE(log.WaitFor("receive buffering end,stop timer"));
    // The core asks the balancer again with the line.
    const std::string line = m_manager->currentIdcKey();
    EXPECT_TRUE(qvServeMainUntil([&] { return LastPingedLine() == line; })) << line;

    // A current line outside the list: the server's choice.
    LogCapture outside;
    qvRunOnMain([&] { EXPECT_TRUE(m_manager->setCurrentIDC("nowhere")); });
    ASSERT_TRUE(outside.WaitFor("将要手动切换到：nowhere"));
    Buffer(true);
    ASSERT_TRUE(outside.WaitFor("将要自动切换到：由服务器分配的节点"));
    Buffer(false);
    // The key is stored on the line queue just after the trace line.
    EXPECT_TRUE(qvServeMainUntil([&] { return m_manager->currentIdcKey().empty(); }))
        << m_manager->currentIdcKey();
}

TEST_F(QVPPlayerManagerLinesTest, AShortStallChangesNothing) {
    // A stall tick of 1 s and a no-data time-out of 10 s.
    Playing(LoginAnswer(), Switching(100, 60), std::chrono::seconds(1), std::chrono::milliseconds(100));
    LogCapture log;
    Buffer(true);
    ASSERT_TRUE(log.WaitFor("当前累计次数：1"));
    Buffer(false);
    ASSERT_TRUE(log.WaitFor("receive buffering end,stop PreSecondsWaitingTimer"));
    EXPECT_TRUE(log.Has("receive buffering end,stop timer"));
    EXPECT_FALSE(log.Has("将要自动切换到"));
}

TEST_F(QVPPlayerManagerLinesTest, TheStallSecondAfterWaitingNumberChangesLineAtOnce) {
    // waitingTimes (10 s) is never reached; five stall ticks are allowed.
    Playing(LoginAnswer(), Switching(100, 5), std::chrono::milliseconds(5), std::chrono::milliseconds(100));
    LogCapture log;
    Buffer(true);
    ASSERT_TRUE(log.WaitFor("当前累计次数：6 > 5 切换节点"));
    ASSERT_TRUE(log.WaitFor("将要自动切换到：idc2"));
    EXPECT_FALSE(log.Has("当前累计次数：5 > 5"));
    Buffer(false);
}

TEST_F(QVPPlayerManagerLinesTest, WithSwitchingOffStallsAreTracedAndChangesRefused) {
    Playing(LoginAnswer(), R"({"waitingTimes":5})");
    LogCapture log;
    Buffer(true);
    ASSERT_TRUE(log.WaitFor("无权自动切换到：idc2"));
    EXPECT_TRUE(log.Has("开始缓冲"));
    EXPECT_EQ(m_manager->currentIdcKey(), "idc1");
    Buffer(false);
    // A manual choice is never refused, whatever the key.
    qvRunOnMain([&] { EXPECT_TRUE(m_manager->setCurrentIDC("any")); });
    ASSERT_TRUE(log.WaitFor("将要手动切换到：any"));
    EXPECT_TRUE(qvServeMainUntil([&] { return m_manager->currentIdcKey() == "any"; }));
    // While the broadcast is off, nothing is timed.
    FromCore([](IRtmpPlayerSink& sink) {
        sink.OnPublish(FALSE);
        sink.OnBuffer(TRUE);
    });
    ASSERT_TRUE(log.WaitFor("直播暂停，开始缓冲"));
}

TEST_F(QVPPlayerManagerLinesTest, FourChangesInFiveMinutesOnRtmpMoveToHlsAndAFifthIsRefused) {
    // One change per three seconds of stall: each is answered before the next.
    Playing(ThreeLines(), Switching(5, 60), std::chrono::milliseconds(5), std::chrono::milliseconds(600));
    LogCapture log;
    for (const char* key : {"idc2", "idc3", "idc1"}) {
        Buffer(true);
        ChangeAnsweredOn(log, key);
    }
    // The fourth attempt within 300 s: leave, and a force-FLV join that the
    // facade makes an HLS player.
    Buffer(true);
    ASSERT_TRUE(log.WaitFor("RTMP：5分钟第4次切换节点，切换到HLS"));
    Buffer(false);
    ASSERT_TRUE(qvServeMainUntil([&] { return PlayerCalls().find("new 2") != std::string::npos; }))
        << PlayerCalls();
    const std::string calls = PlayerCalls();
    EXPECT_NE(calls.rfind("Leave 0", calls.find("new 2")), std::string::npos) << calls;
    EXPECT_EQ(m_manager->currentPlayerType(), 1);
    // The HLS player holds the new sink before it answers.
    ASSERT_TRUE(qvServeMainUntil([&] {
        bool ready = false;
        OnHeartbeat([&] {
            ready = !m_players.alive.empty() && m_players.alive.back()->m_type == 2 &&
                    m_players.alive.back()->m_sink;
        });
        return ready;
    }));
    // The HLS join's answer records the fourth change; a fifth is refused.
    FromCore([](IRtmpPlayerSink& sink) { sink.OnJoin(6, "idc1"); });
    ASSERT_TRUE(log.WaitFor("5分钟内，已经切换成功了3次"));
    ASSERT_TRUE(qvServeMainUntil([&] { return log.Count("自动优选切换成功，记录时间") == 4; }))
        << log.Lines("join Result") << log.Lines("记录时间") << log.Lines("切换");
    FromCore([](IRtmpPlayerSink& sink) { sink.OnPublish(TRUE); });
    Buffer(true);
    ASSERT_TRUE(log.WaitFor("HLS：第5次切换节点，超过4次不切换"));
    Buffer(false);
    // Changes older than five minutes do not count.
    g_clockSeconds += 301;
    Buffer(true);
    ASSERT_TRUE(log.WaitFor("HLS：第1次切换节点，没有超过4次"));
    Buffer(false);
}

TEST_F(QVPPlayerManagerLinesTest, AGroupedClassChangesLineInsteadOfMovingToHls) {
    auto login = ThreeLines();
    login["starClazzList"] = {{{"groupCode", "G1"}, {"groupName", "One"}}};
    AnswerSite(login, Switching(5, 60));
    g_clockSeconds = 1000;
    MakeManager();
    qvRunOnMain([&] {
        auto param = Param();
        param->groupCode = "g1";
        EXPECT_TRUE(m_manager->joinWithParam(param));
        QVPPlayerManager::LineSwitchTiming timing;
        timing.tick = std::chrono::milliseconds(5);
        timing.waitingUnit = std::chrono::milliseconds(600);
        timing.now = [] {
            return std::chrono::steady_clock::time_point(std::chrono::seconds(g_clockSeconds.load()));
        };
        m_manager->setLineSwitchTiming(timing);
    });
    ASSERT_TRUE(qvServeMainUntil([&] { return PlayerCalls().find("DTJoin") != std::string::npos; }));
    FromCore([](IRtmpPlayerSink& sink) {
        sink.OnJoin(6, "idc1");
        sink.OnPublish(TRUE);
    });
    LogCapture log;
    for (const char* key : {"idc2", "idc3", "idc1"}) {
        Buffer(true);
        ChangeAnsweredOn(log, key);
    }
    Buffer(true);
    ASSERT_TRUE(log.WaitFor("RTMP：5分钟第4次切换节点，双师或者分组不切换到HLS，切换到下一个节点"));
    ASSERT_TRUE(qvServeMainUntil([&] { return log.Count("将要自动切换到：idc2") >= 2; }));
    Buffer(false);
    EXPECT_EQ(PlayerCalls().find("new 2"), std::string::npos);
}

TEST_F(QVPPlayerManagerLinesTest, AFailedJoinAnswerWhileArmedStartsAChangeInsteadOfReachingTheDelegate) {
    AnswerSite(LoginAnswer(), Switching(5, 60));
    MakeManager();
    qvRunOnMain([&] { EXPECT_TRUE(m_manager->joinWithParam(Param())); });
    ASSERT_TRUE(qvServeMainUntil([&] {
        bool joined = false;
        OnHeartbeat([&] { joined = !m_players.alive.empty() && m_players.alive.front()->m_sink; });
        return joined;
    }));
    LogCapture log;
    m_delegate.calls.clear();
    FromCore([](IRtmpPlayerSink& sink) {
        sink.OnPublish(TRUE);
        sink.OnJoin(9, "idc1");
    });
    ASSERT_TRUE(log.WaitFor("加入直播时连接失败，启动自动优选网络"));
    ASSERT_TRUE(log.WaitFor("将要自动切换到：idc2"));
    for (const auto& call : m_delegate.calls) {
        EXPECT_NE(call.rfind("join ", 0), 0u) << m_delegate.joined();
    }
    // The new line's answer is reported, flagged as an automatic change.
    FromCore([](IRtmpPlayerSink& sink) { sink.OnJoin(6, "idc2"); });
    ASSERT_TRUE(qvServeMainUntil([&] { return m_delegate.joins().size() >= 3; }));
    EXPECT_EQ(m_delegate.joins()[2], "join 6 idc2 1");
}

TEST_F(QVPPlayerManagerLinesTest, LinesForSwitchingFollowTheOverseasListAndCdnChoicesAreChecked) {
    Playing(ThreeLines(), "{}");
    m_manager->autoChangeIDCConfig()->overseasIDCList = std::vector<std::string>{"idc3"};
    auto keys = [&] {
        std::string all;
        for (const auto& e : m_manager->getCanAutoChangedIDCArray()) {
            all += e.idcKey + " ";
        }
        return all;
    };
    qvRunOnMain([&] { m_manager->setCanAutoChangedIDCArrayWithFirstJoinIdcId("idc1"); });
    EXPECT_EQ(keys(), "idc1 idc2 ") << "a domestic first line: domestic lines only";
    qvRunOnMain([&] { m_manager->setCanAutoChangedIDCArrayWithFirstJoinIdcId("idc3"); });
    EXPECT_EQ(keys(), "idc1 idc2 idc3 ") << "an overseas first line: every line";

    std::vector<std::string> answers;
    auto record = [&](std::optional<int32_t> code, const std::string& text) {
        answers.push_back(code ? std::to_string(*code) + " " + text : "ok");
    };
    qvRunOnMain([&] {
        m_manager->setCurrentCDN("", record);
        m_manager->setCurrentCDN("cdnA", record);
    });
    const std::string lines[] = {"cdnA", "cdnB"};
    FromCore([&](IRtmpPlayerSink& sink) { sink.OnUseCdn(TRUE, "cdnA", lines, 2); });
    ASSERT_TRUE(qvServeMainUntil([&] { return m_manager->isUsingCDN(); }));
    qvRunOnMain([&] {
        m_manager->setCurrentCDN("cdnC", record);
        m_manager->setCurrentCDN("cdnB", record);
    });
    ASSERT_TRUE(qvServeMainUntil([&] { return answers.size() == 4; }));
    EXPECT_EQ(answers, (std::vector<std::string>{"-1 操作失败,参数错误", "-2 操作失败,当前没有开启CDN",
                                                 "-2 操作失败,当前CDN列表中没有该线路", "ok"}));
    EXPECT_NE(PlayerCalls().find("SetCdnLine cdnB"), std::string::npos);
}

TEST_F(QVPPlayerManagerLinesTest, RetryWalksTheLinesLeavingBeforeEachRejoin) {
    Playing(LoginAnswer(), "{}");
    LogCapture log;
    // Without a session id the facade refuses each join at once.
    QVPPlayerManagerFriend::setWebcastIdOfTheAnswer(*m_manager, "");
    qvRunOnMain([&] { EXPECT_TRUE(m_manager->retryJoinRtmpIDC()); });
    ASSERT_TRUE(log.WaitFor("idcRetryArray count is 0 , try end"));
    EXPECT_EQ(log.Count("rtmpPlayer->Join error , try next"), 2u);
    // Each retry's change of line runs on the line queue, so its trace line
    // can come after the retry has ended.
    EXPECT_TRUE(log.WaitFor("将要手动切换到：idc1"));
    EXPECT_TRUE(log.WaitFor("将要手动切换到：idc2"));
    // The first retry left the joined session before joining again.
    EXPECT_NE(PlayerCalls().find("Leave 0"), std::string::npos) << PlayerCalls();
    // The leave starts the list again.
    qvRunOnMain([&] {
        m_manager->leave();
        EXPECT_TRUE(m_manager->retryJoinRtmpIDC());
    });
}

} // namespace
