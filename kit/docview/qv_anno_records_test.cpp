/*
 * Tests for the annotation records and their drawing and hit testing. The first test checks
 * default field values and the rule that equality is by id alone. The QVAnnoDrawing fixture sets
 * the main screen scale to 1 for each test and restores it afterwards. Its tests read shape paths
 * back as flat point lists to check shape layers, the arrow head, incremental pen strokes and
 * their redraw, the complete pen stroke's animation and a text layer. The last test runs one hit
 * point per case against each annotation kind.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "kit/docview/qv_anno.h"
#include "kit/docview/qv_doc_records.h"
#include "os/log.h"
#include "os/view/screen.h"
#include "testing/main_thread.h"

namespace qv_anno_records_test {

using os::Point;
using os::Rect;

// Only QVAnnoCircle sets its type in its constructor; every other kind starts at 0. Every id
// starts at 0, so every record equals the first one.
TEST(QVAnnoRecords, InitialValuesAndEquality) {
    struct Case {
        std::shared_ptr<QVAnnoBase> anno;
        int64_t type;
    } cases[] = {
        {std::make_shared<QVAnnoCircle>(), 5},    {std::make_shared<QVAnnoRect>(), 0},
        {std::make_shared<QVAnnoLineEx>(), 0},    {std::make_shared<QVAnnoPointEx>(), 0},
        {std::make_shared<QVAnnoText>(), 0},      {std::make_shared<QVAnnoPicture>(), 0},
        {std::make_shared<QVAnnoCleaner>(), 0},   {std::make_shared<QVAnnoFreePen>(), 0},
        {std::make_shared<QVAnnoFreePenEx>(), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.anno->type, c.type) << c.anno->className();
        EXPECT_EQ(c.anno->annoID, 0);
        EXPECT_TRUE(c.anno->isEqual(*cases[0].anno)) << "ids 0 and 0 are the same annotation";
    }
    EXPECT_EQ(QVAnnoCleaner().removedAnnoID, -1);
    QVAnnoFreePenEx ex;
    EXPECT_TRUE(ex.points.empty());
    EXPECT_EQ(ex.position, 0);
    EXPECT_EQ(ex.stepType, 0);

    auto cleaner = std::make_shared<QVAnnoCleaner>();
    auto pen = std::make_shared<QVAnnoFreePen>();
    // Equality ignores the class: a cleaner and a pen with the same id are the same annotation.
    cleaner->annoID = pen->annoID = 77;
    std::vector<std::shared_ptr<QVAnnoBase>> list{pen};
    EXPECT_TRUE(cleaner->isEqual(*pen));
    EXPECT_TRUE(QVAnnoListContains(list, *cleaner));
    cleaner->annoID = 78;
    EXPECT_FALSE(QVAnnoListContains(list, *cleaner));

    QVDocPage page;
    EXPECT_TRUE(page.annosArray.empty());
    page.pageWidth = 40000; // no 16-bit wrap
    EXPECT_EQ(page.pageWidth, 40000);
    EXPECT_TRUE(QVDocument().pages.empty());
    // The FreePenEx description contains its class name in brackets.
    EXPECT_NE(ex.description().find("[QVAnnoFreePenEx]"), std::string::npos);
}

// Drawing runs with a native scale of 1 so line widths read as given.
struct QVAnnoDrawing : ::testing::Test {
    void SetUp() override {
        m_oldScale = os::Screen::main().scale();
        os::Screen::main().setScale(1.0);
    }
    void TearDown() override { os::Screen::main().setScale(m_oldScale); }
    double m_oldScale = 2.0;
};

// Flattens a shape layer's path into one point per move or line, and control point then end point
// per quadratic curve; other ops are skipped. A layer with no shape or no path gives an empty
// list.
std::vector<Point> annoPathPoints(const os::Layer& layer) {
    std::vector<Point> out;
    auto* shape = dynamic_cast<const os::ShapeLayer*>(&layer);
    if (!shape || !shape->path())
        return out;
    for (const auto& e : shape->path()->elements()) {
        switch (e.op) {
        case os::Path::Op::Move:
        case os::Path::Op::Line:
            out.push_back(e.p[0]);
            break;
        case os::Path::Op::Quad:
            out.push_back(e.p[0]);
            out.push_back(e.p[1]);
            break;
        default:
            break;
        }
    }
    return out;
}

TEST_F(QVAnnoDrawing, ShapesLinesAndArrowHeads) {
    QVAnnoCircle circle;
    circle.rect = Rect(10, 10, 100, 60);
    circle.lineSize = 4;
    QVAnnoData data;
    data.scaleX = 2;
    data.scaleY = 3;
    auto layer = std::dynamic_pointer_cast<os::ShapeLayer>(circle.annoLayerWithAnnoData(data));
    ASSERT_TRUE(layer);
    // Rect(10, 10, 100, 60) at scales 2 and 3.
    EXPECT_EQ(layer->path()->bounds(), Rect(20, 30, 200, 180));
    // The width stays 4 because the native scale is 1.
    EXPECT_EQ(layer->lineWidth(), 4);
    EXPECT_EQ(layer->lineCap(), os::LineCap::Round);
    data.layer = layer;
    // A second call with the layer in the context adds nothing.
    EXPECT_FALSE(circle.annoLayerWithAnnoData(data));

    QVAnnoLineEx line;
    line.endPoint = {100, 0};
    line.lineType = 2;
    QVAnnoData unit;
    auto lineLayer = line.annoLayerWithAnnoData(unit);
    ASSERT_TRUE(lineLayer);
    auto pts = annoPathPoints(*lineLayer);
    // start, line to tip, W1, tip, W2, tip
    ASSERT_EQ(pts.size(), 6u);
    // Only the size of the barb's y offset is checked, and the second barb must mirror the first.
    EXPECT_EQ(pts[1], (Point{100, 0}));
    EXPECT_NEAR(pts[2].x, 96, 1e-4);
    EXPECT_NEAR(std::fabs(pts[2].y), 4, 1e-4);
    EXPECT_NEAR(pts[4].x, 96, 1e-4);
    EXPECT_NEAR(pts[4].y, -pts[2].y, 1e-4);
    EXPECT_EQ(pts[3], (Point{100, 0}));
    EXPECT_EQ(pts[5], (Point{100, 0}));
    line.lineType = 1;
    auto dashed = std::dynamic_pointer_cast<os::ShapeLayer>(line.annoLayerWithAnnoData(unit));
    EXPECT_EQ(dashed->lineDashPattern(), (std::vector<double>{6, 10}));

    // A pointer moves the marker layer it is given.
    QVAnnoPointEx pointer;
    pointer.point = {10, 20};
    QVAnnoData markData;
    markData.scaleX = 2;
    markData.scaleY = 2;
    markData.layer = os::Layer::layer();
    EXPECT_FALSE(pointer.annoLayerWithAnnoData(markData));
    // 10 * 2 - 5 and 20 * 2 - 5; the size stays 20 by 20.
    EXPECT_EQ(markData.layer->frame(), Rect(15, 35, 20, 20));
}

// A begin with A, then single-point steps add B, add C and end D, each given the first layer. Each
// call must return null, and the finished path must be the midpoint curve through all four points.
TEST_F(QVAnnoDrawing, IncrementalStrokeDrawsOnlyNewPointsAndRedrawsFromScratch) {
    const Point A{0, 0}, B{10, 0}, C{20, 10}, D{30, 10};
    auto stroke = std::make_shared<QVAnnoFreePenEx>();
    stroke->type = 16;
    stroke->lineSize = 2;
    stroke->points = {A};
    stroke->stepType = 1;
    QVAnnoData data;
    data.otherLayer = os::Layer::layer();
    auto layer = stroke->annoLayerWithAnnoData(data);
    ASSERT_TRUE(layer);
    for (const auto& [p, step] : std::vector<std::pair<Point, uint8_t>>{{B, 2}, {C, 2}, {D, 3}}) {
        stroke->points.push_back(p);
        stroke->stepType = step;
        QVAnnoData next;
        next.layer = layer;
        next.otherLayer = data.otherLayer;
        EXPECT_FALSE(stroke->annoLayerWithAnnoData(next));
    }
    auto mid = QVAnnoFreePenEx::midPoint;
    // The move to A, then control and end of each curve: (A, mid(A, B)), (B, mid(B, C)), (C, D).
    std::vector<Point> want{A, A, mid(A, B), B, mid(B, C), C, D};
    EXPECT_EQ(annoPathPoints(*layer), want);
    // Position equals the point count after the end step.
    EXPECT_EQ(stroke->position, 4);
    // The pen-tip layer sits at the last point, D (30, 10), at scale 1.
    EXPECT_EQ(data.otherLayer->frame(), Rect(30, 10, 16, 20));

    // Without a layer the stored stroke is drawn again from its first point.
    QVAnnoData fresh;
    auto redrawn = stroke->annoLayerWithAnnoData(fresh);
    ASSERT_TRUE(redrawn);
    EXPECT_NE(redrawn, layer);
    EXPECT_EQ(annoPathPoints(*redrawn), want);
    // The redraw uses the stored step 3, so the last point ends the curve as before.
    EXPECT_EQ(stroke->position, 4);

    // An add piece whose begin was never drawn starts its own layer.
    QVAnnoFreePenEx orphan;
    orphan.points = {B, C};
    orphan.stepType = 2;
    QVAnnoData none;
    auto own = orphan.annoLayerWithAnnoData(none);
    ASSERT_TRUE(own);
    EXPECT_EQ(annoPathPoints(*own).front(), B);

    std::vector<std::string> lines;
    // Captures log lines to check that an unknown step logs exactly one error and returns no
    // layer.
    auto old = os::setLogSink([&](const std::string& l) { lines.push_back(l); });
    orphan.stepType = 7;
    EXPECT_FALSE(orphan.annoLayerWithAnnoData(none));
    os::setLogSink(old);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("QVAnnoFreePenEx::annoLayerWithAnnoData docview annoFreePenEx stepType error"),
              std::string::npos);
}

// A whole FreePen stroke drawn into a new layer must carry the strokeEnd animation of 0.3 s and
// half opacity for a highlight. It must leave its path member empty, and a later call into the
// same layer returns null.
TEST_F(QVAnnoDrawing, CompleteStrokeRecordsItsStrokeEndAnimation) {
    QVAnnoFreePen pen;
    pen.points = {{0, 0}, {10, 10}};
    pen.isHighlight = true;
    QVAnnoData data;
    auto layer = pen.annoLayerWithAnnoData(data);
    ASSERT_TRUE(layer);
    const os::Animation* animation = layer->animationForKey("strokeEnd");
    ASSERT_TRUE(animation);
    EXPECT_EQ(animation->keyPath, "strokeEnd");
    EXPECT_DOUBLE_EQ(animation->duration, 0.3);
    EXPECT_FLOAT_EQ(layer->opacity(), 0.5f);
    EXPECT_FALSE(pen.path);
    data.layer = layer;
    EXPECT_FALSE(pen.annoLayerWithAnnoData(data)); // drawn again into its layer
}

TEST_F(QVAnnoDrawing, TextLayersLineByLine) {
    // Text drawing runs on the main thread.
    qvRunOnMain([] {
        QVAnnoText text;
        text.fontSize = 20;
        text.text = "abcd\nabcdefghij\nabcdefg";
        text.point = {3, 4};
        text.textColor = os::Color::black();
        QVAnnoData data;
        auto layer = text.annoLayerWithAnnoData(data);
        ASSERT_TRUE(layer);
        // Three lines at font size 20 and scale 1 are expected to be 60 high.
        EXPECT_EQ(layer->frame().size.height, 60);
        EXPECT_GT(layer->frame().size.width, 40);
        EXPECT_EQ(layer->frame().origin, (Point{3, 4}));
        ASSERT_TRUE(layer->contents());
        // Empty text and text of only line feeds must give no layer.
        for (const char* empty : {"", "\n\n"}) {
            QVAnnoText none;
            none.fontSize = 20;
            none.text = empty;
            QVAnnoData d;
            EXPECT_FALSE(none.annoLayerWithAnnoData(d)) << "'" << empty << "'";
        }
    });
}

// The cases expect a band around rect edges: 25 off hits, 35 off either side misses. A 50-unit
// rect hits at its centre. A circle hits on its edge but not at its centre, and a line hits 10
// away but not 45 away. A pen hits near a sample but not between two samples 100 apart, and a
// pointer hits within about 1. A picture hits at its corner but not at its right edge, and a
// cleaner never hits.
TEST(QVAnnoHitTest, EveryKindAgainstItsEdgeCases) {
    auto rect = std::make_shared<QVAnnoRect>();
    rect->rect = Rect(100, 100, 200, 200);
    auto small = std::make_shared<QVAnnoRect>();
    small->rect = Rect(0, 0, 50, 50);
    auto circle = std::make_shared<QVAnnoCircle>();
    circle->rect = Rect(0, 0, 200, 200); // radius 100 around (100, 100)
    auto vertical = std::make_shared<QVAnnoLineEx>();
    vertical->startPoint = {50, 0};
    vertical->endPoint = {50, 200};
    auto pen = std::make_shared<QVAnnoFreePen>();
    pen->points = {{0, 0}, {100, 0}};
    auto pointer = std::make_shared<QVAnnoPointEx>();
    pointer->point = {10, 10};
    auto picture = std::make_shared<QVAnnoPicture>();
    picture->rect = Rect(0, 0, 10, 10);
    auto cleaner = std::make_shared<QVAnnoCleaner>();
    struct Case {
        std::shared_ptr<QVAnnoBase> anno;
        Point p;
        bool hit;
    } cases[] = {
        {rect, {75, 200}, true},   // 25 outside the left edge
        {rect, {65, 200}, false},  // 35 outside
        {rect, {135, 200}, false}, // 35 inside
        {small, {25, 25}, true},   // no inner part
        {circle, {100, 100}, false},  {circle, {200, 100}, true}, {vertical, {60, 100}, true},
        {vertical, {95, 100}, false}, {pen, {50, 0}, false},      {pen, {115, 15}, true},
        {pointer, {11, 11}, true},    {pointer, {13, 10}, false}, {picture, {0, 0}, true},
        {picture, {10, 5}, false},    {cleaner, {0, 0}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.anno->annoContainsPoint(c.p) != nullptr, c.hit)
            << c.anno->className() << " at " << c.p.x << "," << c.p.y;
}

} // namespace qv_anno_records_test
