/*
 * Tests the shared QVDiagnosisInfo instance: URL scheme and port rules, archive file names, the
 * notice XML, capture of the process's output into a stamped log, and the results a report
 * delivers in each outcome, over plain HTTP and TLS. The fixture gives each test a private data
 * home, clears the login values and records every result. Each result is recorded twice, once by
 * the result block and once by the delegate, together with whether it arrived on the main queue.
 * report() drives the main run loop until a report's work has finished. The instance outlives
 * every test, so TearDown puts back each setting the tests change.
 */
#include "kit/common/diagnosis/qv_diagnosis_info.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "kit/common/qv_file_util.h"
#include "kit/common/qv_param_keys.h"
#include "kit/common/text/qv_url_encode.h"
#include "os/log.h"
#include "os/paths.h"
#include "os/run_loop.h"
#include "os/user_defaults.h"
#include "testing/nginx_peer.h"
#include "testing/site_emulator.h"

namespace qv_diagnosis_info_test {

using namespace std::chrono_literals;

// Reads the file in binary mode, so archive and log bytes come back unchanged.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs the command through the shell and collects its standard output. A single trailing newline
// is stripped, so the output of xmllint or readlink compares directly with the expected text. If
// popen fails, the result is empty.
std::string commandOutput(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), p)) > 0) {
            out.append(buf, n);
        }
        pclose(p);
    }
    if (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out;
}

// Wraps text in single quotes and turns each embedded quote into '\'' (close, escaped quote,
// reopen). For example, it's becomes 'it'\''s'. Paths and XPath expressions can then be passed to
// the shell as one word.
std::string shellQuote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// Every stored login value the kit reads. These are cleared before each test and each table case,
// because the user defaults are shared across all of them.
const char* const kLoginKeys[] = {QVParamSiteID,      QVParamWebcastID,        QVParamSubject, QVParamUserID,
                                  QVParamUsername,    QVParamUserRole,         QVParamWebUrl,  QVParamDomain,
                                  QVParamServiceType, QVParamDiagnoseUploadUrl};

// One recorded result: its code and optional message, whether it ran on the main queue, and which
// of the two callbacks delivered it.
struct Delivery {
    int result;
    std::optional<std::string> message;
    bool onMain;
    std::string from; // "block" or "delegate"
};

// Every test starts from a private data home, no login values, http allowed
// and a listener recording each result.
class QVDiagnosisInfoTest : public ::testing::Test {
protected:
    // The data home is set before the diagnosis root is read, so diag lies inside the temporary
    // home. Plain http stays allowed, so the emulator's http URLs are not rewritten. The empty
    // upload URL and site host leave no fallback address.
    void SetUp() override {
        home = qvtest::MakeTempDir("qv-diagnosis");
        os::paths::setDataHome(home);
        diag = QVFileUtil::getDiagnosisRootFilePath();
        for (const char* key : kLoginKeys) {
            os::UserDefaults::standard().removeObjectForKey(key);
        }
        auto& info = QVDiagnosisInfo::shareInstance();
        info.setUseHttps(false);
        info.setDefaultUploadUrl("");
        info.setDefaultSiteHost("");
        info.setAppLogFilePath("");
        listener = std::make_shared<QVDiagnosisInfoDelegate>();
        // The delegate also checks that the sender is the shared instance itself.
        listener->didUploadWithResult = [this](QVDiagnosisInfo& sender, int result,
                                               const std::optional<std::string>& message) {
            EXPECT_EQ(&sender, &QVDiagnosisInfo::shareInstance());
            deliveries.push_back({result, message, os::DispatchQueue::main()->isCurrent(), "delegate"});
        };
        info.setDelegate(listener);
        info.setUpLoadResult([this](int result, const std::optional<std::string>& message) {
            deliveries.push_back({result, message, os::DispatchQueue::main()->isCurrent(), "block"});
        });
        // The earlier sink is kept so TearDown can restore it.
        previousSink = os::setLogSink([this](const std::string& line) { logLines.push_back(line); });
    }
    // The block and delegate capture this fixture. They are cleared here, so a later test never
    // calls into a destroyed one.
    void TearDown() override {
        os::setLogSink(previousSink);
        auto& info = QVDiagnosisInfo::shareInstance();
        info.setUpLoadResult(nullptr);
        info.setDelegate({});
        info.setUseHttps(true);
        os::paths::setDataHome("");
        os::paths::setResourcesDirectory("");
        qvtest::RemoveTree(home);
    }
    // Stores a login value in the standard user defaults.
    static void set(const char* key, const std::string& value) {
        os::UserDefaults::standard().setString(value, key);
    }
    // Creates the diagnosis folder first, since a case may have removed it. Returns the full path
    // of the written log.
    std::string writeLog(const std::string& name, const std::string& content = "log line\n") {
        os::paths::createDirectories(diag);
        std::ofstream(diag + "/" + name) << content;
        return diag + "/" + name;
    }
    // Runs one report and serves the main loop until its result has come
    // twice (block and delegate) and every queue has drained.
    void report() {
        // Cleared so expectOneResult counts only this report's results.
        deliveries.clear();
        QVDiagnosisInfo::shareInstance().ReportDiagonse();
        // Waits up to 30 s for the first pair of results.
        ASSERT_TRUE(os::RunLoop::main().runUntil([&] { return deliveries.size() >= 2; }, 30s));
        // An empty sync on the instance's queue returns only after the work queued before it has
        // run.
        QVDiagnosisInfo::shareInstance().queue()->sync([] {});
        bool drained = false;
        // A marker posted behind anything already on the main queue. Once it has run, any extra
        // result would have been recorded, and expectOneResult's count of exactly two would catch
        // it.
        os::DispatchQueue::main()->async([&] { drained = true; });
        os::RunLoop::main().runUntil([&] { return drained; }, 5s);
    }
    // Expects exactly one result: the block first, then the delegate, both with the same code and
    // message presence, and both on the main thread.
    void expectOneResult(int result, bool withMessage, const std::string& label) {
        ASSERT_EQ(deliveries.size(), 2u) << label;
        EXPECT_EQ(deliveries[0].from, "block") << label;
        EXPECT_EQ(deliveries[1].from, "delegate") << label;
        for (const auto& d : deliveries) {
            EXPECT_EQ(d.result, result) << label;
            EXPECT_EQ(d.message.has_value(), withMessage) << label << " " << d.message.value_or("");
            EXPECT_TRUE(d.onMain) << label;
        }
    }

    // The temporary home and the diagnosis folder inside it.
    std::string home, diag;
    std::shared_ptr<QVDiagnosisInfoDelegate> listener;
    std::vector<Delivery> deliveries;
    std::vector<std::string> logLines;
    os::LogSink previousSink;
};

TEST_F(QVDiagnosisInfoTest, UrlRules) {
    EXPECT_EQ(QVDiagnosisInfo::changeToHttps("http://h:8080/p?q=1"), "https://h/p?q=1");
    EXPECT_EQ(QVDiagnosisInfo::changeToHttps("HTTPS://h:8443/p"), "HTTPS://h:8443/p");
    EXPECT_EQ(QVDiagnosisInfo::changeToHttp("https://[::1]:8443/p"), "http://[::1]/p");
    EXPECT_EQ(QVDiagnosisInfo::changeToHttp("http://h:81"), "http://h:81");

    // expected is nullopt when no address can be formed at all.
    struct Case {
        const char* webUrl; // nullptr: none stored
        const char* domain;
        const char* fallbackHost;
        std::optional<long> serviceType;
        bool useHttps;
        std::optional<std::string> expected;
    };
    // The web URL wins over the domain, and the domain over the fallback host. The sc query value
    // comes from the service type unless the query already has sc. A service type of 2 adds none,
    // and no stored type gives sc=0. With http, a port of 80 is removed from a web URL but kept in
    // a domain. An https URL is never lowered to http.
    const Case cases[] = {
        {"http://site.example.com:80/clientapi/apichannel", nullptr, "", 1, false,
         "http://site.example.com/clientapi/apichannel?sc=1"},
        {"http://site.example.com:80", nullptr, "", 1, false, "http://site.example.com?sc=1"},
        {"http://site.example.com:80?a=b", nullptr, "", 0, false, "http://site.example.com?a=b&sc=0"},
        {"http://host:8080/api", nullptr, "", 0, false, "http://host:8080/api?sc=0"},
        {"http://host:8080/api", nullptr, "", 0, true, "https://host/api?sc=0"},
        {"http://host/api?sc=1", nullptr, "", 0, false, "http://host/api?sc=1"},
        {"http://host/api?x=1&sc=0", nullptr, "", 1, false, "http://host/api?x=1&sc=0"},
        {"http://host/api", nullptr, "", 2, false, "http://host/api"},
        {"http://host/api", nullptr, "", std::nullopt, false, "http://host/api?sc=0"},
        {"https://host:8443/api", nullptr, "", 1, false, "https://host:8443/api?sc=1"}, // never lowered
        {"https://host:8443/api", nullptr, "", 1, true, "https://host:8443/api?sc=1"},
        {nullptr, "demo.example.com", "", 1, true, "https://demo.example.com/clientapi/apichannel?sc=1"},
        {nullptr, "demo.example.com:80", "", 1, false,
         "http://demo.example.com:80/clientapi/apichannel?sc=1"},
        {nullptr, nullptr, "fallback.example.com", 0, false,
         "http://fallback.example.com/clientapi/apichannel?sc=0"},
        {nullptr, nullptr, "", 0, false, std::nullopt},
    };
    auto& info = QVDiagnosisInfo::shareInstance();
    // Each case starts with no login values stored.
    for (const Case& c : cases) {
        for (const char* key : kLoginKeys) {
            os::UserDefaults::standard().removeObjectForKey(key);
        }
        if (c.webUrl) {
            set(QVParamWebUrl, c.webUrl);
        }
        if (c.domain) {
            set(QVParamDomain, c.domain);
        }
        if (c.serviceType) {
            os::UserDefaults::standard().setInteger(*c.serviceType, QVParamServiceType);
        }
        info.setDefaultSiteHost(c.fallbackHost);
        info.setUseHttps(c.useHttps);
        // The failure label is the first input that the case sets.
        EXPECT_EQ(info.noticeUrl(), c.expected) << (c.webUrl   ? c.webUrl
                                                    : c.domain ? c.domain
                                                               : c.fallbackHost);
    }
    // With https off, upload URLs are left untouched. With it on, http is raised to https and the
    // port is dropped.
    info.setUseHttps(false);
    EXPECT_EQ(info.applySchemeRule("https://up.example.com/traupload"), "https://up.example.com/traupload");
    EXPECT_EQ(info.applySchemeRule("http://up.example.com:81/traupload"),
              "http://up.example.com:81/traupload");
    info.setUseHttps(true);
    EXPECT_EQ(info.applySchemeRule("http://up.example.com:81/traupload"), "https://up.example.com/traupload");
}

// The clock is fixed at local 2024-01-02 03:04:05.067. tm_year counts from 1900 (124 gives 2024)
// and tm_mon from 0. tm_isdst -1 lets mktime decide daylight time. The stamp prints as
// 20240102030405067.
TEST_F(QVDiagnosisInfoTest, ArchiveNamesAreStampedPlainFileNames) {
    auto& info = QVDiagnosisInfo::shareInstance();
    QVFileUtil::setClock([] {
        struct tm t {};
        t.tm_year = 124, t.tm_mon = 0, t.tm_mday = 2, t.tm_hour = 3, t.tm_min = 4, t.tm_sec = 5,
        t.tm_isdst = -1;
        return QVFileUtil::TimePoint(std::chrono::seconds(mktime(&t))) + std::chrono::milliseconds(67);
    });
    // With no login values, each of the four fields reads 0.
    EXPECT_EQ(info.createLogUploadZipFileName(), "ios-0-0-0-0-20240102030405067.zip");
    set(QVParamSiteID, "101");
    set(QVParamWebcastID, "w9");
    set(QVParamSubject, "Math, lesson 1!");
    set(QVParamUserID, "../x");
    set(QVParamUsername, "Ann Lee");
    std::string name = info.createLogUploadZipFileName();
    // A user id of "../x" must not put a '/' into the name.
    EXPECT_EQ(name.find('/'), std::string::npos) << name;
    EXPECT_EQ(name.rfind("ios-101-w9-", 0), 0u) << name;
    EXPECT_NE(name.find("-20240102030405067.zip"), std::string::npos) << name;
    // The stamp's first 14 digits, which run to whole seconds, are passed to isBeforeDays with 3
    // days.
    EXPECT_EQ(QVFileUtil::isBeforeDays(3, name.substr(name.rfind('-') + 1, 14)), false);
    set(QVParamUserID, "..");
    // A user id of ".." leaves an empty field, hence "--". The subject and user name pass through
    // URLTrimming.
    EXPECT_EQ(info.createLogUploadZipFileName(), "ios-101-w9-" + URLTrimming("Math, lesson 1!") + "--" +
                                                     URLTrimming("Ann Lee") + "-20240102030405067.zip");
    // Later tests run on the real clock.
    QVFileUtil::setClock(nullptr);
}

// Every value holds characters that break naive XML: quotes, <, & and "]]>" (the end of a CDATA
// section). xmllint then proves the result well-formed and reads each value back exactly.
TEST_F(QVDiagnosisInfoTest, NoticeXmlIsWellFormedAndCarriesTheValuesExactly) {
    set(QVParamSiteID, "1\"2");
    set(QVParamUserID, "7<8");
    set(QVParamUsername, "a]]>b \"q\" <c> & d");
    auto& info = QVDiagnosisInfo::shareInstance();
    info.setDescStr("desc ]]> too");
    std::string location = "/files/x.zip?a=1&b=]]>";
    std::string xml = info.noticeXml(location);
    std::string file = home + "/notice.xml";
    std::ofstream(file) << xml;
    // xmllint --noout exits with 0 only for a well-formed file.
    ASSERT_EQ(std::system(("xmllint --noout " + file).c_str()), 0) << xml;
    auto xpath = [&](const std::string& expr) {
        return commandOutput("xmllint --xpath " + shellQuote(expr) + " " + file);
    };
    EXPECT_EQ(xpath("string(/clientDiagnosis/file)"), location);
    EXPECT_EQ(xpath("string(/clientDiagnosis/file/@type)"), "log");
    EXPECT_EQ(xpath("string(/clientDiagnosis/username)"), "a]]>b \"q\" <c> & d");
    EXPECT_EQ(xpath("string(/clientDiagnosis/desc)"), "desc ]]> too");
    EXPECT_EQ(xpath("string(/clientDiagnosis/@siteid)"), "1\"2");
    EXPECT_EQ(xpath("string(/clientDiagnosis/@userid)"), "7<8");
    // confid is empty because no webcast id is stored.
    EXPECT_EQ(xpath("string(/clientDiagnosis/@confid)"), "");
    // The prologue is followed by exactly 26 spaces before the root element.
    EXPECT_EQ(
        xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + std::string(26, ' ') + "<clientDiagnosis ",
                  0),
        0u);
    // Puts back the description, since the instance outlives this test.
    info.setDescStr("iOS Diagnosis");

    for (const char* key : kLoginKeys) {
        os::UserDefaults::standard().removeObjectForKey(key);
    }
    std::ofstream(file) << info.noticeXml("loc");
    // With no values stored, siteid falls back to "3", userid to "0" and username to "(null)".
    EXPECT_EQ(xpath("string(/clientDiagnosis/@siteid)"), "3");
    EXPECT_EQ(xpath("string(/clientDiagnosis/@userid)"), "0");
    EXPECT_EQ(xpath("string(/clientDiagnosis/username)"), "(null)");
}

// Runs in a child process started by the redirect test (the capture changes
// the process's own streams); skipped otherwise.
TEST(QVDiagnosisRedirectChild, RedirectsAndPrints) {
    // The parent passes its temporary home through this variable.
    const char* dir = getenv("QV_DIAGNOSIS_CHILD_HOME");
    if (!dir) {
        GTEST_SKIP() << "runs only as the redirect test's child";
    }
    // The same data home as the parent, so both compute the same diagnosis folder.
    os::paths::setDataHome(dir);
    // This line is flushed before the redirect, so it reaches the original output.
    printf("before the redirect\n");
    fflush(stdout);
    QVDiagnosisInfo::shareInstance().redirectNSlogToDocumentFolder();
    printf("*** trace after the redirect\n");
    os::log("[QVChild] log after the redirect");
    fflush(stdout);
    // Records the chosen log path and the stored currentDate for the parent to check.
    std::ofstream(std::string(dir) + "/path.txt")
        << QVDiagnosisInfo::shareInstance().getAppLogFilePath() << "\n"
        << os::UserDefaults::standard().stringForKey("currentDate").value_or("");
}

TEST_F(QVDiagnosisInfoTest, RedirectCapturesBothStreamsUnlessOutputIsATerminal) {
    // Finds this test binary through /proc, so the child runs the same build.
    const std::string self = commandOutput("readlink -n /proc/" + std::to_string(getpid()) + "/exe");
    const std::string child = "QV_DIAGNOSIS_CHILD_HOME=" + shellQuote(home) + " " + shellQuote(self) +
                              " --gtest_filter=QVDiagnosisRedirectChild.RedirectsAndPrints";
    // Standard output to a file: both streams go to the stamped log.
    ASSERT_EQ(std::system((child + " >" + shellQuote(home + "/out.txt") + " 2>&1").c_str()), 0);
    std::istringstream recorded(readAll(home + "/path.txt"));
    std::string path, currentDate;
    std::getline(recorded, path);
    std::getline(recorded, currentDate);
    // The log file is named app-<currentDate>.log inside the diagnosis folder. The stamp has 17
    // digits, like an archive stamp.
    EXPECT_EQ(path, diag + "/app-" + currentDate + ".log");
    EXPECT_EQ(currentDate.size(), 17u);
    std::string log = readAll(path);
    EXPECT_NE(log.find("*** trace after the redirect"), std::string::npos) << log;
    EXPECT_NE(log.find("[QVChild] log after the redirect"), std::string::npos) << log;
    std::string out = readAll(home + "/out.txt");
    EXPECT_NE(out.find("before the redirect"), std::string::npos);
    // Nothing printed after the redirect reached the original output.
    EXPECT_EQ(out.find("after the redirect"), std::string::npos);

    // Under a pseudo-terminal the path is recorded but nothing is reopened.
    qvtest::RemoveTree(diag);
    // script -qec runs the child under a pseudo-terminal and sends its typescript to /dev/null.
    // The child's output arrives on script's own standard output.
    std::string terminal = commandOutput("script -qec " + shellQuote(child) + " /dev/null");
    std::istringstream again(readAll(home + "/path.txt"));
    std::getline(again, path);
    EXPECT_EQ(path.rfind(diag + "/app-", 0), 0u);
    // The log path is recorded, but no file is created, and the output stays on the terminal.
    EXPECT_FALSE(QVFileUtil::isFileExisted(path));
    EXPECT_NE(terminal.find("*** trace after the redirect"), std::string::npos) << terminal;
}

// Result codes, as the cases show: 0 for success; 1 when zipping fails; 2 when the upload fails; 3
// when the notice cannot be sent; 4 when the notice answer is not accepted. Every outcome must
// arrive exactly once per callback.
TEST_F(QVDiagnosisInfoTest, ResultsOfEveryOutcomeArriveOnceBlockFirstOnTheMainThread) {
    qvtest::SiteEmulator site;
    ASSERT_TRUE(site.Start());
    // A loopback port with nothing listening on it, for the "notice closed port" case.
    int closedPort = qvtest::FreeLoopbackPort();
    struct Case {
        const char* label;
        bool haveFolder;
        const char* uploadUrlPath; // nullptr: none known
        int uploadStatus;
        std::string uploadAnswer;
        const char* noticeUrl; // "closed": a closed port; nullptr: no site address
        int noticeStatus;
        std::string noticeAnswer;
        int result;
        bool withMessage;
    };
    const std::string ok = "<response><result>ok</result></response>";
    // "upload 500" gives code 2 with no message. Bytes that are not valid UTF-8 in the upload
    // answer give code 2 with a message.
    const Case cases[] = {
        {"ok", true, "/traupload", 200, "/f/a.zip", "/clientapi/apichannel", 200, ok, 0, false},
        {"no folder", false, "/traupload", 200, "/f/a.zip", "/clientapi/apichannel", 200, ok, 1, true},
        {"unreadable log", true, "/traupload", 200, "/f/a.zip", "/clientapi/apichannel", 200, ok, 1, true},
        {"upload 500", true, "/traupload", 500, "boom", "/clientapi/apichannel", 200, ok, 2, false},
        {"upload not text", true, "/traupload", 200, "\xff\xfe\x80", "/clientapi/apichannel", 200, ok, 2,
         true},
        {"no upload url", true, nullptr, 200, "", "/clientapi/apichannel", 200, ok, 2, true},
        {"notice closed port", true, "/traupload", 200, "/f/a.zip", "closed", 200, ok, 3, true},
        {"no site address", true, "/traupload", 200, "/f/a.zip", nullptr, 200, ok, 3, true},
        {"notice refused", true, "/traupload", 200, "/f/a.zip", "/clientapi/apichannel", 200,
         "<result>fail</result>", 4, false},
        {"notice empty", true, "/traupload", 200, "/f/a.zip", "/clientapi/apichannel", 200, "", 4, false},
    };
    for (const Case& c : cases) {
        qvtest::RemoveTree(diag);
        if (c.haveFolder) {
            // A log stamped in 2099, so it counts as recent.
            writeLog("app-20991231000000000.log");
        }
        if (std::string(c.label) == "unreadable log") {
            // A FIFO named like a log cannot be read as a regular file, and zipping fails with
            // code 1.
            ASSERT_EQ(mkfifo((diag + "/app-20991230000000000.log").c_str(), 0600), 0);
        }
        for (const char* key : kLoginKeys) {
            os::UserDefaults::standard().removeObjectForKey(key);
        }
        if (c.uploadUrlPath) {
            set(QVParamDiagnoseUploadUrl, site.Url(c.uploadUrlPath));
        }
        if (c.noticeUrl) {
            set(QVParamWebUrl,
                std::string(c.noticeUrl) == "closed"
                    ? "http://127.0.0.1:" + std::to_string(closedPort) + "/clientapi/apichannel"
                    : site.Url(c.noticeUrl));
        }
        site.SetAnswer("/traupload", c.uploadStatus, c.uploadAnswer);
        site.SetAnswer("/clientapi/apichannel", c.noticeStatus, c.noticeAnswer, "text/xml");
        report();
        expectOneResult(c.result, c.withMessage, c.label);
        // A failed zip reports "file zip error", leaves no partial archive, and keeps the logs
        // that existed.
        if (c.result == 1) {
            EXPECT_EQ(deliveries[0].message, "file zip error");
            // An unfinished archive is not left for later reports; the logs stay.
            EXPECT_TRUE(QVFileUtil::getAllHistoryZipInDir(diag).empty()) << c.label;
            EXPECT_EQ(QVFileUtil::isFileExisted(diag + "/app-20991231000000000.log"), c.haveFolder)
                << c.label;
        }
        // A failed upload with a known URL keeps exactly one archive, for the next report to
        // retry.
        if (c.result == 2 && c.uploadUrlPath) {
            // The archive stays for a later report.
            EXPECT_EQ(QVFileUtil::getAllHistoryZipInDir(diag).size(), 1u) << c.label;
        }
    }
}

TEST_F(QVDiagnosisInfoTest, AnOlderArchiveThatIsNoFileFailsItsUploadWithoutBlockingTheReport) {
    writeLog("app-20991231000000000.log");
    // An older archive name that is a FIFO, not a regular file.
    ASSERT_EQ(mkfifo((diag + "/ios-0-0-0-0-20991230000000000.zip").c_str(), 0600), 0);
    deliveries.clear();
    QVDiagnosisInfo::shareInstance().ReportDiagonse(); // no upload url known: the new archive fails too
    // Four results are expected: a pair for the new archive, which has no upload URL, then a pair
    // for the older one, which cannot be read. Each code is 2, and deliveries[2] is the first
    // result of the second pair.
    ASSERT_TRUE(os::RunLoop::main().runUntil([&] { return deliveries.size() >= 4; }, 30s));
    for (const auto& d : deliveries) {
        EXPECT_EQ(d.result, 2);
    }
    EXPECT_EQ(deliveries[0].message, "no upload url");
    EXPECT_EQ(deliveries[2].message, "cannot read ios-0-0-0-0-20991230000000000.zip");
}

TEST_F(QVDiagnosisInfoTest, FullReportOverTlsZipsUploadsAndAnnounces) {
    // The site emulator sits behind nginx, which ends TLS and forwards to it. client_max_body_size
    // 0 turns off nginx's body size limit, so the archive upload is not refused.
    qvtest::SiteEmulator site;
    ASSERT_TRUE(site.Start());
    std::string certDir = home + "/certs";
    os::paths::createDirectories(certDir);
    qvtest::TestCertificates certs;
    ASSERT_TRUE(qvtest::MakeTestCertificates(certDir, certs));
    qvtest::NginxPeer nginx;
    ASSERT_TRUE(nginx.Start("location / { proxy_pass http://127.0.0.1:" + std::to_string(site.Port()) +
                                "; client_max_body_size 0; }",
                            &certs));
    // The kit trusts the bundled CA beside the system's.
    std::string resources = home + "/resources";
    os::paths::createDirectories(resources);
    // The test CA is written under the file name the kit loads from its resources directory.
    std::ofstream(resources + "/RapidSSL SHA256 CA - G3.cer") << readAll(certs.caPem);
    os::paths::setResourcesDirectory(resources);

    QVDiagnosisInfo::shareInstance().setUseHttps(true);
    set(QVParamDiagnoseUploadUrl, nginx.TlsUrl("/traupload"));
    set(QVParamWebUrl, nginx.TlsUrl("/clientapi/apichannel"));
    // Service type 1 makes the notice query sc=1.
    os::UserDefaults::standard().setInteger(1, QVParamServiceType);
    set(QVParamSiteID, "55");
    set(QVParamWebcastID, "9001");
    set(QVParamSubject, "Physics");
    set(QVParamUserID, "42");
    set(QVParamUsername, "Zoe]]> \"Q\" <b>");
    set(QVParamUserRole, "2");

    std::string inUse = writeLog("app-20991231000000000.log", "in use\n");
    // A 50000-byte log that must be archived and then removed.
    std::string older = writeLog("app-20991230000000000.log", std::string(50000, 'x'));
    std::string pcm = writeLog("rec-20991230000000000.pcm", "pcm");
    // Sets the older log's modification time to local 2024-01-01 12:00:02. zipinfo -T must then
    // show 20240101.120002, so entry times come from the file times.
    struct tm t {};
    t.tm_year = 124, t.tm_mon = 0, t.tm_mday = 1, t.tm_hour = 12, t.tm_min = 0, t.tm_sec = 2, t.tm_isdst = -1;
    time_t when = mktime(&t);
    utimbuf times{when, when};
    ASSERT_EQ(utime(older.c_str(), &times), 0);
    // Marks the log that is in use.
    QVDiagnosisInfo::shareInstance().setAppLogFilePath(inUse);

    report();
    expectOneResult(0, false, "tls report");

    auto uploads = site.Requests("/traupload");
    ASSERT_EQ(uploads.size(), 1u);
    ASSERT_EQ(uploads[0]["files"].size(), 1u);
    // The upload is a multipart form with a single file in field file1 and three fixed text
    // fields.
    EXPECT_EQ(uploads[0]["files"][0]["field"], "file1");
    EXPECT_EQ(uploads[0]["post"],
              (nlohmann::json{{"filekey", "file1"}, {"value", "test"}, {"Upload", "submit"}}));
    std::string archive = uploads[0]["files"][0]["stored"];
    std::string archiveName = uploads[0]["files"][0]["name"];
    // The name carries site, webcast, subject and user id in that order.
    EXPECT_EQ(archiveName.rfind("ios-55-9001-Physics-42-", 0), 0u) << archiveName;
    // unzip -tq exits with 0 only if every entry passes its integrity check.
    EXPECT_EQ(std::system(("unzip -tq " + shellQuote(archive) + " >/dev/null").c_str()), 0);
    std::string listing = commandOutput("zipinfo -T " + shellQuote(archive));
    EXPECT_NE(listing.find(" 20240101.120002 app-20991230000000000.log\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find(" app-20991231000000000.log\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find(" rec-20991230000000000.pcm\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find(" info-"), std::string::npos) << listing;
    // Entries are stored as bare file names, with no directories.
    EXPECT_EQ(commandOutput("zipinfo -1 " + shellQuote(archive)).find('/'),
              std::string::npos); // last components
    std::string unpacked = home + "/unpacked";
    ASSERT_EQ(std::system(("unzip -q " + shellQuote(archive) + " -d " + shellQuote(unpacked)).c_str()), 0);
    auto infoFiles = QVFileUtil::getAllHistoryLogInDir(unpacked);
    std::string infoJson;
    for (const auto& f : infoFiles) {
        if (f.find("/info-") != std::string::npos) {
            infoJson = readAll(f);
        }
    }
    // Parsed without exceptions: a bad file yields a discarded value, and the is_object check
    // fails.
    auto info = nlohmann::json::parse(infoJson, nullptr, false);
    ASSERT_TRUE(info.is_object()) << infoJson;
    // The info JSON is written on one line.
    EXPECT_EQ(infoJson.find('\n'), std::string::npos);
    EXPECT_EQ(info["os"]["type"], "iOS");
    EXPECT_EQ(info["conf"]["id"], "9001");
    EXPECT_EQ(info["user"]["role"], "2");
    EXPECT_EQ(info["hardWare"]["device"], QVHardwareTypeUtil::getCurrentDevice());

    // The log in use stays; everything zipped, and the uploaded archive, went.
    EXPECT_TRUE(QVFileUtil::isFileExisted(inUse));
    EXPECT_FALSE(QVFileUtil::isFileExisted(older));
    EXPECT_FALSE(QVFileUtil::isFileExisted(pcm));
    EXPECT_TRUE(QVFileUtil::getAllHistoryZipInDir(diag).empty());
    EXPECT_EQ(QVFileUtil::getAllHistoryLogInDir(diag), std::vector<std::string>{inUse});

    auto notices = site.Requests("/clientapi/apichannel");
    ASSERT_EQ(notices.size(), 1u);
    // A single notice was sent. Its file element names the uploaded archive under
    // /diagnosis/files/, and the user name comes back exactly.
    EXPECT_EQ(notices[0]["query"], "sc=1");
    std::string body = site.Body(notices[0]);
    std::string noticeFile = home + "/notice.xml";
    std::ofstream(noticeFile) << body;
    ASSERT_EQ(std::system(("xmllint --noout " + noticeFile).c_str()), 0) << body;
    EXPECT_EQ(commandOutput("xmllint --xpath 'string(/clientDiagnosis/file)' " + noticeFile),
              "/diagnosis/files/" + archiveName);
    EXPECT_EQ(commandOutput("xmllint --xpath 'string(/clientDiagnosis/username)' " + noticeFile),
              "Zoe]]> \"Q\" <b>");
}

// packCurrentLog stores the archive path under currentUploadFile. Unlike the full report, it
// leaves the log in use out of the archive.
TEST_F(QVDiagnosisInfoTest, PackingLeavesTheLogInUseAndRemovesWhatItArchived) {
    std::string inUse = writeLog("app-20991231000000000.log", "in use\n");
    std::string older = writeLog("app-20991230000000000.log");
    QVDiagnosisInfo::shareInstance().setAppLogFilePath(inUse);
    QVDiagnosisInfo::packCurrentLog();
    std::string archive = os::UserDefaults::standard().stringForKey("currentUploadFile").value_or("");
    ASSERT_EQ(archive.rfind(diag + "/ios-0-0-0-0-", 0), 0u) << archive;
    std::string listing = commandOutput("zipinfo -1 " + shellQuote(archive));
    EXPECT_NE(listing.find("app-20991230000000000.log"), std::string::npos) << listing;
    EXPECT_NE(listing.find("info-"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("app-20991231000000000.log"), std::string::npos) << listing;
    EXPECT_TRUE(QVFileUtil::isFileExisted(inUse));
    EXPECT_FALSE(QVFileUtil::isFileExisted(older));
    EXPECT_EQ(QVFileUtil::getAllHistoryLogInDir(diag), std::vector<std::string>{inUse});
}

} // namespace qv_diagnosis_info_test
