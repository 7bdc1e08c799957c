// The session's commands through the WebSocket live viewer: channel
// documents handed to its own dispatch (the common module dispatch with
// this player's settings), without a channel; and its document pages
// against nginx. Each table row gives the documents in order and the calls
// that follow on the sink and on the host.
#include <fstream>

#include "core/base/result_codes.h"
#include "core/wslive/ws_live_test_util.h"
#include "testing/nginx_peer.h"

namespace ws_live_player_ems_test {

class CEmsSink : public livetest::CCommandRecordingSink {
public:
    void OnVideoBegin() override { events.push_back("OnVideoBegin"); }
    void OnVideoEnd() override { events.push_back("OnVideoEnd"); }
};

std::string VideoParam(const std::string& attrs) {
    return "<module name=\"videoparam\"><video " + attrs + "/></module>";
}

std::string Page(const std::string& attrs, const std::string& inner = "",
                 const std::string& moduleAttrs = "") {
    return "<module name=\"document\"" + moduleAttrs + "><page " + attrs + ">" + inner + "</page></module>";
}

class WsLiveEmsTest : public wstest::WsPlayerFixture {
protected:
    CHttpPlayer& Player() {
        CHttpPlayer& p = MakePlayer();
        p.SetSinkForTest(&m_cmd);
        m_host.calls.clear();
        return p;
    }
    // The host calls of these kinds, in order.
    std::vector<std::string> HostCalls() const {
        std::vector<std::string> out;
        for (const std::string& c : m_host.calls)
            if (c.rfind("OnLiveDemand", 0) == 0 || c.rfind("OnChangePublishStatus", 0) == 0)
                out.push_back(c);
        return out;
    }
    CEmsSink m_cmd;
};

TEST_F(WsLiveEmsTest, MessagesThroughThisPlayersSettings) {
    struct Row {
        const char* name;
        std::vector<std::string> docs;
        std::vector<std::string> events;
        std::vector<std::string> host;
    };
    const Row rows[] = {
        {"a root ems chat: the targets not read",
         {"<ems type=\"chat\" sender=\"Ann\" senderid=\"42\" senderRole=\"3\" utctime=\"9\" id=\"c1\" "
          "toSubClass=\"s\" toGroup=\"g\">hi</ems>"},
         {"OnChat 42|Ann|9|3|hi|hi|42|c1||"},
         {}},
        {"pause and resume are not this player's; a module ems is unknown",
         {"<ems type=\"pause\"/>", "<ems type=\"resume\"/>",
          "<module name=\"ems\"><ems type=\"chatenable\" enable=\"true\"/><chatcensor type=\"msg\" "
          "id=\"1\"/></module>"},
         {},
         {}},
        {"every online count, repeated ones too",
         {"<module name=\"usernum\"><usernum num=\"5\"/></module>",
          "<module name=\"usernum\"><usernum num=\"5\"/></module>"},
         {"OnRosterTotal 5", "OnRosterTotal 5"},
         {}},
        {"video on once, off once",
         {VideoParam("type=\"video\""), VideoParam("type=\"video\""), VideoParam("type=\"no\""),
          VideoParam("type=\"no\"")},
         {"OnVideoBegin", "OnVideoEnd"},
         {}},
        {"sharing: on with the video, once; off by video; no leaves it",
         {VideoParam("type=\"as\""), VideoParam("type=\"as\""), VideoParam("type=\"video\""),
          VideoParam("type=\"no\""), VideoParam("type=\"as\"")},
         {"OnVideoBegin", "OnScreenStatus 1", "OnScreenStatus 0", "OnVideoEnd", "OnVideoBegin",
          "OnScreenStatus 1"},
         {}},
        {"live on demand: each change once, an empty vod nothing",
         {VideoParam("type=\"x\" vod=\"true\""), VideoParam("type=\"x\" vod=\"true\""),
          VideoParam("type=\"x\" vod=\"\""), VideoParam("type=\"x\" vod=\"false\""),
          "<module name=\"videoparam\"><videoparam isas=\"true\"/></module>"},
         {},
         {"OnLiveDemand 1", "OnLiveDemand 0"}},
        {"a RosterInfoDisable list is refused",
         {"<ems type=\"onRosterInfolist\"><RosterInfoDisable><RosterInfo userid=\"4\" username=\"Cy\"/>"
          "</RosterInfoDisable></ems>"},
         {},
         {}},
        {"camera invited twice while not published",
         {"<ems type=\"webVideo\" cmd=\"invite\"/>", "<ems type=\"webVideo\" cmd=\"invite\"/>",
          "<ems type=\"webVideo\" cmd=\"open\"/>"},
         {"OnInvite 2|1", "OnInvite 2|1"},
         {}},
        {"microphone closed while not published",
         {"<ems type=\"webAudio\" cmd=\"close\"/>"},
         {"OnInvite 1|0"},
         {"OnChangePublishStatus 1 1"}},
        {"both closed: audio first",
         {"<ems type=\"webAudioVideo\" cmd=\"invite\"/>", "<ems type=\"webAudioVideo\" cmd=\"close\"/>"},
         {"OnInvite 3|1", "OnInvite 3|0"},
         {"OnChangePublishStatus 1 1", "OnChangePublishStatus 0 1"}},
        {"roll call and mute without a channel",
         {"<ems type=\"rollCall\" timeout=\"60\" senderid=\"5\"/>", "<ems type=\"muteChat\" on=\"1\"/>"},
         {"OnRollCall 60", "OnMute 1"},
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_cmd.events.clear();
        CHttpPlayer& p = Player();
        for (const std::string& doc : row.docs)
            wstest::Feed(p, doc, 700);
        EXPECT_EQ(row.events, m_cmd.events) << m_cmd.Lines();
        EXPECT_EQ(row.host, HostCalls());
        const std::string name = row.name;
        if (name.rfind("a RosterInfoDisable", 0) == 0) {
            EXPECT_EQ(nullptr, p.EmsUserInfo().Find(4));
        } else if (name.rfind("camera", 0) == 0) {
            EXPECT_EQ(1u, p.EmsUserStatus().videoInvited);
        } else if (name.rfind("both closed", 0) == 0) {
            EXPECT_EQ(0u, p.EmsUserStatus().Get());
        } else if (name.rfind("roll call", 0) == 0) {
            EXPECT_EQ(1024u, p.EmsUserStatus().base);
            EXPECT_EQ(1u, p.EmsUserStatus().muted);
        }
        m_player.reset();
    }
}

// A reset for a new connection turns the video off again: the next video
// message reports the start once more.
TEST_F(WsLiveEmsTest, VideoStartsAgainAfterANewConnection) {
    CHttpPlayer& p = Player();
    wstest::Feed(p, VideoParam("type=\"video\""));
    p.ModuleState().bVideoEnded = true; // what the reset for a new connection does
    wstest::Feed(p, VideoParam("type=\"video\""));
    EXPECT_EQ((std::vector<std::string>{"OnVideoBegin", "OnVideoBegin"}), m_cmd.events);
}

// Document commands: the name kept as given, the type, speed-up and step
// from the message; a closed document reads nothing; "fetchPage" on the
// root element; annotation commands for another page are lost.
TEST_F(WsLiveEmsTest, DocumentsAndAnnotations) {
    CHttpPlayer& p = Player();
    p.SetUrlPrefixForTest("http://127.0.0.1:9/live/");
    wstest::Feed(p, Page("type=\"1\" content=\"9_9.png\"", "", " type=\"close\""));
    EXPECT_TRUE(p.PagesForTest().DownloadList().empty());
    struct Row {
        const char* attrs;
        const char* name;
        DWORD type;
        BYTE speedUp;
        DWORD step;
    };
    const Row rows[] = {
        {"type=\"2\" content=\"12_3.png\" speedup=\"TRUE\" step=\"3\" width=\"800\"", "12_3.png", 2, 1, 3},
        {"type=\"5\" content=\"12_4.swf\" speedup=\"yes\"", "12_4.swf", 5, 0, 0},
        {"content=\"a.png.x\" speedup=\"true\" step=\"x\"", "a.png.x", 0, 1, 0},
    };
    for (const Row& row : rows)
        wstest::Feed(p, Page(row.attrs), 77);
    wstest::Feed(p, "<ems type=\"fetchPage\" docId=\"3\" pageId=\"4\"/>");
    const std::vector<CPageInfo> queued(p.PagesForTest().DownloadList().begin(),
                                        p.PagesForTest().DownloadList().end());
    ASSERT_EQ(4u, queued.size());
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(rows[i].attrs);
        EXPECT_EQ(rows[i].name, queued[i].strName);
        EXPECT_EQ("http://127.0.0.1:9/live/" + queued[i].strName, queued[i].strUrl);
        EXPECT_EQ(rows[i].type, queued[i].dwDocType);
        EXPECT_EQ(rows[i].speedUp, queued[i].bSpeedUp);
        EXPECT_EQ(rows[i].step, queued[i].dwStep);
        EXPECT_EQ(77u, queued[i].dwTimeStamp);
        EXPECT_EQ(0, queued[i].bFetchOnly);
    }
    EXPECT_EQ("3_4.swf", queued[3].strName);
    EXPECT_EQ(1, queued[3].bFetchOnly);

    CPageInfo shown;
    shown.strName = "3_4.swf";
    p.PagesForTest().HandlePageData(shown, 0);
    m_cmd.events.clear();
    wstest::Feed(p,
                 "<module name=\"annotation\"><command documentid=\"3\" pageid=\"5\" a=\"x\"/>"
                 "<command documentid=\"3\" pageid=\"4\" a=\"y\"/></module>",
                 5);
    shown.strName = "3_5.swf";
    p.PagesForTest().HandlePageData(shown, 0);
    EXPECT_EQ((std::vector<std::string>{"OnAnnotaion 5|<command documentid=\"3\" pageid=\"4\" a=\"y\" />\n",
                                        "OnPage 0||0|0|"}),
              m_cmd.events);
}

// Pages from nginx, named as given: a ".png" page with a slide XML keeps its
// file (the slide beside it), its animation replayed to its step right after
// OnPage, and the next queued page fetched at once.
TEST_F(WsLiveEmsTest, PngPageWithSlideKeepsItsFile) {
    qvtest::NginxPeer nginx;
    ASSERT_TRUE(nginx.Start(""));
    ASSERT_TRUE(qvmediatest::Shell("mkdir -p '" + nginx.Root() + "/live'"));
    const std::string png = "\x89PNG page body" + std::string(5000, 'p');
    qvmediatest::WriteFile(nginx.Root() + "/live/12_3.png", png);
    qvmediatest::WriteFile(nginx.Root() + "/live/13_1.swf", "swf page");
    CHttpPlayer& p = Player();
    p.SetUrlPrefixForTest(nginx.Url("/live/"));
    wstest::Feed(p,
                 Page("type=\"2\" content=\"12_3.png\" step=\"3\" width=\"8\" height=\"6\"",
                      "<slide><step n=\"1\"/></slide>"),
                 40);
    wstest::Feed(p, Page("type=\"1\" content=\"13_1.swf\" step=\"65535\""), 41);
    // Both asked for at once: the first downloads and is kept unshown, the
    // second follows at once and is shown, without animation past 65534.
    const std::string cache = p.CacheDirForTest();
    ASSERT_TRUE(Pump([&] { return !m_cmd.events.empty(); }, 10000));
    EXPECT_EQ((std::vector<std::string>{"OnDocSwitch 1|13", "OnPage 41|" + cache + "13_1.swf|0|0|"}),
              m_cmd.events);
    EXPECT_EQ(png, qvmediatest::ReadFile(cache + "12_3.png"));
    // Named again: shown from the history with its slide beside it, then
    // the animation up to step 3.
    m_cmd.events.clear();
    wstest::Feed(p,
                 Page("type=\"2\" content=\"12_3.png\" step=\"3\" width=\"8\" height=\"6\"",
                      "<slide><step n=\"1\"/></slide>"),
                 42);
    EXPECT_EQ((std::vector<std::string>{"OnDocSwitch 2|12",
                                        "OnPage 42|" + cache + "12_3.png|8|6|" + cache + "12_3.png.xml",
                                        "OnAnimation 1", "OnAnimation 2", "OnAnimation 3"}),
              m_cmd.events);
    EXPECT_EQ(png, qvmediatest::ReadFile(cache + "12_3.png"));
    EXPECT_NE(std::string::npos, qvmediatest::ReadFile(cache + "12_3.png.xml").find("<step n=\"1\""));
}

} // namespace ws_live_player_ems_test
