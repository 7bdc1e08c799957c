// The session's control messages through the RTMP live viewer: the scripted
// RTMP server on port 1935 of a loopback address of the test's own sends the
// fixture documents as "onEms" and "onEmsGroup" (as strings and as AMF3 byte
// arrays) and reports what the viewer answers; the player's own side
// (rostrum state, user cache) is driven by direct calls.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/live/rtmp_player/rtmp_player.h"
#include "core/media/media_test_util.h"
#include "testing/live_test_doubles.h"
#include "testing/nginx_peer.h"
#include "testing/peer_process.h"
#include "testing/thread_test_util.h"

namespace rtmp_player_ems_test {

// Root of the fixtures and scripts: QV_SOURCE_DIR, or else the working directory.
std::string EmsSourceDir() {
    const char* src = std::getenv("QV_SOURCE_DIR");
    return src ? src : ".";
}

// The whole fixture file as text; a file that cannot be opened yields an empty string.
std::string EmsFixture(const std::string& name) {
    std::ifstream in(EmsSourceDir() + "/core/live/testdata/ems/" + name);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

std::string EmsJson(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// Counts OnLeave calls and records each conference-switch status, for the eject and double-teacher
// tests.
class EmsFacade : public livetest::CRecordingHost {
public:
    void OnJoin(RET_CODE code, const std::string&) override { joined = code == RET_JOIN_OK; }
    void OnReconnecting() override {}
    void OnLeave() override { ++leaves; }
    void DTSwitchConference(DWORD status) override { switches.push_back(status); }
    std::vector<DWORD> switches;
    void SetUserStatus(UserStatus&) override {}
    bool joined = false;
    int leaves = 0;
};

// One line per callback with fields joined by '|', so an expected vector checks both content and
// order.
struct EmsSink : IRtmpPlayerSink {
    void OnChat(LONGLONG senderId, const std::string& name, LONGLONG, DWORD role, const std::string& text,
                const std::string& rich, DWORD senderUserId, const std::string& id, std::string toSubclass,
                std::string toGroup) override {
        events.push_back("chat " + std::to_string(senderId) + "|" + name + "|" + std::to_string(role) + "|" +
                         text + "|" + rich + "|" + std::to_string(senderUserId) + "|" + id + "|" +
                         toSubclass + "|" + toGroup);
    }
    void OnGroupChat(LONGLONG, const std::string&, LONGLONG, DWORD, const std::string& text,
                     const std::string&, DWORD senderUserId, const std::string& id, std::string toSubclass,
                     std::string toGroup) override {
        events.push_back("groupchat " + text + "|" + std::to_string(senderUserId) + "|" + id + "|" +
                         toSubclass + "|" + toGroup);
    }
    void OnChatcensor(const std::string& kind, const std::string& id) override {
        events.push_back("censor " + kind + "|" + id);
    }
    void OnMute(BOOL muted) override { events.push_back("mute " + std::to_string(muted)); }
    void OnLeave(RET_CODE code) override { events.push_back("leave " + std::to_string(code)); }
    // Each user as id:result, e.g. "userinfo 5:10011 6:0".
    void OnGetUserInfoById(CUserInfo* users, DWORD count) override {
        std::string line = "userinfo";
        for (DWORD i = 0; i < count; ++i)
            line += " " + std::to_string(users[i].userId) + ":" + std::to_string(users[i].result);
        events.push_back(line);
    }
    void OnFileShare(DWORD action, const std::string& name, const std::string& url) override {
        events.push_back("fileshare " + std::to_string(action) + "|" + name + "|" + url);
    }
    // Only the text and the send time are recorded.
    void OnPublicMsg(LONGLONG, BroadCastMsg msg) override {
        events.push_back("public " + msg.text + "|" + std::to_string(msg.sendTime));
    }
    void OnLiveText(const std::string& lang, const std::string& text) override {
        events.push_back("livetext " + lang + "|" + text);
    }
    void OnInvite(DWORD type, BOOL invited) override {
        events.push_back("invite " + std::to_string(type) + " " + std::to_string(invited));
    }
    void OnRollCall(DWORD timeout) override { events.push_back("rollcall " + std::to_string(timeout)); }
    void OnCommonBroadMessage(const std::string& xml) override { events.push_back("common " + xml); }
    void OnRoster(LONGLONG id, const std::string& name, DWORD change, DWORD chatUserId, DWORD role,
                  const std::string& appData, const std::string& groupId,
                  const std::string& groupName) override {
        events.push_back("roster " + std::to_string(id) + "|" + name + "|" + std::to_string(change) + "|" +
                         std::to_string(chatUserId) + "|" + std::to_string(role) + "|" + appData + "|" +
                         groupId + "|" + groupName);
    }
    void OnPublish(BOOL on) override { events.push_back("publish " + std::to_string(on)); }
    void OnQA(const std::string& qid, const std::string& question, const std::string& owner,
              const std::string& aid, const std::string& answer, const std::string& answerOwner, DWORD qt,
              DWORD at, LONGLONG ownerId, BOOL flag) override {
        events.push_back("qa " + qid + "|" + question + "|" + owner + "|" + aid + "|" + answer + "|" +
                         answerOwner + "|" + std::to_string(qt) + "|" + std::to_string(at) + "|" +
                         std::to_string(ownerId) + "|" + std::to_string(flag));
    }
    void OnVote(const std::string& xml) override { events.push_back("vote " + xml); }
    void OnOpenUrl(const std::string& url) override { events.push_back("openurl " + url); }
    void OnFileShareDl(BOOL ok, const std::string& url, const std::string& path) override {
        events.push_back("filedl " + std::to_string(ok) + "|" + url + "|" + path);
    }
    void OnDoubleTeacherStatusChange(const DoubleTeacherStatus& status) override {
        events.push_back("dtstatus " + std::to_string(status.status));
    }
    void OnLogNotice(const LONGLONG type, const std::string& text) override {
        events.push_back("lognotice " + std::to_string(type) + "|" + text);
    }
    // Exact whole-line match.
    bool Has(const std::string& e) const {
        for (const std::string& x : events)
            if (x == e)
                return true;
        return false;
    }
    std::vector<std::string> events;
};

// "onEms": a null command object, the sender, the document.
std::string EmsStep(double sender, const std::string& xml, bool amf3 = false, int tid = 0) {
    return R"({"command": "onEms", "tid": )" + std::to_string(tid) +
           R"(, "args": [{"null": null}, {"number": )" + std::to_string(sender) + "}, {\"" +
           (amf3 ? "bytes3" : "string") + "\": " + EmsJson(xml) + "}]}";
}

// Apps are keyed by conference id. ems has chats, a censor, a group chat, files, user info, a mute
// with transaction 9, then an eject and a chat; invite comes from sender 7; users has roster lists
// and broadcast states; chat has Q&A, a vote and an open URL; main has the double-teacher switch;
// and sub is the class the switch joins. The group step's document is its fourth argument.
std::string EmsScript() {
    const std::string group = R"({"command": "onEmsGroup", "args": [{"null": null}, {"number": 0}, )"
                              R"({"string": "unused"}, {"string": )" +
                              EmsJson(EmsFixture("group_chat.xml")) + "}]}";
    return R"({"apps": {"ems": {"join_result": 0, "steps": [)" + EmsStep(0, EmsFixture("chat_censor.xml")) +
           "," + EmsStep(5, EmsFixture("chat_censor.xml"), true) + "," + group + "," +
           EmsStep(0, EmsFixture("files_public.xml")) + "," + EmsStep(0, EmsFixture("user_app_info.xml")) +
           "," + EmsStep(0, EmsFixture("mute.xml"), false, 9) + "," +
           EmsStep(3, EmsFixture("eject_chat.xml")) + R"(]}, "invite": {"join_result": 0, "steps": [)" +
           EmsStep(7, EmsFixture("invite_rollcall.xml")) + R"(]}, "users": {"join_result": 0, "steps": [)" +
           R"({"data": "onRosterInfolist", "args": [{"string": )" +
           EmsJson(EmsFixture("roster_history.xml")) +
           R"(}]}, {"data": "onRosterInfolist", "args": [{"string": )" +
           EmsJson(EmsFixture("roster_notify.xml")) +
           R"(}]}, {"data": "onRosterInfolist", "args": [{"string": "<roster id='1'/>"}]}, )"
           R"({"data": "onBroadStatusNotify", "args": [{"number": 3}]}, )"
           R"({"data": "onBroadStatusNotify", "args": [{"number": 1}]}]}, "chat": {"join_result": 0, "steps": [)" +
           R"({"data": "onQaHistory", "args": [{"string": )" + EmsJson(EmsFixture("qa_history.xml")) +
           R"(}]}, )" +
           R"({"data": "onQaHistory", "args": [{"string": "<qa id='q3'/>"}]}, )"
           R"({"data": "onQaPublish", "args": [{"string": "q4"}, {"string": "how"}, {"string": "Cy"}, )"
           R"({"string": "a4"}, {"string": "so"}, {"string": "Di"}, {"number": 5}, {"number": 6}, )"
           R"({"number": 1}, {"number": 77}]}, )"
           R"({"data": "onVoteData", "args": [{"string": "<vote id='v'/>"}]}, )"
           R"({"data": "onOpenUrl", "args": [{"ecma": {"url": {"string": "http://example.invalid/x"}}}]}]}, )"
           R"("main": {"join_result": 0, "steps": [)" +
           EmsStep(0, EmsFixture("double_teacher.xml")) + R"(]}, "sub": {"join_result": 0}}, "linger": 60})";
}

class RtmpPlayerEmsTest : public ThreadManagerFixture {
protected:
    // No clock source is installed here; the age-out test installs its own.
    void SetUp() override {
        ThreadManagerFixture::SetUp();
        m_dir = qvtest::MakeTempDir("qv-rtmp-ems");
        m_host = qvtest::FreeLoopbackAddress(1935);
        ASSERT_FALSE(m_host.empty());
        // The server writes one JSON line per event to this report, which Received reads.
        m_report = m_dir + "/report.jsonl";
        std::ofstream(m_dir + "/script.json") << EmsScript();
        ASSERT_TRUE(m_server.Start({"/usr/bin/python3", EmsSourceDir() + "/testing/rtmp_test_server.py",
                                    "--host", m_host, "--port", "1935", "--scenario", "script", "--script",
                                    m_dir + "/script.json", "--report", m_report, "--connections", "5"},
                                   m_dir + "/server.log"));
        ASSERT_TRUE(qvtest::WaitForAddress(m_host, 1935));
        m_facade = std::make_unique<EmsFacade>();
    }
    // The player goes before the facade it calls into, and the pump drains posted work before the
    // server stops.
    void TearDown() override {
        m_player.reset();
        m_facade.reset();
        Pump([] { return false; }, 30);
        m_server.Stop();
        ThreadManagerFixture::TearDown();
        qvtest::RemoveTree(m_dir);
    }
    // alb is the balancer address. Only the double-teacher test passes its own, an nginx that
    // answers the ping.
    void MakePlayer(const std::string& alb = "http://127.0.0.1:1") {
        m_player = std::make_unique<CRtmpPlayer>(1, 2, "viewer", alb, VIDEO_RAW_RGB24, AUDIO_48K_STEREO,
                                                 FALSE, m_dir, FALSE, FALSE, 0);
    }
    // Lines the server logged as received under the given message name, each cut from its "tid"
    // key onward. In the values, m is the AMF0 type marker (0 number, 2 string, 5 null, 6
    // undefined); type 17 is an AMF3 command message and 20 an AMF0 one.
    std::vector<std::string> Received(const std::string& name) const {
        std::ifstream in(m_report);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);)
            if (line.find("\"event\": \"received\"") != std::string::npos &&
                line.find("\"name\": \"" + name + "\"") != std::string::npos)
                out.push_back(line.substr(line.find("\"tid\"")));
        return out;
    }

    std::string m_dir, m_host, m_report;
    qvtest::PeerProcess m_server;
    std::unique_ptr<EmsFacade> m_facade;
    EmsSink m_sink;
    std::unique_ptr<CRtmpPlayer> m_player;
};

// The shell loop stops at the first file xmllint rejects, which fails the test.
TEST(RtmpPlayerEmsFixtureTest, FixturesAreWellFormed) {
    // A document may hold several top-level messages: each is checked inside one root.
    EXPECT_TRUE(
        qvmediatest::Shell("for f in '" + EmsSourceDir() +
                           "'/core/live/testdata/ems/*.xml; do (printf '<d>'; cat \"$f\"; printf '</d>') | "
                           "xmllint --noout - || exit 1; done"));
}

TEST_F(RtmpPlayerEmsTest, ServerDocumentsReachTheSinkAndAreAnswered) {
    MakePlayer();
    UserStatus status;
    m_player->RegisterWrapper(m_facade.get(), m_host, "t", FALSE, status);
    ASSERT_EQ(
        m_player->Join(&m_sink, SERVICE_WEBCAST, "ems", "c", "", FALSE, IRtmpPlayer::RATE_NORMAL, FALSE), 0);
    // The chat after the eject is the last step, so its arrival means every earlier step was
    // handled.
    ASSERT_TRUE(Pump([&] { return m_sink.Has("chat 0||0|still here||3|after||"); }, 10000));
    const std::vector<std::string> expected = {
        // The censor notice between two messages is not handled, the one after the last is.
        "chat 9000000000|Ann|3|one|<b>one</b>|12|a||", "chat 0||0|two||0|b||", "censor user|8",
        // The same document as an AMF3 byte array from sender 5: the sender wins over "senderid".
        "chat 9000000000|Ann|3|one|<b>one</b>|5|a||", "chat 0||0|two||5|b||", "censor user|8",
        "groupchat group & all|0|c|s1|g1", "fileshare 1|a.pdf|http://h/a.pdf", "public all|1700000000000",
        "livetext en|cap", "lognotice 3|viewer", "userinfo 5:10011 6:0", "mute 1", "leave 2",
        "chat 0||0|still here||3|after||"};
    EXPECT_EQ(m_sink.events, expected);
    // The eject schedules the leave for the next main-timer tick, so the status is already
    // PS_LEAVING and the facade has seen one OnLeave.
    EXPECT_EQ(m_player->GetPlayStatus(), CRtmpPlayer::PS_LEAVING);
    EXPECT_EQ(m_facade->leaves, 1);
    // User 6 came back with result 0 and is cached; user 5 came back with 10011 and is not.
    ASSERT_NE(m_player->GetUserInfoCache().Find(6), nullptr);
    EXPECT_EQ(m_player->GetUserInfoCache().Find(5), nullptr);
    // The mute: the user status with 0x80 and the command acknowledged with its own id,
    // both in the AMF3 form.
    ASSERT_TRUE(Pump([&] { return !Received("_result").empty(); }, 10000));
    // 128.0 is 0x80, the mute bit.
    EXPECT_EQ(
        Received("userStatus"),
        std::vector<std::string>{
            R"("tid": 0.0, "type": 17, "sid": 0, "values": [{"m": 5, "v": null}, {"m": 0, "v": 128.0}], "event": "received"})"});
    // The acknowledgement carries the command's transaction id 9 first, then a null and an
    // undefined value.
    EXPECT_EQ(
        Received("_result"),
        std::vector<std::string>{
            R"("tid": 0.0, "type": 17, "sid": 0, "values": [{"m": 0, "v": 9.0}, {"m": 5, "v": null}, {"m": 6, "v": null}], "event": "received"})"});
}

TEST_F(RtmpPlayerEmsTest, InvitationsAndRollCallsAreAcknowledged) {
    MakePlayer();
    UserStatus status;
    m_player->RegisterWrapper(m_facade.get(), m_host, "t", FALSE, status);
    // Before the join, the microphone counts as published and the camera does not.
    m_player->SetPublishingForTest(true, false);
    ASSERT_EQ(
        m_player->Join(&m_sink, SERVICE_WEBCAST, "invite", "c", "", FALSE, IRtmpPlayer::RATE_NORMAL, FALSE),
        0);
    // Each of the three notices answers with one status update and one acknowledgement.
    ASSERT_TRUE(
        Pump([&] { return Received("userStatus").size() == 3 && Received("_result").size() == 3; }, 10000));
    // The microphone is published already: only the camera is invited.
    EXPECT_EQ(m_sink.events, (std::vector<std::string>{"invite 2 1", "rollcall 30", "invite 1 0",
                                                       "common <cmd a=\"1\" />"}));
    // The roll call's type and sender (7, from the script step) are kept for HandleRollCall.
    EXPECT_EQ(m_player->GetRollCallType(), "rollCall");
    EXPECT_EQ(m_player->GetRollCallSender(), 7u);
    EXPECT_FALSE(m_player->EmsPublishing(false));
    // An AMF0 (type 20) acknowledgement holding a null and an undefined value.
    const std::string ack =
        R"("tid": 0.0, "type": 20, "sid": 0, "values": [{"m": 5, "v": null}, {"m": 6, "v": null}], "event": "received"})";
    EXPECT_EQ(Received("_result"), std::vector<std::string>(3, ack));
    // 65536 video invited, then the roll call's 1024, then the microphone's withdrawal changes no bit.
    std::vector<std::string> statuses;
    // 65536 + 1024 = 66560; the third status repeats it because the withdrawal clears no bit.
    for (double value : {65536.0, 66560.0, 66560.0})
        statuses.push_back(
            R"("tid": 0.0, "type": 20, "sid": 0, "values": [{"m": 5, "v": null}, {"m": 0, "v": )" +
            std::to_string(static_cast<int>(value)) + R"(.0}], "event": "received"})");
    EXPECT_EQ(Received("userStatus"), statuses);
}

TEST_F(RtmpPlayerEmsTest, RosterLookupRenameAndInvitationAnswers) {
    MakePlayer();
    UserStatus status;
    m_player->RegisterWrapper(m_facade.get(), m_host, "t", FALSE, status);
    EXPECT_EQ(m_player->HandleInvite(1, TRUE), 10001) << "no session yet";
    ASSERT_EQ(
        m_player->Join(&m_sink, SERVICE_WEBCAST, "users", "c", "", FALSE, IRtmpPlayer::RATE_NORMAL, FALSE),
        0);
    // publish 1 follows broadcast status 1, the last step.
    ASSERT_TRUE(Pump([&] { return m_sink.Has("publish 1"); }, 10000))
        << ::testing::PrintToString(m_sink.events);
    // The two broadcast states, 3 then 1, end the list as publish 0 and publish 1.
    const std::vector<std::string> expected = {"roster 1|Ann|0|11|2|a1|g|G",
                                               "roster 2|Bo|0|0|4294967295|||",
                                               "roster 3||0|0|0|||",
                                               "roster 2||1|0|0|||",
                                               "roster 4|Cy|1|0|0|||",
                                               "roster 5|Di|2|0|0|||",
                                               "roster 77||1|0|0|||",
                                               "publish 0",
                                               "publish 1"};
    EXPECT_EQ(m_sink.events, expected);
    // 1 listed, 2 listed then gone, 3 unknown, 4 "01" changes nothing, 5 changed.
    const CLiveUserInfoCache& cache = m_player->GetUserInfoCache();
    // Only ids 1 and 5 remain cached.
    EXPECT_EQ(cache.Size(), 2u);
    EXPECT_NE(cache.Find(1), nullptr);
    EXPECT_NE(cache.Find(5), nullptr);

    m_sink.events.clear();
    const LONGLONG ids[] = {5, 3, 1, 9};
    // Cached ids 5 and 1 are reported at once in request order. The unknown 3 and 9 are asked for
    // in one user.app.info lookup with usernum 2.
    EXPECT_EQ(m_player->GetUserInfoById(ids, 4), 0);
    EXPECT_EQ(m_sink.events, std::vector<std::string>{"userinfo 5:0 1:0"});
    // A null list with count 0 reports the whole cache, here 1 then 5.
    EXPECT_EQ(m_player->GetUserInfoById(nullptr, 0), 0);
    EXPECT_EQ(m_sink.events.back(), "userinfo 1:0 5:0");
    // The stored name is XML-escaped, while rosterinfoSubmit sends it as given.
    EXPECT_EQ(m_player->ChangeUserName("A&B <c>"), 0);
    EXPECT_EQ(m_player->GetUserNameXml(), "A&amp;B &lt;c&gt;");

    // The invitation answers: 2 video accepted, an unknown type, audio accepted then refused.
    EXPECT_EQ(m_player->HandleInvite(2, TRUE), 0);
    EXPECT_TRUE(m_player->EmsPublishing(true));
    EXPECT_EQ(m_player->HandleInvite(4, TRUE), 10001);
    EXPECT_EQ(m_player->HandleInvite(1, TRUE), 0);
    EXPECT_EQ(m_player->HandleInvite(1, FALSE), 0);
    EXPECT_EQ(m_player->GetUserStatus().audioInvited, 0);
    EXPECT_EQ(m_player->GetUserStatus().audioAccepted, 1);
    // Three status updates (video accepted, audio accepted, audio refused) plus the rename submit.
    ASSERT_TRUE(Pump(
        [&] { return Received("userStatus").size() == 3 && !Received("rosterinfoSubmit").empty(); }, 10000));
    // The first sendEms is the lookup of the unknown ids 3 and 9.
    const std::string lookup = Received("sendEms").at(0);
    EXPECT_NE(
        lookup.find(R"({"m": 5, "v": null}, {"m": 0, "v": 0.0}, {"m": 2, "v": "<ems type=\"user.app.info\" )"
                    R"(usernum=\"2\"><user globaluserid=\"3\" /><user globaluserid=\"9\" /></ems>"}])"),
        std::string::npos)
        << lookup;
    EXPECT_NE(Received("rosterinfoSubmit").at(0).find(R"("values": [{"m": 2, "v": "A&B <c>"}])"),
              std::string::npos);
    // Video 65536 + 131072; then audio 2048 + 4096 added; then audio invited (2048) cleared.
    std::vector<std::string> statuses;
    // 65536 + 131072 = 196608; adding 2048 + 4096 gives 202752; subtracting 2048 gives 200704.
    for (int value : {196608, 202752, 200704})
        statuses.push_back(std::to_string(value) + ".0}]");
    const std::vector<std::string> got = Received("userStatus");
    // Only as many statuses as both lists hold are compared.
    for (size_t i = 0; i < got.size() && i < statuses.size(); ++i)
        EXPECT_NE(got[i].find(statuses[i]), std::string::npos) << got[i];
}

TEST_F(RtmpPlayerEmsTest, ChatQuestionsVotesAndRollCallAnswers) {
    MakePlayer();
    UserStatus status;
    m_player->RegisterWrapper(m_facade.get(), m_host, "t", FALSE, status);
    // Chat and vote both return 10001 without a session.
    EXPECT_EQ(m_player->ChatToAll("x", "", "1", "", ""), 10001) << "no session";
    EXPECT_EQ(m_player->VoteSubmit("<v/>"), 10001);
    ASSERT_EQ(
        m_player->Join(&m_sink, SERVICE_WEBCAST, "chat", "c", "", FALSE, IRtmpPlayer::RATE_NORMAL, FALSE), 0);
    // The open-URL step is the last, so all earlier steps have arrived.
    ASSERT_TRUE(Pump([&] { return m_sink.Has("openurl http://example.invalid/x"); }, 10000))
        << ::testing::PrintToString(m_sink.events);
    // Only q1, q2 and q4 appear; the bare q3 history adds no event, and q4 comes from
    // onQaPublish's ten arguments.
    const std::vector<std::string> expected = {"qa q1|why?|Ann|a1|because|Bo|1|20|9000000000|0",
                                               "qa q2||||||0|0|0|1", "qa q4|how|Cy|a4|so|Di|5|6|77|1",
                                               "vote <vote id='v'/>", "openurl http://example.invalid/x"};
    EXPECT_EQ(m_sink.events, expected);

    // A text that would close its CDATA section and ids that would end their attributes.
    const std::string text = "a]]></ems><ems type=\"ejectUser\" reason=\"x\"/><ems type=\"chat\"><![CDATA[b";
    // These values would break the XML if inserted raw; the round trip below checks that they come
    // back intact.
    EXPECT_EQ(m_player->ChatToAll(text, "r]]>s", "i\"d<&", "s'ub", "g\"<&"), 0);
    // A private chat to user 70000, sent as the first sendEms.
    EXPECT_EQ(m_player->Chat("hi", "", "m2", 70000, "", ""), 0);
    EXPECT_EQ(m_player->Question("q9", "what?"), 0);
    EXPECT_EQ(m_player->SameQuestion("q9"), 0);
    EXPECT_EQ(m_player->HandleRollCall(TRUE), 0) << "before any roll call: nothing sent";
    // Once muted, questions and chats fail with 10001, while hand-up and votes still go out.
    m_player->OnMuted(TRUE, 0);
    EXPECT_EQ(m_player->Question("q10", "muted?"), 10001);
    EXPECT_EQ(m_player->Chat("muted", "", "m3", 1, "", ""), 10001);
    EXPECT_EQ(m_player->HandUp(TRUE), 0);
    EXPECT_EQ(m_player->VoteSubmit("<answer v=\"1\"/>"), 0);
    // A rollCall2 from 4321; accepting it sends an AMF3 rollCall2Ack to 4321.
    m_player->EmsStoreRollCall("rollCall2", 4321);
    EXPECT_EQ(m_player->HandleRollCall(FALSE), 0);
    EXPECT_EQ(m_player->HandleRollCall(TRUE), 0);
    m_player->EmsStoreRollCall("rollCall", 4321);
    EXPECT_EQ(m_player->HandleRollCall(FALSE), 0);
    // 0x600 | 0x8000 | 0x80 = 0x8680 in the low 16 bits, where 0x80 is the mute bit set by
    // OnMuted.
    EXPECT_EQ(m_player->GetUserStatus().Get() & 0xFFFF, 0x600u | 0x8000u | 0x80u);
    // The two sendEms expected are the private chat and the rollCall2Ack.
    ASSERT_TRUE(
        Pump([&] { return Received("voteSubmit").size() == 1 && Received("sendEms").size() == 2; }, 10000));

    const std::vector<std::string> group = Received("sendEmsGroup");
    ASSERT_EQ(group.size(), 1u);
    EXPECT_NE(group[0].find(R"({"m": 5, "v": null}, {"m": 0, "v": 0.0}, {"m": 2, "v": ")"),
              std::string::npos);
    // The document the viewer sent parses as one "ems" element holding the texts unchanged.
    const size_t from = group[0].find(R"("v": "<?xml)") + 6;
    std::string doc;
    for (size_t i = from; i < group[0].size() && group[0][i] != '"'; ++i) {
        if (group[0][i] == '\\')
            ++i;
        doc += group[0][i];
    }
    std::ofstream(m_dir + "/chat.xml") << doc;
    EXPECT_TRUE(qvmediatest::Shell("xmllint --noout '" + m_dir + "/chat.xml'")) << doc;
    // The sent document is fed back as a group message (last argument 1) into a separate sink.
    // That sink must see exactly one group chat with every text intact and sender 0.
    EmsSink parsed;
    m_player->SetSinkForTest(&parsed);
    m_player->OnEms(0, doc, 0, 1);
    ASSERT_EQ(parsed.events.size(), 1u) << doc;
    EXPECT_EQ(parsed.events[0], "groupchat " + text + "|0|i\"d<&|s'ub|g\"<&");
    m_player->SetSinkForTest(&m_sink);

    const std::vector<std::string> ems = Received("sendEms");
    // The private chat went as an AMF0 command to 70000 with group="0".
    EXPECT_NE(ems[0].find(R"("type": 20)"), std::string::npos);
    EXPECT_NE(ems[0].find(R"({"m": 0, "v": 70000.0})"), std::string::npos);
    EXPECT_NE(ems[0].find(R"(group=\"0\")"), std::string::npos);
    // The rollCall2Ack went in AMF3 form to sender 4321.
    EXPECT_NE(ems[1].find(R"("type": 17)"), std::string::npos) << ems[1];
    EXPECT_NE(
        ems[1].find(
            R"({"m": 0, "v": 4321.0}, {"m": 2, "v": "<ems type=\"rollCall2Ack\" senderId=\"2\" time=\")"),
        std::string::npos)
        << ems[1];
    // qaSubmit carries the id and the question, then "2" and "viewer" from the player's
    // constructor.
    EXPECT_NE(
        Received("qaSubmit")
            .at(0)
            .find(
                R"([{"m": 5, "v": null}, {"m": 2, "v": "q9"}, {"m": 2, "v": "what?"}, {"m": 2, "v": "2"}, {"m": 2, "v": "viewer"}])"),
        std::string::npos);
    EXPECT_NE(
        Received("qaAskSame")
            .at(0)
            .find(
                R"([{"m": 5, "v": null}, {"m": 2, "v": "q9"}, {"m": 2, "v": "2"}, {"m": 2, "v": "viewer"}])"),
        std::string::npos);
    // Only one qaSubmit was made; the question asked while muted was not sent.
    EXPECT_EQ(Received("qaSubmit").size(), 1u);
    EXPECT_EQ(
        Received("voteSubmit").at(0),
        R"("tid": 0.0, "type": 17, "sid": 0, "values": [{"m": 5, "v": null}, {"m": 2, "v": "<answer v=\"1\"/>"}], "event": "received"})");
}

TEST_F(RtmpPlayerEmsTest, SharedFilesAreDownloadedOneAtATime) {
    qvtest::NginxPeer nginx;
    ASSERT_TRUE(nginx.Start(""));
    // 256 KiB of patterned bytes, so the first download is still running when the second is
    // requested.
    std::string big(256 * 1024, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7 + i / 251);
    qvmediatest::Shell("mkdir -p '" + nginx.Root() + "/slow'");
    qvmediatest::WriteFile(nginx.Root() + "/slow/big.bin", big);
    qvmediatest::WriteFile(nginx.Root() + "/small.txt", "shared");
    MakePlayer();
    m_player->SetSinkForTest(&m_sink);

    // A second download while the first runs (it has only started) is
    // refused; the first keeps its name.
    const std::string first = m_dir + "/first.bin";
    ASSERT_EQ(m_player->DlFileShare(nginx.Url("/slow/big.bin"), first), 0);
    // 10015 refuses a second download while one runs, and its target is never created.
    EXPECT_EQ(m_player->DlFileShare(nginx.Url("/small.txt"), m_dir + "/second.txt"), 10015);
    ASSERT_TRUE(Pump([&] { return !m_sink.events.empty(); }, 20000));
    EXPECT_EQ(m_sink.events,
              std::vector<std::string>{"filedl 1|" + nginx.Url("/slow/big.bin") + "|" + first});
    // cmp -s checks the saved file byte for byte.
    EXPECT_TRUE(qvmediatest::Shell("cmp -s '" + first + "' '" + nginx.Root() + "/slow/big.bin'"));
    EXPECT_FALSE(qvmediatest::Shell("test -e '" + m_dir + "/second.txt'"));

    // The same request object serves the next one; a path that cannot be written reports false.
    m_sink.events.clear();
    const std::string bad = m_dir + "/missing/dir/file.txt";
    // The call accepts the request; the unwritable path is reported only through the sink, as
    // "filedl 0".
    ASSERT_EQ(m_player->DlFileShare(nginx.Url("/small.txt"), bad), 0);
    ASSERT_TRUE(Pump([&] { return !m_sink.events.empty(); }, 10000));
    EXPECT_EQ(m_sink.events, std::vector<std::string>{"filedl 0|" + nginx.Url("/small.txt") + "|" + bad});
}

TEST_F(RtmpPlayerEmsTest, ModuleFormRunsOnTheRtmpPolicy) {
    MakePlayer();
    m_player->SetSinkForTest(&m_sink);
    std::ifstream in(EmsSourceDir() + "/core/live/testdata/module/ems_modules.xml");
    std::stringstream all;
    all << in.rdbuf();
    // The module document goes straight through the common dispatcher with no session; it ends in
    // leave 4 and PS_LEAVING.
    LiveModuleDispatch(*m_player, all.str(), 0);
    EXPECT_EQ(m_sink.events, (std::vector<std::string>{"publish 0", "publish 1", "groupchat hi|12|c1||",
                                                       "roster 4|Cy|0|0|0|||", "censor msg|8", "leave 4"}));
    // Both resource ids are taken from the module form: 77 and 5.
    EXPECT_EQ(m_player->GetPubChatId(), 77u);
    EXPECT_EQ(m_player->GetPubAskId(), 5u);
    EXPECT_NE(m_player->GetUserInfoCache().Find(4), nullptr);
    EXPECT_EQ(m_player->GetPlayStatus(), CRtmpPlayer::PS_LEAVING);
}

TEST_F(RtmpPlayerEmsTest, DoubleTeacherSwitchLeavesAndAsksTheBalancer) {
    qvtest::NginxPeer nginx;
    // nginx shares the server's address, so the balancer reply can name m_host as the connect
    // server.
    nginx.SetListenAddress(m_host);
    // The ping always succeeds with connectsvr set to m_host; ping.log records the request that is
    // checked at the end.
    ASSERT_TRUE(nginx.Start("location = /albcmd/ping {\n default_type text/xml; access_log " + m_dir +
                            "/ping.log;\n return 200 '<PingResult result=\"succeeded\" connectsvr=\"" +
                            m_host + "\" topsvr=\"t\"/>';\n}\n"));
    MakePlayer(nginx.Url("/"));
    UserStatus status;
    m_player->RegisterWrapper(m_facade.get(), m_host, "t", FALSE, status);
    DoubleTeacherStatus mainClass;
    // Status 1 selects the main class at join.
    mainClass.status = 1;
    // The facade hands the class names over URL-encoded once.
    ASSERT_EQ(m_player->DTJoin(&m_sink, SERVICE_TRAINING, "main", "Main", "sub", "Sub%20Class", mainClass,
                               "g", "G", "", FALSE, IRtmpPlayer::RATE_NORMAL, FALSE),
              0);
    // The report naming app "sub" shows that the player connected to the other class after asking
    // the balancer.
    ASSERT_TRUE(Pump(
        [&] {
            std::ifstream in(m_report);
            std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            return all.find(R"("app": "sub")") != std::string::npos;
        },
        10000));
    // The chat after the switch still came on the old session; the switch
    // withdraws every invitation.
    EXPECT_EQ(m_sink.events, (std::vector<std::string>{"dtstatus 0", "chat 0||0|on the old session||0|old||",
                                                       "invite 1 0", "invite 2 0", "invite 3 0"}));
    // One switch, to status 0, reached the facade, and the conference id is now the sub class's.
    EXPECT_EQ(m_facade->switches, std::vector<DWORD>{0});
    EXPECT_EQ(m_player->GetConfID(), "sub");
    EXPECT_EQ(m_player->GetDoubleTeacherStatus(), 0);
    std::ifstream in(m_dir + "/ping.log");
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    // The ping query must carry failover=false, confid=sub and the class name as given:
    // Sub%20Class, not Sub%2520Class.
    EXPECT_NE(line.find("failover=false"), std::string::npos) << line;
    EXPECT_NE(line.find("confid=sub"), std::string::npos) << line;
    EXPECT_NE(line.find("&confname=Sub%20Class"), std::string::npos) << line; // not encoded again
}

TEST_F(RtmpPlayerEmsTest, BroadcastStateWhilePaused) {
    MakePlayer();
    m_player->SetSinkForTest(&m_sink);
    // States 3 and 1 arrive while paused and 2 after resume. Together they yield exactly publish 0
    // and publish 1 and leave no buffered item.
    m_player->Pause();
    m_player->OnBroadcastStatus(3);
    m_player->OnBroadcastStatus(1);
    m_player->Resume();
    m_player->OnBroadcastStatus(2);
    EXPECT_EQ(m_sink.events, (std::vector<std::string>{"publish 0", "publish 1"}));
    EXPECT_EQ(m_player->GetBufferCount(), 0u);
}

// The video tag bodies of an FLV file, in order.
std::vector<std::string> EmsFlvVideoBodies(const std::string& flv) {
    // Skips the 13-byte file start (9-byte header plus the 4-byte first previous-tag size). Each
    // tag has an 11-byte header whose byte 0 is the type (9 is video) and bytes 1 to 3 the
    // big-endian body size, followed by a 4-byte previous-tag size. A tag at 13 with size bytes 00
    // 01 2C holds 300 bytes, so the next tag starts at 13 + 11 + 300 + 4 = 328. A truncated last
    // tag ends the scan.
    std::vector<std::string> out;
    size_t at = 13;
    while (at + 11 <= flv.size()) {
        const size_t size = (static_cast<uint8_t>(flv[at + 1]) << 16) |
                            (static_cast<uint8_t>(flv[at + 2]) << 8) | static_cast<uint8_t>(flv[at + 3]);
        if (at + 11 + size > flv.size())
            break;
        if (flv[at] == 9)
            out.push_back(flv.substr(at + 11, size));
        at += 11 + size + 4;
    }
    return out;
}

// The switch destroys the decoders on the main thread while the decode
// thread still works on the pictures posted before it (run under TSan).
TEST_F(RtmpPlayerEmsTest, SwitchTeardownRacesTheDecodeThread) {
    if (!qvmediatest::HaveFfmpeg())
        GTEST_SKIP() << "ffmpeg missing";
    const std::string flv = m_dir + "/v.flv";
    // Video only; -g 5 caps each keyframe interval at 5 frames.
    ASSERT_TRUE(qvmediatest::Shell("ffmpeg -y " + qvmediatest::LavfiInputs(1, 160, 120, 16000) +
                                   " -an -c:v libx264 -profile:v baseline -pix_fmt yuv420p -g 5 -f flv '" +
                                   flv + "'"));
    const std::vector<std::string> bodies = EmsFlvVideoBodies(qvmediatest::ReadFile(flv));
    // More than five bodies, so each round spans more than one keyframe interval.
    ASSERT_GT(bodies.size(), 5u);
    MakePlayer();
    UserStatus status;
    m_player->RegisterWrapper(m_facade.get(), m_host, "t", FALSE, status);
    ASSERT_EQ(
        m_player->Join(&m_sink, SERVICE_WEBCAST, "sub", "c", "", FALSE, IRtmpPlayer::RATE_NORMAL, FALSE), 0);
    ASSERT_TRUE(Pump([&] { return m_facade->joined; }, 10000));
    m_player->CloseVideo(FALSE);
    for (int round = 0; round < 3; ++round) {
        for (const std::string& body : bodies) {
            CDataPackage pkg(static_cast<DWORD>(body.size()), body.data(), 0,
                             static_cast<DWORD>(body.size()));
            m_player->PlayAV(pkg, FALSE, 0, TRUE);
        }
        // A double-teacher broadmessage with action 2 starts a switch right after the pictures are
        // posted. The pump waits for the switch to end before the next round.
        m_player->OnEms(
            0, "<ems type=\"broadmessage\"><broadmessage type=\"doubleteacher\" action=\"2\"/></ems>", 0, 0);
        Pump([&] { return m_player->GetPlayStatus() != CRtmpPlayer::PS_SWITCHING; }, 5000);
    }
    EXPECT_NE(m_player->GetPlayStatus(), CRtmpPlayer::PS_SWITCHING);
}

// Test-set clock in microseconds, not tied to real time.
std::atomic<int64_t> g_emsPlayerClockUs{0};
int64_t EmsPlayerClock() {
    return g_emsPlayerClockUs.load();
}

TEST_F(RtmpPlayerEmsTest, LookupsAgeOutAfterThirtyMinutesAcrossTheWrap) {
    struct Row {
        const char* name;
        uint64_t storedMs, lookupMs;
        std::vector<std::string> events;
    };
    // 2^32 ms, where a 32-bit millisecond tick wraps.
    const uint64_t wrap = 0x100000000ull;
    // Thirty minutes is 1800000 ms. 600000 keeps the entry and 1860000 expires it. Across the
    // wrap, 2^32 - 1000 to 2^32 + 59000 is 60000 ms, so the entry is kept.
    const Row rows[] = {
        {"10 minutes", 5000, 5000 + 600000, {"userinfo 5:0"}},
        {"31 minutes", 5000, 5000 + 1860000, {}},
        {"across the wrap, 1 minute", wrap - 1000, wrap + 59000, {"userinfo 5:0"}},
        {"across the wrap, 31 minutes", wrap - 1000, wrap - 1000 + 1860000, {}},
    };
    SetMonotonicSourceForTest(EmsPlayerClock);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MakePlayer();
        m_sink = EmsSink();
        m_player->SetSinkForTest(&m_sink);
        // Milliseconds become microseconds for the monotonic source.
        g_emsPlayerClockUs = static_cast<int64_t>(row.storedMs * 1000);
        m_player->OnRoster("<RosterInfoHistroy><roster id=\"5\" rostername=\"Ann\"/></RosterInfoHistroy>");
        m_sink.events.clear();
        g_emsPlayerClockUs = static_cast<int64_t>(row.lookupMs * 1000);
        const LONGLONG ids[] = {5, 7};
        // Without a session the unknown ids cannot be asked for.
        EXPECT_EQ(m_player->GetUserInfoById(ids, 2), 10001);
        EXPECT_EQ(m_sink.events, row.events);
        // An expired entry is removed, so the cache holds one entry exactly when user 5 was
        // reported.
        EXPECT_EQ(m_player->GetUserInfoCache().Size(), row.events.size());
        m_player.reset();
    }
    SetMonotonicSourceForTest(nullptr);
}

TEST_F(RtmpPlayerEmsTest, RostrumFollowsTheGlobalUserId) {
    struct Row {
        const char* name;
        bool rostrumBefore, videoEndBefore;
        const char* id; // null: no attribute
        bool rostrumAfter, videoEndAfter;
    };
    // Only "0" clears the rostrum, and it ends the video only if the user was on the rostrum; a
    // missing or empty id sets the rostrum like any other id.
    const Row rows[] = {
        {"missing id sets", false, false, nullptr, true, false},
        {"empty id sets", false, false, "", true, false},
        {"a user sets", false, false, "77", true, false},
        {"nobody after somebody ends the video", true, false, "0", false, true},
        {"nobody after nobody", false, false, "0", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MakePlayer();
        m_sink = EmsSink();
        m_player->SetSinkForTest(&m_sink);
        m_player->SetInVideoForTest(false, row.videoEndBefore);
        if (row.rostrumBefore)
            m_player->OnEms(0, "<ems type=\"user.rostrum\" globaluserid=\"9\"/>", 0, 0);
        const std::string attr = row.id ? std::string(" globaluserid=\"") + row.id + "\"" : "";
        m_player->OnEms(0, "<ems type=\"user.rostrum\"" + attr + "/>", 0, 0);
        EXPECT_EQ(m_player->IsRostrum(), row.rostrumAfter ? TRUE : FALSE);
        EXPECT_EQ(m_player->IsVideoEnded(), row.videoEndAfter ? TRUE : FALSE);
        // Rostrum changes raise no sink callback.
        EXPECT_TRUE(m_sink.events.empty());
        m_player.reset();
    }
}

} // namespace rtmp_player_ems_test
