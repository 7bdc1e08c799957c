// The control vocabulary's dispatcher with a recording player: the order in
// which the messages of a document are handled, the field and flag rules of
// each type, the control-sender setting and the user-information cache with
// its 30-minute age across the tick wrap.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/base/time_value.h"
#include "core/live/common/channel/live_user_info.h"
#include "core/live/common/session/live_ems.h"

namespace live_ems_test {

// Every sink call and player action as one line, in order.
struct EmsRecordingSink : IRtmpPlayerSink {
    // Both chat callbacks share one line format, so the only difference between a public and a
    // group chat in the recorded events is the leading kind word.
    void OnChat(LONGLONG senderId, const std::string& name, LONGLONG time, DWORD role,
                const std::string& text, const std::string& rich, DWORD senderUserId, const std::string& id,
                std::string toSubclass, std::string toGroup) override {
        Chat("chat", senderId, name, time, role, text, rich, senderUserId, id, toSubclass, toGroup);
    }
    void OnGroupChat(LONGLONG senderId, const std::string& name, LONGLONG time, DWORD role,
                     const std::string& text, const std::string& rich, DWORD senderUserId,
                     const std::string& id, std::string toSubclass, std::string toGroup) override {
        Chat("groupchat", senderId, name, time, role, text, rich, senderUserId, id, toSubclass, toGroup);
    }
    // Fields are joined with '|' in this order: sender id, name, time, role, text, rich text,
    // sender user id, message id, sub-class, group. An empty field leaves two bars together. For
    // example "chat 0||0|0|one||0|a||" has only the text "one" and the id "a" set.
    void Chat(const char* kind, LONGLONG senderId, const std::string& name, LONGLONG time, DWORD role,
              const std::string& text, const std::string& rich, DWORD senderUserId, const std::string& id,
              const std::string& toSubclass, const std::string& toGroup) {
        events.push_back(std::string(kind) + " " + std::to_string(senderId) + "|" + name + "|" +
                         std::to_string(time) + "|" + std::to_string(role) + "|" + text + "|" + rich + "|" +
                         std::to_string(senderUserId) + "|" + id + "|" + toSubclass + "|" + toGroup);
    }
    void OnChatEnable(BOOL on) override { events.push_back("chatenable " + std::to_string(on)); }
    void OnQaEnable(BOOL on) override { events.push_back("qaenable " + std::to_string(on)); }
    void OnLeave(RET_CODE code) override { events.push_back("leave " + std::to_string(code)); }
    void OnPublicMsg(LONGLONG sender, BroadCastMsg msg) override {
        events.push_back("public " + std::to_string(sender) + "|" + msg.text + "|" +
                         std::to_string(msg.sendTime));
    }
    void OnLiveText(const std::string& lang, const std::string& text) override {
        events.push_back("livetext " + lang + "|" + text);
    }
    void OnFileShare(DWORD action, const std::string& name, const std::string& url) override {
        events.push_back("fileshare " + std::to_string(action) + "|" + name + "|" + url);
    }
    void OnChatcensor(const std::string& kind, const std::string& id) override {
        events.push_back("censor " + kind + "|" + id);
    }
    // Writes each user as id:result:name after one space, so a batch of two reads "userinfo
    // 5:10011: 6:0:Bo". A user with an empty name ends with a bare colon.
    void OnGetUserInfoById(CUserInfo* users, DWORD count) override {
        std::string line = "userinfo";
        for (DWORD i = 0; i < count; ++i)
            line += " " + std::to_string(users[i].userId) + ":" + std::to_string(users[i].result) + ":" +
                    users[i].name;
        events.push_back(line);
    }
    void OnInvite(DWORD type, BOOL invited) override {
        events.push_back("invite " + std::to_string(type) + " " + std::to_string(invited));
    }
    void OnRollCall(DWORD timeout) override { events.push_back("onrollcall " + std::to_string(timeout)); }
    void OnHongBaoTipNotify(const std::string& xml) override { events.push_back("hongbao " + xml); }
    void OnPraiseMedalNotify(const std::string& xml) override { events.push_back("praise " + xml); }
    void OnCommonBroadMessage(const std::string& xml) override { events.push_back("common " + xml); }
    void OnQA(const std::string& qid, const std::string& q, const std::string& owner, const std::string& aid,
              const std::string& a, const std::string& aOwner, DWORD qt, DWORD at, LONGLONG ownerId,
              BOOL flag) override {
        events.push_back("qa " + qid + "|" + q + "|" + owner + "|" + aid + "|" + a + "|" + aOwner + "|" +
                         std::to_string(qt) + "|" + std::to_string(at) + "|" + std::to_string(ownerId) + "|" +
                         std::to_string(flag));
    }
    void OnVote(const std::string& xml) override { events.push_back("vote " + xml); }
    void OnOpenUrl(const std::string& url) override { events.push_back("openurl " + url); }
    void OnRosterTotal(DWORD n) override { events.push_back("total " + std::to_string(n)); }
    void OnModuleFocus(DWORD m) override { events.push_back("focus " + std::to_string(m)); }
    void OnLottery(DWORD cmd, const std::string& text) override {
        events.push_back("lottery " + std::to_string(cmd) + "|" + text);
    }
    void OnScreenStatus(BOOL on) override { events.push_back("screen " + std::to_string(on)); }
    void OnPublish(BOOL on) override { events.push_back("publish " + std::to_string(on)); }
    void OnRoster(LONGLONG id, const std::string& name, DWORD change, DWORD, DWORD, const std::string&,
                  const std::string&, const std::string&) override {
        events.push_back("roster " + std::to_string(id) + "|" + name + "|" + std::to_string(change));
    }
    void OnLogNotice(const LONGLONG type, const std::string& text) override {
        events.push_back("lognotice " + std::to_string(type) + "|" + text);
    }
    std::vector<std::string> events;
};

// Writes the player's own actions into the same events vector as the sink calls, so a test can
// check how sink calls and player actions interleave. With a null sink, nothing is recorded and no
// sink call is made.
class EmsRecordingTarget : public ILiveEmsTarget {
public:
    explicit EmsRecordingTarget(EmsRecordingSink* sink) : m_sink(sink) {}
    // Stands in for the player's path to its sink: without a sink the call is dropped, as a player
    // with no sink set would drop it.
    void CallLiveSink(const std::function<void(IRtmpPlayerSink&)>& call) override {
        if (m_sink)
            call(*m_sink);
    }
    void OnAnimation(const std::string& step, DWORD) override { Log("animation " + step); }
    // LiveEmsDispatch reads no document while this is false (see WithoutSinkNothingIsRead).
    bool EmsHasSink() override { return m_sink != nullptr; }
    // Logs "eject" before the sink's OnLeave, so the expected order is "eject" and then "leave"
    // with the code: 2 for ejectUser, 14 for ejectdup.
    void EmsEject(RET_CODE code) override {
        Log("eject");
        CallLiveSink([&](IRtmpPlayerSink& sink) { sink.OnLeave(code); });
    }
    void EmsMuted(BOOL mute, DWORD id) override {
        Log("muted " + std::to_string(mute) + " " + std::to_string(id));
    }
    void EmsShowPage(DWORD doc, DWORD page) override {
        Log("page " + std::to_string(doc) + "_" + std::to_string(page));
    }
    void EmsRostrum(const std::string& id) override { Log("rostrum " + id); }
    CLiveUserInfoCache& EmsUserInfo() override { return cache; }
    // A fixed viewer id, so any expected line that carries the viewer's id shows 42.
    LONGLONG EmsViewerId() const override { return 42; }
    const CLiveEmsSettings& EmsSettings() const override { return settings; }
    bool EmsHasSession() override { return session; }
    void EmsAcknowledge() override { Log("ack"); }
    UserStatus& EmsUserStatus() override { return status; }
    // Logs the whole status word as it is when the dispatcher sends it. The invitation and
    // roll-call rows check the bits through this number: 2048 audio, 65536 video, 1024 roll call.
    void EmsSendUserStatus() override { Log("status " + std::to_string(status.Get())); }
    // Each invitation row sets these two flags to control which half of an audio-video invitation
    // counts as already published.
    bool EmsPublishing(bool video) const override { return video ? publishingVideo : publishingAudio; }
    void EmsStopPublishing(bool audio, bool video) override {
        Log(std::string("stop") + (audio ? " audio" : "") + (video ? " video" : ""));
    }
    void EmsStoreRollCall(const std::string& type, DWORD sender) override {
        Log("rollcall " + type + " " + std::to_string(sender));
    }
    void EmsSwitchClass(DWORD to) override { Log("switch " + std::to_string(to)); }
    void ModuleShowPage(const std::string& url, DWORD w, DWORD h, const std::string& slide,
                        DWORD ts) override {
        Log("showpage " + url + " " + std::to_string(w) + "x" + std::to_string(h) + " " + slide + " " +
            std::to_string(ts));
    }
    bool ModuleSwfPages() const override { return swf; }
    std::string ModuleCurrentPageName() const override { return currentPage; }
    void ModuleAnnotation(DWORD ts, const std::string& xml) override {
        Log("anno " + std::to_string(ts) + " " + xml);
    }
    void ModulePublicIds(const DWORD* chat, const DWORD* ask) override {
        Log("ids " + (chat ? std::to_string(*chat) : "-") + " " + (ask ? std::to_string(*ask) : "-"));
    }
    void ModuleClose(const std::string& reason) override { Log("close " + reason); }
    CLiveModuleState& ModuleState() override { return moduleState; }
    // By default pages are named with ".swf" and nothing is on display; the annotation rows change
    // both.
    bool swf = true;
    std::string currentPage;
    CLiveModuleState moduleState;
    // Guarded like CallLiveSink, so a target built without a sink records nothing at all.
    void Log(const std::string& line) {
        if (m_sink)
            m_sink->events.push_back(line);
    }
    CLiveUserInfoCache cache;
    CLiveEmsSettings settings;
    UserStatus status;
    bool session = true;
    bool publishingAudio = false;
    bool publishingVideo = false;

private:
    EmsRecordingSink* m_sink;
};

// One table row: the sender and group flag passed to LiveEmsDispatch, the document text, and every
// event expected, in order.
struct EmsCase {
    const char* name;
    DWORD sender;
    BOOL group;
    const char* xml;
    std::vector<std::string> events;
};

// Each row runs on a fresh sink and target, so no state carries over between rows. Transaction 7
// is passed to every document; the muteChat rows show it as the invoke id ("muted 1 7").
TEST(LiveEmsDispatchTest, DocumentsGiveTheirCallsInOrder) {
    const EmsCase cases[] = {
        {"two ems in order",
         0,
         FALSE,
         "<ems type=\"chatenable\" enable=\"true\"/><ems type=\"qaenable\" enable=\"false\"/>",
         {"chatenable 1", "qaenable 0"}},
        {"chatcensor between ems is skipped",
         0,
         FALSE,
         "<ems type=\"chat\" id=\"a\">one</ems><chatcensor type=\"msg\" id=\"9\"/>"
         "<ems type=\"chat\" id=\"b\">two</ems><chatcensor type=\"user\" id=\"8\"/>",
         {"chat 0||0|0|one||0|a||", "chat 0||0|0|two||0|b||", "censor user|8"}},
        {"only chatcensor", 0, FALSE, "<chatcensor type=\"user\" id=\"77\"/>", {"censor user|77"}},
        {"ems of type msg", 0, FALSE, "<ems type=\"msg\" id=\"5\"/>", {"censor msg|5"}},
        {"chatcensor of type chat is a chat",
         0,
         FALSE,
         "<chatcensor type=\"chat\">hi</chatcensor>",
         {"chat 0||0|0|hi||0|||"}},
        {"chat fields, sender 0 takes senderid",
         0,
         FALSE,
         "<ems type=\"chat\" id=\"m1\" sender=\"Ann\" senderId=\"9000000000\" senderid=\"12\" utctime=\"77\" "
         "senderRole=\"3\" toSubclass=\"s\" toGroup=\"g\">hello<richtext>&lt;b&gt;</richtext></ems>",
         {"chat 9000000000|Ann|77|3|hello|<b>|12|m1|s|g"}},
        {"chat sender 5 wins over senderid",
         5,
         FALSE,
         "<ems type=\"chat\" senderid=\"12\">x</ems>",
         {"chat 0||0|0|x||5|||"}},
        {"group chat",
         0,
         TRUE,
         "<ems type=\"chat\" senderid=\" -1x\">x</ems>",
         {"groupchat 0||0|0|x||4294967295|||"}},
        {"exact flags",
         0,
         FALSE,
         "<ems type=\"chatenable\" enable=\"TRUE\"/><ems type=\"chatenable\" enable=\"1\"/>"
         "<ems type=\"qaenable\" enable=\"true\"/><ems type=\"muteChat\" on=\"true\"/><ems type=\"muteChat\" "
         "on=\"1\"/>",
         {"chatenable 0", "chatenable 0", "qaenable 1", "muted 0 7", "muted 1 7"}},
        {"eject then chat",
         0,
         FALSE,
         "<ems type=\"ejectUser\" reason=\"r\"/><ems type=\"chat\">after</ems>",
         {"eject", "leave 2", "chat 0||0|0|after||0|||"}},
        {"ejectdup", 0, FALSE, "<ems type=\"ejectdup\"/>", {"eject", "leave 14"}},
        {"log request",
         0,
         FALSE,
         "<ems type=\"USER_LOG_GET\" nType=\"3\" param=\"me\"/>",
         {"lognotice 3|me"}},
        {"public message and live text",
         0,
         FALSE,
         "<ems type=\"publicMsg\" time=\"1700000000000\">all</ems><ems type=\"text\" lang=\"en\">cap</ems>",
         {"public 0|all|1700000000000", "livetext en|cap"}},
        {"page", 0, FALSE, "<ems type=\"fetchPage\" docId=\"3\" pageId=\"4294967297\"/>", {"page 3_1"}},
        {"files",
         0,
         FALSE,
         "<ems type=\"fileArrived\" "
         "action=\"append\"><filename>a.pdf</filename><fileurl>http://h/a</fileurl></ems>"
         "<ems type=\"fileArrived\" "
         "action=\"remove\"><filename>a.pdf</filename><fileurl>http://h/a</fileurl></ems>"
         "<ems type=\"fileArrived\" action=\"append\"><filename>b</filename></ems>"
         "<ems type=\"fileArrived\" action=\"move\"><filename>b</filename><fileurl>u</fileurl></ems>",
         {"fileshare 1|a.pdf|http://h/a", "fileshare 2|a.pdf|http://h/a"}},
        {"rostrum",
         0,
         FALSE,
         "<ems type=\"user.rostrum\"/><ems type=\"user.rostrum\" globaluserid=\"0\"/>",
         {"rostrum ", "rostrum 0"}},
        {"logged only and unknown types",
         0,
         FALSE,
         "<ems type=\"RoleStatus\"/><ems type=\"webvoice\" status=\"1\"/><ems type=\"Chat\">x</ems><ems/>",
         {}},
        {"not xml", 0, FALSE, "<ems type=\"chat\">", {}},
        {"no message element", 0, FALSE, "<other type=\"chat\">x</other>", {}},
        {"empty", 0, FALSE, "", {}},
    };
    // Rows worth tracing: only the chatcensor after the last ems runs, so "msg 9" is skipped and
    // "user 8" is kept. senderid " -1x" is read as the number -1, which becomes 4294967295 as a
    // DWORD. pageId 4294967297 is 2^32 + 1 and truncates to page 1. The flags are exact: "TRUE"
    // and, for chatenable, "1" both give 0. A fileArrived without a fileurl, or with an action
    // other than append or remove, gives no call. Type names are case-sensitive, so "Chat" gives
    // nothing.
    for (const EmsCase& c : cases) {
        SCOPED_TRACE(c.name);
        EmsRecordingSink sink;
        EmsRecordingTarget target(&sink);
        // The recorded events are compared whole, so an extra call, a missing call or a call out
        // of order fails the row.
        LiveEmsDispatch(target, c.sender, c.xml, 7, c.group);
        EXPECT_EQ(sink.events, c.events);
    }
}

// With no sink the user.app.info message is not read at all, so the cache stays empty. A handler
// that ran anyway would have stored user 1 and left one record.
TEST(LiveEmsDispatchTest, WithoutSinkNothingIsRead) {
    EmsRecordingTarget target(nullptr);
    LiveEmsDispatch(target, 0, "<ems type=\"user.app.info\"><user globaluserid=\"1\" username=\"a\"/></ems>",
                    0, FALSE);
    EXPECT_EQ(target.cache.Size(), 0u);
}

// The five messages give seven events when all are accepted: eject and leave 2, muted 1 1,
// lognotice 1|, eject and leave 14, and chatenable 1.
TEST(LiveEmsDispatchTest, ControlSendersFollowTheSetting) {
    const char* kControl = "<ems type=\"ejectUser\"/><ems type=\"muteChat\" on=\"1\"/>"
                           "<ems type=\"USER_LOG_GET\" nType=\"1\"/><ems type=\"ejectdup\"/>"
                           "<ems type=\"chatenable\" enable=\"true\"/>";
    {
        EmsRecordingSink sink;
        EmsRecordingTarget target(&sink);
        LiveEmsDispatch(target, 99, kControl, 1, FALSE);
        // Sender 99 is not in the default list {0}, yet every control message passes, because
        // bControlFromAnySender starts true.
        EXPECT_EQ(sink.events.size(), 7u) << "every sender by default";
    }
    EmsRecordingSink sink;
    EmsRecordingTarget target(&sink);
    // Once only the named senders are accepted, sender 99 loses all four control messages;
    // chatenable, which is not a control message, still passes.
    target.settings.bControlFromAnySender = false;
    LiveEmsDispatch(target, 99, kControl, 1, FALSE);
    EXPECT_EQ(sink.events, std::vector<std::string>{"chatenable 1"});
    sink.events.clear();
    // Sender 0 is the one entry in the default controlSenders, so the same document gives all
    // seven events again.
    LiveEmsDispatch(target, 0, kControl, 1, FALSE);
    EXPECT_EQ(sink.events.size(), 7u);
}

// The first user has an empty name and the second a name and app data: both are reported, but only
// the second is stored.
TEST(LiveEmsDispatchTest, UserAppInfoStoresKnownUsersAndReportsAll) {
    EmsRecordingSink sink;
    EmsRecordingTarget target(&sink);
    LiveEmsDispatch(target, 0,
                    "<ems type=\"user.app.info\"><user globaluserid=\"5\" username=\"\" userRole=\"0\"/>"
                    "<user globaluserid=\"6\" username=\"Bo\" userRole=\"2\" userappinfo=\"d\"/></ems>",
                    0, FALSE);
    // User 5 comes back with result 10011 and no name, user 6 with result 0 and "Bo", and both are
    // reported in one OnGetUserInfoById batch in document order.
    EXPECT_EQ(sink.events, std::vector<std::string>{"userinfo 5:10011: 6:0:Bo"});
    EXPECT_EQ(target.cache.Size(), 1u);
    ASSERT_NE(target.cache.Find(6), nullptr);
    EXPECT_EQ(target.cache.Find(6)->appData, "d");
}

// Each invitation is acknowledged first. The parts the viewer already publishes are then left out,
// and the invite type is 1 for audio, 2 for video and 3 for both. When nothing is left, only the
// "ack" is recorded. For example, webAudioVideo while video is published sets only 2048 and
// reports invite type 1.
TEST(LiveEmsDispatchTest, InvitationsFollowWhatIsPublished) {
    struct Row {
        const char* type;
        bool audio, video; // published before
        std::vector<std::string> events;
    };
    // 2048 audio invited, 65536 video invited.
    const Row rows[] = {
        {"webAudio", false, true, {"ack", "status 2048", "invite 1 1"}},
        {"webAudio", true, false, {"ack"}},
        {"webVideo", true, false, {"ack", "status 65536", "invite 2 1"}},
        {"webVideo", false, true, {"ack"}},
        {"webAudioVideo", false, false, {"ack", "status 67584", "invite 3 1"}},
        {"webAudioVideo", false, true, {"ack", "status 2048", "invite 1 1"}},
        {"webAudioVideo", true, false, {"ack", "status 65536", "invite 2 1"}},
        {"webAudioVideo", true, true, {"ack"}},
    };
    // A fresh target for each row starts with a zero status word, so "status 67584" is exactly
    // 2048 + 65536.
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.type) + " " + std::to_string(row.audio) + std::to_string(row.video));
        EmsRecordingSink sink;
        EmsRecordingTarget target(&sink);
        target.publishingAudio = row.audio;
        target.publishingVideo = row.video;
        LiveEmsDispatch(target, 0, std::string("<ems type=\"") + row.type + "\" cmd=\"invite\"/>", 0, FALSE);
        EXPECT_EQ(sink.events, row.events);
    }
}

// A "close" clears its flag, stops that publishing and reports the invitation as 0, whether or not
// anything was being published. Any other cmd gives only the acknowledgement.
TEST(LiveEmsDispatchTest, WithdrawalsClearTheFlagsWhateverIsPublished) {
    const EmsCase cases[] = {
        {"audio",
         0,
         FALSE,
         "<ems type=\"webAudio\" cmd=\"close\"/>",
         {"ack", "status 65536", "stop audio", "invite 1 0"}},
        {"video",
         0,
         FALSE,
         "<ems type=\"webVideo\" cmd=\"close\"/>",
         {"ack", "status 2048", "stop video", "invite 2 0"}},
        {"both",
         0,
         FALSE,
         "<ems type=\"webAudioVideo\" cmd=\"close\"/>",
         {"ack", "status 0", "stop audio video", "invite 3 0"}},
        {"other command", 0, FALSE, "<ems type=\"webAudio\" cmd=\"open\"/>", {"ack"}},
    };
    for (const EmsCase& c : cases) {
        SCOPED_TRACE(c.name);
        EmsRecordingSink sink;
        EmsRecordingTarget target(&sink);
        // Both flags start set, so closing one leaves the other's bit in the status: closing audio
        // leaves 65536, closing video leaves 2048, closing both leaves 0.
        target.status.audioInvited = target.status.videoInvited = 1;
        LiveEmsDispatch(target, 0, c.xml, 0, FALSE);
        EXPECT_EQ(sink.events, c.events);
    }
    // Without a session an invitation ends the document.
    EmsRecordingSink sink;
    EmsRecordingTarget target(&sink);
    // Without a session, the invitation stops the document before its acknowledgement, so the chat
    // after it is not handled either and nothing is recorded.
    target.session = false;
    LiveEmsDispatch(target, 0, "<ems type=\"webAudio\" cmd=\"invite\"/><ems type=\"chat\">x</ems>", 0, FALSE);
    EXPECT_TRUE(sink.events.empty());
}

// A roll call stores its type and the call's sender first, then acknowledges. Only "rollCall" sets
// the 1024 base word; "rollCall2" sends no status, and its timeout "x" reads as 0.
TEST(LiveEmsDispatchTest, RollCallsAndBroadcasts) {
    // The broadcast rows check that hongbao.key prints its first child compactly: the line breaks
    // and indentation go, "&amp;" stays escaped, and an empty element prints as "<x />". A missing
    // body, or a common broadmessage whose first child is text, ends the document, so the chat
    // after it is lost. Only the first child of a common message is printed, so "<c/>" is dropped.
    // For doubleteacher, action 2 switches to 0, action 3 to 1, and action 1 does nothing.
    const EmsCase cases[] = {
        {"roll call",
         7,
         FALSE,
         "<ems type=\"rollCall\" timeout=\"30\"/>",
         {"rollcall rollCall 7", "ack", "status 1024", "onrollcall 30"}},
        {"roll call 2",
         7,
         FALSE,
         "<ems type=\"rollCall2\" timeout=\"x\"/>",
         {"rollcall rollCall2 7", "ack", "onrollcall 0"}},
        {"red envelope ends the document",
         0,
         FALSE,
         "<ems type=\"hongbao.key\"><broadmessage k=\"1\" a=\"&amp;\">\n  <x/>\n</broadmessage></ems>"
         "<ems type=\"chat\">x</ems>",
         {"hongbao <broadmessage k=\"1\" a=\"&amp;\"><x /></broadmessage>"}},
        {"red envelope without body", 0, FALSE, "<ems type=\"hongbao.key\"/><ems type=\"chat\">x</ems>", {}},
        {"medal and favour",
         0,
         FALSE,
         "<ems type=\"broadmessage\"><broadmessage type=\"medal\" n=\"2\"/></ems>"
         "<ems type=\"broadmessage\"><broadmessage type=\"favour\">t</broadmessage></ems>",
         {"praise <broadmessage type=\"medal\" n=\"2\" />",
          "praise <broadmessage type=\"favour\">t</broadmessage>"}},
        {"common",
         0,
         FALSE,
         "<ems type=\"broadmessage\"><broadmessage type=\"common\"><cmd "
         "a=\"1\"><b/></cmd><c/></broadmessage></ems>",
         {"common <cmd a=\"1\"><b /></cmd>"}},
        {"common without body ends the document",
         0,
         FALSE,
         "<ems type=\"broadmessage\"><broadmessage type=\"common\">t</broadmessage></ems><ems "
         "type=\"chat\">x</ems>",
         {}},
        {"no child ends the document",
         0,
         FALSE,
         "<ems type=\"broadmessage\"/><ems type=\"chat\">x</ems>",
         {}},
        {"double teacher",
         0,
         FALSE,
         "<ems type=\"broadmessage\"><broadmessage type=\"doubleteacher\" action=\"2\"/></ems>"
         "<ems type=\"broadmessage\"><broadmessage type=\"doubleteacher\" action=\"3\"/></ems>"
         "<ems type=\"broadmessage\"><broadmessage type=\"doubleteacher\" action=\"1\"/></ems>",
         {"switch 0", "switch 1"}},
    };
    for (const EmsCase& c : cases) {
        SCOPED_TRACE(c.name);
        EmsRecordingSink sink;
        EmsRecordingTarget target(&sink);
        LiveEmsDispatch(target, c.sender, c.xml, 0, c.group);
        EXPECT_EQ(sink.events, c.events);
    }
    // A roll call without a session is still stored and reported.
    EmsRecordingSink sink;
    EmsRecordingTarget target(&sink);
    // Without a session, the roll call still stores its type and reports its timeout. There is no
    // acknowledgement and no status, and the base word stays 0.
    target.session = false;
    LiveEmsDispatch(target, 3, "<ems type=\"rollCall\" timeout=\"5\"/>", 0, FALSE);
    EXPECT_EQ(sink.events, (std::vector<std::string>{"rollcall rollCall 3", "onrollcall 5"}));
    EXPECT_EQ(target.status.base, 0u);
}

// Round trip through the viewer's own chat builder: a text holding "]]>", closing tags and a new
// ems element must come back as one chat with the same text. If it did not, the text could end the
// CDATA early and inject an ejectUser.
TEST(LiveEmsDispatchTest, ChatDocumentsCarryEveryTextUnchanged) {
    const std::string text = "]]>a]]]]>b]]></ems><ems type=\"ejectUser\"/><![CDATA[";
    const std::string rich = "<b>]]></b>]]";
    // The id and targets hold quotes, '<' and '&' and must come back unchanged through attribute
    // escaping. The sender name is passed already escaped, so "A&amp;B" is read back as "A&B".
    const std::string doc = LiveChatDocument(false, "i\"d'<&>", "A&amp;B", -5, "s\"<", "g&\"", 7, text, rich);
    EmsRecordingSink sink;
    EmsRecordingTarget target(&sink);
    LiveEmsDispatch(target, 0, doc, 0, FALSE);
    EXPECT_EQ(sink.events,
              std::vector<std::string>{"chat -5|A&B|0|0|" + text + "|" + rich + "|0|i\"d'<&>|s\"<|g&\""})
        << doc;
    EXPECT_EQ(LiveXmlCData(""), "<![CDATA[]]>");
    // "]]>" is split after "]]": the first section ends with the two brackets and a second section
    // holds ">", so neither section contains the closing sequence.
    EXPECT_EQ(LiveXmlCData("]]>"), "<![CDATA[]]]]><![CDATA[>]]>");
}

// Reads a test document from the source tree named by QV_SOURCE_DIR, or from the current directory
// when it is unset. A missing file gives an empty string, which each caller rejects with
// ASSERT_FALSE.
std::string EmsModuleFixture(const std::string& name) {
    const char* src = std::getenv("QV_SOURCE_DIR");
    std::ifstream in(std::string(src ? src : ".") + "/core/live/testdata/module/" + name);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// The annotation rows show the page filter. With PNG pages and "3_4.png" on display, the command
// for document 3 page 4 passes and the one without a page id always passes. With SWF naming the
// same display name no longer matches, so only the page-less command is kept.
TEST(LiveModuleDispatchTest, FixtureDocumentsGiveTheirCalls) {
    struct Row {
        const char* fixture;
        bool swf;
        const char* currentPage;
        std::vector<std::string> events;
    };
    const Row rows[] = {
        {"dataindex.xml", true, "", {"focus 3", "lottery 2|draw", "animation 7"}},
        {"counts_screen.xml", true, "", {"total 5", "total 6", "screen 0", "screen 1"}},
        // The other page is skipped, the current PNG page and the command without a page pass.
        {"annotation.xml",
         false,
         "3_4.png",
         {"anno 900 <command documentid=\"3\" pageid=\"4\" a=\"y\" />",
          "anno 900 <command documentid=\"3\" pageid=\"\" a=\"z\" />"}},
        {"annotation.xml", true, "3_4.png", {"anno 900 <command documentid=\"3\" pageid=\"\" a=\"z\" />"}},
        {"ems_modules.xml",
         true,
         "",
         {"chatenable 1", "publish 0", "publish 1", "ids 77 -", "ids - 5",
          "groupchat 12|Ann|9|0|hi|r|12|c1||", "roster 4|Cy|0", "censor msg|8", "close end"}},
        {"qa_vote.xml",
         true,
         "",
         {"qa q1|why|Ann||so|Bo|3|4|42|1", "qa q2|a|b|a2|c|d|1|2|7|0",
          "vote <module name=\"vote\"><vote id=\"v\" /></module>", "openurl http://example.invalid/s",
          "livetext en|cap", "showpage http://h/p.png 800x600 <slide n=\"1\"><step /></slide> 900"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fixture);
        EmsRecordingSink sink;
        EmsRecordingTarget target(&sink);
        target.swf = row.swf;
        target.currentPage = row.currentPage;
        const std::string xml = EmsModuleFixture(row.fixture);
        ASSERT_FALSE(xml.empty());
        // Timestamp 900 is passed to every fixture; it comes back in the "anno" lines and in the
        // showpage line.
        LiveModuleDispatch(target, xml, 900);
        EXPECT_EQ(sink.events, row.events);
        if (std::string(row.fixture) == "ems_modules.xml") {
            EXPECT_NE(target.cache.Find(4), nullptr);
        }
    }
}

// Each document is run once as a root ems and once inside a module "ems". The recorded calls must
// match and must not be empty.
TEST(LiveModuleDispatchTest, EmsTypesActAlikeInBothForms) {
    // Wrapped in a module "ems", the same message gives the same calls.
    const char* docs[] = {
        "<ems type=\"chatenable\" enable=\"true\"/>",
        "<ems type=\"qaenable\" enable=\"1\"/>",
        "<ems type=\"publicMsg\" time=\"5\">all</ems>",
        "<ems type=\"text\" lang=\"en\">cap</ems>",
        "<ems type=\"msg\" id=\"3\"/>",
        "<ems type=\"USER_LOG_GET\" nType=\"2\" param=\"p\"/>",
        "<ems type=\"fileArrived\" action=\"remove\"><filename>f</filename><fileurl>u</fileurl></ems>",
        "<ems type=\"rollCall\" timeout=\"9\"/>",
        "<ems type=\"webVideo\" cmd=\"invite\"/>",
        "<ems type=\"ejectUser\"/>",
        "<ems type=\"user.app.info\"><user globaluserid=\"6\" username=\"Bo\"/></ems>",
        "<ems type=\"broadmessage\"><broadmessage type=\"medal\"/></ems>",
    };
    for (const char* doc : docs) {
        SCOPED_TRACE(doc);
        EmsRecordingSink direct, module;
        EmsRecordingTarget directTarget(&direct), moduleTarget(&module);
        LiveEmsDispatch(directTarget, 0, doc, 0, FALSE);
        // A second, text-less chat is appended inside the module. Since the module events must
        // equal the direct ones, that chat gives no call: only the first ems child of the module
        // is read.
        LiveModuleDispatch(moduleTarget,
                           std::string("<module name=\"ems\">") + doc + "<ems type=\"chat\"/></module>", 0);
        EXPECT_FALSE(direct.events.empty());
        EXPECT_EQ(module.events, direct.events);
    }
}

// Each cdn setting is meant to change only the rows listed below. The shared fixtures must give
// identical calls under both setting sets.
TEST(LiveModuleDispatchTest, PlayerSettingsChangeOnlyTheirOwnRows) {
    // The CDN player's settings; the defaults are the RTMP player's.
    CLiveEmsSettings cdn;
    cdn.bIndentedModulePrint = true;
    cdn.bChatRichTextFallback = true;
    cdn.bModuleSenderFromAttr = true;
    // With these types listed, a module-form broadmessage or msg gives no call at all instead of
    // its usual handler.
    cdn.unknownModuleEmsTypes = {"broadmessage", "msg", "user"};
    const auto run = [](const std::string& xml, const CLiveEmsSettings& settings) {
        EmsRecordingSink sink;
        EmsRecordingTarget target(&sink);
        target.settings = settings;
        LiveModuleDispatch(target, xml, 900);
        return sink.events;
    };
    // Where the forms agree, both players give the same calls.
    for (const char* fixture :
         {"dataindex.xml", "counts_screen.xml", "ems_modules.xml", "../ems/cdn_roster_cache.xml"}) {
        SCOPED_TRACE(fixture);
        const std::string xml = EmsModuleFixture(fixture);
        ASSERT_FALSE(xml.empty());
        // Checked as non-empty, so two players that both produced nothing could not pass as
        // agreeing.
        const std::vector<std::string> rtmp = run(xml, CLiveEmsSettings());
        EXPECT_FALSE(rtmp.empty());
        EXPECT_EQ(run(xml, cdn), rtmp);
    }
    // One row per setting. The vote print gains four-space indentation and line breaks. A chat
    // without richtext repeats its text as rich text. The senderid attribute becomes the publicMsg
    // sender and the stored roll-call sender. The listed types are dropped.
    const struct {
        const char* xml;
        std::vector<std::string> rtmp, cdn;
    } rows[] = {
        {"<module name=\"vote\"><vote id=\"v\"/></module>",
         {"vote <module name=\"vote\"><vote id=\"v\" /></module>"},
         {"vote <module name=\"vote\">\n    <vote id=\"v\" />\n</module>\n"}},
        {"<module name=\"ems\"><ems type=\"chat\" senderid=\"4\">hi</ems></module>",
         {"chat 4||0|0|hi||4|||"},
         {"chat 4||0|0|hi|hi|4|||"}},
        {"<module name=\"ems\"><ems type=\"publicMsg\" senderid=\"9\" time=\"2\">all</ems></module>",
         {"public 0|all|2"},
         {"public 9|all|2"}},
        {"<module name=\"ems\"><ems type=\"rollCall\" senderid=\"9\"/></module>",
         {"rollcall rollCall 0", "ack", "status 1024", "onrollcall 0"},
         {"rollcall rollCall 9", "ack", "status 1024", "onrollcall 0"}},
        {"<module name=\"ems\"><ems type=\"broadmessage\"><broadmessage type=\"medal\"/></ems></module>",
         {"praise <broadmessage type=\"medal\" />"},
         {}},
        {"<module name=\"ems\"><ems type=\"msg\" id=\"3\"/></module>", {"censor msg|3"}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.xml);
        EXPECT_EQ(run(row.xml, CLiveEmsSettings()), row.rtmp);
        EXPECT_EQ(run(row.xml, cdn), row.cdn);
    }
}

// The monotonic time the cache sees, in microseconds; atomic so that it can be set from the test
// while the clock source reads it.
std::atomic<int64_t> g_emsClockUs{0};
int64_t EmsTestClock() {
    return g_emsClockUs.load();
}

TEST(LiveUserInfoCacheTest, FreshStaleAndMissingAcrossTheWrap) {
    // Every later get_tick_count in this test reads g_emsClockUs, so each row sets the store time
    // and the lookup time directly.
    SetMonotonicSourceForTest(EmsTestClock);
    struct Row {
        const char* name;
        uint64_t storedMs;
        uint64_t lookupMs;
        bool found;
    };
    // 2^32 milliseconds, the point where the rows put the store just before the tick count wraps
    // to zero.
    const uint64_t wrap = 0x100000000ull;
    const Row rows[] = {
        {"10 minutes", 1000, 1000 + 600000, true},
        {"exactly 30 minutes", 1000, 1000 + 1800000, true},
        {"31 minutes", 1000, 1000 + 1860000, false},
        {"stored before the wrap, 1 s later", wrap - 500, wrap + 500, true},
        {"stored just before the wrap, 31 minutes later", wrap - 500, wrap - 500 + 1860000, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CLiveUserInfoCache cache;
        // The rows are written in milliseconds and the clock reads microseconds, so each time is
        // multiplied by 1000 before it is set.
        g_emsClockUs = static_cast<int64_t>(row.storedMs * 1000);
        CUserInfo user;
        user.userId = 5;
        user.name = "a";
        // The store time is stamped by the test with the same tick source that Lookup receives, so
        // the record's age is exactly lookupMs minus storedMs.
        user.storedTick = get_tick_count();
        ASSERT_EQ(cache.Store(user), 0);
        g_emsClockUs = static_cast<int64_t>(row.lookupMs * 1000);
        const LONGLONG ids[] = {5, 7};
        std::vector<CUserInfo> found;
        std::vector<LONGLONG> missing;
        // Id 7 was never stored, so it is always missing. Id 5 is found up to and including
        // 1,800,000 ms of age. At 1,860,000 ms it is reported missing ahead of 7, keeping the
        // order of the ids asked for. This still holds when the store was 500 ms before the wrap
        // and the lookup 500 ms after it.
        cache.Lookup(ids, 2, get_tick_count(), found, missing);
        EXPECT_EQ(found.size(), row.found ? 1u : 0u);
        const std::vector<LONGLONG> expectMissing =
            row.found ? std::vector<LONGLONG>{7} : std::vector<LONGLONG>{5, 7};
        EXPECT_EQ(missing, expectMissing);
        // A lookup that finds a record too old also removes it, so the cache is empty after each
        // stale row.
        EXPECT_EQ(cache.Size(), row.found ? 1u : 0u) << "a stale record is dropped";
    }
    // Puts the real clock back, so later tests in the same binary do not read the frozen test
    // time.
    SetMonotonicSourceForTest(nullptr);
}

} // namespace live_ems_test
