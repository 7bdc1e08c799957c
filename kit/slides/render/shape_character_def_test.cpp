/*
 * Tests the shape reader against bit records written with BitWriter, using helpers that match the
 * reader's layout. Further tests cover the tolerance cache, styles out of range (through a
 * recording handler) and pixels read back after GL rendering. Reading cases include runs split by
 * style changes, zero-width indices, new-styles blocks in DefineShape2 and DefineShape, and the
 * replacement picture.
 */
#include "kit/slides/render/shape_character_def.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/slides/render/gl_render_test_util.h"
#include "kit/slides/render/recording_render_handler_test_util.h"
#include "kit/slides/swf/bit_writer_test_util.h"
#include "kit/slides/swf/movie_def_impl.h"
#include "kit/slides/swf/swf_stream.h"
#include "kit/slides/util/pu_file.h"

namespace shape_character_def_test {

using slidestest::BitWriter;

// The members are built in declaration order, so the bytes exist before the memory file points
// into them and the stream wraps the file.
struct ShapeBytes {
    explicit ShapeBytes(std::vector<unsigned char> b)
        : bytes(std::move(b)), file(pu_file::memory_buffer, static_cast<int>(bytes.size()), bytes.data()),
          in(&file) {}
    std::vector<unsigned char> bytes;
    pu_file file;
    swf_stream in;
};

// Shape record writers.
void ShapeMoveTo(BitWriter& w, int x, int y, int fill0_bits = 0, int fill0 = 0) {
    // A 0 non-edge bit, then flags from high to low (new styles, line, fill1, fill0, move-to), so
    // this gives 00011, or 00001 without a fill. A 5-bit width of 16 follows, then x, y and the
    // optional fill0 index.
    w.Put(0, 1).Put(0, 1).Put(0, 1).Put(0, 1).Put(fill0_bits > 0 ? 1 : 0, 1).Put(1, 1);
    w.Put(16, 5).Put(x, 16).Put(y, 16);
    if (fill0_bits > 0) {
        w.Put(fill0, fill0_bits);
    }
}
void ShapeFill0(BitWriter& w, int fill0, int bits) {
    // A non-edge record with only the fill0 flag set.
    w.Put(0, 1).Put(0b00010, 5).Put(fill0, bits);
}
void ShapeLine(BitWriter& w, int dx, int dy) {
    // Edge bit, straight bit, width 14 + 2 = 16, general-line bit, then 16-bit dx and dy.
    w.Put(1, 1).Put(1, 1).Put(16 - 2, 4).Put(1, 1).Put(dx, 16).Put(dy, 16);
}
void ShapeEnd(BitWriter& w) {
    // The non-edge bit plus five zero flags make the end record.
    w.Put(0, 6);
}
// The square (x, y) .. (x + side, y + side), drawn from a move-to.
void ShapeSquare(BitWriter& w, int x, int y, int side, int fill_bits, int fill0) {
    // Draws the right, down, left and up edges, ending back at the start.
    ShapeMoveTo(w, x, y, fill_bits, fill0);
    ShapeLine(w, side, 0);
    ShapeLine(w, 0, side);
    ShapeLine(w, -side, 0);
    ShapeLine(w, 0, -side);
}

TEST(ShapeRead, MoveToAndOneStraightEdge) {
    BitWriter w;
    w.Put(1, 4).Put(0, 4); // one fill bit, no line bits
    ShapeMoveTo(w, 100, 100, 1, 1);
    ShapeLine(w, 200, 0);
    ShapeEnd(w);
    ShapeBytes sb(w.Bytes());
    shape_character_def shape;
    EXPECT_TRUE(shape.read(&sb.in, 22, false, nullptr));
    ASSERT_EQ(shape.get_paths().size(), 1u);
    const shape_path& p = shape.get_paths()[0];
    EXPECT_EQ(p.m_ax, 100);
    EXPECT_EQ(p.m_ay, 100);
    EXPECT_EQ(p.m_fill0, 1);
    ASSERT_EQ(p.m_edges.size(), 1u);
    // The straight edge's control is its midpoint: x from 100 to 300 gives 200.
    EXPECT_EQ(p.m_edges[0].m_cx, 200);
    EXPECT_EQ(p.m_edges[0].m_cy, 100);
    EXPECT_EQ(p.m_edges[0].m_ax, 300);
    EXPECT_FALSE(p.m_edges[0].m_curve);
    swf_rect bound;
    shape.compute_bound(&bound);
    EXPECT_EQ(bound.get_x_min(), 100);
    EXPECT_EQ(bound.get_x_max(), 300);
}

TEST(ShapeRead, StyleChangesSplitRunsAndZeroBitsReadNothing) {
    BitWriter w;
    w.Put(2, 4).Put(0, 4);
    ShapeMoveTo(w, 0, 0, 2, 1);
    ShapeLine(w, 50, 0);
    // Two-bit index 2 splits the run; the new path starts at the pen (50, 0).
    ShapeFill0(w, 2, 2); // mid-run: a new path from the pen
    ShapeLine(w, 0, 50);
    ShapeEnd(w);
    ShapeBytes sb(w.Bytes());
    shape_character_def shape;
    shape.read(&sb.in, 22, false, nullptr);
    ASSERT_EQ(shape.get_paths().size(), 2u);
    EXPECT_EQ(shape.get_paths()[0].m_fill0, 1);
    EXPECT_EQ(shape.get_paths()[1].m_fill0, 2);
    EXPECT_EQ(shape.get_paths()[1].m_ax, 50);
    EXPECT_EQ(shape.get_paths()[1].m_ay, 0);

    // No fill bits: the fill flag reads nothing and the next record stays in step.
    BitWriter z;
    z.Put(0, 4).Put(0, 4);
    // Flags 00011 ask for fill0 and move-to, but with zero fill bits no index follows. The move-to
    // lands at (10, 20), and the 5-unit line ends at x 15.
    z.Put(0, 1).Put(0b00011, 5).Put(16, 5).Put(10, 16).Put(20, 16); // fill0 + move-to, no fill index
    ShapeLine(z, 5, 0);
    ShapeEnd(z);
    ShapeBytes zb(z.Bytes());
    shape_character_def zero;
    zero.read(&zb.in, 22, false, nullptr);
    ASSERT_EQ(zero.get_paths().size(), 1u);
    EXPECT_EQ(zero.get_paths()[0].m_fill0, 0);
    EXPECT_EQ(zero.get_paths()[0].m_edges[0].m_ax, 15);

    // No edges at all: no path and a null bound.
    BitWriter e;
    // Zero fill and line bits. A move-to with no edges leaves current empty, so nothing is pushed.
    e.Put(0, 8);
    ShapeMoveTo(e, 10, 10);
    ShapeEnd(e);
    ShapeBytes eb(e.Bytes());
    shape_character_def empty;
    empty.read(&eb.in, 22, false, nullptr);
    EXPECT_TRUE(empty.get_paths().empty());
    swf_rect bound;
    empty.compute_bound(&bound);
    EXPECT_TRUE(bound.is_null());
}

// A DefineShape2 body: bound, 2 solid fills, no lines, then the records.
BitWriter ShapeWithStyles(int tag_type) {
    BitWriter w;
    // A 5-bit field width of 0 makes a RECT with no coordinate bits.
    w.Put(0, 5).Align();                    // an empty RECT (0 bits per field)
    w.Byte(2);                              // two fill styles
    // Each fill is a type byte 0x00 (solid) followed by red, green and blue.
    w.Byte(0x00).Byte(255).Byte(0).Byte(0); // red
    w.Byte(0x00).Byte(0).Byte(255).Byte(0); // green
    w.Byte(0);                              // no line styles
    // Records start on a byte boundary, with 2 fill bits and 0 line bits.
    w.Align().Put(2, 4).Put(0, 4);
    return w;
}

TEST(ShapeRead, NewStylesOffsetLaterIndicesAndStopOldShapes) {
    BitWriter w = ShapeWithStyles(22);
    ShapeSquare(w, 0, 0, 100, 2, 1);
    // New styles: one more fill (blue); fill 1 now means the third overall.
    w.Put(0, 1).Put(0b10000, 5);
    // One solid blue fill and zero line styles, then (after alignment) new widths of 1 fill bit
    // and 0 line bits.
    w.Byte(1).Byte(0x00).Byte(0).Byte(0).Byte(255).Byte(0);
    w.Align().Put(1, 4).Put(0, 4);
    ShapeMoveTo(w, 200, 0, 1, 1);
    ShapeLine(w, 10, 0);
    ShapeEnd(w);
    ShapeBytes sb(w.Bytes());
    shape_character_def shape;
    EXPECT_TRUE(shape.read(&sb.in, 22, true, nullptr));
    ASSERT_EQ(shape.get_fill_styles().size(), 3u);
    // The square, the style-block marker, and the new path with fill 1 + base 2 = 3.
    ASSERT_EQ(shape.get_paths().size(), 3u);
    EXPECT_TRUE(shape.get_paths()[1].m_new_shape);
    EXPECT_EQ(shape.get_paths()[2].m_fill0, 3);
    EXPECT_EQ(shape.get_fill_styles()[2].get_color().m_b, 255);

    // The same records in a DefineShape (no new styles there): the shape ends
    // at the record, keeping the square.
    BitWriter old = ShapeWithStyles(2);
    ShapeSquare(old, 0, 0, 100, 2, 1);
    old.Put(0, 1).Put(0b10000, 5);
    old.Byte(1).Byte(0x00).Byte(0).Byte(0).Byte(255).Byte(0);
    ShapeBytes ob(old.Bytes());
    shape_character_def stopped;
    // Tag 2 is below 22, so read stops at the new-styles record: the block's styles are not read
    // and the result is false.
    EXPECT_FALSE(stopped.read(&ob.in, 2, true, nullptr));
    EXPECT_EQ(stopped.get_fill_styles().size(), 2u);
    ASSERT_EQ(stopped.get_paths().size(), 1u);
    EXPECT_EQ(stopped.get_paths()[0].m_edges.size(), 4u);
}

TEST(ShapeRead, ReplacementPictureMakesTheLastPathItsRectangle) {
    std::vector<unsigned char> picture(16, 0);
    // The replacement state is process-wide; it is cleared right after reading so later tests see
    // a normal shape.
    set_replace_img(picture.data(), static_cast<int>(picture.size()));
    set_replace_img_size(800, 600);
    BitWriter w;
    w.Put(1, 4).Put(0, 4);
    ShapeSquare(w, 5, 5, 10, 1, 1);
    ShapeEnd(w);
    ShapeBytes sb(w.Bytes());
    shape_character_def shape;
    shape.read(&sb.in, 22, false, nullptr);
    set_replace_img(nullptr, 0);
    set_replace_img_size(0, 0);
    ASSERT_EQ(shape.get_paths().size(), 1u);
    swf_rect bound;
    shape.compute_bound(&bound);
    EXPECT_EQ(bound.get_x_min(), 0);
    // 800 / 2.5 = 320 and 600 / 2.5 = 240. The path origin (5, 5) lies inside, so the minimum is 0
    // from the rectangle corner.
    EXPECT_EQ(bound.get_x_max(), 320);
    EXPECT_EQ(bound.get_y_max(), 240);
}

// A square shape with one red fill, built without bytes.
void MakeSquareShape(shape_character_def& shape, float side, int fill0, int fill_count) {
    // The edge controls equal their anchors, which is still straight. The loop adds fill_count red
    // styles, so fill0 may point past them.
    shape_path path(0, 0, fill0, 0, 0);
    path.m_edges = {{side, 0, side, 0, false},
                    {side, side, side, side, false},
                    {0, side, 0, side, false},
                    {0, 0, 0, 0, false}};
    shape.m_paths.push_back(path);
    for (int i = 0; i < fill_count; ++i) {
        fill_style red;
        red.set_color(swf_color(255, 0, 0, 255));
        shape.m_fill_styles.push_back(red);
    }
}

TEST(ShapeMeshCache, TolerancesFollowTheScale) {
    slidestest::ScopedRenderHandler recording;
    shape_character_def shape;
    MakeSquareShape(shape, 100, 1, 1);
    struct CacheCase {
        float scale;
        std::vector<float> tolerances;
    };
    // Each case lists the whole cache after its display, coarsest first; see find_or_build for the
    // tolerance trace.
    const CacheCase cases[] = {
        {1.0f, {1.5f}},
        {0.5f, {1.5f}}, // error 4: reused
        {1.5f, {1.5f, 1.0f}},
        {4.0f, {1.5f, 1.0f, 0.375f}},
    };
    for (const CacheCase& c : cases) {
        swf_matrix m;
        m.m_[0][0] = c.scale;
        m.m_[1][1] = c.scale;
        shape.display(m, swf_cxform(), 1.0f, shape.m_fill_styles, shape.m_line_styles, swf_color());
        std::vector<float> got;
        for (const shape_mesh_set* set : shape.get_mesh_cache()) {
            got.push_back(set->get_error_tolerance());
        }
        ASSERT_EQ(got.size(), c.tolerances.size()) << c.scale;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_FLOAT_EQ(got[i], c.tolerances[i]) << c.scale;
        }
    }
    // A zero or broken scale still tesselates, at the smallest tolerance.
    recording.handler.Clear();
    // A pixel scale of 0 makes the needed error infinite, which is clamped to the minimum
    // tolerance, so a mesh is still built and drawn.
    shape.display(swf_matrix(), swf_cxform(), 0.0f, shape.m_fill_styles, shape.m_line_styles, swf_color());
    EXPECT_EQ(recording.handler.Matching("draw_mesh_strip").size(), 1u);
    float x0, y0, x1, y1;
    // The region is the union over all cached sets, and every set covers the same 0 to 100 square.
    ASSERT_TRUE(shape.calc_my_layer_rgn(swf_matrix(), 1.0f, x0, y0, x1, y1));
    EXPECT_EQ(x0, 0);
    EXPECT_EQ(x1, 100);
}

TEST(ShapeMeshCache, StylesBeyondTheArraysDrawNothing) {
    slidestest::ScopedRenderHandler recording;
    shape_character_def shape;
    MakeSquareShape(shape, 100, 3, 1); // fill 3 of a one-style shape
    shape.m_paths[0].m_line = 2;       // no line styles at all
    shape.display(swf_matrix(), swf_cxform(), 1.0f, shape.m_fill_styles, shape.m_line_styles, swf_color());
    EXPECT_TRUE(recording.handler.Matching("draw_mesh_strip").empty());
    EXPECT_TRUE(recording.handler.Matching("draw_line_strip").empty());
    EXPECT_EQ(recording.handler.Matching("set_matrix").size(), 1u);
}

class ShapeRender : public slidestest::GLRenderFixture {};

TEST_F(ShapeRender, FilledAndStrokedShapesReadBack) {
    shape_character_def shape;
    // 2000 twips; read-back positions below assume 20 twips per pixel, so the square covers pixels
    // 0 to 100.
    MakeSquareShape(shape, 2000, 1, 1);
    // A curved blob beside it: a quadratic bulge closed by a straight edge.
    shape_path blob(4000, 2000, 1, 0, 0); // clockwise like the square, fill on the left
    // From (4000, 2000) the curve peaks at y 1000 twips (50 px) halfway, at x 5000. Pixel (250,
    // 90) is below that peak, inside the fill; (205, 20) is above the curve.
    blob.m_edges = {{5000, 0, 6000, 2000, true}, {5000, 2000, 4000, 2000, false}};
    shape.m_paths.push_back(blob);
    line_style blue;
    blue.m_width = 40;
    blue.m_color = swf_color(0, 0, 255, 255);
    shape.m_line_styles.push_back(blue);
    shape_path stroke(0, 4000, 0, 0, 1);
    // A 40-twip (2 px) blue stroke along y 4000 twips, from x 4000 to 8000.
    stroke.m_edges = {{4000, 4000, 8000, 4000, false}};
    shape.m_paths.push_back(stroke);
    BeginFrame();
    shape.display(swf_matrix(), swf_cxform(), 1.0f, shape.m_fill_styles, shape.m_line_styles, swf_color());
    EndFrame();
    Read();
    KeepPng("shape_render");
    EXPECT_TRUE(Near(50, 50, {255, 0, 0, 255}));
    EXPECT_TRUE(Near(150, 50, {0, 0, 0, 0}));
    EXPECT_TRUE(Near(250, 90, {255, 0, 0, 255})); // inside the bulge
    EXPECT_TRUE(Near(205, 20, {0, 0, 0, 0}));     // outside it
    // Index 2 is the blue channel of the read-back pixel.
    EXPECT_EQ(Pixel(200, 200)[2], 255);           // the stroke at y = 200 px
}

} // namespace shape_character_def_test
