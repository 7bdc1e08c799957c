// The manager's recording lookup through QVWebAccess against the site
// emulator: the result-code table, the item built from an answer, the item
// cache and the user defaults of the last login.
#include "kit/vod/downloads/qv_vod_manager.h"
#include "kit/vod/player/vod_player.h"

#include <gtest/gtest.h>

#include <fstream>

#include "kit/common/qv_param_keys.h"
#include "kit/vod/records/vod_globale_config.h"
#include "kit/vod/records/vod_param.h"
#include "os/audio/audio_device.h"
#include "os/paths.h"
#include "os/run_loop.h"
#include "os/user_defaults.h"
#include "testing/heartbeat_thread.h"
#include "testing/loopback_listeners.h"
#include "testing/main_thread.h"
#include "testing/self_process.h"
#include "testing/site_emulator.h"

using namespace std::chrono_literals;

namespace vod_manager_lookup_test {

struct Looked {
    int calls = 0;
    std::shared_ptr<downItem> item;
    unsigned long code = 99;
};

class QVVodManagerLookupTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_home = new std::string(qvtest::MakeTempDir("qv-vodlookup"));
        os::paths::setDataHome(*s_home);
        s_site = new qvtest::SiteEmulator();
        s_started = s_site->Start();
    }
    static void TearDownTestSuite() {
        delete s_site;
        os::paths::setDataHome("");
        qvtest::RemoveTree(*s_home);
        delete s_home;
    }
    void SetUp() override {
        ASSERT_TRUE(s_started) << "php did not start";
        s_site->ClearAnswers();
        manager = QVVodManager::sharedInstance();
        manager->setIsHttps(false);
        manager->setIsAutoDownload(false);
        manager->setIsAutoRequestMore(false);
    }
    std::string domain() const { return "127.0.0.1:" + std::to_string(s_site->Port()); }
    std::shared_ptr<QVConnectInfo> info(const std::string& webcast, const std::string& room = "R1") const {
        auto i = std::make_shared<QVConnectInfo>();
        i->setDomain(domain());
        i->setWebcastID(webcast);
        i->setRoomNumber(room);
        i->nickName = "Ann";
        i->userData = "ud";
        return i;
    }
    void answer(const nlohmann::json& a) {
        s_site->SetAnswer("/webcast/site/loginVodEnhanced", 200, a.dump(), "application/json");
    }
    size_t sent() const { return s_site->Requests("/webcast/site/loginVodEnhanced").size(); }
    Looked look(const std::shared_ptr<QVConnectInfo>& i, bool download, std::chrono::seconds wait = 40s) {
        Looked out;
        manager->request(i, download, [&](const std::shared_ptr<downItem>& item, unsigned long code) {
            ++out.calls;
            out.item = item;
            out.code = code;
        });
        EXPECT_TRUE(os::RunLoop::main().runUntil([&] { return out.calls > 0; }, wait));
        os::RunLoop::main().runUntil([] { return false; }, 100ms);
        EXPECT_EQ(out.calls, 1);
        return out;
    }

    static std::string* s_home;
    static qvtest::SiteEmulator* s_site;
    static bool s_started;
    std::shared_ptr<QVVodManager> manager;
};
std::string* QVVodManagerLookupTest::s_home = nullptr;
qvtest::SiteEmulator* QVVodManagerLookupTest::s_site = nullptr;
bool QVVodManagerLookupTest::s_started = false;

TEST_F(QVVodManagerLookupTest, CodeTable) {
    struct Row {
        const char* name;
        std::function<void(QVConnectInfo&)> edit;
        nlohmann::json answer; // null: the route's own
        unsigned long code;
    };
    const Row rows[] = {
        {"empty domain", [](QVConnectInfo& i) { i.setDomain(""); }, nullptr, 19},
        {"no id, no room",
         [](QVConnectInfo& i) {
             i.setWebcastID("");
             i.setRoomNumber("");
         },
         nullptr, 3},
        {"no nickname", [](QVConnectInfo& i) { i.nickName.clear(); }, nullptr, 21},
        {"number error beats result 1", nullptr, {{"result", 1}, {"QVVodWebaccessNumberError", "3"}}, 3},
        {"domain error in the answer", nullptr, {{"result", 1}, {"QVVodWebaccessDomainError", "19"}}, 19},
        {"refused", nullptr, {{"result", 5}}, 5},
        {"no result", nullptr, nlohmann::json::object({{"x", 1}}), 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        s_site->ClearAnswers();
        if (!row.answer.is_null()) {
            answer(row.answer);
        }
        auto i = info("V1");
        if (row.edit) {
            row.edit(*i);
        }
        Looked l = look(i, false);
        EXPECT_EQ(l.code, row.code);
        EXPECT_FALSE(l.item);
    }
    // Transport failures: refused connection 19, silence 20 (the request's
    // own 30 s time-out).
    s_site->Stop();
    EXPECT_EQ(look(info("V1"), false).code, 19u);
    ASSERT_TRUE(s_site->Start());
    qvtest::NonAcceptingListener silent;
    auto quiet = info("V1");
    quiet->setDomain("127.0.0.1:" + std::to_string(silent.Port()));
    EXPECT_EQ(look(quiet, false, 60s).code, 20u);
    // The codes os/ does not produce today keep their places.
    for (const auto& [error, code] : std::vector<std::pair<long, unsigned long>>{
             {-1003, 19}, {-1004, 19}, {-1006, 19}, {-1009, 14}, {-1020, 14}, {-1001, 20}, {-1011, 0}}) {
        EXPECT_EQ(QVVodManager::lookupCode(nullptr, os::URLError{error, ""}), code) << error;
    }
}

// A name that the hosts file leaves unresolved meets libcurl's real "host
// not found": 19. The lookups run in a child copy of this binary that
// resolves through an nss_wrapper hosts file (the preload must be there
// when the process starts); the name the file does hold reaches the site
// emulator, so the child's lookups do go through that file.
const char* const kNssChildPort = "QV_VOD_NSS_CHILD_PORT";

TEST_F(QVVodManagerLookupTest, NameTheHostsFileLeavesUnresolvedGives19) {
    const std::string dir = qvtest::MakeTempDir("qv-vodnss");
    std::ofstream(dir + "/hosts") << "127.0.0.1 site.test\n";
    std::vector<std::string> env = qvtest::NssWrapperHostsEnv(dir + "/hosts");
    if (env.empty()) {
        qvtest::RemoveTree(dir);
        GTEST_SKIP() << "nss_wrapper missing, or under ThreadSanitizer";
    }
    env.push_back(std::string(kNssChildPort) + "=" + std::to_string(s_site->Port()));
    answer({{"result", 5}});
    qvtest::SelfProcess child;
    ASSERT_TRUE(child.Start("QVVodManagerLookupNssChild.*", env, dir + "/child.log"));
    const int status = child.Wait(120000);
    std::ifstream log(dir + "/child.log");
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_EQ(status, 0) << text;
    EXPECT_NE(text.find("[  PASSED  ] 1 test"), std::string::npos) << text;
    qvtest::RemoveTree(dir);
}

class QVVodManagerLookupNssChild : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv(kNssChildPort)) {
            GTEST_SKIP() << "runs in the child that NameTheHostsFileLeavesUnresolvedGives19 starts";
        }
        m_home = qvtest::MakeTempDir("qv-vodnss-home");
        os::paths::setDataHome(m_home);
    }
    void TearDown() override {
        if (!m_home.empty()) {
            os::paths::setDataHome("");
            qvtest::RemoveTree(m_home);
        }
    }
    unsigned long look(const std::string& host) {
        auto i = std::make_shared<QVConnectInfo>();
        i->setDomain(host + ":" + std::getenv(kNssChildPort));
        i->setWebcastID("V1");
        i->nickName = "Ann";
        unsigned long code = 99;
        int calls = 0;
        QVVodManager::sharedInstance()->request(i, false,
                                                [&](const std::shared_ptr<downItem>&, unsigned long c) {
                                                    ++calls;
                                                    code = c;
                                                });
        EXPECT_TRUE(os::RunLoop::main().runUntil([&] { return calls > 0; }, 40s));
        return code;
    }
    std::string m_home;
};

TEST_F(QVVodManagerLookupNssChild, ResolvesOnlyWhatTheHostsFileHolds) {
    EXPECT_EQ(look("site.test"), 5u); // the emulator's scripted refusal
    EXPECT_EQ(look("unresolved.test"), 19u);
}

TEST_F(QVVodManagerLookupTest, LoadBalancerAddressTable) {
    struct Row {
        const char* connect;
        const char* port;
        const char* address;
    };
    const Row rows[] = {{"http://lb.example", "8080", "http://lb.example"},
                        {"https://lb.example", "", "https://lb.example"},
                        {"lb.example", "8080", "http://lb.example:8080"},
                        {"lb.example", "", "http://lb.example"},
                        {"lb.example:81", "8080", "http://lb.example:81:8080"},
                        {"http://lb.example:81", "8080", "http://lb.example:81:8080"},
                        {"", "", "http://"}};
    for (const Row& row : rows) {
        EXPECT_EQ(QVVodManager::albAddress(row.connect, row.port), row.address)
            << row.connect << " " << row.port;
    }
}

TEST_F(QVVodManagerLookupTest, AnswerItemCacheAndDefaults) {
    std::ofstream(s_site->DataDir() + "/rec.xml") << R"(<conf storage="777" starttime="s1" endtime="e1"/>)";
    answer({{"result", 1},
            {"vodId", "VX"},
            {"userId", 41},
            {"siteId", "42"},
            {"tid", "T"},
            {"vodSubject", "Sub"},
            {"albPort", "9000"},
            {"connectSvr", "lb.example"},
            {"loop", 1},
            {"xmlUrl", "http://" + domain() + "/rec.xml"},
            {"description", "D"},
            {"vodUserReportUrl", "http://r"}});
    const size_t before = sent();
    Looked first = look(info("VX", "RX"), true);
    ASSERT_EQ(first.code, 1u);
    ASSERT_TRUE(first.item);
    const downItem& it = *first.item;
    EXPECT_EQ(it.strDownloadID, "VX");
    EXPECT_EQ(it.llUserID, 41);
    EXPECT_EQ(it.llSiteID, 42);
    EXPECT_EQ(it.strAlbAddress, "http://lb.example:9000");
    EXPECT_EQ(it.sc, 0); // no "sc": the join record's service type
    EXPECT_EQ(it.number, "RX");
    EXPECT_EQ(it.userData, "ud");
    EXPECT_EQ(it.strUserName, "Ann");
    EXPECT_EQ(it.vodUserReportUrl, "http://r");
    EXPECT_GT(it.requestEndTime, 0);
    EXPECT_LE(it.requestStartTime, it.requestEndTime);
    EXPECT_EQ(sent(), before + 1);
    os::UserDefaults& defaults = os::UserDefaults::standard();
    EXPECT_EQ(defaults.stringForKey(QVParamSubject), "Sub");
    EXPECT_EQ(defaults.stringForKey(QVParamUserID), "41");
    EXPECT_EQ(defaults.stringForKey(QVParamSiteID), "42");
    EXPECT_EQ(defaults.stringForKey(QVParamWebcastID), "VX");
    EXPECT_EQ(defaults.stringForKey(QVParamUsername), "Ann");

    // Cached: download YES answers from the cache by id, or by room number
    // when the id is empty or unknown; download NO always asks.
    EXPECT_EQ(look(info("VX"), true).item, first.item);
    EXPECT_EQ(look(info("", "RX"), true).item, first.item);
    EXPECT_EQ(look(info("unknown", "RX"), true).item, first.item);
    EXPECT_EQ(sent(), before + 1);
    Looked fresh = look(info("VX"), false);
    EXPECT_NE(fresh.item, first.item);
    EXPECT_EQ(sent(), before + 2);

    // Auto-request-more: the completion waits for the record XML.
    manager->setAutoRequestMore(true);
    Looked more = look(info("VX"), false);
    manager->setAutoRequestMore(false);
    ASSERT_TRUE(more.item);
    EXPECT_EQ(more.item->fileSize, "777");
    EXPECT_EQ(more.item->starttime, "s1");

    // An answer without a recording id is never queued for download.
    answer({{"result", 1}, {"xmlUrl", "http://x/r.xml"}});
    const size_t queued = manager->downloadQueue().size();
    Looked noId = look(info("", "RZ"), true);
    EXPECT_EQ(noId.code, 1u);
    EXPECT_EQ(manager->downloadQueue().size(), queued);
    EXPECT_FALSE(manager->getCacheById(""));
}

// The player object's own lookup: the manager asks (download NO), an item
// with code 1 is opened online; every outcome completes, except on a
// destroyed multi-instance player, which does nothing.
TEST_F(QVVodManagerLookupTest, ThePlayerLooksUpAndPlays) {
    os::AudioDeviceSettings audio;
    audio.output = os::AudioDeviceSettings::Output::WavFile;
    audio.outputPath = *s_home + "/out.wav";
    os::AudioDevice::setSettings(audio);
    std::shared_ptr<VodPlayer> player, multi;
    struct Got {
        int calls = 0;
        std::shared_ptr<downItem> item;
        unsigned long code = 0;
    } refused, played, destroyed;
    auto into = [](Got& g) {
        return [&g](const std::shared_ptr<downItem>& item, unsigned long code) {
            ++g.calls;
            g.item = item;
            g.code = code;
        };
    };
    answer({{"result", 5}});
    qvRunOnMain([&] {
        player = VodPlayer::init();
        player->play(info("VP"), false, into(refused));
    });
    ASSERT_TRUE(qvServeMainUntil([&] { return refused.calls > 0; }));
    EXPECT_EQ(refused.code, 5u);
    EXPECT_FALSE(player->playItem);
    EXPECT_FALSE(player->isOnlinePlay());

    answer({{"result", 1}, {"vodId", "VP"}, {"xmlUrl", "http://127.0.0.1:1/none/record.xml"}});
    qvRunOnMain([&] { player->play(info("VP"), true, into(played)); });
    ASSERT_TRUE(qvServeMainUntil([&] { return played.calls > 0; }));
    EXPECT_EQ(played.code, 1u);
    ASSERT_TRUE(played.item);
    EXPECT_EQ(player->playItem, played.item);
    EXPECT_TRUE(player->isOnlinePlay());

    const size_t before = sent();
    qvRunOnMain([&] {
        multi = VodPlayer::initMultInst();
        multi->destroy();
        multi->play(info("VP"), false, into(destroyed));
    });
    os::RunLoop::main().runUntil([] { return false; }, 500ms);
    EXPECT_EQ(destroyed.calls, 0);
    EXPECT_EQ(sent(), before);
    qvRunOnMain([&] {
        player->destroy();
        player.reset();
        multi.reset();
    });
    qvRunOnHeartbeat([] {});
    os::AudioDevice::setSettings(os::AudioDeviceSettings{});
}

} // namespace vod_manager_lookup_test
