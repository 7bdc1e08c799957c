// The CDN player's document pages against nginx serving a static folder at
// the page base of the command server's join reply (nginx on the HTTP port
// of the player's port configuration; the channel runs on the WebSocket):
// the download list on one request object, fetch-only pages, slide XML and
// PNG files beside the page, the annotation file once per join, the history
// bound, names that are no plain file name, and pages flipped while they
// download.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/result_codes.h"
#include "core/cdn/cdn_channel_test_util.h"
#include "core/cdn/cdn_player.h"
#include "testing/live_test_doubles.h"
#include "testing/nginx_peer.h"

namespace cdn_player_pages_test {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// Bytes that are no text, so a page cut or written twice shows.
std::string Body(size_t size, unsigned seed) {
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        out[i] = static_cast<char>(seed >> 16);
    }
    return out;
}

const char kSlide[] = "<slide n=\"1\"><step t=\"2\"/></slide>";
const char kSlidePrinted[] = "<slide n=\"1\">\n    <step t=\"2\" />\n</slide>\n";

class CdnPagesTest : public cdntest::CdnChannelFixture {
protected:
    void SetUp() override {
        CdnChannelFixture::SetUp();
        ASSERT_TRUE(m_nginx.Start(m_nginx.AccessLogDirective()));
        m_pages = m_nginx.Root() + "/live/stream/";
        std::system(("mkdir -p '" + m_pages + "'").c_str());
        // The join reply's stream URL is /live/stream/1.flv: pages below it.
        m_pagePort = m_nginx.Port();
        StartServer();
        Join("", &m_cmd);
        ASSERT_TRUE(Joined()) << Names();
        ASSERT_EQ(m_player->GetPageUrl(), m_nginx.Url("/live/stream/"));
        m_cache = m_player->GetCacheDir();
    }
    void Serve(const std::string& name, const std::string& body) {
        std::ofstream(m_pages + name, std::ios::binary) << body;
    }
    void Feed(const std::string& xml, long long timestamp = 900) {
        m_player->HandleMetaData("{\"timestamp\":" + std::to_string(timestamp) +
                                 ",\"data\":[{\"content\":\"" + Escape(xml) + "\"}]}");
    }
    static std::string Escape(const std::string& xml) {
        std::string out;
        for (char c : xml)
            out += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
        return out;
    }
    static std::string Document(const std::string& name, const std::string& slide = "") {
        return "<module name=\"document\"><page hls=\"" + name + "\" width=\"800\" height=\"600\">" + slide +
               "</page></module>";
    }
    static std::string FetchPage(int doc, int page) {
        return "<module name=\"ems\"><ems type=\"fetchPage\" docId=\"" + std::to_string(doc) +
               "\" pageId=\"" + std::to_string(page) + "\"/></module>";
    }
    // The page paths nginx was asked for, in order (the annotation file,
    // asked for by the first page shown, left out).
    std::vector<std::string> Served() const {
        std::vector<std::string> out;
        for (const std::string& path : m_nginx.RequestedPaths())
            if (path.rfind("/live/stream/", 0) == 0 && path != "/live/stream/anno.xml")
                out.push_back(path.substr(13));
        return out;
    }
    size_t ServedCount(const std::string& name) const {
        size_t n = 0;
        for (const std::string& path : m_nginx.RequestedPaths())
            n += path == "/live/stream/" + name;
        return n;
    }
    CLivePagePipeline& Pages() { return m_player->PagesForTest(); }
    // Pumps until the download list is worked off, noting whether the request
    // object ever changed while it was.
    bool Drain(bool* sameRequest = nullptr) {
        IHttpRequest* first = Pages().PageRequest();
        bool same = true;
        const bool done = Pump([&] {
            IHttpRequest* now = Pages().PageRequest();
            if (now && now != first)
                same = false;
            return Pages().DownloadList().empty() && !now;
        });
        if (sameRequest)
            *sameRequest = same;
        return done;
    }
    std::string OnPage(long ts, const std::string& name, const std::string& slide) const {
        return "OnPage " + std::to_string(ts) + "|" + m_cache + name + "|800|600|" +
               (slide.empty() ? "" : m_cache + slide);
    }

    qvtest::NginxPeer m_nginx;
    livetest::CCommandRecordingSink m_cmd;
    std::string m_pages, m_cache;
};

TEST_F(CdnPagesTest, QueuedPagesComeInOrderOnOneRequestAndFetchOnlyOnesWaitUnshown) {
    EXPECT_EQ(m_player->RequestPagePngFile(), RV_ERROR_FAILURE);
    for (const char* name : {"1_1.swf", "1_2.swf", "1_3.swf"})
        Serve(name, Body(40000, name[2]));
    // One page to show, then two fetched ahead while it downloads.
    Feed("<dataindex>" + Document("1_1.swf", kSlide) + FetchPage(1, 2) + FetchPage(1, 3) + "</dataindex>");
    ASSERT_EQ(Pages().DownloadList().size(), 3u);
    ASSERT_NE(Pages().PageRequest(), nullptr);
    bool sameRequest = false;
    ASSERT_TRUE(Drain(&sameRequest));
    EXPECT_TRUE(sameRequest);
    EXPECT_EQ(Served(), (std::vector<std::string>{"1_1.swf", "1_2.swf", "1_3.swf"}));
    EXPECT_EQ(m_cmd.events, std::vector<std::string>{OnPage(900, "1_1.swf", "1_1.xml")}) << m_cmd.Lines();
    EXPECT_EQ(ReadAll(m_cache + "1_1.xml"), kSlidePrinted);
    EXPECT_EQ(ReadAll(m_cache + "1_2.swf"), Body(40000, '2'));
    EXPECT_FALSE(Exists(m_cache + "1_2.xml"));
    ASSERT_EQ(Pages().History().size(), 3u);

    // Named by a document command, the fetch-only page shows at once, its
    // slide XML written now; a page without slide has no slide path.
    m_cmd.events.clear();
    Feed(Document("1_2.swf", kSlide), 950);
    Feed(Document("1_3.swf"), 960);
    // The page on display and pages fetched already ask for nothing more.
    Feed("<dataindex>" + Document("1_3.swf") + FetchPage(1, 1) + FetchPage(1, 3) + "</dataindex>", 970);
    EXPECT_EQ(m_cmd.events,
              (std::vector<std::string>{OnPage(950, "1_2.swf", "1_2.xml"), OnPage(960, "1_3.swf", "")}))
        << m_cmd.Lines();
    EXPECT_EQ(ReadAll(m_cache + "1_2.xml"), kSlidePrinted);
    EXPECT_EQ(Pages().PageRequest(), nullptr);
    EXPECT_EQ(Served().size(), 3u);
    EXPECT_EQ(Pages().CurrentPageName(), "1_3.swf");
}

TEST_F(CdnPagesTest, SlideXmlAndImageSitBesideThePageAndEqualTheServedFiles) {
    Serve("12_3.swf", Body(30000, 1));
    Serve("12_3.png", Body(20000, 2));
    // A ".png" page name is the ".swf" page.
    Feed(Document("12_3.png", kSlide));
    ASSERT_TRUE(Pump([&] { return !m_cmd.events.empty(); }));
    EXPECT_EQ(m_cmd.events, std::vector<std::string>{OnPage(900, "12_3.swf", "12_3.xml")});
    EXPECT_EQ(ReadAll(m_cache + "12_3.swf"), Body(30000, 1));
    EXPECT_EQ(ReadAll(m_cache + "12_3.xml"), kSlidePrinted);

    // The image: fetched once, then reported from the cache at once.
    m_cmd.events.clear();
    EXPECT_EQ(m_player->RequestPagePngFile(), 0);
    ASSERT_TRUE(Pump([&] { return !m_cmd.events.empty(); }));
    EXPECT_EQ(m_cmd.events, std::vector<std::string>{"OnPagePngFile " + m_cache + "12_3.png"});
    EXPECT_EQ(ReadAll(m_cache + "12_3.png"), Body(20000, 2));
    EXPECT_EQ(m_player->RequestPagePngFile(), 0);
    EXPECT_EQ(m_cmd.events.size(), 2u);
    EXPECT_EQ(ServedCount("12_3.png"), 1u);
    // An empty image counts as absent and is fetched again.
    std::ofstream(m_cache + "12_3.png", std::ios::trunc).close();
    EXPECT_EQ(m_player->RequestPagePngFile(), 0);
    EXPECT_EQ(m_cmd.events.size(), 2u);
    ASSERT_TRUE(Pump([&] { return m_cmd.events.size() == 3; }));
    EXPECT_EQ(ServedCount("12_3.png"), 2u);
    EXPECT_EQ(ReadAll(m_cache + "12_3.png"), Body(20000, 2));
}

TEST_F(CdnPagesTest, NamesWithoutSwfKeepThePageFileWhole) {
    Serve("x", Body(5000, 3));
    Serve("x.png", Body(6000, 4));
    Serve("y.png", Body(7000, 5));
    Feed(Document("x", kSlide));
    ASSERT_TRUE(Pump([&] { return !m_cmd.events.empty(); }));
    EXPECT_EQ(m_cmd.events.back(), OnPage(900, "x", "x.xml"));
    EXPECT_EQ(ReadAll(m_cache + "x"), Body(5000, 3));
    EXPECT_EQ(ReadAll(m_cache + "x.xml"), kSlidePrinted);
    EXPECT_EQ(m_player->RequestPagePngFile(), 0);
    ASSERT_TRUE(Pump([&] { return m_cmd.events.size() == 2; }));
    EXPECT_EQ(m_cmd.events.back(), "OnPagePngFile " + m_cache + "x.png");

    // A player that keeps ".png" page names: the page is its own image.
    CLivePageSettings settings = Pages().Settings();
    settings.bPngNameIsSwf = false;
    Pages().Configure(settings);
    Feed(Document("y.png", kSlide));
    ASSERT_TRUE(Pump([&] { return m_cmd.events.size() == 3; }));
    EXPECT_EQ(m_cmd.events.back(), OnPage(900, "y.png", "y.png.xml"));
    EXPECT_EQ(m_player->RequestPagePngFile(), 0);
    EXPECT_EQ(m_cmd.events.back(), "OnPagePngFile " + m_cache + "y.png");
    EXPECT_EQ(ReadAll(m_cache + "y.png"), Body(7000, 5));
    EXPECT_EQ(ServedCount("y.png"), 1u);

    EXPECT_EQ(CLivePagePipeline::SlideXmlName("7_1.swf"), "7_1.xml");
    EXPECT_EQ(CLivePagePipeline::SlideXmlName("7_1.swf.bak"), "7_1.swf.bak.xml");
    EXPECT_EQ(CLivePagePipeline::PngName("7_1.SWF"), "7_1.SWF.png");
}

TEST_F(CdnPagesTest, AnnotationFileIsFetchedOncePerJoinAndDispatched) {
    Serve("2_1.swf", "one");
    Serve("2_2.swf", "two");
    Serve("anno.xml", "<module name=\"annotation\"><command a=\"h\"/></module>");
    Feed("<dataindex>" + FetchPage(2, 1) + FetchPage(2, 2) + "</dataindex>");
    ASSERT_TRUE(Drain());
    EXPECT_TRUE(m_cmd.events.empty());
    EXPECT_EQ(ServedCount("anno.xml"), 0u);
    // Two pages shown while the file is on its way: asked for once.
    Feed("<dataindex>" + Document("2_1.swf") + Document("2_2.swf") + "</dataindex>", 700);
    ASSERT_TRUE(Pump([&] { return !Pages().AnnotationRequest(); }));
    Pump([] { return false; }, 300);
    EXPECT_EQ(m_cmd.events, (std::vector<std::string>{OnPage(700, "2_1.swf", ""), OnPage(700, "2_2.swf", ""),
                                                      "OnAnnotaion 4294967295|<command a=\"h\" />\n"}))
        << m_cmd.Lines();
    // Shown again from the history: the record keeps the time stamp of the
    // command that first showed it.
    Feed(Document("2_1.swf"), 800);
    Pump([] { return false; }, 300);
    EXPECT_EQ(ServedCount("anno.xml"), 1u);
    EXPECT_EQ(m_cmd.events.back(), OnPage(700, "2_1.swf", ""));
}

TEST_F(CdnPagesTest, HistoryKeepsAboutFiftyPagesAndAnOlderOneIsFetchedAgain) {
    for (int i = 0; i <= 51; ++i)
        Serve("9_" + std::to_string(i) + ".swf", "p" + std::to_string(i));
    std::string batch = "<dataindex>";
    for (int i = 0; i < 50; ++i)
        batch += FetchPage(9, i);
    Feed(batch + "</dataindex>");
    ASSERT_TRUE(Drain());
    ASSERT_EQ(Pages().History().size(), 50u);
    // 50 kept: the next page is queued without dropping one.
    Feed(FetchPage(9, 50));
    ASSERT_TRUE(Drain());
    ASSERT_EQ(Pages().History().size(), 51u);
    EXPECT_EQ(Pages().History().front().strName, "9_0.swf");
    // 51 kept: the oldest goes first.
    Feed(FetchPage(9, 51));
    ASSERT_TRUE(Drain());
    ASSERT_EQ(Pages().History().size(), 51u);
    EXPECT_EQ(Pages().History().front().strName, "9_1.swf");
    // The dropped page, named again, is downloaded again.
    Feed(Document("9_0.swf"));
    ASSERT_TRUE(Drain());
    EXPECT_EQ(ServedCount("9_0.swf"), 2u);
    EXPECT_EQ(m_cmd.events, std::vector<std::string>{OnPage(900, "9_0.swf", "")});
}

TEST_F(CdnPagesTest, NamesThatAreNoPlainFileNameAreRefused) {
    std::ofstream(m_nginx.Root() + "/live/x.swf") << "outside";
    std::system(("mkdir -p '" + m_pages + "a'").c_str());
    Serve("a/b.swf", "nested");
    for (const std::string name : {"../x.swf", "a/b.swf", "..", "a\\b.swf", ".", ""})
        Feed(Document(name, kSlide));
    Pages().ShowDocumentPage(std::string("a\0b.swf", 7), 1, 1, "", 1);
    Pages().FetchAhead(std::string("../../x.swf"));
    EXPECT_TRUE(Pages().DownloadList().empty());
    EXPECT_EQ(Pages().PageRequest(), nullptr);
    Pump([] { return false; }, 300);
    EXPECT_TRUE(Served().empty());
    EXPECT_TRUE(m_cmd.events.empty()) << m_cmd.Lines();
    const std::string parent = m_cache.substr(0, m_cache.rfind('/', m_cache.size() - 2) + 1);
    EXPECT_FALSE(Exists(parent + "x.swf"));
    EXPECT_FALSE(Exists(m_cache + "a"));
    EXPECT_EQ(m_player->RequestPagePngFile(), RV_ERROR_FAILURE);
}

TEST_F(CdnPagesTest, PagesFlippedWhileDownloadingEndOnTheLastAskedFor) {
    Serve("5_1.swf", Body(200000, 6));
    Serve("5_2.swf", Body(200000, 7));
    // A, B, A while both download.
    Feed("<dataindex>" + Document("5_1.swf") + Document("5_2.swf", kSlide) + Document("5_1.swf") +
         "</dataindex>");
    ASSERT_TRUE(Drain());
    EXPECT_EQ(m_cmd.events, std::vector<std::string>{OnPage(900, "5_1.swf", "")}) << m_cmd.Lines();
    EXPECT_EQ(Pages().CurrentPageName(), "5_1.swf");
    // B waits in the history; named again it shows with its slide written.
    Feed(Document("5_2.swf", kSlide), 990);
    EXPECT_EQ(m_cmd.events.back(), OnPage(990, "5_2.swf", "5_2.xml"));
    EXPECT_EQ(Served().size(), 2u);
}

} // namespace cdn_player_pages_test
