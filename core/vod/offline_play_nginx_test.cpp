// The recorded-session player against nginx (scripted readers stand in for
// the readers): the record XML streamed in many pieces, failures, the cache
// hit that sends nothing, CDN fail-over, https with a test CA, and the page
// image download.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/base/util/setup_config.h"
#include "core/vod/vod_test_util.h"
#include "testing/nginx_peer.h"

namespace {

using namespace vodtest;

// Each test gets its own nginx with two locations that log to the same access log: /vod/ sends the
// body slowly in small pieces, while /fast/ is served as configured by default, so tests pick the
// pace of a download by its path.
class OfflinePlayNginxTest : public PlayerFixture {
protected:
    // The base SetUp must run first because m_log_file is built from m_dir. Certificates are
    // passed only when m_tls is true, and a derived fixture sets it before calling this.
    void SetUp() override {
        PlayerFixture::SetUp();
        m_log_file = m_dir + "/access.log";
        // Small buffers and a rate limit: the body arrives in many pieces.
        ASSERT_TRUE(
            m_nginx.Start("location /vod/ { access_log " + m_log_file +
                              "; output_buffers 1 128; sendfile off; postpone_output 0; limit_rate 3k; }\n"
                              "location /fast/ { access_log " +
                              m_log_file + "; }\n",
                          m_tls ? &m_certs : nullptr));
    }
    // This undoes what OfflinePlayHttpsTest::SetUp set: it drops the test home variable and points
    // the config reader back at QV_RUN_HOME. That only happens for TLS runs.
    void TearDown() override {
        PlayerFixture::TearDown();
        if (m_tls) {
            unsetenv("QV_TEST_VOD_HOME");
            CConfigReader::SetHomeEvn("QV_RUN_HOME");
        }
    }
    // A record XML of about 3 kB (a header and many pages).
    static std::string RecordXml(const std::string& header) {
        // The 80 page lines pad the document to the size the first test checks (more than 2500
        // bytes). That is enough for the throttled /vod/ location to deliver it in several pieces.
        std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<record " + header + ">\n";
        for (int i = 0; i < 80; ++i)
            xml +=
                "<page id=\"" + std::to_string(i) + "\" title=\"page number " + std::to_string(i) + "\"/>\n";
        return xml + "</record>\n";
    }
    // The path must start with '/' and name a file. For example, "/vod/a/record.xml" creates
    // Root()+"/vod/a" and then writes the file into it.
    void Put(const std::string& path, const std::string& body) {
        const std::string file = m_nginx.Root() + path;
        qvmediatest::Shell("mkdir -p '" + file.substr(0, file.rfind('/')) + "'");
        qvmediatest::WriteFile(file, body);
    }
    // The count covers the whole test, because the log is never truncated. The trailing space
    // after the path stops a longer path that shares the prefix from being counted.
    size_t Requests(const std::string& path) {
        const std::string log = qvmediatest::ReadFile(m_log_file);
        size_t n = 0;
        for (size_t p = log.find("GET " + path + " "); p != std::string::npos;
             p = log.find("GET " + path + " ", p + 1))
            ++n;
        return n;
    }
    // This always plays as chat id "r1" into m_sink. Only the URL and the CDN list vary between
    // tests.
    int PlayUrl(const std::string& url, const std::string& cdn = "") {
        return m_player->Play(url, &m_sink, FALSE, "r1", "s", 0, FALSE, cdn, FALSE, 5);
    }

    qvtest::NginxPeer m_nginx;
    std::string m_log_file;
    // This must be set before SetUp runs, because SetUp reads it to choose whether nginx gets
    // certificates.
    bool m_tls = false;
    qvtest::TestCertificates m_certs;
};

TEST_F(OfflinePlayNginxTest, StreamedXmlIsParsedOnceAtItsFirst768Bytes) {
    const std::string xml = RecordXml("starttime=\"2014-01-01\" duration=\"6\"");
    // The XML has to be bigger than the pieces the rate limit produces, so that the player sees it
    // arrive in parts.
    ASSERT_GT(xml.size(), 2500u);
    Put("/vod/a/record.xml", xml);
    Make();
    ASSERT_EQ(PlayUrl(m_nginx.Url("/vod/a/record.xml")), RV_OK);
    ASSERT_TRUE(Pump([&] { return !m_log.readers.empty(); }, 20000));
    ScriptedReader* r = m_log.Last();
    EXPECT_EQ(r->made.kind, "vod");
    // The reader is made while the XML is still incomplete, and it gets the original URL to fetch
    // for itself.
    EXPECT_FALSE(r->made.complete);
    EXPECT_EQ(r->made.file, m_nginx.Url("/vod/a/record.xml"));
    // The on-demand reader fetches on its own: the player's request is gone.
    ASSERT_TRUE(Pump([] { return false; }, 300) || true);
    EXPECT_EQ(m_log.readers.size(), 1u);
    EXPECT_EQ(m_sink.Count("OnRecordInfo"), 1u);
    EXPECT_EQ(m_sink.Count("OnInit"), 0u);
    const std::string saved = qvmediatest::ReadFile(m_root + "a/record.xml");
    // The cached copy holds at least the first 768 bytes but less than the whole document. Once
    // the reader takes over, the player stops writing its own copy.
    EXPECT_GE(saved.size(), 768u);
    EXPECT_LT(saved.size(), xml.size());
}

TEST_F(OfflinePlayNginxTest, HlsPathSavesTheWholeXmlAndTheNextPlaySendsNothing) {
    const std::string xml = RecordXml("starttime=\"2016-01-01\" hls=\"h.m3u8\" duration=\"6\"");
    Put("/vod/b/record.xml", xml);
    Make();
    ASSERT_EQ(PlayUrl(m_nginx.Url("/vod/b/record.xml")), RV_OK);
    // The HLS reader is only told the XML is complete after the last byte arrives, so this waits
    // for that call rather than for the reader to exist.
    ASSERT_TRUE(Pump(
        [&] {
            ScriptedReader* r = m_log.Last();
            return r && !r->calls.empty() && r->calls.back() == "NotifyXmlOK";
        },
        20000));
    ScriptedReader* r = m_log.Last();
    EXPECT_EQ(r->made.kind, "hls");
    EXPECT_EQ(r->calls, (std::vector<std::string>{"Init", "NotifyXmlOK"}));
    EXPECT_EQ(qvmediatest::ReadFile(m_root + "b/record.xml"), xml);
    EXPECT_EQ(Requests("/vod/b/record.xml"), 1u);
    // A second player finds the whole XML in the cache.
    Make();
    m_sink.Clear();
    ASSERT_EQ(PlayUrl(m_nginx.Url("/vod/b/record.xml")), RV_OK);
    EXPECT_EQ(m_log.Last()->calls, (std::vector<std::string>{"Init", "NotifyXmlOK"}));
    EXPECT_EQ(m_sink.Count("OnRecordInfo"), 1u);
    ASSERT_TRUE(Pump([] { return false; }, 200) || true);
    EXPECT_EQ(Requests("/vod/b/record.xml"), 1u);
}

TEST_F(OfflinePlayNginxTest, FailuresAreReportedOnce) {
    Make();
    ASSERT_EQ(PlayUrl(m_nginx.Url("/fast/missing/record.xml")), RV_OK);
    ASSERT_TRUE(Pump([&] { return m_sink.Count("OnInit") > 0; }));
    ASSERT_TRUE(Pump([] { return false; }, 200) || true);
    // After the extra pumping, the 404 has produced exactly one failure notice and no record info.
    EXPECT_EQ(m_sink.Events(), std::vector<std::string>{"OnInit 8 0 0 0 1"});

    // A reader that cannot be made from the XML: 13, once.
    Put("/fast/bad/record.xml", RecordXml("starttime=\"2014-01-01\""));
    Make();
    m_sink.Clear();
    m_log.refuse = true;
    ASSERT_EQ(PlayUrl(m_nginx.Url("/fast/bad/record.xml")), RV_OK);
    ASSERT_TRUE(Pump([&] { return m_sink.Count("OnInit") > 0; }));
    ASSERT_TRUE(Pump([] { return false; }, 200) || true);
    EXPECT_EQ(m_sink.Events(), (std::vector<std::string>{"OnRecordInfo 2014-01-01||", "OnInit 13 0 0 0 1"}));
}

TEST_F(OfflinePlayNginxTest, FailedLineIsLeftForTheNextCdn) {
    Put("/fast/b/rec/record.xml", RecordXml("starttime=\"2016-01-01\" hls=\"h.m3u8\""));
    Make();
    const std::string cdn =
        "[{\"cdn\":\"" + m_nginx.Url("/fast/b") + "\"},{\"cdn\":\"" + m_nginx.Url("/fast/a") + "\"}]";
    ASSERT_EQ(PlayUrl(m_nginx.Url("/fast/a/rec/record.xml"), cdn), RV_OK);
    ASSERT_TRUE(Pump([&] { return !m_log.readers.empty() || m_sink.Count("OnInit"); }));
    // If the wait ended on a failure instead, this prints the sink's events.
    ASSERT_FALSE(m_log.readers.empty()) << m_sink.Joined();
    // The line that answered comes first for the HLS reader.
    EXPECT_EQ(m_log.Last()->made.baseUrls,
              (std::vector<std::string>{m_nginx.Url("/fast/b/rec/"), m_nginx.Url("/fast/a/rec/")}));
    EXPECT_EQ(Requests("/fast/a/rec/record.xml"), 1u);
    EXPECT_EQ(Requests("/fast/b/rec/record.xml"), 1u);
}

TEST_F(OfflinePlayNginxTest, PageImageDownloadIsSavedAndReportedUnlessStopped) {
    Put("/fast/p/record.xml", RecordXml("starttime=\"2014-01-01\""));
    Put("/fast/p/doc/one.png", "PNG-one");
    Put("/vod/p2/doc/two.png", std::string(2000, 'x'));
    Make();
    ASSERT_EQ(PlayUrl(m_nginx.Url("/fast/p/record.xml")), RV_OK);
    ASSERT_TRUE(Pump([&] { return !m_log.readers.empty(); }));
    ScriptedReader* r = m_log.Last();
    // The test plays the reader's part by hand: it reports an open and then a document item, which
    // gives the player a current document whose page image can be asked for.
    r->sink->OnInit(0, 0, 0, 0, 0, 1000, nullptr, 10, 0);
    FlvDataList doc;
    doc.push_back(DocItem(1, 4));
    r->sink->OnPackage(doc);
    // The reader names a .swf, but the player fetches "/fast/p/doc/one.png". It saves the file as
    // m_root+"p/one.png", in the recording's folder without the "doc/" part.
    r->pngName = "doc/one.swf";
    ASSERT_EQ(m_player->RequestPagePngFile(), RV_OK);
    ASSERT_TRUE(Pump([&] { return m_sink.Count("OnPagePngFile") > 0; }));
    EXPECT_EQ(m_sink.Events().back(), "OnPagePngFile " + m_root + "p/one.png");
    EXPECT_EQ(qvmediatest::ReadFile(m_root + "p/one.png"), "PNG-one");
    // Asked again: answered from the cache before the call returns.
    m_sink.Clear();
    // The file is now in the cache, so the callback arrives during the call and no second GET is
    // made.
    ASSERT_EQ(m_player->RequestPagePngFile(), RV_OK);
    EXPECT_EQ(m_sink.Count("OnPagePngFile"), 1u);
    EXPECT_EQ(Requests("/fast/p/doc/one.png"), 1u);
}

TEST_F(OfflinePlayNginxTest, PageImageArrivingAfterStopIsSavedOnly) {
    Put("/vod/q/record.xml", RecordXml("starttime=\"2014-01-01\""));
    // At the /vod/ rate limit, 6000 bytes take long enough that Stop is called while the download
    // is still running.
    Put("/vod/q/doc/two.png", std::string(6000, 'x'));
    Make();
    ASSERT_EQ(PlayUrl(m_nginx.Url("/vod/q/record.xml")), RV_OK);
    ASSERT_TRUE(Pump([&] { return !m_log.readers.empty(); }));
    ScriptedReader* r = m_log.Last();
    r->sink->OnInit(0, 0, 0, 0, 0, 1000, nullptr, 10, 0);
    FlvDataList doc;
    doc.push_back(DocItem(1, 4));
    r->sink->OnPackage(doc);
    r->pngName = "doc/two.png";
    ASSERT_EQ(m_player->RequestPagePngFile(), RV_OK);
    ASSERT_EQ(m_player->Stop(), RV_OK);
    // The file is still written in full after Stop, but the sink hears nothing about it.
    ASSERT_TRUE(Pump([&] { return qvmediatest::ReadFile(m_root + "q/two.png").size() == 6000; }));
    EXPECT_EQ(m_sink.Count("OnPagePngFile"), 0u);
}

class OfflinePlayHttpsTest : public OfflinePlayNginxTest {
protected:
    // The order matters. m_tls and the config home, with its CA file, must be in place before the
    // base SetUp starts nginx and before any player is made.
    void SetUp() override {
        m_tls = true;
        const std::string work = qvtest::MakeTempDir("qv-vodtls");
        m_work = work;
        ASSERT_TRUE(qvtest::MakeTestCertificates(work, m_certs));
        qvmediatest::Shell("mkdir -p '" + work + "/home/conf'");
        qvmediatest::WriteFile(work + "/home/conf/setup.cfg", "[tls]\ncafile=" + m_certs.caPem + "\n");
        setenv("QV_TEST_VOD_HOME", (work + "/home").c_str(), 1);
        CConfigReader::SetHomeEvn("QV_TEST_VOD_HOME");
        OfflinePlayNginxTest::SetUp();
    }
    void TearDown() override {
        OfflinePlayNginxTest::TearDown();
        qvtest::RemoveTree(m_work);
    }
    std::string ByName(const std::string& path) {
        const std::string url = m_nginx.TlsUrl(path);
        return "https://localhost" + url.substr(url.find(':', 8));
    }
    std::string m_work;
};

// An https record XML stays https (the certificate is checked), also for the
// reader and every CDN line; only an explicit :443 is dropped.
TEST_F(OfflinePlayHttpsTest, HttpsKeepsItsScheme) {
    Put("/fast/h/record.xml", RecordXml("starttime=\"2014-01-01\""));
    Make();
    ASSERT_EQ(PlayUrl(ByName("/fast/h/record.xml")), RV_OK);
    ASSERT_TRUE(Pump([&] { return !m_log.readers.empty() || m_sink.Count("OnInit"); }));
    ASSERT_FALSE(m_log.readers.empty()) << m_sink.Joined();
    // The reader is given the same https URL the player was asked to play.
    EXPECT_EQ(m_log.Last()->made.file, ByName("/fast/h/record.xml"));
}

} // namespace
