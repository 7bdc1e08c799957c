/*
 * Drives a QVAnnoView through its annoTouch calls, and once through a window's touch delivery,
 * recording everything it hands to annoCallback and didUndoRedo. The fixture plays the receiving
 * side: it numbers pen pieces that arrive without an id and keeps a snapshot of each pen piece as
 * sent, because later pieces change the same stroke object. The tests cover taps, coordinate
 * conversion, pen piece sequences, pointer marks, erasing by owner and role, the undo and redo
 * lists, and bulk removal.
 */
#include <gtest/gtest.h>

#include "kit/docview/qv_anno_view.h"
#include "os/log.h"
#include "os/view/window.h"
#include "testing/main_thread.h"

namespace qv_anno_view_test {

using os::Point;
using os::Rect;

// Each test starts from an 800 by 600 overlay in annotation mode, placed on document 3, page 4,
// for user 100, with an empty page and both mark layers set.
struct AnnoViewFixture : ::testing::Test {
    void SetUp() override {
        // Log output is dropped during the test, and the previous sink is put back in TearDown.
        m_oldSink = os::setLogSink([](const std::string&) {});
        view = std::make_shared<QVAnnoView>(Rect(0, 0, 800, 600));
        view->isAnnomationMode = true;
        view->docID = 3;
        view->pageID = 4;
        view->myUserID = 100;
        view->annoCallback = [this](const std::shared_ptr<QVAnnoBase>& a) {
            // The receiver numbers pieces that come without an id.
            if (a->annoID == 0 && a->type == 16)
                a->annoID = ++nextId;
            // Every callback is kept in order, so a test can index sent to check what each step
            // produced.
            sent.push_back(a);
            // The begin piece is the stroke itself, which grows later: note
            // what each piece said when it was sent.
            if (auto pen = std::dynamic_pointer_cast<QVAnnoFreePenEx>(a))
                penLog.push_back({pen->stepType, pen->points.front(), pen->annoID});
        };
        // Each undo or redo change is logged as an (undo, redo) pair of counts; one drawn shape
        // gives (1, 0).
        view->didUndoRedo = [this](int32_t u, int32_t r) { counts.emplace_back(u, r); };
        page = std::make_shared<QVDocPage>();
        view->currentPage = page;
        // The view holds the mark layers only weakly, so the fixture keeps them alive for the
        // whole test.
        arrow = os::Layer::layer();
        cross = os::Layer::layer();
        view->arrowImageLayer = arrow;
        view->crossImageLayer = cross;
    }
    void TearDown() override { os::setLogSink(m_oldSink); }

    // Begins at the first point, moves through every middle point and ends at the last; with two
    // points there is no move at all.
    void drag(const std::vector<Point>& points) {
        view->annoTouchBegin(points.front());
        for (size_t i = 1; i + 1 < points.size(); ++i)
            view->annoTouchMoved(points[i]);
        view->annoTouchEnded(points.back());
    }
    // The move to (20,20) only arms the touch, the move to (60,50) shapes the circle and the end
    // repeats that point; the result is null if the last callback was not a circle.
    std::shared_ptr<QVAnnoCircle> drawCircle() {
        view->docAnnoType = 5;
        drag({{10, 10}, {20, 20}, {60, 50}, {60, 50}});
        return std::dynamic_pointer_cast<QVAnnoCircle>(sent.back());
    }
    // Puts an annotation straight into the page's list with the given id and owner, the way a
    // parsed or received one would be there.
    template <class T> std::shared_ptr<T> stored(int64_t id, int64_t owner) {
        auto a = std::make_shared<T>();
        a->annoID = id;
        a->ownerID = owner;
        page->annosArray.push_back(a);
        return a;
    }

    std::shared_ptr<QVAnnoView> view;
    std::shared_ptr<QVDocPage> page;
    std::shared_ptr<os::Layer> arrow, cross;
    std::vector<std::shared_ptr<QVAnnoBase>> sent;
    struct PenSent {
        uint8_t step;
        Point first;
        int64_t id;
    };
    std::vector<PenSent> penLog;
    std::vector<std::pair<int, int>> counts;
    // Starting at 500 makes the first id the receiver hands out 501, the value the pen tests
    // expect.
    int64_t nextId = 500;
    os::LogSink m_oldSink;
};

// Shape and pen tools need movement before they produce anything. A tap with the pointer tool
// still sends one mark, and a tap with the eraser over a rectangle owned by user 100 sends one
// cleaner.
TEST_F(AnnoViewFixture, TapWithoutMovementMakesNothingButEraseAndPointer) {
    for (int64_t tool : {5, 6, 7, 8, 16, 25}) {
        view->docAnnoType = tool;
        view->annoTouchBegin({50, 50});
        view->annoTouchEnded({50, 50});
        EXPECT_TRUE(sent.empty()) << tool;
        EXPECT_FALSE(view->previewLayer()) << tool;
    }
    EXPECT_TRUE(view->myAnnosArray.empty());
    view->docAnnoType = 9;
    view->annoTouchBegin({50, 50});
    view->annoTouchEnded({50, 50});
    EXPECT_EQ(sent.size(), 1u);
    auto rect = stored<QVAnnoRect>(9, 100);
    rect->rect = Rect(0, 0, 40, 40);
    view->docAnnoType = 3;
    view->annoTouchBegin({20, 20});
    view->annoTouchEnded({20, 20});
    EXPECT_EQ(sent.size(), 2u);
}

// (30 - 10) / 2 = 10 and (100 - 20) / 4 = 20: the view point minus the offset, divided by the
// scale. A zero scale is refused and the old one stays.
TEST_F(AnnoViewFixture, PagePointsAndScales) {
    view->offX = 10;
    view->offY = 20;
    view->setScaleX(2);
    view->setScaleY(4);
    EXPECT_EQ(view->_convertAnnoPoint({30, 100}), (Point{10, 20}));
    view->setScaleY(0);
    EXPECT_EQ(view->scaleY(), 4);

    // With both scales at 2, the preview stays in view coordinates (x 100 to 200, y 100 to 300),
    // while the sent rectangle is in page coordinates with every edge halved.
    view->offX = view->offY = 0;
    view->setScaleY(2);
    view->docAnnoType = 6;
    view->annoTouchBegin({200, 100});
    view->annoTouchMoved({150, 200}); // arms
    EXPECT_FALSE(view->previewLayer());
    view->annoTouchMoved({100, 300});
    ASSERT_TRUE(view->previewLayer());
    EXPECT_EQ(view->previewLayer()->path()->bounds(), Rect(100, 100, 100, 200));
    view->annoTouchEnded({100, 300});
    ASSERT_EQ(sent.size(), 1u);
    auto& rect = dynamic_cast<QVAnnoRect&>(*sent[0]);
    EXPECT_EQ(rect.rect, Rect(50, 50, 50, 100));
    EXPECT_EQ(rect.type, 6);
    EXPECT_EQ(rect.ownerID, 100);
    EXPECT_EQ(rect.docID, 3u);
    EXPECT_EQ(rect.pageID, 4u);
    EXPECT_FALSE(view->previewLayer());
    // Ending the touch leaves no layer behind on the overlay.
    EXPECT_TRUE(view->layer().sublayers().empty());

    // Touch points that are not finite produce nothing.
    view->annoTouchBegin({NAN, 1});
    view->annoTouchEnded({INFINITY, 1});
    EXPECT_EQ(sent.size(), 1u);
}

// The move to B only arms the stroke, and B never becomes a point. Each later move sends an add
// piece holding just its new point, and the end piece holds E. All four pieces carry the id 501
// that the receiver gave the begin piece, and the undo record holds the whole stroke.
TEST_F(AnnoViewFixture, PenSequenceSendsBeginAddAndEndPieces) {
    const Point A{10, 10}, B{20, 10}, C{30, 10}, D{40, 10}, E{50, 10};
    view->docAnnoType = 16;
    view->annoTouchBegin(A);
    view->annoTouchMoved(B);
    EXPECT_TRUE(sent.empty());
    view->annoTouchMoved(C);
    view->annoTouchMoved(D);
    view->annoTouchEnded(E);
    struct Want {
        uint8_t step;
        Point p;
    } want[] = {{1, A}, {2, C}, {2, D}, {3, E}};
    ASSERT_EQ(penLog.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(penLog[i].step, want[i].step) << i;
        EXPECT_EQ(penLog[i].first, want[i].p) << i;
        EXPECT_EQ(penLog[i].id, 501) << i;
    }
    ASSERT_EQ(view->myAnnosArray.size(), 1u);
    auto& stroke = dynamic_cast<QVAnnoFreePenEx&>(*view->myAnnosArray[0].anno);
    EXPECT_EQ(stroke.points, (std::vector<Point>{A, C, D, E}));
    EXPECT_EQ(stroke.stepType, 3);
}

// Begin, one arming move, then end: nothing is sent or recorded, so undo has nothing to send
// either.
TEST_F(AnnoViewFixture, PenEndingRightAfterArmingSendsAndRecordsNothing) {
    view->docAnnoType = 16;
    view->annoTouchBegin({1, 1});
    view->annoTouchMoved({2, 2});
    view->annoTouchEnded({3, 3});
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(view->myAnnosArray.empty());
    view->undo();
    EXPECT_TRUE(sent.empty());
}

// With pointExType 0 the cross layer is the mark. It is attached at begin with the frame checked
// below; after the three moves and the end, three marks have gone out, the last one at the final
// point, and the mark has been detached.
TEST_F(AnnoViewFixture, PointerDragSendsAMarkPerMoveAndRemovesItAtTheEnd) {
    view->docAnnoType = 9;
    view->pointExType = 0;
    view->annoTouchBegin({50, 50});
    EXPECT_EQ(cross->superlayer(), view->layerPtr());
    EXPECT_EQ(cross->frame(), Rect(45, 45, 20, 20));
    view->annoTouchMoved({60, 50});
    view->annoTouchMoved({70, 50});
    view->annoTouchMoved({80, 50});
    view->annoTouchEnded({80, 50});
    EXPECT_EQ(sent.size(), 3u);
    EXPECT_FALSE(cross->superlayer());
    EXPECT_EQ(dynamic_cast<QVAnnoPointEx&>(*sent.back()).point, (Point{80, 50}));
}

// Three identical rectangles lie under the touch: one of user 100, one of user 200 and one with
// owner 0. Without the teacher role only the user's own shape can be hit; with it the test expects
// id 3, the last one stored. Neither the unset user id nor user 0 makes an owner-0 shape one's
// own. The cleaner's own id and its removed id both equal the hit id.
TEST_F(AnnoViewFixture, EraserAsTeacherAndNot) {
    auto mine = stored<QVAnnoRect>(1, 100);
    mine->rect = Rect(0, 0, 40, 40);
    auto theirs = stored<QVAnnoRect>(2, 200);
    theirs->rect = Rect(0, 0, 40, 40);
    auto parsed = stored<QVAnnoRect>(3, 0); // what the parser leaves
    parsed->rect = Rect(0, 0, 40, 40);
    view->docAnnoType = 3;
    struct Case {
        bool teacher;
        int64_t user;
        int64_t hit; // 0: none
    } cases[] = {{false, 100, 1}, {true, 100, 3}, {false, QVAnnoView::kNoUserID, 0}, {false, 0, 0}};
    for (const auto& c : cases) {
        sent.clear();
        view->isTeacherRole = c.teacher;
        view->myUserID = c.user;
        view->annoTouchBegin({20, 20});
        view->annoTouchEnded({20, 20});
        if (c.hit == 0) {
            EXPECT_TRUE(sent.empty()) << c.user;
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        auto& cleaner = dynamic_cast<QVAnnoCleaner&>(*sent[0]);
        EXPECT_EQ(cleaner.removedAnnoID, c.hit);
        EXPECT_EQ(cleaner.annoID, c.hit);
    }
    EXPECT_EQ(QVAnnoView(Rect()).myUserID, QVAnnoView::kNoUserID);
}

// Drawing, undo and redo report (1,0), (0,1) and (1,0). Undo sends a cleaner for the circle, and
// redo sends the very same circle object again.
TEST_F(AnnoViewFixture, UndoRedoCountsAndRedoRules) {
    auto circle = drawCircle();
    ASSERT_TRUE(circle);
    view->undo();
    view->redo();
    EXPECT_EQ(counts, (std::vector<std::pair<int, int>>{{1, 0}, {0, 1}, {1, 0}}));
    EXPECT_EQ(dynamic_cast<QVAnnoCleaner&>(*sent[1]).removedAnnoID, circle->annoID);
    EXPECT_EQ(sent[2], circle);

    // Erasing keeps the redo list; a new shape empties it.
    view->undo();
    // Erasing already takes place at touch begin and, unlike drawing, leaves the redo list as it
    // was.
    auto rect = stored<QVAnnoRect>(7, 100);
    rect->rect = Rect(0, 0, 40, 40);
    view->docAnnoType = 3;
    view->annoTouchBegin({20, 20});
    EXPECT_EQ(view->canceledAnnosArray.size(), 1u);
    // Undo of the erase sends the very same rectangle.
    view->undo();
    EXPECT_EQ(sent.back(), rect);
    drawCircle();
    EXPECT_TRUE(view->canceledAnnosArray.empty());
}

// The stored stroke had id 42. Undoing its erase sends it again as begin, add and end pieces. The
// begin piece goes out without an id, the receiver numbers it 501, and that number reaches every
// piece and the stroke object itself. Document and page come from the stroke, not from the
// overlay's 3 and 4.
TEST_F(AnnoViewFixture, ErasedStrokeUndoesAsOneJoinedStrokeOnItsPage) {
    auto stroke = stored<QVAnnoFreePenEx>(42, 100);
    stroke->type = 16;
    stroke->docID = 8;
    stroke->pageID = 9;
    stroke->points = {{0, 0}, {10, 0}, {20, 0}};
    view->docAnnoType = 3;
    view->annoTouchBegin({10, 0});
    sent.clear();
    view->undo();
    ASSERT_EQ(sent.size(), 3u);
    const uint8_t steps[] = {1, 2, 3};
    for (size_t i = 0; i < 3; ++i) {
        auto& piece = dynamic_cast<QVAnnoFreePenEx&>(*sent[i]);
        EXPECT_EQ(piece.stepType, steps[i]);
        EXPECT_EQ(piece.annoID, 501) << "every piece carries the id the first one got";
        EXPECT_EQ(piece.docID, 8u);
        EXPECT_EQ(piece.pageID, 9u);
    }
    EXPECT_EQ(stroke->annoID, 501);

    // One point: a begin piece only, for undo, redo and re-send alike.
    auto dot = std::make_shared<QVAnnoFreePenEx>();
    dot->type = 16;
    dot->points = {{1, 1}};
    sent.clear();
    view->reSendAnno(dot);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(dynamic_cast<QVAnnoFreePenEx&>(*sent[0]).stepType, 1);
    view->annoCallback = nullptr;
    view->reSendAnno(dot); // without a callback: nothing, no crash
    view->undo();
    EXPECT_EQ(view->canceledAnnosArray.size(), 1u); // steps still move
}

// Annotations are removed one by one only when the current user owns them, and owner 0 never
// matches, not even for user 0. Removing everything sends one cleaner with removed id 0. Neither
// kind of removal leaves an undo record.
TEST_F(AnnoViewFixture, RemovingMyAnnotationsSkipsUnownedOnes) {
    stored<QVAnnoRect>(1, 100);
    stored<QVAnnoRect>(2, 0);
    stored<QVAnnoRect>(3, 200);
    view->removeAllMyAnnosOnCurrentPage();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(dynamic_cast<QVAnnoCleaner&>(*sent[0]).removedAnnoID, 1);
    view->myUserID = 0;
    view->removeAllMyAnnosOnCurrentPage();
    EXPECT_EQ(sent.size(), 1u);
    view->removeAllAnnosOnCurrentPage();
    EXPECT_EQ(dynamic_cast<QVAnnoCleaner&>(*sent.back()).removedAnnoID, 0);
    EXPECT_TRUE(view->myAnnosArray.empty());
}

// Window touches are sent on the main thread. The same drag gives a rectangle from (10,10) to
// (50,40) in annotation mode and nothing outside it, and the overlay is taken out of the window
// before the window goes away.
TEST_F(AnnoViewFixture, WindowTouchesReachTheOverlayOnlyInAnnotationMode) {
    qvRunOnMain([this] {
        auto window = std::make_shared<os::Window>(Rect(0, 0, 800, 600));
        window->addSubview(view);
        view->docAnnoType = 6;
        window->sendTouches(os::TouchPhase::Began, {{10, 10}});
        window->sendTouches(os::TouchPhase::Moved, {{20, 20}});
        window->sendTouches(os::TouchPhase::Moved, {{50, 40}});
        window->sendTouches(os::TouchPhase::Ended, {{50, 40}});
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(dynamic_cast<QVAnnoRect&>(*sent[0]).rect, Rect(10, 10, 40, 30));
        view->isAnnomationMode = false;
        window->sendTouches(os::TouchPhase::Began, {{10, 10}});
        window->sendTouches(os::TouchPhase::Moved, {{20, 20}});
        window->sendTouches(os::TouchPhase::Moved, {{50, 40}});
        window->sendTouches(os::TouchPhase::Ended, {{50, 40}});
        EXPECT_EQ(sent.size(), 1u);
        view->removeFromSuperview();
    });
}

} // namespace qv_anno_view_test
