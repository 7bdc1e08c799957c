/*
 * Tests the vote view on the main thread against a fixture's recording player manager. Votes come
 * from real XML, read from test data files or built inline, and go through the live parser, so the
 * records match what the session hands over. Helpers tap table rows, read the selection from the
 * model, collect label texts and presented alerts, and snapshot views for pixel counts and
 * artifacts. Each test feeds votes through receiveVote, then drives the header button, theme list
 * rows, option taps and the send button.
 */
#include "kit/views/vote/qvp_investigation_view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "kit/live/records/qvp_notice_parse_operations.h"
#include "kit/views/views_test_util.h"
#include "os/user_defaults.h"
#include "os/view/screen.h"
#include "os/view/window.h"
#include "testing/main_thread.h"

namespace qvp_investigation_view_test {

using Votes = std::vector<std::shared_ptr<QVPInvestigation>>;

// Records as the manager hands them over: parsed by the live parser.
Votes ParseVotes(const std::string& xml) {
    // main() runs the parse operation at once on this thread, and the parsed votes are read
    // straight after it.
    VoteXMLParseOperation operation(xml);
    operation.main();
    return operation.resultInvestigations;
}

Votes Fixture(const std::string& name) {
    // The path is relative to the testing source directory. A missing file reads as empty text,
    // parses to no votes and fails the check below with the file's name.
    std::ifstream in(std::string(qvtest::TestingSourceDir()) + "/../kit/views/testdata/" + name);
    std::stringstream text;
    text << in.rdbuf();
    Votes votes = ParseVotes(text.str());
    EXPECT_FALSE(votes.empty()) << name;
    return votes;
}

Votes Inline(const std::string& id, const std::string& theme, const std::string& type,
             const std::string& question, const std::string& skip = "") {
    // Builds one module holding one command. The skip attribute is added only when given, and a
    // subject only for a non-empty theme, which is how a vote without a theme is made. In the
    // tests below, skip "false" gives a forced vote.
    return ParseVotes("<module><command id=\"" + id + "\" type=\"" + type + "\"" +
                      (skip.empty() ? "" : " skip=\"" + skip + "\"") + ">" +
                      (theme.empty() ? "" : "<subject>" + theme + "</subject>") + question +
                      "</command></module>");
}

class QVPInvestigationViewTest : public viewstest::ViewsFixture {
protected:
    void SetUp() override {
        ViewsFixture::SetUp();
        // A skipped fixture leaves view null, and TearDown checks for that before touching it.
        if (IsSkipped())
            return;
        qvRunOnMain([&] {
            // The view is built at phone size and laid out on the main thread, with the fixture's
            // manager attached, before any test runs.
            view = QVPInvestigationView::create(os::Rect(0, 0, 375, 600));
            view->setPlayerManager(manager);
            view->layoutIfNeeded();
        });
    }
    void TearDown() override {
        if (view)
            qvRunOnMain([&] { view.reset(); });
        os::UserDefaults::standard().removeObjectForKey("AppleLanguages");
        ViewsFixture::TearDown();
    }
    std::shared_ptr<VoteChoiceTypeCell> Choice(long section, long row) {
        // The table is laid out before the lookup. A null result means the row holds no cell of
        // the expected type.
        view->voteTableView()->layoutIfNeeded();
        return std::dynamic_pointer_cast<VoteChoiceTypeCell>(
            view->voteTableView()->cellForRow({section, row}));
    }
    std::shared_ptr<VoteEssayTypeCell> Essay(long section) {
        view->voteTableView()->layoutIfNeeded();
        return std::dynamic_pointer_cast<VoteEssayTypeCell>(view->voteTableView()->cellForRow({section, 0}));
    }
    // Selecting a row goes through the table delegate's didSelectRow, which is the same path as a
    // viewer's tap.
    void Tap(long section, long row) { view->voteTableView()->selectRow({section, row}); }
    std::vector<bool> Selected(long section) {
        std::vector<bool> out;
        // Selection is read from the current vote's options, not from the cells, so it reflects
        // the model that submit sends.
        for (const auto& o : view->currentInvestigation()->questions[static_cast<size_t>(section)]->options)
            out.push_back(o->isSelected);
        return out;
    }
    // The texts of the labels under root that contain needle (or "分数").
    static std::vector<std::string> LabelTexts(const os::View& root, const std::string& needle) {
        std::vector<std::string> out;
        for (const auto& child : root.subviews()) {
            if (auto label = std::dynamic_pointer_cast<os::Label>(child)) {
                if (label->text().find(needle) != std::string::npos ||
                    label->text().find("分数") != std::string::npos)
                    out.push_back(label->text());
            }
            // The search goes down through all nested subviews, so labels inside section footers
            // are found.
            for (const auto& text : LabelTexts(*child, needle))
                out.push_back(text);
        }
        return out;
    }
    std::vector<std::string> Alerts() {
        std::vector<std::string> out;
        for (const auto& a : os::AlertPresenter::shared().presented())
            out.push_back(a.message + "|" + (a.buttons.empty() ? "" : a.buttons[0]) +
                          (a.title ? "|title" : ""));
        return out;
    }

    std::shared_ptr<QVPInvestigationView> view;
};

TEST_F(QVPInvestigationViewTest, AForcedVoteTakesOverLocksTheHeaderAndHoldsTheViewerUntilSubmitted) {
    qvRunOnMain([&] {
        view->receiveVote(Fixture("vote_single.xml"));
        auto header = view->voteThemeView();
        EXPECT_EQ(view->currentInvestigation()->ID, "v1");
        EXPECT_EQ(header->chooseButton()->title(), "Lunch");
        EXPECT_EQ(header->countLabel()->text(), "1份");
        EXPECT_FALSE(view->sendButton()->isHidden());
        EXPECT_EQ(view->sendButton()->title(), "提交");

        // Two forced votes in one batch: the first takes over, the second waits.
        view->receiveVote(Fixture("vote_forced.xml"));
        EXPECT_EQ(view->currentInvestigation()->ID, "f1");
        EXPECT_TRUE(header->locked());
        EXPECT_EQ(header->chooseButton()->title(), "Quiz A");
        EXPECT_EQ(header->countLabel()->text(), "当前为强制投票，需要提交才能切换！");
        EXPECT_TRUE(view->hasForceInvestigation());
        EXPECT_EQ(view->investigationsThemesArray(), (std::vector<std::string>{"Lunch", "Quiz A", "Quiz B"}));

        // Choosing another theme only closes the list.
        header->chooseButton()->sendActions();
        EXPECT_FALSE(view->voteThemeListView()->isHidden());
        EXPECT_TRUE(view->hasTapGesture());
        view->voteThemeListView()->tableView()->selectRow({0, 0});
        EXPECT_EQ(view->currentInvestigation()->ID, "f1");
        EXPECT_TRUE(view->voteThemeListView()->isHidden());
        EXPECT_FALSE(view->hasTapGesture());

        // Option 1 answers the only question, so the submission goes through and "f1" stops
        // holding the viewer.
        Tap(0, 1);
        view->sendButton()->sendActions();
        ASSERT_EQ(manager->submittedVotes.size(), 1u);
        EXPECT_EQ(manager->submittedVotes[0].ID, "f1");
        EXPECT_TRUE(manager->submittedVotes[0].questions[0]->options[1]->isSelected);
        EXPECT_FALSE(header->locked());
        // Once the header is unlocked, the count label shows the vote count again instead of the
        // locked message.
        EXPECT_EQ(header->countLabel()->text(), "3份");
        EXPECT_EQ(view->sendButton()->title(), "已提交");
        EXPECT_TRUE(view->hasForceInvestigation()) << "Quiz B is still open";
        view->sendButton()->sendActions();
        EXPECT_EQ(manager->submittedVotes.size(), 1u) << "a submitted vote is read-only";

        // Now the viewer may switch; the open forced vote locks again.
        view->voteThemeListView()->tableView()->selectRow({0, 2});
        EXPECT_EQ(view->currentInvestigation()->ID, "f2");
        EXPECT_TRUE(header->locked());
        Tap(0, 0);
        view->sendButton()->sendActions();
        EXPECT_EQ(manager->submittedVotes.size(), 2u);
        EXPECT_FALSE(header->locked());
        EXPECT_FALSE(view->hasForceInvestigation());

        // A finished forced vote is no longer held, but stays answerable.
        const std::string question =
            "<question id=\"q\" type=\"single\"><subject>Q</subject><item id=\"a\">A</item></question>";
        view->receiveVote(Inline("f3", "Quiz C", "question", question, "false"));
        EXPECT_TRUE(view->hasForceInvestigation());
        // "f2" is submitted but still forced, and only an unforced current vote is taken over.
        EXPECT_EQ(view->currentInvestigation()->ID, "f2") << "a forced vote does not take over a forced one";
        view->receiveVote(Fixture("vote_finished.xml"));
        EXPECT_FALSE(view->hasForceInvestigation());
        // Row 3 is "f3". It is terminated but not published or submitted, so it is not disabled
        // and accepts an answer.
        view->voteThemeListView()->tableView()->selectRow({0, 3});
        ASSERT_EQ(view->currentInvestigation()->ID, "f3");
        EXPECT_TRUE(view->currentInvestigation()->hasTerminated);
        Tap(0, 0);
        view->sendButton()->sendActions();
        EXPECT_EQ(manager->submittedVotes.size(), 3u);
    });
}

TEST_F(QVPInvestigationViewTest, APublishedResultHidesTheButtonAndShowsSharesCorrectMarksAndFooters) {
    qvRunOnMain([&] {
        view->receiveVote(Fixture("vote_single.xml"));
        view->receiveVote(Fixture("vote_published.xml"));
        // The published record replaces "v1" under its id, and the row count stays 1.
        EXPECT_EQ(view->investigationsIDArray(), std::vector<std::string>{"v1"}) << "a known id adds no row";
        EXPECT_EQ(view->voteThemeView()->countLabel()->text(), "1份");
        EXPECT_TRUE(view->currentInvestigation()->isResultPublished);
        EXPECT_TRUE(view->sendButton()->isHidden());
        const std::vector<std::pair<std::string, bool>> shown = {
            {"33%", false}, {"66%", true}, {"0%", false}};
        for (long row = 0; row < 3; ++row) {
            auto cell = Choice(0, row);
            ASSERT_TRUE(cell) << row;
            EXPECT_FALSE(cell->percentageView()->isHidden());
            EXPECT_EQ(cell->percentageView()->textLabel()->text(), shown[static_cast<size_t>(row)].first);
            EXPECT_EQ(!cell->correctImageView()->isHidden(), shown[static_cast<size_t>(row)].second);
            EXPECT_FALSE(cell->checkImageView()->image());
        }
        // A published vote is disabled, so selectOption ignores the tap.
        Tap(0, 0);
        EXPECT_EQ(Selected(0), (std::vector<bool>{false, false, false}))
            << "taps on a published vote are ignored";

        // The footer under the question, in both languages.
        for (const auto& [language, text] :
             std::vector<std::pair<std::string, std::string>>{{"zh-Hans", "共（3人）参与，分数：5    "},
                                                              {"zh-Hans-CN", "共（3人）参与，分数：5    "},
                                                              {"en", "number of people:3, score:5    "}}) {
            // Only the first entry decides the language, so each case puts its tag ahead of "en".
            // The reload rebuilds the footers.
            os::UserDefaults::standard().setObject(nlohmann::json::array({language, "en"}), "AppleLanguages");
            view->voteTableView()->reloadData();
            view->voteTableView()->layoutIfNeeded();
            EXPECT_EQ(LabelTexts(*view->voteTableView(), "score"), std::vector<std::string>{text})
                << language;
        }
    });
}

// Pixels of one colour in row y of an image (channels within half a step).
int CountInRow(const os::Image& image, int y, int r, int g, int b) {
    int n = 0;
    for (int x = 0; x < image.pixelWidth(); ++x) {
        const os::Color c = image.pixelAt(x, y);
        if (std::abs(c.red * 255 - r) < 0.5 && std::abs(c.green * 255 - g) < 0.5 &&
            std::abs(c.blue * 255 - b) < 0.5)
            ++n;
    }
    return n;
}

TEST_F(QVPInvestigationViewTest, TheBarCoversTheShareOfItsWidthAndNobodyTakingPartGivesAnEmptyBar) {
    qvRunOnMain([&] {
        const double saved = os::Screen::main().scale();
        // At scale 1 one pixel is one point, so pixel counts compare directly with the bar width.
        // The previous scale is restored afterwards.
        os::Screen::main().setScale(1);
        struct Case {
            double share;
            const char* text;
        };
        for (const Case& c : {Case{1.0 / 3, "33%"}, Case{0.0, "0%"}}) {
            // The view at its own width: the bar is 40 points, at scale 1.
            auto window = std::make_shared<os::Window>(os::Rect(0, 0, 128, 12));
            auto bar = std::make_shared<PercentageView>(os::Rect(0, 0, 128, 12));
            bar->setPercentage(c.share);
            // With the label hidden, only the bar and its background are drawn in the sampled row.
            bar->textLabel()->setHidden(true);
            window->addSubview(bar);
            auto image = window->snapshot();
            ASSERT_TRUE(image);
            EXPECT_EQ(bar->textLabel()->text(), c.text);
            const double width = bar->imageView()->bounds().size.width;
            ASSERT_EQ(width, 40);
            // Row 6 is the middle of the 12-high bar. A third of 40 gives floor(13.3) = 13 red
            // pixels, with 1 pixel of slack for the stroke, and red plus grey covers the width.
            const int red = CountInRow(*image, 6, 201, 69, 63);
            const int grey = CountInRow(*image, 6, 224, 224, 224);
            EXPECT_NEAR(red, std::floor(width * c.share), 1) << c.text;
            EXPECT_NEAR(red + grey, width, 1) << c.text;
            if (c.share == 0) {
                // A zero share returns before drawing, so not even the stroke shows.
                EXPECT_EQ(red, 0) << "an empty bar";
            }
            if (c.share > 0) {
                EXPECT_TRUE(image->writePNG(ArtifactPath("vote_percentage_bar.png")));
            }
        }
        os::Screen::main().setScale(saved);

        // A published question nobody took part in: every share is 0.
        view->receiveVote(Inline("z1", "Empty", "publish",
                                 "<question id=\"q\" type=\"single\" total=\"0\"><subject>Q</subject>"
                                 "<item id=\"a\" total=\"0\">A</item><item id=\"b\">B</item></question>"));
        for (long row = 0; row < 2; ++row) {
            auto cell = Choice(0, row);
            ASSERT_TRUE(cell);
            EXPECT_EQ(cell->percentageView()->textLabel()->text(), "0%");
            EXPECT_EQ(cell->percentageView()->imageView()->percent(), 0.0f);
        }
    });
}

TEST_F(QVPInvestigationViewTest, SingleChoiceKeepsOnlyTheTappedOptionAndMultipleChoiceToggles) {
    qvRunOnMain([&] {
        view->receiveVote(Fixture("vote_multiple.xml"));
        struct Step {
            long section, row;
            std::vector<bool> multi, single;
        };
        // Section 0 is multiple choice and toggles. Section 1 is single choice and keeps only the
        // tapped option, so tapping its selected row again (the last step) changes nothing.
        const std::vector<Step> steps = {
            {0, 0, {true, false, false}, {false, false}}, {0, 2, {true, false, true}, {false, false}},
            {1, 0, {true, false, true}, {true, false}},   {1, 1, {true, false, true}, {false, true}},
            {0, 0, {false, false, true}, {false, true}},  {1, 1, {false, false, true}, {false, true}},
        };
        for (size_t i = 0; i < steps.size(); ++i) {
            Tap(steps[i].section, steps[i].row);
            EXPECT_EQ(Selected(0), steps[i].multi) << i;
            EXPECT_EQ(Selected(1), steps[i].single) << i;
        }
        EXPECT_TRUE(viewstest::SameImage(Choice(0, 2)->checkImageView()->image(),
                                         viewstest::ViewsImage("multi_checked@2x")));
        EXPECT_TRUE(viewstest::SameImage(Choice(1, 0)->checkImageView()->image(),
                                         viewstest::ViewsImage("single_unchecked@2x")));
        // Row 1 gets the mark "B".
        EXPECT_EQ(Choice(0, 1)->contentLabel()->text(), "B、Music");

        // Both questions have a selection by now, so the vote submits, and the disabled check
        // images appear after the reload.
        view->sendButton()->sendActions();
        ASSERT_EQ(manager->submittedVotes.size(), 1u);
        EXPECT_TRUE(viewstest::SameImage(Choice(0, 2)->checkImageView()->image(),
                                         viewstest::ViewsImage("multi_checked_disabled@2x")));
        Tap(0, 0);
        EXPECT_EQ(Selected(0), (std::vector<bool>{false, false, true})) << "read-only once submitted";
    });
}

TEST_F(QVPInvestigationViewTest, UnansweredQuestionsAndAFailedSubmissionShowTheirAlerts) {
    qvRunOnMain([&] {
        view->receiveVote(Fixture("vote_multiple.xml"));
        // Only the first question is answered, so this send shows the first unanswered alert.
        Tap(0, 1); // the second question stays unanswered
        view->sendButton()->sendActions();

        view->receiveVote(Fixture("vote_essay.xml"));
        // Row 1 is the vote from "vote_essay.xml". Its choice question is answered next, but the
        // essay question is still empty.
        view->voteThemeListView()->tableView()->selectRow({0, 1});
        ASSERT_EQ(view->currentInvestigation()->ID, "v3");
        Tap(0, 0);
        view->sendButton()->sendActions(); // the essay never edited
        auto essay = Essay(1);
        ASSERT_TRUE(essay);
        // The essay question is section 1, so its tag is 1 times 1000.
        EXPECT_EQ(essay->textView()->tag(), 1000);
        essay->textView()->becomeFirstResponder();
        EXPECT_TRUE(view->hasTapGesture()) << "a tap on the table ends editing";
        // Text of blanks alone is trimmed to empty, so the third send also shows the unanswered
        // alert.
        essay->textView()->insertText("  \n\u3000 ");
        EXPECT_EQ(view->currentInvestigation()->questions[1]->essayAnswer, "");
        view->sendButton()->sendActions(); // only blanks
        EXPECT_TRUE(manager->submittedVotes.empty());
        const std::string unanswered = "还有问题没有作答，无法提交！|知道了";
        EXPECT_EQ(Alerts(), (std::vector<std::string>{unanswered, unanswered, unanswered}));

        // The inserted text follows the earlier blanks, and trimming both ends leaves "More
        // examples".
        essay->textView()->insertText(" More examples \n");
        EXPECT_EQ(view->currentInvestigation()->questions[1]->essayAnswer, "More examples");
        view->voteTableViewTapHandler();
        EXPECT_FALSE(essay->textView()->isFirstResponder());
        EXPECT_FALSE(view->hasTapGesture());

        os::AlertPresenter::shared().clearPresented();
        // With the manager refusing, submit alerts and returns before recording anything, so the
        // button keeps its open title.
        manager->submitAccepted = false;
        view->sendButton()->sendActions();
        EXPECT_EQ(Alerts(), std::vector<std::string>{"提交失败，请重试！|知道了"});
        EXPECT_EQ(view->sendButton()->title(), "提交") << "nothing changed";
        manager->submitAccepted = true;
        view->sendButton()->sendActions();
        EXPECT_EQ(view->sendButton()->title(), "已提交");
        EXPECT_EQ(manager->submittedVotes.back().questions[1]->essayAnswer, "More examples");
        // After a successful submit the vote is disabled, so the rebuilt essay cell hides its
        // editor.
        EXPECT_TRUE(Essay(1)->textView()->isHidden()) << "a submitted essay is not editable";
    });
}

TEST_F(QVPInvestigationViewTest, AVoteWithoutAThemeKeepsThemeRowsAndVotesInStep) {
    qvRunOnMain([&] {
        const std::string question =
            "<question id=\"q\" type=\"single\"><subject>Q</subject><item id=\"a\">A</item></question>";
        // The first vote has no subject, and it still gets a row with an empty theme, so row 1
        // maps to "t2" and row 0 to "t1".
        view->receiveVote(Inline("t1", "", "question", question));
        view->receiveVote(Inline("t2", "Second", "question", question));
        EXPECT_EQ(view->investigationsThemesArray(), (std::vector<std::string>{"", "Second"}));
        EXPECT_EQ(view->voteThemeListView()->tableView()->numberOfRows(0), 2);
        view->voteThemeListView()->tableView()->selectRow({0, 1});
        EXPECT_EQ(view->currentInvestigation()->ID, "t2");
        EXPECT_EQ(view->voteThemeView()->chooseButton()->title(), "Second");
        view->voteThemeListView()->tableView()->selectRow({0, 0});
        EXPECT_EQ(view->currentInvestigation()->ID, "t1");
    });
}

TEST_F(QVPInvestigationViewTest, Snapshot) {
    qvRunOnMain([&] {
        auto window = std::make_shared<os::Window>(os::Rect(0, 0, 375, 600));
        window->setBackgroundColor(os::Color::white());
        window->addSubview(view);
        view->receiveVote(Fixture("vote_multiple.xml"));
        // The second batch adds a row but keeps the first vote current. The taps mark options 0
        // and 2 of its first question, and the button opens the theme list before the capture.
        view->receiveVote(Fixture("vote_single.xml"));
        Tap(0, 0);
        Tap(0, 2);
        view->voteThemeView()->chooseButton()->sendActions();
        EXPECT_TRUE(window->writePNG(ArtifactPath("qvp_investigation_view.png")));
    });
}

} // namespace qvp_investigation_view_test
