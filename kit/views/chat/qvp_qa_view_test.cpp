/*
 * Drives QVPQaView on the main thread through its public calls. It checks the in-memory windows,
 * the QADATA table as read back with Sqlite, and the operations the table view records. Each test
 * builds a 300 by 400 view tied to the fixture's player manager, queues records with
 * receiveQuestion and calls delayDisPlay directly instead of waiting for the timer. The last test
 * checks the cell's static height and colour helpers on fixed inputs.
 */
#include "kit/views/chat/qvp_qa_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/views/views_test_util.h"
#include "os/view/window.h"
#include "testing/main_thread.h"

namespace qvp_qa_view_test {

using viewstest::Sqlite;

// Builds one record whose display time and receive flag are both flag. Answers get an answerID of
// "a-" plus the question ID, and content defaults to "Q " or "A " followed by the ID.
std::shared_ptr<QVPQaData> Record(const std::string& qid, int64_t flag, bool question, int64_t owner,
                                  const std::string& content = "") {
    auto r = std::make_shared<QVPQaData>();
    r->questionID = qid;
    r->answerID = question ? "" : "a-" + qid;
    r->content = content.empty() ? (question ? "Q " : "A ") + qid : content;
    r->ownerName = question ? "asker" : "teacher";
    r->time = flag;
    r->receiveFlag = flag;
    r->isQuestion = question;
    r->ownnerID = owner;
    return r;
}

// The rows' contents in order, for comparing whole windows.
std::vector<std::string> Contents(const std::vector<DBQaRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows)
        out.push_back(r.record->content);
    return out;
}

class QVPQaViewTest : public viewstest::ViewsFixture {
protected:
    std::shared_ptr<QVPQaView> MakeView() {
        auto view = QVPQaView::create(os::Rect(0, 0, 300, 400));
        view->setPlayerManager(manager);
        return view;
    }
};

TEST_F(QVPQaViewTest, AListedQuestionArrivingWithItsAnswerQueuesOnlyTheAnswer) {
    qvRunOnMain([&] {
        auto view = MakeView();
        EXPECT_EQ(view->timerInterval(), 2.0);
        view->receiveQuestion({Record("q1", 100, true, 7)});
        view->delayDisPlay();
        ASSERT_EQ(view->qaArrays().size(), 1u);
        // q1's question again at flag 200 is skipped because questionID q1 is listed. Its answer
        // matches no listed flag and is queued.
        view->receiveQuestion({Record("q1", 200, true, 7), Record("q1", 200, false, 7)});
        ASSERT_EQ(view->dataToSaveDB().size(), 1u);
        EXPECT_FALSE(view->dataToSaveDB()[0].record->isQuestion);
        view->delayDisPlay();
        EXPECT_EQ(Contents(view->qaArrays()), (std::vector<std::string>{"Q q1", "A q1"}));
        // Two rows are stored: the first question and the answer.
        EXPECT_EQ(Sqlite(DbPath(), "SELECT count(*) FROM QADATA;"), "2\n");
    });
}

TEST_F(QVPQaViewTest, QuestionsCancelledInOneBatchEachLoseExactlyTheirOwnRows) {
    qvRunOnMain([&] {
        auto view = MakeView();
        // Owner 7 is the viewer here, so q1 and q3 with their answers make up the own window.
        view->receiveQuestion({Record("q1", 1, true, 7), Record("q1", 1, false, 7)});
        view->receiveQuestion({Record("q2", 2, true, 8)});
        view->receiveQuestion({Record("q3", 3, true, 7), Record("q3", 3, false, 7)});
        view->receiveQuestion({Record("q4", 4, true, 9)});
        view->delayDisPlay();
        view->switchMyQa(); // own window: q1, its answer, q3, its answer
        EXPECT_EQ(view->myQaArrays().size(), 4u);
        auto cancelled = [](const std::string& id) {
            // Cancellations carry flag 50 and owner 0; only their questionID matters.
            auto r = Record(id, 50, true, 0);
            r->isCanceled = true;
            return r;
        };
        // The record after a cancellation in the same call is dropped, so "ignored" never reaches
        // the store.
        view->receiveQuestion({cancelled("q1"), Record("ignored", 51, false, 7)});
        view->receiveQuestion({cancelled("q2")});
        // Earlier operations are cleared, so only this batch's are checked.
        view->qaTableView()->clearOperations();
        view->delayDisPlay();
        EXPECT_EQ(Contents(view->myQaArrays()), (std::vector<std::string>{"Q q3", "A q3"}));
        EXPECT_EQ(Contents(view->qaArrays()), (std::vector<std::string>{"Q q3", "A q3", "Q q4"}));
        EXPECT_EQ(Sqlite(DbPath(), "SELECT questionID FROM QADATA ORDER BY ID;"), "q3\nq3\nq4\n");
        // The own window (shown) lost rows 0 and 1 with a delete, then a reload.
        const auto& ops = view->qaTableView()->operations();
        // Two operations: the delete of rows 0 and 1, then the reload that ends every batch.
        ASSERT_EQ(ops.size(), 2u);
        EXPECT_EQ(ops[0].kind, os::TableOperation::Kind::Delete);
        EXPECT_EQ(ops[0].rows, (std::vector<os::IndexPath>{{0, 0}, {0, 1}}));
        EXPECT_TRUE(ops[0].consistent);
    });
}

TEST_F(QVPQaViewTest, ATwentyFirstRowTrimsWithoutScrollingAndABatchThatAddsAndRemovesStaysConsistent) {
    qvRunOnMain([&] {
        auto view = MakeView();
        for (int i = 0; i < 20; ++i)
            view->receiveQuestion({Record("q" + std::to_string(i), 100 + i, true, 8)});
        view->delayDisPlay();
        view->qaTableView()->clearOperations();
        // A 21st row trims the window to its last 20, so q0 leaves and q1 leads.
        view->receiveQuestion({Record("q20", 200, true, 8)});
        view->delayDisPlay();
        ASSERT_EQ(view->qaArrays().size(), 20u);
        EXPECT_EQ(view->qaArrays().front().record->questionID, "q1");
        for (const auto& op : view->qaTableView()->operations()) {
            EXPECT_NE(op.kind, os::TableOperation::Kind::ScrollTo);
            EXPECT_NE(op.kind, os::TableOperation::Kind::Insert);
        }
        // One batch now removes q5 and adds q21. With both added and removed rows pending, only
        // the reload runs, and the window ends at 19 + 1 = 20 rows.
        auto gone = Record("q5", 0, true, 8);
        gone->isCanceled = true;
        view->receiveQuestion({gone});
        view->receiveQuestion({Record("q21", 300, true, 8)});
        view->qaTableView()->clearOperations();
        view->delayDisPlay();
        for (const auto& op : view->qaTableView()->operations())
            EXPECT_TRUE(op.consistent);
        EXPECT_EQ(view->qaArrays().back().record->questionID, "q21");
        EXPECT_EQ(view->qaArrays().size(), 20u);
    });
}

TEST_F(QVPQaViewTest, FilterSwitchStoresQueuedRecordsFirstAndPagingWalksTheStore) {
    qvRunOnMain([&] {
        auto view = MakeView();
        // Odd i are owned by 7, the viewer, which gives 12 own rows out of 25.
        for (int i = 0; i < 25; ++i)
            view->receiveQuestion({Record("q" + std::to_string(i), 100 + i, true, i % 2 ? 7 : 8)});
        // Queued, not stored, until the switch runs the batch.
        EXPECT_EQ(Sqlite(DbPath(), "SELECT count(*) FROM QADATA;"), "0\n");
        view->switchMyQa();
        EXPECT_EQ(Sqlite(DbPath(), "SELECT count(*) FROM QADATA;"), "25\n");
        EXPECT_EQ(view->myQaArrays().size(), 12u);
        // Back on all records, the window holds the newest 20: q5 to q24.
        view->switchMyQa();
        ASSERT_EQ(view->qaArrays().size(), 20u);
        EXPECT_EQ(view->qaArrays().front().record->questionID, "q5");
        // Pulling down loads the older page, q0 to q19, still 20 rows; pulling up then returns q24
        // to the end.
        view->pullDown();
        ASSERT_EQ(view->qaArrays().size(), 20u);
        EXPECT_EQ(view->qaArrays().front().record->questionID, "q0");
        EXPECT_EQ(view->qaArrays().back().record->questionID, "q19");
        view->pullUp();
        EXPECT_EQ(view->qaArrays().back().record->questionID, "q24");
    });
}

TEST_F(QVPQaViewTest, AskingStoresAndListsTheQuestionUnlessMutedOrWithoutManager) {
    qvRunOnMain([&] {
        // The view sits in a window so it can be laid out and rendered to a PNG artifact.
        auto window = std::make_shared<os::Window>(os::Rect(0, 0, 300, 400));
        auto view = MakeView();
        window->addSubview(view);
        window->flush();
        // Two queued arrivals: the send flushes them first, so the question becomes the third row
        // and the third stored content.
        view->receiveQuestion(
            {Record("q0", 10, true, 8, "What is the answer?"), Record("q0", 10, false, 8, "42")});
        EXPECT_TRUE(view->sendQuestion("my question"));
        ASSERT_EQ(manager->questions.size(), 1u);
        EXPECT_EQ(manager->questions[0].second, "my question");
        EXPECT_EQ(view->timerInterval(), 1.0);
        ASSERT_EQ(view->qaArrays().size(), 3u);
        // "Me" is the name the fixture's manager gives the viewer.
        EXPECT_EQ(view->qaArrays().back().record->ownerName, "Me");
        EXPECT_EQ(view->qaArrays().back().record->questionID, manager->questions[0].first);
        EXPECT_EQ(Sqlite(DbPath(), "SELECT content FROM QADATA ORDER BY ID;"),
                  "What is the answer?\n42\nmy question\n");
        view->qaTableView()->layoutIfNeeded();
        EXPECT_TRUE(window->writePNG(ArtifactPath("qvp_qa_view.png")));

        // Muted: the send is refused with one alert.
        view->setIsQaEnabled(false);
        EXPECT_FALSE(view->sendQuestion("muted"));
        ASSERT_EQ(os::AlertPresenter::shared().presented().size(), 1u);
        EXPECT_EQ(os::AlertPresenter::shared().presented()[0].message, "您已经被禁止提问");
        view->setIsQaEnabled(true);
        // Without a manager: refused again, with no further alert.
        view->setPlayerManager({});
        EXPECT_FALSE(view->sendQuestion("nobody"));
        EXPECT_EQ(os::AlertPresenter::shared().presented().size(), 1u);
        view->clearAllQaData();
        EXPECT_TRUE(view->qaArrays().empty());
        EXPECT_EQ(Sqlite(DbPath(), "SELECT count(*) FROM QADATA;"), "0\n");
    });
}

TEST_F(QVPQaViewTest, RowHeightsAndTheAuthorColour) {
    struct Case {
        std::optional<std::string> text;
        double width, height;
    } cases[] = {
        {std::nullopt, 300, 44},
        {"", 300, 44},
        {"short", 300, 60},               // one line: 20 + 40
        {std::string(50, 'x'), 168, 140}, // 10 characters a line: 5 lines
    };
    for (const Case& c : cases)
        EXPECT_EQ(QaTableViewCell::cellHeightFor(c.text, c.width), c.height) << c.text.value_or("(null)");
    struct Colour {
        const char* text;
        int r, g, b;
    } colours[] = {{"#ffba5d02", 186, 93, 2}, {"#b6322c", 182, 50, 44}, {"", 0, 0, 0}, {"#zz", 0, 0, 0}};
    for (const Colour& c : colours) {
        os::Color got = QaTableViewCell::colorFromHexString(c.text);
        EXPECT_EQ(got, viewstest::Rgb(c.r, c.g, c.b)) << c.text;
    }
}

} // namespace qvp_qa_view_test
