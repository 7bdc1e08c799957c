/*
 * Checks the praise-medal client against the test site of AddonServiceTest: each case sends
 * requests, pumps the main run loop with qvServeMainUntil until the delegate has been heard, then
 * compares reported values with the recorded queries. The fixture records every callback in a
 * PraiseHeard and owns the delegate, which the client holds only weakly. answer() and SetAnswer
 * replace a route's reply before the call that uses it.
 */
#include "kit/addons/hongbao/qv_praise_medal_impl.h"

#include <gtest/gtest.h>

#include "kit/addons/hongbao/hongbao_test_util.h"
#include "os/class_registry.h"

namespace qv_praise_medal_impl_test {

using hongbao_test::AddonServiceTest;

// One entry per delegate call, in arrival order, with result, kind and payload as passed.
struct PraiseHeard {
    std::vector<std::tuple<int32_t, int32_t, QVPraiseUserInfo>> infos;
    std::vector<std::tuple<int32_t, int32_t, uint32_t>> totals;
    std::vector<std::tuple<int32_t, int32_t, std::vector<QVPraiseInfo>>> lists;
    // Starts true and is cleared for good by the first callback heard off the main run loop.
    bool onMain = true;
};

class QVPraiseMedalImplTest : public AddonServiceTest {
protected:
    void SetUp() override {
        AddonServiceTest::SetUp();
        client = QVPraiseMedalImpl::instancePraiseMedalImpl();
        delegate = std::make_shared<QVBroadcastPraiseDelegate>();
        delegate->OnPraiseInfo = [this](int32_t rc, int32_t kind, const QVPraiseUserInfo& info) {
            note();
            heard.infos.emplace_back(rc, kind, info);
        };
        delegate->OnGetPraiseTotal = [this](int32_t rc, int32_t kind, uint32_t total) {
            note();
            heard.totals.emplace_back(rc, kind, total);
        };
        delegate->OnGetPraiseRecvList = [this](int32_t rc, int32_t kind,
                                               const std::vector<QVPraiseInfo>& list) {
            note();
            heard.lists.emplace_back(rc, kind, list);
        };
        // The client needs its record before any request, since without one nothing is sent
        // (checked in the last case); the queries below show its site 7001, room w1, viewer 42 and
        // name "Ann B".
        client->handlePraiseMedalParams(params<QVPraiseMedalParams>(), delegate);
    }
    void note() { heard.onMain = heard.onMain && os::RunLoop::main().isCurrent(); }

    std::shared_ptr<QVPraiseMedalImpl> client;
    std::shared_ptr<QVBroadcastPraiseDelegate> delegate;
    PraiseHeard heard;
};

// Every query starts with this; the load balancer URL arrives percent-encoded.
const char* const kPraiseCommon = "siteid=7001&confid=w1&servicetype=1&alb=http%3A%2F%2Falb%3A80";

TEST_F(QVPraiseMedalImplTest, RequestsCarryTheKindsTextAndTheirValues) {
    EXPECT_EQ(client->favour(), -1);
    EXPECT_EQ(client->medal(), -1);
    struct Case {
        int32_t kind;
        const char* text;
    };
    // Only kind 0 is sent as "favour"; 1 and 2 both become "medal".
    for (const Case& c : {Case{0, "favour"}, Case{1, "medal"}, Case{2, "medal"}}) {
        SCOPED_TRACE(c.kind);
        // Cleared per kind so that index 0 below is this kind's answer.
        heard = {};
        EXPECT_TRUE(client->GetPraiseTotal(c.kind));
        EXPECT_TRUE(client->GetPraiseRecvList(c.kind, 10));
        ASSERT_TRUE(qvServeMainUntil([&] { return heard.totals.size() == 1 && heard.lists.size() == 1; }));
        // 321, "Di" and 20 come from the test site's default answers; the kind reported is the
        // number asked, not its text.
        EXPECT_EQ(heard.totals[0], std::make_tuple(0, c.kind, 321u));
        EXPECT_EQ(std::get<1>(heard.lists[0]), c.kind);
        ASSERT_EQ(std::get<2>(heard.lists[0]).size(), 2u);
        EXPECT_EQ(std::get<2>(heard.lists[0])[0].m_strUserName, "Di");
        EXPECT_EQ(std::get<2>(heard.lists[0])[1].m_dwTotal, 20u);
        EXPECT_EQ(requests("getPraiseTotal").back()["query"],
                  std::string(kPraiseCommon) + "&praisetype=" + c.text);
        EXPECT_EQ(requests("getPraiseRecvList").back()["query"],
                  std::string(kPraiseCommon) + "&praisetype=" + c.text + "&maxnbr=10");
    }

    EXPECT_TRUE(client->GetPraiseInfo(0, 99));
    EXPECT_TRUE(client->SetPraiseInfo(1, 4));
    ASSERT_TRUE(qvServeMainUntil([&] { return heard.infos.size() == 2; }));
    // GetPraiseInfo queries the user it is given (99), while SetPraiseInfo writes the viewer's own
    // account: id 42 and the record's name, encoded once as Ann%20B.
    EXPECT_EQ(requests("getPraiseInfo").at(0)["query"],
              std::string(kPraiseCommon) + "&praisetype=favour&userid=99");
    EXPECT_EQ(requests("setPraiseInfo").at(0)["query"],
              std::string(kPraiseCommon) + "&praisetype=medal&userid=42&username=Ann%20B&total=4");
    EXPECT_TRUE(heard.onMain);
}

TEST_F(QVPraiseMedalImplTest, SendEncodesTheReceiverOnceAndTheHeldViewerNameAgain) {
    EXPECT_TRUE(client->SendPraise(0, 77, "李四", "good & well"));
    ASSERT_TRUE(qvServeMainUntil([&] { return heard.infos.size() == 1; }));
    const nlohmann::json sent = requests("sendPraise").at(0);
    // Receiver name and comment are encoded once but the viewer's name twice ("%20" becomes
    // "%2520"), so the site, decoding once, sees "Ann%20B".
    EXPECT_EQ(sent["query"], std::string(kPraiseCommon) +
                                 "&praisetype=favour&userid=42&username=Ann%2520B&touserid=77"
                                 "&tousername=%E6%9D%8E%E5%9B%9B&comment=good%20%26%20well");
    EXPECT_EQ(sent["get"]["tousername"], "李四");
    EXPECT_EQ(sent["get"]["comment"], "good & well");
    EXPECT_EQ(sent["get"]["username"], "Ann%20B") << "the service decodes the viewer's name twice";
    EXPECT_EQ(std::get<0>(heard.infos[0]), 0);
    EXPECT_EQ(std::get<2>(heard.infos[0]).m_dwSend, 1u);
}

TEST_F(QVPraiseMedalImplTest, NoAccountForTheViewerSeedsItWithTheKeptCount) {
    // A 10304 for the viewer (42) is not reported; the client sets the account to the kept count
    // instead.
    answer("getPraiseInfo", {{"rc", 10304}, {"response", {{"userid", 42}}}});
    client->updateFavorValue(5);
    EXPECT_TRUE(client->GetPraiseInfo(0, 42));
    ASSERT_TRUE(qvServeMainUntil([&] { return heard.infos.size() == 1; }));
    // Gives any further answer time to arrive, so the size check proves the 10304 itself was not
    // reported.
    settle();
    ASSERT_EQ(heard.infos.size(), 1u) << "only the set-total answer is reported";
    ASSERT_EQ(requests("setPraiseInfo").size(), 1u);
    EXPECT_EQ(requests("setPraiseInfo")[0]["get"]["total"], "5");
    EXPECT_EQ(requests("setPraiseInfo")[0]["get"]["praisetype"], "favour");
    EXPECT_EQ(std::get<0>(heard.infos[0]), 0);
    EXPECT_EQ(std::get<2>(heard.infos[0]).m_dwRemain, 5u);

    // Medal count never given: seeded with -1, kind 1 for any non-zero kind.
    heard = {};
    EXPECT_TRUE(client->GetPraiseInfo(2, 42));
    ASSERT_TRUE(qvServeMainUntil([&] { return heard.infos.size() == 1; }));
    ASSERT_EQ(requests("setPraiseInfo").size(), 2u);
    EXPECT_EQ(requests("setPraiseInfo")[1]["get"]["total"], "-1");
    EXPECT_EQ(requests("setPraiseInfo")[1]["get"]["praisetype"], "medal");
    EXPECT_EQ(std::get<1>(heard.infos[0]), 1) << "reported with the set-total request's kind";

    // Another user's 10304 is reported as it is.
    heard = {};
    // The canned answer still names 42, but the request is for 43, so 10304 is passed on and no
    // set request follows.
    EXPECT_TRUE(client->GetPraiseInfo(0, 43));
    ASSERT_TRUE(qvServeMainUntil([&] { return heard.infos.size() == 1; }));
    EXPECT_EQ(std::get<0>(heard.infos[0]), 10304);
    EXPECT_EQ(requests("setPraiseInfo").size(), 2u);
}

TEST_F(QVPraiseMedalImplTest, OddAnswersAreReportedWithEmptyValuesAndFailuresNotAtAll) {
    // A success lacking the list is reported as an empty list; a non-zero rc without a response as
    // total 0 with that rc.
    answer("getPraiseRecvList", {{"rc", 0}, {"response", {{"userid", 1}}}});
    answer("getPraiseTotal", {{"rc", 7}});
    EXPECT_TRUE(client->GetPraiseRecvList(0, 3));
    EXPECT_TRUE(client->GetPraiseTotal(1));
    ASSERT_TRUE(qvServeMainUntil([&] { return heard.lists.size() == 1 && heard.totals.size() == 1; }));
    EXPECT_TRUE(std::get<2>(heard.lists[0]).empty());
    EXPECT_EQ(heard.totals[0], std::make_tuple(7, 1, 0u));

    // Not JSON: the request is made (the count reaches 2) but no callback runs.
    s_site->SetAnswer("/hongbao/getPraiseTotal", 200, "not json");
    heard = {};
    EXPECT_TRUE(client->GetPraiseTotal(0));
    ASSERT_TRUE(qvServeMainUntil([&] { return requests("getPraiseTotal").size() == 2; }));
    settle();
    EXPECT_TRUE(heard.totals.empty());

    // No record: nothing sent.
    auto fresh = QVPraiseMedalImpl::instancePraiseMedalImpl();
    // This client never got a record; the call still returns true, yet the count stays 2.
    EXPECT_TRUE(fresh->GetPraiseTotal(0));
    settle();
    EXPECT_EQ(requests("getPraiseTotal").size(), 2u);

    auto factory = os::ClassRegistry::shared().classNamed("QVPraiseMedalImpl");
    ASSERT_TRUE(factory);
    EXPECT_NE(std::static_pointer_cast<IQVPraiseMedalImpl>(factory()), nullptr);
}

} // namespace qv_praise_medal_impl_test
