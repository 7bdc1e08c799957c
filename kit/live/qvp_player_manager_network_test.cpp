// Online log events, log level, hexadecimal text and the network-change
// report of the live manager.
#include "kit/live/qvp_player_manager_test_util.h"

#include <cstdlib>

#include "core/base/log/log_wrapper.h"
#include "kit/common/diagnosis/qv_log_report_tool.h"
#include "os/application.h"
#include "testing/net_namespace.h"
#include "testing/self_process.h"

namespace {

class QVPPlayerManagerNetworkTest : public QVPPlayerManagerTest {
protected:
    // The bridge's network-change task, once per change the core hears of.
    static constexpr const char* kCoreHeard = "QVVelmora::netChange";

    // Waits until the core heard of `changes` changes and the status the
    // last notification gave was logged, then lets every queued task run:
    // the count is then final.
    size_t CoreHeardAfter(LogCapture& log, const std::string& lastStatusLine, size_t changes) {
        EXPECT_TRUE(log.WaitFor(lastStatusLine));
        EXPECT_TRUE(qvServeMainUntil([&] { return log.Count(kCoreHeard) >= changes; }));
        qvRunOnMain([] {});
        OnHeartbeat([] {});
        return log.Count(kCoreHeard);
    }
};

TEST_F(QVPPlayerManagerNetworkTest, OnlyChangesAmongTheThreeStatusesReachTheCoreAndAStallEndsFirst) {
    auto monitor = os::NetworkMonitor::reachabilityForInternetConnection();
    ASSERT_NE(monitor, nullptr);
    monitor->setStatusForTesting(1);
    m_beforeJoin = [&](QVPPlayerManager& m) { QVPPlayerManagerFriend::setInternetReachability(m, monitor); };
    LogCapture log;
    JoinThroughTheCore();
    EXPECT_TRUE(log.Has("network: _networkStatu = 1")) << "the first status is no change";
    FromCore([](IRtmpPlayerSink& sink) {
        sink.OnJoin(6, "idc1");
        sink.OnBuffer(TRUE);
    });
    ASSERT_TRUE(qvServeMainUntil([&] { return m_manager->isBuffering(); }));
    m_delegate.calls.clear();
    m_delegate.protocol->playerManagerWillBuffer = [&](QVPPlayerManager&, bool b) {
        m_delegate.add("buffer " + std::to_string(b) + " heard " + std::to_string(log.Count(kCoreHeard)));
    };
    // Cellular, Wi-Fi, Wi-Fi again, a value that is no status, none.
    for (int64_t status : {2, 1, 1, 9, 0}) {
        monitor->setStatusForTesting(status);
    }
    EXPECT_EQ(CoreHeardAfter(log, "network: not reachable", 3), 3u);
    EXPECT_EQ(m_delegate.calls.front(), "buffer 0 heard 0") << m_delegate.joined();
    EXPECT_EQ(m_manager->networkStatus(), 0);
    // Another sender's notification of the same name is not the monitor's.
    auto other = os::NetworkMonitor::reachabilityForInternetConnection();
    other->setStatusForTesting(2);
    monitor->setStatusForTesting(0);
    EXPECT_EQ(CoreHeardAfter(log, "network: not reachable", 3), 3u);
    EXPECT_EQ(log.Count("network: wwan"), 1u);
    // The application's state, as the platform posts it.
    os::Application::shared().setApplicationState(os::Application::State::Background);
    EXPECT_TRUE(m_manager->isBackground());
    os::Application::shared().setApplicationState(os::Application::State::Active);
    EXPECT_FALSE(m_manager->isBackground());
    // After leave the watch is off.
    qvRunOnMain([&] { m_manager->leave(); });
    monitor->setStatusForTesting(2);
    qvRunOnMain([] {});
    EXPECT_EQ(log.Count("network: wwan"), 1u);
}

// The monitor reads a network namespace of the test's own, where the default
// route moves between interfaces named like Wi-Fi and cellular ones.
TEST_F(QVPPlayerManagerNetworkTest, RouteChangesInANamespaceReachTheCoreOncePerChangeOfClass) {
    qvtest::NetNamespace ns;
    if (!ns.Make()) {
        GTEST_SKIP() << "network namespaces cannot be made here";
    }
    for (const char* pair : {"wlq0 type veth peer name wlp0", "wlr0 type veth peer name wlp1",
                             "wwq0 type veth peer name wwp0"}) {
        ASSERT_TRUE(ns.Ip(std::string("link add ") + pair));
    }
    for (const char* dev : {"wlq0", "wlp0", "wlr0", "wlp1", "wwq0", "wwp0"}) {
        ASSERT_TRUE(ns.Ip(std::string("link set ") + dev + " up"));
    }
    ASSERT_TRUE(ns.Ip("addr add 10.78.1.1/24 dev wlq0"));
    ASSERT_TRUE(ns.Ip("addr add 10.78.3.1/24 dev wlr0"));
    ASSERT_TRUE(ns.Ip("addr add 10.78.2.1/24 dev wwq0"));
    ASSERT_TRUE(ns.Ip("route add default via 10.78.1.2 dev wlq0"));
    std::shared_ptr<os::NetworkMonitor> monitor;
    ASSERT_TRUE(ns.Inside([&] { monitor = os::NetworkMonitor::reachabilityForInternetConnection(); }));
    ASSERT_NE(monitor, nullptr);
    m_beforeJoin = [&](QVPPlayerManager& m) { QVPPlayerManagerFriend::setInternetReachability(m, monitor); };
    LogCapture log;
    JoinThroughTheCore();
    EXPECT_TRUE(log.Has("network: _networkStatu = 1"));

    ASSERT_TRUE(ns.Ip("route replace default via 10.78.2.2 dev wwq0"));
    EXPECT_EQ(CoreHeardAfter(log, "network: wwan", 1), 1u);
    ASSERT_TRUE(ns.Ip("route replace default via 10.78.1.2 dev wlq0"));
    EXPECT_EQ(CoreHeardAfter(log, "network: wifi", 2), 2u);
    // Wi-Fi to Wi-Fi is no change; losing the route is.
    ASSERT_TRUE(ns.Ip("route replace default via 10.78.3.2 dev wlr0"));
    ASSERT_TRUE(ns.Ip("route del default"));
    EXPECT_EQ(CoreHeardAfter(log, "network: not reachable", 3), 3u);
    qvRunOnMain([&] { m_manager->leave(); });
}

// The core's log level follows the caller's level only when standard output
// is a terminal. The test runs itself again under a pseudo-terminal and
// with its output to a file; the child writes the level the core took.
constexpr const char* kLevelOutEnv = "QV_LOG_LEVEL_OUT";

TEST(QVPPlayerManagerLogLevelTest, TheLevelHoldsOnATerminalAndIsThreeOtherwise) {
    if (const char* out = std::getenv(kLevelOutEnv)) {
        CLogWrapper::Instance()->SetLogLevel(6);
        auto manager = QVPMultiPlayerManager::create();
        manager->setLogLevel(2);
        std::ofstream(out) << CLogWrapper::Instance()->GetLogLevel();
        qvRunOnMain([&] { manager.reset(); });
        return;
    }
    if (access("/usr/bin/script", X_OK) != 0) {
        GTEST_SKIP() << "script(1) is missing";
    }
    const std::string dir = qvtest::MakeTempDir("qv-log-level");
    const std::string filter = "QVPPlayerManagerLogLevelTest.TheLevelHoldsOnATerminalAndIsThreeOtherwise";
    auto levelWith = [&](bool terminal) {
        const std::string out = dir + (terminal ? "/terminal" : "/file");
        qvtest::SelfProcess child;
        const std::vector<std::string> env = {std::string(kLevelOutEnv) + "=" + out};
        EXPECT_TRUE(terminal ? child.StartInTerminal(filter, env, dir + "/child.log")
                             : child.Start(filter, env, dir + "/child.log"));
        EXPECT_EQ(child.Wait(120000), 0);
        std::string level;
        std::ifstream(out) >> level;
        return level;
    };
    EXPECT_EQ(levelWith(true), "2");
    EXPECT_EQ(levelWith(false), "3");
    qvtest::RemoveTree(dir);
}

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
    EXPECT_TRUE(
        s_site->JqAccepts(marker, R"(.msg[] | select(.text == "marker") | .appName == "QVVelmora_IOS" and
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
        return std::find(m_delegate.calls.begin(), m_delegate.calls.end(), "reconnect") !=
               m_delegate.calls.end();
    }));
    m_delegate.calls.clear();
    m_manager->_netChanged();
    ASSERT_TRUE(qvServeMainUntil([&] {
        return std::find(m_delegate.calls.begin(), m_delegate.calls.end(), "reconnect") !=
               m_delegate.calls.end();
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
