// The HLS live viewer's document pages against nginx, the page base being
// the playing stream's folder: pages shown with their slide XML and the
// document switches by document id, the 0.1 s wait before the next queued
// page (injected clock), the presenter's A, B, A, "anno.xml" once per join
// and never after a double-teacher join, the page PNG and its cache, and
// names that are no plain file name.
#include <sys/stat.h>

#include <fstream>

#include "core/base/result_codes.h"
#include "core/hls/hls_live_test_util.h"
#include "testing/nginx_peer.h"

namespace hls_live_player_pages_test {

class HlsLivePagesTest : public hlstest::HlsChannelFixture {
protected:
    void SetUp() override {
        hlstest::HlsChannelFixture::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(m_nginx.Start("access_log " + m_nginx.Dir() + "/access.log;"));
        ASSERT_TRUE(qvmediatest::Shell("mkdir -p '" + m_nginx.Root() + "/live'"));
        const std::string url = m_nginx.Url("");
        m_nginxPort = std::stoi(url.substr(url.rfind(':') + 1));
        StartServer();
    }
    void Serve(const std::string& name, const std::string& body) {
        std::ofstream(m_nginx.Root() + "/live/" + name, std::ios::binary) << body;
    }
    // Joined over the command server, pages and playlists from nginx.
    CHlsLivePlayer& Joined(bool doubleTeacher = false) {
        m_host.calls.clear();
        CHlsLivePlayer& p =
            MakePlayer((static_cast<DWORD>(m_wsPort) << 16) | static_cast<DWORD>(m_nginxPort));
        if (doubleTeacher) {
            DoubleTeacherStatus status;
            status.status = 1;
            EXPECT_EQ(0, p.DTJoin(&m_sink, SERVICE_WEBCAST, "12345", "", "999", "", status, "", "", "", FALSE,
                                  IRtmpPlayer::RATE_NORMAL, FALSE));
        } else {
            EXPECT_EQ(
                0, p.Join(&m_sink, SERVICE_WEBCAST, "12345", "", "", FALSE, IRtmpPlayer::RATE_NORMAL, FALSE));
        }
        EXPECT_TRUE(HostHas("OnJoin 6 4000000001"));
        return p;
    }
    void Document(CHlsLivePlayer& p, const std::string& hls, const std::string& slide = "") {
        p.HandleContentForTest("<module name=\"document\"><page hls=\"" + hls +
                                   "\" width=\"800\" height=\"600\">" + slide + "</page></module>",
                               900);
    }
    // How often nginx was asked for a path under /live/.
    size_t Asked(const std::string& name) const {
        size_t n = 0;
        std::ifstream log(m_nginx.Dir() + "/access.log");
        for (std::string line; std::getline(log, line);)
            n += line.find("GET /live/" + name + " ") != std::string::npos;
        return n;
    }
    std::vector<std::string> Pages() { return m_sink.Only({"OnPage", "OnDocSwitch"}); }
    std::string Cache() { return m_player->CacheDirForTest(); }

    qvtest::NginxPeer m_nginx;
    int m_nginxPort = 0;
};

TEST_F(HlsLivePagesTest, PagesShowWithSlideXmlAndDocumentSwitches) {
    for (const char* name : {"12_3.swf", "12_4.swf", "13_1.swf", "plain.swf"})
        Serve(name, std::string("page ") + name + std::string(3000, 'p'));
    CHlsLivePlayer& p = Joined();
    Document(p, "12_3.swf", "<slide n=\"1\"><step/></slide>");
    ASSERT_TRUE(Pump([&] { return Pages().size() == 2; }));
    Document(p, "12_3.swf"); // on display: nothing
    Document(p, "12_4.png");
    ASSERT_TRUE(Pump([&] { return Pages().size() == 3; }));
    Document(p, "13_1.swf");
    ASSERT_TRUE(Pump([&] { return Pages().size() == 5; }));
    Document(p, "plain.swf");
    ASSERT_TRUE(Pump([&] { return Pages().size() == 7; }));
    const std::string c = Cache();
    EXPECT_EQ((std::vector<std::string>{"OnDocSwitch 1|12",
                                        "OnPage 900|" + c + "12_3.swf|800x600|" + c + "12_3.xml",
                                        "OnPage 900|" + c + "12_4.swf|800x600|", "OnDocSwitch 1|13",
                                        "OnPage 900|" + c + "13_1.swf|800x600|", "OnDocSwitch 1|",
                                        "OnPage 900|" + c + "plain.swf|800x600|"}),
              Pages());
    EXPECT_TRUE(qvmediatest::Shell("cmp '" + m_nginx.Root() + "/live/12_3.swf' '" + c + "12_3.swf'"));
    EXPECT_EQ("<slide n=\"1\">\n    <step />\n</slide>\n", qvmediatest::Capture("cat '" + c + "12_3.xml'"));
    // "anno.xml" (missing here) was asked for once in this join.
    EXPECT_EQ(1u, Asked("anno.xml"));
    EXPECT_EQ(1u, Asked("12_3.swf"));
}

// After each completion, failed or not, the next queued page waits 0.1 s;
// pages flipped while they download end on the one named last.
TEST_F(HlsLivePagesTest, NextPageWaitsAndTheLastNamedPageWins) {
    Serve("b.swf", "bbb");
    Serve("a.swf", "aaa");
    CHlsLivePlayer& p = Joined();
    Document(p, "missing.swf");
    Document(p, "b.swf");
    ASSERT_TRUE(Pump([&] { return Asked("missing.swf") == 1; }));
    ASSERT_TRUE(Pump([&] { return p.PagesForTest().DownloadList().size() == 1; }));
    Pump([] { return false; }, 300);
    EXPECT_EQ(0u, Asked("b.swf"));
    livetest::AdvanceMs(100);
    ASSERT_TRUE(Pump([&] { return m_sink.HasPrefix("OnPage 900|" + Cache() + "b.swf"); }));

    // A, B, A while A downloads: B arrives after A and is kept unshown.
    m_sink.Clear();
    Document(p, "a.swf");
    Serve("c.swf", "ccc");
    Document(p, "c.swf");
    Document(p, "a.swf");
    ASSERT_TRUE(Pump([&] { return Asked("a.swf") == 1 && p.PagesForTest().DownloadList().size() == 1; }));
    livetest::AdvanceMs(100);
    ASSERT_TRUE(Pump([&] { return p.PagesForTest().DownloadList().empty() && Asked("c.swf") == 1; }));
    Pump([] { return false; }, 100);
    const std::vector<std::string> pages = m_sink.Only({"OnPage"});
    ASSERT_FALSE(pages.empty());
    EXPECT_EQ(0u, pages.back().rfind("OnPage 900|" + Cache() + "a.swf", 0))
        << ::testing::PrintToString(pages);
    EXPECT_EQ("a.swf", p.PagesForTest().CurrentPageName());
}

// "anno.xml" once per join, its first element through the dispatch (an
// annotation with the all-ones stamp); never after a double-teacher join.
TEST_F(HlsLivePagesTest, AnnotationFileOncePerJoinNotAfterDoubleTeacher) {
    Serve("1_1.swf", "one");
    Serve("1_2.swf", "two");
    Serve("anno.xml", "<module name=\"annotation\"><command a=\"h\"/></module><module name=\"usernum\"/>");
    CHlsLivePlayer& p = Joined();
    Document(p, "1_1.swf");
    ASSERT_TRUE(Pump([&] { return m_sink.HasPrefix("OnAnnotaion 4294967295 <command a=\"h\" />"); }));
    Document(p, "1_2.swf");
    ASSERT_TRUE(Pump([&] { return m_sink.HasPrefix("OnPage 900|" + Cache() + "1_2.swf"); }));
    Pump([] { return false; }, 200);
    EXPECT_EQ(1u, Asked("anno.xml"));
    m_player.reset();

    m_sink.Clear();
    CHlsLivePlayer& q = Joined(true);
    Document(q, "1_1.swf");
    ASSERT_TRUE(Pump([&] { return m_sink.HasPrefix("OnPage 900|"); }));
    Pump([] { return false; }, 200);
    EXPECT_EQ(1u, Asked("anno.xml"));
}

// The PNG of the page on display: 10001 before any, fetched once, then from
// the cache until the cached file is empty.
TEST_F(HlsLivePagesTest, PagePngFromTheCache) {
    Serve("7_1.swf", "page");
    Serve("7_1.png", std::string(5000, 'g'));
    CHlsLivePlayer& p = Joined();
    EXPECT_EQ(RV_ERROR_FAILURE, p.RequestPagePngFile());
    Document(p, "7_1.swf");
    ASSERT_TRUE(Pump([&] { return m_sink.HasPrefix("OnPage 900|"); }));
    const std::string png = Cache() + "7_1.png";
    EXPECT_EQ(0, p.RequestPagePngFile());
    ASSERT_TRUE(Pump([&] { return m_sink.Only({"OnPagePngFile"}).size() == 1; }));
    EXPECT_EQ(1u, m_sink.Count("OnPagePngFile " + png));
    EXPECT_TRUE(qvmediatest::Shell("cmp '" + m_nginx.Root() + "/live/7_1.png' '" + png + "'"));
    EXPECT_EQ(0, p.RequestPagePngFile());
    EXPECT_EQ(2u, m_sink.Only({"OnPagePngFile"}).size()); // at once, from the cache
    EXPECT_EQ(1u, Asked("7_1.png"));
    ASSERT_TRUE(qvmediatest::Shell("truncate -s 0 '" + png + "'"));
    EXPECT_EQ(0, p.RequestPagePngFile());
    ASSERT_TRUE(Pump([&] { return m_sink.Only({"OnPagePngFile"}).size() == 3; }));
    EXPECT_EQ(2u, Asked("7_1.png"));
}

// Names that are no plain file name are never fetched or written; a name
// without ".swf" keeps its page file whole beside its slide XML.
TEST_F(HlsLivePagesTest, HostileNamesRefusedAndOtherNamesKeepThePageWhole) {
    Serve("x", "the page x");
    CHlsLivePlayer& p = Joined();
    for (const std::string& name :
         {std::string("../x.swf"), std::string("a/b.swf"), std::string(".."), std::string("a\0b.swf", 7)})
        p.ModuleShowPage(name, 1, 1, "", 5);
    EXPECT_TRUE(p.PagesForTest().DownloadList().empty());
    Document(p, "x", "<slide/>");
    ASSERT_TRUE(Pump([&] { return m_sink.HasPrefix("OnPage 900|" + Cache() + "x|"); }));
    EXPECT_TRUE(qvmediatest::Shell("cmp '" + m_nginx.Root() + "/live/x' '" + Cache() + "x'"));
    EXPECT_EQ("<slide />\n", qvmediatest::Capture("cat '" + Cache() + "x.xml'"));
    EXPECT_EQ(1u, m_sink.Only({"OnPage"}).size());
}

} // namespace hls_live_player_pages_test
