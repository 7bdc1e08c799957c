/*
 * Tests QVPBroadcastInitHelper against a local PHP site emulator and, for HTTPS, an nginx proxy
 * placed in front of it. The fixture gives each test its own data home and captures every log
 * line. Its await helper installs both result handlers, pumps the main run loop until one of them
 * fires, and checks that it fired on the main queue. The tests cover the login error-code map,
 * answer cleaning and its nesting bound, the HTTP path that looks up a room number and then logs
 * in, and the HTTPS training login that needs a bundled CA.
 */
#include "kit/live/qvp_broadcast_init_helper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "kit/live/records/qvp_join_param.h"
#include "kit/live/records/qvp_live_global_config.h"
#include "os/log.h"
#include "os/paths.h"
#include "os/run_loop.h"
#include "os/user_defaults.h"
#include "testing/nginx_peer.h"
#include "testing/site_emulator.h"

using namespace std::chrono_literals;

namespace broadcast_init_test {

// The result of one helper run. code stays -1 unless the error handler fires, and answer is set
// only by the completion handler, so code -1 after await means success (or a timeout, which
// await's first check reports).
struct BroadcastOutcome {
    bool done = false;
    int code = -1;
    nlohmann::json answer;
    bool onMain = false;
};

class QVPBroadcastInitHelperTest : public ::testing::Test {
protected:
    // Captured log lines let tests check both what was logged and that no credential text was.
    void SetUp() override {
        home = qvtest::MakeTempDir("qv-broadcast-home");
        os::paths::setDataHome(home);
        ASSERT_TRUE(site.Start()) << "php did not start";
        previousSink = os::setLogSink([this](const std::string& line) { logLines.push_back(line); });
    }
    // Restores the process-wide state that tests change: the log sink, the HTTP API flag (set by
    // two tests) and the resources directory (set by the HTTPS test).
    void TearDown() override {
        os::setLogSink(previousSink);
        QVPLiveGlobalConfig::sharedInstance().setHttpAPIEnabled(false);
        os::paths::setResourcesDirectory("");
        os::paths::setDataHome("");
        qvtest::RemoveTree(home);
    }
    // Each credential holds characters that form encoding must escape (&, =, +, %, space,
    // non-ASCII), so the server side can check that it arrives byte for byte and the logs can be
    // searched for it in raw and percent-encoded form.
    std::shared_ptr<QVPJoinParam> param(const std::string& domain) {
        auto p = std::make_shared<QVPJoinParam>();
        p->setDomain(domain);
        p->loginName = "host";
        p->loginPassword = "pa&ss=+%";
        p->watchPassword = "wa tch";
        p->thirdToken = "tok+en&role=4";
        p->nickName = "A&B+C 东";
        return p;
    }
    // The outcome lives in a shared_ptr that each handler captures, so a handler the helper keeps
    // and calls later never writes into a finished stack frame.
    BroadcastOutcome await(const std::shared_ptr<QVPBroadcastInitHelper>& helper,
                           const std::function<void()>& start) {
        auto out = std::make_shared<BroadcastOutcome>();
        helper->completionHandler = [out](const nlohmann::json& a) {
            out->done = true;
            out->answer = a;
            out->onMain = os::DispatchQueue::main()->isCurrent();
        };
        helper->errorHander = [out](int code) {
            out->done = true;
            out->code = code;
            out->onMain = os::DispatchQueue::main()->isCurrent();
        };
        start();
        // Waits at most 20 s; on a timeout done stays false, the expectation fails, and the
        // returned code is still -1.
        EXPECT_TRUE(os::RunLoop::main().runUntil([&] { return out->done; }, 20s));
        EXPECT_TRUE(out->onMain);
        return *out;
    }
    std::string logs() const {
        std::string all;
        for (const auto& l : logLines) {
            all += l + "\n";
        }
        return all;
    }

    std::string home;
    qvtest::SiteEmulator site;
    std::vector<std::string> logLines;
    os::LogSink previousSink;
};

TEST_F(QVPBroadcastInitHelperTest, CodesAndAnswerCleaning) {
    // Each pair is {server result, expected join code}. 0, 7 and -1 are not in the map and all
    // fall to 8, the generic refusal.
    const std::pair<int, int> codes[] = {{5, 4},  {2, 6}, {3, 3}, {4, 5}, {6, 11},
                                         {10, 9}, {0, 8}, {7, 8}, {-1, 8}};
    for (auto [result, code] : codes) {
        EXPECT_EQ(QVPBroadcastInitHelper::loginErrorCode(result), code) << result;
    }
    // Valid JSON is read as sent: escaped backslashes and escaped line breaks stay.
    EXPECT_EQ(QVPBroadcastInitHelper::parseAnswer(R"({"path":"C:\\temp","text":"a\nb"})"),
              nlohmann::json({{"path", "C:\\temp"}, {"text", "a\nb"}}));
    // Raw line breaks inside texts are removed before a second reading.
    EXPECT_EQ(QVPBroadcastInitHelper::parseAnswer("{\"result\":1,\n\"name\":\"Ann\r\nLee\t\"}"),
              nlohmann::json({{"result", 1}, {"name", "AnnLee"}}));
    // Text that is not JSON at all parses to null rather than throwing.
    EXPECT_TRUE(QVPBroadcastInitHelper::parseAnswer("<html>").is_null());
    // Nested past the bound: refused before a copy could recurse that deep.
    const size_t deep = 100000;
    // 100000 opening brackets in valid JSON are refused before any recursive walk, so the stack is
    // never at risk.
    EXPECT_TRUE(
        QVPBroadcastInitHelper::parseAnswer("{\"a\":" + std::string(deep, '[') + std::string(deep, ']') + "}")
            .is_null());
}

// An answer of this shape does not parse as received (a raw line feed in a
// string), and its cleaned copy does: the line feed removed, the backslash
// before it escapes the next quote, and the brackets that the received text
// held inside a string nest levels + 1 deep.
std::string bracketsFreedByCleaning(size_t levels) {
    return "{\"result\":1,\"m\":\"\\\n\"\",\"x\":" + std::string(levels, '[') + std::string(levels, ']') +
           "}";
}

TEST_F(QVPBroadcastInitHelperTest, CleanedAnswerIsMeasuredBeforeItIsParsed) {
    const std::string small = bracketsFreedByCleaning(301);
    // Pins the length (27 fixed characters plus 602 brackets), so the refusal below is shown to
    // come from depth and not from size.
    ASSERT_EQ(small.size(), 629u);
    EXPECT_TRUE(QVPBroadcastInitHelper::parseAnswer(small).is_null());
    // 301 arrays inside the outer object make 302 levels, past the 256 bound, and the log line
    // names that bound.
    EXPECT_NE(logs().find("nested deeper than 256 levels"), std::string::npos) << logs();
    // Deep enough to overflow the stack in a recursive copy of the value.
    EXPECT_TRUE(QVPBroadcastInitHelper::parseAnswer(bracketsFreedByCleaning(100000)).is_null());
    // Within the bound the cleaned answer still reads.
    const nlohmann::json within = QVPBroadcastInitHelper::parseAnswer(bracketsFreedByCleaning(255));
    // After cleaning, \" is an escaped quote, so "m" reads as a one-character string holding a
    // quote.
    EXPECT_EQ(within.value("m", ""), "\"");
    EXPECT_TRUE(within.value("x", nlohmann::json()).is_array());

    // Through the login: refused with the code of any other refusal.
    QVPLiveGlobalConfig::sharedInstance().setHttpAPIEnabled(true);
    // The domain is host:port with no scheme. With the HTTP API flag on, the helper reaches the
    // plain-HTTP emulator.
    auto helper = QVPBroadcastInitHelper::create(param("127.0.0.1:" + std::to_string(site.Port())));
    site.SetAnswer("/webcast/site/loginInfoEnhanced", 200, small);
    // A depth refusal during login gives 8, the same as a server that answers result 0.
    EXPECT_EQ(await(helper, [&] { helper->fetchBroadcastInitParamWithWebcastID("w"); }).code, 8);
}

TEST_F(QVPBroadcastInitHelperTest, HttpPathLooksUpThenLogsInWithTheWebcastId) {
    QVPLiveGlobalConfig::sharedInstance().setHttpAPIEnabled(true);
    const std::string domain = "127.0.0.1:" + std::to_string(site.Port());
    auto p = param(domain);
    // With validation off, the custom id 5 replaces the 900 in the login answer; the stored userId
    // and MyID below follow it.
    p->customUserID = 5;
    p->needsValidateCustomUserID = false;
    auto helper = QVPBroadcastInitHelper::create(p);
    // Default service type maps to the "webcast" path prefix.
    EXPECT_EQ(helper->service, "webcast");
    site.SetAnswer("/webcast/site/accessInfo", 200, R"({"result":1,"ipad":true,"webcastId":"w-42"})");
    site.SetAnswer(
        "/webcast/site/loginInfoEnhanced", 200,
        R"({"result":1,"role":1,"userId":900,"nickName":"Ann","webcastId":"w-42","siteId":7,)"
        R"("webcastSubject":"Maths","webUrl":"http://site","mainIDC":{"diagnoseUploadUrl":"http://up"}})");
    BroadcastOutcome out = await(helper, [&] { helper->fetchBroadcastInitParamWithRoomNumber("123"); });
    // -1 shows that the error handler never ran.
    ASSERT_EQ(out.code, -1);
    EXPECT_EQ(out.answer["userId"], 5) << "a custom id with validation off replaces the answer's";
    auto& d = os::UserDefaults::standard();
    EXPECT_EQ(d.stringForKey("userId"), "5");
    EXPECT_EQ(d.stringForKey("MyID"), "5");
    EXPECT_EQ(d.stringForKey("userRole"), "8") << "the webcast-id login always stores 8";
    EXPECT_EQ(d.stringForKey("ClassID"), "Maths");
    EXPECT_EQ(d.stringForKey("confId"), "w-42");
    EXPECT_EQ(d.stringForKey("diagnoseUploadUrl"), "http://up");
    EXPECT_EQ(d.stringForKey("QVWebcastID"), "w-42");

    auto lookups = site.Requests("/webcast/site/accessInfo");
    ASSERT_EQ(lookups.size(), 1u);
    // The lookup posts the room number together with the join domain.
    EXPECT_EQ(lookups[0]["post"], nlohmann::json({{"number", "123"}, {"domain", domain}}));
    auto logins = site.Requests("/webcast/site/loginInfoEnhanced");
    ASSERT_EQ(logins.size(), 1u);
    // The login uses the webcast id from the lookup, and every credential arrives unchanged after
    // form decoding.
    EXPECT_EQ(logins[0]["post"]["webcastId"], "w-42");
    EXPECT_EQ(logins[0]["post"]["password"], "pa&ss=+%");
    EXPECT_EQ(logins[0]["post"]["watchword"], "wa tch");
    EXPECT_EQ(logins[0]["post"]["nickName"], "A&B+C 东");
    EXPECT_EQ(logins[0]["post"]["k"], "tok+en&role=4");
    EXPECT_EQ(logins[0]["post"]["role"], "8");
    // entryByCode is sent only when a room number stands in for the webcast id (see the HTTPS
    // test).
    EXPECT_FALSE(logins[0]["post"].contains("entryByCode"));

    // Lookup outcomes: no mobile clients, a refusal of any kind, a refused login.
    site.SetAnswer("/webcast/site/accessInfo", 200, R"({"result":1,"ipad":false})");
    // A lookup whose ipad flag is false gives 10.
    EXPECT_EQ(await(helper, [&] { helper->fetchBroadcastInitParamWithRoomNumber("1"); }).code, 10);
    // A result of 0, any other non-1 result, and unreadable text all give 2.
    for (const char* refusal : {R"({"result":0})", R"({"result":7})", "not json"}) {
        site.SetAnswer("/webcast/site/accessInfo", 200, refusal);
        EXPECT_EQ(await(helper, [&] { helper->fetchBroadcastInitParamWithRoomNumber("1"); }).code, 2)
            << refusal;
    }
    site.SetAnswer("/webcast/site/loginInfoEnhanced", 200, R"({"result":0})");
    EXPECT_EQ(await(helper, [&] { helper->fetchBroadcastInitParamWithWebcastID("w"); }).code, 8);

    const std::string all = logs();
    // Each secret is searched in raw and percent-encoded form across all captured log lines.
    for (const char* secret : {"pa&ss", "pa%26ss", "tok+en", "tok%2Ben", "wa%20tch"}) {
        EXPECT_EQ(all.find(secret), std::string::npos) << secret << "\n" << all;
    }
}

TEST_F(QVPBroadcastInitHelperTest, HttpsConnectInfoLoginThroughNginx) {
    // mkdtemp fills the X's in place; the directory is removed by hand at the end of the test.
    char tmpl[] = "/tmp/qv-broadcast-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    qvtest::TestCertificates certs;
    ASSERT_TRUE(qvtest::MakeTestCertificates(dir, certs));
    qvtest::NginxPeer nginx;
    // nginx terminates TLS with the test certificates and forwards every path to the emulator.
    ASSERT_TRUE(nginx.Start("location / { proxy_pass http://127.0.0.1:" + std::to_string(site.Port()) + "; }",
                            &certs));
    const std::string tls = nginx.TlsUrl("");
    // Strips the scheme, leaving host:port as the join domain.
    const std::string domain = tls.substr(std::string("https://").size());
    auto p = param(domain);
    // Service type 1 switches the path prefix to "training".
    p->serviceType = 1;
    p->setRoomNumber("888");
    auto helper = QVPBroadcastInitHelper::create(p);
    EXPECT_EQ(helper->service, "training");
    site.SetAnswer(
        "/training/site/loginInfoEnhanced", 200,
        "{\"result\":1,\"role\":1,\"userId\":900,\"webcastId\":\"w-1\",\n\"webcastSubject\":\"Bio\r\n\"}");

    // Without the bundled CA the test certificate is refused: a transport failure.
    EXPECT_EQ(await(helper, [&] { EXPECT_TRUE(helper->startFetching()); }).code, 1);

    os::paths::createDirectories(dir + "/resources");
    {
        std::ifstream ca(certs.caPem);
        // Copies the test CA under the certificate file name the helper loads from the resources
        // directory.
        std::ofstream(dir + "/resources/RapidSSL SHA256 CA - G3.cer") << ca.rdbuf();
    }
    os::paths::setResourcesDirectory(dir + "/resources");
    BroadcastOutcome out = await(helper, [&] { EXPECT_TRUE(helper->startFetching()); });
    ASSERT_EQ(out.code, -1);
    EXPECT_EQ(out.answer["userId"], 900) << "validation on keeps the answer's id for a small custom id";
    auto& d = os::UserDefaults::standard();
    EXPECT_EQ(d.stringForKey("userRole"), "1");
    EXPECT_EQ(d.stringForKey("ClassID"), "w-1");
    EXPECT_EQ(d.stringForKey("confName"), "Bio");
    EXPECT_FALSE(d.stringForKey("userName").has_value()) << "a missing value removes the key";
    auto reqs = site.Requests("/training/site/loginInfoEnhanced");
    ASSERT_EQ(reqs.size(), 1u);
    // Without a webcast id the room number is sent as webcastId, with entryByCode "true" and role
    // 7 instead of 8.
    EXPECT_EQ(reqs[0]["post"]["webcastId"], "888");
    EXPECT_EQ(reqs[0]["post"]["entryByCode"], "true");
    EXPECT_EQ(reqs[0]["post"]["role"], "7");
    EXPECT_EQ(reqs[0]["post"]["nickName"], "A&B+C 东");
    EXPECT_EQ(reqs[0]["post"]["k"], "tok+en&role=4");
    // The user agent must begin with the SDK name and version followed by two spaces and a
    // parenthesis.
    EXPECT_EQ(reqs[0]["userAgent"].get<std::string>().rfind("QuorvaneSDK/3.5  (", 0), 0u);

    // Neither a webcast id nor a room number: logged and answered with 2.
    auto empty = param(domain);
    auto none = QVPBroadcastInitHelper::create(empty);
    EXPECT_EQ(await(none, [&] { EXPECT_TRUE(none->startFetching()); }).code, 2);
    EXPECT_NE(logs().find("Error: webcastID and roomNumber both invalid"), std::string::npos);
    // An empty domain makes startFetching return false at once, with no handler call.
    EXPECT_FALSE(QVPBroadcastInitHelper::create(param(""))->startFetching());
    std::system(("rm -rf '" + dir + "'").c_str());
}

} // namespace broadcast_init_test
