// The session's commands through the CDN player, joined over the scripted
// command server on loopback: each row is a fixture document of
// core/live/testdata handed to the player as a metadata message, with the
// sink calls it gives, the state it leaves and the commands the server
// receives; then the roster and user-information cache, the leave reasons
// at the next media tick, the invitation table against the publish flags,
// and the depth bound of command documents.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/result_codes.h"
#include "core/cdn/cdn_channel_test_util.h"
#include "core/cdn/cdn_player.h"
#include "core/play/live_xml_guard.h"
#include "testing/live_test_doubles.h"

namespace cdn_player_dispatch_test {

std::string Fixture(const std::string& name) {
    const char* src = std::getenv("QV_SOURCE_DIR");
    std::ifstream in(std::string(src ? src : ".") + "/core/live/testdata/" + name);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// A metadata message carrying one XML content at the time stamp.
std::string Meta(const std::string& xml, long long timestamp) {
    cJSON* root = cJSON_CreateObject();
    cJSON_AddNumberToObject(root, "timestamp", static_cast<double>(timestamp));
    cJSON* data = cJSON_AddArrayToObject(root, "data");
    cJSON* item = cJSON_CreateObject();
    cJSON_AddStringToObject(item, "type", "module");
    cJSON_AddStringToObject(item, "content", xml.c_str());
    cJSON_AddItemToArray(data, item);
    char* text = cJSON_PrintUnformatted(root);
    std::string out = text;
    cJSON_free(text);
    cJSON_Delete(root);
    return out;
}

class CdnDispatchTest : public cdntest::CdnChannelFixture {
protected:
    // A fresh player joined over the server, with the recording sink.
    void Fresh() {
        m_player.reset();
        m_cmd.events.clear();
        const size_t before = Sent().size();
        Join("", &m_cmd);
        // The join's own commands (play, the first status) are behind us.
        ASSERT_TRUE(Pump([&] {
            return m_player->GetChannelStatus() == CRtmpCDNPlayer::CS_JOINED && Sent().size() > before;
        })) << Names();
        m_sentBefore = Sent().size();
    }
    void Feed(const std::string& xml, long long timestamp = 900) {
        m_player->HandleMetaData(Meta(xml, timestamp));
    }
    // The sends the server recorded since Fresh.
    std::vector<std::string> NewSends(size_t atLeast) {
        WaitSends(m_sentBefore + atLeast);
        // A send too many would arrive right behind the expected ones.
        Pump([] { return false; }, 200);
        const std::vector<std::string> all = Sent();
        return std::vector<std::string>(all.begin() + static_cast<long>(m_sentBefore), all.end());
    }

    livetest::CCommandRecordingSink m_cmd;
    size_t m_sentBefore = 0;
};

const std::string kIndentedVote = "<module name=\"vote\">\n    <vote id=\"v\">\n        <item n=\"1\" />\n"
                                  "    </vote>\n</module>\n";

TEST_F(CdnDispatchTest, FixtureDocumentsGiveTheirCallsStateAndAnswers) {
    StartServer();
    struct Row {
        const char* fixture;
        std::vector<std::string> calls;
        std::vector<std::string> sends; // substrings of the sends, in order
    };
    const Row rows[] = {
        // Nested "dataindex" in document order with one time stamp; unknown
        // elements and module names only logged.
        {"module/cdn_dataindex.xml",
         {"OnModuleFocus 3", "OnChatcensor msg|8", "OnLottery 2|draw",
          "OnAnnotaion 900|<command a=\"1\" />\n", "OnAnimation 7"},
         {}},
        // The first count is reported even when 0, then only changes; the
        // screen starts as not shared.
        {"module/cdn_counts.xml",
         {"OnRosterTotal 0", "OnRosterTotal 7", "OnScreenStatus 1", "OnScreenStatus 0"},
         {}},
        // Votes and annotation commands in the default layout, the red
        // envelope compact; a command for another page is skipped.
        {"module/cdn_prints.xml",
         {"OnVote " + kIndentedVote, "OnAnnotaion 900|<command>\n    <line />\n</command>\n",
          "OnHongBaoTipNotify <broadmessage type=\"hb\"><key v=\"k\" /></broadmessage>"},
         {}},
        // A question without answer; "TRUE" is not removed; chat rich text.
        {"module/cdn_qa_chat.xml",
         {"OnQA q1|why|Ann||||3|0|42|0", "OnChat 12|Ann|9|0|hi|hi|12|c1||",
          "OnGroupChat 5|Bo|0|0|yo||12|c2||"},
         {}},
        // "true" unmutes, "1" mutes, each sending the status; the module
        // form's sender is its "senderid"; this player's unknown types.
        {"module/cdn_ems_state.xml",
         {"OnMute 0", "OnMute 1", "OnPublicMsg 99|all|5", "OnFileShare 2|f|u", "OnLogNotice 2|p",
          "OnQaEnable 0", "OnChatEnable 1", "OnLiveText en|cap", "OnPublish 0", "OnPublish 1"},
         {"<focus userstatus='", "<focus userstatus='"}},
        // The roll call's answer and status go out before OnRollCall.
        {"ems/cdn_rollcall.xml",
         {"OnRollCall 30"},
         {"<?xml version=\"1.0\" encoding=\"utf-8\"?><module name='ems'><rollcall userstatus='1024' "
          "/></module>",
          "<focus userstatus='1024'"}},
        {"ems/cdn_rollcall2.xml", {"OnRollCall 20"}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fixture);
        Fresh();
        const std::string xml = Fixture(row.fixture);
        ASSERT_FALSE(xml.empty());
        Feed(xml);
        EXPECT_EQ(m_cmd.events, row.calls) << m_cmd.Lines();
        const std::vector<std::string> sends = NewSends(row.sends.size());
        ASSERT_EQ(sends.size(), row.sends.size());
        for (size_t i = 0; i < sends.size(); ++i)
            EXPECT_NE(sends[i].find(row.sends[i]), std::string::npos) << i << ": " << sends[i];
        const std::string name = row.fixture;
        if (name == "module/cdn_counts.xml") {
            EXPECT_EQ(m_player->ModuleStateForTest().dwLastTotal, 7u);
            EXPECT_EQ(m_player->ModuleStateForTest().strScreenShared, "false");
        }
        if (name == "module/cdn_ems_state.xml") {
            EXPECT_TRUE(m_player->IsChatMuted());
            EXPECT_NE(sends[1].find("userstatus='" + std::to_string(m_player->GetUserStatus().Get()) + "'"),
                      std::string::npos);
        }
        if (name == "ems/cdn_rollcall2.xml") {
            // The viewer's answer names the roll call's sender.
            EXPECT_EQ(m_player->GetRollCallSender(), "31");
            EXPECT_EQ(m_player->HandleRollCall(TRUE), 0);
            const std::vector<std::string> answer = NewSends(1);
            ASSERT_EQ(answer.size(), 1u);
            EXPECT_NE(answer[0].find("<ems type=\"rollCall2Ack\" senderId=\"8\" destid=31 "),
                      std::string::npos)
                << answer[0];
        }
    }
}

TEST_F(CdnDispatchTest, UsernumAllOnesFirstAndScreenFirstFalseReportNothing) {
    StartServer();
    Fresh();
    Feed("<dataindex><module name=\"usernum\"><usernum num=\"4294967295\"/></module>"
         "<module name=\"videoparam\"><videoparam isas=\"false\"/></module>"
         "<module name=\"videoparam\"><videoparam isas=\"maybe\"/></module>"
         "<module name=\"videoparam\"><videoparam isas=\"true\"/></module></dataindex>");
    EXPECT_TRUE(m_cmd.events.empty()) << m_cmd.Lines();
}

TEST_F(CdnDispatchTest, RosterHistoryAgainstChangeListsAndUserAnswers) {
    StartServer();
    Fresh();
    Feed(Fixture("ems/cdn_roster_cache.xml"));
    const std::vector<std::string> calls = {"OnRoster 1|A|1|0|2|||", "OnRoster 2||0|0|0|||",
                                            "OnRoster 1|A|1|0|0|||", "OnRoster 5||1|0|0|||",
                                            "OnRoster 3||2|0|4|||",  "OnRoster 4|D|7|0|0|||",
                                            "OnRoster 6|F|0|0|0|||", "OnGetUserInfoById 7:0:G|8:10011:|0:0:"};
    EXPECT_EQ(m_cmd.events, calls) << m_cmd.Lines();
    CLiveUserInfoCache& cache = m_player->EmsUserInfo();
    // The history cached 1 whatever its notify type; the change list took it
    // out; an empty entry is never cached, one with a role only is; the
    // answer cached two of its three users, one under id 0.
    EXPECT_EQ(cache.Find(1), nullptr);
    EXPECT_EQ(cache.Find(2), nullptr);
    EXPECT_EQ(cache.Find(5), nullptr);
    EXPECT_EQ(cache.Find(8), nullptr);
    EXPECT_EQ(cache.Find(4), nullptr);
    EXPECT_EQ(cache.Find(9), nullptr);
    ASSERT_NE(cache.Find(3), nullptr);
    EXPECT_EQ(cache.Find(3)->role, 4);
    ASSERT_NE(cache.Find(6), nullptr);
    ASSERT_NE(cache.Find(7), nullptr);
    EXPECT_EQ(cache.Find(7)->appData, "x");
    ASSERT_NE(cache.Find(0), nullptr);
    EXPECT_EQ(cache.Find(0)->appData, "only");
    EXPECT_EQ(cache.Size(), 4u);
}

TEST_F(CdnDispatchTest, EndOfSessionReasonsReachTheSinkAtTheNextMediaTick) {
    StartServer();
    const struct {
        const char* ems;
        const char* leave;
    } rows[] = {
        {"<ems type=\"close\" reason=\"0\"/>", "OnLeave 4"},
        {"<ems type=\"ejectUser\" reason=\"r\" senderid=\"3\"/>", "OnLeave 2"},
        {"<ems type=\"ejectdup\" senderid=\"3\"/>", "OnLeave 14"},
        // The last one before the tick wins.
        {"<ems type=\"ejectdup\"/></module><module name=\"ems\"><ems type=\"close\"/>", "OnLeave 4"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.ems);
        Fresh();
        Playing();
        Feed(std::string("<dataindex><module name=\"ems\">") + row.ems + "</module></dataindex>");
        EXPECT_TRUE(m_cmd.events.empty()) << m_cmd.Lines();
        EXPECT_EQ(m_player->GetChannelStatus(), CRtmpCDNPlayer::CS_OVER);
        m_player->OnTimer(&m_player->RtmpTimerForTest());
        EXPECT_EQ(m_cmd.events, std::vector<std::string>{row.leave});
    }
}

TEST_F(CdnDispatchTest, InvitationsAndClosesFollowThePublishFlags) {
    StartServer();
    struct Row {
        const char* name;
        std::vector<DWORD> accepted; // HandleInvite(type, TRUE) before the message
        const char* ems;
        std::vector<std::string> calls;
        std::vector<std::string> host; // wrapper calls
        bool sends;
    };
    const Row rows[] = {
        {"audio invite", {}, "<ems type=\"webAudio\" cmd=\"invite\"/>", {"OnInvite 1|1"}, {}, true},
        {"audio invite while publishing", {1}, "<ems type=\"webAudio\" cmd=\"invite\"/>", {}, {}, false},
        {"both, microphone open",
         {1},
         "<ems type=\"webAudioVideo\" cmd=\"invite\"/>",
         {"OnInvite 2|1"},
         {},
         true},
        {"both, camera open",
         {2},
         "<ems type=\"webAudioVideo\" cmd=\"invite\"/>",
         {"OnInvite 1|1"},
         {},
         true},
        {"both, both open", {3}, "<ems type=\"webAudioVideo\" cmd=\"invite\"/>", {}, {}, false},
        {"both closed", {}, "<ems type=\"webAudioVideo\" cmd=\"invite\"/>", {"OnInvite 3|1"}, {}, true},
        {"video close unpublished",
         {},
         "<ems type=\"webVideo\" cmd=\"close\"/>",
         {"OnInvite 2|0"},
         {"OnChangePublishStatus 0 1"},
         true},
        {"both close",
         {3},
         "<ems type=\"webAudioVideo\" cmd=\"close\"/>",
         {"OnInvite 3|0"},
         {"OnChangePublishStatus 1 1", "OnChangePublishStatus 0 1"},
         true},
        {"other command", {}, "<ems type=\"webVideo\" cmd=\"open\"/>", {}, {}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Fresh();
        for (DWORD type : row.accepted)
            ASSERT_EQ(m_player->HandleInvite(type, TRUE), 0);
        NewSends(row.accepted.size());
        m_sentBefore = Sent().size();
        m_host.calls.clear();
        Feed(std::string("<module name=\"ems\">") + row.ems + "</module>");
        EXPECT_EQ(m_cmd.events, row.calls) << m_cmd.Lines();
        std::vector<std::string> host;
        for (const std::string& c : m_host.calls)
            if (c.rfind("OnChangePublishStatus", 0) == 0)
                host.push_back(c);
        EXPECT_EQ(host, row.host);
        const std::vector<std::string> sends = NewSends(row.sends ? 1 : 0);
        EXPECT_EQ(sends.size(), row.sends ? 1u : 0u);
        if (std::string(row.name) == "both close") {
            EXPECT_FALSE(m_player->EmsPublishing(false));
            EXPECT_FALSE(m_player->EmsPublishing(true));
        }
    }
}

TEST_F(CdnDispatchTest, DocumentsNestedPastTheBoundAreDropped) {
    StartServer();
    Fresh();
    const auto nested = [](int levels) {
        std::string open, close;
        for (int i = 0; i < levels; ++i) {
            open += "<dataindex>";
            close += "</dataindex>";
        }
        return open + "<module name=\"layout\"><layout type=\"5\"/></module>" + close;
    };
    // 62 levels of "dataindex" and a module's child two deeper: 64, handled.
    Feed(nested(kLiveXmlMaxDepth - 2));
    EXPECT_EQ(m_cmd.events, std::vector<std::string>{"OnModuleFocus 5"});
    m_cmd.events.clear();
    Feed(nested(kLiveXmlMaxDepth - 1));
    Feed(nested(100000));
    EXPECT_TRUE(m_cmd.events.empty()) << m_cmd.Lines();
    // The player goes on with the next document.
    Feed("<module name=\"layout\"><layout type=\"6\"/></module>");
    EXPECT_EQ(m_cmd.events, std::vector<std::string>{"OnModuleFocus 6"});
}

} // namespace cdn_player_dispatch_test
