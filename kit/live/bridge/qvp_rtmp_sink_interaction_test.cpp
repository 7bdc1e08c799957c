// The live sink's roster, chat, question and notice handlers, called through
// the recording live player's sink pointer on the core's thread.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "kit/common/qv_param_keys.h"
#include "kit/common/records/qv_double_teacher.h"
#include "kit/live/qvp_player_manager_test_util.h"
#include "os/media_authorization.h"
#include "os/user_defaults.h"

namespace {

class QVPRtmpSinkInteractionTest : public QVPPlayerManagerTest {
protected:
    // Joins through the core, answers the join, and waits for the three delegate calls the join
    // produces. It then clears them, so each test starts from an empty call list.
    void Joined() {
        JoinThroughTheCore();
        FromCore([](IRtmpPlayerSink& sink) { sink.OnJoin(6, "idc1"); });
        ASSERT_TRUE(WaitForCalls(3));
        m_delegate.calls.clear();
    }
    // Sends one chat as role 8 with chat id 9 and message id "m". A group chat also carries the
    // content wrapped in <b> as rich text; a private chat carries none.
    void Chat(bool group, LONGLONG sender, const std::string& name, LONGLONG sendTime,
              const std::string& content, const std::string& toSubclass = "",
              const std::string& toGroup = "") {
        FromCore([&](IRtmpPlayerSink& sink) {
            if (group) {
                sink.OnGroupChat(sender, name, sendTime, 8, content, "<b>" + content + "</b>", 9, "m",
                                 toSubclass, toGroup);
            } else {
                sink.OnChat(sender, name, sendTime, 8, content, "", 9, "m", toSubclass, toGroup);
            }
        });
    }
    // Waits for one more delegate call after the events, through a marker.
    std::string CallsThroughMarker() {
        // OnRosterTotal takes the same delegate path after the events, so once its "online 999"
        // line arrives, the earlier calls have arrived too. The marker is removed and the rest is
        // returned joined.
        FromCore([](IRtmpPlayerSink& sink) { sink.OnRosterTotal(999); });
        EXPECT_TRUE(qvServeMainUntil(
            [&] { return !m_delegate.calls.empty() && m_delegate.calls.back() == "online 999"; }));
        m_delegate.calls.pop_back();
        std::string all = m_delegate.joined();
        m_delegate.calls.clear();
        return all;
    }
};

// A chat view that records what it is given (main thread).
class RecordingChatView : public QVPChatViewTarget {
public:
    void receiveMessage(const std::shared_ptr<QVPChatMessage>& m) override {
        calls.push_back("message " + m->text);
    }
    void chatSensor(const std::string& type, const std::string& id) override {
        calls.push_back("censor " + type + " " + id);
    }
    void setIsChatEnabled(bool on) override { calls.push_back("chatEnabled " + std::to_string(on)); }
    // Keeps the manager the view is handed, so a test can check which manager it got.
    void setPlayerManager(std::weak_ptr<QVPPlayerManagerCalls> m) override { manager = std::move(m); }
    std::vector<std::string> calls;
    std::weak_ptr<QVPPlayerManagerCalls> manager;
};

class RecordingQaView : public QVPQaViewTarget {
public:
    void receiveQuestion(const std::vector<std::shared_ptr<QVPQaData>>& r) override {
        calls.push_back("question " + std::to_string(r.size()));
    }
    void setIsQaEnabled(bool on) override { calls.push_back("qaEnabled " + std::to_string(on)); }
    void clearAllQaData() override { calls.push_back("clear"); }
    void setPlayerManager(std::weak_ptr<QVPPlayerManagerCalls>) override {}
    std::vector<std::string> calls;
};

class RecordingVoteView : public QVPInvestigationViewTarget {
public:
    void receiveVote(const std::vector<std::shared_ptr<QVPInvestigation>>& v) override {
        // Only the first investigation's theme is recorded, and OnVote never delivers an empty
        // list.
        calls.push_back("vote " + v.front()->theme);
    }
    void setPlayerManager(std::weak_ptr<QVPPlayerManagerCalls> m) override { manager = std::move(m); }
    std::vector<std::string> calls;
    std::weak_ptr<QVPPlayerManagerCalls> manager;
};

std::string Notice(const std::string& name) {
    // Test data is read from QV_SOURCE_DIR, or from the current directory when that is unset. A
    // missing file gives an empty string.
    const char* source = std::getenv("QV_SOURCE_DIR");
    std::ifstream in(std::string(source ? source : ".") + "/kit/live/testdata/notices/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(QVPRtmpSinkInteractionTest, ChatPassesTheGroupFilterThenTheEchoCheckAndIsDecoded) {
    Joined();
    auto view = std::make_shared<RecordingChatView>();
    qvRunOnMain([&] { m_manager->setChatView(view); });
    EXPECT_EQ(view->manager.lock(), m_manager) << "the view is handed the manager";
    auto dt = std::make_shared<QVDTJoinParams>();
    dt->isGroups = true;
    dt->groupCode = "A";
    QVPPlayerManagerFriend::setDt(*m_manager, dt);
    // Each case sets the viewer's sendUserId and sends one chat with a sender, kind and target
    // group. It also names the delegate line expected, or empty text when the chat is dropped.
    const struct {
        const char* name;
        int64_t sendUserId;
        bool group;
        LONGLONG sender;
        const char* toGroup;
        const char* delivered; // the delegate's line, or "" when dropped
    } cases[] = {
        {"own public echo", 22, true, 22, "", ""},
        {"own private echo", 22, false, 22, "", ""},
        {"public from another", 22, true, 23, "", "chat 0 Bo: hi"},
        {"no echo check before the viewer spoke", 0, true, 22, "", "chat 0 Bo: hi"},
        {"private with no echo check", 0, false, 22, "", "chat 1 Bo: hi"},
        {"another group, dropped before the echo check", 22, true, 22, "B", ""},
        {"the viewer's group", 22, true, 23, "A", "chat 0 Bo: hi"},
    };
    for (const auto& c : cases) {
        QVPPlayerManagerFriend::setSendUserId(*m_manager, c.sendUserId);
        LogCapture log;
        Chat(c.group, c.sender, "Bo", 5, "hi", "", c.toGroup);
        EXPECT_EQ(CallsThroughMarker(), c.delivered) << c.name;
        // The duplicate log is expected only for drops with no target group, because the group
        // filter rejects the others before the echo check.
        const bool echo = std::string(c.delivered).empty() && std::string(c.toGroup).empty();
        EXPECT_EQ(log.Has("Receive duplicate message senderId=22"), echo) << c.name;
    }
    QVPPlayerManagerFriend::setDt(*m_manager, nullptr);
    QVPPlayerManagerFriend::setSendUserId(*m_manager, 0);

    // Empty content, no send time, entities and emoji in the name.
    m_delegate.chats.clear();
    const int64_t before = static_cast<int64_t>(std::time(nullptr));
    // The first chat is public, with empty content, send time 0 and an emoji in the name. The
    // second is private, with send time 77 and HTML entities and a break in its content.
    Chat(true, 30, "Kim\xF0\x9F\x98\x80", 0, "");
    Chat(false, 31, "\xED\x95\x9C", 77, "&amp;lt;b&gt; x<br>y");
    EXPECT_EQ(CallsThroughMarker(), "chat 0 Kim*:  |chat 1 \xED\x95\x9C: <b> x \r\ny");
    ASSERT_EQ(m_delegate.chats.size(), 2u);
    // The public message's text became a single space, and its receive time was read from the
    // clock during the test. It also has no target.
    const auto& pub = *m_delegate.chats[0];
    EXPECT_EQ(pub.text, " ");
    EXPECT_GE(pub.receiveTime, before);
    EXPECT_LE(pub.receiveTime, static_cast<int64_t>(std::time(nullptr)));
    EXPECT_EQ(pub.richText, "<b></b>");
    EXPECT_EQ(pub.targetUserID, 0);
    const auto& priv = *m_delegate.chats[1];
    EXPECT_EQ(priv.receiveTime, 77);
    // The private message is addressed to the joined viewer: id 22, named Ann.
    EXPECT_EQ(priv.targetUserID, 22);
    EXPECT_EQ(priv.targetUserName, "Ann");
    EXPECT_EQ(priv.senderChatID, 9u);
    EXPECT_EQ(view->calls.back(), "message <b> x \r\ny");

    // A censored message reaches the delegate's caller and the view.
    FromCore([](IRtmpPlayerSink& sink) {
        sink.OnChatcensor("msg", "m7");
        sink.OnMute(TRUE);
    });
    CallsThroughMarker();
    // The last two view calls show that the censor reached the view and that the mute turned chat
    // off.
    EXPECT_EQ(std::vector<std::string>(view->calls.end() - 2, view->calls.end()),
              (std::vector<std::string>{"censor msg m7", "chatEnabled 0"}));
}

TEST_F(QVPRtmpSinkInteractionTest, RosterFollowsEveryChangeWhateverTheDelegateImplements) {
    Joined();
    auto& users = QVUserManager::sharedInstance();
    // The process-wide roster may already hold users, so counts are taken relative to its size
    // now.
    const size_t self = users.users().size();
    FromCore([](IRtmpPlayerSink& sink) {
        sink.OnRoster(101, "Cy", 0, 5, 8, "", "", "");
        sink.OnRoster(102, "Di", 0, 6, 8, "", "", "");
        sink.OnRoster(102, "Di2", 2, 6, 8, "", "", "");
        sink.OnRoster(101, "Cy", 1, 5, 8, "", "", "");
        sink.OnRoster(103, "Ed", 7, 5, 8, "", "", ""); // unknown action
    });
    EXPECT_EQ(CallsThroughMarker(), "joined Cy|joined Di|changed Di2|left Cy");
    // Cy and Di joined, Di changed and Cy left. The unknown action 7 changed nothing, so one added
    // user remains.
    EXPECT_EQ(users.users().size(), self + 1);

    // Without the delegate's members the roster still changes.
    m_delegate.protocol->didUserJoin = nullptr;
    // With the join and leave members removed, no delegate call is made. Fa is still added and Di
    // removed, so the count stays as before.
    m_delegate.protocol->didUserLeave = nullptr;
    FromCore([](IRtmpPlayerSink& sink) {
        sink.OnRoster(104, "Fa", 0, 7, 8, "", "", "");
        sink.OnRoster(102, "Di", 1, 6, 8, "", "", "");
    });
    EXPECT_EQ(CallsThroughMarker(), "");
    const auto all = users.users();
    EXPECT_EQ(all.size(), self + 1);
    EXPECT_TRUE(all.count(QVUserManager::getStrUserId(104)));

    // A grouped class hides attendees of other groups, not the organizer.
    auto dt = std::make_shared<QVDTJoinParams>();
    dt->isGroups = true;
    dt->groupCode = "A";
    QVPPlayerManagerFriend::setDt(*m_manager, dt);
    FromCore([](IRtmpPlayerSink& sink) {
        // Gu (role 8, group B) is hidden; Ho (role 1, group B) and Iv (group A) pass.
        sink.OnRoster(105, "Gu", 2, 8, 8, "", "B", "");
        sink.OnRoster(106, "Ho", 2, 8, 1, "", "B", "");
        sink.OnRoster(107, "Iv", 2, 8, 8, "", "A", "");
    });
    EXPECT_EQ(CallsThroughMarker(), "changed Ho|changed Iv");
    QVPPlayerManagerFriend::setDt(*m_manager, nullptr);
}

TEST_F(QVPRtmpSinkInteractionTest, QuestionsAnsweredOrNotAndTheirTimes) {
    Joined();
    auto view = std::make_shared<RecordingQaView>();
    qvRunOnMain([&] { m_manager->setQaView(view); });
    FromCore([](IRtmpPlayerSink& sink) {
        sink.OnQA("q1", "", "Ann", "", "", "", 100, 0, 5, FALSE); // empty, not cancelled: nothing
        // A cancelled empty question is still delivered.
        sink.OnQA("q1", "", "Ann", "", "", "", 100, 0, 5, TRUE);
        sink.OnQA("q2", "why?", "Ann", "", "", "", 100, 0, 5, FALSE);
    });
    // There are two deliveries, the cancelled empty question and q2, each with one record and one
    // combined record.
    EXPECT_EQ(CallsThroughMarker(), "qa 1|newQa 1|qa 1|newQa 1");
    ASSERT_EQ(m_delegate.newQa.size(), 1u);
    EXPECT_TRUE(m_delegate.newQa[0]->isQuestion);
    // The 100 seconds is held as microseconds in time and as seconds in questionTime. receiveFlag
    // is a microsecond wall-clock stamp.
    EXPECT_EQ(m_delegate.newQa[0]->time, 100000000);
    EXPECT_EQ(m_delegate.newQa[0]->questionTime, 100);
    EXPECT_GT(m_delegate.newQa[0]->receiveFlag, 1000000000000000);

    FromCore([](IRtmpPlayerSink& sink) {
        sink.OnQA("q3", "how?", "Ann", "a3", "so", "Teacher", 100, 130, 5, FALSE);
    });
    // The answered question gives a list of two records but still one combined record.
    EXPECT_EQ(CallsThroughMarker(), "qa 2|newQa 1");
    ASSERT_EQ(m_delegate.qa.size(), 2u);
    const auto& question = *m_delegate.qa[0];
    const auto& answer = *m_delegate.qa[1];
    EXPECT_TRUE(question.isQuestion);
    EXPECT_EQ(question.answerID, "");
    EXPECT_FALSE(answer.isQuestion);
    EXPECT_EQ(answer.content, "so");
    EXPECT_EQ(answer.ownerName, "Teacher");
    EXPECT_EQ(answer.time, 130000000);
    EXPECT_EQ(answer.answerID, "a3");
    EXPECT_EQ(answer.ownnerID, 5);
    const auto& combined = *m_delegate.newQa[0];
    // Once answered, the combined record is no longer a question, but it keeps the question's
    // time.
    EXPECT_FALSE(combined.isQuestion);
    EXPECT_EQ(combined.answerContent, "so");
    EXPECT_EQ(combined.answerTime, 130);
    EXPECT_EQ(combined.time, 100000000);
    // Three questions reached the view, carrying one record, one record, then two.
    EXPECT_EQ(view->calls, (std::vector<std::string>{"question 1", "question 1", "question 2"}));

    // A reconnect clears the view's questions; a mute disables it.
    FromCore([](IRtmpPlayerSink& sink) {
        // A reconnect clears the QA view, and a mute disables it.
        sink.OnReconnecting();
        sink.OnMute(TRUE);
    });
    CallsThroughMarker();
    EXPECT_EQ(std::vector<std::string>(view->calls.end() - 2, view->calls.end()),
              (std::vector<std::string>{"clear", "qaEnabled 0"}));
}

TEST_F(QVPRtmpSinkInteractionTest, InvitationsAreFilteredForRepeatsAndAskForPermission) {
    Joined();
    // Audio is denied and video authorized, so both permission paths produce an answer.
    os::setAuthorizationStatus(os::MediaType::Audio, os::AuthorizationStatus::Denied);
    os::setAuthorizationStatus(os::MediaType::Video, os::AuthorizationStatus::Authorized);
    FromCore([](IRtmpPlayerSink& sink) {
        sink.OnInvite(1, TRUE);
        sink.OnInvite(1, TRUE); // a repeat
        sink.OnInvite(2, TRUE);
        sink.OnInvite(2, FALSE);
    });
    // Three calls are waited for because the permission answers arrive after the immediate close.
    ASSERT_TRUE(WaitForCalls(3));
    // An open invitation reaches the delegate once the permission question
    // is answered, a denied microphone too.
    EXPECT_EQ(CallsThroughMarker(), "invite 2 0|invite 1 1|invite 2 1");
    // The same invitation again is a repeat until a join answer.
    FromCore([](IRtmpPlayerSink& sink) {
        // The pair (2, FALSE) equals the last stored one, so it is dropped. The join answer then
        // lets the same pair through again, as the next call shows.
        sink.OnInvite(2, FALSE);
        sink.OnJoin(6, "idc1");
    });
    // These are OnJoin's own three delegate lines, with no invitation among them.
    EXPECT_EQ(CallsThroughMarker(), "join 6|join 6 idc1|join 6 idc1 0");
    FromCore([](IRtmpPlayerSink& sink) { sink.OnInvite(2, FALSE); });
    EXPECT_EQ(CallsThroughMarker(), "invite 2 0");
    // Restricted access: no answer, and the invitation counts as the last.
    os::setAuthorizationStatus(os::MediaType::Audio, os::AuthorizationStatus::Restricted);
    FromCore([](IRtmpPlayerSink& sink) {
        // Restricted access gives no answer, so there is no delegate call. The second (1, TRUE) is
        // dropped as a repeat because the pair was stored anyway.
        sink.OnInvite(1, TRUE);
        sink.OnInvite(1, TRUE);
    });
    EXPECT_EQ(CallsThroughMarker(), "");
    // Resetting the statuses keeps later tests from inheriting them.
    os::setAuthorizationStatus(os::MediaType::Audio, std::nullopt);
    os::setAuthorizationStatus(os::MediaType::Video, std::nullopt);
}

TEST_F(QVPRtmpSinkInteractionTest, MessagesUserInformationAndDoubleTeacherSubject) {
    Joined();
    // C carries no app data and has a result code, so its user data comes out empty.
    CUserInfo found[3];
    found[0].userId = 1;
    found[0].name = "A";
    found[0].appData = "414243";
    found[1].userId = 2;
    found[1].name = "B";
    found[1].appData = "41004243";
    found[2].userId = 3;
    found[2].name = "C";
    found[2].result = 10011;
    FromCore([&](IRtmpPlayerSink& sink) {
        sink.OnLottery(2, "");
        sink.OnRollCall(30);
        sink.OnPublicMsg(7, BroadCastMsg{"note", 1700000000});
        // All three entries are passed on, together with the count of 3.
        sink.OnGetUserInfoById(found, 3);
    });
    EXPECT_EQ(CallsThroughMarker(),
              "lottery 2 []|rollcall 30|broadcast 7 note 1700000000|users 3 A=ABC B=A C=");

    // The subject of a grouped double-teacher class follows the status.
    auto dt = std::make_shared<QVDTJoinParams>();
    dt->isGroups = true;
    dt->masterSubject = "Main room";
    dt->dtGroupInfo = std::make_shared<QVDTGroupInfo>();
    dt->dtGroupInfo->clazzName = "Group room";
    QVPPlayerManagerFriend::setDt(*m_manager, dt);
    FromCore([](IRtmpPlayerSink& sink) {
        // Status 1 gives the master subject, and status 0 gives the group's class name.
        sink.OnDoubleTeacherStatusChange(DoubleTeacherStatus{1});
        sink.OnDoubleTeacherStatusChange(DoubleTeacherStatus{0});
    });
    EXPECT_EQ(CallsThroughMarker(), "dt 1|subject Main room|dt 0|subject Group room");
    QVPPlayerManagerFriend::setDt(*m_manager, nullptr);
}

TEST_F(QVPRtmpSinkInteractionTest, NoticesReachTheirDelegatesInArrivalOrderPerKind) {
    Joined();
    auto voteView = std::make_shared<RecordingVoteView>();
    qvRunOnMain([&] { m_manager->setInvestigationView(voteView); });
    std::vector<std::string> hongbao;
    auto red = std::make_shared<QVHongbaoImplDelegate>();
    red->onHongbaoComingNotify = [&](const std::shared_ptr<QVHongbaoInfo>& i) {
        hongbao.push_back("create " + i->hongbaoID + " " + std::to_string(i->userID) + " " + i->userName +
                          " " + std::to_string(i->timeLimit) + " " + std::to_string(i->type));
    };
    red->onHongbaoGrabbedNotify = [&](const std::string& id, const std::shared_ptr<QVGrabInfo>& g,
                                      uint32_t type) {
        hongbao.push_back("grab " + id + " " + std::to_string(g->llUserID) + " " + std::to_string(g->money) +
                          " " + std::to_string(type));
    };
    std::vector<std::string> praise;
    auto medal = std::make_shared<QVBroadcastPraiseDelegate>();
    medal->OnSendPraiseNotify = [&](int64_t kind, int64_t from, int64_t to, uint32_t time,
                                    const std::shared_ptr<QVPraiseUserInfo>&,
                                    const std::shared_ptr<QVPraiseUserInfo>&) {
        praise.push_back(std::to_string(kind) + " " + std::to_string(from) + ">" + std::to_string(to) + " " +
                         std::to_string(time));
    };
    qvRunOnMain([&] {
        m_manager->setHongbaoDelegate(red);
        m_manager->setPraiseMedalDelegate(medal);
    });
    const std::string vote = Notice("vote.xml");
    std::string second = vote;
    // 11 is the length of "Weekly quiz", so the copy differs only in its theme.
    second.replace(second.find("Weekly quiz"), 11, "Second quiz");
    // The parser keeps the last envelope of a notice: without the grab, the
    // notice is the creation alone.
    const std::string grab = Notice("hongbao.xml");
    std::string create = grab;
    const size_t from = create.find("<hongbao type=\"grab\"");
    create.erase(from, create.find("</notice>") - from);
    FromCore([&](IRtmpPlayerSink& sink) {
        sink.OnVote(vote);
        // Text that is not XML fails to parse and produces no vote.
        sink.OnVote("<not xml");
        sink.OnVote(second);
        sink.OnHongBaoTipNotify(create);
        sink.OnHongBaoTipNotify(grab);
        sink.OnHongBaoTipNotify(Notice("tip.xml"));
        sink.OnPraiseMedalNotify(Notice("praise.xml"));
    });
    // Notices parse on separate queues, so the roster marker could arrive before them. The test
    // therefore waits for the expected counts instead.
    ASSERT_TRUE(qvServeMainUntil([&] {
        return m_delegate.calls.size() >= 3 && hongbao.size() >= 2 && !praise.empty();
    })) << m_delegate.joined();
    // Each kind keeps its order; kinds parse side by side.
    std::vector<std::string> calls = m_delegate.calls;
    // Sorting on the first three letters puts tips before votes, and stable_sort keeps each kind
    // in arrival order.
    std::stable_sort(calls.begin(), calls.end(), [](const std::string& a, const std::string& b) {
        return a.substr(0, 3) < b.substr(0, 3);
    });
    EXPECT_EQ(calls, (std::vector<std::string>{"tip 1 Tipper", "vote Weekly quiz", "vote Second quiz"}));
    EXPECT_EQ(voteView->calls, (std::vector<std::string>{"vote Weekly quiz", "vote Second quiz"}));
    // The creation and the grab each reach the hongbao delegate with their numbers parsed from
    // text.
    EXPECT_EQ(hongbao, (std::vector<std::string>{"create h1 11 First 60 1", "grab h2 12 1 2"}));
    EXPECT_EQ(praise, (std::vector<std::string>{"1 31>32 1700000200"}));
}

TEST_F(QVPRtmpSinkInteractionTest, DataTrackingAndDiagnosisRequests) {
    Joined();
    const std::string url = "http://" + m_domain + "/tracking";
    // The tracking request goes to the test site, which is then waited on for one request at
    // /tracking.
    FromCore([&](IRtmpPlayerSink& sink) { sink.OnReportDataTracking(url, "{\"event\":\"x\"}"); });
    EXPECT_TRUE(s_site->WaitForRequests("/tracking", 1));

    LogCapture log;
    auto& defaults = os::UserDefaults::standard();
    // Both values are stored as text, so the sink compares them directly with the target.
    defaults.setString("22", QVParamUserID);
    defaults.setString("Ann", QVParamUsername);
    // A target that matches neither stored value is only logged.
    FromCore([](IRtmpPlayerSink& sink) { sink.OnLogNotice(0, "Somebody"); });
    EXPECT_TRUE(log.Has("str : Somebody,my : 22 , Ann"));
    EXPECT_FALSE(log.Has("ReportDiagonseEx"));
    // Matching the stored name alone is enough to start a diagnosis report.
    FromCore([](IRtmpPlayerSink& sink) { sink.OnLogNotice(0, "Ann"); });
    EXPECT_TRUE(log.Has("ReportDiagonseEx"));
    // Storing null clears both values for later tests.
    defaults.setObject(nullptr, QVParamUserID);
    defaults.setObject(nullptr, QVParamUsername);
}

} // namespace
