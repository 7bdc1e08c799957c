/*
 * Tests for the chat input bar and its emoji picker, run on the main thread through qvRunOnMain.
 * Each case builds a parent view, a chat view and a Q&A view wired to the fixture's player
 * manager, then puts a bar in chat or question mode over them. Outcomes are read back from three
 * places: the manager's records of what was sent (toAll, toUser, questions), the alerts that were
 * shown, and the frames of the bar and the picker. Alerts() empties the list of shown alerts, so
 * each check sees only the alerts raised since the previous check.
 */
#include "kit/views/chat/qvp_chat_input_tool_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/common/text/qv_chat_content_parse.h"
#include "kit/views/chat/qvp_chat_view.h"
#include "kit/views/chat/qvp_qa_view.h"
#include "kit/views/views_test_util.h"
#include "os/notification_center.h"
#include "os/view/keyboard.h"
#include "os/view/window.h"
#include "testing/main_thread.h"

namespace qvp_chat_input_tool_view_test {

// Joins n copies of s; n of zero or less gives an empty string.
std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

class QVPChatInputToolViewTest : public viewstest::ViewsFixture {
protected:
    struct Setup {
        std::shared_ptr<os::View> parent;
        std::shared_ptr<QVPChatView> chat;
        std::shared_ptr<QVPQaView> qa;
        std::shared_ptr<QVPChatInputToolView> bar;
    };
    // The parent is 480 tall, so a 52-high bar at its bottom starts at y 428. The bar is added to
    // the parent here, after create().
    Setup Make(bool chatMode, double width = 320) {
        Setup s;
        s.parent = std::make_shared<os::View>(os::Rect(0, 0, width, 480));
        s.chat = QVPChatView::create(os::Rect(0, 0, width, 400));
        s.chat->setPlayerManager(manager);
        s.qa = QVPQaView::create(os::Rect(0, 0, width, 400));
        s.qa->setPlayerManager(manager);
        s.bar = QVPChatInputToolView::create(s.parent, s.chat, s.qa, chatMode);
        s.parent->addSubview(s.bar);
        return s;
    }
    // Drains the shared presenter, so a second call with no new alerts in between returns empty.
    std::vector<std::string> Alerts() {
        std::vector<std::string> out;
        for (const auto& a : os::AlertPresenter::shared().presented())
            out.push_back(a.message);
        os::AlertPresenter::shared().clearPresented();
        return out;
    }
};

// A token counts as one character toward the 512 limit: 500 + 12 tokens is exactly 512 and passes,
// while 503 + 10 tokens makes 513 and fails. Length is measured in UTF-16 units: 256 four-byte
// characters take 512 units, and one more letter goes over.
TEST_F(QVPChatInputToolViewTest, InputLimits) {
    const std::string token = "【鼓掌】";
    struct Case {
        const char* what;
        std::string text;
        bool valid;
        const char* alert;
    } cases[] = {
        {"20 emoji", Repeat(token, 20), true, nullptr},
        {"21 emoji", Repeat(token, 21), false, "您输了太多表情，请保持在20个以内!"},
        {"500 characters and 12 emoji", std::string(500, 'a') + Repeat(token, 12), true, nullptr},
        {"512 characters", std::string(512, 'a'), true, nullptr},
        {"513 effective characters", std::string(503, 'a') + Repeat(token, 10), false,
         "您输入了太多内容，请保持在512个字符以内!"},
        {"UTF-16 units: 256 four-byte characters and one more", Repeat("\xF0\x9F\x98\x80", 256) + "a", false,
         "您输入了太多内容，请保持在512个字符以内!"},
        {"tokens of letters and digits count too", Repeat("【ab12】", 21), false,
         "您输了太多表情，请保持在20个以内!"},
        {"blank input passes the limits", " \n ", true, nullptr},
    };
    // One bar serves every case. The text is replaced each time and the alerts are drained after
    // each check, so no case sees another's alert.
    qvRunOnMain([&] {
        auto s = Make(true);
        for (const Case& c : cases) {
            s.bar->inputTextView()->setText(c.text);
            EXPECT_EQ(s.bar->isInputValid(), c.valid) << c.what;
            auto alerts = Alerts();
            if (c.alert)
                EXPECT_EQ(alerts, std::vector<std::string>{c.alert}) << c.what;
            else
                EXPECT_TRUE(alerts.empty()) << c.what;
        }
        // Blank input is refused when sent.
        s.bar->inputTextView()->setText(" \n\t\xE3\x80\x80");
        // isInputValid lets blank text through; only the full send path refuses it, and the empty
        // toAll shows nothing reached the manager.
        s.bar->dealWithSending();
        EXPECT_EQ(Alerts(), std::vector<std::string>{"发送内容不能为空！"});
        EXPECT_TRUE(manager->toAll.empty());
    });
}

// The return key trims the text, sends it, tells the delegate with isChat true, clears the field
// and ends editing. In question mode it skips the limits, while the send button applies them.
TEST_F(QVPChatInputToolViewTest, TheReturnKeySendsInBothModesAndChecksOnlyInChatMode) {
    qvRunOnMain([&] {
        auto s = Make(true);
        std::vector<std::pair<std::string, bool>> told;
        auto delegate = std::make_shared<QVPChatInputToolViewDelegate>();
        delegate->sendMsg = [&](QVPChatInputToolView&, const std::string& t, bool chat) {
            told.emplace_back(t, chat);
        };
        s.bar->setDelegate(delegate);
        auto tv = s.bar->inputTextView();
        tv->becomeFirstResponder();
        tv->setText("  hello  ");
        // insertText returning false means the bar refused the change, so the line end never
        // enters the field.
        EXPECT_FALSE(tv->insertText("\n")); // the line end is never inserted
        ASSERT_EQ(manager->toAll.size(), 1u);
        EXPECT_EQ(manager->toAll[0].text, "hello");
        EXPECT_EQ(told, (std::vector<std::pair<std::string, bool>>{{"hello", true}}));
        EXPECT_EQ(tv->text(), "");
        EXPECT_FALSE(tv->isFirstResponder());
        // Too many emoji: the return key refuses in chat mode.
        tv->setText(Repeat("【鼓掌】", 21));
        tv->insertText("\n");
        EXPECT_EQ(manager->toAll.size(), 1u);
        EXPECT_EQ(Alerts().size(), 1u);

        auto q = Make(false);
        auto qtv = q.bar->inputTextView();
        qtv->setText(Repeat("【鼓掌】", 21));
        // 21 tokens would fail the emoji limit, yet the question is recorded and no alert appears.
        qtv->insertText("\n"); // question mode: sent without the checks
        EXPECT_EQ(manager->questions.size(), 1u);
        EXPECT_TRUE(Alerts().empty());
        qtv->setText(Repeat("【鼓掌】", 21));
        // sendActions goes through the button's action, which checks the input, so the count stays
        // at 1. A direct sendBtnClicked with valid text then adds the second question.
        q.bar->sendButton()->sendActions(); // the button checks
        EXPECT_EQ(manager->questions.size(), 1u);
        EXPECT_EQ(Alerts().size(), 1u);
        qtv->setText("why?");
        q.bar->sendBtnClicked();
        EXPECT_EQ(manager->questions.size(), 2u);
        EXPECT_EQ(manager->questions[1].second, "why?");
    });
}

// Row 0 of the receiver list stands for everyone, so user k of setUserList sits at row k + 1.
// Choosing a row hides the list, puts the name on the button and sets the chat view's target,
// whose chatID then routes dealWithSending to toUser.
TEST_F(QVPChatInputToolViewTest, ReceiverRowsChooseTheChatViewsReceiver) {
    qvRunOnMain([&] {
        auto s = Make(true);
        s.bar->setUserList({viewstest::MakeUser(41, "Ann", 410), viewstest::MakeUser(42, "Bob", 420)});
        EXPECT_EQ(s.bar->userlistView()->dataArray(), (std::vector<std::string>{"所有人", "Ann", "Bob"}));
        EXPECT_TRUE(s.bar->userlistView()->isHidden());
        s.bar->userlistBtn()->sendActions();
        EXPECT_FALSE(s.bar->userlistView()->isHidden());
        // Row 2 is the second user, Bob, whose chatID was given as 420.
        s.bar->userlistView()->tableView()->selectRow({0, 2});
        EXPECT_TRUE(s.bar->userlistView()->isHidden());
        EXPECT_EQ(s.bar->userlistBtn()->title(), "Bob");
        ASSERT_TRUE(s.chat->chatTargetUser());
        EXPECT_EQ(s.chat->chatTargetUser()->chatID, 420u);
        s.bar->inputTextView()->setText("psst");
        s.bar->dealWithSending();
        ASSERT_EQ(manager->toUser.size(), 1u);
        EXPECT_EQ(manager->toUser[0].first, 420u);
        // One press opens the list again; row 0 goes back to everyone.
        s.bar->userlistBtn()->sendActions();
        EXPECT_FALSE(s.bar->userlistView()->isHidden());
        // Choosing row 0 clears the target, so the next send goes to toAll again.
        s.bar->userlistView()->tableView()->selectRow({0, 0});
        EXPECT_FALSE(s.chat->chatTargetUser());
        s.bar->inputTextView()->setText("all");
        s.bar->dealWithSending();
        EXPECT_EQ(manager->toAll.size(), 1u);
    });
}

// The bar grows upward as lines are added, keeping its bottom at 480.
TEST_F(QVPChatInputToolViewTest, TheFieldGrowsTo150AndNoFurther) {
    qvRunOnMain([&] {
        auto s = Make(true);
        os::Rect start = s.bar->frame();
        EXPECT_EQ(start, os::Rect(0, 428, 320, 52));
        auto tv = s.bar->inputTextView();
        // The field is 320 - 137 = 183 wide; less 10 of padding, 17 characters a line.
        std::vector<double> heights;
        // Each pass starts from an empty field, so the height reflects only the lines written in
        // that pass.
        for (int lines = 1; lines <= 7; ++lines) {
            tv->setText("");
            tv->insertText(std::string(static_cast<size_t>(17 * lines), 'x'));
            heights.push_back(s.bar->frame().size.height);
            EXPECT_EQ(s.bar->frame().maxY(), start.maxY()) << lines; // the bottom stays
        }
        // Lines of 20 + 16 of insets + 16 of bar: 52, 72, ... up to 132, 152 refused.
        EXPECT_EQ(heights, (std::vector<double>{52, 72, 92, 112, 132, 132, 132}));
    });
}

// pitchForWidth is checked against fixed widths, then a 375-wide picker is checked cell by cell.
// Cells fill columns first, four to a column, and each is 24 square.
TEST_F(QVPChatInputToolViewTest, PickerPitchAndCellOrigins) {
    struct Case {
        double width, pitch;
    } cases[] = {{320, 34}, {375, 39}, {414, 40}, {400, 40}, {350, 39}};
    for (const Case& c : cases)
        EXPECT_EQ(QZNEmojiCollectionView::pitchForWidth(c.width), c.pitch) << c.width;
    qvRunOnMain([&] {
        auto emotions = QVChatContentParse::sharedInstance()->all36Emotions();
        ASSERT_FALSE(emotions.empty());
        auto picker = QZNEmojiCollectionView::create(os::Rect(0, 0, 375, 216), emotions);
        // H = 156, 4 rows of 39: emoji i at column i / 4, row i % 4.
        const auto& cells = picker->emojiViews();
        ASSERT_EQ(cells.size(), emotions.size());
        for (size_t i = 0; i < cells.size(); ++i) {
            // Emoji 5 lands at column 1, row 1, that is (39, 39) inside the scroll view.
            EXPECT_EQ(cells[i]->frame(), os::Rect(double(i / 4) * 39, double(i % 4) * 39, 24, 24)) << i;
            EXPECT_EQ(cells[i]->emojiText(), emotions[i].emotionTitle());
        }
        EXPECT_EQ(picker->scrollView()->frame(), os::Rect(10, 10, 355, 196));
        EXPECT_TRUE(picker->isPagingEnabled());
        EXPECT_EQ(picker->contentSize().height, 156);
        // The content width is rounded up to whole pages of 355, the scroll view's width after its
        // 10-point margins.
        EXPECT_EQ(picker->contentSize().width, 355 * std::ceil(float(emotions.size() / 4.0 * 39 / 355)));
        std::string chosen;
        picker->setEmojiCollectionViewBlock(
            [&](const std::shared_ptr<os::Image>&, const std::string& t) { chosen = t; });
        auto window = std::make_shared<os::Window>(os::Rect(0, 0, 375, 216));
        window->addSubview(picker);
        window->flush();
        // The sixth emoji: column 1, row 1, at (10 + 39, 10 + 39) in the window.
        window->sendTouches(os::TouchPhase::Began, {{60, 60}});
        window->sendTouches(os::TouchPhase::Ended, {{60, 60}});
        EXPECT_EQ(chosen, emotions[5].emotionTitle());
        // An empty emotion list builds a picker with no cells.
        auto empty = QZNEmojiCollectionView::create(os::Rect(0, 0, 320, 216), {});
        EXPECT_TRUE(empty->emojiViews().empty());
    });
}

// A drag to the left turns to the last page, where the last emoji is whole
// inside the scroll view and takes a tap; a drag to the right comes back.
TEST_F(QVPChatInputToolViewTest, PickerDragReachesTheLastPageAtEveryWidth) {
    struct Case {
        double width;
        double lastPageOffset;
    } cases[] = {
        {414, 394}, // 3 whole rows of 40: 12 columns, past one page of 394
        {320, 0},   // 4 rows of 34: 9 columns, one page
    };
    // The picker's full set: 36 emoji.
    std::vector<QVBaseEmotion> emotions;
    for (int i = 0; i < 36; ++i)
        emotions.emplace_back("【e" + std::to_string(i) + "】", "e" + std::to_string(i), std::nullopt,
                              std::nullopt);
    qvRunOnMain([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.width);
            auto picker = QZNEmojiCollectionView::create(os::Rect(0, 0, c.width, 216), emotions);
            std::string chosen;
            picker->setEmojiCollectionViewBlock(
                [&](const std::shared_ptr<os::Image>&, const std::string& t) { chosen = t; });
            auto window = std::make_shared<os::Window>(os::Rect(0, 0, c.width, 216));
            window->addSubview(picker);
            window->flush();
            auto scroll = picker->scrollView();
            // A drag is one touch that begins, passes the midpoint and ends. The window is flushed
            // afterwards so that paging can settle before the offset is read.
            auto drag = [&](double from, double to) {
                window->sendTouches(os::TouchPhase::Began, {{from, 100}});
                window->sendTouches(os::TouchPhase::Moved, {{(from + to) / 2, 100}});
                window->sendTouches(os::TouchPhase::Moved, {{to, 100}});
                window->sendTouches(os::TouchPhase::Ended, {{to, 100}});
                window->flush();
            };
            for (int twice = 0; twice < 2; ++twice) { // the second drag stays on the last page
                drag(c.width - 40, 40);
                EXPECT_EQ(scroll->contentOffset(), (os::Point{c.lastPageOffset, 0}));
            }
            const auto last = picker->emojiViews().back();
            // The intersection equals the whole frame only if the last emoji lies entirely inside
            // the visible bounds.
            EXPECT_EQ(scroll->bounds().intersection(last->frame()), last->frame());
            const os::Rect f = last->frame();
            // The tap is aimed at the cell's centre, converted from scroll-view coordinates to the
            // window's.
            const os::Point tap = scroll->convertPointTo({f.midX(), f.midY()}, window.get());
            window->sendTouches(os::TouchPhase::Began, {tap});
            window->sendTouches(os::TouchPhase::Ended, {tap});
            EXPECT_EQ(chosen, emotions.back().emotionTitle());
            drag(40, c.width - 40);
            EXPECT_EQ(scroll->contentOffset(), (os::Point{0, 0}));
        }
        // The field's background stretches one column after a left cap of 1
        // and one row after a top cap of 3.
        auto s = Make(true, 414);
        auto background = s.bar->textViewBackgroundImageView();
        ASSERT_TRUE(background->image());
        const os::Size size = background->image()->size();
        EXPECT_EQ(background->capInsets(), (os::EdgeInsets{3, 1, size.height - 4, size.width - 2}));
    });
}

// A keyboard frame at y 264 (480 − 216) puts the bar at 264 − 52 = 212. The receiver list, 150
// tall, sits so that its bottom meets the bar's top at 212.
TEST_F(QVPChatInputToolViewTest, KeyboardMovesTheBarAndTheListAndTheEmojiButtonSwapsInputViews) {
    // s is declared outside the main-thread block so that the later wait can read the bar. It is
    // reset on the main thread at the end, which destroys the views there.
    Setup s;
    qvRunOnMain([&] {
        s = Make(true);
        os::NotificationCenter::defaultCenter().postNotification(
            os::kKeyboardWillChangeFrameNotification, nullptr,
            os::keyboardUserInfo(os::Rect(0, 264, 320, 216)));
        EXPECT_EQ(s.bar->frame(), os::Rect(0, 212, 320, 52));
        EXPECT_EQ(s.bar->userlistView()->frame(), os::Rect(0, 62, 80, 150));
        // Below system 7 both sit 20 higher.
        os::Device::setSystemVersion("6.1");
        s.bar->keyNotification(os::keyboardUserInfo(os::Rect(0, 264, 320, 216)));
        EXPECT_EQ(s.bar->frame().origin.y, 192);
        // Restores the system version so that later checks run under the newer layout.
        os::Device::setSystemVersion("18.0");

        auto tv = s.bar->inputTextView();
        // The first swap makes the picker the field's input view and shows the keyboard icon. The
        // second swap restores the system keyboard and the emotion icon, and each swap reloads the
        // input view once.
        s.bar->switchInputView();
        EXPECT_EQ(tv->inputView(), s.bar->emojiCollectionView());
        EXPECT_TRUE(tv->isFirstResponder());
        EXPECT_TRUE(viewstest::SameImage(s.bar->emojiButton()->image(),
                                         viewstest::ViewsImage("ToolViewKeyboard_ios7@2x")));
        s.bar->switchInputView();
        EXPECT_EQ(tv->inputView(), nullptr);
        EXPECT_TRUE(viewstest::SameImage(s.bar->emojiButton()->image(),
                                         viewstest::ViewsImage("ToolViewEmotion_ios7@2x")));
        EXPECT_EQ(tv->inputViewReloadCount(), 2);
        // Editing restarts a moment later.
        EXPECT_FALSE(tv->isFirstResponder());
        // Choosing an emoji inserts its token at the cursor.
        tv->setText("ab");
        // The cursor sits after "a", so the chosen token is inserted between the two letters.
        tv->setSelectedRange({1, 0});
        auto cell = s.bar->emojiCollectionView()->emojiViews().at(0);
        auto window = std::make_shared<os::Window>(os::Rect(0, 0, 320, 216));
        window->addSubview(s.bar->emojiCollectionView());
        window->flush();
        // Cell 0 lies at 10 to 34 in the window after the picker's 10-point margin, so (15, 15)
        // hits it.
        window->sendTouches(os::TouchPhase::Began, {{15, 15}});
        window->sendTouches(os::TouchPhase::Ended, {{15, 15}});
        EXPECT_EQ(tv->text(), "a" + cell->emojiText() + "b");
    });
    // Editing starts again 0.05 s after the second swap.
    EXPECT_TRUE(qvServeMainUntil([&] { return s.bar->inputTextView()->isFirstResponder(); }));
    qvRunOnMain([&] { s = Setup(); });
}

} // namespace qvp_chat_input_tool_view_test
