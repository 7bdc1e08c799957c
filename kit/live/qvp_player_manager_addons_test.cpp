// Add-on forwarding: without the add-ons every call gives its absent answer;
// with the real red-envelope, praise and reward add-ons (linked into this
// test, registered by name as their plug-ins register them) the join
// configures them and the calls reach their services on the site emulator.
#include "kit/live/qvp_player_manager_test_util.h"

#include <cstdlib>

#include "kit/addons/hongbao/qv_hongbao_impl.h"
#include "kit/addons/hongbao/qv_praise_medal_impl.h"
#include "kit/addons/qv_player_manager_reward_interface.h"
#include "kit/addons/reward/qv_reward.h"
#include "kit/common/text/qv_url_encode.h"
#include "os/class_registry.h"

namespace {

// The same three names are unregistered in SetUp and TearDown and registered by LoadAddons, so
// every test starts and ends with none of the add-ons findable by name.
const char* const kAddonClasses[] = {"QVHongbaoImpl", "QVPraiseMedalImpl", "QVReward"};

// Each factory builds the real add-on and erases its type to shared_ptr<void>, the form the
// registry hands out. Any name other than the first two gets the reward factory; LoadAddons only
// ever passes the three names above.
os::ClassRegistry::Factory RealAddon(const std::string& name) {
    if (name == "QVHongbaoImpl") {
        return [] {
            // The pointer is made a shared_ptr of the interface before the cast to void. The void
            // pointer then addresses the interface subobject, so a consumer's static_pointer_cast
            // back to that interface gets a usable pointer, as rewardClass does with IQVReward.
            return std::static_pointer_cast<void>(
                std::shared_ptr<IQVHongbaoImpl>(QVHongbaoImpl::instanceHongbaoImpl()));
        };
    }
    if (name == "QVPraiseMedalImpl") {
        return [] {
            return std::static_pointer_cast<void>(
                std::shared_ptr<IQVPraiseMedalImpl>(QVPraiseMedalImpl::instancePraiseMedalImpl()));
        };
    }
    return [] { return std::static_pointer_cast<void>(std::shared_ptr<IQVReward>(QVReward::create())); };
}

class QVPPlayerManagerAddonsTest : public QVPPlayerManagerTest {
protected:
    void SetUp() override {
        QVPPlayerManagerTest::SetUp();
        // No plug-in file may stand in for an absent class.
        m_noPlugins = qvtest::MakeTempDir("qv-no-plugins");
        os::ClassRegistry::shared().setPluginDirectory(m_noPlugins);
        // Unregistering here also drops registrations left by an earlier test in the same process,
        // so the add-ons are absent until LoadAddons runs.
        for (const char* name : kAddonClasses) {
            os::ClassRegistry::shared().unregisterClass(name);
        }
        // Every delegate writes into the one m_events vector, so a test can check both order and
        // content. std::to_string of a bool gives "1" or "0", which is why events read like
        // "praise 1 0".
        m_hongbao->onHongbaoEnable = [this](bool on) { m_events.push_back("enable " + std::to_string(on)); };
        m_delegate.protocol->didSupportPraise = [this](QVPPlayerManager&, bool praise, bool medal) {
            m_events.push_back("praise " + std::to_string(praise) + " " + std::to_string(medal));
        };
        // A reward event is the answer's JSON dump, with " error" appended only when an error
        // string is passed.
        m_delegate.protocol->didReceiveRewardDic = [this](QVPPlayerManager&, const nlohmann::json& answer,
                                                          const std::optional<std::string>& error) {
            m_events.push_back("reward " + answer.dump() + (error ? " error" : ""));
        };
    }
    void TearDown() override {
        QVPPlayerManagerTest::TearDown();
        // Base teardown runs first. The registrations and the plug-in directory are then reset so
        // the next test again finds no add-on classes, and the temporary directory is removed
        // last.
        for (const char* name : kAddonClasses) {
            os::ClassRegistry::shared().unregisterClass(name);
        }
        os::ClassRegistry::shared().setPluginDirectory("");
        qvtest::RemoveTree(m_noPlugins);
    }
    // Must run before the join: the join looks the classes up by name (rewardClass in
    // handleLiveInfoDict and joinCompletion), and a class registered later is not seen by that
    // join.
    void LoadAddons() {
        for (const char* name : kAddonClasses) {
            os::ClassRegistry::shared().registerClass(name, RealAddon(name));
        }
    }
    // The nick name holds a space and an ampersand so the URL encoding of strUserName in the
    // logged params is exercised. redPacketApi is the value the join copies into the login
    // parameters' strAddress.
    nlohmann::json AddonAnswer(const std::string& redPacketApi) const {
        nlohmann::json answer = LoginAnswer();
        answer["redPacketApi"] = redPacketApi;
        answer["nickName"] = "Ann Lee&Co";
        answer["praiseEnabled"] = true;
        answer["rewardServiceUrl"] = "http://" + m_domain + "/pay";
        return answer;
    }

    std::string m_noPlugins;
    std::vector<std::string> m_events;
    std::shared_ptr<QVHongbaoImplDelegate> m_hongbao = std::make_shared<QVHongbaoImplDelegate>();
};

TEST_F(QVPPlayerManagerAddonsTest, WithoutTheAddOnsCreationIsEmptyEveryOtherCallNoAndARewardNothing) {
    JoinThroughTheCore(AddonAnswer("http://" + m_domain + "/hb"), "{}");
    qvRunOnMain([&] {
        QVPPlayerManager& m = *m_manager;
        // The service is named, so a delegate set after the join hears so.
        m.setHongbaoDelegate(m_hongbao);
        // With no add-on registered, creation gives an empty id instead of forwarding.
        EXPECT_EQ(m.createRandomHongbao(100, 2, 60, false, "hi"), "");
        EXPECT_EQ(m.createHongbaoForSomeBody(100, 60, 7, "Bo", "hi"), "");
        // Nothing is sent, so nothing is reported as sent.
        EXPECT_FALSE(m.grabHongbao("h1"));
        EXPECT_FALSE(m.queryHongbaoList());
        EXPECT_FALSE(m.querySelfGrabList());
        EXPECT_FALSE(m.queryBalance());
        EXPECT_FALSE(m.queryHongbaoGrabList("h1"));
        EXPECT_FALSE(m.GetPraiseInfo(0, 7));
        EXPECT_FALSE(m.SetPraiseInfo(1, 3));
        EXPECT_FALSE(m.SendPraise(0, 7, "Bo", "well done"));
        EXPECT_FALSE(m.GetPraiseTotal(0));
        EXPECT_FALSE(m.GetPraiseRecvList(1, 10));
        // The favour set here is read back even without the add-on, while the medal keeps its -1.
        m.setFavour(5);
        EXPECT_EQ(m.favour(), 5);
        EXPECT_EQ(m.medal(), -1);
        EXPECT_TRUE(m.praiseEnabled()) << "read from the join answer";
        EXPECT_FALSE(m.medalEnabled()) << "absent from the answer: unchanged";
        m.reward(100, "thanks", 0, 900, std::nullopt);
    });
    // The order answer is set only after reward was called. A reward that had reached the site
    // would then show up as a request below.
    s_site->SetAnswer("/pay/newOrder", 200, R"({"code":0})", "application/json");
    // A later main-loop task shows the reward's completion did not come first.
    qvRunOnMain([] {});
    // "praise 1 0" comes from the join: praiseEnabled is true and no medal key is sent. "enable 1"
    // comes from setting the delegate after a red-envelope address was named. No reward event
    // appears.
    EXPECT_EQ(m_events, (std::vector<std::string>{"praise 1 0", "enable 1"}));
    EXPECT_TRUE(s_site->Requests("/pay/newOrder").empty());
}

// A delegate set on a manager that has never joined hears nothing. After the manager is reset, a
// join answer without add-on keys still yields the praise report, with both values 0.
TEST_F(QVPPlayerManagerAddonsTest, ADelegateBeforeAnyServiceHearsNothingAndLeaveEndsTheService) {
    MakeManager();
    qvRunOnMain([&] {
        m_manager->setHongbaoDelegate(m_hongbao);
        EXPECT_FALSE(m_manager->praiseEnabled());
        EXPECT_EQ(m_manager->favour(), -1);
    });
    EXPECT_TRUE(m_events.empty());
    qvRunOnMain([&] { m_manager.reset(); });
    // A join answer without a service leaves both unconfigured.
    JoinThroughTheCore();
    qvRunOnMain([&] {
        m_manager->setHongbaoDelegate(m_hongbao);
        EXPECT_FALSE(m_manager->isHongbaoEnable());
    });
    // The join reports praise support even when the answer has no such keys. No "enable" event
    // follows, because no red-envelope service was named.
    EXPECT_EQ(m_events, (std::vector<std::string>{"praise 0 0"}));
}

// One join per case. The cases differ in the trailing slash of the red-envelope address and in the
// double-teacher run status.
struct AddonJoinCase {
    const char* redPacketPath; // under the site
    int64_t runStatus;         // of a double-teacher class
    const char* confID;        // expected
};

TEST_F(QVPPlayerManagerAddonsTest, TheJoinConfiguresTheAddOnsAndTheCallsReachTheirServices) {
    const AddonJoinCase cases[] = {
        {"/hb", 0, "w-1"},  // sub-class state: the webcast id; "/" appended
        {"/hb/", 1, "m-9"}, // main-room state: the master room id; "/" kept
    };
    // Registered once, before the loop, so both joins find all three add-ons.
    LoadAddons();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.redPacketPath);
        m_events.clear();
        // A fresh capture per case, so the counts below see only this case's log lines.
        LogCapture log;
        nlohmann::json answer = AddonAnswer("http://" + m_domain + c.redPacketPath);
        answer["confType"] = 5;
        answer["runStatus"] = c.runStatus;
        answer["masterRoomId"] = "m-9";
        s_site->SetAnswer("/hb/grabHongbao", 200, R"({"rc":0})", "application/json");
        s_site->SetAnswer("/pay/newOrder", 200, R"({"code":0,"response":{"orderinfo":"o-1"}})",
                          "application/json");
        // The grab count is taken before the join, so the wait below needs exactly one more
        // request from this case.
        const size_t grabs = s_site->Requests("/hb/grabHongbao").size();
        JoinThroughTheCore(answer, "{}");

        // The expected address always ends in "/", whichever form the case gave. strAlb and
        // strUserName are URL-encoded.
        const std::string params =
            "params:strAddress:http://" + m_domain + "/hb/ strConfID:" + c.confID +
            " llSiteID:11 llUserID:22 nType:0 strAlb:" + URLEncode("http://" + m_domain) +
            " strUserName:" + URLEncode("Ann Lee&Co");
        EXPECT_TRUE(log.Has("QVHongbaoImpl handleHongbaoParams")) << log.Lines("params");
        EXPECT_EQ(log.Count(params), 2u) << log.Lines("params");
        qvRunOnMain([&] {
            m_manager->setHongbaoDelegate(m_hongbao);
            m_manager->setFavour(5);
            EXPECT_TRUE(m_manager->grabHongbao("h1"));
            // An empty id is refused by the add-on itself; the manager returns that answer
            // unchanged.
            EXPECT_FALSE(m_manager->grabHongbao("")) << "the add-on's own answer";
            EXPECT_NE(m_manager->createRandomHongbao(100, 2, 60, false, "hi"), "");
            EXPECT_TRUE(m_manager->GetPraiseTotal(0));
            m_manager->reward(100, "thanks", 0, 900, std::nullopt);
        });
        EXPECT_TRUE(log.Has("favour:5"));
        EXPECT_TRUE(s_site->WaitForRequests("/hb/grabHongbao", grabs + 1));
        // The reward answer comes back asynchronously, so the main loop is served until the three
        // events have arrived.
        ASSERT_TRUE(qvServeMainUntil([&] { return m_events.size() >= 3; }));
        EXPECT_EQ(m_events[0], "praise 1 0");
        EXPECT_EQ(m_events[1], "enable 1");
        EXPECT_EQ(m_events[2], R"(reward {"code":0,"response":{"orderinfo":"o-1"}})");
        // The manager is released on the main thread before the next case joins again.
        qvRunOnMain([&] { m_manager.reset(); });
    }
}

// The registry entry named "QVPPlayerManager" must give the shared manager. Both sides are
// compared as IQVPPlayerManagerReward pointers, so the same subobject address is compared.
TEST_F(QVPPlayerManagerAddonsTest, TheRewardOverlayFindsTheSharedManagerByName) {
    auto factory = os::ClassRegistry::shared().classNamed("QVPPlayerManager");
    ASSERT_TRUE(factory);
    auto object = std::static_pointer_cast<IQVPPlayerManagerReward>(factory());
    EXPECT_EQ(object.get(), static_cast<IQVPPlayerManagerReward*>(QVPPlayerManager::sharedManager().get()));
}

} // namespace
