/*
 * Exercises the log reporter end to end against a local site emulator: each test creates a
 * reporter for the emulator's address, queues events, and checks the JSON the emulator received
 * and the reporter's state. Log lines are captured through a sink so the messages of a closed
 * reporter can be checked. SetUp makes batches leave only on an explicit flush or at a test's own
 * shorter period. TearDown stops the timer and drains the report queue before restoring the
 * defaults, since a running timer keeps the reporter alive past the test.
 */
#include "kit/common/diagnosis/qv_log_report_tool.h"

#include <gtest/gtest.h>

#include "os/log.h"
#include "os/run_loop.h"
#include "testing/site_emulator.h"

namespace qv_log_report_tool_test {

using namespace std::chrono_literals;

// All eight fields are set, so a test changes only the field it checks and msg[0] can be compared
// whole.
QVLogReportParam event(const std::string& text) {
    QVLogReportParam p;
    p.appName = "app", p.confId = "c1", p.text = text, p.time = "t", p.type = "2", p.userId = "u";
    p.userName = "n", p.code = "6";
    return p;
}

class QVLogReportToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(site.Start()) << "php did not start";
        previousSink = os::setLogSink([this](const std::string& line) { logLines.push_back(line); });
        // Must come before initWithDomain, because the period applies only to timers started
        // afterwards.
        QVLogReportTool::setReportIntervalForTesting(1h); // batches leave only when a test says so
    }
    void TearDown() override {
        if (tool) {
            tool->stopLogReprtTimer(); // the timer keeps the reporter alive
            // An empty block on the serial report queue returns only after work already queued
            // there, such as a flush, has run.
            tool->reportQueue()->sync([] {});
        }
        // Restores the 10 s default so later tests start from it.
        QVLogReportTool::setReportIntervalForTesting(10s);
        os::setLogSink(previousSink);
    }
    // Serves the main queue (the shared session's) until `n` answers were handled.
    void awaitAnswers(int n) {
        // Answers are handled on the main queue, so the test has to turn the main run loop itself;
        // 20 s bounds a hang.
        ASSERT_TRUE(os::RunLoop::main().runUntil([&] { return tool->answersHandledForTesting() >= n; }, 20s));
    }
    std::string domain() { return "http://127.0.0.1:" + std::to_string(site.Port()); }

    qvtest::SiteEmulator site;
    std::shared_ptr<QVLogReportTool> tool;
    std::vector<std::string> logLines;
    os::LogSink previousSink;
};

TEST_F(QVLogReportToolTest, EventsLeaveInOneBatchInOrderAtTheFlush) {
    tool = QVLogReportTool::initWithDomain(domain());
    EXPECT_TRUE(tool->isOpen());
    EXPECT_EQ(tool->reportUrl(), domain() + "/client-lua");
    EXPECT_TRUE(tool->timerRunningForTesting());
    tool->addLogMessageWith(event("first"));
    // The embedded quotes check that the text is JSON-escaped rather than spliced in as it stands.
    tool->addLogMessageWith(event("second \"quoted\""));
    QVLogReportParam noType = event("third");
    // A missing type must arrive as the empty text, which is checked below as msg[2].type.
    noType.type.reset();
    tool->addLogMessageWith(noType);
    tool->stopLogReprtTimerAndUploadLog();
    awaitAnswers(1);
    EXPECT_FALSE(tool->timerRunningForTesting());
    auto requests = site.Requests("/client-lua");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["contentType"], "application/json");
    EXPECT_TRUE(site.JqAccepts(requests[0], R"([.msg[].text] == ["first", "second \"quoted\"", "third"])"))
        << site.Body(requests[0]);
    // keys == ["msg"] makes sure the batch object carries nothing besides the event list.
    EXPECT_TRUE(
        site.JqAccepts(requests[0], R"(.msg[2].type == "" and .msg[0] == {"appName":"app","confId":"c1",
        "text":"first","time":"t","type":"2","userId":"u","userName":"n","code":"6"} and (keys == ["msg"]))"));
}

TEST_F(QVLogReportToolTest, TheTimerSendsWhatWasQueued) {
    // At 50 ms the timer, not a flush, sends the batch.
    QVLogReportTool::setReportIntervalForTesting(50ms);
    tool = QVLogReportTool::initWithDomain(domain());
    std::vector<std::string> notices;
    tool->onTestMessage = [&](const std::string& s) { notices.push_back(s); };
    tool->addLogMessageWith(event("tick"));
    awaitAnswers(1);
    EXPECT_TRUE(site.JqAccepts(site.Requests("/client-lua").at(0), R"(.msg | length == 1)"));
    EXPECT_EQ(notices, std::vector<std::string>{"日志上传成功,共1条"});
    EXPECT_TRUE(tool->isOpen());
}

TEST_F(QVLogReportToolTest, RateMinusOneAsNumberOrTextClosesTheReporter) {
    // -1 as an integer, as text and as a float must all close the reporter; each round sends one
    // batch, so three requests are expected in all.
    for (const char* answer : {R"({"rate":-1})", R"({"rate":"-1"})", R"({"rate":-1.0})"}) {
        site.SetAnswer("/client-lua", 200, answer, "application/json");
        // Assigning drops the previous reporter, which the last round already closed.
        tool = QVLogReportTool::initWithDomain(domain());
        tool->addLogMessageWith(event("a"));
        tool->stopLogReprtTimerAndUploadLog();
        awaitAnswers(1);
        EXPECT_FALSE(tool->isOpen()) << answer;
        tool->addLogMessageWith(event("dropped"));
        EXPECT_EQ(tool->queuedCountForTesting(), 0u) << answer;
        EXPECT_FALSE(tool->timerRunningForTesting());
        // A closed reporter only logs this line and sends nothing, which the request count of
        // three confirms.
        tool->requestLogReportWithReportArray({nlohmann::json{{"text", "x"}}});
        EXPECT_EQ(logLines.back(), "QVLogReportTool requestLogReport isOpen == NO");
    }
    EXPECT_EQ(site.Requests("/client-lua").size(), 3u);
}

TEST_F(QVLogReportToolTest, OtherAnswersCountAsDelivered) {
    // The last one nests too deeply for the answer's dump to be safe.
    const size_t deep = 100000;
    const std::string nested = R"({"rate":5,"x":)" + std::string(deep, '[') + std::string(deep, ']') + "}";
    // An empty body, text that is not JSON, an array and deep nesting all count as delivered: the
    // reporter stays open and the batch is not put back.
    for (const std::string& answer : {std::string(R"({"rate":5})"), std::string("{}"), std::string(),
                                      std::string("not json"), std::string("[1,2]"), nested}) {
        site.SetAnswer("/client-lua", 200, answer, "application/json");
        tool = QVLogReportTool::initWithDomain(domain());
        tool->addLogMessageWith(event("a"));
        tool->stopLogReprtTimerAndUploadLog();
        awaitAnswers(1);
        EXPECT_TRUE(tool->isOpen()) << answer;
        EXPECT_EQ(tool->queuedCountForTesting(), 0u) << answer; // not queued again
    }
}

TEST_F(QVLogReportToolTest, AFailedBatchGoesBackBehindNewerEventsAndLeavesWithThemInOrder) {
    QVLogReportTool::setReportIntervalForTesting(100ms);
    // With the server down every batch fails, so the events go back on the queue and pile up.
    site.Stop();
    tool = QVLogReportTool::initWithDomain(domain());
    bool failedOnce = false;
    tool->onTestMessage = [&](const std::string& s) {
        // failedOnce lets only the first failure add "newer", so later failures add no more
        // events.
        if (s == "日志上传失败，下次重新上传" && !failedOnce) {
            failedOnce = true;
            // Queued before the failed batch is put back.
            tool->addLogMessageWith(event("newer"));
        }
    };
    tool->addLogMessageWith(event("old1"));
    tool->addLogMessageWith(event("old2"));
    // Firings while the server is down send the whole queue and put it back
    // whole, so the order holds until the server returns.
    awaitAnswers(1);
    ASSERT_TRUE(failedOnce);
    ASSERT_TRUE(site.Start());
    // The first request to reach the restarted server carries the whole queue, with the newer
    // event first.
    ASSERT_TRUE(os::RunLoop::main().runUntil([&] { return !site.Requests("/client-lua").empty(); }, 20s));
    auto first = site.Requests("/client-lua").at(0);
    EXPECT_TRUE(site.JqAccepts(first, R"([.msg[].text] == ["newer", "old1", "old2"])")) << site.Body(first);
}

TEST_F(QVLogReportToolTest, TheQueueKeepsTheNewestThousandEvents) {
    site.Stop();
    tool = QVLogReportTool::initWithDomain(domain());
    // 1005 events against the cap of 1000 drop the oldest five, so "5" leads the batch and "1004"
    // ends it.
    for (int i = 0; i < 1005; ++i) {
        tool->addLogMessageWith(event(std::to_string(i)));
    }
    EXPECT_EQ(tool->queuedCountForTesting(), QVLogReportTool::kMaxQueuedEvents);
    ASSERT_TRUE(site.Start());
    tool->stopLogReprtTimerAndUploadLog();
    awaitAnswers(1);
    auto r = site.Requests("/client-lua").at(0);
    EXPECT_TRUE(site.JqAccepts(r, R"(.msg | length == 1000 and .[0].text == "5" and .[999].text == "1004")"));
}

TEST_F(QVLogReportToolTest, WithoutADomainNothingIsEverSent) {
    for (const std::optional<std::string>& none :
         {std::optional<std::string>(""), std::optional<std::string>()}) {
        tool = QVLogReportTool::initWithDomain(none);
        EXPECT_FALSE(tool->isOpen());
        EXPECT_TRUE(tool->reportUrl().empty());
        EXPECT_FALSE(tool->timerRunningForTesting());
        tool->addLogMessageWith(event("dropped"));
        EXPECT_EQ(tool->queuedCountForTesting(), 0u);
        tool->stopLogReprtTimerAndUploadLog();
        // Waits for the flush on the closed reporter to finish before checking that nothing
        // reached the emulator.
        tool->reportQueue()->sync([] {});
    }
    EXPECT_TRUE(site.Requests("/client-lua").empty());
}

} // namespace qv_log_report_tool_test
