/*
 * Exercises QVWebAccess end to end against a local site emulator that the suite starts once, and
 * whose recorded requests (sequence number, path, parsed form, raw body, User-Agent) the tests
 * read back to see what the client sent. Each test gets a fresh client, a cleared answer table and
 * a log sink that collects every log line. The user defaults file lives in one temporary data home
 * for the whole suite, so values stored by one test stay visible to later ones. Completions are
 * awaited by pumping the main run loop, where the client delivers them. The static mapping
 * functions are also checked directly, with tables of inputs and expected codes.
 */
#include "kit/common/records/qv_web_access.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "kit/addons/qv_reward_interface.h"
#include "kit/common/qv_param_keys.h"
#include "kit/common/text/qv_url_encode.h"
#include "os/class_registry.h"
#include "os/log.h"
#include "os/paths.h"
#include "os/run_loop.h"
#include "os/user_defaults.h"
#include "testing/loopback_listeners.h"
#include "testing/nginx_peer.h"
#include "testing/site_emulator.h"

using namespace std::chrono_literals;

namespace web_access_test {

// What one live login delivered: calls counts completions, so a test can require exactly one;
// answer stays null when the client passes none.
struct Outcome {
    bool done = false;
    int calls = 0;
    unsigned long code = 0;
    nlohmann::json answer;
};

class QVWebAccessTest : public ::testing::Test {
protected:
    // A failed emulator start is kept in s_started and reported by each test's SetUp instead of
    // stopping the suite here.
    static void SetUpTestSuite() {
        // The user defaults live in a private data home (set before first use).
        s_home = qvtest::MakeTempDir("qv-webaccess-home");
        os::paths::setDataHome(s_home);
        s_site = new qvtest::SiteEmulator();
        s_started = s_site->Start();
    }
    static void TearDownTestSuite() {
        delete s_site;
        s_site = nullptr;
        // The data home is reset before its tree is removed, so nothing later in the process
        // writes into a deleted directory.
        os::paths::setDataHome("");
        qvtest::RemoveTree(s_home);
    }
    void SetUp() override {
        ASSERT_TRUE(s_started) << "php did not start";
        // Answers set by earlier tests are dropped, so a path without an answer here gets the
        // emulator's default; before marks the request count, which sent() uses to see only this
        // test's requests.
        s_site->ClearAnswers();
        before = s_site->Requests().size();
        // The sink captures this fixture's logLines, so TearDown puts the previous sink back
        // before the fixture is destroyed.
        previousSink = os::setLogSink([this](const std::string& line) { logLines.push_back(line); });
        access = QVWebAccess::create();
    }
    void TearDown() override { os::setLogSink(previousSink); }

    // The client receives host and port together; the tests check that lookups send only the host
    // part.
    std::string domain() const { return "127.0.0.1:" + std::to_string(s_site->Port()); }
    std::shared_ptr<QVConnectInfo> record(const std::string& webcastId = "w1") const {
        auto p = std::make_shared<QVConnectInfo>();
        p->setDomain(domain());
        // An empty id leaves the webcast id unset, which is how the room-number paths are reached.
        if (!webcastId.empty()) {
            p->setWebcastID(webcastId);
        }
        // A nickname is set because the recorded-session login refuses locally without one.
        p->nickName = "Ann";
        return p;
    }
    void answer(const std::string& path, const nlohmann::json& body) {
        s_site->SetAnswer(path, 200, body.dump(), "application/json");
    }
    // Requests to `path` made by this test.
    std::vector<nlohmann::json> sent(const std::string& path) const {
        std::vector<nlohmann::json> out;
        for (const auto& r : s_site->Requests()) {
            // Sequence numbers above the count taken in SetUp (or at a later reset of before)
            // belong to requests made since then.
            if (r["seq"].get<size_t>() > before && r["path"] == path) {
                out.push_back(r);
            }
        }
        return out;
    }
    Outcome live(const std::shared_ptr<QVConnectInfo>& p, int64_t sdkType) {
        Outcome out;
        // The completion writes into the local out by reference; live does not return until done
        // is set or 20 seconds pass.
        access->accessWithParam(p, sdkType, [&out](unsigned long code, const nlohmann::json& a) {
            out.done = true;
            ++out.calls;
            out.code = code;
            out.answer = a;
        });
        EXPECT_TRUE(os::RunLoop::main().runUntil([&] { return out.done; }, 20s));
        // A second completion would arrive right after the first.
        os::RunLoop::main().runUntil([] { return false; }, 50ms);
        return out;
    }
    bool logged(const std::string& text) const {
        for (const auto& l : logLines) {
            if (l.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    std::string allLogs() const {
        std::string all;
        for (const auto& l : logLines) {
            all += l + "\n";
        }
        return all;
    }

    static qvtest::SiteEmulator* s_site;
    static bool s_started;
    static std::string s_home;
    size_t before = 0;
    std::shared_ptr<QVWebAccess> access;
    std::vector<std::string> logLines;
    os::LogSink previousSink;
};

qvtest::SiteEmulator* QVWebAccessTest::s_site = nullptr;
bool QVWebAccessTest::s_started = false;
std::string QVWebAccessTest::s_home;

// Each row fixes the record and the sdk type and expects the posted role, then fetchRole,
// repeatCount and sdk. For example, sdk 0 with permission 2 posts role "3" and keeps fetchRole 3,
// while sdk 1 with the same record posts "8" and keeps fetchRole 0; service type 5 falls into the
// "webcast" category yet posts an empty role.
TEST_F(QVWebAccessTest, RoleChoiceFollowsSdkTypePermissionAndApi) {
    struct Case {
        int64_t sdkType, joinPermission, serviceType;
        bool oldVersion;
        std::string role;
        int32_t fetchRole, repeatCount;
    };
    const Case cases[] = {
        {0, 2, 0, false, "3", 3, 0}, {0, 3, 0, true, "4", 4, 0}, {0, 1, 0, false, "8", 8, 0},
        {0, 1, 1, false, "7", 7, 0}, {0, 1, 5, false, "", 0, 0}, {0, 0, 0, true, "8", 8, 3},
        {0, 0, 1, true, "7", 7, 3},  {0, 0, 0, false, "", 0, 0}, {1, 2, 0, false, "8", 0, 0},
        {1, 0, 1, true, "7", 0, 0},  {1, 3, 5, false, "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("sdk " + std::to_string(c.sdkType) + " permission " + std::to_string(c.joinPermission) +
                     " service " + std::to_string(c.serviceType) + (c.oldVersion ? " old" : " enhanced"));
        // Reset per case, so sent() counts only this row's login.
        before = s_site->Requests().size();
        auto p = record();
        p->joinPermission = c.joinPermission;
        p->serviceType = c.serviceType;
        p->oldVersion = c.oldVersion;
        const std::string category = QVWebAccessCategory(c.serviceType);
        const std::string path =
            "/" + category + (c.oldVersion ? "/site/loginInfo" : "/site/loginInfoEnhanced");
        // The answer grants the requested role only when one is expected, so a granted role never
        // differs from the asked one, which would end in code 5.
        nlohmann::json a = {{"result", 1}};
        if (c.fetchRole != 0) {
            a["role"] = c.fetchRole;
        }
        answer(path, a);
        Outcome out = live(p, c.sdkType);
        EXPECT_EQ(out.code, 0u);
        auto reqs = sent(path);
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0]["post"]["role"], c.role);
        EXPECT_EQ(access->fetchRole(), c.fetchRole);
        EXPECT_EQ(access->repeatCount(), c.repeatCount);
        EXPECT_EQ(access->sdk(), c.sdkType);
    }
}

TEST_F(QVWebAccessTest, OldLoginRetriesWithRoleThreeThenFourAndReportsTheLastRefusal) {
    auto p = record();
    p->oldVersion = true;
    // Result 5 is a refusal mapped to 4; the old API answers it by retrying with roles 3 and 4,
    // and the last refusal is reported once.
    answer("/webcast/site/loginInfo", {{"result", 5}});
    Outcome out = live(p, 0);
    EXPECT_EQ(out.calls, 1);
    EXPECT_EQ(out.code, 4u);
    EXPECT_EQ(out.answer["result"], 5);
    auto reqs = sent("/webcast/site/loginInfo");
    ASSERT_EQ(reqs.size(), 3u);
    const char* roles[] = {"8", "3", "4"};
    for (size_t i = 0; i < reqs.size(); ++i) {
        EXPECT_EQ(reqs[i]["post"]["role"], roles[i]);
        const std::string body = s_site->Body(reqs[i]);
        // The user id must appear exactly once and be the last form field on each attempt, so the
        // retries do not pile up extra uid fields.
        const size_t uid = body.find("&uid=");
        ASSERT_NE(uid, std::string::npos) << body;
        EXPECT_EQ(body.find("&uid=", uid + 1), std::string::npos) << body;
        EXPECT_EQ(body.find('&', uid + 1), std::string::npos) << "the user id ends the form: " << body;
        EXPECT_EQ(reqs[i]["post"]["webcastId"], "w1");
    }
    EXPECT_TRUE(logged("[QVWebAccess] new param to role=3"));
    EXPECT_TRUE(logged("[QVWebAccess] new param to role=4"));
}

TEST_F(QVWebAccessTest, SiteResultsMapToWebAccessCodes) {
    struct Case {
        nlohmann::json answer;
        unsigned long code;
    };
    const Case cases[] = {
        {{{"result", 0}}, 2},
        {{{"result", 2}}, 6},
        {{{"result", 3}}, 3},
        {{{"result", 4}}, 5},
        {{{"result", 5}}, 4},
        {{{"result", 6}}, 11},
        {{{"result", 7}}, 8},
        {{{"result", 8}}, 8},
        {{{"result", 9}}, 8},
        {{{"result", 10}}, 9},
        {{{"result", 11}}, 12},
        {{{"result", 12}}, 8},
        {{{"result", 13}}, 8},
        {{{"result", 14}}, 14},
        {{{"result", 15}}, 15},
        {{{"result", 16}}, 17},
        {{{"result", 16}, {"preJoinTip", 1}}, 18},
        {{{"result", 16}, {"preJoinTip", 0}}, 17},
        {{{"result", 99}}, 8},
        {{{"result", -1}}, 8},
        {{{"result", "3"}}, 3},
    };
    // A string "3" row is passed as the int 3, so the expected code depends on the int argument
    // alone; the answer matters only for keys such as preJoinTip, which turns result 16 into 18.
    for (const Case& c : cases) {
        EXPECT_EQ(QVWebAccess::resultCode(c.answer["result"].is_string() ? 3 : c.answer["result"].get<int>(),
                                          c.answer),
                  c.code)
            << c.answer.dump();
    }
    // End to end: an enhanced refusal, a non-JSON answer and an empty one.
    answer("/webcast/site/loginInfoEnhanced", {{"result", 16}, {"preJoinTip", 1}, {"msg", "soon"}});
    Outcome out = live(record(), 1);
    EXPECT_EQ(out.calls, 1);
    EXPECT_EQ(out.code, 18u);
    EXPECT_EQ(out.answer["msg"], "soon");
    // A body that is not JSON maps to 1, as does an empty body, which also yields a null answer.
    s_site->SetAnswer("/webcast/site/loginInfoEnhanced", 200, "<html>busy</html>", "text/html");
    EXPECT_EQ(live(record(), 1).code, 1u);
    s_site->SetAnswer("/webcast/site/loginInfoEnhanced", 200, "", "application/json");
    out = live(record(), 1);
    EXPECT_EQ(out.code, 1u);
    EXPECT_TRUE(out.answer.is_null());
}

TEST_F(QVWebAccessTest, EnhancedRoleMismatchGives5AndStoresNothing) {
    // The defaults setter takes the value first and the key second; "kept" shows whether a refused
    // login writes the defaults.
    auto& defaults = os::UserDefaults::standard();
    defaults.setString("kept", QVParamWebcastID);
    auto p = record();
    p->joinPermission = 2;
    const nlohmann::json granted = {{"result", 1}, {"role", 8}, {"webcastId", "other"}};
    answer("/webcast/site/loginInfoEnhanced", granted);
    // With sdk 0 and permission 2 the client asks for role 3; the site grants 8, so the login
    // fails with 5, returns the answer untouched and stores nothing.
    Outcome out = live(p, 0);
    EXPECT_EQ(out.code, 5u);
    EXPECT_EQ(out.answer, granted);
    EXPECT_EQ(defaults.stringForKey(QVParamWebcastID), "kept");
    EXPECT_TRUE(access->responseDic().is_null());

    // With sdk 1, fetchRole is 0, so the granted role is not compared and the same answer succeeds
    // and overwrites the webcast id.
    out = live(p, 1);
    EXPECT_EQ(out.code, 0u);
    EXPECT_TRUE(logged("[QVWebAccess] should fetchRole == 0"));
    EXPECT_EQ(defaults.stringForKey(QVParamWebcastID), "other");
}

// A stub of the reward add-on: rewardUrl names the answer key ("payNotifyUrl") whose value the
// client stores as the reward URL; every other member does nothing.
class WebAccessTestReward : public IQVReward {
public:
    std::string rewardUrl() const override { return "payNotifyUrl"; }
    std::string aSupportKey() const override { return "a"; }
    std::string bSupportKey() const override { return "b"; }
    void setParamDic(const std::optional<nlohmann::json>&) override {}
    void setCount(uint32_t) override {}
    void setComment(const std::string&) override {}
    void setType(int64_t) override {}
    void setExpireTime(uint64_t) override {}
    void setExtra(const std::optional<std::string>&) override {}
    void rewardWithCompletion(Completion) override {}
    void reward(uint32_t, const std::string&, int64_t, uint64_t, const std::optional<std::string>&,
                Completion) override {}
    bool handleDic(const nlohmann::json&) override { return false; }
};

TEST_F(QVWebAccessTest, SuccessStoresTheAnswerUnderTheParamKeysAndUnescapesBrackets) {
    auto& defaults = os::UserDefaults::standard();
    // A stale ALB address and a removed reward URL set the starting state for checking which keys
    // a success writes.
    defaults.setString("stale", QVParamAlbAddress);
    defaults.removeObjectForKey(QVParamRewardUrl);
    auto p = record();
    p->serviceType = 1;
    p->joinPermission = 1;
    const nlohmann::json site = {
        {"result", 1},
        {"role", 7},
        {"nickName", "Ann"},
        {"webcastId", "w1"},
        {"webcastSubject", "Physics"},
        {"userId", 42},
        {"siteId", 7001},
        {"webUrl", "http://site/w"},
        {"payNotifyUrl", "http://reward"},
        {"content", "&lt;b&gt;bold&lt;/b&gt;"},
        {"speaker", "A &amp; B"},
        {"mainIDC", {{"diagnoseUploadUrl", "http://up/load"}, {"id", 3}, {"code", "bj"}}},
    };
    answer("/training/site/loginInfoEnhanced", site);
    Outcome out = live(p, 0);
    ASSERT_EQ(out.code, 0u);
    // Bracket entities in "content" are unescaped, but "&amp;" in another field is left as it is.
    EXPECT_EQ(out.answer["content"], "<b>bold</b>");
    EXPECT_EQ(out.answer["speaker"], "A &amp; B");
    EXPECT_TRUE(logged("[QVWebAccess] not found framework QVReward"));
    EXPECT_TRUE(logged("[QVWebAccess] get role 7:"));

    // Read back what reached the file.
    std::ifstream in(defaults.filePath());
    nlohmann::json file = nlohmann::json::parse(in, nullptr, false);
    ASSERT_TRUE(file.is_object());
    EXPECT_EQ(file[QVWebaccessInfoKey]["content"], "<b>bold</b>");
    EXPECT_EQ(file[QVParamUsername], "Ann");
    EXPECT_EQ(file[QVParamUserRole], "7");
    EXPECT_EQ(file[QVParamWebcastID], "w1");
    EXPECT_EQ(file[QVParamSubject], "Physics");
    EXPECT_EQ(file[QVParamDiagnoseUploadUrl], "http://up/load");
    // Numbers from the answer are stored as strings ("42", "7001"), while the service type comes
    // from the record and stays an integer.
    EXPECT_EQ(file[QVParamUserID], "42");
    EXPECT_EQ(file[QVParamSiteID], "7001");
    EXPECT_EQ(file[QVParamWebUrl], "http://site/w");
    // Without the add-on registered, no reward URL key is written, and the client logs that the
    // add-on was not found.
    EXPECT_FALSE(file.contains(QVParamRewardUrl));
    EXPECT_EQ(file[QVParamAlbAddress], "stale") << "a missing value leaves its key";
    EXPECT_EQ(file[QVParamDomain], domain());
    EXPECT_EQ(file[QVParamServiceType], 1);

    // With the reward add-on present its key names the reward URL.
    os::ClassRegistry::shared().registerClass("QVReward", [] {
        return std::static_pointer_cast<void>(std::shared_ptr<IQVReward>(new WebAccessTestReward));
    });
    out = live(p, 0);
    os::ClassRegistry::shared().unregisterClass("QVReward");
    ASSERT_EQ(out.code, 0u);
    EXPECT_EQ(defaults.stringForKey(QVParamRewardUrl), "http://reward");
}

TEST_F(QVWebAccessTest, RoomNumberLookupKeepsThePortInTheUrlAndSendsTheHost) {
    // With no webcast id and the old API, the login first looks up the room number, then posts the
    // old login with the webcast id the lookup returned.
    auto p = record("");
    p->oldVersion = true;
    p->setRoomNumber("778899");
    answer("/webcast/site/accessInfo", {{"result", 1}, {"ipad", true}, {"webcastId", "found-1"}});
    Outcome out = live(p, 1);
    EXPECT_EQ(out.code, 0u);
    auto lookups = sent("/webcast/site/accessInfo");
    ASSERT_EQ(lookups.size(), 1u);
    // The lookup form holds only the number and the host; the port stays in the URL, and no user
    // id is sent.
    EXPECT_EQ(lookups[0]["post"], nlohmann::json({{"number", "778899"}, {"domain", "127.0.0.1"}}));
    EXPECT_EQ(s_site->Body(lookups[0]).find("uid="), std::string::npos);
    auto logins = sent("/webcast/site/loginInfo");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0]["post"]["webcastId"], "found-1");
    // The User-Agent ends with the client's system name and version; the login carries version
    // 3.8.
    EXPECT_EQ(logins[0]["userAgent"],
              "QuorvaneSDK/3.8  (" + access->systemName() + "; " + access->systemVersion() + ")");

    // A lookup that succeeds but reports no mobile support ends the login with 10 and the lookup
    // answer; a lookup result of 0 ends with 2.
    answer("/webcast/site/accessInfo", {{"result", 1}, {"ipad", false}});
    out = live(p, 1);
    EXPECT_EQ(out.code, 10u);
    EXPECT_EQ(out.answer["ipad"], false);
    answer("/webcast/site/accessInfo", {{"result", 0}});
    EXPECT_EQ(live(p, 1).code, 2u);

    // The stand-alone lookup: its own User-Agent version, no state touched.
    before = s_site->Requests().size();
    answer("/webcast/site/accessInfo", {{"result", 1}, {"ipad", true}});
    Outcome alone;
    access->accessInfoByNumber(p, [&](unsigned long code, const nlohmann::json& a) {
        alone.done = true;
        alone.code = code;
        alone.answer = a;
    });
    ASSERT_TRUE(os::RunLoop::main().runUntil([&] { return alone.done; }, 20s));
    EXPECT_EQ(alone.code, 0u);
    auto standalone = sent("/webcast/site/accessInfo");
    ASSERT_EQ(standalone.size(), 1u);
    // rfind with position 0 tests a prefix: the stand-alone lookup sends version 3.7.
    EXPECT_EQ(standalone[0]["userAgent"].get<std::string>().rfind("QuorvaneSDK/3.7  (", 0), 0u);
}

TEST_F(QVWebAccessTest, UserIdIsCustomOrDerivedStablyFromDeviceAndRoom) {
    QVConnectInfo p;
    p.setWebcastID("room-a");
    // With no custom id, the id is derived from the device and the room: it lies between
    // 9700000000 and 9700000000 + 99999999, the largest value the 0x5F5E0FF mask allows.
    const int64_t derived = QVWebAccess::verifyUserId(&p);
    EXPECT_GE(derived, 9700000000LL);
    EXPECT_LE(derived, 9700000000LL + 99999999LL);
    // Bits outside the mask must be zero; a remainder by 99999999 could set others.
    EXPECT_EQ((derived - 9700000000LL) & ~0x5F5E0FFLL, 0) << "a mask, not a remainder";
    EXPECT_EQ(QVWebAccess::verifyUserId(&p), derived);
    QVConnectInfo byRoom;
    byRoom.setRoomNumber("room-a");
    // A record that has only a room number derives the same id as one whose webcast id has that
    // text.
    EXPECT_EQ(QVWebAccess::verifyUserId(&byRoom), derived) << "the room number stands in for the webcast id";

    struct Case {
        bool validate;
        int64_t custom;
        int64_t expected;
    };
    // With validation on, 1000000001 is the smallest custom id kept, and 1000000000 falls back to
    // the derived id; with validation off the rows expect the custom id as set, except the int64
    // minimum, which gives 0.
    const Case cases[] = {
        {true, 1000000001LL, 1000000001LL},
        {true, 1000000000LL, derived},
        {false, std::numeric_limits<int64_t>::min(), 0},
        {false, 0, 0},
        {false, 5, 5},
        {false, -3, -3},
    };
    for (const Case& c : cases) {
        p.needsValidateCustomUserID = c.validate;
        p.customUserID = c.custom;
        EXPECT_EQ(QVWebAccess::verifyUserId(&p), c.expected) << c.custom;
    }

    // A custom id of 0 with validation off sends no user id.
    auto r = record();
    r->needsValidateCustomUserID = false;
    r->customUserID = 0;
    EXPECT_EQ(live(r, 1).code, 0u);
    auto reqs = sent("/webcast/site/loginInfoEnhanced");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_FALSE(reqs[0]["post"].contains("uid"));
}

TEST_F(QVWebAccessTest, TransportFailuresMapToCodesAndCancelStaysSilent) {
    // A listener that never accepts lets the request run into its time-out; 0.3 s on the client's
    // request object makes that quick, giving code 20 and no answer.
    qvtest::NonAcceptingListener silent;
    auto p = record();
    p->setDomain("127.0.0.1:" + std::to_string(silent.Port()));
    access->request()->timeoutInterval = 0.3;
    Outcome out = live(p, 1);
    EXPECT_EQ(out.code, 20u);
    EXPECT_TRUE(out.answer.is_null());

    // A port nobody listens on refuses the connection.
    sockaddr_in addr;
    // A listener is opened only to obtain a free loopback port and then closed, so connecting to
    // that port is refused, which maps to 6.
    int fd = qvtest::OpenLoopbackListener(1, addr);
    close(fd);
    p->setDomain("127.0.0.1:" + std::to_string(ntohs(addr.sin_port)));
    EXPECT_EQ(live(p, 1).code, 6u);

    struct Case {
        long code;
        std::optional<unsigned long> mapped;
    };
    // -999 gives no code at all, the cancelled case; -1001 gives 20; the four listed codes give 6;
    // any other code, or no error, gives 1.
    const Case cases[] = {{-999, std::nullopt}, {-1006, 6}, {-1003, 6}, {-1004, 6}, {-1002, 6},
                          {-1001, 20},          {-1202, 1}, {-1200, 1}, {-1, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(QVWebAccess::failureCode(os::URLError{c.code, ""}), c.mapped) << c.code;
    }
    EXPECT_EQ(QVWebAccess::failureCode(std::nullopt), 1u);

    // Back on the listener that never accepts, with a 30 s time-out, the request is still pending
    // when cancel runs.
    p->setDomain("127.0.0.1:" + std::to_string(silent.Port()));
    access->request()->timeoutInterval = 30;
    bool called = false;
    access->accessWithParam(p, 1, [&](unsigned long, const nlohmann::json&) { called = true; });
    os::RunLoop::main().runUntil([] { return false; }, 100ms);
    access->cancel();
    // The cancel is seen only through its log line; the extra 100 ms pump gives a late completion
    // time to arrive before called is checked.
    EXPECT_TRUE(os::RunLoop::main().runUntil([&] { return logged("[QVWebAccess] User cancel"); }, 10s));
    os::RunLoop::main().runUntil([] { return false; }, 100ms);
    EXPECT_FALSE(called);
}

TEST_F(QVWebAccessTest, CertificateOfAnUnknownCaFailsAndTheBundledCaPasses) {
    char tmpl[] = "/tmp/qv-webaccess-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    qvtest::TestCertificates certs;
    ASSERT_TRUE(qvtest::MakeTestCertificates(dir, certs));
    qvtest::NginxPeer nginx;
    // A TLS proxy with certificates from a test CA forwards everything to the emulator, so the
    // login reaches the same site over https.
    ASSERT_TRUE(nginx.Start(
        "location / { proxy_pass http://127.0.0.1:" + std::to_string(s_site->Port()) + "; }", &certs));
    const std::string tls = nginx.TlsUrl("");
    auto p = record();
    p->setDomain(tls.substr(std::string("https://").size()));
    access->setHttpsAPI(true);
    // With an empty resources directory the client has no CA for the proxy's certificate, and the
    // failed handshake maps to 1.
    os::paths::setResourcesDirectory(dir + "/empty");
    EXPECT_EQ(live(p, 1).code, 1u);

    os::paths::createDirectories(dir + "/resources");
    {
        std::ifstream ca(certs.caPem);
        // The test CA is copied under the file name the client loads its bundled CA from, after
        // which the same login succeeds.
        std::ofstream(dir + "/resources/RapidSSL SHA256 CA - G3.cer") << ca.rdbuf();
    }
    os::paths::setResourcesDirectory(dir + "/resources");
    EXPECT_EQ(live(p, 1).code, 0u);
    // The resources directory is reset before the temporary tree is removed.
    os::paths::setResourcesDirectory("");
    std::system(("rm -rf '" + dir + "'").c_str());
}

TEST_F(QVWebAccessTest, JoinTextFromTheLastAnswer) {
    auto p = record();
    // The byte 0xff makes user data that is not valid text; the join text carries it as hex
    // ("4869ff").
    p->userData = "Hi\xff";
    answer("/webcast/site/loginInfoEnhanced", {{"result", 1}, {"servicetype", 0}, {"webUrl", "http://w"}});
    ASSERT_EQ(live(p, 1).code, 0u);
    std::string text = access->getParamString();
    // With no role in the answer, UserRole is empty and UserPri 0; a missing ALB address is
    // written as "(null)", and webApiUrl is the answer's webUrl with "?sc=0&upgrade=true"
    // appended.
    EXPECT_NE(text.find("\nUserRole=\nUserPri=0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nALBAddress=(null)\nALBAddress2=\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nwebApiUrl=http://w?sc=0&upgrade=true\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nUserInfo=4869ff\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nDiagnoseUploadUrl=\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[IDC]\ncount=0\n"), std::string::npos) << text;
    // The text must begin with the ServiceType line.
    EXPECT_EQ(text.rfind("ServiceType=0\n", 0), 0u);

    const nlohmann::json idc = nlohmann::json::array(
        {{{"pingUrl", "http://p1"}, {"code", "c1"}, {"description", "one"}},
         {{"pingUrl", "http://p2"}, {"code", "c2"}, {"supported", 1}, {"description", "two"}}});
    answer("/training/site/loginInfoEnhanced",
           {{"result", 1}, {"role", 7}, {"servicetype", 1}, {"array", idc}, {"isNeedVisitALB", true}});
    p->serviceType = 1;
    ASSERT_EQ(live(p, 1).code, 0u);
    text = access->getParamString();
    // A granted role of 7 is written as UserRole 8, and isNeedVisitALB sets needPing to 1.
    EXPECT_NE(text.find("\nUserRole=8\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nneedPing=1\n"), std::string::npos) << text;
    EXPECT_NE(
        text.find("count=2\nurl1=http://p1\nid1=c1\ntype1=3\nname1=one\nurl2=http://p2\nid2=c2\ntype2=1\n"
                  "name2=two\n"),
        std::string::npos)
        << text;

    answer("/training/site/loginInfoEnhanced",
           {{"result", 1}, {"servicetype", 1}, {"array", idc}, {"choosePriorNetwork", true}});
    ASSERT_EQ(live(p, 1).code, 0u);
    text = access->getParamString();
    EXPECT_NE(text.find("\nurl1=\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nurl2=\n"), std::string::npos) << text;
}

TEST_F(QVWebAccessTest, LineBreaksInAnswerValuesCannotAddJoinTextLines) {
    auto p = record();
    // Line breaks inside answer values are removed rather than kept, so a value cannot start a new
    // key line in the join text.
    answer("/webcast/site/loginInfoEnhanced", {{"result", 1},
                                               {"servicetype", 0},
                                               {"webcastId", "123"},
                                               {"nickName", "me\nConfID=other"},
                                               {"webUrl", "http://w\r\nneedPing=1"}});
    ASSERT_EQ(live(p, 1).code, 0u);
    const std::string text = access->getParamString();
    // ConfID still comes from the webcastId field; the nickname's injected "ConfID=other" stays
    // inside the UserName line.
    EXPECT_NE(text.find("\nConfID=123\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nUserName=meConfID=other\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("\nConfID=other"), std::string::npos) << text;
    EXPECT_NE(text.find("\nneedPing=0\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("\nneedPing=1"), std::string::npos) << text;
    EXPECT_EQ(text.find('\r'), std::string::npos) << text;
}

struct VodOutcome {
    int calls = 0;
    nlohmann::json answer;
    std::optional<os::URLError> error;
};

TEST_F(QVWebAccessTest, RecordedLoginChecksLocallyInOrderThenSendsItsFlags) {
    // Runs one recorded-session login and waits for its single completion; out is shared because
    // the completion may outlive this lambda's stack frame.
    auto vod = [this](const std::shared_ptr<QVConnectInfo>& p, bool download) {
        auto out = std::make_shared<VodOutcome>();
        access->accessWithParam(p, download,
                                [out](const nlohmann::json& a, const std::optional<os::URLError>& e) {
                                    ++out->calls;
                                    out->answer = a;
                                    out->error = e;
                                });
        EXPECT_TRUE(os::RunLoop::main().runUntil([&] { return out->calls > 0; }, 20s));
        os::RunLoop::main().runUntil([] { return false; }, 50ms);
        EXPECT_EQ(out->calls, 1);
        return *out;
    };
    struct Check {
        std::string domain, webcastId, room, nick;
        nlohmann::json expected;
    };
    // The local checks run in this order: no domain gives the domain error "19", then no webcast
    // id or room number "3", then no nickname "21"; each ends with a local dictionary and no
    // error.
    const Check checks[] = {
        {"", "", "", "", {{"QVVodWebaccessDomainError", "19"}}},
        {"d", "", "", "", {{"QVVodWebaccessNumberError", "3"}}},
        {"d", "", "12", "", {{"QVVodWebaccessNikeNameEmpty", "21"}}},
    };
    for (const Check& c : checks) {
        auto p = std::make_shared<QVConnectInfo>();
        p->setDomain(c.domain);
        p->setWebcastID(c.webcastId);
        p->setRoomNumber(c.room);
        p->nickName = c.nick;
        VodOutcome out = vod(p, false);
        EXPECT_EQ(out.answer, c.expected);
        EXPECT_FALSE(out.error.has_value());
    }
    // Plain == on sizes checks that none of the three checks made a request.
    EXPECT_TRUE(s_site->Requests().size() == before) << "local checks send nothing";

    auto byRoom = record("");
    byRoom->setRoomNumber("555");
    // Without an answer set for the path, the emulator's default answer carries result 1, which
    // both enhanced logins expect.
    EXPECT_EQ(vod(byRoom, true).answer["result"], 1);
    auto byId = record("v9");
    byId->setRoomNumber("555");
    EXPECT_EQ(vod(byId, false).answer["result"], 1);
    auto reqs = sent("/webcast/site/loginVodEnhanced");
    ASSERT_EQ(reqs.size(), 2u);
    // The room number becomes vodId with entryByCode "true"; when a webcast id is set too, it wins
    // and entryByCode is "false"; download follows the bool argument.
    EXPECT_EQ(reqs[0]["post"]["vodId"], "555");
    EXPECT_EQ(reqs[0]["post"]["entryByCode"], "true");
    EXPECT_EQ(reqs[0]["post"]["download"], "true");
    EXPECT_EQ(reqs[1]["post"]["vodId"], "v9");
    EXPECT_EQ(reqs[1]["post"]["entryByCode"], "false");
    EXPECT_EQ(reqs[1]["post"]["download"], "false");
    EXPECT_EQ(reqs[1]["post"]["device"], "136");
    EXPECT_TRUE(reqs[1]["post"].contains("uid"));
    EXPECT_EQ(reqs[1]["userAgent"],
              "iOS Plimsa  (" + access->systemName() + "; " + access->systemVersion() + ")");

    // Old API: one lookup, then one login with the id it found.
    before = s_site->Requests().size();
    // The old API posts the lookup with the room number and the host, then the old login with the
    // vodId it found and no user id.
    auto old = record("");
    old->oldVersion = true;
    old->setRoomNumber("556");
    answer("/webcast/site/accessVodInfo", {{"result", 1}, {"vodId", "found-v"}});
    EXPECT_EQ(vod(old, false).answer["result"], 1);
    ASSERT_EQ(sent("/webcast/site/accessVodInfo").size(), 1u);
    EXPECT_EQ(sent("/webcast/site/accessVodInfo")[0]["post"],
              nlohmann::json({{"number", "556"}, {"domain", "127.0.0.1"}}));
    auto logins = sent("/webcast/site/loginVod");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0]["post"]["vodId"], "found-v");
    EXPECT_FALSE(logins[0]["post"].contains("uid"));

    // A "vodId" of blanks or none ends with the lookup answer, no login.
    for (const nlohmann::json& lookup :
         {nlohmann::json({{"result", 1}, {"vodId", "  \t "}}), nlohmann::json({{"result", 7}})}) {
        before = s_site->Requests().size();
        answer("/webcast/site/accessVodInfo", lookup);
        VodOutcome out = vod(old, false);
        EXPECT_EQ(out.answer, lookup);
        EXPECT_EQ(sent("/webcast/site/accessVodInfo").size(), 1u);
        EXPECT_TRUE(sent("/webcast/site/loginVod").empty());
    }
    // A lookup that cannot connect ends with its error.
    sockaddr_in addr;
    // A refused lookup ends with the transport error itself, not a mapped code, since
    // recorded-session completions get the raw error.
    close(qvtest::OpenLoopbackListener(1, addr));
    old->setDomain("127.0.0.1:" + std::to_string(ntohs(addr.sin_port)));
    VodOutcome failed = vod(old, false);
    ASSERT_TRUE(failed.error.has_value());
    EXPECT_EQ(failed.error->code, -1004);
}

TEST_F(QVWebAccessTest, SmsCodeRequestReportsSentRefusedOrFailed) {
    struct Case {
        std::optional<nlohmann::json> answer; // none: no server
        int success, failure;
    };
    // An answer without "code", or with code 0, counts as sent and calls success with 0; another
    // code calls failure with it; a failed request calls failure with 99999.
    const Case cases[] = {
        {nlohmann::json({{"msg", "ok"}}), 0, -1},
        {nlohmann::json({{"code", 0}}), 0, -1},
        {nlohmann::json({{"code", 3}}), -1, 3},
        {std::nullopt, -1, 99999},
    };
    for (const Case& c : cases) {
        std::string d = domain();
        if (c.answer) {
            answer("/training/site/sms", *c.answer);
        } else {
            sockaddr_in addr;
            // The failing case uses a closed port, so only three requests reach the site.
            close(qvtest::OpenLoopbackListener(1, addr));
            d = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
        }
        // Both start at -1 and are set by exactly one callback, so the wait ends on whichever
        // runs.
        int success = -1, failure = -1;
        access->accessSMSCode(
            "+86 138&x", d, 1, [&](int code) { success = code; }, [&](int code) { failure = code; });
        ASSERT_TRUE(os::RunLoop::main().runUntil([&] { return success >= 0 || failure >= 0; }, 20s));
        EXPECT_EQ(success, c.success);
        EXPECT_EQ(failure, c.failure);
    }
    auto reqs = sent("/training/site/sms");
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0]["post"], nlohmann::json({{"phoneNumber", "+86 138&x"}}));
}

TEST_F(QVWebAccessTest, PhoneLoginSendsItsFormAndStoresTheRecordsDomain) {
    auto& defaults = os::UserDefaults::standard();
    // The domain key is removed and a service type of 9 stored, so a success visibly writes the
    // record's own values.
    defaults.removeObjectForKey(QVParamDomain);
    defaults.setInteger(9, QVParamServiceType);
    QVSMSCodeInfo info;
    info.phoneNumber = "13800000000";
    info.smsCode = "4321";
    info.watchPassword = "w";
    info.webcastID = "w77";
    info.domain = domain();
    info.serviceType = 0;
    answer("/webcast/site/loginInfoEnhancedByPhone", {{"result", 1}, {"webcastId", "w77"}});
    Outcome out;
    access->accessWithSMSCodeInfo(info, [&](unsigned long code, const nlohmann::json& a) {
        out.done = true;
        out.code = code;
        out.answer = a;
    });
    ASSERT_TRUE(os::RunLoop::main().runUntil([&] { return out.done; }, 20s));
    EXPECT_EQ(out.code, 0u);
    auto reqs = sent("/webcast/site/loginInfoEnhancedByPhone");
    ASSERT_EQ(reqs.size(), 1u);
    const std::string body = s_site->Body(reqs[0]);
    // The form joins the webcast id and the role with an empty field between them, posts role 8,
    // and ends with the user id.
    EXPECT_NE(body.find("&webcastId=w77&&role=8&entryByCode=false&isSupportTcp=false&uid="),
              std::string::npos)
        << body;
    QVConnectInfo room;
    room.setWebcastID("w77");
    // The user id matches the one derived for a record holding the same webcast id, since the
    // phone record sets no custom id.
    EXPECT_EQ(reqs[0]["post"]["uid"], std::to_string(QVWebAccess::verifyUserId(&room)));
    EXPECT_EQ(reqs[0]["post"]["passcode"], "4321");
    EXPECT_EQ(defaults.stringForKey(QVParamDomain), domain());
    EXPECT_EQ(defaults.integerForKey(QVParamServiceType), 0);
    // The phone login does not set the client's join record.
    EXPECT_EQ(access->param(), nullptr) << "the phone login leaves the join record alone";
}

// urllib.parse.parse_qs of a form body, as JSON text.
std::string webAccessParseQs(const std::string& body) {
    // The body is passed through a temporary file, so no form text ends up in the shell command;
    // any failure returns an empty string, which then fails to parse as an object.
    char path[] = "/tmp/qv-webaccess-body-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        return "";
    }
    if (write(fd, body.data(), body.size()) != static_cast<ssize_t>(body.size())) {
        close(fd);
        return "";
    }
    close(fd);
    const std::string command =
        std::string("/usr/bin/python3 -c 'import sys, json, urllib.parse; "
                    "print(json.dumps(urllib.parse.parse_qs(open(sys.argv[1]).read(), "
                    "keep_blank_values=True)))' ") +
        path;
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (fgets(buffer, sizeof buffer, pipe)) {
            out += buffer;
        }
        pclose(pipe);
    }
    unlink(path);
    return out;
}

TEST_F(QVWebAccessTest, FormValuesArriveIntactOnEveryPathAndSecretsStayOutOfTheLog) {
    // The values carry form delimiters (&, =, +, %), spaces and non-ASCII text; "a&role=4" would
    // add a second role field if it reached the body unencoded.
    const std::string values[] = {"p&w=1+2%3 x", "a&role=4", "Zoë 東京"};
    for (const std::string& v : values) {
        SCOPED_TRACE(v);
        before = s_site->Requests().size();
        logLines.clear();
        auto p = record();
        p->loginName = v;
        p->loginPassword = "L" + v;
        p->watchPassword = "W" + v;
        p->nickName = "N" + v;
        p->thirdToken = "T" + v;
        EXPECT_EQ(live(p, 1).code, 0u);
        // The old API with its retries cuts at the first "role=".
        p->oldVersion = true;
        answer("/webcast/site/loginInfo", {{"result", 3}});
        // Result 3 is also a refusal that the old API retries, so three requests are expected and
        // the code is 3.
        EXPECT_EQ(live(p, 0).code, 3u);
        // The answers are cleared so the recorded-session logins below get the emulator's default
        // answer.
        s_site->ClearAnswers();
        p->oldVersion = false;
        bool vodDone = false;
        // The enhanced recorded-session login and the separate loginVod call each post once, and
        // both forms are checked below.
        access->accessWithParam(
            p, false, [&](const nlohmann::json&, const std::optional<os::URLError>&) { vodDone = true; });
        ASSERT_TRUE(os::RunLoop::main().runUntil([&] { return vodDone; }, 20s));
        vodDone = false;
        access->accessLoginVod(
            p, [&](const nlohmann::json&, const std::optional<os::URLError>&) { vodDone = true; });
        ASSERT_TRUE(os::RunLoop::main().runUntil([&] { return vodDone; }, 20s));

        auto enhanced = sent("/webcast/site/loginInfoEnhanced");
        ASSERT_EQ(enhanced.size(), 1u);
        EXPECT_EQ(enhanced[0]["post"]["login"], v);
        EXPECT_EQ(enhanced[0]["post"]["password"], "L" + v);
        EXPECT_EQ(enhanced[0]["post"]["watchword"], "W" + v);
        EXPECT_EQ(enhanced[0]["post"]["nickName"], "N" + v);
        EXPECT_EQ(enhanced[0]["post"]["k"], "T" + v);
        EXPECT_EQ(enhanced[0]["post"]["role"], "8");
        // A second reading of the raw body: Python's form parser.
        const std::string parsedBody = webAccessParseQs(s_site->Body(enhanced[0]));
        const nlohmann::json qs = nlohmann::json::parse(parsedBody, nullptr, false);
        ASSERT_TRUE(qs.is_object()) << parsedBody;
        EXPECT_EQ(qs["password"], nlohmann::json::array({"L" + v}));
        EXPECT_EQ(qs["k"], nlohmann::json::array({"T" + v}));
        EXPECT_EQ(qs["role"], nlohmann::json::array({"8"}));
        auto old = sent("/webcast/site/loginInfo");
        ASSERT_EQ(old.size(), 3u);
        const char* roles[] = {"8", "3", "4"};
        for (size_t i = 0; i < old.size(); ++i) {
            EXPECT_EQ(old[i]["post"]["password"], "L" + v);
            EXPECT_EQ(old[i]["post"]["nickName"], "N" + v);
            EXPECT_EQ(old[i]["post"]["role"], roles[i]);
        }
        for (const char* path : {"/webcast/site/loginVodEnhanced", "/webcast/site/loginVod"}) {
            auto reqs = sent(path);
            ASSERT_EQ(reqs.size(), 1u) << path;
            EXPECT_EQ(reqs[0]["post"]["loginName"], v);
            EXPECT_EQ(reqs[0]["post"]["loginPassword"], "L" + v);
            EXPECT_EQ(reqs[0]["post"]["password"], "W" + v);
            EXPECT_EQ(reqs[0]["post"]["nickName"], "N" + v);
        }
        EXPECT_EQ(sent("/webcast/site/loginVodEnhanced")[0]["post"]["k"], "T" + v);

        // The login password, watch password and token must not appear in any log line, either as
        // they are or URL-encoded; the nickname is not checked.
        const std::string logs = allLogs();
        for (const std::string& secret : {"L" + v, "W" + v, "T" + v}) {
            EXPECT_EQ(logs.find(URLEncode(secret)), std::string::npos) << logs;
            EXPECT_EQ(logs.find(secret), std::string::npos) << logs;
        }
    }
}

} // namespace web_access_test
