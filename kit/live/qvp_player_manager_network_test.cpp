// Online log events, log level, hexadecimal text and the network-change
// report of the live manager.
#include "kit/live/qvp_player_manager_fixture_test.h"
#include "kit/common/diagnosis/qv_log_report_tool.h"

namespace {

class QVPPlayerManagerNetworkTest : public QVPPlayerManagerTest {};

TEST_F(QVPPlayerManagerNetworkTest, OnlineLogEventsReachTheSiteWithTheSessionsTrace) {
    QVLogReportTool::setReportIntervalForTesting(std::chrono::milliseconds(50));
    m_logReportHost = m_domain;
    JoinThroughTheCore(LoginAnswer(), R"({"netSelection":[")" + m_domain + R"(:log"]})");
    ASSERT_NE(m_manager->logReportTool(), nullptr) << "log upload is on for the join domain";
    // Every trace line of the join road went as an event; now one of ours,
    // and one without the answer's webcast id.
    qvRunOnMain([&] { m_manager->onlineReportLogWithText("marker", std::nullopt, -1); });
    QVPPlayerManagerFriend::eraseWebcastIdOfTheAnswer(*m_manager);
    qvRunOnMain([&] { m_manager->onlineReportLogWithText("no id", std::string("warn"), 7); });
    auto find = [&](const std::string& text) {
        for (const auto& request : s_site->Requests("/client-lua")) {
            if (s_site->JqAccepts(request, "any(.msg[]; .text == \"" + text + "\")")) {
                return request;
            }
        }
        return nlohmann::json();
    };
    ASSERT_TRUE(qvServeMainUntil([&] { return !find("marker").is_null() && !find("no id").is_null(); }));
    const auto marker = find("marker");
    EXPECT_TRUE(s_site->JqAccepts(marker, R"(.msg[] | select(.text == "marker") | .appName == "QVVelmora_IOS" and
        .confId == "w-1" and .type == "info" and .userId == "22" and .userName == "Ann" and
        .code == "18446744073709551615" and (.time | test("^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}$")))"))
        << s_site->Body(marker);
    EXPECT_TRUE(s_site->JqAccepts(find("no id"), R"(.msg[] | select(.text == "no id") | .confId == "" and
        .type == "warn" and .code == "7")"));
    EXPECT_FALSE(find("加入直播").is_null()) << "the join road's trace went too";
    // The stamp is China's time whatever the machine's zone.
    EXPECT_EQ(QVPPlayerManager::onlineReportTime(0), "1970-01-01 08:00:00");
    EXPECT_EQ(QVPPlayerManager::onlineReportTime(1700000000), "2023-11-15 06:13:20");
    qvRunOnMain([&] { m_manager->leave(); });
}

TEST_F(QVPPlayerManagerNetworkTest, WithoutUploadEventsAreOnlyLogged) {
    MakeManager();
    LogCapture log;
    qvRunOnMain([&] { m_manager->onlineReportLogWithText("quiet", std::nullopt, 2); });
    EXPECT_TRUE(log.Has("没有开启日志上报：quiet"));
}

TEST_F(QVPPlayerManagerNetworkTest, ANetworkChangeEndsTheStallBeforeTheCoreHears) {
    JoinThroughTheCore();
    FromCore([](IRtmpPlayerSink& sink) {
        sink.OnJoin(6, "idc1");
        sink.OnBuffer(TRUE);
    });
    ASSERT_TRUE(qvServeMainUntil([&] { return m_manager->isBuffering(); }));
    m_delegate.calls.clear();
    LogCapture log;
    m_delegate.protocol->playerManagerWillBuffer = [&](QVPPlayerManager&, bool b) {
        m_delegate.add("buffer " + std::to_string(b) + (log.Has("NetChange") ? " late" : ""));
    };
    m_manager->_netChanged();
    ASSERT_TRUE(log.WaitFor("set isBuffering:NO"));
    ASSERT_TRUE(WaitForCalls(1));
    EXPECT_EQ(m_delegate.joined(), "buffer 0");
    EXPECT_EQ(m_manager->firstJoinIdcId(), "");
    ASSERT_TRUE(qvServeMainUntil([&] { return !m_manager->isBuffering(); }));
    // The core reconnects; without a stall no buffering report comes first.
    ASSERT_TRUE(qvServeMainUntil([&] {
        return std::find(m_delegate.calls.begin(), m_delegate.calls.end(), "reconnect") != m_delegate.calls.end();
    }));
    m_delegate.calls.clear();
    m_manager->_netChanged();
    ASSERT_TRUE(qvServeMainUntil([&] {
        return std::find(m_delegate.calls.begin(), m_delegate.calls.end(), "reconnect") != m_delegate.calls.end();
    }));
    EXPECT_EQ(m_delegate.joined().find("buffer"), std::string::npos) << m_delegate.joined();
}

TEST(QVPPlayerManagerTextTest, HexTextAndLogLevels) {
    const struct {
        std::string in;
        const char* hex;
    } cases[] = {{"abc", "616263"}, {"\n", "0a"}, {"", ""}, {"\xE4\xBD\xA0", "e4bda0"}};
    for (const auto& c : cases) {
        EXPECT_EQ(QVPPlayerManager::hexStringFromString(c.in), c.hex);
    }
    auto manager = QVPMultiPlayerManager::create();
    LogCapture log;
    manager->setLogLevel(4);
    manager->setLogLevel(-1);
    EXPECT_FALSE(log.Has("level:"));
    manager->setLogLevel(2);
    EXPECT_TRUE(log.Has("level:2"));
    manager->applicationDidEnterBackground();
    EXPECT_TRUE(manager->isBackground());
    manager->applicationDidBecomeActive();
    EXPECT_FALSE(manager->isBackground());
    qvRunOnMain([&] { manager.reset(); });
}

} // namespace
