/*
 * End-to-end tests of LogReportNet against a local site emulator. The fixture captures every log
 * line through a replaced log sink, and the tests read results from the Success and ERROR lines
 * that postWithUrl writes.
 */
#include "kit/live/log_report_net.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "os/log.h"
#include "os/run_loop.h"
#include "testing/peer_process.h"
#include "testing/site_emulator.h"

namespace log_report_net_test {

using namespace std::chrono_literals;

class LogReportNetTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The previous sink is kept and restored in TearDown so later tests log normally.
        previousSink = os::setLogSink([this](const std::string& line) { logLines.push_back(line); });
    }
    void TearDown() override { os::setLogSink(previousSink); }
    size_t linesWith(const std::string& part) {
        return static_cast<size_t>(std::count_if(logLines.begin(), logLines.end(), [&](const std::string& l) {
            return l.find(part) != std::string::npos;
        }));
    }
    // Serves the main queue (the shared session's) until `n` answers were logged.
    void awaitAnswers(size_t n) {
        ASSERT_TRUE(os::RunLoop::main().runUntil(
            [&] { return linesWith("LogReportNet Success") + linesWith("LogReportNet ERROR") >= n; }, 30s));
        // Emptying the post queue and then running one marker block on the main queue lets any
        // answer queued ahead of the marker log before the counts are read.
        LogReportNet::sharedInstance().postQueue()->sync([] {});
        bool drained = false;
        os::DispatchQueue::main()->async([&] { drained = true; });
        os::RunLoop::main().runUntil([&] { return drained; }, 5s);
    }

    std::vector<std::string> logLines;
    os::LogSink previousSink;
};

// Bodies must arrive byte for byte and in report order, escaped quotes included, with the JSON
// content type.
TEST_F(LogReportNetTest, ReportsArriveInOrderUnchangedAndAnErrorStatusIsSuccess) {
    qvtest::SiteEmulator site;
    ASSERT_TRUE(site.Start());
    const std::string join =
        R"({"type": "userJoin", "webcastId": "w1", "userId": 42, "timestamp":1700000000000, )"
        R"("id":"7", "nickName": "Zoe \"Z\"", "userData": ""})";
    const std::string chat =
        R"({"type": "submitChat", "vodId": "v1", "userId": 42, "timestamp":1, "id": "9", )"
        R"("nickName": "A", "userData": "", "currentTime":12.500})";
    LogReportNet::reportWithUrl(site.Url("/tracking"), join);
    LogReportNet::reportWithUrl(site.Url("/tracking"), chat);
    awaitAnswers(2);
    auto requests = site.Requests("/tracking");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(site.Body(requests[0]), join);
    EXPECT_EQ(site.Body(requests[1]), chat);
    EXPECT_TRUE(site.JqAccepts(requests[0], R"(.type == "userJoin" and .nickName == "Zoe \"Z\"")"));
    EXPECT_TRUE(site.JqAccepts(requests[1], R"(.type == "submitChat" and .currentTime == 12.5)"));
    EXPECT_EQ(requests[0]["contentType"], "application/json");
    EXPECT_EQ(linesWith("LogReportNet Success"), 2u);

    // A 500 answer still logs Success, since only a transport error counts as failure.
    site.SetAnswer("/tracking", 500, "broken");
    LogReportNet::reportWithUrl(site.Url("/tracking"), R"({"type": "keepAlive"})");
    awaitAnswers(3);
    EXPECT_EQ(linesWith(R"({"type": "keepAlive"} LogReportNet Success)"), 1u);
    EXPECT_EQ(linesWith("LogReportNet ERROR"), 0u);
}

// A closed loopback port and a malformed URL each fail at transport; exactly one ERROR line per
// report shows there is no retry.
TEST_F(LogReportNetTest, AClosedPortGivesOneErrorLineAndNoRetry) {
    int closed = qvtest::FreeLoopbackPort();
    LogReportNet::reportWithUrl("http://127.0.0.1:" + std::to_string(closed) + "/tracking",
                                R"({"type": "submitVote"})");
    LogReportNet::reportWithUrl("not a url", R"({"type": "submitQuestion"})");
    awaitAnswers(2);
    EXPECT_EQ(linesWith(R"({"type": "submitVote"} LogReportNet ERROR:)"), 1u);
    EXPECT_EQ(linesWith(R"({"type": "submitQuestion"} LogReportNet ERROR:)"), 1u);
    EXPECT_EQ(linesWith("LogReportNet Success"), 0u);
    // rfind at position 0 checks that the first captured line starts with the log prefix and the
    // method name.
    EXPECT_EQ(logLines[0].rfind("Velmora : postWithUrl [Line ", 0), 0u) << logLines[0];
}

} // namespace log_report_net_test
