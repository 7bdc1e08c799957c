// The live player facade against a load balancer played by nginx (canned
// PingResult answers chosen by the request's "confid", every request read back
// from nginx's access log), with recording players in the play-type table and
// a hand-stepped clock for the 1 s ping retry and the 15 s keep-alive.
#include "core/live/live_player_wrapper.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/base/result_codes.h"
#include "core/base/util/setup_config.h"
#include "core/base/util/util_api.h"
#include "core/http/tls/tls_transport.h"
#include "testing/live_test_doubles.h"
#include "testing/nginx_peer.h"
#include "testing/thread_test_util.h"

namespace live_player_wrapper_test {

using namespace livetest;

// One canned answer: the request key ("confid:failover:idc", or the confid
// alone), the status and the body.
struct Answer {
    // Compared with the request's confid alone when it has no ':', otherwise with the
    // "confid:failover:idc" string built in the nginx location.
    const char* key;
    // HTTP status nginx returns for a matching request; only 200 answers carry a body.
    int status;
    // Sent only when status is 200, wrapped in single quotes in the nginx return, so a body must
    // not contain a single quote.
    const char* body;
};

// Keys are distinct, so at most one if-block matches a request. The two "lines" keys split one
// conference by request: the first ping (failover=false, no idc) gives "lines:false:", and the
// failover after SetIdcId("b") gives "lines:true:b".
const Answer kAnswers[] = {
    {"ok", 200, "<PingResult result=\"succeeded\" idcid=\"idc7\" connectsvr=\"cs1\" topsvr=\"ts1\"/>"},
    {"r3", 200, "<PingResult result=\"failed\" reason=\"3\"/>"},
    {"r5", 200, "<PingResult result=\"failed\" reason=\"5\"/>"},
    {"r6", 200, "<PingResult result=\"failed\" reason=\"6\"/>"},
    {"r7", 200, "<PingResult result=\"failed\" reason=\"7\"/>"},
    {"rnone", 200, "<PingResult result=\"refused\"/>"},
    {"e500", 500, ""},
    {"e404", 404, ""},
    {"notxml", 200, "hello"},
    {"other", 200, "<Other result=\"succeeded\"/>"},
    {"forcecaps", 200, "<PingResult result=\"succeeded\" forcehttp=\"TRUE\"/>"},
    {"forcetrue", 200, "<PingResult result=\"succeeded\" forcehttp=\"true\"/>"},
    {"cdnrtmp", 200,
     "<PingResult result=\"succeeded\" playmode=\"1\" cdn1=\"rtmp://cdn.example/live/s\" "
     "cdn2=\"http://c2.example/x\"/>"},
    {"cdnhttp", 200, "<PingResult result=\"succeeded\" cdn1=\"http://c1.example/x\"/>"},
    {"mode1", 200, "<PingResult result=\"succeeded\" playmode=\"1\" cdn2=\"http://c2.example/x\"/>"},
    {"mode2", 200, "<PingResult result=\"succeeded\" playmode=\"2\"/>"},
    {"lines:false:", 200, "<PingResult result=\"succeeded\" cdn2=\"http://c2.example/x\"/>"},
    {"lines:true:b", 200,
     "<PingResult result=\"succeeded\" cdn1=\"http://c1.example/x\" cdn2=\"http://c2.example/y\"/>"},
};

// Builds one exact-match location for /albcmd/ping with one if-return per answer. For example,
// {"r3", 200, body} becomes ` if ($arg_confid = "r3") { return 200 '<PingResult .../>'; }`, and
// {"e500", 500, ""} becomes ` if ($arg_confid = "e500") { return 500; }`.
std::string NginxLocations(const std::string& logPath) {
    // Every ping is logged to logPath, which ReadPings reads back. $k joins three query arguments
    // with colons, so a ping with confid=lines, failover=false and an empty idc yields
    // "lines:false:".
    std::string conf = "location = /albcmd/ping {\n default_type text/xml;\n access_log " + logPath +
                       ";\n"
                       " set $k \"$arg_confid:$arg_failover:$arg_idc\";\n";
    for (const Answer& a : kAnswers) {
        // Only keys containing ':' are compared with the joined $k; plain keys match on confid
        // whatever failover and idc are.
        std::string var = std::string(a.key).find(':') == std::string::npos ? "$arg_confid" : "$k";
        conf += " if (" + var + " = \"" + a.key + "\") { return " + std::to_string(a.status) +
                (a.status == 200 ? " '" + std::string(a.body) + "'" : "") + "; }\n";
    }
    // Any other conference is admitted without a data centre or CDN.
    conf += " return 200 '<PingResult result=\"succeeded\" connectsvr=\"cs\" topsvr=\"ts\"/>';\n}\n";
    // The returned text is a location block only; NginxPeer::Start is given it as the server's
    // locations.
    return conf;
}

// One nginx and one pair of CAs serve the whole suite. Each test gets its own facade, sink, player
// log and cache directory, and counts pings only from the log length it saw at SetUp.
class LivePlayerWrapperTest : public ThreadManagerFixture {
protected:
    // Failures are kept in s_certsOk and s_nginxOk rather than asserted here, so every test fails
    // in SetUp with one readable message.
    static void SetUpTestSuite() {
        s_dir = new std::string(qvtest::MakeTempDir("qv-alb"));
        // Both CA directories must exist before MakeTestCertificates writes into them.
        std::system(("mkdir -p '" + *s_dir + "/ca1' '" + *s_dir + "/ca2'").c_str());
        // Two independent CAs are made. nginx serves certificates from s_trusted, and s_other is
        // the CA that did not sign them.
        s_certsOk = qvtest::MakeTestCertificates(*s_dir + "/ca1", s_trusted) &&
                    qvtest::MakeTestCertificates(*s_dir + "/ca2", s_other);
        s_nginx = new qvtest::NginxPeer();
        // Start is attempted only when both certificate sets were made; nginx gets the access-log
        // path inside s_dir.
        s_nginxOk = s_certsOk && s_nginx->Start(NginxLocations(*s_dir + "/ping.log"), &s_trusted);
    }
    // nginx is stopped before its directory is removed, because the log and certificates live
    // under s_dir.
    static void TearDownTestSuite() {
        delete s_nginx;
        qvtest::RemoveTree(*s_dir);
        delete s_dir;
    }

    // StopFakeClock in TearDown runs after the thread fixture's teardown, the reverse of this
    // order.
    void SetUp() override {
        ASSERT_TRUE(s_nginxOk) << "nginx or openssl missing";
        StartFakeClock();
        ThreadManagerFixture::SetUp();
        // Recording players replace the play-type table entries. g_playerLog then routes their
        // calls into this test's m_players.
        RegisterRecordingPlayers();
        g_playerLog = &m_players;
        m_cacheDir = qvtest::MakeTempDir("qv-live-cache");
        // A marker file in the cache directory; the retry test checks that failed pings leave it
        // in place.
        std::ofstream(m_cacheDir + "/kept") << "x";
        // The access log keeps growing across tests, so WaitPing and PingCount count from here.
        m_seenPings = ReadPings().size();
    }
    // The facade is destroyed first and the pump runs its full 50 with a never-true predicate, so
    // destruction work queued on threads can finish. g_playerLog is cleared only after that, since
    // recording players still log calls such as "delete".
    void TearDown() override {
        m_facade.reset();
        Pump([] { return false; }, 50);
        ThreadManagerFixture::TearDown();
        StopFakeClock();
        g_playerLog = nullptr;
        UnregisterRecordingPlayers();
        qvtest::RemoveTree(m_cacheDir);
    }

    // An empty alb means the plain nginx URL. Site 11, user 22 and "viewer" reappear as siteid=11
    // and userid=22 in the ping and as nickName in the userJoin report. A non-empty reportUrl is
    // what lets reports reach the sink.
    CLivePlayerWrapper* NewFacade(const std::string& alb = "",
                                  const std::string& reportUrl = "http://report/") {
        // When m_facade already holds a facade, the new one is constructed before the old one is
        // destroyed by the assignment.
        m_facade = std::make_unique<CLivePlayerWrapper>(
            11, 22, "viewer", alb.empty() ? s_nginx->Url("") : alb, VIDEO_RAW_RGB24, AUDIO_16K_MONO, FALSE,
            m_cacheDir, reportUrl, FALSE, FALSE, 1, TRUE);
        return m_facade.get();
    }
    // "Conf Name" is seen by the player as "Conf+Name", and "appdata" comes back as userData in
    // the userJoin report.
    int JoinConf(const std::string& confId, BOOL useHttp = FALSE, BOOL forceFlv = FALSE) {
        return m_facade->Join(&m_sink, SERVICE_TRAINING, confId, "Conf Name", "appdata", useHttp,
                              IRtmpPlayer::RATE_NORMAL, forceFlv);
    }

    // Request lines ("/albcmd/ping?…") nginx has logged so far.
    static std::vector<std::string> ReadPings() {
        // The access log may hold partial or foreign lines; only lines with both the `"GET `
        // prefix and the ` HTTP/1.1"` suffix count.
        std::vector<std::string> pings;
        std::ifstream in(*s_dir + "/ping.log");
        std::string line;
        while (std::getline(in, line)) {
            // For `"GET /albcmd/ping?confid=ok HTTP/1.1"`, begin points at the quote, so begin + 5
            // skips `"GET ` and the length stops before the space: the result is
            // "/albcmd/ping?confid=ok".
            size_t begin = line.find("\"GET ");
            size_t end = line.find(" HTTP/1.1\"");
            if (begin != std::string::npos && end != std::string::npos)
                pings.push_back(line.substr(begin + 5, end - begin - 5));
        }
        return pings;
    }
    // Waits for the n-th ping of this test and returns it.
    std::string WaitPing(size_t n) {
        std::vector<std::string> pings;
        Pump(
            [&] {
                pings = ReadPings();
                return pings.size() >= m_seenPings + n;
            },
            10000);
        // On timeout it returns an empty string, so the caller's find fails an expectation instead
        // of indexing past the end.
        return pings.size() >= m_seenPings + n ? pings[m_seenPings + n - 1] : std::string();
    }
    size_t PingCount() { return ReadPings().size() - m_seenPings; }
    bool WaitPlayers(size_t n) {
        return Pump([&] { return m_players.alive.size() >= n && HasJoinCall(m_players.alive[n - 1]); },
                    10000);
    }
    bool HasJoinCall(CRecordingPlayer* player) {
        for (const std::string& c : m_players.calls)
            if (c.rfind("Join ", 0) == 0 || c.rfind("DTJoin ", 0) == 0)
                return player != nullptr;
        return false;
    }
    // The prefix is matched at position 0 only, so "OnJoin" matches "OnJoin 10 idc7" but not an
    // event that merely contains it.
    bool WaitSinkEvent(const std::string& prefix) {
        return Pump(
            [&] {
                for (const std::string& e : m_sink.events)
                    if (e.rfind(prefix, 0) == 0)
                        return true;
                return false;
            },
            10000);
    }
    CRecordingPlayer* Player(size_t i) { return i < m_players.alive.size() ? m_players.alive[i] : nullptr; }
    // Waits until the player of the n-th join call is in place (the previous one may still be alive).
    CRecordingPlayer* WaitJoinedPlayer(size_t joins) {
        Pump(
            [&] {
                size_t count = 0;
                for (const std::string& c : m_players.calls)
                    if (c.rfind("Join ", 0) == 0 || c.rfind("DTJoin ", 0) == 0)
                        ++count;
                return count >= joins;
            },
            10000);
        // On timeout this still returns whatever player the facade holds, which may be the
        // previous one or null.
        return static_cast<CRecordingPlayer*>(m_facade->GetLivePlayer());
    }
    // Runs the pump for its whole period with nothing to wait for, letting queued answers and
    // timers fire before an expectation checks that something did not happen.
    void Settle() {
        Pump([] { return false; }, 30);
    }

    // A pointer so the path can be made in SetUpTestSuite and freed in TearDownTestSuite.
    static std::string* s_dir;
    static qvtest::NginxPeer* s_nginx;
    static qvtest::TestCertificates s_trusted, s_other;
    static bool s_certsOk, s_nginxOk;

    std::unique_ptr<CLivePlayerWrapper> m_facade;
    CRecordingSink m_sink;
    // Filled by the recording players through g_playerLog: created players in alive, and every
    // call as a string in calls.
    CPlayerLog m_players;
    std::string m_cacheDir;
    // Access-log length at the start of the test or loop iteration; tests with loops reset it per
    // iteration.
    size_t m_seenPings = 0;
};

std::string* LivePlayerWrapperTest::s_dir = nullptr;
qvtest::NginxPeer* LivePlayerWrapperTest::s_nginx = nullptr;
qvtest::TestCertificates LivePlayerWrapperTest::s_trusted, LivePlayerWrapperTest::s_other;
bool LivePlayerWrapperTest::s_certsOk = false, LivePlayerWrapperTest::s_nginxOk = false;

TEST_F(LivePlayerWrapperTest, BalancerAnswersChooseThePlayerOrEndTheJoin) {
    // confId selects the nginx answer. forceFlv is passed as Join's last argument.
    struct Case {
        const char* confId;
        BOOL forceFlv;
        const char* sink;    // sink events, "|"-joined
        const char* players; // player calls, "|"-joined
    };
    // Refusal reasons 3 and 6 both end the join with 11, reason 5 with 12, and reason 7 or a
    // refusal without a reason with 8. "TRUE" leaves player type 0 while "true" gives 1, so
    // forcehttp is compared case-sensitively.
    const Case cases[] = {
        {"ok", FALSE, "OnUseCdn 0 |OnPlayerType 0",
         "new 0|RegisterWrapper cs1 ts1 0|Join ok Conf+Name 0 0 0"},
        {"r3", FALSE, "OnUseCdn 0 |OnJoin 11 ", ""},
        {"r5", FALSE, "OnUseCdn 0 |OnJoin 12 ", ""},
        {"r6", FALSE, "OnUseCdn 0 |OnJoin 11 ", ""},
        {"r7", FALSE, "OnUseCdn 0 |OnJoin 8 ", ""},
        {"rnone", FALSE, "OnUseCdn 0 |OnJoin 8 ", ""},
        {"forcecaps", FALSE, "OnUseCdn 0 |OnPlayerType 0",
         "new 0|RegisterWrapper   0|Join forcecaps Conf+Name 0 0 0"},
        {"forcetrue", FALSE, "OnUseCdn 0 |OnPlayerType 1",
         "new 1|RegisterWrapper   0|Join forcetrue Conf+Name 0 0 0"},
        {"cdnrtmp", FALSE, "OnUseCdn 1 cdn1 cdn1 cdn2|OnPlayerType 3",
         "new 3 rtmp://cdn.example/live/s|RegisterWrapper   0|SetCdnInfo ,,http://c2.example/x|"
         "Join cdnrtmp Conf+Name 0 0 0"},
        {"cdnhttp", FALSE, "OnUseCdn 1 cdn1 cdn1|OnPlayerType 0",
         "new 0|RegisterWrapper   0|Join cdnhttp Conf+Name 0 0 0"},
        {"mode1", FALSE, "OnUseCdn 1 cdn2 cdn2|OnPlayerType 1",
         "new 1|RegisterWrapper   0|SetCdnInfo cdn2,,http://c2.example/x|Join mode1 Conf+Name 0 0 0"},
        {"mode2", FALSE, "OnUseCdn 0 |OnPlayerType 2",
         "new 2|RegisterWrapper   0|Join mode2 Conf+Name 0 0 0"},
        // After the caller asked for HLS: play mode 0 keeps it, play mode 1 leaves it.
        {"plain", TRUE, "OnUseCdn 0 |OnPlayerType 2",
         "new 2|RegisterWrapper cs ts 0|Join plain Conf+Name 0 0 0"},
        {"mode1", TRUE, "OnUseCdn 1 cdn2 cdn2|OnPlayerType 1",
         "new 1|RegisterWrapper   0|SetCdnInfo cdn2,,http://c2.example/x|Join mode1 Conf+Name 0 0 0"},
        {"cdnrtmp", TRUE, "OnUseCdn 1 cdn1 cdn1 cdn2|OnPlayerType 3",
         "new 3 rtmp://cdn.example/live/s|RegisterWrapper   0|SetCdnInfo ,,http://c2.example/x|"
         "Join cdnrtmp Conf+Name 0 0 0"},
    };
    // Each case builds a fresh facade on a cleared log; the previous one is reset at the end of
    // the loop body.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.confId) + (c.forceFlv ? " after HLS" : ""));
        m_sink.events.clear();
        m_players.calls.clear();
        NewFacade();
        ASSERT_EQ(JoinConf(c.confId, FALSE, c.forceFlv), 0);
        // Every case produces exactly two sink events, OnUseCdn plus either OnPlayerType or
        // OnJoin, so two is the point at which the outcome is known.
        ASSERT_TRUE(Pump([&] { return m_sink.events.size() >= 2; }, 10000));
        Settle();
        EXPECT_EQ(m_sink.Joined(), c.sink);
        EXPECT_EQ(m_players.Joined(), c.players);
        if (std::string(c.confId) == "ok") {
            // idc7 comes from the idcid attribute of the "ok" answer.
            EXPECT_EQ(m_facade->GetIdcId(), "idc7");
        }
        if (std::string(c.players).empty()) {
            // Refused: the facade left; a late answer of anything reaches no sink.
            m_facade->OnJoin(6, "late");
            EXPECT_EQ(m_sink.events.size(), 2u);
        }
        m_facade.reset();
    }
}

// The four answers are a 500, a 404, a non-XML body and an XML root other than PingResult; all
// four must count as a failure without ending the join.
TEST_F(LivePlayerWrapperTest, FailedOrUnreadableAnswersPingAgainAfterOneSecondAndDeleteNothing) {
    for (const char* confId : {"e500", "e404", "notxml", "other"}) {
        SCOPED_TRACE(confId);
        // Per-iteration baseline so PingCount counts only this conference's pings.
        m_seenPings = ReadPings().size();
        m_sink.events.clear();
        NewFacade();
        ASSERT_EQ(JoinConf(confId), 0);
        ASSERT_TRUE(Pump([&] { return m_facade->GetPingFailures() >= 1; }, 10000));
        Settle();
        EXPECT_TRUE(m_sink.events.empty()) << m_sink.Joined();
        EXPECT_EQ(PingCount(), 1u);
        // Retry boundary: after 999 ms there is still one ping, and after 999 + 2 = 1001 ms there
        // are two, so the retry waits at least 1000 ms.
        AdvanceMs(999);
        Settle();
        EXPECT_EQ(PingCount(), 1u);
        AdvanceMs(2);
        ASSERT_TRUE(Pump([&] { return m_facade->GetPingFailures() >= 2; }, 10000));
        EXPECT_EQ(PingCount(), 2u);
        // No answer was usable, so no player was ever created.
        EXPECT_TRUE(m_players.alive.empty());
        EXPECT_TRUE(CUtilAPI::IsFileExist((m_cacheDir + "/kept").c_str()));
        m_facade.reset();
    }
}

TEST_F(LivePlayerWrapperTest, QueryCarriesEncodedValuesInOrderBehindOneSlash) {
    // With or without a trailing slash in the balancer address, the path is "/albcmd/ping" with a
    // single slash.
    for (const std::string& alb : {s_nginx->Url(""), s_nginx->Url("/")}) {
        SCOPED_TRACE(alb);
        m_seenPings = ReadPings().size();
        NewFacade(alb);
        // Set before Join, the idc is sent literally as idc=id+c rather than treated as a
        // data-centre change.
        EXPECT_EQ(m_facade->SetIdcId("id c"), 0); // before the join: kept as given for the first ping
        ASSERT_EQ(m_facade->Join(&m_sink, SERVICE_TRAINING, "a b&c/\xC3\xA9", "Conf Name&1", "", FALSE,
                                 IRtmpPlayer::RATE_NORMAL, FALSE),
                  0);
        // A space becomes '+', '&' becomes %26, '/' becomes %2F, and each non-ASCII byte is
        // percent-encoded on its own. SERVICE_TRAINING is sent as servicetype=1, and the parameter
        // order is fixed.
        EXPECT_EQ(WaitPing(1),
                  "/albcmd/ping?siteid=11&confid=a+b%26c%2F%C3%A9&servicetype=1&userid=22"
                  "&failover=false&public=true&idc=id+c&confname=Conf+Name%261&enablertmpcdn=true");
        m_facade.reset();
    }
}

TEST_F(LivePlayerWrapperTest, AddressThatDoesNotParseIsRetriedLikeAFailedPing) {
    NewFacade("http://[bad");
    ASSERT_EQ(JoinConf("ok"), 0);
    // Checked without pumping: the failure is counted inside Join itself.
    EXPECT_EQ(m_facade->GetPingFailures(), 1u); // refused at once, nothing will report
    // 1001 ms passes the 1000 ms retry delay, so a second failure follows.
    AdvanceMs(1001);
    ASSERT_TRUE(Pump([&] { return m_facade->GetPingFailures() >= 2; }, 5000));
    EXPECT_TRUE(m_sink.events.empty());
}

TEST_F(LivePlayerWrapperTest, HttpsBalancerIsVerifiedAgainstTheConfiguredCa) {
    // The facade reads TLS settings from conf/setup.cfg under the directory named by the
    // environment variable registered with SetHomeEvn.
    const std::string home = *s_dir + "/home";
    std::system(("mkdir -p '" + home + "/conf'").c_str());
    setenv("QV_TEST_LIVE_HOME", home.c_str(), 1);
    CConfigReader::SetHomeEvn("QV_TEST_LIVE_HOME");
    for (const qvtest::TestCertificates* ca : {&s_trusted, &s_other}) {
        bool trusted = ca == &s_trusted;
        SCOPED_TRACE(trusted ? "trusted CA" : "unknown CA");
        std::ofstream(home + "/conf/setup.cfg")
            << "[" TLS_CONFIG_SECTION "]\n" TLS_CONFIG_CA_FILE "=" << ca->caPem << "\n";
        m_sink.events.clear();
        // The certificate names localhost (its IP entry is not matched by the TLS library).
        std::string url = s_nginx->TlsUrl("");
        NewFacade(url.replace(url.find("127.0.0.1"), 9, "localhost"));
        ASSERT_EQ(JoinConf("ok"), 0);
        if (trusted) {
            ASSERT_TRUE(WaitSinkEvent("OnPlayerType"));
            EXPECT_EQ(m_sink.Joined(), "OnUseCdn 0 |OnPlayerType 0");
        } else {
            // The request retries a refused connection once, 1 s later.
            ASSERT_TRUE(Pump(
                [&] {
                    AdvanceMs(100);
                    return m_facade->GetPingFailures() >= 1;
                },
                10000));
            EXPECT_TRUE(m_sink.events.empty());
        }
        m_facade.reset();
    }
    // Restores the home variable name so later tests read the normal configuration.
    CConfigReader::SetHomeEvn("QV_RUN_HOME");
    unsetenv("QV_TEST_LIVE_HOME");
}

TEST_F(LivePlayerWrapperTest, CdnLineStaysOnCdn2AcrossAnswers) {
    NewFacade();
    // The first ping matches "lines:false:", whose answer names only cdn2, so cdn2 becomes the
    // line.
    ASSERT_EQ(JoinConf("lines"), 0);
    ASSERT_TRUE(WaitSinkEvent("OnPlayerType"));
    EXPECT_EQ(m_facade->GetCdnLine(), "cdn2");
    m_sink.events.clear();
    EXPECT_EQ(m_facade->SetIdcId("b"), 0); // a new data centre: failover with idc=b
    ASSERT_TRUE(WaitSinkEvent("OnPlayerType"));
    // The failover answer names both cdn1 and cdn2, yet the event lists cdn2 first, and GetCdnLine
    // is not reset by the new answer.
    EXPECT_EQ(m_sink.Joined(), "OnReconnecting|OnUseCdn 1 cdn2 cdn1 cdn2|OnPlayerType 0");
    EXPECT_EQ(WaitPing(2).find("failover=true&public=true&idc=b&") != std::string::npos, true);
}

TEST_F(LivePlayerWrapperTest, JoinedPlayerGivesUserJoinThenKeepAliveEvery15sUntilOnLeave) {
    NewFacade();
    // "road" has no table entry, so nginx answers with the default success, and an RTMP player
    // (type 0) is created.
    ASSERT_EQ(JoinConf("road"), 0);
    CRecordingPlayer* player = WaitJoinedPlayer(1);
    ASSERT_NE(player, nullptr);
    // The report reaches the sink synchronously: the size check runs without pumping.
    player->ReportJoin(RET_JOIN_OK, "trk1");
    EXPECT_EQ(m_facade->GetTrackId(), "trk1");
    ASSERT_EQ(m_sink.reports.size(), 1u);
    EXPECT_NE(m_sink.reports[0].find("\"type\": \"userJoin\", \"webcastId\": \"road\", \"userId\": 22"),
              std::string::npos);
    EXPECT_NE(m_sink.reports[0].find("\"id\":\"trk1\", \"nickName\": \"viewer\", \"userData\": \"appdata\"}"),
              std::string::npos);
    // Exactly 15000 ms after the join report produces the first keepAlive.
    AdvanceMs(15000);
    ASSERT_TRUE(Pump([&] { return m_sink.reports.size() >= 2; }, 5000));
    EXPECT_NE(m_sink.reports[1].find("\"type\": \"keepAlive\""), std::string::npos);

    // A failover keeps the period; the old player is left at once and
    // deleted after its own call returned (it touches itself after the call).
    player->ReportReconnecting();
    EXPECT_TRUE(m_players.Has("Leave 0"));
    EXPECT_EQ(player->m_reports, 2);
    CRecordingPlayer* next = WaitJoinedPlayer(2);
    ASSERT_NE(next, nullptr);
    // Two "new 0" calls show the replacement is the same play type.
    EXPECT_EQ(std::count(m_players.calls.begin(), m_players.calls.end(), "new 0"), 2);
    EXPECT_TRUE(m_players.Has("delete 0"));
    EXPECT_NE(WaitPing(2).find("&failover=true&"), std::string::npos);
    // Another 15000 ms gives the third report, so the keep-alive survives the failover.
    AdvanceMs(15000);
    ASSERT_TRUE(Pump([&] { return m_sink.reports.size() >= 3; }, 5000));

    m_facade->OnLeave();
    // After OnLeave, even 30000 ms (two periods) adds no report.
    AdvanceMs(30000);
    Settle();
    EXPECT_EQ(m_sink.reports.size(), 3u);
}

TEST_F(LivePlayerWrapperTest, RefusedRtmpJoinFallsBackWithFailoverOnlyAfterASuccess) {
    NewFacade();
    // "fb" gets the default answer, so the first player is RTMP.
    ASSERT_EQ(JoinConf("fb"), 0);
    CRecordingPlayer* rtmp = WaitJoinedPlayer(1);
    ASSERT_NE(rtmp, nullptr);
    rtmp->ReportJoin(RET_JOIN_REFUSED);
    // A refusal before any successful join is not passed to the sink; the facade pings again
    // instead.
    EXPECT_TRUE(m_sink.events.size() == 2u) << m_sink.Joined(); // OnUseCdn, OnPlayerType: no OnJoin
    EXPECT_NE(WaitPing(2).find("&failover=false&"), std::string::npos);
    CRecordingPlayer* ws = WaitJoinedPlayer(2);
    ASSERT_NE(ws, nullptr);
    // The retry uses a WebSocket player, and its Join call shows 1 where the RTMP join showed 0.
    EXPECT_EQ(ws->m_type, PLAY_TYPE_WEBSOCKET);
    EXPECT_EQ(m_players.calls.back(), "Join fb Conf+Name 1 0 0");
    // Code 8 from a player that is not the RTMP one reaches the sink.
    ws->ReportJoin(RET_JOIN_REFUSED);
    EXPECT_EQ(m_sink.events.back(), "OnJoin 8 ");

    m_facade.reset();
    m_sink.events.clear();
    // A new baseline, but calls are not cleared, so the join count continues at 3.
    m_seenPings = ReadPings().size();
    NewFacade();
    ASSERT_EQ(JoinConf("fb2"), 0);
    CRecordingPlayer* first = WaitJoinedPlayer(3);
    ASSERT_NE(first, nullptr);
    first->ReportJoin(RET_JOIN_OK);
    // Once a join has succeeded, the same refusal means failover=true instead of a fresh ping.
    first->ReportJoin(RET_JOIN_REFUSED); // the RTMP player lost its server for good
    EXPECT_NE(WaitPing(2).find("&failover=true&"), std::string::npos);
}

TEST_F(LivePlayerWrapperTest, DataCentreChoiceFailsOverOnlyOnAChange) {
    NewFacade();
    EXPECT_EQ(m_facade->SetIdcId("auto"), 0);
    ASSERT_EQ(JoinConf("ok"), 0);
    // Before the join, "auto" is sent literally as the idc.
    EXPECT_NE(WaitPing(1).find("&idc=auto&"), std::string::npos);
    ASSERT_NE(WaitJoinedPlayer(1), nullptr);
    EXPECT_EQ(m_facade->GetIdcId(), "idc7");

    // SetIdcId with the idc already in use sends no ping, as PingCount stays 1.
    EXPECT_EQ(m_facade->SetIdcId("idc7"), 0); // the current one: nothing happens
    Settle();
    EXPECT_EQ(PingCount(), 1u);

    // During a session, "auto" sends an empty idc with failover=true.
    EXPECT_EQ(m_facade->SetIdcId("auto"), 0); // during a session: automatic choice, failover
    EXPECT_NE(WaitPing(2).find("&failover=true&public=true&idc=&"), std::string::npos);
    ASSERT_NE(WaitJoinedPlayer(2), nullptr);

    m_facade->ResetIdcId(); // always fails over, keeping the data centre
    EXPECT_NE(WaitPing(3).find("&idc=idc7&"), std::string::npos);
    ASSERT_NE(WaitJoinedPlayer(3), nullptr);
    // Clearing sends an empty idc. Together with "auto" and ResetIdcId, this makes three
    // failovers, each with one OnReconnecting.
    m_facade->ClearIdcId();
    EXPECT_NE(WaitPing(4).find("&idc=&"), std::string::npos);
    EXPECT_EQ(std::count(m_sink.events.begin(), m_sink.events.end(), "OnReconnecting"), 3);
}

TEST_F(LivePlayerWrapperTest, SwitchRateMovesToHlsAndThenAsksTheHlsPlayer) {
    NewFacade();
    // Without a player the call fails and the requested rate is not stored.
    EXPECT_EQ(m_facade->SwitchRate(IRtmpPlayer::RATE_LOW_VIDEO), RV_ERROR_FAILURE); // no player, rate kept
    ASSERT_EQ(JoinConf("rate"), 0);
    CRecordingPlayer* rtmp = WaitJoinedPlayer(1);
    ASSERT_NE(rtmp, nullptr);
    // Switching rate on the RTMP player succeeds at once and moves to HLS through a failover ping,
    // without an OnReconnecting event.
    EXPECT_EQ(m_facade->SwitchRate(IRtmpPlayer::RATE_AUDIO_ONLY), 0);
    EXPECT_NE(WaitPing(2).find("&failover=true&"), std::string::npos);
    CRecordingPlayer* hls = WaitJoinedPlayer(2);
    ASSERT_NE(hls, nullptr);
    EXPECT_EQ(hls->m_type, PLAY_TYPE_HLS);
    // The new HLS player receives the rate that was asked for.
    EXPECT_EQ(hls->m_params.rate, IRtmpPlayer::RATE_AUDIO_ONLY);
    EXPECT_EQ(std::count(m_sink.events.begin(), m_sink.events.end(), "OnReconnecting"), 0);
    // With an HLS player in place, SwitchRate is forwarded and the player's result is returned
    // unchanged.
    m_players.commandResult = 7;
    EXPECT_EQ(m_facade->SwitchRate(IRtmpPlayer::RATE_NORMAL), 7);
    EXPECT_EQ(m_players.calls.back(), "SwitchRate 0");
}

TEST_F(LivePlayerWrapperTest, ClosedAudioIsRememberedAndAppliedToEveryJoinedPlayer) {
    NewFacade();
    // Fails without a player, but the closed state is still kept.
    EXPECT_EQ(m_facade->CloseAudio(1), RV_ERROR_FAILURE);
    ASSERT_EQ(JoinConf("audio"), 0);
    CRecordingPlayer* first = WaitJoinedPlayer(1);
    ASSERT_NE(first, nullptr);
    // Not applied at player creation; it is applied only after the player reports a successful
    // join.
    EXPECT_FALSE(m_players.Has("CloseAudio 1"));
    first->ReportJoin(RET_JOIN_OK);
    EXPECT_EQ(m_players.calls.back(), "CloseAudio 1");
    // Clearing restarts WaitJoinedPlayer's join count, hence WaitJoinedPlayer(1) for the second
    // player.
    m_players.calls.clear();
    first->ReportReconnecting();
    CRecordingPlayer* second = WaitJoinedPlayer(1);
    ASSERT_NE(second, nullptr);
    second->ReportJoin(RET_JOIN_OK);
    EXPECT_EQ(m_players.calls.back(), "CloseAudio 1");
    EXPECT_EQ(m_sink.events.back(), "OnJoin 6 ");
}

TEST_F(LivePlayerWrapperTest, DoubleTeacherJoinPingsTheCurrentClassAndSwitches) {
    // Status 1 makes the ping carry the main class, and status 2 the sub class; the player always
    // receives both classes.
    for (DWORD status : {1u, 2u}) {
        SCOPED_TRACE(status);
        m_seenPings = ReadPings().size();
        m_players.calls.clear();
        m_sink.events.clear();
        NewFacade();
        DoubleTeacherStatus dt;
        dt.status = status;
        ASSERT_EQ(m_facade->DTJoin(&m_sink, SERVICE_WEBCAST, "main1", "Main Class", "sub1", "Sub Class", dt,
                                   "g1", "Group", "data", FALSE, IRtmpPlayer::RATE_NORMAL, FALSE),
                  0);
        std::string ping = WaitPing(1);
        EXPECT_NE(ping.find(status == 1 ? "&confid=main1&" : "&confid=sub1&"), std::string::npos) << ping;
        EXPECT_NE(ping.find(status == 1 ? "&confname=Main+Class&" : "&confname=Sub+Class&"),
                  std::string::npos);
        ASSERT_NE(WaitJoinedPlayer(1), nullptr);
        EXPECT_EQ(m_players.calls.back(),
                  "DTJoin main1 Main+Class sub1 Sub+Class " + std::to_string(status) + " g1 Group");
        if (status == 1) {
            // Switching to 2 is reported as OnLiveDemand 0, and the next failover pings sub1.
            m_facade->DTSwitchConference(2);
            EXPECT_EQ(m_sink.events.back(), "OnLiveDemand 0");
            m_facade->ResetIdcId();
            EXPECT_NE(WaitPing(2).find("&confid=sub1&"), std::string::npos);
        }
        m_facade.reset();
    }
    NewFacade();
    // A null sink with empty classes is refused.
    EXPECT_EQ(m_facade->DTJoin(nullptr, SERVICE_WEBCAST, "", "", "", "", DoubleTeacherStatus{}, "", "", "",
                               FALSE, IRtmpPlayer::RATE_NORMAL, FALSE),
              RV_ERROR_FAILURE);
}

// A facade that joined a double-teacher class and left joins a plain session
// with Join: the classes of the earlier join are not handed to the player.
TEST_F(LivePlayerWrapperTest, PlainJoinAfterDoubleTeacherClassJoinsPlainly) {
    NewFacade();
    DoubleTeacherStatus dt;
    dt.status = 1;
    ASSERT_EQ(m_facade->DTJoin(&m_sink, SERVICE_WEBCAST, "main1", "Main", "sub1", "Sub", dt, "g1", "Group",
                               "", FALSE, IRtmpPlayer::RATE_NORMAL, FALSE),
              0);
    ASSERT_NE(WaitJoinedPlayer(1), nullptr);
    // Leave returns the facade to a state in which Join is accepted again.
    EXPECT_EQ(m_facade->Leave(0), 0);
    m_players.calls.clear();
    ASSERT_EQ(
        m_facade->Join(&m_sink, SERVICE_WEBCAST, "conf2", "Two", "", FALSE, IRtmpPlayer::RATE_NORMAL, FALSE),
        0);
    ASSERT_NE(WaitJoinedPlayer(1), nullptr);
    EXPECT_FALSE(m_players.Has("DTJoin main1 Main sub1 Sub 1 g1 Group")) << m_players.Joined();
    EXPECT_TRUE(m_players.Has("Join conf2 Two 0 0 0")) << m_players.Joined();
}

TEST_F(LivePlayerWrapperTest, JoinRefusalsAndLateReportsAfterLeave) {
    NewFacade();
    // An empty confid is refused before any ping.
    EXPECT_EQ(JoinConf(""), RV_ERROR_FAILURE);
    EXPECT_EQ(m_facade->Join(nullptr, SERVICE_WEBCAST, "c", "n", "", FALSE, IRtmpPlayer::RATE_NORMAL, FALSE),
              RV_ERROR_FAILURE);
    ASSERT_EQ(JoinConf("late"), 0);
    // The refused second join sends no ping, as PingCount stays 1 below.
    EXPECT_EQ(JoinConf("late"), RV_ERROR_INVALID_STATE); // a second join before Leave changes nothing
    CRecordingPlayer* player = WaitJoinedPlayer(1);
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(PingCount(), 1u);
    EXPECT_EQ(m_facade->Leave(0), 0);
    size_t events = m_sink.events.size();
    // After Leave, join results, refusals and reconnects from the old player produce no events,
    // reports or pings.
    player->ReportJoin(RET_JOIN_OK);
    player->ReportJoin(RET_JOIN_REFUSED);
    player->ReportReconnecting();
    Settle();
    EXPECT_EQ(m_sink.events.size(), events);
    EXPECT_TRUE(m_sink.reports.empty());
    EXPECT_EQ(PingCount(), 1u);

    // A facade built with an empty balancer address refuses Join with RV_ERROR_INVALID_ARG.
    CLivePlayerWrapper empty(1, 2, "n", "", VIDEO_RAW_RGB24, AUDIO_16K_MONO, FALSE, m_cacheDir, "", FALSE,
                             FALSE, 0, TRUE);
    EXPECT_EQ(empty.Join(&m_sink, SERVICE_WEBCAST, "c", "n", "", FALSE, IRtmpPlayer::RATE_NORMAL, FALSE),
              RV_ERROR_INVALID_ARG);
}

TEST_F(LivePlayerWrapperTest, MissingPlayerOrFailedPlayerJoinEndsTheJoinWithCode10) {
    // Removes the factory for PLAY_TYPE_RTMP, so creating the player fails and the facade writes
    // the message checked below to stderr.
    RegisterLivePlayer(PLAY_TYPE_RTMP, nullptr);
    NewFacade();
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(JoinConf("ok"), 0);
    ASSERT_TRUE(WaitSinkEvent("OnJoin"));
    std::string log = ::testing::internal::GetCapturedStderr();
    // Code 10 carries the data centre of the answer, idc7.
    EXPECT_EQ(m_sink.Joined(), "OnUseCdn 0 |OnPlayerType 0|OnJoin 10 idc7");
    EXPECT_NE(log.find("no CRtmpPlayer in this build"), std::string::npos);
    // With no player, commands fail.
    EXPECT_EQ(m_facade->ChatToAll("a", "", "", "", ""), RV_ERROR_FAILURE);

    // Restores the factory; a player's Join returning 5 also ends the join with 10 after the
    // player is left.
    RegisterRecordingPlayers();
    m_sink.events.clear();
    m_players.joinResult = 5;
    NewFacade();
    ASSERT_EQ(JoinConf("ok"), 0);
    ASSERT_TRUE(WaitSinkEvent("OnJoin"));
    EXPECT_EQ(m_sink.Joined(), "OnUseCdn 0 |OnPlayerType 0|OnJoin 10 idc7");
    EXPECT_TRUE(m_players.Has("Leave 0"));
}

TEST_F(LivePlayerWrapperTest, CommandsCleanTextsReportAndForwardTheResult) {
    NewFacade();
    // Before any join, IsPause returns 17.
    EXPECT_EQ(m_facade->IsPause(), 17);
    EXPECT_EQ(m_facade->Pause(), RV_ERROR_FAILURE);
    ASSERT_EQ(JoinConf("cmd"), 0);
    ASSERT_NE(WaitJoinedPlayer(1), nullptr);
    // In chat, chatTo and question texts this byte sequence becomes "[Emoji]", while the
    // three-byte sequence given to Chat below passes unchanged.
    const std::string pair = "\xED\xA0\xBD\xED\xB8\x80";
    EXPECT_EQ(m_facade->ChatToAll("hi" + pair, "r" + pair, "m1", "", ""), 0);
    EXPECT_EQ(m_players.calls.back(), "ChatToAll hi[Emoji],r[Emoji],m1");
    EXPECT_EQ(m_facade->Chat("x\xED\x95\x9C", "", "m2", 9, "", ""), 0);
    EXPECT_EQ(m_players.calls.back(), "Chat x\xED\x95\x9C,,m2,9");
    EXPECT_EQ(m_facade->Question("q", "why" + pair), 0);
    EXPECT_EQ(m_players.calls.back(), "Question why[Emoji]");
    EXPECT_EQ(m_facade->VoteSubmit("<v/>"), 0);
    // Each of the four commands adds one report, in call order: ChatToAll gives submitChat, Chat
    // gives submitChatTo.
    ASSERT_EQ(m_sink.reports.size(), 4u);
    const char* types[] = {"submitChat", "submitChatTo", "submitQuestion", "submitVote"};
    for (int i = 0; i < 4; ++i)
        EXPECT_NE(m_sink.reports[i].find(std::string("{\"type\": \"") + types[i] + "\""), std::string::npos);

    // Pause and Resume return the player's result as it is.
    m_players.pauseResult = 7;
    EXPECT_EQ(m_facade->Pause(), 7);
    EXPECT_EQ(m_facade->Resume(), 7);
    EXPECT_EQ(m_facade->IsPause(), FALSE);

    // Unlike chat texts, a new user name keeps the sequence, though the constructor replaces it.
    EXPECT_EQ(m_facade->ChangeUserName("new" + pair), 0);
    EXPECT_EQ(m_facade->GetUserName(), "new" + pair); // kept as given
    m_players.commandResult = 3;
    // A failing player command leaves the stored name unchanged.
    EXPECT_EQ(m_facade->ChangeUserName("other"), 3);
    EXPECT_EQ(m_facade->GetUserName(), "new" + pair);
    // The CDN line is stored only when the player accepts it.
    EXPECT_EQ(m_facade->SetCdnLine("cdn2"), 3);
    EXPECT_EQ(m_facade->GetCdnLine(), "");
    m_players.commandResult = 0;
    EXPECT_EQ(m_facade->SetCdnLine("cdn2"), 0);
    EXPECT_EQ(m_facade->GetCdnLine(), "cdn2");
}

TEST_F(LivePlayerWrapperTest, NameRuleAndNoReportWithoutAddress) {
    m_facade = std::make_unique<CLivePlayerWrapper>(1, 2,
                                                    "a\xED\xA0\xBD\xED\xB8\x80"
                                                    "b",
                                                    s_nginx->Url(""), VIDEO_RAW_RGB24, AUDIO_16K_MONO, FALSE,
                                                    m_cacheDir, "", FALSE, FALSE, 0, TRUE);
    // In a name given to the constructor, the six bytes become '*'.
    EXPECT_EQ(m_facade->GetUserName(), "a*b");
    ASSERT_EQ(JoinConf("noreport"), 0);
    CRecordingPlayer* player = WaitJoinedPlayer(1);
    ASSERT_NE(player, nullptr);
    // An empty track id makes the facade generate one.
    player->ReportJoin(RET_JOIN_OK, "");
    EXPECT_EQ(m_facade->GetTrackId().size(), 9u); // the 13-digit millisecond time without its first four
    AdvanceMs(15000);
    Settle();
    // With an empty report address, neither userJoin nor keepAlive is reported.
    EXPECT_TRUE(m_sink.reports.empty());
}

} // namespace live_player_wrapper_test

namespace live_player_wrapper_test {

TEST_F(LivePlayerWrapperTest, PlayersGetThePortConfigurationAndDelayedDestroyDeletesAfterTwoSeconds) {
    NewFacade();
    // Ports packed as 9443 in the high 16 bits and 8080 in the low: 9443 × 65536 + 8080 =
    // 618864528, handed to the player unchanged.
    m_facade->m_portConfig = (9443u << 16) | 8080u;
    ASSERT_EQ(JoinConf("ports"), 0);
    CRecordingPlayer* player = WaitJoinedPlayer(1);
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->m_portConfig, (9443u << 16) | 8080u);

    // The facade is released because DestroySelfDelay deletes it itself; TearDown's reset then has
    // nothing to delete.
    CLivePlayerWrapper* facade = m_facade.release();
    facade->DestroySelfDelay();
    EXPECT_TRUE(m_players.Has("Leave 0"));
    // The player is left at once but deleted only after 2000 ms: not at 1999 ms, and by 2001 ms.
    AdvanceMs(1999);
    Settle();
    EXPECT_FALSE(m_players.Has("delete 0"));
    AdvanceMs(2);
    EXPECT_TRUE(Pump([&] { return m_players.Has("delete 0"); }, 5000));
}

} // namespace live_player_wrapper_test
