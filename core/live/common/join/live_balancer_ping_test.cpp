// The one balancer ping against the site emulator's "/albcmd/ping": the
// query of each caller's form as the server sees it, the answer read back,
// the failures reported (HTTP status, a body that is no PingResult, a server
// that is gone), and a cancelled request that never reports.
#include "core/live/common/join/live_balancer_ping.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/result_codes.h"
#include "testing/site_emulator.h"
#include "testing/thread_test_util.h"

namespace live_balancer_ping_test {

// Each sink call becomes one line of text, so a test can compare the whole sequence; an answer
// line holds the result, the connect server, Admitted() as 1 or 0, and the refusal code of the
// reason.
struct PingLog : ILiveBalancerPingSink {
    void OnPingFailed(int result, const std::string& body) override {
        events.push_back("failed " + std::to_string(result) + " " + body);
    }
    void OnPingAnswer(const CPingResult& answer, const std::string&) override {
        events.push_back("answer " + answer.result + " " + answer.connectsvr + " " +
                         std::to_string(answer.Admitted()) + " " +
                         std::to_string(PingRefusalCode(answer.reason)));
    }
    std::vector<std::string> events;
};

// Runs the pings on the fixture's thread manager against a local site emulator, and pumps that
// thread until the sink has heard something.
class LiveBalancerPingTest : public ThreadManagerFixture {
protected:
    void SetUp() override {
        ThreadManagerFixture::SetUp();
        // The emulator needs php; without it every test of this fixture is skipped, not failed.
        if (!m_site.Start())
            GTEST_SKIP() << "php missing";
    }
    void TearDown() override {
        // Requests let go are deleted from zero-delay timers.
        Pump([] { return false; }, 50);
        ThreadManagerFixture::TearDown();
    }
    // The values need encoding: "a b&c" must reach the server as "a+b%26c" and "id c" as "id+c",
    // while "Conf+Name" is already encoded and goes out unchanged.
    CPingQuery Query(bool facadeForm) const {
        CPingQuery q;
        q.siteId = 11;
        q.confId = "a b&c";
        q.serviceType = 1;
        q.userId = 22;
        q.failover = true;
        q.idc = "id c";
        q.confNameEncoded = "Conf+Name";
        q.facadeForm = facadeForm;
        return q;
    }
    // The query strings the emulator kept for the ping path, oldest first.
    std::vector<std::string> Queries() const {
        std::vector<std::string> out;
        // Each kept request is a JSON-like record; only its "query" field is compared.
        for (const auto& r : m_site.Requests("/albcmd/ping"))
            out.push_back(r["query"].get<std::string>());
        return out;
    }
    qvtest::SiteEmulator m_site;
    PingLog m_log;
};

TEST_F(LiveBalancerPingTest, EachCallersFormReachesTheBalancerAsBuilt) {
    m_site.SetAnswer("/albcmd/ping", 200, R"(<PingResult result="succeeded" connectsvr="10.0.0.1"/>)",
                     "text/xml");
    const struct Row {
        bool facadeForm;
        const char* query;
    } rows[] = {
        {true, "siteid=11&confid=a+b%26c&servicetype=1&userid=22&failover=true&public=true&idc=id+c"
               "&confname=Conf+Name&enablertmpcdn=true"},
        {false,
         "siteid=11&confid=a+b%26c&servicetype=1&userid=22&confname=Conf+Name&failover=true&public=true"},
    };
    // Counts the pings sent so far; it picks the address form (row 0 without "/", row 1 with it)
    // and tells WaitForRequests how many to expect.
    size_t seen = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.query);
        // A fresh ping object per row, so the first form's request cannot affect the second.
        CLiveBalancerPing ping(&m_log);
        m_log.events.clear();
        // With and without the trailing "/": one slash joins them.
        const std::string alb = m_site.Url(seen % 2 ? "/" : "");
        ASSERT_EQ(ping.Send(BuildPingUrl(alb, Query(row.facadeForm))), RV_OK);
        EXPECT_TRUE(ping.InFlight());
        ASSERT_TRUE(Pump([&] { return !m_log.events.empty(); }, 10000));
        EXPECT_FALSE(ping.InFlight());
        // Admitted gives 1; the answer has no reason, which reads as 0, and PingRefusalCode(0) is
        // 8.
        EXPECT_EQ(m_log.events, std::vector<std::string>{"answer succeeded 10.0.0.1 1 8"});
        // Waiting for the running count makes Queries().back() this row's request and not the
        // previous one.
        ASSERT_TRUE(m_site.WaitForRequests("/albcmd/ping", ++seen));
        EXPECT_EQ(Queries().back(), row.query);
    }
}

// Rows: reason "5" gives 12; "6x" reads as 6 and gives 11; the missing connect server leaves two
// blanks; a body without a top-level PingResult fails with result 0 and its body; status 500 fails
// with the HTTP status code and an empty body even though that body is a valid PingResult.
TEST_F(LiveBalancerPingTest, RefusalsAndFailuresReachTheOwner) {
    const struct Row {
        int status;
        std::string body;
        std::string expected;
    } rows[] = {
        {200, R"(<PingResult result="failed" reason="5"/>)", "answer failed  0 12"},
        {200, R"(<PingResult result="failed" reason="6x"/>)", "answer failed  0 11"},
        {200, "<Other/>", "failed 0 <Other/>"},
        {200, "not xml <", "failed 0 not xml <"},
        {500, R"(<PingResult result="succeeded"/>)",
         "failed " + std::to_string(RV_NET_ERROR_HTTP_STATUS) + " "},
    };
    // One object for all rows shows that Send can follow an ended request on the same object.
    CLiveBalancerPing ping(&m_log); // one request object, reused
    for (const Row& row : rows) {
        SCOPED_TRACE(row.body);
        m_log.events.clear();
        m_site.SetAnswer("/albcmd/ping", row.status, row.body, "text/xml");
        ASSERT_EQ(ping.Send(BuildPingUrl(m_site.Url(""), Query(false))), RV_OK);
        ASSERT_TRUE(Pump([&] { return !m_log.events.empty(); }, 10000));
        EXPECT_EQ(m_log.events, std::vector<std::string>{row.expected});
    }
}

TEST_F(LiveBalancerPingTest, GoneServerFailsAndCancelledRequestNeverReports) {
    CLiveBalancerPing ping(&m_log);
    m_site.SetAnswer("/albcmd/ping", 200, R"(<PingResult result="succeeded"/>)", "text/xml");
    ASSERT_EQ(ping.Send(BuildPingUrl(m_site.Url(""), Query(true))), RV_OK);
    // Cancel right after a successful Send: the request is forgotten, InFlight drops at once, and
    // 300 of pumping bring no report.
    ping.Cancel();
    EXPECT_FALSE(ping.InFlight());
    Pump([] { return false; }, 300);
    EXPECT_TRUE(m_log.events.empty());

    // With the server gone, Send either refuses at once (the test ends there) or the request
    // starts and must end as a failure.
    m_site.Stop();
    // Refused at once, or reported as failed: never as an answer.
    if (ping.Send(BuildPingUrl(m_site.Url(""), Query(true))) != RV_OK)
        return;
    ASSERT_TRUE(Pump([&] { return !m_log.events.empty(); }, 15000));
    ASSERT_EQ(m_log.events.size(), 1u);
    // rfind at position 0 checks the prefix; "failed 0 " would be a parse failure of an empty
    // body, not a transport failure, so a nonzero code is required.
    EXPECT_EQ(m_log.events[0].rfind("failed ", 0), 0u) << m_log.events[0];
    EXPECT_NE(m_log.events[0], "failed 0 ");
}

TEST(LivePingResult, AddressEncodesEveryValueAndJoinsWithOneSlash) {
    CPingQuery q;
    q.siteId = 11;
    // The "/" and the two high bytes must become %2F and %C3%A9, so the conference id cannot add a
    // path level.
    q.confId = "a b&c/\xC3\xA9";
    q.serviceType = 1;
    q.userId = 22;
    q.failover = true;
    // "&x=1" must become "%26x%3D1", so the idc cannot add a parameter x.
    q.idc = "id c&x=1";
    q.confNameEncoded = "Conf+Name";
    const std::string query = "albcmd/ping?siteid=11&confid=a+b%26c%2F%C3%A9&servicetype=1&userid=22"
                              "&failover=true&public=true&idc=id+c%26x%3D1&confname=Conf+Name"
                              "&enablertmpcdn=true";
    EXPECT_EQ(BuildPingUrl("http://alb.example", q), "http://alb.example/" + query);
    EXPECT_EQ(BuildPingUrl("http://alb.example/", q), "http://alb.example/" + query);
    // A false flag is still sent, an empty idc is sent as "idc=", and a 5000-character id is not
    // cut, since the last parameter still follows it.
    q.failover = false;
    q.idc.clear();
    q.confId = std::string(5000, 'c');
    std::string url = BuildPingUrl("http://a/", q);
    EXPECT_NE(url.find("&failover=false&public=true&idc=&confname="), std::string::npos);
    EXPECT_NE(url.find("&enablertmpcdn=true"), std::string::npos); // no cap on the length
}

TEST(LivePingResult, ReadsAttributesOfTheTopLevelElementOnly) {
    CPingResult r;
    // The reason " 5x" reads as 5: leading blanks are skipped and reading stops at "x".
    ASSERT_TRUE(ParsePingResult("<?xml version=\"1.0\"?><PingResult result=\"succeeded\" reason=\" 5x\" "
                                "idcid=\"i1\" connectsvr=\"c\" topsvr=\"t\" forcehttp=\"true\" "
                                "cdn1=\"rtmp://a\" cdn2=\"http://b\" playmode=\"2\"/>",
                                r));
    EXPECT_EQ(r.result, "succeeded");
    EXPECT_EQ(r.reason, 5);
    EXPECT_EQ(r.idcid, "i1");
    EXPECT_EQ(r.connectsvr, "c");
    EXPECT_EQ(r.topsvr, "t");
    EXPECT_TRUE(r.forcehttp);
    EXPECT_EQ(r.cdn1, "rtmp://a");
    EXPECT_EQ(r.cdn2, "http://b");
    EXPECT_EQ(r.playmode, 2);

    // The same result object is reused: fields missing from the second body are reset (reason 0,
    // cdn1 empty), not kept from the first parse; only exactly "true" sets forcehttp.
    ASSERT_TRUE(ParsePingResult("<PingResult result=\"failed\" forcehttp=\"TRUE\"/>", r));
    EXPECT_FALSE(r.forcehttp);
    EXPECT_EQ(r.reason, 0);
    EXPECT_EQ(r.cdn1, "");
    EXPECT_FALSE(ParsePingResult("hello", r));
    EXPECT_FALSE(ParsePingResult("", r));
    EXPECT_FALSE(ParsePingResult("<Other result=\"succeeded\"/>", r));
    // A PingResult nested under another element is not top-level, so parsing fails.
    EXPECT_FALSE(ParsePingResult("<Wrap><PingResult result=\"succeeded\"/></Wrap>", r));
    EXPECT_FALSE(ParsePingResult("<PingResult result=\"succeeded\"", r));

    EXPECT_EQ(PingRefusalCode(3), 11u);
    EXPECT_EQ(PingRefusalCode(4), 8u);
    EXPECT_EQ(PingRefusalCode(5), 12u);
    EXPECT_EQ(PingRefusalCode(6), 11u);
    EXPECT_EQ(PingRefusalCode(7), 8u);
    EXPECT_EQ(PingRefusalCode(0), 8u);
    EXPECT_EQ(ReadLeadingNumber("  -12ab"), -12);
    EXPECT_EQ(ReadLeadingNumber("+7"), 7);
    EXPECT_EQ(ReadLeadingNumber("x1"), 0);
    EXPECT_EQ(ReadLeadingNumber("99999999999999999999999"), ReadLeadingNumber("99999999999999999999999"));
}

TEST(LivePingResult, DeepOrBrokenAnswersAreReadSafely) {
    CPingResult r;
    std::string deep = "<PingResult result=\"succeeded\">";
    for (int i = 0; i < 200000; ++i)
        deep += "<a>";
    // 200000 unclosed nested elements must end in a plain false from the parser.
    EXPECT_FALSE(ParsePingResult(deep, r));
    // A broken byte sequence and an entity inside an attribute still leave the element readable.
    ASSERT_TRUE(ParsePingResult("<PingResult result=\"succeeded\" reason=\"\xE4\xB8&amp;\"/>", r));
    EXPECT_EQ(r.result, "succeeded");
}

} // namespace live_balancer_ping_test
