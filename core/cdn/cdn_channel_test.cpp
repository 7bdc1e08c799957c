// The CDN player's command channel and the viewer's commands against the
// scripted command server (testing/live_command_server.py) on loopback: the
// WebSocket handshake, the long-poll channel, reopening after a refused or
// unreadable join reply, the commands as the server receives them, the user
// look-up and the shared-file download against nginx.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cjson/cJSON.h>

#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/result_codes.h"
#include "core/base/time_value.h"
#include "core/cdn/cdn_channel_test_util.h"
#include "core/cdn/cdn_player.h"
#include "testing/live_test_doubles.h"
#include "testing/nginx_peer.h"
#include "testing/peer_process.h"
#include "testing/testing_source_dir.h"
#include "testing/thread_test_util.h"

namespace cdn_channel_test {

// Each test gets its own temporary directory from SetUp, a command server started by StartServer
// and a player built by Join; TearDown destroys the player before stopping the server.
class CdnChannelTest : public cdntest::CdnChannelFixture {};

using cdntest::Cmd;

// Only the host of the connect address is kept, and the port configuration's high 16 bits give the
// WebSocket port and its low 16 bits the HTTP port, a zero half leaving that URL without a port:
// (9001 << 16) | 8081 yields ":9001" for the WebSocket and ":8081" for the long poll, while 8081
// alone leaves the WebSocket URL portless.
TEST(CdnChannelAddressTest, ChannelAddressesFollowThePortConfiguration) {
    const struct {
        std::string connect;
        DWORD ports;
        std::string ws, poll;
    } cases[] = {
        {"ws://10.0.0.1:8080/x", 0, "ws://10.0.0.1/quorvane_websocket", "http://10.0.0.1/httpstreamcmd/"},
        {"host.example:1935", 0, "ws://host.example/quorvane_websocket",
         "http://host.example/httpstreamcmd/"},
        {"host.example", (9001u << 16) | 8081u, "ws://host.example:9001/quorvane_websocket",
         "http://host.example:8081/httpstreamcmd/"},
        {"host.example", 8081u, "ws://host.example/quorvane_websocket",
         "http://host.example:8081/httpstreamcmd/"},
    };
    for (const auto& c : cases) {
        // A player with no host, built only to read the two derived URLs; the port configuration
        // is set before RegisterWrapper, in the same order as the fixture's Join.
        CRtmpCDNPlayer player(1, 2, "n", "a", VIDEO_RAW_RGB24, AUDIO_16K_MONO, FALSE, "/tmp", FALSE, FALSE, 0,
                              "rtmp://h/a/s");
        player.m_portConfig = c.ports;
        UserStatus status;
        player.RegisterWrapper(nullptr, c.connect, "top", FALSE, status);
        EXPECT_EQ(player.WebSocketUrl(), c.ws) << c.connect;
        EXPECT_EQ(player.LongPollBaseUrl(), c.poll) << c.connect;
    }
}

// The open's query repeats what the fixture's Join passes (site 7, user 8, conference "12345", the
// top server, the user name with its blank and '&'); the session id 3000000000 is above 2^31 - 1,
// so it must come through without being cut to a signed 32-bit value.
TEST_F(CdnChannelTest, WebSocketHandshakeOpensOnceJoinsAndKeepsALargeSessionId) {
    StartServer();
    Join();
    ASSERT_TRUE(Joined()) << Names();
    const std::vector<Cmd> cmds = Report();
    ASSERT_GE(cmds.size(), 3u);
    const Cmd& open = cmds[0];
    EXPECT_EQ(open.via, "ws");
    EXPECT_EQ(open.name, "open");
    EXPECT_EQ(open.conf, "12345");
    const std::map<std::string, std::string> expected = {
        {"servicetype", "0"},     {"topsvr", "top.example:8080"}, {"siteid", "7"},       {"userid", "8"},
        {"username", "Vi ewer&"}, {"userappdata", "app data"},    {"failover", "false"}, {"jointype", "4"}};
    EXPECT_EQ(open.query, expected);
    EXPECT_EQ(cmds[1].name, "play");
    EXPECT_EQ(cmds[1].query.at("sessionid"), "3000000000");
    EXPECT_EQ(m_player->GetSessionId(), 3000000000u);
    EXPECT_EQ(m_player->GetSessionUserId(), 77u);
    EXPECT_EQ(cmds[2].name, "send");
    EXPECT_EQ(
        cmds[2].query.at("data"),
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><module name='ems'><focus userstatus='0' /></module>");
    // The page base: the connect server with the port configuration's HTTP port.
    EXPECT_EQ(m_player->GetPageUrl(), "http://127.0.0.1:" + std::to_string(m_httpPort) + "/live/stream/");

    // A command that has to wait in the transport (the server stops reading):
    // the OnSend that follows once it has left opens nothing again.
    ASSERT_TRUE(Control("stall"));
    // Set back to opening while the send is held, so the OnSend that follows its completion meets
    // that state; the final count of one open shows it reopened nothing.
    m_player->SetChannelStatusForTest(CRtmpCDNPlayer::CS_OPENING);
    // 8 << 20 is 8388608 bytes.
    const std::string big(8 << 20, 'a'); // more than the socket buffers hold
    m_player->VoteSubmit(big);
    ASSERT_TRUE(Control("resume"));
    // The long limit covers moving the whole 8 MiB once the server reads again.
    ASSERT_TRUE(Pump([&] { return Count("send") >= 2; }, 90000)) << Names();
    m_player->SetChannelStatusForTest(CRtmpCDNPlayer::CS_JOINED);
    // With the channel joined again, the hand goes out as the third send.
    m_player->HandUp(TRUE);
    ASSERT_TRUE(Pump([&] { return Count("send") >= 3; }, 20000)) << Names();
    EXPECT_EQ(Count("open"), 1u) << Names();
}

// The server refuses one join reply and garbles one, so three opens are expected.
TEST_F(CdnChannelTest, RefusedAndUnreadableJoinRepliesReopenTheChannelWithFailover) {
    StartServer({"--refuse", "1", "--garble", "1"});
    Join("http://cdn2.example/base");
    Playing(); // the channel is reopened only while the stream plays
    ASSERT_TRUE(Joined(20000)) << Names();
    // Each open's failover and cdn query values, in order; an open without a cdn entry is recorded
    // as "".
    std::vector<std::string> failover, cdn;
    for (const Cmd& c : Report()) {
        if (c.name == "open") {
            failover.push_back(c.query.at("failover"));
            cdn.push_back(c.query.count("cdn") ? c.query.at("cdn") : "");
        }
    }
    // The unreadable reply is answered first (garble), then the refusal.
    EXPECT_EQ(failover, (std::vector<std::string>{"false", "true", "true"}));
    // Every open carries the cdn flag, since Join passed a second CDN base through SetCdnInfo.
    EXPECT_EQ(cdn, (std::vector<std::string>{"true", "true", "true"}));
    // The page base is then the second CDN base, the top server's host without its port, and the
    // stream path.
    EXPECT_EQ(m_player->GetPageUrl(), "http://cdn2.example/base/top.example/live/stream/");
}

// Without a WebSocket listener the player's WebSocket port has nothing behind it, so the channel
// falls back to long polling.
TEST_F(CdnChannelTest, LongPollCarriesTheSameSessionOneRequestAtATime) {
    StartServer({}, false);
    Join();
    ASSERT_TRUE(Joined()) << Names();
    EXPECT_FALSE(m_player->IsUsingWebSocket());
    // The keep-alive follows once the list is empty, with -1 until a
    // metadata message gives a last timestamp.
    ASSERT_TRUE(Pump([&] { return Count("keepalive") >= 1; })) << Names();
    std::vector<Cmd> cmds = Report();
    EXPECT_EQ(cmds[0].name, "open");
    EXPECT_EQ(cmds[0].via, "http");
    EXPECT_EQ(cmds[1].name, "play");
    EXPECT_EQ(cmds[2].name, "send");
    EXPECT_EQ(cmds[3].name, "keepalive");
    EXPECT_EQ(cmds[3].query.at("lasttimestamp"), "-1");
    EXPECT_EQ(cmds[3].query.at("sessionid"), "3000000000");

    // The pushed metadata carries a last timestamp of 55, which the next keep-alive must repeat
    // instead of -1.
    ASSERT_TRUE(Control("push?msg=" +
                        std::string("metadata(%7B%22lasttimestamp%22%3A55%2C%22vod%22%3A%22true%22%7D)")));
    ASSERT_TRUE(Pump([&] {
        for (const Cmd& c : Report())
            if (c.name == "keepalive" && c.query.at("lasttimestamp") == "55")
                return true;
        return false;
    })) << Names();
    EXPECT_TRUE(m_host.Has("OnLiveDemand 1")) << m_host.Joined();

    // Invitations and the hand need the WebSocket.
    EXPECT_EQ(m_player->HandUp(TRUE), RV_ERROR_FAILURE);
    EXPECT_EQ(m_player->HandleInvite(1, TRUE), RV_ERROR_FAILURE);

    // A request that cannot even start (queued behind the keep-alive in
    // flight) leaves the channel free for the next, and polling goes on.
    EXPECT_EQ(m_player->SendHttpCmd("nonsense", FALSE), 0);
    ASSERT_TRUE(Pump([&] { return m_player->GetHttpCmdQueueLen() == 0 && !m_player->IsHttpCmdBusy(); }));
    EXPECT_EQ(m_player->Question("q1", "why"), 0);
    // The first command holding the question's qamsg must be followed by at least one more, with a
    // keep-alive last: the question went out and polling resumed after it.
    ASSERT_TRUE(Pump([&] {
        const std::vector<Cmd> all = Report();
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i].text.find("<qamsg id=\"q1\"") != std::string::npos)
                return i + 1 < all.size() && all.back().name == "keepalive";
        return false;
    })) << Names();
}

// Pointing the WebSocket port at the HTTP server makes the WebSocket peer drop the connection
// before anything is sent; the first recorded command must then be the open, sent over HTTP.
TEST_F(CdnChannelTest, WebSocketLostBeforeItsFirstSendMovesToLongPollWithTheOpenFirst) {
    StartServer({}, true);
    // A WebSocket peer that accepts and drops at once: the port of a plain HTTP server.
    m_wsPort = m_httpPort;
    Join();
    ASSERT_TRUE(Pump([&] { return !m_player->IsUsingWebSocket() && Count("open") >= 1; })) << Names();
    const std::vector<Cmd> cmds = Report();
    EXPECT_EQ(cmds[0].via, "http");
    EXPECT_EQ(cmds[0].name, "open");
}

// Seven commands are compared in full and the eighth, the long chat, only for holding its text:
// the refused roll call and the unanswered one send nothing.
TEST_F(CdnChannelTest, ViewerCommandsAreWellFormedAndCarryTheirTextsUnchanged) {
    StartServer();
    Join();
    ASSERT_TRUE(Joined()) << Names();
    // Sends recorded before these commands, such as the join's focus message, are skipped.
    const size_t base = Sent().size();
    // Holds every character that needs escaping in an attribute and two "]]>" that would end a
    // CDATA section early.
    const std::string tricky = "a<b & \"c\" 'd' ]]> e]]>";
    DWORD five = 5;
    // The group chat's userid of 5 in the first expected message comes from this public id.
    m_player->ModulePublicIds(&five, nullptr);
    EXPECT_EQ(m_player->ChatToAll(tricky, "rich]]>", "id\"<1>", "", ""), 0);
    EXPECT_EQ(m_player->Chat("hi", "", "m2", 7, "", ""), 0);
    EXPECT_EQ(m_player->Question("q\"1", tricky), 0);
    EXPECT_EQ(m_player->SameQuestion("q&2"), 0);
    EXPECT_EQ(m_player->VoteSubmit("<vote id=\"1\"/>"), 0);
    m_player->SetRollCallForTest("rollCall", "0");
    EXPECT_EQ(m_player->HandleRollCall(TRUE), 0);
    m_player->SetRollCallForTest("rollCall2", "123");
    EXPECT_EQ(m_player->HandleRollCall(TRUE), 0);
    m_player->SetRollCallForTest("rollCall2", "1 x=\"y\"");
    EXPECT_EQ(m_player->HandleRollCall(TRUE), RV_ERROR_FAILURE);
    EXPECT_EQ(m_player->HandleRollCall(FALSE), 0); // rollCall2 not answered: nothing sent
    const std::string longChat(10000, 'z');
    EXPECT_EQ(m_player->ChatToAll(longChat, "", "long", "", ""), 0);
    ASSERT_TRUE(WaitSends(base + 8)) << Names();
    std::vector<std::string> sent = Sent();
    sent.erase(sent.begin(), sent.begin() + static_cast<long>(base));

    // Send times differ from run to run, so each digit run in sendTime or time is replaced by T
    // before comparing.
    const std::regex stamps("(sendTime|time)=\"[0-9]+\"");
    const std::string head = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
    // Each "]]>" in a text is split across two CDATA sections ("]]" closes one, ">" opens the
    // next), and attribute values get entities: id"<1> becomes id&quot;&lt;1&gt;.
    const std::vector<std::string> expected = {
        head + "<module name=\"groupchat\" userid=\"5\"><ems type=\"chat\" id=\"id&quot;&lt;1&gt;\" "
               "sender=\"Vi ewer&amp;\" senderid=\"77\" senderId=\"8\" sendTime=\"T\"><![CDATA[a<b & \"c\" "
               "'d' ]]]]>"
               "<![CDATA[> "
               "e]]]]><![CDATA[>]]><richtext><![CDATA[rich]]]]><![CDATA[>]]></richtext></ems></module>",
        head + "<module name=\"chat\" userid=\"7\"><ems type=\"chat\" id=\"m2\" sender=\"Vi ewer&amp;\" "
               "senderid=\"77\" senderId=\"8\" sendTime=\"T\"><![CDATA[hi]]><richtext><![CDATA[]]></richtext>"
               "</ems></module>",
        head + "<module name=\"qa\" userid=\"8\"><qamsg id=\"q&quot;1\" name=\"Vi ewer&amp;\"><![CDATA[a<b & "
               "\"c\" "
               "'d' ]]]]><![CDATA[> e]]]]><![CDATA[>]]></qamsg></module>",
        head + "<module name=\"qa\" userid=\"8\"><qaasksame id=\"q&amp;2\" name=\"Vi ewer&amp;\"/></module>",
        "<vote id=\"1\"/>",
        head + "<module name='ems'><rollcall userstatus='512' /></module>",
        head +
            "<module name=\"rollCall2Ack\"><ems type=\"rollCall2Ack\" senderId=\"8\" destid=123 time=\"T\" />"
            "</module>",
    };
    ASSERT_EQ(sent.size(), 8u);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(std::regex_replace(sent[i], stamps, "$1=\"T\""), expected[i]) << i;
    EXPECT_NE(sent[7].find(longChat), std::string::npos) << "long chat cut";

    // Well formed, and the texts come back as they were given.
    for (size_t i : {0u, 1u, 2u, 3u, 5u, 7u}) {
        // Only the listed sends are checked, each in its own file, and only where xmllint is
        // installed.
        const std::string path = m_dir + "/cmd" + std::to_string(i) + ".xml";
        std::ofstream(path) << sent[i];
        if (!qvtest::FindProgram("xmllint").empty()) {
            std::string out;
            EXPECT_EQ(qvtest::RunProgram({"xmllint", "--noout", path}, &out), 0) << sent[i] << out;
        }
    }
    // TinyXML reads each CDATA section as a text node, so joining the text children up to the
    // first element (richtext) rebuilds the chat text as given.
    TiXmlDocument chat;
    chat.Parse(sent[0].c_str(), nullptr, TIXML_ENCODING_UTF8);
    const TiXmlElement* ems = chat.RootElement()->FirstChildElement("ems");
    std::string text;
    for (const TiXmlNode* n = ems->FirstChild(); n && n->ToText(); n = n->NextSibling())
        text += n->Value();
    EXPECT_EQ(text, tricky);
    EXPECT_STREQ(ems->Attribute("id"), "id\"<1>");
}

// Muting, invitations and the user-info cache, all on one joined player.
TEST_F(CdnChannelTest, MuteInvitationsAndUserLookUps) {
    StartServer();
    Join();
    ASSERT_TRUE(Joined()) << Names();
    size_t base = Sent().size();
    // The host mutes chat: questions and chat are refused, votes still go.
    ASSERT_TRUE(
        Control("push?msg=" +
                std::string("metadata(%7B%22data%22%3A%5B%7B%22content%22%3A%22%3Cmodule%20"
                            "name%3D%27ems%27%3E%3Cems%20type%3D%27muteChat%27%20on%3D%271%27%2F%3E%3C%2F"
                            "module%3E%22%7D%5D%7D)")));
    // The pushed metadata holds an ems muteChat message with on='1', which reaches the sink as
    // OnMute 1.
    ASSERT_TRUE(Pump([&] { return m_sink.Has("OnMute 1"); })) << m_sink.Joined();
    EXPECT_EQ(m_player->ChatToAll("x", "", "1", "", ""), RV_ERROR_FAILURE);
    EXPECT_EQ(m_player->Question("1", "x"), RV_ERROR_FAILURE);
    EXPECT_EQ(m_player->SameQuestion("1"), RV_ERROR_FAILURE);
    EXPECT_EQ(m_player->VoteSubmit("<v/>"), 0);
    ASSERT_TRUE(WaitSends(base + 2));
    // The first send after the mute carries user status 128 (0x80), which stays in every word of
    // the invitation steps below.
    EXPECT_NE(Sent()[base].find("userstatus='128'"), std::string::npos) << Sent()[base];
    EXPECT_EQ(Sent()[base + 1], "<v/>");

    // Invitations: the status word after each answer.
    const struct {
        DWORD type;
        BOOL accept;
        DWORD word;
    } steps[] = {
        {1, TRUE, 0x80 | 0x800 | 0x1000},
        {1, FALSE, 0x80 | 0x1000},
        {2, TRUE, 0x80 | 0x1000 | 0x10000 | 0x20000},
        {3, FALSE, 0x80 | 0x1000 | 0x20000},
        {3, TRUE, 0x80 | 0x800 | 0x1000 | 0x10000 | 0x20000},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(m_player->HandleInvite(s.type, s.accept), 0);
        EXPECT_EQ(m_player->GetUserStatus().Get(), s.word) << s.type << " " << s.accept;
    }
    EXPECT_EQ(m_player->HandleInvite(4, TRUE), RV_ERROR_FAILURE);
    EXPECT_TRUE(m_host.Has("OnChangePublishStatus 1 0")) << m_host.Joined();
    // One more send for each of the five answers; the last carries the final word 0x80 | 0x800 |
    // 0x1000 | 0x10000 | 0x20000, which is 202880.
    ASSERT_TRUE(WaitSends(base + 2 + 5));
    EXPECT_NE(
        Sent().back().find("userstatus='" + std::to_string(0x80 | 0x800 | 0x1000 | 0x10000 | 0x20000) + "'"),
        std::string::npos);

    // User look-up: one fresh record answered, the stale and the unknown asked.
    CUserInfo fresh;
    fresh.userId = 11;
    fresh.name = "fresh";
    fresh.storedTick = get_tick_count();
    CUserInfo stale = fresh;
    stale.userId = 12;
    // Stored 1800001 ms earlier, just over 30 minutes, so the look-up takes it as stale.
    stale.storedTick = get_tick_count() - 1800001;
    m_player->EmsUserInfo().Store(fresh);
    m_player->EmsUserInfo().Store(stale);
    base = Sent().size();
    const LONGLONG ids[] = {11, 12, 13};
    // Id 11 is answered from the cache at once; 12 (stale) and 13 (unknown) go to the server in
    // one request with usernum 2.
    EXPECT_EQ(m_player->GetUserInfoById(ids, 3), 0);
    EXPECT_TRUE(m_sink.Has("OnGetUserInfoById 11")) << m_sink.Joined();
    // The stale record is dropped rather than kept until the answer comes.
    EXPECT_EQ(m_player->EmsUserInfo().Find(12), nullptr);
    ASSERT_TRUE(WaitSends(base + 1));
    const std::string ask = Sent()[base];
    EXPECT_NE(ask.find("<module name=\"ems\"><ems type=\"user.app.info\" usernum=\"2\">"), std::string::npos)
        << ask;
    EXPECT_NE(ask.find("globaluserid=\"12\""), std::string::npos) << ask;
    EXPECT_NE(ask.find("globaluserid=\"13\""), std::string::npos) << ask;
    // Without ids: every fresh record, nothing asked.
    m_sink.events.clear();
    // With no ids, every fresh record is reported and no request is sent.
    EXPECT_EQ(m_player->GetUserInfoById(nullptr, 0), 0);
    EXPECT_EQ(m_sink.Joined(), "OnGetUserInfoById 11");
}

// Uses its own nginx peer and no command server: only the download path is exercised.
TEST_F(CdnChannelTest, SharedFileDownloadKeepsItsUrlAndPath) {
    qvtest::NginxPeer nginx;
    // At 20k a second the 60000-byte file under /slow/ takes about three seconds, long enough for
    // the second call below to find the first still running.
    ASSERT_TRUE(nginx.Start("location /slow/ { limit_rate 20k; }"));
    const std::string root = nginx.Root();
    std::system(("mkdir -p '" + root + "/slow'").c_str());
    std::ofstream(root + "/doc.pdf") << "shared file body";
    std::ofstream(root + "/slow/big.bin") << std::string(60000, 'b');
    Join();

    const std::string ok = m_dir + "/doc.pdf";
    ASSERT_EQ(m_player->DlFileShare(nginx.Url("/doc.pdf"), ok), 0);
    ASSERT_TRUE(Pump([&] { return !m_sink.events.empty(); }));
    // The event gives the result (1 done, 0 failed), then the URL and the target path exactly as
    // passed.
    EXPECT_EQ(m_sink.Joined(), "OnFileShareDl 1 " + nginx.Url("/doc.pdf") + " " + ok);
    std::ifstream in(ok);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "shared file body");

    m_sink.events.clear();
    const std::string bad = m_dir + "/no-such-dir/doc.pdf";
    ASSERT_EQ(m_player->DlFileShare(nginx.Url("/doc.pdf"), bad), 0);
    ASSERT_TRUE(Pump([&] { return !m_sink.events.empty(); }));
    // A target in a directory that does not exist fails only at the end, through the event, while
    // the call itself returns 0.
    EXPECT_EQ(m_sink.Joined(), "OnFileShareDl 0 " + nginx.Url("/doc.pdf") + " " + bad);

    // A second call while one runs is refused and changes nothing.
    m_sink.events.clear();
    const std::string first = m_dir + "/big.bin";
    ASSERT_EQ(m_player->DlFileShare(nginx.Url("/slow/big.bin"), first), 0);
    EXPECT_EQ(m_player->DlFileShare(nginx.Url("/doc.pdf"), m_dir + "/second.pdf"), RV_ERROR_NOT_OPEN);
    ASSERT_TRUE(Pump([&] { return !m_sink.events.empty(); }, 20000));
    EXPECT_EQ(m_sink.Joined(), "OnFileShareDl 1 " + nginx.Url("/slow/big.bin") + " " + first);
}

// The server's first open gets no join reply; while the stream plays the player opens again, and
// exactly two opens reach the server.
TEST_F(CdnChannelTest, AnOpenWithoutAJoinReplyOnLongPollIsOpenedAgain) {
    StartServer({"--silent", "1"}, false);
    Join();
    Playing();
    ASSERT_TRUE(Joined(20000)) << Names();
    EXPECT_EQ(Count("open"), 2u) << Names();
}

} // namespace cdn_channel_test
