// Drawing slide pages through the OpenGL ES 1.1 handler on Mesa at
// 1024 x 768: 120 frames each of three pages (300 glyphs of text from the
// glyph cache; gradient and bitmap fills; 50 objects under a mask layer),
// beside replaying the same frames straight to Mesa with plain GL ES calls
// (Ref_: strips, colours, matrices, textures and stencil steps captured once
// from the handler's calls, texture coordinates computed at capture time).
// Times are per frame (every frame ends with glFinish); counter: calls per
// frame (render-handler calls for the engine, GL calls for the replay).
// The _LpThreads1 cases run the same pair in a child process with
// LP_NUM_THREADS=1 (llvmpipe on one thread). Goal: within 1.3x of the replay.
#include <GLES/gl.h>
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/benchmark_main.h"
#include "kit/slides/render/ogl_render_handler.h"
#include "kit/slides/swf/movie_def_impl.h"
#include "kit/slides/swf/movie_root.h"
#include "kit/slides/swf/pages_test_util.h"
#include "kit/slides/text/text_pages_test_util.h"
#include "os/gl/gl_context.h"

namespace {

using slidestest::BitWriter;
using slidestest::PageMatrix;
using slidestest::PageRect;
using slidestest::PageSquareRecords;
using slidestest::PageTag;

// Every page is built and drawn at this size, and Replay sets the same viewport, so a change here
// changes both sides of the comparison.
constexpr int kDrawWidth = 1024;
constexpr int kDrawHeight = 768;
// Frames per timed case: the in-process cases use it as their fixed iteration count, and the child
// run times this many frames and divides by it.
constexpr int kDrawFrames = 120;

// A square shape (DefineShape3) of that side with one fill style's bytes.
std::vector<uint8_t> DrawSquareShape(int id, int side, const std::vector<uint8_t>& fill) {
    // Writes the shape id, its bounds from 0 to side on both axes, a single fill style made of the
    // given bytes, then the square's edge records; the caller passes the fill already encoded.
    BitWriter w;
    w.U16(static_cast<uint16_t>(id));
    PageRect(w, 0, side, 0, side);
    w.Byte(1);
    for (uint8_t b : fill) {
        w.Byte(b);
    }
    w.Byte(0);
    PageSquareRecords(w, side);
    return w.Bytes();
}

// A nonzero clip_depth selects the other flag byte and appends the clip depth after the matrix,
// which is how MakeMaskedPage turns its square into the mask layer; zero writes neither.
std::vector<uint8_t> DrawPlace(int depth, int id, int tx, int ty, int clip_depth) {
    BitWriter w;
    w.Byte(clip_depth ? 0x46 : 0x06).U16(static_cast<uint16_t>(depth)).U16(static_cast<uint16_t>(id));
    PageMatrix(w, 0, tx, ty);
    if (clip_depth) {
        w.U16(static_cast<uint16_t>(clip_depth));
    }
    return w.Bytes();
}

// A gradient fill over a square of that side: type, matrix, stops (RGBA).
std::vector<uint8_t> DrawGradientFill(uint8_t type, int side,
                                      const std::vector<std::vector<uint8_t>>& stops) {
    BitWriter w;
    w.Byte(type);
    // The scale side / 32768 stretches the gradient's fixed square over the shape, and the
    // translation by half the side centres it; for side 4800 the scale is about 0.146.
    PageMatrix(w, side / 32768.0, side / 2, side / 2);
    // The stop count goes out as one byte, so more than 255 stops would wrap; each stop's bytes
    // are then written as given.
    w.Byte(static_cast<uint8_t>(stops.size()));
    for (const auto& s : stops) {
        for (uint8_t b : s) {
            w.Byte(b);
        }
    }
    return w.Bytes();
}

// A 1024 x 768 page of 12 squares: linear and radial gradients, clipped and
// repeating fills of a 64 x 64 lossless bitmap.
std::vector<uint8_t> MakeFillsPage() {
    std::vector<uint8_t> tags;
    PageTag(tags, 9, {240, 240, 240});
    std::vector<uint8_t> argb;
    // A 64 x 64 pattern at 4 bytes per pixel: the first byte is fixed at 255 and the others step
    // by 4 with x, y and x XOR y, so every value stays at or below 252 and fits a byte.
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            argb.insert(argb.end(), {255, static_cast<uint8_t>(x * 4), static_cast<uint8_t>(y * 4),
                                     static_cast<uint8_t>((x ^ y) * 4)});
        }
    }
    // compressBound gives the largest size zlib can need; compress then sets zsize to the bytes
    // actually written, and the resize drops the rest.
    uLongf zsize = compressBound(static_cast<uLong>(argb.size()));
    std::vector<uint8_t> z(zsize);
    compress(z.data(), &zsize, argb.data(), static_cast<uLong>(argb.size()));
    z.resize(zsize);
    std::vector<uint8_t> lossless = {1, 0, 5, 64, 0, 64, 0};
    lossless.insert(lossless.end(), z.begin(), z.end());
    PageTag(tags, 36, lossless);
    const int side = 4800; // 240 pixels
    const std::vector<std::vector<uint8_t>> stops = {
        {0, 255, 0, 0, 255}, {128, 0, 255, 0, 200}, {255, 0, 0, 255, 255}};
    // Fills 0 and 1 are the two gradients; the loop below adds two bitmap fills, so fills holds
    // exactly four, one for each of shape ids 10 to 13.
    std::vector<std::vector<uint8_t>> fills = {DrawGradientFill(0x10, side, stops),
                                               DrawGradientFill(0x12, side, stops)};
    for (uint8_t type : {0x41, 0x40}) {
        BitWriter w;
        w.Byte(type).U16(1);
        // The 0x41 fill gets a scale of side / 64 (75 units per bitmap pixel), stretching the
        // 64-pixel bitmap over the whole square; the other uses 20, so the bitmap covers only 1280
        // of the square's 4800 units.
        PageMatrix(w, type == 0x41 ? side / 64.0 : 20, 0, 0);
        fills.push_back(w.Bytes());
    }
    for (int i = 0; i < 4; ++i) {
        PageTag(tags, 32, DrawSquareShape(10 + i, side, fills[static_cast<size_t>(i)]));
    }
    // Depths start at 1 and rise by one per placement, so the twelve squares take depths 1 to 12
    // and none repeats.
    int depth = 1;
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 4; ++col) {
            // (row + col) % 4 walks the four shapes along diagonals, so each fill appears three
            // times; with a 5000-unit pitch the last column ends at 15200 + 4800 = 20000 units
            // (1000 pixels) and the last row at 10200 + 4800 = 15000 (750 pixels), inside the
            // page.
            PageTag(tags, 26,
                    DrawPlace(depth++, 10 + (row + col) % 4, 200 + col * 5000, 200 + row * 5000, 0));
        }
    }
    return slidestest::TextPageFromTags(tags, kDrawWidth, kDrawHeight);
}

// 50 coloured squares on a 1024 x 768 page, all under one mask layer (a
// square placed with a clip depth).
std::vector<uint8_t> MakeMaskedPage() {
    std::vector<uint8_t> tags;
    PageTag(tags, 9, {255, 255, 255});
    // Shape 2 is the mask: a 16000-unit square, 800 pixels at the 20 units per pixel noted above.
    PageTag(tags, 32, DrawSquareShape(2, 16000, {0x00, 0, 0, 0, 255}));
    for (int i = 0; i < 5; ++i) {
        // Five coloured shapes, ids 10 to 14, share a 2400-unit side; only the colour changes with
        // i.
        PageTag(tags, 32,
                DrawSquareShape(
                    10 + i, 2400,
                    {0x00, static_cast<uint8_t>(50 * i), static_cast<uint8_t>(255 - 50 * i), 128, 220}));
    }
    // Placed first, at depth 1 with clip depth 60, so the 50 squares placed next, at depths 2 to
    // 51, all fall within its range.
    PageTag(tags, 26, DrawPlace(1, 2, 2000, 1000, 60));
    for (int i = 0; i < 50; ++i) {
        // Ten columns 2000 units apart and five rows 3000 apart, with i % 5 cycling the colours;
        // the squares reach x = 20400 and y = 14400, so parts of them lie outside the mask square,
        // which spans 2000 to 18000 and 1000 to 17000.
        PageTag(tags, 26, DrawPlace(2 + i, 10 + i % 5, (i % 10) * 2000, (i / 10) * 3000, 0));
    }
    return slidestest::TextPageFromTags(tags, kDrawWidth, kDrawHeight);
}

// Maps the benchmark argument to a page in the order of kDrawPageNames; any value other than 0 or
// 1 gives the masked page.
std::vector<uint8_t> DrawPage(int which) {
    switch (which) {
    case 0:
        return slidestest::MakeTextPage(30); // 300 glyphs
    case 1:
        return MakeFillsPage();
    default:
        return MakeMaskedPage();
    }
}

// One captured drawing step, ready for plain GL calls.
struct DrawOp {
    // BEGIN carries the projection, the four drawing kinds carry vertices and possibly texture
    // coordinates, and the MASK kinds are bare markers that Replay turns into stencil steps.
    enum Kind { BEGIN, STRIP, LINES, QUAD, MASK_BEGIN, MASK_END, MASK_OFF, BACKGROUND };
    explicit DrawOp(Kind k) : kind(k) {}
    Kind kind;
    // Column-major 4 x 4 modelview as glLoadMatrixf takes it; Replay ignores it for BACKGROUND.
    GLfloat matrix[16] = {};
    swf_color color;
    // Not owned: it points at the handler's bitmap, which must outlive every replay, and Replay
    // reads its texture id at replay time.
    bitmap_info* bitmap = nullptr;
    // Only STRIP ops apply this wrap mode in Replay.
    GLint wrap = GL_CLAMP_TO_EDGE;
    std::vector<GLfloat> vertices;
    std::vector<GLfloat> uv;
    // x0, x1, y0, y1 as begin_display received them.
    float ortho[4] = {};
};

// The OpenGL handler, recording what each call draws as it goes.
class CaptureHandler : public ogl_render_handler {
public:
    // Filled only while capturing is true; every override still forwards to the base handler, so
    // the frame is really drawn.
    std::vector<DrawOp> ops;
    // Counts every handler call, captured or not; BM_DrawPage zeroes it after setup so it divides
    // by the timed frames only.
    long calls = 0;
    bool capturing = false;

    void begin_display(swf_color bg, int vx, int vy, int vw, int vh, float x0, float x1, float y0,
                       float y1) override {
        ++calls;
        if (capturing) {
            DrawOp op(DrawOp::BEGIN);
            op.ortho[0] = x0;
            op.ortho[1] = x1;
            op.ortho[2] = y0;
            op.ortho[3] = y1;
            ops.push_back(op);
        }
        ogl_render_handler::begin_display(bg, vx, vy, vw, vh, x0, x1, y0, y1);
    }
    void end_display() override {
        ++calls;
        ogl_render_handler::end_display();
    }
    void set_matrix(const swf_matrix& m) override {
        ++calls;
        m_matrix = m;
        ogl_render_handler::set_matrix(m);
    }
    void set_cxform(const swf_cxform& cx) override {
        ++calls;
        // Kept because fill and line colours are recorded with this transform already applied.
        m_cxform = cx;
        ogl_render_handler::set_cxform(cx);
    }
    void set_color(const swf_color& c) override {
        ++calls;
        ogl_render_handler::set_color(c);
    }
    void fill_style_disable(int side) override {
        ++calls;
        // Only side 0 is tracked; calls for other sides pass through without changing what gets
        // captured.
        if (side == 0) {
            m_fill_on = false;
        }
        ogl_render_handler::fill_style_disable(side);
    }
    void fill_style_color(int side, const swf_color& c) override {
        ++calls;
        if (side == 0) {
            m_fill_on = true;
            m_fill_bitmap = nullptr;
            // The colour is baked with the colour transform in force now, so a later set_cxform
            // does not change it.
            m_fill_color = m_cxform.transform(c);
        }
        ogl_render_handler::fill_style_color(side, c);
    }
    void fill_style_bitmap(int side, bitmap_info* bi, const swf_matrix& m, bitmap_wrap_mode wm) override {
        ++calls;
        if (side == 0) {
            // A null bitmap switches the fill off, so the strips that follow are not captured.
            m_fill_on = bi != nullptr;
            m_fill_bitmap = bi;
            m_fill_matrix = m;
            m_fill_wrap = wm == WRAP_REPEAT ? GL_REPEAT : GL_CLAMP_TO_EDGE;
        }
        ogl_render_handler::fill_style_bitmap(side, bi, m, wm);
    }
    void line_style_disable() override {
        ++calls;
        ogl_render_handler::line_style_disable();
    }
    void line_style_color(const swf_color& c) override {
        ++calls;
        // Baked like the fill colour; draw_line_strip records this colour.
        m_line_color = m_cxform.transform(c);
        ogl_render_handler::line_style_color(c);
    }
    void line_style_width(float w) override {
        ++calls;
        ogl_render_handler::line_style_width(w);
    }
    void draw_mesh_strip(const void* coords, int n) override {
        ++calls;
        // A strip drawn with no fill enabled, or a null or empty one, is not captured, so the
        // replay leaves it out.
        if (capturing && m_fill_on && coords && n > 0) {
            DrawOp op(DrawOp::STRIP);
            Matrix(op.matrix);
            const float* v = static_cast<const float*>(coords);
            // The caller's vertices are copied, two floats per vertex, so the op does not depend
            // on that buffer after the call.
            op.vertices.assign(v, v + 2 * n);
            if (m_fill_bitmap) {
                op.bitmap = m_fill_bitmap;
                op.wrap = m_fill_wrap;
                // Bitmap strips are tinted white so that GL_MODULATE shows the texture's own
                // colours.
                op.color = swf_color(255, 255, 255, 255);
                // A zero or negative image size falls back to 1, avoiding a division by zero.
                const float w =
                    m_fill_bitmap->m_image_width > 0 ? static_cast<float>(m_fill_bitmap->m_image_width) : 1;
                const float h =
                    m_fill_bitmap->m_image_height > 0 ? static_cast<float>(m_fill_bitmap->m_image_height) : 1;
                const swf_matrix& t = m_fill_matrix;
                for (int i = 0; i < n; ++i) {
                    const float x = v[2 * i], y = v[2 * i + 1];
                    // Each vertex goes through the fill matrix and is divided by the image size to
                    // give GL's 0-to-1 coordinates; for example x = 32 under an identity fill
                    // matrix on the 64-pixel bitmap gives u = 0.5.
                    op.uv.push_back((t.m_[0][0] * x + t.m_[0][1] * y + t.m_[0][2]) / w);
                    op.uv.push_back((t.m_[1][0] * x + t.m_[1][1] * y + t.m_[1][2]) / h);
                }
            } else {
                op.color = m_fill_color;
            }
            ops.push_back(std::move(op));
        }
        ogl_render_handler::draw_mesh_strip(coords, n);
    }
    void draw_line_strip(const void* coords, int n, const swf_color& c) override {
        ++calls;
        if (capturing && coords && n > 0) {
            DrawOp op(DrawOp::LINES);
            Matrix(op.matrix);
            const float* v = static_cast<const float*>(coords);
            op.vertices.assign(v, v + 2 * n);
            op.color = m_line_color;
            ops.push_back(std::move(op));
        }
        ogl_render_handler::draw_line_strip(coords, n, c);
    }
    void draw_bitmap(const swf_matrix& m, bitmap_info* bi, const swf_rect& coords, const swf_rect& uv,
                     const swf_color& color) override {
        ++calls;
        if (capturing && bi) {
            DrawOp op(DrawOp::QUAD);
            // i % 5 == 0 holds at 0, 5, 10 and 15, the diagonal, so the matrix is the identity:
            // the quad's corners are transformed on the CPU instead.
            for (int i = 0; i < 16; ++i) {
                op.matrix[i] = (i % 5 == 0) ? 1.0f : 0.0f;
            }
            // The order min/min, max/min, min/max, max/max forms the two triangles of a strip; the
            // uv list below follows the same order.
            const swf_point corners[4] = {{coords.get_x_min(), coords.get_y_min()},
                                          {coords.get_x_max(), coords.get_y_min()},
                                          {coords.get_x_min(), coords.get_y_max()},
                                          {coords.get_x_max(), coords.get_y_max()}};
            for (const swf_point& p : corners) {
                swf_point t;
                m.transform(&t, p);
                op.vertices.insert(op.vertices.end(), {t.m_x, t.m_y});
            }
            op.uv = {uv.get_x_min(), uv.get_y_min(), uv.get_x_max(), uv.get_y_min(),
                     uv.get_x_min(), uv.get_y_max(), uv.get_x_max(), uv.get_y_max()};
            op.bitmap = bi;
            op.color = color;
            ops.push_back(std::move(op));
        }
        ogl_render_handler::draw_bitmap(m, bi, coords, uv, color);
    }
    void begin_submit_mask() override {
        ++calls;
        if (capturing) {
            ops.emplace_back(DrawOp::MASK_BEGIN);
        }
        ogl_render_handler::begin_submit_mask();
    }
    void end_submit_mask() override {
        ++calls;
        if (capturing) {
            ops.emplace_back(DrawOp::MASK_END);
        }
        ogl_render_handler::end_submit_mask();
    }
    void disable_mask() override {
        ++calls;
        if (capturing) {
            ops.emplace_back(DrawOp::MASK_OFF);
        }
        ogl_render_handler::disable_mask();
    }
    void set_viewport(int x0, int y0, int w, int h) override {
        ++calls;
        ogl_render_handler::set_viewport(x0, y0, w, h);
    }
    void draw_background(const swf_color& c, float x0, float x1, float y0, float y1) override {
        ++calls;
        // A fully transparent background draws nothing visible and is not captured.
        if (capturing && c.m_a != 0) {
            DrawOp op(DrawOp::BACKGROUND);
            op.color = c;
            op.vertices = {x0, y0, x1, y0, x0, y1, x1, y1};
            ops.push_back(std::move(op));
        }
        ogl_render_handler::draw_background(c, x0, x1, y0, y1);
    }

private:
    void Matrix(GLfloat out[16]) const {
        const swf_matrix& m = m_matrix;
        // The swf matrix's 2 x 2 part fills the first two columns and its translation the fourth,
        // in GL's column-major layout.
        const GLfloat mat[16] = {m.m_[0][0], m.m_[1][0], 0, 0, m.m_[0][1], m.m_[1][1], 0, 0,
                                 0,          0,          1, 0, m.m_[0][2], m.m_[1][2], 0, 1};
        std::copy(mat, mat + 16, out);
    }

    swf_matrix m_matrix;
    swf_cxform m_cxform;
    bool m_fill_on = false;
    bitmap_info* m_fill_bitmap = nullptr;
    swf_matrix m_fill_matrix;
    GLint m_fill_wrap = GL_CLAMP_TO_EDGE;
    swf_color m_fill_color;
    swf_color m_line_color;
};

// Issues the captured frame with plain GL ES 1.1 calls; returns the call count.
long Replay(const std::vector<DrawOp>& ops) {
    // gl counts the GL calls issued, reported as calls per frame beside the handler's own count.
    long gl = 0;
    int mask_level = 0;
    bool texturing = false;
    unsigned bound = 0;
    // Points into the op whose matrix is loaded; the ops vector does not change during a replay,
    // so the pointer stays valid, and comparing values skips redundant loads.
    const GLfloat* last_matrix = nullptr;
    glEnableClientState(GL_VERTEX_ARRAY);
    gl += 1;
    for (const DrawOp& op : ops) {
        switch (op.kind) {
        case DrawOp::BEGIN:
            glViewport(0, 0, kDrawWidth, kDrawHeight);
            glMatrixMode(GL_PROJECTION);
            glLoadIdentity();
            // Bottom and top are passed as y1 and y0, so y0 lands at the top of the viewport.
            glOrthof(op.ortho[0], op.ortho[1], op.ortho[3], op.ortho[2], -1, 1);
            glMatrixMode(GL_MODELVIEW);
            glLoadIdentity();
            glEnable(GL_BLEND);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
            glDisable(GL_TEXTURE_2D);
            gl += 10;
            // A new frame resets the cached state, so the first draw after it reloads its matrix
            // and texture state.
            texturing = false;
            bound = 0;
            last_matrix = nullptr;
            break;
        case DrawOp::BACKGROUND:
        case DrawOp::STRIP:
        case DrawOp::QUAD:
        case DrawOp::LINES: {
            // Drawing ops load their matrix only when it differs from the last one; a background
            // always loads the identity and forgets the cache, so the op after it reloads its own.
            if (op.kind != DrawOp::BACKGROUND &&
                (!last_matrix || !std::equal(op.matrix, op.matrix + 16, last_matrix))) {
                glLoadMatrixf(op.matrix);
                last_matrix = op.matrix;
                ++gl;
            } else if (op.kind == DrawOp::BACKGROUND) {
                glLoadIdentity();
                last_matrix = nullptr;
                ++gl;
            }
            glColor4ub(op.color.m_r, op.color.m_g, op.color.m_b, op.color.m_a);
            ++gl;
            // A bitmap with no GL texture yet is drawn untextured.
            const bool textured = op.bitmap != nullptr && op.bitmap->m_texture_id != 0;
            // Texturing is switched only when it changes, two calls each time.
            if (textured != texturing) {
                if (textured) {
                    glEnable(GL_TEXTURE_2D);
                    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
                } else {
                    glDisable(GL_TEXTURE_2D);
                    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
                }
                texturing = textured;
                gl += 2;
            }
            if (textured) {
                if (op.bitmap->m_texture_id != bound) {
                    bound = op.bitmap->m_texture_id;
                    glBindTexture(GL_TEXTURE_2D, bound);
                    ++gl;
                }
                glTexCoordPointer(2, GL_FLOAT, 0, op.uv.data());
                ++gl;
                // Only strips carry a wrap mode; quads from draw_bitmap keep whatever wrap was
                // last set on that texture.
                if (op.kind == DrawOp::STRIP) {
                    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, op.wrap);
                    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, op.wrap);
                    gl += 2;
                }
            }
            glVertexPointer(2, GL_FLOAT, 0, op.vertices.data());
            // Line ops draw as a line strip and all others as triangle strips, two floats per
            // vertex.
            glDrawArrays(op.kind == DrawOp::LINES ? GL_LINE_STRIP : GL_TRIANGLE_STRIP, 0,
                         static_cast<GLsizei>(op.vertices.size() / 2));
            gl += 2;
            break;
        }
        case DrawOp::MASK_BEGIN:
            glEnable(GL_STENCIL_TEST);
            // The stencil is cleared only when the outermost mask starts.
            if (mask_level == 0) {
                glClearStencil(0);
                glClear(GL_STENCIL_BUFFER_BIT);
                gl += 2;
            }
            glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
            // With colour writes off, mask shapes pass only where the stencil equals the current
            // level and increment it there, so after the first mask its pixels hold 1.
            glStencilFunc(GL_EQUAL, mask_level, 0xFF);
            ++mask_level;
            glStencilOp(GL_KEEP, GL_KEEP, GL_INCR);
            gl += 4;
            break;
        case DrawOp::MASK_END:
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            // mask_level is now one above the level tested while drawing the mask, so content
            // draws only inside the latest mask; with one mask, where the stencil reads 1.
            glStencilFunc(GL_EQUAL, mask_level, 0xFF);
            glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
            gl += 3;
            break;
        case DrawOp::MASK_OFF:
            mask_level = 0;
            glDisable(GL_STENCIL_TEST);
            ++gl;
            break;
        }
    }
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisable(GL_STENCIL_TEST);
    glClear(GL_STENCIL_BUFFER_BIT);
    glFinish();
    // Adds the five closing calls above, so the count covers the whole frame including glFinish.
    return gl + 5;
}

// A context, a 1024 x 768 surface and the page loaded, drawn once to build
// its textures and capture the replay.
class DrawScene {
public:
    // Any failure returns early with m_ready still false, and the benchmarks then skip.
    explicit DrawScene(int which) {
        m_context = os::GLContext::create(1);
        m_surface = os::GLSurface::create(kDrawWidth, kDrawHeight);
        if (!m_context || !m_surface || !m_context->makeCurrent(*m_surface)) {
            return;
        }
        // Set before the page loads, so both loading and drawing go through the capturing handler.
        render::set_render_handler(&m_handler);
        const bool saved = is_bitmap_font_enable();
        // Bitmap fonts are on only while the page is parsed; the previous setting is restored
        // right after.
        enable_bitmap_font(true);
        m_page = DrawPage(which);
        m_def.reset(create_movie_mem(m_page.data(), static_cast<int>(m_page.size())));
        enable_bitmap_font(saved);
        if (!m_def) {
            return;
        }
        m_root.reset(m_def->create_instance());
        m_root->set_display_viewport(0, 0, kDrawWidth, kDrawHeight);
        m_root->advance(0);
        // The first frame builds the textures uncaptured; the second is captured, so the recorded
        // ops refer to textures that already exist and match a steady-state frame.
        Frame();
        m_handler.capturing = true;
        Frame();
        m_handler.capturing = false;
        // Ready only when neither the setup nor the two frames left a GL error.
        m_ready = glGetError() == GL_NO_ERROR;
    }
    ~DrawScene() {
        // The instance goes before its definition, and both before the textures and the handler
        // are released.
        m_root.reset();
        m_def.reset();
        if (m_context) {
            // Resources are released only when a context was created.
            free_all_resource();
            m_handler.reset_all_texture();
            m_handler.free_all_texture();
            render::set_render_handler(nullptr);
            os::GLContext::releaseCurrent();
        }
    }
    bool ready() const { return m_ready; }
    void Frame() {
        // glFinish makes each timed frame include the GPU work, as Replay does.
        m_root->display();
        glFinish();
    }
    CaptureHandler& handler() { return m_handler; }

private:
    CaptureHandler m_handler;
    std::unique_ptr<os::GLContext> m_context;
    std::unique_ptr<os::GLSurface> m_surface;
    std::vector<uint8_t> m_page;
    std::unique_ptr<movie_def_impl> m_def;
    std::unique_ptr<movie_root> m_root;
    bool m_ready = false;
};

const char* const kDrawPageNames[] = {"text300", "fills", "masked50"};

void BM_DrawPage(benchmark::State& state) {
    DrawScene scene(static_cast<int>(state.range(0)));
    if (!scene.ready()) {
        state.SkipWithError("no GL context or the page did not load");
        return;
    }
    // Zeroed here so the two setup frames drawn by the constructor do not count.
    scene.handler().calls = 0;
    for (auto _ : state) {
        scene.Frame();
    }
    // The page's name, then the reference for bench/run.sh (as Versus() writes it).
    state.SetLabel(std::string(kDrawPageNames[state.range(0)]) + " vs Ref_ReplayPage goal 1.3");
    // Calls per timed frame; for example 12000 calls over 120 frames gives 100.
    state.counters["calls_per_frame"] =
        static_cast<double>(scene.handler().calls) / static_cast<double>(state.iterations());
}
// DenseRange(0, 2) runs pages 0, 1 and 2, and the fixed iteration count makes each case time
// exactly kDrawFrames frames.
BENCHMARK(BM_DrawPage)->DenseRange(0, 2)->Iterations(kDrawFrames)->Unit(benchmark::kMillisecond);

void Ref_ReplayPage(benchmark::State& state) {
    DrawScene scene(static_cast<int>(state.range(0)));
    if (!scene.ready()) {
        state.SkipWithError("no GL context or the page did not load");
        return;
    }
    // A copy of the ops captured in the constructor, reused for every replayed frame.
    const std::vector<DrawOp> ops = scene.handler().ops;
    long gl = 0;
    for (auto _ : state) {
        gl += Replay(ops);
    }
    state.SetLabel(kDrawPageNames[state.range(0)]);
    state.counters["calls_per_frame"] = static_cast<double>(gl) / static_cast<double>(state.iterations());
    // Checked once after all frames, so an error in any of them skips the result.
    if (glGetError() != GL_NO_ERROR) {
        state.SkipWithError("the replay raised a GL error");
    }
}
BENCHMARK(Ref_ReplayPage)->DenseRange(0, 2)->Iterations(kDrawFrames)->Unit(benchmark::kMillisecond);

// The same pair in a child process on a one-thread llvmpipe: the child prints
// "<engine ms per frame> <replay ms per frame>", run once per page for both cases.
bool DrawSingleThreadTimes(int which, double* engine, double* reference) {
    // Caches each page's pair, so the two single-thread benchmarks share one child run per page; a
    // failed run is not cached and is tried again.
    static std::map<int, std::pair<double, double>> s_times;
    auto it = s_times.find(which);
    if (it == s_times.end()) {
        // The child is this same binary, found through the Linux /proc link.
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        // The environment makes the child take the DrawChild path in main, with llvmpipe limited
        // to one thread.
        const std::string command =
            "LP_NUM_THREADS=1 QV_SLIDES_DRAW_CHILD=" + std::to_string(which) + " " + self;
        FILE* pipe = popen(command.c_str(), "r");
        double e = 0, r = 0;
        // Only a line with both numbers counts as success.
        const bool ok = pipe && fscanf(pipe, "%lf %lf", &e, &r) == 2;
        if (pipe) {
            pclose(pipe);
        }
        if (!ok) {
            return false;
        }
        it = s_times.emplace(which, std::make_pair(e, r)).first;
    }
    *engine = it->second.first;
    *reference = it->second.second;
    return true;
}

void DrawInSingleThreadChild(benchmark::State& state, bool replay) {
    for (auto _ : state) {
        double engine = 0, reference = 0;
        // Each of these benchmarks has one iteration, so the loop runs once; a failed child skips
        // the case.
        if (!DrawSingleThreadTimes(static_cast<int>(state.range(0)), &engine, &reference)) {
            state.SkipWithError("the child run failed");
            break;
        }
        // One frame, as the in-process cases report.
        state.SetIterationTime((replay ? reference : engine) / 1000.0);
        state.counters["frames"] = kDrawFrames;
    }
    // Only the engine case names its reference and goal, as the in-process label does.
    state.SetLabel(std::string(kDrawPageNames[state.range(0)]) +
                   (replay ? "" : " vs Ref_ReplayPage_LpThreads1 goal 1.3"));
}

void BM_DrawPage_LpThreads1(benchmark::State& state) {
    DrawInSingleThreadChild(state, false);
}
// UseManualTime makes the reported time the one set from the child's numbers rather than the wall
// time of spawning it.
BENCHMARK(BM_DrawPage_LpThreads1)
    ->DenseRange(0, 2)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void Ref_ReplayPage_LpThreads1(benchmark::State& state) {
    DrawInSingleThreadChild(state, true);
}
BENCHMARK(Ref_ReplayPage_LpThreads1)
    ->DenseRange(0, 2)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int DrawChild(int which) {
    DrawScene scene(which);
    if (!scene.ready()) {
        return 1;
    }
    // The constructor has already drawn its two setup frames, so this times steady-state frames
    // only.
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kDrawFrames; ++i) {
        scene.Frame();
    }
    const double engine =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
        kDrawFrames;
    const std::vector<DrawOp> ops = scene.handler().ops;
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < kDrawFrames; ++i) {
        Replay(ops);
    }
    const double reference =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
        kDrawFrames;
    // Engine then replay milliseconds per frame, the order DrawSingleThreadTimes reads them in.
    printf("%f %f\n", engine, reference);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Set only in the child spawned by DrawSingleThreadTimes; its value picks the page.
    if (const char* child = std::getenv("QV_SLIDES_DRAW_CHILD")) {
        return DrawChild(std::atoi(child));
    }
    return RunBenchmarkMain(argc, argv);
}
