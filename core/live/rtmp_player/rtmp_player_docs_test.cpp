// Document pages, annotations and stream notifications of the RTMP live
// viewer end to end: the scripted RTMP server on port 1935 of a loopback
// address of the test's own announces pages between media messages and
// sends the notifications; nginx on the same address serves the pages and
// their PNG images. The clock follows real time plus an offset the test
// jumps for the pages' 1 s waits.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/base/result_codes.h"
#include "core/live/rtmp_player/rtmp_player.h"
#include "core/media/media_test_util.h"
#include "testing/live_test_doubles.h"
#include "testing/nginx_peer.h"
#include "testing/peer_process.h"
#include "testing/thread_test_util.h"

namespace rtmp_player_docs_test {

// Offset in microseconds added to the real monotonic clock. PumpJumping adds 1000000 for each idle
// round, and SetUp sets it back to 0, so each test starts on real time.
std::atomic<int64_t> g_docsOffsetUs{0};
// SetUp installs this as the player's monotonic source. Seconds and nanoseconds become
// microseconds, then the offset is added: for tv_sec 5, tv_nsec 250000000 and an offset of 2000000
// it returns 5250000 + 2000000 = 7250000.
int64_t DocsNowUs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000 + g_docsOffsetUs.load();
}

// Host double that records only what the tests check: whether the join reported RET_JOIN_OK, which
// JoinAs waits for, and each live demand in arrival order.
class DocsFacade : public livetest::CRecordingHost {
public:
    void OnJoin(RET_CODE code, const std::string&) override { joined = code == RET_JOIN_OK; }
    void OnReconnecting() override {}
    void OnLeave() override {}
    void SetUserStatus(UserStatus&) override {}
    void OnLiveDemand(BOOL open) override { demands.push_back(open); }
    bool joined = false;
    std::vector<BOOL> demands;
};

// Every document and notification callback as one line, in order.
struct DocsSink : IRtmpPlayerSink {
    // Running total of PCM bytes delivered. Each page callback snapshots it, so a test can tell
    // how much audio had played before the page appeared.
    void OnAudio(DWORD, const BYTE*, DWORD length, WORD) override { pcmBytes += length; }
    // Path form, used when the player was built with byData FALSE. The file is read inside the
    // callback, so it must already be complete in the cache. The animation argument is empty when
    // the notice carried no XML, which leaves a trailing space in the event.
    void OnPage(DWORD, const std::string& path, DWORD w, DWORD h, const std::string& anim) override {
        events.push_back("page " + path + " " + std::to_string(w) + "x" + std::to_string(h) + " " + anim);
        pageBytes.push_back(qvmediatest::ReadFile(path));
        pcmAtPage.push_back(pcmBytes);
    }
    // Byte form, used with byData TRUE. The bytes are copied at once and the event records only
    // their length, e.g. "page bytes 204803 800x600".
    void OnPage(DWORD, const BYTE* data, DWORD length, DWORD w, DWORD h) override {
        events.push_back("page bytes " + std::to_string(length) + " " + std::to_string(w) + "x" +
                         std::to_string(h));
        pageBytes.emplace_back(reinterpret_cast<const char*>(data), length);
        pcmAtPage.push_back(pcmBytes);
    }
    void OnAnnotaion(DWORD, const char* xml) override { events.push_back(std::string("anno ") + xml); }
    void OnAnimation(DWORD step) override { events.push_back("animation " + std::to_string(step)); }
    void OnDocSwitch(DOCUMENT_TYPE type, const std::string& name) override {
        events.push_back("docswitch " + std::to_string(type) + " " + name);
    }
    void OnPagePngFile(const std::string& path) override { events.push_back("png " + path); }
    void OnRosterTotal(DWORD count) override { events.push_back("total " + std::to_string(count)); }
    // The maximum delay is read inside the callback, so the event shows the value in force when
    // the screen state changed; it is 0 until JoinAs sets player.
    void OnScreenStatus(BOOL sharing) override {
        events.push_back("screen " + std::to_string(sharing) + " " +
                         std::to_string(player ? player->GetMaxDelay() : 0));
    }
    void OnModuleFocus(DWORD module) override { events.push_back("focus " + std::to_string(module)); }
    void OnLiveText(const std::string& lang, const std::string& text) override {
        events.push_back("livetext " + lang + " " + text);
    }
    void OnLottery(DWORD cmd, const std::string& text) override {
        events.push_back("lottery " + std::to_string(cmd) + " " + text);
    }
    // Exact whole-line match; a prefix does not count.
    bool Has(const std::string& e) const {
        for (const std::string& x : events)
            if (x == e)
                return true;
        return false;
    }
    // Index of the first exact match, or -1; the notify test compares two of these to check that
    // one event directly follows another.
    int IndexOf(const std::string& e) const {
        for (size_t i = 0; i < events.size(); ++i)
            if (events[i] == e)
                return static_cast<int>(i);
        return -1;
    }
    // Every event followed by '|', for failure messages.
    std::string Joined() const {
        std::string all;
        for (const std::string& e : events)
            all += e + "|";
        return all;
    }
    // Non-owning. JoinAs points it at the new player, and TearDown destroys the player before the
    // sink.
    CRtmpPlayer* player = nullptr;
    std::vector<std::string> events;
    // Kept parallel to the page events: each page callback adds exactly one entry to pageBytes and
    // one to pcmAtPage, in the same order.
    std::vector<std::string> pageBytes;
    std::vector<size_t> pcmAtPage;
    size_t pcmBytes = 0;
};

// Builds one scripted "data" step; args is an already comma-joined list of typed values.
// DocsData("onLottery", DocsNum(5)) gives {"data": "onLottery", "args": [{"number": 5.000000}]}.
std::string DocsData(const std::string& name, const std::string& args) {
    return R"({"data": ")" + name + R"(", "args": [)" + args + "]}";
}
// Same shape under "command", for messages the server sends as commands rather than data.
std::string DocsCommand(const std::string& name, const std::string& args) {
    return R"({"command": ")" + name + R"(", "args": [)" + args + "]}";
}
// std::to_string on a double prints six decimals, so 800 is written 800.000000.
std::string DocsNum(double v) {
    return R"({"number": )" + std::to_string(v) + "}";
}
// The text is inserted without escaping, so callers pass XML with single-quoted attributes and no
// double quote or backslash.
std::string DocsStr(const std::string& s) {
    return R"({"string": ")" + s + R"("})";
}
// onImageData: width, height, two unused values, page, document, XML, one
// unused value, the animation step.
std::string DocsImage(int doc, int page, const std::string& xml, int step = 0) {
    // Width and height are fixed at 800 and 600, which is why every page event from these steps
    // reads "800x600".
    return DocsData("onImageData", DocsNum(800) + "," + DocsNum(600) + "," + DocsNum(0) + "," + DocsNum(0) +
                                       "," + DocsNum(page) + "," + DocsNum(doc) + "," + DocsStr(xml) + "," +
                                       DocsNum(0) + "," + DocsNum(step));
}

// Announced with page 2 of document 7. The player writes it to 7_2.swf.xml in its cache, and the
// first test compares that file with this text and runs xmllint on it.
const char kDocsAnimXml[] = "<slide><step n='1'/><step n='2'/></slide>";

// Script for the scripted server. Each app name is the conference id a test joins with,
// join_result 0 lets the join succeed, and the steps are sent in order. dir locates the FLV that
// the media steps stream.
std::string DocsScript(const std::string& dir) {
    // Streams the FLV. The docs app plays it both before and after the page notice, so the page
    // has media behind it to wait for.
    const std::string flv = R"({"flv": ")" + dir + R"(/media.flv"})";
    // As the first test expects, "animation:4" reaches the sink as animation step 4, while
    // "animation:x" is passed on as a plain annotation.
    const std::string annos = DocsData("onAnnoData", DocsStr("<anno a='1'/>")) + "," +
                              DocsData("onAnnoData", DocsStr("animation:4")) + "," +
                              DocsData("onAnnoData", DocsStr("animation:x"));
    // The first page is fetched and shown during the pause (on an unloaded
    // machine), so the quick pages after it find it current and lagging.
    std::string trim = DocsImage(3, 1, "") + R"(, {"silence": 2.0})";
    // Pages 2 to 5 follow with no pause, then the document is cleared; the trim test waits for
    // that clear as "docswitch 0 ".
    for (int page = 2; page <= 5; ++page)
        trim += "," + DocsImage(3, page, "");
    trim += "," + DocsData("onDocumentClear", "");
    // The apps are docs (media, an animated page, annotations), trim (quick pages), slow (one page
    // that nginx rate-limits), idle (no steps, driven by direct calls) and notify (a page sent as
    // a command, screen indexes, XML notices and other notifications, including forms the player
    // is expected to ignore).
    return R"({"apps": {
  "docs": {"join_result": 0, "steps": [)" +
           flv + "," + DocsImage(7, 2, kDocsAnimXml) + "," + annos + "," + flv + R"(]},
  "trim": {"join_result": 0, "steps": [)" +
           trim + R"(]},
  "slow": {"join_result": 0, "steps": [)" +
           DocsImage(4, 1, "") + R"(]},
  "idle": {"join_result": 0},
  "notify": {"join_result": 0, "steps": [)" +
           DocsCommand("onImageData", DocsNum(640) + "," + DocsNum(480) + "," + DocsNum(0) + "," +
                                          DocsNum(0) + "," + DocsNum(3) + "," + DocsNum(7) + "," +
                                          DocsStr("") + "," + DocsNum(0) + "," + DocsNum(0)) +
           "," + DocsData("onAVIndex", DocsStr("<avindex><screen width='1280'/></avindex>")) + "," +
           DocsData("onAVIndex", DocsStr("<avindex><screen stop='1' width='5'/></avindex>")) + "," +
           DocsData("onAVIndex", DocsStr("<avindex><other width='9'/></avindex>")) + "," +
           DocsData("onXmlNotify",
                    DocsStr("<module name='document action'><command type='t' frameIdx='3'/></module>")) +
           "," + DocsData("onXmlNotify", DocsStr("<module name='document'/>")) + "," +
           DocsData("onTotalUserNumNotify", DocsNum(42)) + "," +
           DocsCommand("OnLiveDemand", R"({"boolean": true})") + "," +
           DocsCommand("onLiveDemand", R"({"boolean": false})") + "," + DocsData("onLayout", DocsNum(3)) +
           "," + DocsData("OnAudioCodec", R"({"boolean": true})") + "," +
           DocsData("onLiveText", DocsNum(0) + "," + DocsStr("<ems lang='en'>hello</ems>")) + "," +
           DocsCommand("onLiveText", DocsNum(0) + R"(, {"bytes3": "<ems lang='fr'>salut</ems>"})") + "," +
           DocsData("onLiveText", DocsStr("<ems lang='de'>nein</ems>")) + "," +
           DocsData("onLottery", DocsNum(5)) + "," + DocsData("OnSendReport", DocsNum(1)) + "," +
           DocsData("onStartInterval", DocsNum(1)) + "," +
           DocsData(
               "onResInfoNotify",
               DocsStr("<ResourceInfo><Resource name='PUBLIC_CHAT_ID' value='77'/><Resource "
                       "name='PUBLIC_ASK_ID'/><Resource name='PUBLIC_ASK_ID' value='5'/></ResourceInfo>")) +
           "," + DocsData("onDocumentSwitch", DocsNum(1) + "," + DocsNum(2) + "," + DocsStr("deck.ppt")) +
           "," + DocsData("onLottery", DocsNum(2) + "," + DocsStr("draw")) + R"(]}
}, "linger": 60})";
}

// Deterministic bytes per seed, so a test can rebuild a served file's contents later. Each byte
// keeps the low 8 bits of one mt19937 output.
std::string DocsRandom(size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::string out(size, '\0');
    for (char& c : out)
        c = static_cast<char>(gen());
    return out;
}

class RtmpPlayerDocsTest : public ThreadManagerFixture {
protected:
    void SetUp() override {
        // The offset is cleared and the clock source installed before the base fixture sets up.
        // TearDown removes the source only after the base fixture is torn down.
        g_docsOffsetUs = 0;
        SetMonotonicSourceForTest(&DocsNowUs);
        ThreadManagerFixture::SetUp();
        m_dir = qvtest::MakeTempDir("qv-rtmp-docs");
        // A loopback address whose port 1935 is free; it is empty when none is found, which fails
        // SetUp.
        m_host = qvtest::FreeLoopbackAddress(1935);
        ASSERT_FALSE(m_host.empty());
        // Scripts are found under QV_SOURCE_DIR, or else relative to the working directory.
        const char* src = std::getenv("QV_SOURCE_DIR");
        // The server reads the script through --script, so it must be on disk before the server
        // starts. The temporary ofstream is flushed and closed at the end of the statement.
        std::ofstream(m_dir + "/script.json") << DocsScript(m_dir);
        ASSERT_TRUE(m_server.Start(
            {"/usr/bin/python3", std::string(src ? src : ".") + "/testing/rtmp_test_server.py", "--host",
             m_host, "--port", "1935", "--scenario", "script", "--script", m_dir + "/script.json", "--report",
             m_dir + "/report.jsonl", "--connections", "20"},
            m_dir + "/server.log"));
        // The server must be listening before any join. nginx then binds the same address, so page
        // URLs built from the connect host reach it.
        ASSERT_TRUE(qvtest::WaitForAddress(m_host, 1935));
        // Every location logs to this one file, so Requests can count GETs from it.
        const std::string log = " access_log " + m_dir + "/access.log;";
        m_nginx.SetListenAddress(m_host);
        // The exact-match slow location takes precedence over the /pddata/ prefix. At 24k per
        // second, the 24 KiB slow page takes about one second to arrive.
        ASSERT_TRUE(m_nginx.Start("location /pddata/ {" + log + " }\n location /httpstream/ {" + log +
                                  " }\n location = /pddata/slow/4_1.swf {" + log + " limit_rate 24k; }\n"));
        m_port = std::atoi(m_nginx.Url("").substr(m_nginx.Url("").rfind(':') + 1).c_str());
        m_facade = std::make_unique<DocsFacade>();
    }
    // The player goes first because it calls into the facade. The short pump lets posted work
    // finish before the server stops.
    void TearDown() override {
        m_player.reset();
        m_facade.reset();
        Pump([] { return false; }, 50);
        m_server.Stop();
        ThreadManagerFixture::TearDown();
        SetMonotonicSourceForTest(nullptr);
        qvtest::RemoveTree(m_dir);
    }
    // Writes seeded random bytes under the nginx root, creating the directories, and returns them
    // for byte-wise comparison.
    std::string Serve(const std::string& path, size_t size, unsigned seed) {
        const std::string data = DocsRandom(size, seed);
        const std::string full = m_nginx.Root() + path;
        qvmediatest::Shell("mkdir -p '" + full.substr(0, full.rfind('/')) + "'");
        qvmediatest::WriteFile(full, data);
        return data;
    }
    // Each join gets a fresh sink and player, and m_portConfig sends page and PNG requests to the
    // nginx port on the connect host. A failed ASSERT here returns only from JoinAs, not from the
    // calling test.
    void JoinAs(const std::string& confId, const std::string& server, BOOL byData = FALSE) {
        m_sink = DocsSink();
        m_player = std::make_unique<CRtmpPlayer>(1, 2, "viewer", "http://127.0.0.1:1", VIDEO_RAW_RGB24,
                                                 AUDIO_48K_STEREO, FALSE, m_dir, byData, TRUE, 0);
        m_sink.player = m_player.get();
        m_player->m_portConfig = static_cast<DWORD>(m_port);
        m_facade->joined = false;
        UserStatus status;
        m_player->RegisterWrapper(m_facade.get(), server, "t", FALSE, status);
        ASSERT_EQ(
            m_player->Join(&m_sink, SERVICE_WEBCAST, confId, "c", "", FALSE, IRtmpPlayer::RATE_NORMAL, FALSE),
            0);
        ASSERT_TRUE(Pump([&] { return m_facade->joined; }, 10000));
    }
    // Jumps the clock past the pages' 1 s waits while `pred` does not hold.
    bool PumpJumping(const std::function<bool()>& pred, int rounds = 40) {
        for (int i = 0; i < rounds; ++i) {
            if (Pump(pred, 250))
                return true;
            g_docsOffsetUs += 1000000;
        }
        return pred();
    }
    // Counts access-log lines holding "GET <path> " including the trailing space, so any query
    // must match exactly: "/pddata/docs/7_2.swf?uid=2" does not match a request made without the
    // query.
    int Requests(const std::string& path) const {
        std::ifstream in(m_dir + "/access.log");
        int n = 0;
        for (std::string line; std::getline(in, line);)
            n += line.find("GET " + path + " ") != std::string::npos;
        return n;
    }

    std::string m_dir, m_host;
    int m_port = 0;
    qvtest::PeerProcess m_server;
    qvtest::NginxPeer m_nginx;
    std::unique_ptr<DocsFacade> m_facade;
    DocsSink m_sink;
    std::unique_ptr<CRtmpPlayer> m_player;
};

TEST_F(RtmpPlayerDocsTest, PageFollowsItsMediaWithItsAnnotationsAndPng) {
    if (!qvmediatest::HaveFfmpeg())
        GTEST_SKIP() << "ffmpeg missing";
    ASSERT_TRUE(qvmediatest::Shell("ffmpeg -y " + qvmediatest::LavfiInputs(2, 160, 120, 48000) +
                                   " -c:v libx264 -profile:v baseline -pix_fmt yuv420p -g 50 -ar 48000 -ac 2 "
                                   "-c:a aac -f flv '" +
                                   m_dir + "/media.flv'"));
    // 200 * 1024 + 3 = 204803 bytes, the length the byte-form event must report.
    const std::string page = Serve("/pddata/docs/7_2.swf", 200 * 1024 + 3, 1);
    const std::string png = Serve("/httpstream/docs/7_2.png", 5000, 2);
    // The connect server as a bare address and as an RTMP address: the page
    // addresses use its host either way.
    for (const std::string& server : {m_host, "rtmp://" + m_host + ":1935/docs"}) {
        SCOPED_TRACE(server);
        // byData follows the address form, so the two rounds cover both OnPage overloads.
        const bool byData = server != m_host;
        JoinAs("docs", server, byData ? TRUE : FALSE);
        EXPECT_EQ(m_player->RequestPagePngFile(), RV_ERROR_FAILURE); // no page yet
        const std::string cache = m_player->GetCacheDir();
        // The last annotation of the docs script marks the end; jumping the clock clears the
        // page's 1 s waits.
        ASSERT_TRUE(PumpJumping([&] { return m_sink.Has("anno animation:x"); })) << m_sink.Joined();
        // The path form passes the cached page and, because the notice carried XML, its .xml file
        // as the animation argument.
        const std::string shown = byData ? "page bytes 204803 800x600"
                                         : "page " + cache + "7_2.swf 800x600 " + cache + "7_2.swf.xml";
        EXPECT_EQ(m_sink.events, (std::vector<std::string>{shown, "animation 0", "anno <anno a='1'/>",
                                                           "animation 4", "anno animation:x"}));
        EXPECT_TRUE(m_sink.pageBytes[0] == page);
        EXPECT_TRUE(qvmediatest::ReadFile(cache + "7_2.swf") == page);
        // The page came with two seconds of media: it is shown once they played.
        EXPECT_GE(m_sink.pcmAtPage[0], 192000u * 3 / 2);
        EXPECT_EQ(qvmediatest::ReadFile(cache + "7_2.swf.xml"), kDocsAnimXml);
        EXPECT_TRUE(qvmediatest::Shell("xmllint --noout '" + cache + "7_2.swf.xml'"));

        // The PNG of the current page: fetched once, then from the cache at once.
        m_sink.events.clear();
        // Returns 0 once a page is current. The first call downloads the PNG and reports it
        // through OnPagePngFile.
        EXPECT_EQ(m_player->RequestPagePngFile(), 0);
        ASSERT_TRUE(PumpJumping([&] { return !m_sink.events.empty(); }));
        EXPECT_EQ(m_sink.events.back(), "png " + cache + "7_2.png");
        EXPECT_TRUE(qvmediatest::ReadFile(cache + "7_2.png") == png);
        EXPECT_EQ(m_player->RequestPagePngFile(), 0);
        EXPECT_EQ(m_player->RequestPagePngFile(), 0);
        // Each of the two later calls adds a png event straight from the cache, three in all.
        EXPECT_EQ(m_sink.events.size(), 3u);
        m_player->Leave(0);
        // Reset so that the next round's JoinAs builds a new player for a fresh join.
        m_player.reset();
    }
    // One page and one PNG download per join over the two joins: each join fetched once, and the
    // repeated PNG requests used the cache.
    EXPECT_EQ(Requests("/pddata/docs/7_2.swf?uid=2"), 2);
    EXPECT_EQ(Requests("/httpstream/docs/7_2.png"), 2);
}

TEST_F(RtmpPlayerDocsTest, QuickPagesAreTrimmedAndTheCloseWaitsForTheLast) {
    // Page p has 1000 + p bytes from seed p, so page 5 is DocsRandom(1005, 5).
    for (int p = 1; p <= 5; ++p)
        Serve("/pddata/trim/3_" + std::to_string(p) + ".swf", 1000 + p, p);
    ::testing::internal::CaptureStderr();
    JoinAs("trim", m_host);
    // stderr is captured across the join so the player's "lag at" log can be inspected.
    const bool closed = PumpJumping([&] { return m_sink.Has("docswitch 0 "); });
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(closed) << m_sink.Joined();
    // Only a page still current when the quick ones arrive holds the trim
    // back: the first one, if the loaded machine had not shown it by then.
    const size_t lag = log.find("lag at ");
    if (lag != std::string::npos) {
        // "lag at 3_1.swf" is 14 characters, so the whole name is compared.
        EXPECT_EQ(log.compare(lag, 14, "lag at 3_1.swf"), 0) << log.substr(lag, 40);
    }
    // The close comes after the last page, shown however late.
    std::vector<std::string> shown;
    // rfind(x, 0) == 0 is a prefix test; only page and docswitch events are kept.
    for (const std::string& e : m_sink.events)
        if (e.rfind("page", 0) == 0 || e.rfind("docswitch", 0) == 0)
            shown.push_back(e);
    const std::string cache = m_player->GetCacheDir();
    ASSERT_GE(shown.size(), 2u) << m_sink.Joined();
    // The page is second to last because the close is last. The trailing space is the empty
    // animation argument.
    EXPECT_EQ(shown[shown.size() - 2], "page " + cache + "3_5.swf 800x600 ");
    EXPECT_EQ(shown.back(), "docswitch 0 ");
    // The last page delivered holds page 5's seeded contents.
    EXPECT_TRUE(m_sink.pageBytes.back() == DocsRandom(1005, 5));
    // No animation file for a notice without one.
    EXPECT_FALSE(std::ifstream(cache + "3_1.swf.xml").good());
}

TEST_F(RtmpPlayerDocsTest, SlowPageIsShownLateAndFailingPngIsFetchedAgain) {
    // 24 * 1024 bytes at the slow location's 24k per second means about one second of transfer.
    const std::string page = Serve("/pddata/slow/4_1.swf", 24 * 1024, 9);
    ::testing::internal::CaptureStderr();
    JoinAs("slow", m_host);
    const bool shown = PumpJumping([&] { return !m_sink.events.empty(); });
    std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(shown);
    // The lag log must come first; the second search starts at the first match, which enforces
    // that order.
    const size_t lagg = log.find("lagg page 4_1.swf");
    ASSERT_NE(lagg, std::string::npos);
    EXPECT_NE(log.find("page come 4_1.swf", lagg), std::string::npos);
    EXPECT_TRUE(m_sink.pageBytes[0] == page);

    // No PNG served: four requests, then the page is fetched again.
    m_sink.events.clear();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(m_player->RequestPagePngFile(), 0);
    // Nothing is served under /httpstream/slow/, so every PNG request fails. The wait ends at the
    // fifth request.
    const bool again = PumpJumping([&] { return Requests("/httpstream/slow/4_1.png") >= 5; });
    log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(again);
    EXPECT_NE(log.find("png page download failed 4_1.png"), std::string::npos);
    // A failed PNG produces no sink callback.
    EXPECT_TRUE(m_sink.events.empty());
}

TEST_F(RtmpPlayerDocsTest, StampsAreComparedAcrossTheTickWrap) {
    // The page file that the directly announced page 1_1 is fetched from.
    Serve("/pddata/idle/1_1.swf", 100, 1);
    JoinAs("idle", m_host);
    // A page stamped just before the 32-bit tick wraps is shown when the
    // clock has come round past zero, and so are its annotations.
    m_player->SetMediaClockForTest(0xFFFFFF00u);
    m_player->OnImageData(10, 10, 1, 1, 0, "<a/>");
    m_player->SetMediaClockForTest(0xFFFFFFF0u);
    m_player->OnAnnotation("<late/>", 0);
    // At 0xFFFFFF80 the page stamped 0xFFFFFF00 is due and the annotation at 0xFFFFFFF0 is not. At
    // 0x10, the wrapped difference 0x10 - 0xFFFFFFF0 is 0x20 modulo 2^32, so the annotation
    // becomes due.
    m_player->SetMediaClockForTest(0xFFFFFF80u);
    ASSERT_TRUE(PumpJumping([&] { return !m_sink.events.empty(); }));
    // An extra pump shows that the annotation is held back, not merely slow to arrive.
    Pump([] { return false; }, 50);
    EXPECT_EQ(m_sink.events.size(), 1u) << m_sink.Joined(); // the annotation waits
    m_player->SetMediaClockForTest(0x10u);
    EXPECT_TRUE(Pump([&] { return m_sink.Has("anno <late/>"); }, 5000));
    // Announced again: the animation file is written afresh.
    m_player->OnImageData(10, 10, 1, 1, 0, "<b/>");
    EXPECT_EQ(qvmediatest::ReadFile(m_player->GetCacheDir() + "1_1.swf.xml"), "<b/>");
    EXPECT_TRUE(qvmediatest::Shell("xmllint --noout '" + m_player->GetCacheDir() + "1_1.swf.xml'"));
}

TEST_F(RtmpPlayerDocsTest, NotificationsReachTheirHandlers) {
    // Page 3 of document 7, matching the onImageData command in the notify script.
    Serve("/pddata/notify/7_3.swf", 300, 2);
    ::testing::internal::CaptureStderr();
    JoinAs("notify", m_host);
    // Waits for the last scripted step and for the frame index of the document-action notice,
    // which arrives as animation 3.
    const bool done = PumpJumping([&] { return m_sink.Has("lottery 2 draw") && m_sink.Has("animation 3"); });
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(done) << m_sink.Joined();
    // A page notice sent as a command is a page notice all the same.
    EXPECT_TRUE(m_sink.Has("page " + m_player->GetCacheDir() + "7_3.swf 640x480 "));
    // The screen events show the maximum delay at each change. The unknown onAVIndex element, the
    // live text without its number argument, the lottery without text, and the report and interval
    // notices add nothing to this list.
    const std::vector<std::string> expected = {
        "screen 1 6000",     "screen 0 3000",        "total 42",      "focus 3", "livetext en hello",
        "livetext fr salut", "docswitch 2 deck.ppt", "lottery 2 draw"};
    std::vector<std::string> got;
    // Page, annotation and animation events are dropped, so only notifications are compared in
    // order.
    for (const std::string& e : m_sink.events)
        if (e.rfind("page", 0) != 0 && e.rfind("anno", 0) != 0 && e.rfind("animation", 0) != 0)
            got.push_back(e);
    EXPECT_EQ(got, expected) << m_sink.Joined();
    // The frame index directly follows the page's own step 0.
    EXPECT_EQ(m_sink.IndexOf("animation 3"), m_sink.IndexOf("animation 0") + 1) << m_sink.Joined();
    // The screen stop notice left the width at 0 and the delay at 3000.
    EXPECT_EQ(m_player->GetMetaWidth(), 0u);
    EXPECT_EQ(m_player->GetMaxDelay(), 3000u);
    // Only the TRUE demand reached the facade; the false one, sent as "onLiveDemand", shows up
    // only in the log.
    EXPECT_EQ(m_facade->demands, std::vector<BOOL>{TRUE});
    // aac receives 1 after OnAudioCodec true.
    BYTE aac = 0;
    EXPECT_EQ(m_player->GetAudioType(aac), 0);
    EXPECT_EQ(aac, 1);
    // The chat id is 77; the ask id stays 0 even though a later entry in the same list carries 5.
    EXPECT_EQ(m_player->GetPubChatId(), 77u);
    EXPECT_EQ(m_player->GetPubAskId(), 0u);
    // The bare document module notice is logged as unknown. OnSendReport and onStartInterval leave
    // no notify line.
    EXPECT_NE(log.find("unknown COMMON_XML_NOTIFY document"), std::string::npos);
    EXPECT_EQ(log.find("notify action=OnSendReport"), std::string::npos);
    EXPECT_EQ(log.find("notify action=onStartInterval"), std::string::npos);
    EXPECT_NE(log.find("notify action=onLiveDemand"), std::string::npos);

    // The screen size: each attribute given replaces the stored one.
    struct Row {
        const char* xml;
        DWORD width, height;
    } rows[] = {
        {"<screen width='1280'/>", 1280, 0},
        {"<x><screen width='' height='720'><y width='9'/></screen></x>", 1280, 720},
        {"<screen stop='1'/>", 0, 0},
    };
    for (const Row& row : rows) {
        // The notice is built in-process and fed straight to OnMetaData, without the server.
        CRtmpNotify notify("onAVIndex", TRUE);
        notify.SetParams(new CAmfString(std::string(row.xml)));
        m_player->OnMetaData(&notify, 0);
        EXPECT_EQ(m_player->GetMetaWidth(), row.width) << row.xml;
        EXPECT_EQ(m_player->GetMetaHeight(), row.height) << row.xml;
    }
}

} // namespace rtmp_player_docs_test
