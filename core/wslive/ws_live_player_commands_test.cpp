// The WebSocket live viewer's commands as the scripted command server
// receives them: each "send" URL-decoded, checked with xmllint and read back
// with TinyXML, with texts that would break a naive template (the session id
// as text, content in CDATA with "]]>" inside, groupid only in group
// chat); an accepted invitation for both media; the roll call answered as a
// focus status; the refusals without a channel; GetAudioType; and the
// CloseVideo replay in both output modes.
#include <cjson/cJSON.h>
#include <tinyxml.h>

#include <fstream>

#include "core/base/result_codes.h"
#include "core/wslive/ws_live_test_util.h"

namespace ws_live_player_commands_test {

const std::string kTricky = "a<b & 'c' \"d\" ]]> #e %f +g";

class WsLiveCommandsTest : public wstest::WsPlayerFixture {
protected:
    // The XML of every "send" command received, URL-decoded, in order.
    std::vector<std::string> Sent() const { return m_server.SentXml("4000000001"); }
    std::vector<std::string> WaitSent(size_t count) {
        EXPECT_TRUE(Pump([&] { return Sent().size() >= count; }, 5000)) << Sent().size();
        Pump([] { return false; }, 100); // nothing further on its way
        return Sent();
    }
    CHttpPlayer& Joined() {
        StartServer();
        CHttpPlayer& p = JoinPlayer();
        EXPECT_TRUE(Pump([&] { return p.PlayStatusForTest() == CHttpPlayer::PS_PLAYING; }, 5000));
        WaitSent(1); // the focus status after the join
        return p;
    }
    bool Lint(const std::string& xml) { return livetest::XmlLintAccepts(m_dir, xml); }
    static std::string OwnText(const TiXmlElement* e) { return livetest::OwnText(e); }
    // The packed status of a focus (or other) status document.
    static long Status(const std::string& xml, const char* element = "focus") {
        TiXmlDocument doc;
        doc.Parse(xml.c_str(), nullptr, TIXML_ENCODING_UTF8);
        const TiXmlElement* e = doc.RootElement() ? doc.RootElement()->FirstChildElement(element) : nullptr;
        return e && e->Attribute("userstatus") ? std::stol(e->Attribute("userstatus")) : -1;
    }
    std::vector<std::string> PublishCalls() const {
        std::vector<std::string> out;
        for (const std::string& c : m_host.calls)
            if (c.rfind("OnChangePublishStatus", 0) == 0)
                out.push_back(c);
        return out;
    }
};

TEST_F(WsLiveCommandsTest, CommandTableCarriesTextsWhole) {
    CHttpPlayer& p = Joined();
    wstest::Feed(p,
                 "<ems type=\"onResInfoNotify\"><ResourceInfo><Resource name=\"PUBLIC_CHAT_ID\" value=\"5\"/>"
                 "</ResourceInfo></ems>");
    ASSERT_EQ(5u, p.PublicChatIdForTest());
    ASSERT_EQ(0, p.ChatToAll(kTricky, "rich" + kTricky, "m1" + kTricky, "sub" + kTricky, "grp"));
    ASSERT_EQ(0, p.Chat(kTricky, "", "m2", 7, "s", "g" + kTricky));
    ASSERT_EQ(0, p.Question("q" + kTricky, kTricky));
    ASSERT_EQ(0, p.SameQuestion("q" + kTricky));
    ASSERT_EQ(0, p.HandUp(TRUE));
    const std::vector<std::string> sent = WaitSent(6);
    ASSERT_EQ(6u, sent.size()) << ::testing::PrintToString(sent);
    for (size_t i = 1; i < sent.size(); ++i)
        EXPECT_TRUE(Lint(sent[i])) << sent[i];
    struct Row {
        size_t index;
        const char* module;
        const char* moduleUser;
        const char* element;
        const char* id;
        std::string text;
        const char* groupId; // nullptr: none
    };
    const Row rows[] = {
        {1, "groupchat", "5", "ems", "m1a<b & 'c' \"d\" ]]> #e %f +g", kTricky, "5"},
        {2, "chat", "7", "ems", "m2", kTricky, nullptr},
        {3, "qa", "2", "qamsg", "qa<b & 'c' \"d\" ]]> #e %f +g", kTricky, nullptr},
        {4, "qa", "2", "qaasksame", "qa<b & 'c' \"d\" ]]> #e %f +g", "", nullptr},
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
        EXPECT_STREQ("viewer", e->Attribute(std::string(r.element) == "ems" ? "sender" : "name"));
        if (r.groupId)
            EXPECT_STREQ(r.groupId, e->Attribute("groupid"));
        else
            EXPECT_EQ(nullptr, e->Attribute("groupid"));
    }
    TiXmlDocument chat;
    chat.Parse(sent[1].c_str(), nullptr, TIXML_ENCODING_UTF8);
    const TiXmlElement* ems = chat.RootElement()->FirstChildElement("ems");
    EXPECT_STREQ("1", ems->Attribute("group"));
    EXPECT_STREQ("77", ems->Attribute("senderid")); // the join result's user id
    EXPECT_STREQ("2", ems->Attribute("senderId"));
    EXPECT_EQ("sub" + kTricky, ems->Attribute("toSubclass"));
    EXPECT_EQ("rich" + kTricky, OwnText(ems->FirstChildElement("richtext")));
    UserStatus hand;
    hand.handUp = 1;
    EXPECT_EQ(static_cast<long>(hand.Get()), Status(sent[5]));
}

// Both media accepted: the wrapper told twice, one status with all four
// flags, received audio muted. Then the roll call: its reply and the focus
// status at once, and the viewer's answer as a focus status with 0x200.
TEST_F(WsLiveCommandsTest, InvitationAcceptedAndRollCallAnswered) {
    CHttpPlayer& p = Joined();
    m_host.calls.clear();
    ASSERT_EQ(0, p.HandleInvite(3, TRUE));
    EXPECT_EQ((std::vector<std::string>{"OnChangePublishStatus 1 0", "OnChangePublishStatus 0 0"}),
              PublishCalls());
    EXPECT_TRUE(p.NoAudioForTest());
    EXPECT_TRUE(p.PublishingForTest(false));
    EXPECT_TRUE(p.PublishingForTest(true));
    std::vector<std::string> sent = WaitSent(2);
    ASSERT_EQ(2u, sent.size());
    UserStatus four;
    four.audioInvited = four.audioAccepted = four.videoInvited = four.videoAccepted = 1;
    EXPECT_EQ(static_cast<long>(four.Get()), Status(sent[1]));

    wstest::Feed(p, "<ems type=\"rollCall\" timeout=\"30\" senderid=\"9\"/>");
    sent = WaitSent(4);
    ASSERT_EQ(4u, sent.size());
    EXPECT_NE(-1, Status(sent[2], "rollcall"));
    EXPECT_EQ(Status(sent[2], "rollcall"), Status(sent[3]));
    ASSERT_EQ(0, p.HandleRollCall(TRUE));
    sent = WaitSent(5);
    ASSERT_EQ(5u, sent.size());
    EXPECT_EQ(0x200, Status(sent[4]) & 0x600) << sent[4];
    for (const std::string& xml : sent)
        EXPECT_TRUE(Lint(xml)) << xml;

    // A type the player does not know, and the close that follows.
    EXPECT_EQ(RV_ERROR_FAILURE, p.HandleInvite(4, TRUE));
    EXPECT_EQ(0, p.HandleInvite(1, FALSE));
}

// Without a channel: the senders refuse, StartSpeaker still changes the
// flags and tells the wrapper; GetAudioType answers 0 while playing.
TEST_F(WsLiveCommandsTest, WithoutAChannel) {
    CHttpPlayer& p = MakePlayer();
    m_host.calls.clear();
    EXPECT_EQ(RV_ERROR_FAILURE, p.ChatToAll("x", "", "1", "", ""));
    EXPECT_EQ(RV_ERROR_FAILURE, p.Question("1", "x"));
    EXPECT_EQ(RV_ERROR_FAILURE, p.HandUp(TRUE));
    EXPECT_EQ(RV_ERROR_FAILURE, p.HandleRollCall(TRUE));
    EXPECT_EQ(RV_ERROR_FAILURE, p.HandleInvite(1, TRUE));
    EXPECT_FALSE(p.PublishingForTest(false));
    EXPECT_EQ(0, p.StartSpeaker(1, 3));
    EXPECT_TRUE(p.PublishingForTest(false));
    EXPECT_TRUE(p.PublishingForTest(true));
    EXPECT_EQ((std::vector<std::string>{"OnChangePublishStatus 1 0", "OnChangePublishStatus 0 0"}),
              PublishCalls());
    // Closed while speaking: the wish holds once speaking ends.
    EXPECT_EQ(0, p.CloseAudio(TRUE));
    EXPECT_EQ(0, p.StartSpeaker(0, 1));
    EXPECT_TRUE(p.NoAudioForTest());
    BYTE aac = 9;
    EXPECT_EQ(RV_ERROR_FAILURE, p.GetAudioType(aac));
    p.SetPlayStatusForTest(CHttpPlayer::PS_PLAYING);
    EXPECT_EQ(0, p.GetAudioType(aac));
    EXPECT_EQ(0, aac);
}

class WsLiveCloseVideoTest : public WsLiveCommandsTest {
protected:
    static void Tag(CHttpPlayer& p, const std::string& body, DWORD ts) {
        CDataPackage package(static_cast<DWORD>(body.size()), body.data(), CDataPackage::DONT_DELETE,
                             static_cast<DWORD>(body.size()));
        p.HandleFlvData(9, package, ts);
    }
    size_t Pictures() {
        return m_sink.With([](auto& s) { return s.pictures.size(); });
    }
};

// Raw mode: the frames kept while closed are handed out at once on the
// reopening, from their key frame, all stamped with the last one's time.
// Decoding mode: the replay runs on the decode thread and shows nothing;
// the next frames show again. Reopened with nothing kept: inter frames wait
// for the next key frame.
TEST_F(WsLiveCloseVideoTest, ReplayAfterReopening) {
    std::vector<qvmediatest::RawFlvTag> video;
    for (qvmediatest::RawFlvTag& tag : qvmediatest::WalkFlv(wstest::Slice("s0.flv")))
        if (tag.type == 9)
            video.push_back(tag);
    ASSERT_GT(video.size(), 10u);
    ASSERT_EQ(0x17, static_cast<unsigned char>(video[0].payload[0]));
    ASSERT_EQ(0, video[0].payload[1]); // the configuration record first

    CHttpPlayer& raw = MakePlayer(0, VIDEO_RAW_H264);
    Tag(raw, video[0].payload, 0);
    ASSERT_EQ(0, raw.CloseVideo(TRUE));
    const size_t before = Pictures();
    for (size_t i = 1; i < 6; ++i)
        Tag(raw, video[i].payload, video[i].timestamp);
    EXPECT_EQ(before, Pictures());
    EXPECT_EQ(5u, raw.DecodeCacheSizeForTest());
    ASSERT_EQ(0, raw.CloseVideo(FALSE));
    m_sink.With([&](auto& s) {
        EXPECT_EQ(before + 5, s.pictures.size());
        for (size_t i = before; i < s.pictureStamps.size(); ++i)
            EXPECT_EQ(video[5].timestamp, s.pictureStamps[i]);
        return 0;
    });
    EXPECT_EQ(0u, raw.DecodeCacheSizeForTest());
    // Reopened with nothing kept: the inter frame waits for a key frame.
    ASSERT_EQ(0, raw.CloseVideo(TRUE));
    ASSERT_EQ(0, raw.CloseVideo(FALSE));
    const size_t after = Pictures();
    Tag(raw, video[7].payload, video[7].timestamp);
    EXPECT_EQ(after, Pictures());

    CHttpPlayer& dec = MakePlayer();
    ASSERT_EQ(0, dec.StartDecodeThreadForTest());
    dec.SetPlayStatusForTest(CHttpPlayer::PS_PLAYING);
    Tag(dec, video[0].payload, 0);
    ASSERT_EQ(0, dec.CloseVideo(TRUE));
    for (size_t i = 1; i < 6; ++i)
        Tag(dec, video[i].payload, video[i].timestamp);
    RunOn(dec.DecodeThreadForTest(), [] { return 0; });
    const size_t closed = Pictures();
    ASSERT_EQ(0, dec.CloseVideo(FALSE));
    RunOn(dec.DecodeThreadForTest(), [] { return 0; }); // the replay done there
    EXPECT_EQ(closed, Pictures()) << "the replay shows nothing";
    for (size_t i = 6; i < 10; ++i) {
        Tag(dec, video[i].payload, video[i].timestamp);
        RunOn(dec.DecodeThreadForTest(), [] { return 0; });
    }
    EXPECT_GT(Pictures(), closed) << "decoding goes on from the replayed frames";
}

} // namespace ws_live_player_commands_test
