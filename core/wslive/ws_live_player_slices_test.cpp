// The WebSocket live player's slices against nginx: announcements fetched
// once each and in order (long announcements, pause and resume included),
// failed and refused downloads skipped, a size mismatch played, the paused
// trim keeping the running download, the slice prefix, and the CDN line
// switch's rate test with a throttled location.
#include <fstream>
#include <map>

#include "core/base/result_codes.h"
#include "core/base/util/setup_config.h"
#include "core/http/tls/tls_transport.h"
#include "core/live/common/media/live_segment_rate.h"
#include "core/wslive/ws_live_test_util.h"
#include "testing/nginx_peer.h"

namespace ws_live_player_slices_test {

class WsLiveSlicesTest : public wstest::WsPlayerFixture {
protected:
    void TearDown() override {
        m_player.reset();
        m_nginx.reset();
        wstest::WsPlayerFixture::TearDown();
    }
    void StartNginx() {
        m_nginx = std::make_unique<qvtest::NginxPeer>();
        ASSERT_TRUE(
            m_nginx->Start("access_log " + m_nginx->Dir() +
                           "/access.log;"
                           " location /slow/ { limit_rate 8k; } location /slower/ { limit_rate 2k; }"));
        const std::string url = m_nginx->Url("");
        m_port = static_cast<DWORD>(std::stoi(url.substr(url.rfind(':') + 1)));
        const std::string www = m_nginx->Root();
        ASSERT_TRUE(qvmediatest::Shell("mkdir -p '" + www + "/live/abc' '" + www + "/slow/live/abc' '" + www +
                                       "/top/live/abc' '" + www + "/slower/top/live/abc'"));
    }
    // A slice file under the served folder: a copy of one of ffmpeg's.
    size_t Put(const std::string& name, const std::string& from = "s0.flv",
               const std::string& folder = "/live/abc/") {
        const std::string body = wstest::Slice(from);
        qvmediatest::WriteFile(m_nginx->Root() + folder + name, body);
        return body.size();
    }
    // A player fetching from nginx directly (the HTTP port in the low half).
    CHttpPlayer& Player() {
        CHttpPlayer& p = MakePlayer(m_port);
        p.SetStreamUrlForTest("/live/abc/s.flv");
        EXPECT_EQ(0, p.SpliceUrlPrefix());
        return p;
    }
    // Slice paths nginx served, in order.
    std::vector<std::string> Fetched() const {
        std::vector<std::string> out;
        std::ifstream log(m_nginx->Dir() + "/access.log");
        for (std::string line; std::getline(log, line);) {
            const size_t get = line.find("\"GET ");
            if (get != std::string::npos)
                out.push_back(line.substr(get + 5, line.find(' ', get + 5) - get - 5));
        }
        return out;
    }
    size_t Ends() {
        return m_sink.With([](auto& s) { return s.sliceEnds.size(); });
    }
    bool Idle(CHttpPlayer& p) { return p.DownloadListForTest().empty() && !p.SliceRunningForTest(); }

    std::unique_ptr<qvtest::NginxPeer> m_nginx;
    DWORD m_port = 0;
};

TEST_F(WsLiveSlicesTest, PrefixFromTheCdnBaseOrTheConnectServer) {
    struct Case {
        const char* name;
        const char* line;
        const char* cdn1;
        const char* cdn2;
        DWORD portWord;
        const char* prefix;
    };
    const Case cases[] = {
        {"CDN base with a slash", "cdn1", "http://cdn.example/", "", 0,
         "http://cdn.example/top.example/live/abc/"},
        {"second CDN base gets one", "cdn2", "http://one/", "http://two", 0,
         "http://two/top.example/live/abc/"},
        {"direct with the HTTP port", "", "", "", (9000u << 16) | 8080, "http://10.0.0.5:8080/live/abc/"},
        {"direct without a port", "", "", "", 9000u << 16, "http://10.0.0.5/live/abc/"},
        // The HTTP client verifies TLS: an https base is kept as it is.
        {"https kept", "cdn1", "https://cdn.example:443/", "", 0,
         "https://cdn.example:443/top.example/live/abc/"},
        {"scheme-relative base", "cdn1", "//cdn.example/", "", 0, "http://cdn.example/top.example/live/abc/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CHttpPlayer& p = MakePlayer(c.portWord);
        UserStatus status;
        p.RegisterWrapper(&m_host, "10.0.0.5", "top.example:1935", FALSE, status);
        if (*c.cdn1 || *c.cdn2)
            p.SetCdnInfo(c.line, c.cdn1, c.cdn2);
        p.SetStreamUrlForTest("/live/abc/s.flv");
        ASSERT_EQ(0, p.SpliceUrlPrefix());
        EXPECT_EQ(c.prefix, p.UrlPrefixForTest());
        // A stream URL without '/' leaves the prefix, and a line switch to it
        // is refused with the old line kept.
        p.SetStreamUrlForTest("s.flv");
        EXPECT_EQ(RV_ERROR_FAILURE, p.SpliceUrlPrefix());
        EXPECT_EQ(RV_ERROR_FAILURE, p.SetCdnLine("cdn2"));
        EXPECT_EQ(c.prefix, p.UrlPrefixForTest());
    }
}

TEST_F(WsLiveSlicesTest, RateTestOfTheLineSwitch) {
    struct Case {
        DWORD elapsed, received, total, duration;
        bool keep;
    };
    const Case cases[] = {
        {1500, 5000, 20000, 4000, true},   // not measured under 2001 ms
        {3000, 6000, 20000, 4000, false},  // rate 0.4
        {3000, 15000, 20000, 4000, true},  // rate 1.0
        {1500, 100, 20000, 4000, false},   // 100 bytes or less
        {4001, 19000, 20000, 4000, false}, // longer than the slice
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.keep, LiveSegmentRateTest(c.elapsed, c.received, c.total, c.duration).keep)
            << c.elapsed << " " << c.received;
    EXPECT_FLOAT_EQ(0.4f, LiveSegmentRateTest(3000, 6000, 20000, 4000).rate);
}

TEST_F(WsLiveSlicesTest, EverySliceIsFetchedOnceAndInOrder) {
    StartNginx();
    std::vector<std::string> first;
    for (int i = 0; i < 30; ++i) {
        const std::string name = "n" + std::to_string(i) + ".flv";
        first.push_back(name + ":1000:" + std::to_string(Put(name, "s" + std::to_string(i % 4) + ".flv")));
    }
    CHttpPlayer& p = Player();
    wstest::Feed(p, wstest::RecordFiles(first));
    ASSERT_TRUE(Pump([&] { return Ends() == 30; }, 20000));
    // The same 30 again, then a window moved by two: only the two new ones.
    wstest::Feed(p, wstest::RecordFiles(first));
    std::vector<std::string> moved(first.begin() + 2, first.end());
    for (int i = 30; i < 32; ++i)
        moved.push_back("n" + std::to_string(i) +
                        ".flv:1000:" + std::to_string(Put("n" + std::to_string(i) + ".flv")));
    wstest::Feed(p, wstest::RecordFiles(moved));
    ASSERT_TRUE(Pump([&] { return Ends() == 32 && Idle(p); }, 10000));

    // Paused: announcements keep coming, only the two newest are fetched
    // after the resume; a resume that finds everything fetched fetches
    // nothing again.
    EXPECT_EQ(0, p.Pause());
    std::vector<std::string> later;
    for (int i = 32; i < 37; ++i) {
        const std::string name = "n" + std::to_string(i) + ".flv";
        later.push_back(name + ":1000:" + std::to_string(Put(name)));
        wstest::Feed(p, wstest::RecordFiles({later.back()}));
    }
    EXPECT_EQ(2u, p.DownloadListForTest().size());
    EXPECT_EQ(0, p.Resume());
    ASSERT_TRUE(Pump([&] { return Ends() == 34 && Idle(p); }, 10000));
    EXPECT_EQ(0, p.Pause());
    EXPECT_EQ(0, p.Resume());
    Pump([] { return false; }, 300);
    EXPECT_EQ(34u, Ends());
    wstest::Feed(p, wstest::RecordFiles(later));
    Pump([] { return false; }, 300);

    std::vector<std::string> expected;
    for (int i = 0; i < 32; ++i)
        expected.push_back("/live/abc/n" + std::to_string(i) + ".flv");
    expected.push_back("/live/abc/n35.flv");
    expected.push_back("/live/abc/n36.flv");
    EXPECT_EQ(expected, Fetched());
    EXPECT_EQ(34u, p.PlayListForTest().size());
}

TEST_F(WsLiveSlicesTest, FailedRefusedAndMismatchedSlices) {
    StartNginx();
    const size_t a = Put("a.flv");
    const size_t c = Put("c.flv");
    CHttpPlayer& p = Player();
    // "b.flv" is not there; "a.flv" announces a wrong size and is played anyway.
    wstest::Feed(p, wstest::RecordFiles({"a.flv:1000:" + std::to_string(a + 1), "b.flv:1000:10",
                                         "c.flv:1000:" + std::to_string(c) + ":pause"}));
    ASSERT_TRUE(Pump([&] { return Idle(p) && Ends() == 2; }, 15000));
    m_sink.With([&](auto& s) {
        EXPECT_EQ((std::vector<std::string>{"a.flv", "b.flv", "c.flv"}), s.sliceStarts);
        EXPECT_EQ((std::vector<std::string>{"a.flv:" + std::to_string(a), "c.flv:" + std::to_string(c)}),
                  s.sliceEnds);
        return 0;
    });
    ASSERT_EQ(2u, p.PlayListForTest().size());
    EXPECT_EQ("a.flv", p.PlayListForTest().front().name);
    EXPECT_FALSE(p.PlayListForTest().front().pause);
    EXPECT_TRUE(p.PlayListForTest().back().pause);

    // A line whose addresses the request refuses at once: the slice is
    // dropped without a start, and the next announcement on a good line is
    // fetched.
    p.SetCdnInfo("cdn1", "gopher://nowhere/", "http://127.0.0.1:" + std::to_string(m_port) + "/");
    ASSERT_EQ(0, p.SetCdnLine("cdn1"));
    wstest::Feed(p, wstest::RecordFiles({"r1.flv:1000:10", "r2.flv:1000:10"}));
    EXPECT_TRUE(Idle(p));
    ASSERT_EQ(0, p.SetCdnLine("cdn2"));
    Put("d.flv", "s1.flv", "/top/live/abc/");
    wstest::Feed(p, wstest::RecordFiles({"d.flv:1000:0"}));
    ASSERT_TRUE(Pump([&] { return Idle(p) && Ends() == 3; }, 10000));
    m_sink.With([&](auto& s) {
        EXPECT_EQ(4u, s.sliceStarts.size()) << "no start for a refused request";
        return 0;
    });
}

// An https base is fetched over TLS, verified against the configured CA.
TEST_F(WsLiveSlicesTest, HttpsSliceAgainstNginxsTlsServer) {
    qvtest::TestCertificates certs;
    ASSERT_TRUE(qvtest::MakeTestCertificates(m_dir, certs));
    m_nginx = std::make_unique<qvtest::NginxPeer>();
    ASSERT_TRUE(m_nginx->Start("access_log " + m_nginx->Dir() + "/access.log;", &certs));
    ASSERT_TRUE(qvmediatest::Shell("mkdir -p '" + m_nginx->Root() + "/top/live/abc'"));
    const size_t size = Put("a.flv", "s0.flv", "/top/live/abc/");
    const std::string home = m_dir + "/home";
    ASSERT_TRUE(qvmediatest::Shell("mkdir -p '" + home + "/conf'"));
    std::ofstream(home + "/conf/setup.cfg")
        << "[" TLS_CONFIG_SECTION "]\n" TLS_CONFIG_CA_FILE "=" << certs.caPem << "\n";
    setenv("QV_TEST_WS_TLS_HOME", home.c_str(), 1);
    CConfigReader::SetHomeEvn("QV_TEST_WS_TLS_HOME");

    CHttpPlayer& p = MakePlayer(0);
    UserStatus status;
    p.RegisterWrapper(&m_host, "127.0.0.1", "top:1", FALSE, status);
    p.SetCdnInfo("cdn1", m_nginx->TlsUrl("/"), "");
    p.SetStreamUrlForTest("/live/abc/s.flv");
    ASSERT_EQ(0, p.SpliceUrlPrefix());
    EXPECT_EQ(0u, p.UrlPrefixForTest().rfind("https://", 0));
    wstest::Feed(p, wstest::RecordFiles({"a.flv:1000:" + std::to_string(size)}));
    const bool done = Pump([&] { return Idle(p); }, 10000);

    CConfigReader::SetHomeEvn("QV_RUN_HOME");
    unsetenv("QV_TEST_WS_TLS_HOME");
    ASSERT_TRUE(done);
    m_sink.With([&](auto& s) {
        EXPECT_EQ(std::vector<std::string>{"a.flv:" + std::to_string(size)}, s.sliceEnds);
        return 0;
    });
}

TEST_F(WsLiveSlicesTest, PausedTrimKeepsTheRunningDownload) {
    StartNginx();
    Put("a.flv", "s0.flv", "/slow/live/abc/");
    for (const char* name : {"b.flv", "c.flv", "d.flv", "e.flv"})
        Put(name, "s1.flv", "/slow/live/abc/");
    CHttpPlayer& p = MakePlayer(m_port);
    p.SetStreamUrlForTest("/slow/live/abc/s.flv");
    ASSERT_EQ(0, p.SpliceUrlPrefix());
    wstest::Feed(p, wstest::RecordFiles({"a.flv:1000:0"}));
    ASSERT_TRUE(p.SliceRunningForTest());
    EXPECT_EQ(0, p.Pause());
    wstest::Feed(p, wstest::RecordFiles({"b.flv:1000:0", "c.flv:1000:0", "d.flv:1000:0", "e.flv:1000:0"}));
    ASSERT_EQ(2u, p.DownloadListForTest().size());
    EXPECT_EQ("a.flv", p.DownloadListForTest().front().name);
    EXPECT_EQ("e.flv", p.DownloadListForTest().back().name);
    ASSERT_TRUE(Pump([&] { return Ends() == 1; }, 30000));
    EXPECT_EQ(0, p.Resume());
    ASSERT_TRUE(Pump([&] { return Ends() == 2; }, 30000));
    m_sink.With([&](auto& s) {
        ASSERT_EQ(2u, s.sliceEnds.size());
        EXPECT_EQ("a.flv:" + std::to_string(wstest::Slice("s0.flv").size()), s.sliceEnds[0]);
        EXPECT_EQ("e.flv:" + std::to_string(wstest::Slice("s1.flv").size()), s.sliceEnds[1]);
    });
}

// The HTTP client hands a body over whole, so during a download nothing has
// been received yet as far as the rate test can see: a switch restarts the
// running download from the new line (the rate rows are above).
TEST_F(WsLiveSlicesTest, LineSwitchRestartsARunningDownloadFromTheNewLine) {
    StartNginx();
    Put("a.flv", "s0.flv", "/slower/top/live/abc/");
    Put("a.flv", "s0.flv", "/top/live/abc/");
    Put("b.flv", "s1.flv", "/top/live/abc/");
    const std::string base = "http://127.0.0.1:" + std::to_string(m_port);
    CHttpPlayer& p = MakePlayer(0);
    UserStatus status;
    p.RegisterWrapper(&m_host, "127.0.0.1", "top:1", FALSE, status);
    p.SetCdnInfo("cdn1", base + "/slower/", base + "/");
    p.SetStreamUrlForTest("/live/abc/s.flv");
    ASSERT_EQ(0, p.SpliceUrlPrefix());
    wstest::Feed(p, wstest::RecordFiles({"a.flv:4000:0", "b.flv:4000:0"}));
    ASSERT_TRUE(p.SliceRunningForTest());
    Pump([] { return false; }, 300);
    ASSERT_EQ(0, p.SetCdnLine("cdn2"));
    EXPECT_EQ(base + "/top/live/abc/a.flv", p.DownloadListForTest().front().url);
    EXPECT_EQ(base + "/top/live/abc/b.flv", p.DownloadListForTest().back().url);
    ASSERT_TRUE(Pump([&] { return Ends() == 2; }, 10000));
    m_sink.With([](auto& s) {
        EXPECT_EQ((std::vector<std::string>{"a.flv", "a.flv", "b.flv"}), s.sliceStarts);
        EXPECT_EQ(2u, s.sliceEnds.size()) << "the abandoned request's end matches nothing";
        return 0;
    });
    const std::vector<std::string> fetched = Fetched();
    EXPECT_NE(fetched.end(), std::find(fetched.begin(), fetched.end(), "/top/live/abc/a.flv"));
    EXPECT_EQ("/top/live/abc/b.flv", fetched.back());
}

} // namespace ws_live_player_slices_test
