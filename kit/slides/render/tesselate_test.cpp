/*
 * Tests the tesselator through its public begin, path, segment and end calls, and the mesh code by
 * driving shape_tri_stripper and shape_mesh_set members directly. An accepter sums trapezoid area
 * per fill style, tracks the bounds of all trapezoids and copies each line strip. That lets fill
 * coverage, stroke output, curve flattening and recovery from bad input be checked against
 * hand-computed numbers. The mesh tests check how strips join on flush, how stacked trapezoids
 * extend one strip, and that out-of-range styles are dropped.
 */
#include "kit/slides/render/tesselate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "kit/slides/render/shape_mesh.h"

namespace tesselate_test {

// Sums trapezoid areas per style and keeps the line strips.
class AreaAccepter : public trapezoid_accepter {
public:
    // Area is the mean of the top and bottom widths times the height: a slab 100 wide at both ends
    // and 50 tall gives 0.5 * (100 + 100) * 50 = 5000. The areas vector grows to style + 1, so
    // each fill style keeps its own running sum.
    void accept_trapezoid(int style, const trapezoid& tr) override {
        const double area = 0.5 * ((tr.m_rx0 - tr.m_lx0) + (tr.m_rx1 - tr.m_lx1)) * (tr.m_y1 - tr.m_y0);
        if (style >= static_cast<int>(areas.size())) {
            areas.resize(static_cast<size_t>(style) + 1);
        }
        areas[static_cast<size_t>(style)] += area;
        ++trapezoids;
        // Left edges feed x_min and right edges feed x_max, since a trapezoid never reaches past
        // its own sides.
        x_min = std::min({x_min, tr.m_lx0, tr.m_lx1});
        x_max = std::max({x_max, tr.m_rx0, tr.m_rx1});
        y_min = std::min(y_min, tr.m_y0);
        y_max = std::max(y_max, tr.m_y1);
    }
    void accept_line_strip(int style, const swf_point coords[], int count) override {
        // The points are copied because the tesselator's array is valid only during this call.
        strips.push_back({style, std::vector<swf_point>(coords, coords + count)});
    }

    std::vector<double> areas;
    int trapezoids = 0;
    // The bounds start inverted, so the first trapezoid sets all four.
    float x_min = 1e9f, x_max = -1e9f, y_min = 1e9f, y_max = -1e9f;
    struct Strip {
        int style;
        std::vector<swf_point> points;
    };
    std::vector<Strip> strips;
};

// A closed polygon as straight edges (control point on the anchor).
void TessPolygon(const std::vector<swf_point>& pts, int left, int right, int line) {
    // Each edge goes through the curve path with its control point on its end anchor, so curve
    // flattening is exercised on curves that are really straight lines.
    tesselate_begin_path(left, right, line, pts[0].m_x, pts[0].m_y);
    for (size_t i = 1; i < pts.size(); ++i) {
        tesselate_add_curve_segment(pts[i].m_x, pts[i].m_y, pts[i].m_x, pts[i].m_y);
    }
    tesselate_end_path();
}

const std::vector<swf_point> kTessSquare = {{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0}};

TEST(Tesselate, UnitSquareCoversItsAreaThroughBothStyleRules) {
    struct RuleCase {
        int left, right;
    };
    // Fill on the left with nothing on the right, then the mirror case: whichever side is inside
    // for this winding, the fill must cover the full 100 x 100 = 10000.
    for (const RuleCase& c : {RuleCase{0, -1}, RuleCase{-1, 0}}) {
        AreaAccepter acc;
        tesselate_begin_shape(&acc, 1.0f);
        // Line style -1, so no stroke strip may come out.
        TessPolygon(kTessSquare, c.left, c.right, -1);
        tesselate_end_shape();
        ASSERT_EQ(acc.areas.size(), 1u) << c.left;
        EXPECT_NEAR(acc.areas[0], 10000.0, 1e-3) << c.left;
        EXPECT_EQ(acc.x_min, 0);
        EXPECT_EQ(acc.x_max, 100);
        EXPECT_EQ(acc.y_min, 0);
        EXPECT_EQ(acc.y_max, 100);
        EXPECT_GE(acc.trapezoids, 8); // one per slab of the cut vertical edges
        EXPECT_TRUE(acc.strips.empty());
    }
}

TEST(Tesselate, LineOnlyPathsAndFlatCurves) {
    AreaAccepter acc;
    tesselate_begin_shape(&acc, 1.0f);
    // Both fills are -1 and the line style is 2, so the path yields only a stroke and no
    // trapezoids.
    TessPolygon(kTessSquare, -1, -1, 2);
    tesselate_end_shape();
    EXPECT_EQ(acc.trapezoids, 0);
    ASSERT_EQ(acc.strips.size(), 1u);
    EXPECT_EQ(acc.strips[0].style, 2);
    // Every flattened point lies on the square, starting and ending at (0, 0).
    const std::vector<swf_point>& pts = acc.strips[0].points;
    // More points than the five given corners must come out, while each point must still lie on
    // one of the square's four sides.
    ASSERT_GT(pts.size(), 5u);
    EXPECT_EQ(pts.front(), swf_point(0, 0));
    EXPECT_EQ(pts.back(), swf_point(0, 0));
    for (const swf_point& p : pts) {
        EXPECT_TRUE(p.m_x == 0 || p.m_x == 100 || p.m_y == 0 || p.m_y == 100) << p.m_x << "," << p.m_y;
    }

    // A curve whose bulge is below the tolerance is one segment.
    AreaAccepter flat;
    tesselate_begin_shape(&flat, 10.0f);
    tesselate_begin_path(-1, -1, 0, 0, 0);
    // The curve's midpoint is 0.25*(0,0) + 0.5*(50,5) + 0.25*(100,0) = (50, 2.5). That is only 2.5
    // off the chord, under the tolerance of 10, so flattening emits just the two end points.
    tesselate_add_curve_segment(50, 5, 100, 0);
    tesselate_end_path();
    tesselate_end_shape();
    ASSERT_EQ(flat.strips.size(), 1u);
    EXPECT_EQ(flat.strips[0].points.size(), 2u);
    EXPECT_EQ(flat.strips[0].points[1].m_x, 100);
}

TEST(Tesselate, BrokenTolerancesAreRaisedNotFatal) {
    // Zero, negative and NaN tolerances are each raised to kMinCurveErrorTolerance, so the 4 x 4
    // square must still fill exactly 16.
    for (float tolerance : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
        AreaAccepter acc;
        tesselate_begin_shape(&acc, tolerance);
        TessPolygon({{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}}, 0, -1, -1);
        tesselate_end_shape();
        ASSERT_EQ(acc.areas.size(), 1u);
        EXPECT_NEAR(acc.areas[0], 16.0, 1e-3);
    }
    // A shape begun while another was in progress drops the leftovers.
    AreaAccepter first, second;
    tesselate_begin_shape(&first, 1.0f);
    TessPolygon(kTessSquare, 0, -1, -1);
    // The second begin_shape comes before the first shape ended, so the square's edges are dropped
    // and neither accepter gets a trapezoid.
    tesselate_begin_shape(&second, 1.0f);
    tesselate_end_shape();
    EXPECT_EQ(first.trapezoids, 0);
    EXPECT_EQ(second.trapezoids, 0);
}

TEST(ShapeMesh, StripperJoinsAndFlushMerges) {
    const swf_point A(0, 0), B(1, 0), C(0, 1), D(1, 1), E(0, 2), F(1, 2), G(0, 3);
    struct FlushCase {
        std::vector<swf_point> second;
        std::vector<swf_point> merged;
    };
    // If the second strip starts with the first strip's last two points C, D, it joins without
    // repeats. If it starts D, C, C is kept after D. If it shares nothing, the join repeats D and
    // E between the two strips.
    const FlushCase cases[] = {
        {{C, D, E, F}, {A, B, C, D, E, F}},
        {{D, C, E, F}, {A, B, C, D, C, E, F}},
        {{E, F, G}, {A, B, C, D, D, E, E, F, G}},
    };
    for (const FlushCase& c : cases) {
        shape_tri_stripper stripper;
        stripper.m_strips = {{A, B, C, D}, c.second};
        shape_mesh_set set;
        // Flushing under style 1 must put the merged strip in mesh 1 and leave mesh 0 empty.
        stripper.flush(&set, 1);
        ASSERT_EQ(set.m_meshes.size(), 2u);
        EXPECT_TRUE(set.m_meshes[0].m_triangle_strip.empty());
        std::vector<float> expected;
        for (const swf_point& p : c.merged) {
            expected.push_back(p.m_x);
            expected.push_back(p.m_y);
        }
        EXPECT_EQ(set.m_meshes[1].m_triangle_strip, expected);
    }

    shape_tri_stripper stripper;
    // The apex trapezoid gives 4 points. The next two share their tops with the strip's last two
    // points and add 2 each, so the first strip has 8. The fourth lies elsewhere and opens a
    // second strip, yet m_last_strip_used is expected to stay 0.
    stripper.add_trapezoid(swf_point(5, 0), swf_point(5, 0), swf_point(0, 10), swf_point(10, 10)); // apex
    stripper.add_trapezoid(swf_point(0, 10), swf_point(10, 10), swf_point(0, 20), swf_point(10, 20));
    stripper.add_trapezoid(swf_point(0, 20), swf_point(10, 20), swf_point(0, 30), swf_point(10, 30));
    stripper.add_trapezoid(swf_point(50, 0), swf_point(50, 0), swf_point(40, 10), swf_point(60, 10));
    ASSERT_EQ(stripper.m_strips.size(), 2u);
    EXPECT_EQ(stripper.m_strips[0].size(), 8u);
    EXPECT_EQ(stripper.m_last_strip_used, 0);
}

TEST(ShapeMesh, OutOfRangeStylesAreDroppedAndEmptySetsHaveNoRegion) {
    shape_mesh_set set;
    const swf_point pts[3] = {{0, 0}, {1, 0}, {0, 1}};
    // Fill style -1 and kMaxFillStyles, line style kMaxLineStyles, and a one-point line strip must
    // all be dropped, so both containers stay empty.
    set.set_tri_strip(-1, pts, 3);
    set.set_tri_strip(shape_mesh_set::kMaxFillStyles, pts, 3);
    set.add_line_strip(shape_mesh_set::kMaxLineStyles, pts, 3);
    set.add_line_strip(0, pts, 1);
    EXPECT_TRUE(set.m_meshes.empty());
    EXPECT_TRUE(set.m_line_strips.empty());
    set.m_meshes.resize(3);
    float x0 = 7, y0 = 7, x1 = 7, y1 = 7;
    // Three empty meshes give no region, and the output arguments keep their 7s.
    EXPECT_FALSE(set.calc_my_layer_rgn(swf_matrix(), 1, x0, y0, x1, y1));
    EXPECT_EQ(x0, 7);
    set.set_tri_strip(2, pts, 3);
    swf_matrix twice;
    twice.m_[0][0] = 2;
    twice.m_[1][1] = 2;
    // The triangle (0,0), (1,0), (0,1) scaled by 2 reaches (2,2) at its max corner.
    ASSERT_TRUE(set.calc_my_layer_rgn(twice, 1, x0, y0, x1, y1));
    EXPECT_EQ(x1, 2);
    EXPECT_EQ(y1, 2);
}

} // namespace tesselate_test
