// The recorded-session login parameters and the self-contained login
// against the site emulator (PHP parses the query the server sees), and the
// record-times fetch against files the emulator serves.
#include "kit/vod/records/vod_item_login.h"
#include "kit/vod/records/vod_param.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>

#include "kit/common/qv_param_keys.h"
#include "kit/vod/records/vod_globale_config.h"
#include "os/log.h"
#include "os/paths.h"
#include "os/run_loop.h"
#include "os/user_defaults.h"
#include "testing/site_emulator.h"

using namespace std::chrono_literals;

namespace vod_item_login_test {

// The fixture shares one PHP site emulator and one temporary data home across the suite. Each test
// counts only the requests made after m_before and captures the log through its own sink.
class VodItemLoginTest : public ::testing::Test {
protected:
    // The data home points at a fresh temporary directory before any test writes defaults or
    // files. TearDownTestSuite resets it to "" and removes the tree.
    static void SetUpTestSuite() {
        s_home = new std::string(qvtest::MakeTempDir("qv-voditem-home"));
        os::paths::setDataHome(*s_home);
        s_site = new qvtest::SiteEmulator();
        // A failed start is only recorded here; SetUp then fails every test with "php did not
        // start".
        s_started = s_site->Start();
    }
    static void TearDownTestSuite() {
        delete s_site;
        s_site = nullptr;
        os::paths::setDataHome("");
        qvtest::RemoveTree(*s_home);
        delete s_home;
    }
    void SetUp() override {
        ASSERT_TRUE(s_started) << "php did not start";
        s_site->ClearAnswers();
        // m_before marks where this test's traffic begins, and sent() keeps only requests whose
        // seq is greater than it.
        m_before = s_site->Requests().size();
        // Both switches belong to the one process-wide config, so every test sets them here and
        // TearDown resets them.
        VodGlobaleConfig::sharedInstance().httpMode = true;
        VodGlobaleConfig::sharedInstance().vodTimeFlag = false;
        // The mutex guards m_log between the sink's appends and log()'s reads; TearDown restores
        // the previous sink.
        m_previousSink = os::setLogSink([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_log += line + "\n";
        });
    }
    void TearDown() override {
        os::setLogSink(m_previousSink);
        VodGlobaleConfig::sharedInstance().httpMode = false;
        VodGlobaleConfig::sharedInstance().vodTimeFlag = false;
    }
    std::string domain() const { return "127.0.0.1:" + std::to_string(s_site->Port()); }
    std::vector<nlohmann::json> sent(const std::string& path) const {
        std::vector<nlohmann::json> out;
        for (const auto& r : s_site->Requests(path)) {
            if (r["seq"].get<size_t>() > m_before) {
                out.push_back(r);
            }
        }
        return out;
    }
    // Runs one login to its end and checks that it completed exactly once.
    template <typename Start> VodItemLoginResult login(Start start) {
        int calls = 0;
        VodItemLoginResult out;
        auto item = start([&](const VodItemLoginResult& r) {
            ++calls;
            out = r;
        });
        // Pumps the main run loop until the completion fires, for up to 20 s. The extra 100 ms
        // gives a second completion a chance to arrive, so the check that calls is exactly 1 means
        // something.
        EXPECT_TRUE(os::RunLoop::main().runUntil([&] { return calls > 0; }, 20s));
        os::RunLoop::main().runUntil([] { return false; }, 100ms);
        EXPECT_EQ(calls, 1);
        return out;
    }
    // Drives the third factory (own nickname, box flag false, recording id last), with defaults
    // that the rows below override.
    VodItemLoginResult enhanced(const QVLoginText& vodid, const QVLoginText& nick = "nick", int64_t uid = 0,
                                int32_t down = 0, const QVLoginText& type = "webcast") {
        return login([&](VodItem::Block b) {
            return VodItem::initVod(domain(), "R100", "login", nick, "watch", "lpwd", type, false, b, false,
                                    "tok", uid, down, vodid);
        });
    }
    std::string log() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_log;
    }

    static std::string* s_home;
    static qvtest::SiteEmulator* s_site;
    static bool s_started;
    size_t m_before = 0;
    os::LogSink m_previousSink;
    std::mutex m_mutex;
    std::string m_log; // guarded by m_mutex
};
std::string* VodItemLoginTest::s_home = nullptr;
qvtest::SiteEmulator* VodItemLoginTest::s_site = nullptr;
bool VodItemLoginTest::s_started = false;

TEST_F(VodItemLoginTest, TheLoginQueryFollowsTheParameters) {
    struct Row {
        const char* name;
        QVLoginText vodid;
        int64_t uid;
        int32_t down;
        const char* id;
        const char* entryByCode;
        const char* download;
        const char* uidSent; // null: no uid parameter
    };
    // uid 1000000000 is not sent but 1000000001 is. An absent or empty id falls back to the room
    // number "R100" and entryByCode becomes "true". The rows pair down 0 with "false", and 1 or 7
    // with "true".
    const Row rows[] = {
        {"uid at the limit", "V1", 1000000000, 0, "V1", "false", "false", nullptr},
        {"uid above it", "V1", 1000000001, 0, "V1", "false", "false", "1000000001"},
        {"no id: the room number", std::nullopt, 0, 1, "R100", "true", "true", nullptr},
        {"empty id: the room number", "", 0, 7, "R100", "true", "true", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // m_before is reset for each row, so each row sees only its own request.
        m_before = s_site->Requests().size();
        enhanced(row.vodid, "nick", row.uid, row.down);
        auto reqs = sent("/webcast/site/loginVodEnhanced");
        ASSERT_EQ(reqs.size(), 1u);
        const nlohmann::json& get = reqs[0]["get"];
        EXPECT_EQ(reqs[0]["method"], "POST");
        // The body must be empty: every parameter travels in the query even though the method is
        // POST.
        EXPECT_EQ(s_site->Body(reqs[0]), "");
        EXPECT_EQ(get["vodId"], row.id);
        EXPECT_EQ(get["entryByCode"], row.entryByCode);
        EXPECT_EQ(get["download"], row.download);
        EXPECT_EQ(get["k"], "tok");
        EXPECT_EQ(get["device"], "136");
        EXPECT_EQ(get["password"], "watch");
        EXPECT_EQ(get["loginPassword"], "lpwd");
        if (row.uidSent) {
            EXPECT_EQ(get["uid"], row.uidSent);
        } else {
            EXPECT_FALSE(get.contains("uid"));
        }
    }
    // The old login: no token, download word or uid, whatever they hold.
    m_before = s_site->Requests().size();
    // The old-version login gets a token, a uid above the limit and down 1, yet the expected query
    // has none of them. nickName repeats the login name because this factory takes no nickname.
    login([&](VodItem::Block b) {
        return VodItem::initVod(domain(), "R1", "login", "watch", "lpwd", "training", "V9", b, true, "tok",
                                2000000000, 1);
    });
    auto reqs = sent("/training/site/loginVod");
    ASSERT_EQ(reqs.size(), 1u);
    // Comparing the whole query object pins that exactly these six keys are sent.
    EXPECT_EQ(reqs[0]["get"], (nlohmann::json{{"vodId", "V9"},
                                              {"loginPassword", "lpwd"},
                                              {"password", "watch"},
                                              {"loginName", "login"},
                                              {"nickName", "login"},
                                              {"device", "136"}}));
}

TEST_F(VodItemLoginTest, ValuesArriveIntactAndTheLoggedUrlHidesTheSecrets) {
    // Reserved query characters, a space and non-ASCII text check that each value is encoded and
    // decoded back unchanged.
    const std::string odd = "a&b=c#d+e?f g 中文";
    login([&](VodItem::Block b) {
        // The prefixes "pw" and "tk" make the password and token searchable in the log. The vodid
        // argument is empty, so the query's vodId is the room number, which is also odd.
        return VodItem::initVod(domain(), odd, odd, odd, odd, "pw" + odd, "webcast", false, b, false,
                                "tk" + odd, 0, 0, "");
    });
    auto reqs = sent("/webcast/site/loginVodEnhanced");
    ASSERT_EQ(reqs.size(), 1u);
    const nlohmann::json& get = reqs[0]["get"];
    EXPECT_EQ(get["vodId"], odd);
    EXPECT_EQ(get["loginName"], odd);
    EXPECT_EQ(get["nickName"], odd);
    EXPECT_EQ(get["password"], odd);
    EXPECT_EQ(get["loginPassword"], "pw" + odd);
    EXPECT_EQ(get["k"], "tk" + odd);
    // Nine keys: the old login's six plus k, entryByCode and download. There is no uid, because
    // uid 0 is not above the limit.
    EXPECT_EQ(get.size(), 9u) << get.dump();
    const std::string lines = log();
    EXPECT_NE(lines.find("vod url string : "), std::string::npos);
    // Neither secret prefix may appear anywhere in the captured log, including the logged URL.
    EXPECT_EQ(lines.find("pw"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("tk"), std::string::npos) << lines;
}

// Checks which service-type words vodItem::init writes to both defaults keys, and how VodParam
// maps words to and from QVConnectInfo's number.
TEST_F(VodItemLoginTest, ServiceTypeWordsReachTheDefaultsAndTheJoinRecord) {
    struct Row {
        const char* word;
        long written; // -1: neither key written
        int64_t joinType;
    };
    // Matching is case-sensitive: "Webcast" writes neither key, yet it maps to join type 0 just
    // like "webcast".
    const Row rows[] = {{"webcast", 0, 0}, {"training", 1, 1}, {"Webcast", -1, 0}};
    os::UserDefaults& defaults = os::UserDefaults::standard();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.word);
        // Both keys are preset to 42, so a key that init leaves unwritten can be detected.
        defaults.setInteger(42, QVParamServiceType);
        defaults.setInteger(42, "joinParamServiceType");
        vodItem::init("d.example:81", "1", "l", "p", "lp", row.word, false, "", 0, 0);
        const long expected = row.written < 0 ? 42 : row.written;
        EXPECT_EQ(defaults.integerForKey(QVParamServiceType), expected);
        EXPECT_EQ(defaults.integerForKey("joinParamServiceType"), expected);
        EXPECT_EQ(defaults.stringForKey("joinParamDomain"), "d.example:81");
        VodParam param;
        param.serviceType = row.word;
        EXPECT_EQ(param.getConnectInfo()->serviceType, row.joinType);
    }
    // A VodParam with no service type gives 1.
    VodParam none;
    EXPECT_EQ(none.getConnectInfo()->serviceType, 1);
    QVConnectInfo info;
    info.serviceType = 2;
    info.watchPassword = "w";
    info.setWebcastID("V");
    // initWithInfo maps number 2 to the word "training" and carries over the watch password and
    // the webcast id.
    auto back = VodParam::initWithInfo(info);
    EXPECT_EQ(back->serviceType, "training");
    EXPECT_EQ(back->vodPassword, "w");
    EXPECT_EQ(back->vodID, "V");
}

// Three successful answers check the connect-server prefix, the httpUrl cut and the choice of sc;
// then three failures check their result codes.
TEST_F(VodItemLoginTest, AnswersFillTheItemAndFailuresGiveTheirCodes) {
    struct Row {
        const char* name;
        nlohmann::json answer;
        const char* type;
        const char* alb;
        const char* httpUrl;
        int64_t sc;
    };
    // Row one has no "sc" and type training, which gives 1. Row two's explicit sc 7 wins over
    // training. Row three is webcast without sc, which gives 0.
    const Row rows[] = {
        {"bare host",
         {{"result", 1}, {"connectSvr", "lb.example:8080"}, {"xmlUrl", "http://s/a/b/record.xml"}},
         "training",
         "http://lb.example:8080",
         "http://s/a/b",
         1},
        {"with scheme and sc",
         {{"result", 1}, {"connectSvr", "https://lb"}, {"sc", 7}, {"xmlUrl", "http://s/r.xml"}},
         "training",
         "https://lb",
         "http://s",
         7},
        {"webcast without sc",
         {{"result", 1}, {"connectSvr", "lb"}, {"xmlUrl", "http://s/x/r.xml"}},
         "webcast",
         "http://lb",
         "http://s/x",
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        nlohmann::json answer = row.answer;
        answer["vodId"] = "V5";
        // userId is sent as a JSON number but must arrive as "77" in the defaults and as 77 in the
        // result; siteId arrives as text.
        answer["userId"] = 77;
        answer["siteId"] = "88";
        answer["vodSubject"] = "Subject";
        answer["tid"] = "T";
        answer["loop"] = 1;
        // The emulator path follows the service type, for example
        // "/training/site/loginVodEnhanced".
        const std::string path = std::string("/") + row.type + "/site/loginVodEnhanced";
        s_site->SetAnswer(path, 200, answer.dump(), "application/json");
        // kept keeps the item reachable after login() returns, so httpUrl, which the result does
        // not carry, can be read.
        std::shared_ptr<VodItem> kept;
        VodItemLoginResult r = login([&](VodItem::Block b) {
            kept =
                VodItem::initVod(domain(), "R", "l", "n", "w", "lp", row.type, false, b, false, "", 0, 0, "");
            return kept;
        });
        EXPECT_EQ(r.result, 1);
        EXPECT_EQ(r.albServer, row.alb);
        EXPECT_EQ(kept->item->httpUrl, row.httpUrl);
        EXPECT_EQ(r.sc, row.sc);
        EXPECT_EQ(r.vodId, "V5");
        EXPECT_EQ(r.userId, 77);
        EXPECT_EQ(r.siteId, 88);
        EXPECT_EQ(r.subject, "Subject");
        EXPECT_EQ(r.loopFlag, 1);
        // vodTimeFlag is off here, so no XML is fetched and storage stays absent.
        EXPECT_FALSE(r.storage);
        EXPECT_EQ(os::UserDefaults::standard().stringForKey(QVParamWebcastID), "V5");
        EXPECT_EQ(os::UserDefaults::standard().stringForKey(QVParamUserID), "77");
        s_site->ClearAnswers();
    }
    // A well-formed answer with result 5 completes with 5; a plain-text body gives 14.
    s_site->SetAnswer("/webcast/site/loginVodEnhanced", 200, R"({"result":5})", "application/json");
    EXPECT_EQ(enhanced("V").result, 5);
    s_site->SetAnswer("/webcast/site/loginVodEnhanced", 200, "not json");
    EXPECT_EQ(enhanced("V").result, 14);
    // With the emulator stopped, the transport error gives 14. It is started again because the
    // suite's later tests share it.
    s_site->Stop();
    EXPECT_EQ(enhanced("V").result, 14);
    ASSERT_TRUE(s_site->Start());
}

// With vodTimeFlag on, each successful login fetches the record XML; every row must still complete
// exactly once with result 1.
TEST_F(VodItemLoginTest, RecordTimesComeOnceFromTheRecordXmlOrStayAbsent) {
    VodGlobaleConfig::sharedInstance().vodTimeFlag = true;
    // The good file's root is conf, with storage, both times and a child element; the broken file
    // is left unclosed.
    std::ofstream(s_site->DataDir() + "/good.xml")
        << R"(<?xml version="1.0"?><conf storage="12345" starttime="2020-01-01 10:00:00" endtime="2020-01-01 11:00:00"><x/></conf>)";
    std::ofstream(s_site->DataDir() + "/broken.xml") << "<conf storage=\"1\"><open>";
    struct Row {
        const char* name;
        std::string xmlUrl;
        QVLoginText storage;
        QVLoginText start;
    };
    // Port 1 on the loopback address gives the closed-port case. It and the broken XML both leave
    // the values absent while the login still succeeds.
    const Row rows[] = {
        {"served", "http://" + domain() + "/good.xml", "12345", "2020-01-01 10:00:00"},
        {"closed port", "http://127.0.0.1:1/good.xml", std::nullopt, std::nullopt},
        {"broken xml", "http://" + domain() + "/broken.xml", std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        s_site->SetAnswer("/webcast/site/loginVodEnhanced", 200,
                          nlohmann::json{{"result", 1}, {"xmlUrl", row.xmlUrl}, {"connectSvr", "lb"}}.dump(),
                          "application/json");
        VodItemLoginResult r = enhanced("V");
        EXPECT_EQ(r.result, 1);
        // streamURL keeps the full XML URL, file name included.
        EXPECT_EQ(r.streamURL, row.xmlUrl);
        EXPECT_EQ(r.storage, row.storage);
        EXPECT_EQ(r.startTime, row.start);
        // endTime is checked only in the served row; in the other rows storage is already shown
        // absent.
        if (row.storage) {
            EXPECT_EQ(r.endTime, "2020-01-01 11:00:00");
        }
    }
}

} // namespace vod_item_login_test
