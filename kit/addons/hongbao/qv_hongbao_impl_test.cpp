/*
 * Runs QVHongbaoImpl against the emulated service. Each test makes a fresh client and delegate,
 * joins with the shared params record where needed and calls the client. It then serves the main
 * loop until the delegate has heard, and checks both the report and the raw query and PHP-decoded
 * values the emulator recorded. Answers are set per path to drive service results, bad bodies and
 * HTTP errors, and the service is stopped once to force the failure path.
 */
#include "kit/addons/hongbao/qv_hongbao_impl.h"

#include <gtest/gtest.h>

#include "kit/addons/hongbao/hongbao_test_util.h"
#include "os/class_registry.h"

namespace qv_hongbao_impl_test {

using hongbao_test::AddonServiceTest;

// Holds every delegate call in arrival order. onMain stays true only while each call has come on
// the main run loop.
struct Heard {
    std::vector<std::pair<int32_t, std::string>> created;
    std::vector<std::tuple<int32_t, std::string, int32_t>> grabbed;
    std::vector<std::vector<QVUserGrabInfo>> selfLists;
    std::vector<std::pair<std::vector<QVGrabInfo>, std::string>> grabLists;
    bool onMain = true;
};

class QVHongbaoImplTest : public AddonServiceTest {
protected:
    void SetUp() override {
        AddonServiceTest::SetUp();
        // A fresh client per test keeps a record from another test out. The fixture keeps the
        // delegate alive because the client holds it only weakly.
        client = QVHongbaoImpl::instanceHongbaoImpl();
        delegate = std::make_shared<QVHongbaoImplDelegate>();
        delegate->onHongbaoCreate = [this](int32_t rc, const std::string& id) {
            noteThread();
            heard.created.emplace_back(rc, id);
        };
        delegate->onHongbaoGrabHongbao = [this](int32_t rc, const std::string& id, int32_t money) {
            noteThread();
            heard.grabbed.emplace_back(rc, id, money);
        };
        delegate->onHongbaoQuerySelfGrabList = [this](const std::vector<QVUserGrabInfo>& list) {
            noteThread();
            heard.selfLists.push_back(list);
        };
        delegate->onHongbaoQueryHongbaoGrabList = [this](const std::vector<QVGrabInfo>& list,
                                                         const std::string& id) {
            noteThread();
            heard.grabLists.emplace_back(list, id);
        };
    }
    // Once false it stays false, so a single call off the main loop fails the test's final check.
    void noteThread() { heard.onMain = heard.onMain && os::RunLoop::main().isCurrent(); }
    // Joins with site 7001, user 42 and confid w1, so create ids end in 700142.
    void join() { client->handleHongbaoParams(params<QVHongbaoImplParams>(), delegate); }

    std::shared_ptr<QVHongbaoImpl> client;
    std::shared_ptr<QVHongbaoImplDelegate> delegate;
    Heard heard;
};

TEST_F(QVHongbaoImplTest, CreateRequestsReachTheServiceAsTabledAndReportTheirOwnId) {
    join();
    struct Case {
        const char* what;
        std::function<std::string(QVHongbaoImpl&)> call;
        std::string expectedAfterId; // the raw query after "id=<id>"
    };
    // alb and username are already encoded in the record and appear here unchanged.
    const std::string common =
        "&siteid=7001&confid=w1&servicetype=1&alb=http%3A%2F%2Falb%3A80&userid=42&username=Ann%20B";
    const std::vector<Case> cases = {
        {"room", [](QVHongbaoImpl& c) { return c.createRandomHongbao(500, 5, 60, true, ""); },
         common + "&sum=500&count=5&type=1&timelimit=60"},
        {"room, not fixed, comment",
         [](QVHongbaoImpl& c) { return c.createRandomHongbao(9, 3, 0, false, "a b&c"); },
         common + "&sum=9&count=3&type=0&timelimit=0&comment=a%20b%26c"},
        {"directed, no limit",
         [](QVHongbaoImpl& c) { return c.createHongbaoForSomeBody(100, 0, 77, "Bo", ""); },
         common + "&sum=100&count=1&type=3&timelimit=0&touserid=77&tousername=Bo"},
        {"directed, 60 s, no name",
         [](QVHongbaoImpl& c) { return c.createHongbaoForSomeBody(100, 60, 77, "", "hi"); },
         common + "&sum=100&count=1&type=2&timelimit=60&touserid=77&tousername=any&comment=hi"},
        {"directed, non-ASCII name",
         [](QVHongbaoImpl& c) { return c.createHongbaoForSomeBody(1, 60, 78, "李 四", ""); },
         common + "&sum=1&count=1&type=2&timelimit=60&touserid=78&tousername=%E6%9D%8E%20%E5%9B%9B"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        const std::string id = cases[i].call(*client);
        // The id must end in 700142, from site 7001 and user 42. More than 13 characters leaves at
        // least 8 stamp digits before them.
        EXPECT_TRUE(id.size() > 13 && id.compare(id.size() - 6, 6, "700142") == 0) << id;
        // Each case adds exactly one report, so the wait is for i + 1.
        ASSERT_TRUE(qvServeMainUntil([&] { return heard.created.size() == i + 1; }));
        EXPECT_EQ(heard.created[i], std::make_pair(0, id));
        auto sent = requests("createHongbao");
        ASSERT_EQ(sent.size(), i + 1);
        // The raw query shows the encoding exactly as sent: for example, the comment "a b&c" goes
        // out as a%20b%26c.
        EXPECT_EQ(sent[i]["query"], "id=" + id + cases[i].expectedAfterId);
        EXPECT_EQ(sent[i]["get"]["id"], id);
    }
    // PHP decodes the encoded values back to what was given.
    auto sent = requests("createHongbao");
    // The indexes follow the table order: 1 is the room case with a comment, 4 the non-ASCII name,
    // and 0 the first case, which carries the record's name.
    EXPECT_EQ(sent[1]["get"]["comment"], "a b&c");
    EXPECT_EQ(sent[4]["get"]["tousername"], "李 四");
    EXPECT_EQ(sent[0]["get"]["username"], "Ann B");
    EXPECT_TRUE(heard.onMain);
}

TEST_F(QVHongbaoImplTest, CreateAndGrabPassOnTheServiceResultAndReportFailuresAsMinusOne) {
    join();
    // No answer is set here, so this checks the emulated service's own reply: rc 0 and amount 88.
    EXPECT_TRUE(client->grabHongbao("h9"));
    ASSERT_TRUE(qvServeMainUntil([&] { return heard.grabbed.size() == 1; }));
    EXPECT_EQ(heard.grabbed[0], std::make_tuple(0, std::string("h9"), 88));
    EXPECT_EQ(requests("grabHongbao").at(0)["query"], "hongbaoid=h9&userid=42&username=Ann%20B");

    struct Case {
        const char* what;
        int status;
        std::string body;
        int32_t rc;
        int32_t money;
    };
    // Each body is served to both grab and create, so one case checks both reports. A JSON body
    // reaches the success path even with HTTP 500 and its rc is reported. A body that is not JSON
    // fails the request and reports -1. An rc or amount given as text is read as a number.
    const std::vector<Case> cases = {
        {"service error", 200, R"({"rc":20001,"response":{"amount":5}})", 20001, 0},
        {"response not an object", 200, R"({"rc":0,"response":[1]})", 0, 0},
        {"amount as text", 200, R"({"rc":"0","response":{"amount":"12"}})", 0, 12},
        {"not JSON", 200, "<html>busy</html>", -1, 0},
        {"HTTP 500 with JSON", 500, R"({"rc":500})", 500, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        s_site->SetAnswer("/hongbao/grabHongbao", c.status, c.body, "application/json");
        s_site->SetAnswer("/hongbao/createHongbao", c.status, c.body, "application/json");
        heard.grabbed.clear();
        heard.created.clear();
        client->grabHongbao("h1");
        const std::string id = client->createRandomHongbao(1, 1, 0, false, "");
        // Waiting for both reports makes the order of the two answers irrelevant.
        ASSERT_TRUE(qvServeMainUntil([&] { return heard.grabbed.size() == 1 && heard.created.size() == 1; }));
        EXPECT_EQ(heard.grabbed[0], std::make_tuple(c.rc, std::string("h1"), c.money));
        EXPECT_EQ(heard.created[0], std::make_pair(c.rc, id));
    }

    // An empty id: false, nothing sent, nothing heard.
    const size_t grabs = requests("grabHongbao").size();
    heard.grabbed.clear();
    EXPECT_FALSE(client->grabHongbao(""));
    EXPECT_FALSE(client->queryHongbaoGrabList(""));
    // Serves the loop long enough for any stray request or report to show.
    settle();
    EXPECT_EQ(requests("grabHongbao").size(), grabs);
    EXPECT_TRUE(heard.grabbed.empty());
    EXPECT_TRUE(heard.onMain);
}

TEST_F(QVHongbaoImplTest, GrabListsReportOnlyResultZeroAndOnlyObjectItems) {
    join();
    EXPECT_TRUE(client->querySelfGrabList());
    EXPECT_TRUE(client->queryHongbaoGrabList("h7"));
    ASSERT_TRUE(qvServeMainUntil([&] { return heard.selfLists.size() == 1 && heard.grabLists.size() == 1; }));
    ASSERT_EQ(heard.selfLists[0].size(), 2u);
    EXPECT_EQ(heard.selfLists[0][0].hongbaoID, "h1");
    EXPECT_EQ(heard.selfLists[0][0].userID, 7);
    EXPECT_EQ(heard.selfLists[0][0].money, 12u);
    EXPECT_TRUE(heard.selfLists[0][0].bBest);
    EXPECT_FALSE(heard.selfLists[0][1].bBest);
    ASSERT_EQ(heard.grabLists[0].first.size(), 1u);
    EXPECT_EQ(heard.grabLists[0].first[0].llUserID, 9);
    EXPECT_EQ(heard.grabLists[0].first[0].money, 40u);
    EXPECT_TRUE(heard.grabLists[0].first[0].bBest);
    EXPECT_EQ(heard.grabLists[0].second, "h7");
    EXPECT_EQ(requests("getUserGrabLog").at(0)["query"],
              "userid=42&siteid=7001&confid=w1&servicetype=1&alb=http%3A%2F%2Falb%3A80");
    EXPECT_EQ(requests("getHongbaoGrabLog").at(0)["query"], "hongbaoid=h7");

    struct Case {
        const char* what;
        std::string body;
        int reported; // -1 nothing, else the list's length
    };
    // An object response with rc 0 still reports an empty list, and items that are not objects are
    // dropped. A non-zero rc or a failed request reports nothing.
    const std::vector<Case> cases = {
        {"response an object", R"({"rc":0,"response":{"userid":1}})", 0},
        {"mixed items", R"({"rc":0,"response":[{"userid":1},3,"x",{"userid":2}]})", 2},
        {"non-zero rc", R"({"rc":3,"response":[{"userid":1}]})", -1},
        {"not JSON", "nope", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        s_site->SetAnswer("/hongbao/getHongbaoGrabLog", 200, c.body, "application/json");
        heard.grabLists.clear();
        const size_t before = requests("getHongbaoGrabLog").size();
        client->queryHongbaoGrabList("h8");
        if (c.reported < 0) {
            // When nothing should be reported, waiting on the delegate could only time out. So the
            // wait is for the request to reach the emulator, and settle then gives a report time
            // to appear.
            ASSERT_TRUE(qvServeMainUntil([&] { return requests("getHongbaoGrabLog").size() == before + 1; }));
            settle();
            EXPECT_TRUE(heard.grabLists.empty());
        } else {
            ASSERT_TRUE(qvServeMainUntil([&] { return heard.grabLists.size() == 1; }));
            EXPECT_EQ(heard.grabLists[0].first.size(), static_cast<size_t>(c.reported));
        }
    }

    // The room's list and balance are only logged.
    EXPECT_TRUE(client->queryHongbaoList());
    EXPECT_TRUE(client->queryBalance());
    ASSERT_TRUE(qvServeMainUntil([&] { return requests("getConfBalance").size() == 1; }));
    EXPECT_EQ(requests("getHongbaoList").at(0)["query"],
              "siteid=7001&confid=w1&servicetype=1&alb=http%3A%2F%2Falb%3A80");
    EXPECT_EQ(requests("getConfBalance").at(0)["query"],
              "siteid=7001&confid=w1&servicetype=1&alb=http%3A%2F%2Falb%3A80");
    settle();
    bool logged = false;
    for (const auto& line : m_logLines) {
        // The balance answer leaves no trace except send's log line, which starts with the class
        // name and then the operation name.
        logged = logged || line.find("QVHongbaoImpl queryBalance [Line ") == 0;
    }
    EXPECT_TRUE(logged);
}

TEST_F(QVHongbaoImplTest, CallsBeforeAnyRecordSendNothing) {
    // No record yet: no service address (and no delegate to tell).
    EXPECT_FALSE(client->createRandomHongbao(1, 1, 0, false, "").empty());
    EXPECT_FALSE(client->createHongbaoForSomeBody(1, 0, 5, "x", "").empty());
    EXPECT_TRUE(client->grabHongbao("h1"));
    EXPECT_TRUE(client->querySelfGrabList());
    EXPECT_TRUE(client->queryHongbaoGrabList("h1"));
    EXPECT_TRUE(client->queryBalance());
    // There is no record to change, and nothing is sent.
    client->updateHongbaoConfiID("ignored");
    settle();
    EXPECT_TRUE(requests("createHongbao").empty());
    EXPECT_TRUE(requests("grabHongbao").empty());
    EXPECT_TRUE(requests("getUserGrabLog").empty());
    EXPECT_TRUE(requests("getConfBalance").empty());
    // Each call builds its own client.
    EXPECT_NE(QVHongbaoImpl::instanceHongbaoImpl(), QVHongbaoImpl::instanceHongbaoImpl());
}

TEST_F(QVHongbaoImplTest, AStoppedServiceIsReportedAsMinusOne) {
    join();
    // With the service stopped every request fails, so create and grab both take the failure path.
    s_site->Stop();
    const std::string id = client->createHongbaoForSomeBody(1, 0, 5, "x", "");
    client->grabHongbao("h2");
    client->querySelfGrabList();
    const bool heardBoth =
        qvServeMainUntil([&] { return heard.created.size() == 1 && heard.grabbed.size() == 1; });
    settle();
    // Restarted before the assertion, because a failed ASSERT returns from the test and would
    // leave the service down for later tests. Updating s_started makes the next SetUp's check
    // reflect the restart.
    s_started = s_site->Start();
    ASSERT_TRUE(heardBoth);
    EXPECT_EQ(heard.created[0], std::make_pair(-1, id));
    EXPECT_EQ(heard.grabbed[0], std::make_tuple(-1, std::string("h2"), 0));
    // The self grab list reports nothing on failure, so the failed query stays silent.
    EXPECT_TRUE(heard.selfLists.empty());
}

TEST_F(QVHongbaoImplTest, UpdatedConferenceIdIsSentAndTheClassIsFoundByName) {
    join();
    // This changes the kept record, so later URLs carry the new id.
    client->updateHongbaoConfiID("master-9");
    client->queryHongbaoGrabList("h3");
    client->queryBalance();
    ASSERT_TRUE(qvServeMainUntil([&] { return requests("getConfBalance").size() == 1; }));
    EXPECT_EQ(requests("getConfBalance")[0]["get"]["confid"], "master-9");

    // The registration lets the class be found by name, and each factory call gives a separate
    // object.
    auto factory = os::ClassRegistry::shared().classNamed("QVHongbaoImpl");
    ASSERT_TRUE(factory);
    auto a = std::static_pointer_cast<IQVHongbaoImpl>(factory());
    auto b = std::static_pointer_cast<IQVHongbaoImpl>(factory());
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
}

} // namespace qv_hongbao_impl_test
