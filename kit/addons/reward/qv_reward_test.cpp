/*
 * Drives QVReward against one site emulator for the whole suite, which logs each
 * "/reward/newOrder" request and serves whatever answer a test sets. The log grows across tests,
 * so SetUp notes its length and requests() returns only the entries after that mark. TearDown puts
 * back the shared settings and the emulator's delay. order() starts a request and serves the main
 * loop until its completion has run. The payment tests stand in for the host's payment entry by
 * registering classes by name in the class registry.
 */
#include "kit/addons/reward/qv_reward.h"

#include <gtest/gtest.h>

#include "kit/addons/qv_payment_interface.h"
#include "os/class_registry.h"
#include "os/device.h"
#include "os/log.h"
#include "testing/main_thread.h"
#include "testing/site_emulator.h"

namespace qv_reward_test {

// calls lets a test check that the completion ran exactly once; answer holds what the last call
// was given.
struct Outcome {
    int calls = 0;
    std::optional<nlohmann::json> answer;
};

class QVRewardTest : public ::testing::Test {
protected:
    // Started once for all tests; the result is kept so each SetUp fails on its own instead of the
    // suite stopping at this point.
    static void SetUpTestSuite() {
        s_site = new qvtest::SiteEmulator();
        s_started = s_site->Start();
    }
    static void TearDownTestSuite() {
        delete s_site;
        s_site = nullptr;
    }
    // ClearAnswers drops any answer an earlier test set, so the emulator's default order answer
    // applies again.
    void SetUp() override {
        ASSERT_TRUE(s_started) << "php did not start";
        s_site->ClearAnswers();
        m_before = s_site->Requests("/reward/newOrder").size();
        // settings() hands out one shared, mutable object; tests change its time-out and alert
        // hook, so a copy is taken here and restored in TearDown.
        m_savedSettings = QVReward::settings();
    }
    void TearDown() override {
        QVReward::settings() = m_savedSettings;
        // Also reset here, so a test that fails before its own reset does not delay the requests
        // of later tests.
        s_site->SetDelay("/reward/newOrder", 0);
    }

    // The room dictionary setParamDic reads; the entry under rewardAddressKey points the order
    // request at the emulator, and the tests read the requests it logs under "/reward/newOrder".
    static nlohmann::json room() {
        return {{"siteId", 7001},
                {"userId", "42"},
                {"nickName", "Ann B&C"},
                {"servicetype", 1},
                {"webcastId", "w1"},
                {"ablServer", "https://alb.example:443"},
                {QVReward::settings().rewardAddressKey, s_site->Url("/reward")}};
    }
    // Starts one order and serves the main loop until its completion ran.
    Outcome order(const std::shared_ptr<QVReward>& reward, uint32_t count, const std::string& comment,
                  int64_t type, const std::optional<std::string>& extra) {
        // Held by a shared pointer that the completion captures by value, so a completion that
        // runs after a timed-out wait writes to a live object and not to a finished stack frame.
        auto outcome = std::make_shared<Outcome>();
        reward->reward(count, comment, type, 900, extra,
                       [outcome](const std::optional<nlohmann::json>& answer) {
                           ++outcome->calls;
                           outcome->answer = answer;
                       });
        // EXPECT rather than ASSERT because the helper returns a value; when the wait gives up,
        // the copy returned has calls of 0.
        EXPECT_TRUE(qvServeMainUntil([&] { return outcome->calls > 0; }));
        return *outcome;
    }
    // The log's tail after the mark from SetUp: with 5 entries then and 6 now, one request is
    // returned.
    std::vector<nlohmann::json> requests() const {
        auto all = s_site->Requests("/reward/newOrder");
        return {all.begin() + static_cast<long>(m_before), all.end()};
    }

    static qvtest::SiteEmulator* s_site;
    static bool s_started;
    size_t m_before = 0;
    QVRewardSettings m_savedSettings;
};

qvtest::SiteEmulator* QVRewardTest::s_site = nullptr;
bool QVRewardTest::s_started = false;

TEST_F(QVRewardTest, OrderRequestCarriesTheRoomAndTheAmountAsTheServiceExpects) {
    struct Case {
        const char* what;
        std::string alb;
        int64_t type;
        std::string comment;
        std::optional<std::string> extra;
        uint32_t count;
        std::string albSent;
        std::string rest; // the raw query from "&comment="
    };
    // Type 0 gives paychannel channel1; types 1 and 7 give channel2. An absent extra and an empty
    // one both send "desc=". Spaces are sent as %20 and "&" as %26.
    const std::vector<Case> cases = {
        {"https with a port", "https://alb.example:443", 0, "", std::nullopt, 666, "http://alb.example",
         "&comment=&paychannel=channel1&agenttype=appsdk&amount=666&expire=900&desc="},
        {"http keeps its port", "http://alb.example:8080", 1, "nice one", std::string("for you"), 1,
         "http://alb.example:8080",
         "&comment=nice%20one&paychannel=channel2&agenttype=appsdk&amount=1&expire=900&desc=for%20you"},
        {"no scheme", "alb.example:8080", 7, "a&b", std::string(""), 100, "http://alb.example:8080",
         "&comment=a%26b&paychannel=channel2&agenttype=appsdk&amount=100&expire=900&desc="},
    };
    // A new QVReward is made for each case, but the requests pile up within the test, so case i
    // expects i + 1 of them and reads entry i.
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        auto reward = QVReward::create();
        nlohmann::json r = room();
        r["ablServer"] = c.alb;
        reward->setParamDic(r);
        Outcome out = order(reward, c.count, c.comment, c.type, c.extra);
        ASSERT_TRUE(out.answer);
        EXPECT_EQ((*out.answer)["response"]["orderinfo"], "order=1&sign=abc");
        auto sent = requests();
        ASSERT_EQ(sent.size(), i + 1);
        // The fixed order of the query: siteid, confid from webcastId, servicetype, the normalised
        // alb, userid and the encoded username, then the tail from the case; expire is the 900
        // that order() passes.
        EXPECT_EQ(sent[i]["query"], "siteid=7001&confid=w1&servicetype=1&alb=" + c.alb.substr(0, 0) +
                                        c.albSent + "&userid=42&username=Ann%20B%26C" + c.rest);
        // "get" holds the decoded parameters, so this reading checks that the encoded username
        // comes back unchanged.
        EXPECT_EQ(sent[i]["get"]["username"], "Ann B&C");
        EXPECT_EQ(sent[i]["get"]["comment"], c.comment);
        // Two spaces separate the SDK's name and version from the system name and version in
        // brackets.
        EXPECT_EQ(sent[i]["userAgent"], "QuorvaneSDK/3.7.5  (" + os::Device::systemName() + "; " +
                                            os::Device::systemVersion() + ")");
    }
}

// A reward with no room yet, an amount of 0 given directly, and a count of 0 through
// rewardWithCompletion must all end without a request or a completion.
TEST_F(QVRewardTest, NothingIsSentWithoutAnAmountOrARoom) {
    auto reward = QVReward::create();
    int calls = 0;
    reward->reward(666, "", 0, 900, std::nullopt, [&](const auto&) { ++calls; }); // no room yet
    reward->setParamDic(room());
    reward->reward(0, "", 0, 900, std::nullopt, [&](const auto&) { ++calls; });
    reward->setCount(0);
    reward->rewardWithCompletion([&](const auto&) { ++calls; });
    // Runs the main loop a full 300 ms with a condition that never holds, so that any request
    // started by mistake has time to be logged or to call back.
    os::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(requests().empty());

    // The properties the manager sets by key drive rewardWithCompletion.
    reward->setCount(250);
    // The values set here reach the request: type 1 selects channel2 and an expire time of 60
    // replaces the default.
    reward->setComment("hi");
    reward->setType(1);
    reward->setExpireTime(60);
    reward->setExtra(std::string("x"));
    bool done = false;
    reward->rewardWithCompletion([&](const auto& answer) { done = answer.has_value(); });
    ASSERT_TRUE(qvServeMainUntil([&] { return done; }));
    auto get = requests().at(0)["get"];
    EXPECT_EQ(get["amount"], "250");
    EXPECT_EQ(get["comment"], "hi");
    EXPECT_EQ(get["paychannel"], "channel2");
    EXPECT_EQ(get["expire"], "60");
    EXPECT_EQ(get["desc"], "x");
}

TEST_F(QVRewardTest, AnswersOfEveryKindReachTheCompletion) {
    auto reward = QVReward::create();
    reward->setParamDic(room());

    // A 500 status with a JSON body: the body is still parsed and handed on, so rc reads 500.
    s_site->SetAnswer("/reward/newOrder", 500, R"({"rc":500,"msg":"busy"})", "application/json");
    Outcome out = order(reward, 1, "", 0, std::nullopt);
    ASSERT_TRUE(out.answer) << "an HTTP error with a body is parsed like any answer";
    EXPECT_EQ((*out.answer)["rc"], 500);

    // Parses on the first try. In orderinfo an escaped backslash followed by n stays as a
    // backslash and the letter n, since neither is a control character. In note the escape for a
    // line feed decodes to one, and that is then stripped, giving "ab".
    s_site->SetAnswer("/reward/newOrder", 200,
                      "{\"response\":{\"orderinfo\":\"k=\\\"v\\\"\\\\n\"},\r\n\"note\":\"a\\nb\"}",
                      "application/json");
    out = order(reward, 1, "", 0, std::nullopt);
    ASSERT_TRUE(out.answer);
    EXPECT_EQ((*out.answer)["response"]["orderinfo"], "k=\"v\"\\n");
    EXPECT_EQ((*out.answer)["note"], "ab");

    // Nested 100000 lists deep: the depth check refuses the answer before anything copies it.
    const std::string deep = std::string(100000, '[') + "\"a\\nb\"" + std::string(100000, ']');
    s_site->SetAnswer("/reward/newOrder", 200, deep, "application/json");
    int deepCalls = 0;
    bool deepParsed = false;
    // Calls reward directly, not order(), because order() copies the answer into an Outcome and
    // copying a deep value recurses.
    reward->reward(1, "", 0, 900, std::nullopt, [&](const std::optional<nlohmann::json>& answer) {
        ++deepCalls; // no copy: copying recurses
        deepParsed = answer.has_value();
    });
    ASSERT_TRUE(qvServeMainUntil([&] { return deepCalls > 0; }));
    EXPECT_FALSE(deepParsed) << "an answer nested past 256 levels is refused, read without recursion";

    // Brackets that the body held inside a string nest once the raw line
    // feed after a backslash is cleaned away; refused too, so the host may
    // copy whatever it is handed.
    s_site->SetAnswer("/reward/newOrder", 200,
                      "{\"response\":{\"orderinfo\":\"\\\n\"\",\"x\":" + std::string(100000, '[') +
                          std::string(100000, ']') + "}}",
                      "application/json");
    out = order(reward, 1, "", 0, std::nullopt);
    // The completion is still called, exactly once, with none.
    EXPECT_EQ(out.calls, 1);
    EXPECT_FALSE(out.answer);

    // An HTML body fails both the first parse and the retry after clean-up.
    s_site->SetAnswer("/reward/newOrder", 200, "<html>", "text/html");
    out = order(reward, 1, "", 0, std::nullopt);
    EXPECT_EQ(out.calls, 1);
    EXPECT_FALSE(out.answer);

    // Held past the time-out: the completion gets none.
    s_site->ClearAnswers();
    // The emulator holds its answer longer than the time-out allows, so the request gives up and
    // the completion gets none.
    QVReward::settings().timeoutInterval = 1;
    s_site->SetDelay("/reward/newOrder", 2000);
    out = order(reward, 1, "", 0, std::nullopt);
    EXPECT_EQ(out.calls, 1);
    EXPECT_FALSE(out.answer);
    s_site->SetDelay("/reward/newOrder", 0);

    // A stopped emulator makes the request fail to connect. The emulator is restarted before the
    // checks, and s_started is updated so later SetUps see whether it came back.
    s_site->Stop();
    out = order(reward, 1, "", 0, std::nullopt);
    s_started = s_site->Start();
    EXPECT_EQ(out.calls, 1);
    EXPECT_FALSE(out.answer);
}

// The host's payment service, as the tests play it.
struct RewardPayments {
    // Shared by the entry and the service it makes, so the test can read the orders after
    // handleDic and finish the payment later through the saved callback.
    std::vector<nlohmann::json> orders;
    std::vector<std::string> schemes;
    IQVPaymentService::Callback callback;
};

class RewardTestService : public IQVPaymentService {
public:
    explicit RewardTestService(std::shared_ptr<RewardPayments> payments) : m_payments(std::move(payments)) {}
    // Records the order and keeps the callback without calling it; the test chooses when the
    // payment ends and with which status.
    void payOrder(const nlohmann::json& orderInfo, const std::string& fromScheme,
                  Callback callback) override {
        m_payments->orders.push_back(orderInfo);
        m_payments->schemes.push_back(fromScheme);
        m_payments->callback = std::move(callback);
    }

private:
    std::shared_ptr<RewardPayments> m_payments;
};

class RewardTestEntry : public IQVPaymentEntry {
public:
    RewardTestEntry(std::shared_ptr<RewardPayments> payments, bool pays)
        : m_payments(std::move(payments)), m_pays(pays) {}
    // Without m_pays a bare IQVPaymentObject is returned, so the caller finds a default service
    // that cannot take payOrder.
    std::shared_ptr<IQVPaymentObject> defaultService() override {
        if (!m_pays) {
            return std::make_shared<IQVPaymentObject>(); // answers nothing
        }
        return std::make_shared<RewardTestService>(m_payments);
    }

private:
    std::shared_ptr<RewardPayments> m_payments;
    bool m_pays;
};

// handleDic returns false at each stage that is missing: no entry class, an entry without
// defaultService, and a service without payOrder. It returns true only with the full chain. Each
// registration under the same name is expected to take over from the one before.
TEST_F(QVRewardTest, HandleDicStartsAPaymentOnlyWhenThePaymentServiceCanPay) {
    const std::string entryName = QVReward::settings().paymentEntryClass;
    const nlohmann::json answer = {{"rc", 0}, {"response", {{"orderinfo", "k=\"v\"&s=a\\b"}}}};
    auto reward = QVReward::create();
    auto payments = std::make_shared<RewardPayments>();
    // The registry's factories return void pointers, so each typed maker is wrapped and cast.
    auto registerEntry = [&](std::function<std::shared_ptr<IQVPaymentObject>()> make) {
        os::ClassRegistry::shared().registerClass(entryName,
                                                  [make] { return std::static_pointer_cast<void>(make()); });
    };

    EXPECT_FALSE(reward->handleDic(answer)) << "no payment service: no payment started";
    registerEntry([] { return std::make_shared<IQVPaymentObject>(); });
    EXPECT_FALSE(reward->handleDic(answer)) << "an entry without defaultService";
    registerEntry([payments] { return std::make_shared<RewardTestEntry>(payments, false); });
    EXPECT_FALSE(reward->handleDic(answer)) << "a service without payOrder";
    registerEntry([payments] { return std::make_shared<RewardTestEntry>(payments, true); });
    EXPECT_TRUE(reward->handleDic(answer));
    ASSERT_EQ(payments->orders.size(), 1u);
    // The service gets orderinfo as a JSON string holding the answer's decoded value, with its
    // quotes and backslash as they are.
    EXPECT_EQ(payments->orders[0], "k=\"v\"&s=a\\b");
    EXPECT_EQ(payments->schemes[0], "quessaApp");

    std::vector<std::pair<std::string, std::string>> alerts;
    // Captures the alerts instead of showing them; the saved settings bring back the original hook
    // in TearDown.
    QVReward::settings().presentAlert = [&](const std::string& message, const std::string& button) {
        alerts.emplace_back(message, button);
    };
    // Status "9000" gives no alert; "6002" gives exactly one, with the fixed message and button
    // text checked below.
    payments->callback({{"resultStatus", "9000"}});
    EXPECT_TRUE(alerts.empty());
    payments->callback({{"resultStatus", "6002"}});
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0], std::make_pair(std::string("数据提交失败，请重试"), std::string("我知道了")));
    // Unregistered so that later tests again find no payment entry.
    os::ClassRegistry::shared().unregisterClass(entryName);
}

// Each call of the registry's factory gives a new instance, and the names of the keys it reports
// are fixed strings.
TEST_F(QVRewardTest, TheClassIsFoundByNameAndNamesTheLoginKeys) {
    auto factory = os::ClassRegistry::shared().classNamed("QVReward");
    ASSERT_TRUE(factory);
    auto a = std::static_pointer_cast<IQVReward>(factory());
    auto b = std::static_pointer_cast<IQVReward>(factory());
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->rewardUrl(), "payNotifyUrl");
    EXPECT_EQ(a->aSupportKey(), "aliPaySupport");
    EXPECT_EQ(a->bSupportKey(), "wxPaySupport");
}

} // namespace qv_reward_test
