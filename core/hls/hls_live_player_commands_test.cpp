// The HLS live viewer's commands as the scripted command server receives
// them: each "send" URL-decoded, checked with xmllint and read back with
// TinyXML, with texts that would break a naive template; the refusals
// without a channel and while muted; the speaker switch; the answers to
// invitations and roll calls; a refused rename; user look-ups against the
// cache's age; the audio-only switch of CloseVideo; shared files from nginx.
#include <cjson/cJSON.h>
#include <tinyxml.h>

#include <fstream>

#include "core/base/result_codes.h"
#include "core/hls/hls_live_test_util.h"
#include "testing/nginx_peer.h"

namespace hls_live_player_commands_test {

// Characters that end an attribute, a CDATA section or a query value.
const std::string kTricky = "a<b & 'c' \"d\" ]]> #e %f +g";

class HlsLiveCommandsTest : public hlstest::HlsChannelFixture {
protected:
    // The XML of every "send" command received, URL-decoded, in order.
    std::vector<std::string> Sent() const { return m_server.SentXml("4000000001"); }
    // Waits for `count` sends in all.
    std::vector<std::string> WaitSent(size_t count) {
        EXPECT_TRUE(Pump([&] { return Sent().size() >= count; })) << Sent().size();
        Pump([] { return false; }, 100); // nothing further on its way
        return Sent();
    }
    CHlsLivePlayer& Joined() {
        StartServer();
        CHlsLivePlayer& p = JoinPlayer();
        EXPECT_TRUE(HostHas("OnJoin 6 4000000001"));
        WaitSent(1); // the focus status after the join
        return p;
    }
    void PushEms(const std::string& ems) {
        std::string json;
        for (char c : "<module name=\"ems\">" + ems + "</module>") {
            if (c == '"' || c == '\\')
                json += '\\';
            json += c;
        }
        Push("metadata({\"timestamp\":1,\"data\":[{\"type\":\"ems\",\"content\":\"" + json + "\"}]})");
    }
    bool Lint(const std::string& xml) { return livetest::XmlLintAccepts(m_dir, xml); }
    static std::string OwnText(const TiXmlElement* e) { return livetest::OwnText(e); }
};

// Every send of the command table is well formed, keeps its texts whole and
// carries the values the template names. The server reads the "data"
// parameter as a query value: texts with "&", "#", "+" or "%" arrive whole
// only because the XML went out URL-encoded.
TEST_F(HlsLiveCommandsTest, CommandTableCarriesTextsWhole) {
    CHlsLivePlayer& p = Joined();
    ASSERT_EQ(0, p.ChatToAll(kTricky, "rich" + kTricky, "m1" + kTricky, "sub" + kTricky, "grp"));
    PushEms("<ems type=\"onResInfoNotify\"><ResourceInfo><Resource name=\"PUBLIC_CHAT_ID\" value=\"5\"/>"
            "<Resource name=\"PUBLIC_ASK_ID\" value=\"9\"/></ResourceInfo></ems>");
    ASSERT_TRUE(Pump([&] { return p.PublicChatIdForTest() == 5; }));
    ASSERT_EQ(0, p.ChatToAll("all", "", "m2", "", ""));
    ASSERT_EQ(0, p.Chat(kTricky, "", "m3", 7, "s", "g" + kTricky));
    ASSERT_EQ(0, p.Question("q" + kTricky, kTricky));
    ASSERT_EQ(0, p.SameQuestion("q" + kTricky));
    const std::string vote = "<?xml version=\"1.0\" encoding=\"utf-8\"?><module name=\"vote\"><vote id=\"1\">"
                             "<![CDATA[a & b #c +d]]></vote></module>";
    ASSERT_EQ(0, p.VoteSubmit(vote));
    ASSERT_EQ(0, p.HandUp(TRUE));
    const std::vector<std::string> sent = WaitSent(8);
    ASSERT_EQ(8u, sent.size()) << ::testing::PrintToString(sent);
    for (size_t i = 1; i < sent.size(); ++i)
        EXPECT_TRUE(Lint(sent[i])) << sent[i];

    struct Row {
        size_t index;
        const char* module;
        const char* moduleUser; // the module's "userid"
        const char* element;
        const char* id;   // the element's "id"
        std::string text; // its own text
    };
    const Row rows[] = {
        {1, "groupchat", "0", "ems", "m1a<b & 'c' \"d\" ]]> #e %f +g", kTricky},
        {2, "groupchat", "5", "ems", "m2", "all"},
        {3, "chat", "7", "ems", "m3", kTricky},
        {4, "qa", "2", "qamsg", "qa<b & 'c' \"d\" ]]> #e %f +g", kTricky},
        {5, "qa", "2", "qaasksame", "qa<b & 'c' \"d\" ]]> #e %f +g", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(sent[r.index]);
        TiXmlDocument doc;
        doc.Parse(sent[r.index].c_str(), nullptr, TIXML_ENCODING_UTF8);
        ASSERT_FALSE(doc.Error());
        const TiXmlElement* module = doc.RootElement();
        EXPECT_STREQ(r.module, module->Attribute("name"));
        EXPECT_STREQ(r.moduleUser, module->Attribute("userid"));
        const TiXmlElement* e = module->FirstChildElement(r.element);
        ASSERT_NE(nullptr, e);
        EXPECT_STREQ(r.id, e->Attribute("id"));
        EXPECT_EQ(r.text, OwnText(e));
        const char* name = e->Attribute(std::string(r.element) == "ems" ? "sender" : "name");
        EXPECT_STREQ("viewer", name);
    }
    // The chat's own fields: the group flag, the viewer's ids, its targets.
    TiXmlDocument chat;
    chat.Parse(sent[1].c_str(), nullptr, TIXML_ENCODING_UTF8);
    const TiXmlElement* ems = chat.RootElement()->FirstChildElement("ems");
    EXPECT_STREQ("chat", ems->Attribute("type"));
    EXPECT_STREQ("1", ems->Attribute("group"));
    EXPECT_STREQ("77", ems->Attribute("senderid")); // the join result's user id
    EXPECT_STREQ("2", ems->Attribute("senderId"));
    EXPECT_EQ("sub" + kTricky, ems->Attribute("toSubClass"));
    EXPECT_STREQ("grp", ems->Attribute("toGroup"));
    EXPECT_EQ("rich" + kTricky, OwnText(ems->FirstChildElement("richtext")));
    TiXmlDocument priv;
    priv.Parse(sent[3].c_str(), nullptr, TIXML_ENCODING_UTF8);
    EXPECT_STREQ("0", priv.RootElement()->FirstChildElement("ems")->Attribute("group"));
    EXPECT_EQ("g" + kTricky, priv.RootElement()->FirstChildElement("ems")->Attribute("toGroup"));
    EXPECT_EQ(vote, sent[6]);
    EXPECT_NE(std::string::npos, sent[7].find("<focus userstatus='32768' />")) << sent[7];

    // A rename goes out escaped and changes the names the next chat uses.
    const std::string name = "A'<&\" #b";
    ASSERT_EQ(0, p.ChangeUserName(name));
    EXPECT_EQ(name, p.UserNameForTest());
    EXPECT_EQ("A%27%3C%26%22+%23b", p.UserNameUrlForTest());
    ASSERT_EQ(0, p.Chat("x", "", "m4", 7, "", ""));
    const std::vector<std::string> later = WaitSent(10);
    ASSERT_EQ(10u, later.size());
    EXPECT_TRUE(Lint(later[8])) << later[8];
    TiXmlDocument rename;
    rename.Parse(later[8].c_str(), nullptr, TIXML_ENCODING_UTF8);
    ASSERT_FALSE(rename.Error());
    EXPECT_STREQ("rosterinfo", rename.RootElement()->Attribute("name"));
    EXPECT_EQ(name, rename.RootElement()->FirstChildElement("roster")->Attribute("name"));
    TiXmlDocument renamed;
    renamed.Parse(later[9].c_str(), nullptr, TIXML_ENCODING_UTF8);
    EXPECT_EQ(name, renamed.RootElement()->FirstChildElement("ems")->Attribute("sender"));
}

// Without a channel every sending command is refused before it changes
// anything; a muted viewer may vote but not chat or ask.
TEST_F(HlsLiveCommandsTest, RefusedWithoutChannelOrWhenMuted) {
    CHlsLivePlayer& p = MakePlayer();
    EXPECT_EQ(RV_ERROR_FAILURE, p.Chat("x", "", "1", 7, "", ""));
    EXPECT_EQ(RV_ERROR_FAILURE, p.ChatToAll("x", "", "1", "", ""));
    EXPECT_EQ(RV_ERROR_FAILURE, p.Question("1", "x"));
    EXPECT_EQ(RV_ERROR_FAILURE, p.SameQuestion("1"));
    EXPECT_EQ(RV_ERROR_FAILURE, p.VoteSubmit("<module name=\"vote\"/>"));
    EXPECT_EQ(RV_ERROR_FAILURE, p.HandleRollCall(TRUE));
    EXPECT_EQ(RV_ERROR_FAILURE, p.HandUp(TRUE));
    EXPECT_EQ(0, p.UserStatusForTest().handUp);
    EXPECT_EQ(RV_ERROR_FAILURE, p.HandleInvite(1, FALSE));
    EXPECT_EQ(RV_ERROR_FAILURE, p.ChangeUserName("other"));
    EXPECT_EQ("viewer", p.UserNameForTest());
    // A look-up answers from the cache; only the missing ids need the channel.
    const LONGLONG ids[] = {5};
    EXPECT_EQ(RV_ERROR_FAILURE, p.GetUserInfoById(ids, 1));
    EXPECT_EQ(0, p.GetUserInfoById(nullptr, 0));
    m_player.reset();

    CHlsLivePlayer& q = Joined();
    PushEms("<ems type=\"muteChat\" on=\"1\" senderid=\"0\"/>");
    ASSERT_TRUE(Pump([&] { return m_sink.Has("OnMute 1"); }));
    EXPECT_TRUE(q.ChatMutedForTest());
    EXPECT_EQ(RV_ERROR_FAILURE, q.Chat("x", "", "1", 7, "", ""));
    EXPECT_EQ(RV_ERROR_FAILURE, q.ChatToAll("x", "", "1", "", ""));
    EXPECT_EQ(RV_ERROR_FAILURE, q.Question("1", "x"));
    EXPECT_EQ(RV_ERROR_FAILURE, q.SameQuestion("1"));
    EXPECT_EQ(0, q.VoteSubmit("<module name=\"vote\"/>"));
    const std::vector<std::string> sent = WaitSent(3);
    ASSERT_EQ(3u, sent.size());
    EXPECT_NE(std::string::npos, sent[1].find("<focus userstatus='128' />")) << sent[1];
    EXPECT_EQ("<module name=\"vote\"/>", sent[2]);
    // "true" is not "1": the mute is lifted, and the status says so.
    PushEms("<ems type=\"muteChat\" on=\"true\"/>");
    ASSERT_TRUE(Pump([&] { return m_sink.Has("OnMute 0"); }));
    EXPECT_NE(std::string::npos, WaitSent(4)[3].find("<focus userstatus='0' />"));
    // No piece of a command is cut: a 3000-character id arrives whole.
    const std::string longId(3000, 'i');
    EXPECT_EQ(0, q.Chat("x", "", longId, 7, "", ""));
    const std::vector<std::string> after = WaitSent(5);
    ASSERT_EQ(5u, after.size());
    EXPECT_TRUE(Lint(after[4]));
    EXPECT_NE(std::string::npos, after[4].find("id=\"" + longId + "\" sender=")) << after[4].size();
}

// Speaking closes the stream's audio and restores it afterwards; the flags
// follow only with a channel, and a second start or stop does nothing.
TEST_F(HlsLiveCommandsTest, SpeakerStateMachine) {
    CHlsLivePlayer& p = MakePlayer();
    EXPECT_EQ(0, p.StartSpeaker(1, 1));
    EXPECT_TRUE(p.SpeakerForTest());
    EXPECT_TRUE(p.NoAudioForTest());
    EXPECT_EQ(0u, p.UserStatusForTest().Get()); // no channel: the flags stay clear
    EXPECT_EQ(0, p.CloseAudio(FALSE));          // ignored while speaking
    EXPECT_TRUE(p.NoAudioForTest());
    EXPECT_EQ(0, p.StartSpeaker(0, 1));
    EXPECT_FALSE(p.SpeakerForTest());
    EXPECT_FALSE(p.NoAudioForTest());
    m_player.reset();

    CHlsLivePlayer& q = Joined();
    EXPECT_EQ(0, q.CloseAudio(TRUE));
    EXPECT_EQ(0, q.StartSpeaker(1, 3));
    EXPECT_EQ(0, q.StartSpeaker(1, 3)); // again: nothing
    EXPECT_EQ(0, q.CloseAudio(FALSE));
    EXPECT_EQ(0, q.StartSpeaker(0, 3));
    EXPECT_EQ(0, q.StartSpeaker(0, 3)); // again: nothing
    EXPECT_TRUE(q.NoAudioForTest());    // as it was before speaking
    const std::vector<std::string> sent = WaitSent(3);
    ASSERT_EQ(3u, sent.size());
    EXPECT_NE(std::string::npos,
              sent[1].find("userstatus='" + std::to_string(0x800 | 0x1000 | 0x10000 | 0x20000)))
        << sent[1];
    EXPECT_NE(std::string::npos, sent[2].find("userstatus='0'")) << sent[2];
}

// The viewer's answers: only a refused microphone invitation is sent; a
// roll call is answered by its type, a second kind only when accepted.
TEST_F(HlsLiveCommandsTest, InvitationAndRollCallAnswers) {
    CHlsLivePlayer& p = Joined();
    EXPECT_EQ(0, p.HandleRollCall(TRUE)); // no roll call yet: nothing sent
    EXPECT_EQ(0, p.HandleInvite(1, TRUE));
    EXPECT_EQ(0, p.HandleInvite(2, FALSE));
    EXPECT_EQ(0, p.HandleInvite(3, TRUE));
    EXPECT_EQ(RV_ERROR_FAILURE, p.HandleInvite(0, TRUE));
    PushEms("<ems type=\"webAudio\" cmd=\"invite\" senderid=\"0\"/>");
    ASSERT_TRUE(Pump([&] { return m_sink.Has("OnInvite 1 1"); }));
    EXPECT_EQ(0, p.HandleInvite(1, FALSE));
    std::vector<std::string> sent = WaitSent(3);
    ASSERT_EQ(3u, sent.size());
    EXPECT_NE(std::string::npos, sent[1].find("<focus userstatus='2048' />")) << sent[1];
    EXPECT_NE(std::string::npos, sent[2].find("<focus userstatus='0' />")) << sent[2];

    PushEms("<ems type=\"rollCall\" timeout=\"60\" senderid=\"123\"/>");
    ASSERT_TRUE(Pump([&] { return m_sink.Has("OnRollCall 60"); }));
    // The roll call is answered at once: its reply, then the status, both
    // with the base word 1024.
    const size_t before = WaitSent(5).size();
    ASSERT_EQ(5u, before);
    EXPECT_NE(std::string::npos, Sent()[3].find("<rollcall userstatus='1024' />")) << Sent()[3];
    EXPECT_NE(std::string::npos, Sent()[4].find("<focus userstatus='1024' />")) << Sent()[4];
    EXPECT_EQ(0, p.HandleRollCall(TRUE));
    EXPECT_EQ(0, p.HandleRollCall(FALSE));
    sent = WaitSent(before + 2);
    ASSERT_EQ(before + 2, sent.size());
    EXPECT_NE(std::string::npos, sent[before].find("<rollcall userstatus='512' />")) << sent[before];
    EXPECT_NE(std::string::npos, sent[before + 1].find("<rollcall userstatus='1536' />"));

    PushEms("<ems type=\"rollCall2\" timeout=\"30\" senderid=\"123\"/>");
    ASSERT_TRUE(Pump([&] { return m_sink.Has("OnRollCall 30"); }));
    EXPECT_EQ("rollCall2", p.RollCallTypeForTest());
    EXPECT_EQ(0, p.HandleRollCall(FALSE)); // refused: nothing sent
    EXPECT_EQ(0, p.HandleRollCall(TRUE));
    sent = WaitSent(before + 3);
    ASSERT_EQ(before + 3, sent.size());
    // The receiver id stands unquoted, as the service reads it (no XML
    // check): only digits are written there.
    EXPECT_EQ("123", p.RollCallSenderForTest());
    EXPECT_NE(std::string::npos,
              sent.back().find("<ems type=\"rollCall2Ack\" senderId=\"2\" destid=123 time=\""))
        << sent.back();
}

// A rename the channel does not take keeps every form of the old name.
TEST_F(HlsLiveCommandsTest, RefusedRenameKeepsTheNames) {
    CHlsLivePlayer& p = Joined();
    Control("drop");
    ASSERT_TRUE(HostHas("OnReconnecting"));
    ASSERT_NE(nullptr, p.ChannelForTest());
    EXPECT_NE(0, p.ChangeUserName("other"));
    EXPECT_EQ("viewer", p.UserNameForTest());
    EXPECT_EQ("viewer", p.UserNameUrlForTest());
    EXPECT_EQ("viewer", p.UserNameXmlForTest());
}

// Look-ups answer fresh records at once and ask the server for the rest; a
// record is fresh up to 30 minutes and stale a millisecond later. (The
// clock's jump outlives the channel's keep-alive: the later requests find
// no channel to take them, and the answers from the cache come all the same.)
TEST_F(HlsLiveCommandsTest, UserLookUpAgainstTheCache) {
    CHlsLivePlayer& p = Joined();
    PushEms("<ems type=\"user.app.info\"><user globaluserid=\"11\" username=\"a\" userRole=\"1\"/>"
            "<user globaluserid=\"12\" username=\"b\"/><user globaluserid=\"14\"/></ems>");
    ASSERT_TRUE(Pump([&] { return m_sink.Has("OnGetUserInfoById 11:0:a 12:0:b 14:10011:"); }));
    livetest::AdvanceMs(1000);
    PushEms("<ems type=\"user.app.info\"><user globaluserid=\"12\" username=\"b2\"/></ems>");
    ASSERT_TRUE(Pump([&] { return m_sink.Has("OnGetUserInfoById 12:0:b2"); }));
    const LONGLONG ids[] = {11, 12, 13, 14};
    m_sink.Clear();
    EXPECT_EQ(0, p.GetUserInfoById(ids, 4));
    EXPECT_EQ(std::vector<std::string>{"OnGetUserInfoById 11:0:a 12:0:b2"},
              m_sink.Only({"OnGetUserInfoById"}));
    const std::vector<std::string> sent = WaitSent(2);
    ASSERT_EQ(2u, sent.size());
    EXPECT_TRUE(Lint(sent[1]));
    EXPECT_NE(std::string::npos,
              sent[1].find("<module name=\"ems\"><ems type=\"user.app.info\" usernum=\"2\">"
                           "<user globaluserid=\"13\" /><user globaluserid=\"14\" />"
                           "</ems></module>"))
        << sent[1];

    livetest::AdvanceMs(1800000 - 1000); // 11 is 1 800 000 ms old, 12 is 1 799 000
    m_sink.Clear();
    EXPECT_EQ(0, p.GetUserInfoById(ids, 2)); // nothing to ask
    EXPECT_EQ(std::vector<std::string>{"OnGetUserInfoById 11:0:a 12:0:b2"},
              m_sink.Only({"OnGetUserInfoById"}));
    livetest::AdvanceMs(1); // 11 is stale now, dropped and asked for
    m_sink.Clear();
    p.GetUserInfoById(ids, 2);
    EXPECT_EQ(std::vector<std::string>{"OnGetUserInfoById 12:0:b2"}, m_sink.Only({"OnGetUserInfoById"}));
    // All of them: the fresh ones in id order, nothing asked.
    m_sink.Clear();
    EXPECT_EQ(0, p.GetUserInfoById(nullptr, 0));
    EXPECT_EQ(std::vector<std::string>{"OnGetUserInfoById 12:0:b2"}, m_sink.Only({"OnGetUserInfoById"}));
}

// Video is closed by switching to the audio-only stream and opened by
// switching back to the stream before it; without an audio-only stream the
// switch is refused and the stream stays.
TEST_F(HlsLiveCommandsTest, CloseVideoSwitchesToAudioOnly) {
    CHlsLivePlayer& p = MakePlayer(0, VIDEO_RAW_RGB24, AUDIO_16K_MONO, IRtmpPlayer::RATE_LOW_VIDEO);
    p.StartPlayingForTest(5, {"/nowhere/a.m3u8", "/nowhere/b.m3u8", "/nowhere/c.m3u8"});
    EXPECT_EQ(IRtmpPlayer::RATE_LOW_VIDEO, p.RateForTest());
    EXPECT_EQ(0, p.CloseVideo(FALSE)); // not audio only: nothing
    EXPECT_EQ(IRtmpPlayer::RATE_LOW_VIDEO, p.RateForTest());
    EXPECT_EQ(0, p.CloseVideo(TRUE));
    EXPECT_EQ(IRtmpPlayer::RATE_AUDIO_ONLY, p.RateForTest());
    EXPECT_NE(std::string::npos, p.UrlPrefixForTest().find("/nowhere/")) << p.UrlPrefixForTest();
    EXPECT_EQ(0, p.CloseVideo(TRUE)); // already: nothing
    EXPECT_EQ(IRtmpPlayer::RATE_AUDIO_ONLY, p.RateForTest());
    EXPECT_EQ(0, p.CloseVideo(FALSE));
    EXPECT_EQ(IRtmpPlayer::RATE_LOW_VIDEO, p.RateForTest());
    m_player.reset();

    CHlsLivePlayer& q = MakePlayer();
    q.StartPlayingForTest(5, {"/nowhere/a.m3u8", "", ""});
    EXPECT_EQ(RV_ERROR_FAILURE, q.CloseVideo(TRUE));
    EXPECT_EQ(IRtmpPlayer::RATE_NORMAL, q.RateForTest());
}

// A shared file lands at the caller's path; a path that cannot be opened
// is reported false with the same URL and path.
TEST_F(HlsLiveCommandsTest, SharedFileDownload) {
    qvtest::NginxPeer nginx;
    ASSERT_TRUE(nginx.Start(""));
    qvmediatest::WriteFile(nginx.Root() + "/share.bin", std::string(70000, 'x') + "end");
    CHlsLivePlayer& p = MakePlayer();
    const std::string url = nginx.Url("/share.bin");
    const std::string path = m_dir + "/saved.bin";
    ASSERT_EQ(0, p.DlFileShare(url, path));
    ASSERT_TRUE(Pump([&] { return m_sink.Has("OnFileShareDl 1|" + url + "|" + path); }));
    EXPECT_TRUE(qvmediatest::Shell("cmp '" + nginx.Root() + "/share.bin' '" + path + "'"));
    const std::string bad = m_dir + "/no/such/dir/saved.bin";
    ASSERT_EQ(0, p.DlFileShare(url, bad));
    ASSERT_TRUE(Pump([&] { return m_sink.Has("OnFileShareDl 0|" + url + "|" + bad); }));
}

} // namespace hls_live_player_commands_test
