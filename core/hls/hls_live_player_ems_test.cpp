// The session's commands through the HLS live viewer: metadata contents run
// through the player's own dispatch (the common module dispatch with this
// player as target), without a channel unless a row says so. Each row gives
// the contents in order and the sink calls that follow; the state a row
// leaves is checked beside it.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/base/result_codes.h"
#include "core/hls/hls_live_test_util.h"

namespace hls_live_player_ems_test {

std::string Fixture(const std::string& name) {
    const char* src = std::getenv("QV_SOURCE_DIR");
    std::ifstream in(std::string(src ? src : ".") + "/core/live/testdata/" + name);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

std::string Ems(const std::string& inner) {
    return "<module name=\"ems\">" + inner + "</module>";
}

class HlsLiveEmsTest : public hlstest::HlsPlayerFixture {
protected:
    // Runs each content as one metadata item, letting the timers run between.
    std::vector<std::string> Run(CHlsLivePlayer& p, const std::vector<std::string>& contents,
                                 DWORD timestamp = 900) {
        for (const std::string& c : contents) {
            p.HandleContentForTest(c, timestamp);
            Pump([] { return false; }, 30);
        }
        return m_sink.Events();
    }
};

TEST_F(HlsLiveEmsTest, MessagesGiveTheirCallsWithoutAChannel) {
    struct Row {
        const char* name;
        std::vector<std::string> contents;
        std::vector<std::string> events;
    };
    const Row rows[] = {
        {"ejected twice: reported once, then the player leaves",
         {Ems("<ems type=\"ejectUser\" reason=\"r\" senderid=\"1\"/>"), Ems("<ems type=\"ejectUser\"/>")},
         {"OnLeave 2"}},
        {"logged in elsewhere, then the server's close",
         {Ems("<ems type=\"ejectdup\"/>"), Ems("<ems type=\"close\"/>")},
         {"OnLeave 14"}},
        {"the server's close, then ejected",
         {Ems("<ems type=\"close\" reason=\"x\"/>"), Ems("<ems type=\"ejectUser\"/>")},
         {"OnLeave 2"}},
        {"muted by \"1\" only",
         {Ems("<ems type=\"muteChat\" on=\"1\"/>"), Ems("<ems type=\"muteChat\" on=\"true\"/>")},
         {"OnMute 1", "OnMute 0"}},
        {"microphone invitation, close, unknown cmd",
         {Ems("<ems type=\"webAudio\" cmd=\"invite\"/>"), Ems("<ems type=\"webAudio\" cmd=\"close\"/>"),
          Ems("<ems type=\"webAudio\" cmd=\"open\"/>")},
         {"OnInvite 1 1", "OnInvite 1 0"}},
        {"roll call", {Ems("<ems type=\"rollCall\" timeout=\"60\" senderid=\"5\"/>")}, {"OnRollCall 60"}},
        {"online count: the first, change only, no digits",
         {"<module name=\"usernum\"><usernum num=\"5\"/></module>",
          "<module name=\"usernum\"><usernum num=\"5\"/></module>",
          "<module name=\"usernum\"><usernum num=\"x\"/></module>"},
         {"OnRosterTotal 5", "OnRosterTotal 0"}},
        {"online count: all ones is the start value",
         {"<module name=\"usernum\"><usernum num=\"4294967295\"/></module>"},
         {}},
        {"screen sharing: true twice, then an empty text hides the last false",
         {"<module name=\"videoparam\"><videoparam isas=\"true\"/></module>",
          "<module name=\"videoparam\"><videoparam isas=\"true\"/></module>",
          "<module name=\"videoparam\"><videoparam isas=\"\"/></module>",
          "<module name=\"videoparam\"><videoparam isas=\"false\"/></module>"},
         {"OnScreenStatus 1"}},
        {"user information: one callback, the unknown user reported too",
         {Ems(
             "<ems type=\"user.app.info\"><user globaluserid=\"1\" username=\"a\"/><user globaluserid=\"2\"/>"
             "<user globaluserid=\"3\" userRole=\"2\"/></ems>")},
         {"OnGetUserInfoById 1:0:a 2:10011: 3:0:"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_sink.Clear();
        CHlsLivePlayer& p = MakePlayer();
        EXPECT_EQ(row.events, Run(p, row.contents));
        const std::string name = row.name;
        if (name.rfind("ejected twice", 0) == 0) {
            EXPECT_EQ(CHlsLivePlayer::PS_FINISHED, p.PlayStatusForTest());
            EXPECT_TRUE(m_host.Has("SetUserStatus 0")); // the status timer made it leave
        } else if (name.rfind("the server's close", 0) == 0) {
            EXPECT_TRUE(p.LeaveNormalForTest());
        } else if (name.rfind("muted", 0) == 0) {
            EXPECT_FALSE(p.ChatMutedForTest());
            EXPECT_EQ(0, p.UserStatusForTest().muted);
        } else if (name.rfind("microphone", 0) == 0) {
            EXPECT_EQ(0u, p.UserStatusForTest().Get());
        } else if (name.rfind("roll call", 0) == 0) {
            EXPECT_EQ(1024u, p.UserStatusForTest().base);
            EXPECT_EQ("rollCall", p.RollCallTypeForTest());
        } else if (name.rfind("user information", 0) == 0) {
            EXPECT_EQ(2u, p.EmsUserInfo().Size());
        }
        m_player.reset();
        m_host.calls.clear();
    }
}

// Without a sink nothing is reported, and the state changes all the same.
TEST_F(HlsLiveEmsTest, StateChangesWithoutASink) {
    CHlsLivePlayer& p = MakePlayer();
    p.SetSinkForTest(nullptr);
    Run(p, {Ems("<ems type=\"muteChat\" on=\"1\"/>"), Ems("<ems type=\"webAudio\" cmd=\"invite\"/>"),
            Ems("<ems type=\"onResInfoNotify\"><ResourceInfo><Resource name=\"PUBLIC_CHAT_ID\" value=\"7\"/>"
                "<Resource name=\"PUBLIC_CHAT_ID\" value=\"9\"/></ResourceInfo></ems>"),
            Ems("<ems type=\"user.app.info\"><user globaluserid=\"4\" username=\"d\"/></ems>")});
    EXPECT_TRUE(m_sink.Events().empty());
    EXPECT_TRUE(p.ChatMutedForTest());
    EXPECT_EQ(0x80u | 0x800u, p.UserStatusForTest().Get());
    EXPECT_EQ(9u, p.PublicChatIdForTest());
    EXPECT_NE(nullptr, p.EmsUserInfo().Find(4));
}

// The fixture documents of the common dispatch through this player's
// settings: each file is one metadata content (its top-level elements in
// turn, no "dataindex" or "ems" root taken), giving these calls in order.
TEST_F(HlsLiveEmsTest, FixtureDocumentsThroughThisPlayersSettings) {
    struct Row {
        const char* fixture;
        std::vector<std::string> events;
    };
    const Row rows[] = {
        {"module/counts_screen.xml",
         {"OnRosterTotal 5", "OnRosterTotal 6", "OnScreenStatus 1", "OnScreenStatus 0", "OnScreenStatus 1"}},
        // Only the first "ems" child of a module; the chat's rich text; the
        // "RosterInfoDisable" list read as changes; the close reports nothing.
        {"module/ems_modules.xml",
         {"OnChatEnable 1", "OnPublish 0", "OnPublish 1", "OnGroupChat 12|Ann|9|0|hi|r|12|c1||",
          "OnRoster 4|Cy|0|0|0|||", "OnChatcensor msg|8"}},
        // The answer beside the question; the vote in the default layout; a
        // page whose name is no plain file name is not fetched.
        {"module/qa_vote.xml",
         {"OnQA q1|why|Ann||so|Bo|3|4|42|1", "OnQA q2|a|b|a2|c|d|1|2|7|0",
          "OnVote <module name=\"vote\">\n    <vote id=\"v\" />\n</module>\n",
          "OnOpenUrl http://example.invalid/s", "OnLiveText en|cap"}},
        // No "ems" or "dataindex" root, a "chatcensor" child of a module
        // "ems", unknown modules; the announced size; "x" counts 0.
        {"module/hls_roots.xml",
         {"OnChatcensor user|5", "OnChatcensor |", "OnModuleFocus 4", "OnRosterTotal 0"}},
        // This player's unknown ems types; chat targets, the sender id
        // fallback and rich text; questions without id dropped, an entry
        // with only its id withdrawn; broadcasts by type, case included.
        {"module/hls_ems.xml",
         {"OnChat 42|Ann|9|3|hi|hi|42|c1|s|g", "OnGroupChat 9000000000|Bo|0|0|||7|c2||",
          "OnChat 0||0|0|t|r|0|c3||", "OnPublicMsg 99|all|5", "OnQA q3|q|A||||1|0|0|0",
          "OnQA q4||||||0|0|0|1", "OnQA q5||||y||0|0|0|0",
          "OnPraiseMedalNotify <broadmessage type=\"medal\" n=\"1\"><who a=\"b\" /></broadmessage>",
          "OnCommonBroadMessage hello", "OnCommonBroadMessage ",
          "OnHongBaoTipNotify <broadmessage type=\"hb\"><key v=\"k\" /></broadmessage>"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fixture);
        const std::string xml = Fixture(row.fixture);
        ASSERT_FALSE(xml.empty());
        if (!qvtest::FindProgram("xmllint").empty()) {
            const std::string path = m_cacheBase + "/fixture.xml";
            std::ofstream(path) << "<d>" << xml << "</d>";
            EXPECT_TRUE(qvmediatest::Shell("xmllint --noout '" + path + "'"));
        }
        m_sink.Clear();
        CHlsLivePlayer& p = MakePlayer();
        EXPECT_EQ(row.events, Run(p, {xml})) << ::testing::PrintToString(m_sink.Events());
        const std::string name = row.fixture;
        if (name == "module/hls_roots.xml") {
            EXPECT_EQ(640u, p.AnnouncedWidthForTest());
            EXPECT_EQ(360u, p.AnnouncedHeightForTest());
        } else if (name == "module/hls_ems.xml") {
            EXPECT_EQ(8u, p.PublicChatIdForTest());
        } else if (name == "module/ems_modules.xml") {
            EXPECT_TRUE(p.LeaveNormalForTest());
            EXPECT_EQ(77u, p.PublicChatIdForTest());
            EXPECT_NE(nullptr, p.EmsUserInfo().Find(4));
        } else if (name == "module/qa_vote.xml") {
            EXPECT_TRUE(p.PagesForTest().DownloadList().empty());
        }
        m_player.reset();
    }
}

// A page name ending in ".png" is the ".swf" page; other names stay as
// they are. The time stamp all ones reaches the ems types as 0 and is
// passed on as it came to annotations.
TEST_F(HlsLiveEmsTest, DocumentNamesAndTheMissingTimeStamp) {
    CHlsLivePlayer& p = MakePlayer();
    p.StartPlayingForTest(5, {"/nowhere/a.m3u8", "", ""});
    for (const char* hls : {"12_3.png", "a.png.x", ".png", "b.PNG"})
        p.HandleContentForTest(std::string("<module name=\"document\"><page hls=\"") + hls +
                                   "\" width=\"800\" height=\"600\"/></module>",
                               77);
    std::vector<std::string> names, urls;
    for (const CPageInfo& page : p.PagesForTest().DownloadList()) {
        names.push_back(page.strName);
        urls.push_back(page.strUrl);
        EXPECT_EQ(1u, page.dwDocType);
        EXPECT_EQ(77u, page.dwTimeStamp);
        EXPECT_EQ(800u, page.dwWidth);
    }
    EXPECT_EQ((std::vector<std::string>{"12_3.swf", "a.png.x", ".swf", "b.PNG"}), names);
    ASSERT_FALSE(urls.empty());
    EXPECT_EQ(p.UrlPrefixForTest() + "12_3.swf", urls[0]);

    // A command without page ids goes out at once, with the stamp as it came.
    m_sink.Clear();
    Run(p, {"<module name=\"annotation\"><command a=\"1\"/></module>"}, 0xFFFFFFFF);
    EXPECT_EQ(std::vector<std::string>{"OnAnnotaion 4294967295 <command a=\"1\" />\n"},
              m_sink.Only({"OnAnnotaion"}));
}

// Annotation commands for a page not yet shown wait for it: delivered after
// its OnPage, dropped when another page shows first; while one page's
// commands wait, another page's are refused.
TEST_F(HlsLiveEmsTest, AnnotationsHeldForThePageNotYetShown) {
    CHlsLivePlayer& p = MakePlayer();
    const auto show = [&](const char* name) {
        CPageInfo page;
        page.strName = name;
        page.dwDocType = 1;
        p.PagesForTest().HandlePageData(page, 0);
    };
    show("3_4.swf");
    m_sink.Clear();
    Run(p, {Fixture("module/annotation.xml")}); // 3_5 held, 3_4 and the page-less one now
    Run(p, {"<module name=\"annotation\"><command documentid=\"3\" pageid=\"6\" a=\"w\"/></module>"});
    EXPECT_EQ(std::string("3_5.swf"), p.AnnotationsForTest().strPageName);
    EXPECT_EQ(1u, p.AnnotationsForTest().commands.size());
    show("3_5.swf");
    EXPECT_EQ((std::vector<std::string>{
                  "OnAnnotaion 900 <command documentid=\"3\" pageid=\"4\" a=\"y\" />\n",
                  "OnAnnotaion 900 <command documentid=\"3\" pageid=\"\" a=\"z\" />\n", "OnPage 0||0x0|",
                  "OnAnnotaion 900 <command documentid=\"3\" pageid=\"5\" a=\"x\" />\n"}),
              m_sink.Only({"OnAnnotaion", "OnPage"}));
    EXPECT_TRUE(p.AnnotationsForTest().strPageName.empty());

    Run(p, {"<module name=\"annotation\"><command documentid=\"3\" pageid=\"7\" a=\"v\"/></module>"});
    m_sink.Clear();
    show("3_8.swf");
    EXPECT_EQ(std::vector<std::string>{"OnPage 0||0x0|"}, m_sink.Only({"OnAnnotaion", "OnPage"}));
    EXPECT_TRUE(p.AnnotationsForTest().commands.empty());
}

// The host's pause ends buffering (it is no starved stream) and holds the
// buffering check off until the resume.
TEST_F(HlsLiveEmsTest, PauseEndsBufferingAndResumeClearsThePause) {
    CHlsLivePlayer& p = MakePlayer();
    Run(p, {Ems("<ems type=\"pause\"/>")});
    EXPECT_TRUE(p.SessionPausedForTest());
    p.SetBufferingForTest(true);
    Run(p, {Ems("<ems type=\"pause\"/>")});
    EXPECT_FALSE(p.BufferingForTest());
    Run(p, {Ems("<ems type=\"resume\"/>")});
    EXPECT_FALSE(p.SessionPausedForTest());
    EXPECT_EQ((std::vector<std::string>{"OnPublish 0", "OnPublish 0", "OnBuffer 0", "OnPublish 1"}),
              m_sink.Events());
}

// Roster lists and changes as the other command-channel players read them
// (the same fixture, its elements taken one by one).
TEST_F(HlsLiveEmsTest, RosterKindsAndUserAnswers) {
    std::string xml = Fixture("ems/cdn_roster_cache.xml");
    ASSERT_EQ(0u, xml.find("<dataindex>"));
    xml = xml.substr(11, xml.rfind("</dataindex>") - 11);
    CHlsLivePlayer& p = MakePlayer();
    EXPECT_EQ(
        (std::vector<std::string>{"OnRoster 1|A|1|0|2|||", "OnRoster 2||0|0|0|||", "OnRoster 1|A|1|0|0|||",
                                  "OnRoster 5||1|0|0|||", "OnRoster 3||2|0|4|||", "OnRoster 4|D|7|0|0|||",
                                  "OnRoster 6|F|0|0|0|||", "OnGetUserInfoById 7:0:G 8:10011: 0:0:"}),
        Run(p, {xml}));
    CLiveUserInfoCache& cache = p.EmsUserInfo();
    EXPECT_EQ(4u, cache.Size());
    EXPECT_EQ(nullptr, cache.Find(1)); // the change list took it out
    EXPECT_NE(nullptr, cache.Find(3));
    EXPECT_NE(nullptr, cache.Find(6));
    EXPECT_NE(nullptr, cache.Find(7));
}

// A content nested past the bound is dropped before TinyXML parses it; one
// within it is read.
TEST_F(HlsLiveEmsTest, DeeplyNestedContentDropped) {
    CHlsLivePlayer& p = MakePlayer();
    std::string deep;
    for (int i = 0; i < 5000; ++i)
        deep += "<a>";
    Run(p, {"<module name=\"layout\"><layout type=\"2\"/>" + deep + "</module>",
            "<module name=\"layout\"><layout type=\"3\"/></module>"});
    EXPECT_EQ(std::vector<std::string>{"OnModuleFocus 3"}, m_sink.Events());
}

} // namespace hls_live_player_ems_test
