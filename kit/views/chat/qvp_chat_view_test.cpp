/*
 * Drives QVPChatView on the main thread against the fixture's player manager and history database,
 * checking each effect through the view's accessors, the table's recorded operations and SQL run
 * on the store. Arrivals stay pending until delayDisPlay() runs, so most tests call it by hand in
 * place of the batch timer; only the last test lets the real timer fire. Each test builds a fresh
 * view with MakeView(), and most count stored rows to tell rows that were only stored from rows
 * that were also shown.
 */
#include "kit/views/chat/qvp_chat_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/common/text/qv_chat_content_parse.h"
#include "kit/views/chat/chat_table_view_cells.h"
#include "kit/views/chat/qvp_chat_input_tool_view.h"
#include "kit/views/views_test_util.h"
#include "os/view/window.h"
#include "testing/main_thread.h"

namespace qvp_chat_view_test {

using viewstest::Sqlite;

class QVPChatViewTest : public viewstest::ViewsFixture {
protected:
    // Wires each view to the fixture's manager, which supplies the viewer and records sends; the
    // view holds it only weakly, so the fixture must outlive the view.
    std::shared_ptr<QVPChatView> MakeView() {
        auto view = QVPChatView::create(os::Rect(0, 0, 300, 400));
        view->setPlayerManager(manager);
        return view;
    }
    // Receives and batches the messages one second apart from `from`.
    void Feed(QVPChatView& view, int from, int count, int64_t sender = 100) {
        for (int i = 0; i < count; ++i)
            view.receiveMessage(Message(from + i, "m" + std::to_string(from + i), sender));
        view.delayDisPlay();
    }
    static std::vector<std::string> Texts(const std::vector<DBChatRow>& rows) {
        std::vector<std::string> out;
        for (const auto& r : rows)
            out.push_back(r.message->text);
        return out;
    }
    // Inclusive at both ends: Names(6, 25) is the 20 texts m6..m25.
    static std::vector<std::string> Names(int from, int to) {
        std::vector<std::string> out;
        for (int i = from; i <= to; ++i)
            out.push_back("m" + std::to_string(i));
        return out;
    }
    // sqlite3 prints the count followed by a newline, hence expected values such as "3\n".
    std::string StoredCount() { return Sqlite(DbPath(), "SELECT count(*) FROM CHATMESSAGE;"); }
};

TEST_F(QVPChatViewTest, MessagesOfOnePeriodAppearTogetherAndA21stRowTrimsTheList) {
    qvRunOnMain([&] {
        auto view = MakeView();
        // A new view starts its timer at the 1-second receive period.
        EXPECT_EQ(view->timerInterval(), 1.0);
        auto table = view->historyChatInfoTableView();
        for (int i = 1; i <= 3; ++i)
            view->receiveMessage(Message(1000 + i, "m" + std::to_string(1000 + i)));
        EXPECT_TRUE(view->historyChatInfoArray().empty()); // nothing before the batch
        // Drops the operations of the view's own setup so only the batch's are checked.
        table->clearOperations();
        view->delayDisPlay();
        const auto& ops = table->operations();
        ASSERT_EQ(ops.size(), 2u);
        EXPECT_EQ(ops[0].kind, os::TableOperation::Kind::Insert);
        EXPECT_EQ(ops[0].rows, (std::vector<os::IndexPath>{{0, 0}, {0, 1}, {0, 2}}));
        EXPECT_EQ(ops[0].animation, os::RowAnimation::None);
        EXPECT_TRUE(ops[0].consistent);
        EXPECT_EQ(ops[1].kind, os::TableOperation::Kind::ScrollTo);
        EXPECT_EQ(ops[1].rows, (std::vector<os::IndexPath>{{0, 2}}));
        EXPECT_EQ(ops[1].position, os::ScrollPosition::Bottom);
        EXPECT_TRUE(ops[1].animated);
        // Batched rows reach the store in the same step that shows them.
        EXPECT_EQ(StoredCount(), "3\n");

        // 3 + 17 = 20 rows, exactly one page, still shown by inserts.
        Feed(*view, 1004, 17);
        EXPECT_EQ(view->historyChatInfoArray().size(), 20u);
        table->clearOperations();
        // Row 21 exceeds the page: m1001 is dropped, leaving m1002..m1021, and the table reloads
        // instead of inserting.
        Feed(*view, 1021, 1);
        EXPECT_EQ(Texts(view->historyChatInfoArray()), Names(1002, 1021));
        ASSERT_EQ(table->operations().size(), 1u);
        EXPECT_EQ(table->operations()[0].kind, os::TableOperation::Kind::Reload);
        EXPECT_EQ(Sqlite(DbPath(), "PRAGMA integrity_check;"), "ok\n");
    });
}

TEST_F(QVPChatViewTest, PagingBrowsesTheStoreAndArrivalsWhileBrowsingAreOnlyStored) {
    qvRunOnMain([&] {
        auto view = MakeView();
        Feed(*view, 1, 25); // the list shows m6..m25
        EXPECT_EQ(Texts(view->historyChatInfoArray()), Names(6, 25));
        // A pull down with 5 older rows in front of a full list.
        view->historyChatInfoTableView()->refreshHeader()->beginRefreshing();
        // The five older rows are fewer than a page, so they go in front and the window keeps its
        // oldest 20, m1..m20, dropping m21..m25.
        EXPECT_EQ(Texts(view->historyChatInfoArray()), [] {
            auto v = Names(1, 5);
            auto rest = Names(6, 20);
            v.insert(v.end(), rest.begin(), rest.end());
            return v;
        }());
        // The pull ends the header's refreshing without the test doing so.
        EXPECT_FALSE(view->historyChatInfoTableView()->refreshHeader()->isRefreshing());
        // The list no longer ends at the newest row: an arrival is stored only.
        view->receiveMessage(Message(26, "m26"));
        view->delayDisPlay();
        EXPECT_EQ(view->historyChatInfoArray().back().message->text, "m20");
        // Still stored, so a later page can reach it: 26 rows in all.
        EXPECT_EQ(StoredCount(), "26\n");
        // Pulling up pages forward to the newest again.
        view->pullUp();
        // The page after m20 is m21..m26, six rows; joined behind, the window keeps its newest 20,
        // m7..m26.
        EXPECT_EQ(Texts(view->historyChatInfoArray()), Names(7, 26));
    });
}

TEST_F(QVPChatViewTest, OwnFilterRebuildsFromTheStoreAndListsPrivateArrivalsOnly) {
    qvRunOnMain([&] {
        auto view = MakeView();
        Feed(*view, 1, 3);
        // Nothing of the viewer stored: the own list stays as it was (empty).
        view->switchMyChat();
        EXPECT_TRUE(view->showOnlyMyChatFlag());
        EXPECT_TRUE(view->myChatInfoArray().empty());
        // Switching the filter restarts the timer at the 2-second period.
        EXPECT_EQ(view->timerInterval(), 2.0);
        view->receiveMessage(Message(10, "public"));
        // The fourth argument 1 marks this one private; only it joins the own list, though both
        // are stored (3 + 2 = 5).
        view->receiveMessage(Message(11, "private", 100, 1));
        view->delayDisPlay();
        EXPECT_EQ(Texts(view->myChatInfoArray()), std::vector<std::string>{"private"});
        EXPECT_EQ(StoredCount(), "5\n");
        // 25 private rows stored: switching back and forth shows the newest 20.
        view->switchMyChat();
        for (int i = 0; i < 24; ++i)
            view->receiveMessage(Message(100 + i, "p" + std::to_string(i), 100, 1));
        view->delayDisPlay();
        // Switching reloads from the store, which holds 25 private rows ("private", p0..p23); the
        // newest window of 20 is p4..p23.
        view->switchMyChat();
        ASSERT_EQ(view->myChatInfoArray().size(), 20u);
        EXPECT_EQ(view->myChatInfoArray().front().message->text, "p4");
        EXPECT_EQ(view->myChatInfoArray().back().message->text, "p23");
    });
}

TEST_F(QVPChatViewTest, CensorshipOfAUserRemovesPublicRowsEverywhereAndKeepsPrivateOnes) {
    qvRunOnMain([&] {
        auto view = MakeView();
        view->receiveMessage(Message(1, "pub1", 42));
        view->receiveMessage(Message(2, "priv", 42, 1));
        view->receiveMessage(Message(3, "other", 43));
        view->delayDisPlay();
        view->switchMyChat(); // the own list: "priv"
        view->switchMyChat();
        view->receiveMessage(Message(4, "pub2", 42)); // pending: stored before the removal
        // Removes sender 42's public rows, pub1 and the pending pub2, from both the list and the
        // store; the private "priv" stays.
        view->chatSensor("user", "42");
        EXPECT_EQ(Texts(view->historyChatInfoArray()), (std::vector<std::string>{"priv", "other"}));
        EXPECT_EQ(Sqlite(DbPath(), "SELECT text FROM CHATMESSAGE ORDER BY ID;"), "priv\nother\n");
        // A "msg" censorship removes the one message with that ID.
        view->chatSensor("msg", "msg-other");
        EXPECT_EQ(Texts(view->historyChatInfoArray()), std::vector<std::string>{"priv"});
        // Any other type removes nothing: priv is still the one stored row.
        view->chatSensor("else", "msg-priv");
        EXPECT_EQ(StoredCount(), "1\n");
    });
}

TEST_F(QVPChatViewTest, SendingStoresListsAndRestartsTheTimerUnlessMutedOrRefused) {
    qvRunOnMain([&] {
        auto view = MakeView();
        // The manager's word filter turns "bad" into "***"; the filtered text is what is sent and
        // stored.
        manager->filterFrom = "bad";
        manager->filterTo = "***";
        EXPECT_TRUE(view->sendMessage("a bad word"));
        ASSERT_EQ(manager->toAll.size(), 1u);
        EXPECT_EQ(manager->toAll[0].text, "a *** word");
        EXPECT_EQ(manager->toAll[0].senderName, "Me");
        // 36 characters, the length of a UUID in text form.
        EXPECT_EQ(manager->toAll[0].msgID.size(), 36u);
        // A send restarts the timer at the 2-second period.
        EXPECT_EQ(view->timerInterval(), 2.0);
        ASSERT_EQ(view->historyChatInfoArray().size(), 1u);
        EXPECT_EQ(Sqlite(DbPath(), "SELECT text, chatType FROM CHATMESSAGE;"), "a *** word|0\n");

        // With a target user the send goes to that user's chatID (4242), not its ID (42), as a
        // chatType 1 message naming the target.
        view->setChatTargetUser(viewstest::MakeUser(42, "Bob", 4242));
        EXPECT_TRUE(view->sendMessage("hi"));
        ASSERT_EQ(manager->toUser.size(), 1u);
        EXPECT_EQ(manager->toUser[0].first, 4242u);
        EXPECT_EQ(manager->toUser[0].second.chatType, 1);
        EXPECT_EQ(manager->toUser[0].second.targetUserName, "Bob");

        // Refused by the session, then muted: neither returns true, each shows one alert, and
        // neither is stored, so the store keeps its 2 rows.
        manager->accept = false;
        EXPECT_FALSE(view->sendMessage("refused"));
        view->setIsChatEnabled(false);
        EXPECT_FALSE(view->sendMessage("muted"));
        const auto& alerts = os::AlertPresenter::shared().presented();
        ASSERT_EQ(alerts.size(), 2u);
        EXPECT_EQ(alerts[0].message, "消息发送失败，请重试");
        EXPECT_EQ(alerts[1].message, "您已经被禁止聊天！");
        EXPECT_FALSE(alerts[1].title);
        EXPECT_EQ(alerts[1].buttons, std::vector<std::string>{"知道了"});
        EXPECT_EQ(Sqlite(DbPath(), "SELECT count(*) FROM CHATMESSAGE;"), "2\n");
    });
}

TEST_F(QVPChatViewTest, ReceiverListRule) {
    // Roles are bits: a sender is listed when private chat is on, or when the viewer or the sender
    // has the organizer (1) or panelist (4) bit; the presenter bit (2) alone lists no one.
    struct Case {
        const char* what;
        int32_t viewerRole;
        uint64_t senderRole;
        bool privateEnable;
        bool listed;
    } cases[] = {
        {"attendees, private chat on", 8, 8, true, true},
        {"attendees, private chat off", 8, 8, false, false},
        {"organizer viewer", 1, 8, false, true},
        {"panelist viewer", 4, 8, false, true},
        {"organizer sender", 8, 1, false, true},
        {"panelist sender", 8, 4, false, true},
        {"presenter bit alone does not count", 2, 2, false, false},
    };
    for (const Case& c : cases) {
        qvRunOnMain([&] {
            // Set before MakeView() so the view's viewer has this case's role.
            manager->self = viewstest::MakeUser(7, "Me", 70, c.viewerRole);
            auto view = MakeView();
            auto parent = std::make_shared<os::View>(os::Rect(0, 0, 320, 480));
            // The bar is made with the view, so the view's sender list feeds the bar's user list.
            auto bar = QVPChatInputToolView::create(parent, view, nullptr, true);
            view->setIsPrivateEnable(c.privateEnable);
            view->receiveMessage(Message(1, "a", 42, 0, 4200, c.senderRole));
            view->receiveMessage(Message(2, "b", 42, 0, 4200, c.senderRole)); // seen twice: listed once
            EXPECT_EQ(view->senderChatUsers().size(), c.listed ? 1u : 0u) << c.what;
            // The bar's list holds one entry ahead of the senders, so 2 when a sender is listed
            // and 1 when not.
            EXPECT_EQ(bar->userlistView()->dataArray().size(), c.listed ? 2u : 1u) << c.what;
            if (c.listed) {
                // Listed by chatID 4200, not user ID 42, and shown as user42.
                EXPECT_EQ(view->senderChatUsers()[0]->chatID, 4200u);
                EXPECT_EQ(bar->userlistView()->dataArray()[1], "user42");
            }
        });
    }
}

TEST_F(QVPChatViewTest, ChatStringConversions) {
    qvRunOnMain([&] {
        auto view = MakeView();
        // The expected HTML is built from the emoji table's own keys, not from literal image
        // names.
        const auto& table = QVChatContentParse::sharedInstance()->text2key();
        ASSERT_TRUE(table && table->count("【鼓掌】") && table->count("【你好】"));
        std::string clap = table->at("【鼓掌】"), hello = table->at("【你好】");
        const std::string open =
            "<SPAN style=\"FONT-SIZE: 10pt; FONT-WEIGHT: normal; COLOR: #000000; FONT-STYLE: "
            "normal\">";
        // Text with no table name stays as typed; a table name becomes an IMG of its key; a name
        // not in the table is left in place while a later known one is still converted.
        struct Case {
            std::string in, out;
        } cases[] = {
            {"plain", "plain"},
            {"【你好】", "<IMG src=\"" + hello + "\" custom=\"false\">"},
            {"a【鼓掌】b", "a<IMG src=\"" + clap + "\" custom=\"false\">【鼓掌】b"},
            {"【未知】【你好】", "【未知】<IMG src=\"" + hello + "\" custom=\"false\">"},
            {"【abc】", "【abc】"},
        };
        // Every output is wrapped in the same SPAN.
        for (const Case& c : cases)
            EXPECT_EQ(view->chatString(c.in), open + c.out + "</SPAN>") << c.in;
    });
}

TEST_F(QVPChatViewTest, RowsLookAndHeightsAndANameCannotRestyleTheHeading) {
    qvRunOnMain([&] {
        // Put in a window and flushed so the table lays out and makes real cells.
        auto window = std::make_shared<os::Window>(os::Rect(0, 0, 300, 400));
        auto view = MakeView();
        window->addSubview(view);
        window->flush();
        // A sender name carrying font markup.
        std::string hostile = "</font><font color='#b6322c'>系统消息";
        auto named = Message(3600, "hello", 100);
        named->senderName = hostile;
        view->receiveMessage(named);
        auto system = Message(3601, std::string(40, 's'), 0, 2);
        view->receiveMessage(system);
        view->receiveMessage(Message(3602, "to me", 100, 1));
        view->delayDisPlay();
        window->flush();
        auto table = view->historyChatInfoTableView();
        table->layoutIfNeeded();

        auto cell = std::dynamic_pointer_cast<ChatTableViewCell>(table->cellForRow({0, 0}));
        ASSERT_TRUE(cell);
        // The name appears as literal text followed by the send time, 3600 seconds shown as
        // 01:00:00.
        EXPECT_EQ(cell->titleLabel()->text(), hostile + " 01:00:00");
        // Every run of the title keeps the heading's red, so the markup in the name changed no
        // colour.
        for (const auto& run : cell->titleLabel()->attributedText()->runs())
            EXPECT_NEAR(run.attributes.color.red, 0xb6 / 255.0, 1e-9) << run.text;
        auto priv = std::dynamic_pointer_cast<ChatTableViewCell>(table->cellForRow({0, 2}));
        ASSERT_TRUE(priv);
        // A private row to the viewer reads "user100 to me says" with its time, 3602 shown as
        // 01:00:02.
        EXPECT_EQ(priv->titleLabel()->text(), "user100 对 我 说 01:00:02");

        // System rows: "系统消息：" and the text (45 characters) at 300 - 45
        // = 255 points, 25 characters a line: 2 lines of 20 + 35.
        EXPECT_EQ(table->rectForRow({0, 1}).size.height, 75);
        // A one-line system text: 60 points.
        EXPECT_EQ(SystemChatTableViewCell::cellHeightForSystemChatText("短", 300), 60);
        auto sys = std::dynamic_pointer_cast<SystemChatTableViewCell>(table->cellForRow({0, 1}));
        ASSERT_TRUE(sys);
        EXPECT_EQ(sys->chatContentLabel()->text(), "系统消息：" + std::string(40, 's'));
        // Chat rows: the content at 320 points plus 30.
        EXPECT_EQ(table->rectForRow({0, 0}).size.height, 50);
        // With no content the row is the 30 points alone, so the one-line "hello" adds 20.
        EXPECT_EQ(ChatTableViewCell::cellHeightFor(std::nullopt, 320), 30);
        // Saves a picture of the window as a test artifact.
        EXPECT_TRUE(window->writePNG(ArtifactPath("qvp_chat_view.png")));
    });
}

TEST_F(QVPChatViewTest, TheRealTimerShowsABatchAndADroppedViewEndsItsTimer) {
    // Declared outside the main-thread blocks so the checks after them can see the view's end.
    std::weak_ptr<QVPChatView> weak;
    std::shared_ptr<os::Timer> timer;
    std::shared_ptr<QVPChatView> view;
    qvRunOnMain([&] {
        view = MakeView();
        view->receiveMessage(Message(1, "tick"));
        weak = view;
        timer = view->timer();
    });
    // Serves the main loop until the real timer's first batch shows "tick".
    EXPECT_TRUE(qvServeMainUntil([&] { return view->historyChatInfoArray().size() == 1; }));
    // This drops the view's last owner, since the timer holds it only weakly.
    qvRunOnMain([&] { view.reset(); });
    EXPECT_TRUE(weak.expired());
    // The timer is already invalid before the loop runs again, so tearing down the view ended it.
    EXPECT_FALSE(timer->isValid());
}

} // namespace qvp_chat_view_test
