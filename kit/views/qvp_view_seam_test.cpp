// The views as the live session manager sees them: through the interfaces of
// kit/live/qvp_view_interfaces.h, fed on the main thread from whatever thread
// the session's events come in on, and held weakly.
#include <gtest/gtest.h>

#include <thread>

#include "kit/live/qvp_view_interfaces.h"
#include "kit/views/chat/qvp_chat_view.h"
#include "kit/views/chat/qvp_qa_view.h"
#include "kit/views/views_test_util.h"
#include "os/run_loop.h"
#include "testing/main_thread.h"

namespace qvp_view_seam_test {

// What the manager does with its views: keeps them weakly, sets itself as
// their manager, and hands them events on the main thread.
class ViewFeedingManager : public viewstest::RecordingManager,
                           public std::enable_shared_from_this<ViewFeedingManager> {
public:
    std::weak_ptr<QVPChatViewTarget> chatView;
    std::weak_ptr<QVPQaViewTarget> qaView;

    void setChatView(const std::shared_ptr<QVPChatViewTarget>& v) {
        chatView = v;
        v->setPlayerManager(shared_from_this());
    }
    void setQaView(const std::shared_ptr<QVPQaViewTarget>& v) {
        qaView = v;
        v->setPlayerManager(shared_from_this());
    }
    // Called on a session thread: the views get it on the main thread.
    void deliver(std::shared_ptr<QVPChatMessage> m, std::vector<std::shared_ptr<QVPQaData>> qa) {
        std::weak_ptr<ViewFeedingManager> weak = shared_from_this();
        os::RunLoop::main().post([weak, m, qa] {
            auto self = weak.lock();
            if (!self)
                return;
            if (auto chat = self->chatView.lock()) {
                chat->setIsChatEnabled(true);
                chat->receiveMessage(m);
            }
            if (auto q = self->qaView.lock())
                q->receiveQuestion(qa);
        });
    }
};

class QVPViewSeamTest : public viewstest::ViewsFixture {};

TEST_F(QVPViewSeamTest, ViewsHandedToTheManagerReceiveOnTheMainThreadWhatItSends) {
    auto feeder = std::make_shared<ViewFeedingManager>();
    feeder->self = viewstest::MakeUser(7, "Me", 70);
    std::shared_ptr<QVPChatView> chat;
    std::shared_ptr<QVPQaView> qa;
    qvRunOnMain([&] {
        chat = QVPChatView::create(os::Rect(0, 0, 320, 400));
        qa = QVPQaView::create(os::Rect(0, 0, 320, 400));
        feeder->setChatView(chat);
        feeder->setQaView(qa);
    });
    auto question = std::make_shared<QVPQaData>();
    question->questionID = "q";
    question->isQuestion = true;
    question->receiveFlag = 5;
    question->content = "from the session";
    std::thread session([&] { feeder->deliver(Message(3, "from the session"), {question}); });
    session.join();
    ASSERT_TRUE(qvServeMainUntil([&] { return qa->dataToSaveDB().size() == 1; }));
    qvRunOnMain([&] {
        chat->delayDisPlay();
        qa->delayDisPlay();
        ASSERT_EQ(chat->historyChatInfoArray().size(), 1u);
        EXPECT_EQ(chat->historyChatInfoArray()[0].message->text, "from the session");
        ASSERT_EQ(qa->qaArrays().size(), 1u);
        // The views answer through the manager they were handed to.
        EXPECT_EQ(chat->userInfo()->userName, "Me");
        EXPECT_TRUE(chat->sendMessage("reply"));
        EXPECT_EQ(feeder->toAll.size(), 1u);
        chat.reset();
        qa.reset();
    });
    EXPECT_TRUE(feeder->chatView.expired());
    EXPECT_TRUE(feeder->qaView.expired());
}

TEST_F(QVPViewSeamTest, WithoutAManagerTheViewsAskTheSharedSlot) {
    qvRunOnMain([&] {
        auto chat = QVPChatView::create(os::Rect(0, 0, 320, 400));
        // An empty slot: a manager without a viewer, and no one to send to.
        EXPECT_FALSE(chat->userInfo());
        EXPECT_FALSE(chat->sendMessage("nobody"));
        QVPSetSharedPlayerManagerCalls(manager);
        EXPECT_TRUE(chat->sendMessage("shared"));
        EXPECT_EQ(chat->userInfo()->userID, 7);
        QVPSetSharedPlayerManagerCalls({});
        EXPECT_EQ(manager->toAll.size(), 1u);
    });
}

TEST_F(QVPViewSeamTest, AJoinDeletesTheHistoryAndANewViewWritesIntoANewFile) {
    qvRunOnMain([&] {
        auto old = QVPChatView::create(os::Rect(0, 0, 320, 400));
        old->setPlayerManager(manager);
        EXPECT_TRUE(old->sendMessage("previous session"));
        ASSERT_TRUE(DBManager::shareDMManager()->isOpen());
        // What the manager does at every join, with the connection still open.
        auto deleteFile = QVPHistoryStoreDeleteFileHook();
        ASSERT_NE(deleteFile, nullptr);
        deleteFile();
        EXPECT_FALSE(os::paths::fileExists(DbPath()));
        auto fresh = QVPChatView::create(os::Rect(0, 0, 320, 400));
        fresh->setPlayerManager(manager);
        EXPECT_TRUE(fresh->sendMessage("new session"));
    });
    EXPECT_EQ(viewstest::Sqlite(DbPath(), "SELECT text FROM CHATMESSAGE;"), "new session\n");
}

TEST_F(QVPViewSeamTest, AViewItsOwnerDroppedIsDestroyedAndItsTimerEnds) {
    std::weak_ptr<QVPQaView> weakQa;
    std::shared_ptr<os::Timer> timer;
    qvRunOnMain([&] {
        auto qa = QVPQaView::create(os::Rect(0, 0, 320, 400));
        weakQa = qa;
        timer = qa->timer();
        ASSERT_TRUE(timer && timer->isValid());
    });
    EXPECT_TRUE(weakQa.expired());
    EXPECT_FALSE(timer->isValid());
}

} // namespace qvp_view_seam_test
