// The session's commands through the HLS live viewer: metadata contents run
// through the player's own dispatch (the common module dispatch with this
// player as target), without a channel unless a row says so. Each row gives
// the contents in order and the sink calls that follow; the state a row
// leaves is checked beside it.
#include "core/base/result_codes.h"
#include "core/hls/hls_live_test_fixture.h"

namespace hls_live_player_ems_test {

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
        {"logged in elsewhere, then the server's close", {Ems("<ems type=\"ejectdup\"/>"), Ems("<ems type=\"close\"/>")},
         {"OnLeave 14"}},
        {"the server's close, then ejected", {Ems("<ems type=\"close\" reason=\"x\"/>"), Ems("<ems type=\"ejectUser\"/>")},
         {"OnLeave 2"}},
        {"muted by \"1\" only", {Ems("<ems type=\"muteChat\" on=\"1\"/>"), Ems("<ems type=\"muteChat\" on=\"true\"/>")},
         {"OnMute 1", "OnMute 0"}},
        {"microphone invitation, close, unknown cmd",
         {Ems("<ems type=\"webAudio\" cmd=\"invite\"/>"), Ems("<ems type=\"webAudio\" cmd=\"close\"/>"),
          Ems("<ems type=\"webAudio\" cmd=\"open\"/>")},
         {"OnInvite 1 1", "OnInvite 1 0"}},
        {"roll call", {Ems("<ems type=\"rollCall\" timeout=\"60\" senderid=\"5\"/>")}, {"OnRollCall 60"}},
        {"online count: the first, change only, no digits",
         {"<module name=\"usernum\"><usernum num=\"5\"/></module>", "<module name=\"usernum\"><usernum num=\"5\"/></module>",
          "<module name=\"usernum\"><usernum num=\"x\"/></module>"},
         {"OnRosterTotal 5", "OnRosterTotal 0"}},
        {"online count: all ones is the start value", {"<module name=\"usernum\"><usernum num=\"4294967295\"/></module>"},
         {}},
        {"screen sharing: true twice, then an empty text hides the last false",
         {"<module name=\"videoparam\"><videoparam isas=\"true\"/></module>",
          "<module name=\"videoparam\"><videoparam isas=\"true\"/></module>",
          "<module name=\"videoparam\"><videoparam isas=\"\"/></module>",
          "<module name=\"videoparam\"><videoparam isas=\"false\"/></module>"},
         {"OnScreenStatus 1"}},
        {"user information: one callback, the unknown user reported too",
         {Ems("<ems type=\"user.app.info\"><user globaluserid=\"1\" username=\"a\"/><user globaluserid=\"2\"/>"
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

} // namespace hls_live_player_ems_test
