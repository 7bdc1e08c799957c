// The download service against nginx as the load balancer (fixed answers per
// location, each query string read back from the location's access log) and
// as the file server of a small recording.
#include "core/record/download/record_download_imp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "core/base/result_codes.h"
#include "core/base/util/util_test_util.h"
#include "core/record/download/record_download_factory.h"
#include "core/record/download/vod_chat.h"
#include "testing/loopback_listeners.h"
#include "testing/nginx_peer.h"
#include "testing/peer_process.h"
#include "testing/thread_test_util.h"

namespace record_download_imp_test {

// Core timers run on this clock; a test moves it forward while it pumps.
std::atomic<int64_t> g_recordDownloadShiftUsec{0};

int64_t RecordDownloadShiftedUsec() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000 + g_recordDownloadShiftUsec.load();
}

// Every sink call as one line; the count is read from other threads.
class RecordingDownloadSink : public IDownloadSink {
public:
    void OnStatus(const char* strID, DownloadStatus status) override {
        Add(std::string(strID) + " status " + std::to_string(status));
    }
    void OnProcess(const char* strID, BYTE percent) override {
        Add(std::string(strID) + " process " + std::to_string(percent));
    }
    void OnRecordInfo(const char* strID, CRecordInfo info) override {
        Add(std::string(strID) + " info " + info.m_strDuration);
    }
    void Add(const std::string& aLine) {
        m_lines.push_back(aLine);
        ++m_count;
    }
    std::vector<std::string> m_lines;
    std::atomic<int> m_count{0};
};

// Load-balancer locations: /lb<answer>/albcmd/downloadreport answers the
// permission query (type=0) with a fixed body or status and the reports with
// an empty body; each logs its requests to <name>.log in the peer's folder.
std::string LoadBalancerLocations(const std::string& aLogDir) {
    struct Row {
        const char* name;
        const char* answer;
    };
    const Row rows[] = {{"12", "return 200 \"12\";"},  {"0", "return 200 \"0\";"},
                        {"empty", "return 200 \"\";"}, {"text", "return 200 \"abc\";"},
                        {"403", "return 403;"},        {"500", "return 500;"},
                        {"neg", "return 200 \"-1\";"}};
    // "later": "-1" until the file "granted" appears in the log folder, then "12".
    std::string out = "location /lblater/albcmd/downloadreport { access_log " + aLogDir +
                      "/later.log; default_type text/plain; if ($arg_type != 0) { return 200 \"\"; } " +
                      "if (-f " + aLogDir + "/granted) { return 200 \"12\"; } return 200 \"-1\"; }\n";
    for (const Row& row : rows)
        out += std::string("location /lb") + row.name + "/albcmd/downloadreport { access_log " + aLogDir +
               "/" + row.name + ".log; default_type text/plain; if ($arg_type = 0) { " + row.answer +
               " } return 200 \"\"; }\n";
    return out;
}

class RecordDownloadImpTest : public ThreadManagerFixture {
protected:
    void SetUp() override {
        ThreadManagerFixture::SetUp();
        ASSERT_TRUE(m_nginx.Start(LoadBalancerLocations(m_nginx.Dir())));
        m_save = qvtest::MakeTempDir("qv-dlsvc");
    }
    void TearDown() override {
        // Deferred deletions were timed on the test's clock: run them first.
        DestroyDownloadFlv();
        Pump([] { return false; }, 30);
        SetMonotonicSourceForTest(nullptr);
        qvtest::RemoveTree(m_save);
        ThreadManagerFixture::TearDown();
    }

    std::string Lb(const std::string& aName) const { return m_nginx.Url("/lb" + aName); }
    std::string Log(const std::string& aName) const {
        return qvtest::ReadWholeFile(m_nginx.Dir() + "/" + aName + ".log");
    }
    // The slot is free when a probe download can take it.
    static bool SlotFree() {
        if (DownloadFlv("http://127.0.0.1:1/x.xml", "/nonexistent/x.xml", "/nonexistent/", 0, nullptr, 2, "",
                        0) != RV_OK)
            return false;
        DestroyDownloadFlv();
        return true;
    }

    qvtest::NginxPeer m_nginx;
    std::string m_save;
    RecordingDownloadSink m_sink;
};

TEST(RecordDownloadImpBase, ReportBaseEncodesEveryValue) {
    struct Case {
        const char* address;
        int64_t user;
        const char* name;
        BYTE mobile;
        const char* base;
    } cases[] = {
        {"B/", 3, "", 0,
         "B/albcmd/downloadreport?siteid=1&servicetype=2&userid=3&downloadtype=1&username=null&"},
        {"B", -1, "a b&c=d", 1,
         "B/albcmd/downloadreport?siteid=1&servicetype=2&userid=18446744073709551615&downloadtype=0"
         "&username=a+b%26c%3Dd&"},
        {"", 3, "x", 0, ""},
    };
    for (const Case& c : cases) {
        CRecordDownloadImp imp(c.address, 1, c.user, c.name, c.mobile, 2, 0, 0, 0);
        EXPECT_EQ(c.base, imp.GetReportBase()) << c.address;
    }
    // A long name is kept whole.
    CRecordDownloadImp imp("B", 1, 3, std::string(300, 'n'), 0, 2, 0, 0, 0);
    EXPECT_NE(std::string::npos, imp.GetReportBase().find("username=" + std::string(300, 'n') + "&"));
}

TEST_F(RecordDownloadImpTest, EveryRefusingAnswerStartsNothing) {
    for (const char* name : {"0", "empty", "text", "403", "500"}) {
        RecordingDownloadSink sink;
        CRecordDownloadImp imp(Lb(name), 1, 2, "u", 0, 2, 0, 0, 0);
        ASSERT_EQ(RV_OK, imp.Downlod(m_nginx.Url("/rec/index.xml").c_str(), (m_save + "/name").c_str(), "c&1",
                                     &sink));
        ASSERT_TRUE(Pump([&] { return sink.m_count > 0; })) << name;
        EXPECT_EQ(std::vector<std::string>{"c&1 status 0"}, sink.m_lines) << name;
        EXPECT_TRUE(SlotFree()) << name;
        // Not downloading any more: the next download may be asked for.
        EXPECT_EQ(RV_OK, imp.Downlod("http://127.0.0.1:1/i.xml", (m_save + "/name").c_str(), "c", &sink))
            << name;
        imp.Stop();
        EXPECT_NE(std::string::npos, Log(name).find("type=0&confid=c%261 ")) << name;
    }
}

TEST_F(RecordDownloadImpTest, AskAgainIsLimited) {
    CRecordDownloadImp imp(Lb("neg"), 1, 2, "u", 0, 2, 0, 0, 0);
    ASSERT_EQ(RV_OK,
              imp.Downlod(m_nginx.Url("/rec/index.xml").c_str(), (m_save + "/name").c_str(), "c", &m_sink));
    // Each "-1" waits a second before asking again; ten times, then refused.
    SetMonotonicSourceForTest(&RecordDownloadShiftedUsec);
    ASSERT_TRUE(Pump([&] {
        g_recordDownloadShiftUsec += 100000;
        return m_sink.m_count > 0;
    }));
    EXPECT_EQ(std::vector<std::string>{"c status 0"}, m_sink.m_lines);
    const std::string log = Log("neg");
    size_t asked = 0;
    for (size_t at = log.find("type=0"); at != std::string::npos; at = log.find("type=0", at + 1))
        ++asked;
    EXPECT_EQ(11u, asked);
    EXPECT_TRUE(SlotFree());
}

// "-1" and then "12": the second asking, a second later, starts the download.
TEST_F(RecordDownloadImpTest, AskedAgainAfterMinusOneThenGranted) {
    CRecordDownloadImp imp(Lb("later"), 1, 2, "u", 0, 2, 0, 0, 0);
    ASSERT_EQ(RV_OK, imp.Downlod("http://127.0.0.1:1/i.xml", (m_save + "/n").c_str(), "c", &m_sink));
    ASSERT_TRUE(Pump([&] { return Log("later").find("type=0") != std::string::npos; }));
    qvtest::WriteWholeFile(m_nginx.Dir() + "/granted", "");
    SetMonotonicSourceForTest(&RecordDownloadShiftedUsec);
    ASSERT_TRUE(Pump([&] {
        g_recordDownloadShiftUsec += 100000;
        return !SlotFree();
    }));
    EXPECT_TRUE(m_sink.m_lines.empty());
    const std::string log = Log("later");
    EXPECT_NE(log.find("type=0"), log.rfind("type=0"));
}

// The permission query reconnects without end; a balancer that stays
// without answering (nothing listens, or it never accepts) fails the download
// after the give-up time (stepped, not waited for) instead of leaving it
// asking for ever: status 3 once, nothing downloading, the next download may
// be asked for. Answers keep the query alive ("-1" over more than the
// give-up time still ends in the ten-times refusal), and a Stop before the
// give-up leaves nothing to report.
TEST_F(RecordDownloadImpTest, ABalancerWithoutAnswerFailsTheDownload) {
    qvtest::ClosedLoopbackPort closed;
    qvtest::NonAcceptingListener silent;
    const std::string closedLb = "http://127.0.0.1:" + std::to_string(closed.Port()) + "/";
    struct Case {
        const char* name;
        std::string lb;
        bool stopFirst;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"nothing listens", closedLb, false, {"c status 3"}},
        {"never accepted", "http://127.0.0.1:" + std::to_string(silent.Port()) + "/", false, {"c status 3"}},
        {"answers -1 each time", Lb("neg"), false, {"c status 0"}},
        {"stopped while asking", closedLb, true, {}},
    };
    SetMonotonicSourceForTest(&RecordDownloadShiftedUsec);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingDownloadSink sink;
        CRecordDownloadImp imp(c.lb, 1, 2, "u", 0, 2, 0, 0, 0);
        ASSERT_EQ(RV_OK,
                  imp.Downlod(m_nginx.Url("/rec/index.xml").c_str(), (m_save + "/name").c_str(), "c", &sink));
        Pump([] { return false; }, 300); // asking, and asking again
        EXPECT_TRUE(sink.m_lines.empty());
        if (c.stopFirst)
            imp.Stop();
        for (int step = 0; step < 16 && sink.m_count == 0; ++step) {
            g_recordDownloadShiftUsec += 15000000;
            Pump([&] { return sink.m_count > 0; }, 500);
        }
        Pump([] { return false; }, 300); // nothing more follows
        EXPECT_EQ(c.lines, sink.m_lines);
        EXPECT_TRUE(SlotFree());
        EXPECT_EQ(RV_OK, imp.Downlod("http://127.0.0.1:1/i.xml", (m_save + "/name").c_str(), "d", &sink));
        imp.Stop();
    }
}

TEST_F(RecordDownloadImpTest, ProgressCallbacksReportsAndRename) {
    CRecordDownloadImp imp(Lb("12"), 1, 2, "u", 0, 2, 0, 0, 0);
    const std::string save = m_save + "/name";
    qvtest::WriteWholeFile(save + ".xml", "<conf/>"); // a resume
    ASSERT_EQ(RV_OK, imp.Downlod("http://127.0.0.1:1/i.xml", save.c_str(), "c", &m_sink));
    ASSERT_TRUE(Pump([&] { return !SlotFree(); }));
    EXPECT_TRUE(m_sink.m_lines.empty());

    imp.OnDownloadStatus(0, 0);
    imp.OnDownloadStatus(0, 6000000); // above 5 MiB: a type-1 report
    // A later report replaces the held request: let this one arrive first.
    ASSERT_TRUE(Pump([&] { return Log("12").find("&type=1&") != std::string::npos; }));
    imp.OnDownloadStatus(35, 7000000); // within 5 MiB of the last: none
    EXPECT_EQ(RV_ERROR_NOT_OPEN, imp.Downlod("http://a/i.xml", save.c_str(), "d", &m_sink));
    imp.OnDownloadStatus(100, 7000001); // complete: type 2 however little
    EXPECT_EQ((std::vector<std::string>{"c process 0", "c process 0", "c status 1", "c process 35",
                                        "c process 100", "c status 2"}),
              m_sink.m_lines);
    EXPECT_EQ("<conf/>", qvtest::ReadWholeFile(save));
    EXPECT_TRUE(qvtest::ReadWholeFile(save + ".xml").empty());
    EXPECT_TRUE(Pump([] { return SlotFree(); }));
    ASSERT_TRUE(Pump([&] { return Log("12").find("&type=2&") != std::string::npos; }));
    const std::string log = Log("12");
    EXPECT_NE(std::string::npos, log.find("type=1&confid=c&downloadbytes=6000000&sessionid=12 ")) << log;
    EXPECT_EQ(std::string::npos, log.find("downloadbytes=7000000"));
    EXPECT_NE(std::string::npos, log.find("type=2&confid=c&downloadbytes=7000001&sessionid=12 "));
    EXPECT_NE(std::string::npos, log.find("&username=u&"));
}

TEST_F(RecordDownloadImpTest, FailurePercentsRepeatAndSaveFileNeedsADirectory) {
    CRecordDownloadImp imp("", 1, 2, "u", 0, 2, 0, 0, 0);
    EXPECT_EQ(RV_ERROR_FAILURE, imp.Downlod("http://a/i.xml", "name", "c", &m_sink));
    EXPECT_EQ(std::vector<std::string>{"c status 3"}, m_sink.m_lines);
    EXPECT_TRUE(SlotFree());
    m_sink.m_lines.clear();
    ASSERT_EQ(RV_OK, imp.Downlod("http://127.0.0.1:1/i.xml", (m_save + "/n").c_str(), "c", &m_sink));
    imp.OnDownloadStatus(255, 0);
    imp.OnDownloadStatus(254, 0);
    imp.OnDownloadStatus(255, 0);
    EXPECT_EQ((std::vector<std::string>{"c status 3", "c status 32", "c status 3"}), m_sink.m_lines);
    EXPECT_FALSE(SlotFree());
    imp.Stop();
    EXPECT_TRUE(SlotFree());
}

TEST_F(RecordDownloadImpTest, StopBeforeThePermissionAnswer) {
    {
        CRecordDownloadImp imp(Lb("12"), 1, 2, "u", 0, 2, 0, 0, 0);
        ASSERT_EQ(RV_OK, imp.Downlod("http://127.0.0.1:1/i.xml", (m_save + "/n").c_str(), "c", &m_sink));
        EXPECT_EQ(RV_OK, imp.Stop());
        Pump([] { return false; }, 300);
        EXPECT_TRUE(m_sink.m_lines.empty());
        EXPECT_TRUE(SlotFree());
        // The next download of the same service is asked for and starts.
        ASSERT_EQ(RV_OK, imp.Downlod("http://127.0.0.1:1/i.xml", (m_save + "/n").c_str(), "c", &m_sink));
        ASSERT_TRUE(Pump([] { return !SlotFree(); }));
    }
    // Destroying the service ended its download.
    EXPECT_TRUE(SlotFree());
}

TEST_F(RecordDownloadImpTest, StopFromAnotherThreadEndsSinkCalls) {
    CRecordDownloadImp imp("", 1, 2, "u", 0, 2, 0, 0, 0);
    ASSERT_EQ(RV_OK, imp.Downlod("http://127.0.0.1:1/i.xml", (m_save + "/n").c_str(), "c", &m_sink));
    std::atomic<bool> stopped{false};
    std::atomic<int> countAtStop{-1};
    std::thread stopper([&] {
        while (m_sink.m_count < 20)
            std::this_thread::yield();
        imp.Stop();
        countAtStop = m_sink.m_count.load();
        stopped = true;
    });
    while (!stopped) {
        imp.OnDownloadStatus(35, 1);
        m_main->HeartBeat();
    }
    stopper.join();
    imp.OnDownloadStatus(35, 1);
    EXPECT_EQ(countAtStop.load(), m_sink.m_count.load());
    // The download ends on this thread when the stop message is handled.
    EXPECT_TRUE(Pump([] { return SlotFree(); }));
}

TEST_F(RecordDownloadImpTest, WholeDownloadThroughTheProgressTimer) {
    const std::string src = m_nginx.Root() + "/rec";
    qvtest::RunCommand("mkdir -p '" + src + "'");
    const std::string index =
        "<conf duration=\"60\" flv=\"main.flv\" subflv=\"sub.flv\" annofile=\"anno.xml\">"
        "<module name=\"document\"><document name=\"d\" id=\"1\" timestamp=\"0\">"
        "<page id=\"1\" hls=\"1.png\" height=\"1\" width=\"1\" starttimestamp=\"1\" stoptimestamp=\"2\"/>"
        "</document></module></conf>";
    qvtest::WriteWholeFile(src + "/index.xml", index);
    qvtest::WriteWholeFile(src + "/main.flv", std::string(300000, 'm'));
    qvtest::WriteWholeFile(src + "/sub.flv", std::string(200000, 's'));
    qvtest::WriteWholeFile(src + "/1.png", std::string(3000, 'p'));
    qvtest::WriteWholeFile(src + "/anno.xml", "<command timestamp=\"1\"><p/></command>");

    SetMonotonicSourceForTest(&RecordDownloadShiftedUsec);
    CRecordDownloadImp imp(Lb("12"), 1, 2, "u", 0, 2, 0, 0, 0);
    const std::string save = m_save + "/rec/name";
    CRecordDownload::Checkdir(save);
    ASSERT_EQ(RV_OK, imp.Downlod(m_nginx.Url("/rec/index.xml").c_str(), save.c_str(), "c", &m_sink));
    ASSERT_TRUE(Pump([&] {
        g_recordDownloadShiftUsec += 50000;
        return !m_sink.m_lines.empty() && m_sink.m_lines.back() == "c status 2";
    }));
    ASSERT_GE(m_sink.m_lines.size(), 3u);
    EXPECT_EQ("c info 60", m_sink.m_lines.front());
    EXPECT_EQ("c process 100", m_sink.m_lines[m_sink.m_lines.size() - 2]);
    EXPECT_EQ(1, std::count(m_sink.m_lines.begin(), m_sink.m_lines.end(), "c status 1"));
    EXPECT_EQ(index, qvtest::ReadWholeFile(save));
    EXPECT_EQ(std::string(300000, 'm'), qvtest::ReadWholeFile(m_save + "/rec/main.flv"));
    EXPECT_EQ(std::string(3000, 'p'), qvtest::ReadWholeFile(m_save + "/rec/1.png.1"));
    EXPECT_TRUE(Pump([] { return SlotFree(); }));
    ASSERT_TRUE(Pump([&] { return Log("12").find("&type=2&") != std::string::npos; }));
    EXPECT_NE(std::string::npos, Log("12").find("&sessionid=12 "));

    // The same save file again: a resume of a finished download, done on its first tick.
    m_sink.m_lines.clear();
    ASSERT_EQ(RV_OK, imp.Downlod(m_nginx.Url("/rec/index.xml").c_str(), save.c_str(), "c", &m_sink));
    ASSERT_TRUE(Pump([&] {
        g_recordDownloadShiftUsec += 50000;
        return !m_sink.m_lines.empty();
    }));
    EXPECT_EQ((std::vector<std::string>{"c status 1", "c process 100", "c status 2"}), m_sink.m_lines);
}

} // namespace record_download_imp_test

namespace record_download_imp_test {

TEST(RecordDownloadImpFactory, MakesTheServiceFromTheEntryPointsParameters) {
    CDownloadServiceParams params;
    params.strAlbAddress = "https://lb:443/";
    params.llSiteID = 7;
    params.llUserID = 8;
    params.nServiceType = 2;
    IDownloadService* service = CreateRecordDownloadService(params);
    ASSERT_NE(nullptr, service);
    EXPECT_EQ(
        "https://lb:443/albcmd/downloadreport?siteid=7&servicetype=2&userid=8&downloadtype=1&username=null&",
        static_cast<CRecordDownloadImp*>(service)->GetReportBase());
    DestroyRecordDownloadService(service);
    EXPECT_EQ(RV_OK, SetRecordChatDownloadInfo("http://chat/", 7, 8));
    EXPECT_EQ("http://chat/", GetChatDownloadInfo()->m_strURL);
}

} // namespace record_download_imp_test
