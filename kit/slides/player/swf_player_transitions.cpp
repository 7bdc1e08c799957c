// Slide transitions: while the current frame is negative, covers in the
// background colour are built over the page and shrink, thin out or
// retract frame by frame. The draw paints them after the page.
#include <cmath>
#include <cstring>

#include "kit/slides/player/swf_player_impl.h"
#include "kit/slides/swf/movie_root.h"

namespace {

// Swaps alone keep the identity 0..1023 a permutation, so each cell of Dissolve's 32 x 32 grid
// appears exactly once.
constexpr std::array<int, 1024> MakeRandomTab() {
    std::array<int, 1024> tab{};
    for (int i = 0; i < 1024; ++i) {
        tab[static_cast<size_t>(i)] = i;
    }
    // A fixed Fisher-Yates shuffle driven by a 32-bit LCG.
    uint32_t state = 20240611u;
    for (int i = 1023; i > 0; --i) {
        state = state * 1664525u + 1013904223u;
        const int j = static_cast<int>((state >> 8) % static_cast<uint32_t>(i + 1));
        const int t = tab[static_cast<size_t>(i)];
        tab[static_cast<size_t>(i)] = tab[static_cast<size_t>(j)];
        tab[static_cast<size_t>(j)] = t;
    }
    return tab;
}

// One fan triangle (C, A, B) as the four strip points C, A, B, C.
void FanTriangle(std::vector<float>& out, float cx, float cy, float ax, float ay, float bx, float by) {
    const float pts[8] = {cx, cy, ax, ay, bx, by, cx, cy};
    out.insert(out.end(), pts, pts + 8);
}

// Triangles from the centre to each pair of consecutive border points.
std::vector<float> BorderFan(float cx, float cy, const std::vector<std::pair<float, float>>& border) {
    // A border of k points gives k - 1 triangles. The wheels pass 17 points, giving 16 triangles
    // or 128 floats, and the tail of the fan is what gets cut first.
    std::vector<float> fan;
    for (size_t i = 0; i + 1 < border.size(); ++i) {
        FanTriangle(fan, cx, cy, border[i].first, border[i].second, border[i + 1].first,
                    border[i + 1].second);
    }
    return fan;
}

} // namespace

// constinit forces the shuffle to run at compile time, so the table is the same on every run.
constinit const std::array<int, 1024> g_RandomTab = MakeRandomTab();

// get_frame_rgn gives the page region that the covers are laid over; without a movie root the
// region stays zero.
void SwfPlayerImpl::BuildRootMask() {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    if (m_pMovieRoot) {
        m_pMovieRoot->get_frame_rgn(x0, y0, x1, y1);
    }
    const std::string name = m_strRootType;
    // Covers exist only on negative frames, and a zero m_nStepEnter would divide by zero below.
    if (m_nStepCur >= 0 || m_nStepEnter <= 0) {
        return;
    }
    // p runs from 0 at frame -m_nStepEnter toward 1 at frame 0; m_nStepEnter 16 at frame -12 gives
    // 0.25. The builders only append to m_vecRootMask.
    const float p = static_cast<float>(static_cast<double>(m_nStepCur + m_nStepEnter) / m_nStepEnter);
    using Builder = void (SwfPlayerImpl::*)(float, float, float, float, float);
    static const struct {
        const char* name;
        Builder builder;
    } kTable[] = {
        {"BlindsVertical", &SwfPlayerImpl::BuildMask_BlindsVertical},
        {"BlindsHorizontal", &SwfPlayerImpl::BuildMask_BlindsHorizontal},
        {"CheckerboardAcross", &SwfPlayerImpl::BuildMask_CheckerboardAcross},
        {"CheckerboardDown", &SwfPlayerImpl::BuildMask_CheckerboardDown},
        {"CoverDown", &SwfPlayerImpl::BuildMask_CoverDown},
        {"CoverUp", &SwfPlayerImpl::BuildMask_CoverUp},
        {"CoverLeft", &SwfPlayerImpl::BuildMask_CoverLeft},
        {"Random", &SwfPlayerImpl::BuildMask_CoverLeft},
        {"CoverRight", &SwfPlayerImpl::BuildMask_CoverRight},
        {"CoverLeftUp", &SwfPlayerImpl::BuildMask_CoverLeftUp},
        {"CoverLeftDown", &SwfPlayerImpl::BuildMask_CoverLeftDown},
        {"CoverRightUp", &SwfPlayerImpl::BuildMask_CoverRightUp},
        {"CoverRightDown", &SwfPlayerImpl::BuildMask_CoverRightDown},
        {"BoxOut", &SwfPlayerImpl::BuildMask_BoxOut},
        {"BoxIn", &SwfPlayerImpl::BuildMask_BoxIn},
        {"SplitHorizontalIn", &SwfPlayerImpl::BuildMask_SplitHorizontalIn},
        {"SplitHorizontalOut", &SwfPlayerImpl::BuildMask_SplitHorizontalOut},
        {"SplitVerticalIn", &SwfPlayerImpl::BuildMask_SplitVerticalIn},
        {"SplitVerticalOut", &SwfPlayerImpl::BuildMask_SplitVerticalOut},
        {"Wedge", &SwfPlayerImpl::BuildMask_Wedge},
        {"CombHorizontal", &SwfPlayerImpl::BuildMask_CombHorizontal},
        {"CombVertical", &SwfPlayerImpl::BuildMask_CombVertical},
        {"Dissolve", &SwfPlayerImpl::BuildMask_Dissolve},
        {"RandomBarsHorizontal", &SwfPlayerImpl::BuildMask_RandomBarsHorizontal},
        {"RandomBarsVertical", &SwfPlayerImpl::BuildMask_RandomBarsVertical},
        {"StripsLeftDown", &SwfPlayerImpl::BuildMask_StripsLeftDown},
        {"StripsLeftUp", &SwfPlayerImpl::BuildMask_StripsLeftUp},
        {"StripsRightDown", &SwfPlayerImpl::BuildMask_StripsRightDown},
        {"StripsRightUp", &SwfPlayerImpl::BuildMask_StripsRightUp},
        {"Wheel1Spoke", &SwfPlayerImpl::BuildMask_Wheel1Spoke},
        {"Wheel2Spokes", &SwfPlayerImpl::BuildMask_Wheel2Spokes},
    };
    for (const auto& entry : kTable) {
        if (name == entry.name) {
            (this->*entry.builder)(x0, y0, x1, y1, p);
            return;
        }
    }
    // An unlisted name falls back by substring, with Down tested first, so a name holding both
    // Left and Down gets CoverDown. A name holding none of the four builds no cover.
    if (name.find("Down") != std::string::npos) {
        BuildMask_CoverDown(x0, y0, x1, y1, p);
    } else if (name.find("Up") != std::string::npos) {
        BuildMask_CoverUp(x0, y0, x1, y1, p);
    } else if (name.find("Left") != std::string::npos) {
        BuildMask_CoverLeft(x0, y0, x1, y1, p);
    } else if (name.find("Right") != std::string::npos) {
        BuildMask_CoverRight(x0, y0, x1, y1, p);
    }
}

// Each of the 10 x 10 covers loses p * cw / 2 on both sides and closes on its centre line: with cw
// 40, p 0.5 leaves a cover 20 wide.
void SwfPlayerImpl::BuildMask_BlindsVertical(float x0, float y0, float x1, float y1, float p) {
    const float cw = (x1 - x0) / 10, rh = (y1 - y0) / 10;
    for (int i = 0; i < 10; ++i) {
        for (int j = 0; j < 10; ++j) {
            m_vecRootMask.push_back(SwfMaskShape::Box(x0 + j * cw + p * cw / 2, y0 + i * rh,
                                                      x0 + (j + 1) * cw - p * cw / 2, y0 + (i + 1) * rh));
        }
    }
}

// The same cells, narrowing from top and bottom instead.
void SwfPlayerImpl::BuildMask_BlindsHorizontal(float x0, float y0, float x1, float y1, float p) {
    const float cw = (x1 - x0) / 10, rh = (y1 - y0) / 10;
    for (int i = 0; i < 10; ++i) {
        for (int j = 0; j < 10; ++j) {
            m_vecRootMask.push_back(SwfMaskShape::Box(x0 + j * cw, y0 + i * rh + p * rh / 2,
                                                      x0 + (j + 1) * cw, y0 + (i + 1) * rh - p * rh / 2));
        }
    }
}

// Only cells with odd i + j are covered, and each cover's left edge moves right by p * cw: 10 of
// 40 at p 0.25.
void SwfPlayerImpl::BuildMask_CheckerboardAcross(float x0, float y0, float x1, float y1, float p) {
    const float cw = (x1 - x0) / 10, rh = (y1 - y0) / 10;
    for (int i = 0; i < 10; ++i) {
        for (int j = 0; j < 10; ++j) {
            if ((i + j) % 2 == 1) {
                m_vecRootMask.push_back(SwfMaskShape::Box(x0 + j * cw + p * cw, y0 + i * rh,
                                                          x0 + (j + 1) * cw, y0 + (i + 1) * rh));
            }
        }
    }
}

// The same cells, with the top edge moving down by p * rh.
void SwfPlayerImpl::BuildMask_CheckerboardDown(float x0, float y0, float x1, float y1, float p) {
    const float cw = (x1 - x0) / 10, rh = (y1 - y0) / 10;
    for (int i = 0; i < 10; ++i) {
        for (int j = 0; j < 10; ++j) {
            if ((i + j) % 2 == 1) {
                m_vecRootMask.push_back(SwfMaskShape::Box(x0 + j * cw, y0 + i * rh + p * rh,
                                                          x0 + (j + 1) * cw, y0 + (i + 1) * rh));
            }
        }
    }
}

// A Cover box stays on one edge and shrinks toward it. Here it stays on y1 at (1 - p) of the
// height, so the page appears from the y0 side.
void SwfPlayerImpl::BuildMask_CoverDown(float x0, float y0, float x1, float y1, float p) {
    m_vecRootMask.push_back(SwfMaskShape::Box(x0, y1 - (1 - p) * (y1 - y0), x1, y1));
}

// Kept on the y0 edge.
void SwfPlayerImpl::BuildMask_CoverUp(float x0, float y0, float x1, float y1, float p) {
    m_vecRootMask.push_back(SwfMaskShape::Box(x0, y0, x1, y0 + (1 - p) * (y1 - y0)));
}

// Kept on the x0 edge, with its x1 side moving in by p of the width.
void SwfPlayerImpl::BuildMask_CoverLeft(float x0, float y0, float x1, float y1, float p) {
    m_vecRootMask.push_back(SwfMaskShape::Box(x0, y0, x1 - p * (x1 - x0), y1));
}

// Kept on the x1 edge.
void SwfPlayerImpl::BuildMask_CoverRight(float x0, float y0, float x1, float y1, float p) {
    m_vecRootMask.push_back(SwfMaskShape::Box(x0 + p * (x1 - x0), y0, x1, y1));
}

// Corner covers shrink toward one corner in both directions, here the x0, y0 corner; at p 0.5 a
// quarter of the region stays covered.
void SwfPlayerImpl::BuildMask_CoverLeftUp(float x0, float y0, float x1, float y1, float p) {
    m_vecRootMask.push_back(SwfMaskShape::Box(x0, y0, x1 - p * (x1 - x0), y0 + (1 - p) * (y1 - y0)));
}

// Toward the x0, y1 corner.
void SwfPlayerImpl::BuildMask_CoverLeftDown(float x0, float y0, float x1, float y1, float p) {
    m_vecRootMask.push_back(SwfMaskShape::Box(x0, y1 - (1 - p) * (y1 - y0), x1 - p * (x1 - x0), y1));
}

// Toward the x1, y0 corner.
void SwfPlayerImpl::BuildMask_CoverRightUp(float x0, float y0, float x1, float y1, float p) {
    m_vecRootMask.push_back(SwfMaskShape::Box(x0 + p * (x1 - x0), y0, x1, y0 + (1 - p) * (y1 - y0)));
}

// Toward the x1, y1 corner.
void SwfPlayerImpl::BuildMask_CoverRightDown(float x0, float y0, float x1, float y1, float p) {
    m_vecRootMask.push_back(SwfMaskShape::Box(x0 + p * (x1 - x0), y1 - (1 - p) * (y1 - y0), x1, y1));
}

// Four edge strips, each (1 - p) of half the height or width thick, so the opening grows from the
// centre.
void SwfPlayerImpl::BuildMask_BoxOut(float x0, float y0, float x1, float y1, float p) {
    const float g = (1 - p) * (y1 - y0) / 2, h = (1 - p) * (x1 - x0) / 2;
    m_vecRootMask.push_back(SwfMaskShape::Box(x0, y0, x1, y0 + g));
    m_vecRootMask.push_back(SwfMaskShape::Box(x0, y1, x1, y1 - g));
    m_vecRootMask.push_back(SwfMaskShape::Box(x0, y0, x0 + h, y1));
    m_vecRootMask.push_back(SwfMaskShape::Box(x1 - h, y0, x1, y1));
}

// One box shrinking to the centre point, so the page shows from the edges inward.
void SwfPlayerImpl::BuildMask_BoxIn(float x0, float y0, float x1, float y1, float p) {
    const float w = x1 - x0, h = y1 - y0;
    m_vecRootMask.push_back(
        SwfMaskShape::Box(x0 + p * w / 2, y0 + p * h / 2, x1 - p * w / 2, y1 - p * h / 2));
}

// A central band closing vertically on the middle line.
void SwfPlayerImpl::BuildMask_SplitHorizontalIn(float x0, float y0, float x1, float y1, float p) {
    const float h = y1 - y0;
    m_vecRootMask.push_back(SwfMaskShape::Box(x0, y0 + p * h / 2, x1, y1 - p * h / 2));
}

// Two bands on the y0 and y1 edges, each half the height at p 0.
void SwfPlayerImpl::BuildMask_SplitHorizontalOut(float x0, float y0, float x1, float y1, float p) {
    const float e = (1 - p) * (y1 - y0) / 2;
    m_vecRootMask.push_back(SwfMaskShape::Box(x0, y0, x1, y0 + e));
    m_vecRootMask.push_back(SwfMaskShape::Box(x0, y1 - e, x1, y1));
}

// The vertical split, closing on the centre column.
void SwfPlayerImpl::BuildMask_SplitVerticalIn(float x0, float y0, float x1, float y1, float p) {
    const float w = x1 - x0;
    m_vecRootMask.push_back(SwfMaskShape::Box(x0 + p * w / 2, y0, x1 - p * w / 2, y1));
}

// Two bands on the x0 and x1 edges, each half the width at p 0.
void SwfPlayerImpl::BuildMask_SplitVerticalOut(float x0, float y0, float x1, float y1, float p) {
    const float e = (1 - p) * (x1 - x0) / 2;
    m_vecRootMask.push_back(SwfMaskShape::Box(x0, y0, x0 + e, y1));
    m_vecRootMask.push_back(SwfMaskShape::Box(x1 - e, y0, x1, y1));
}

// Each side's fan has 16 centre-anchored triangles, 128 floats in all: they widen along y1 from
// the middle, climb the side, then run along y0 toward the middle. Keeping only the first n values
// drops the last y0 triangles first, so the gap opens at the middle of y0 and widens down both
// sides. n is 128 at p 0 and 64 at p 0.5, and below 4 nothing is built.
void SwfPlayerImpl::BuildMask_Wedge(float x0, float y0, float x1, float y1, float p) {
    const int k = static_cast<int>((1.0 - p) * 128);
    if (k < 4) {
        return;
    }
    const int n = k & ~3;
    const float W = x1 - x0, H = y1 - y0, cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    for (int side = 0; side < 2; ++side) {
        const float sign = side == 0 ? -1.0f : 1.0f;
        const float edge_x = side == 0 ? x0 : x1;
        std::vector<float> fan;
        for (int m = 1; m <= 4; ++m) {
            FanTriangle(fan, cx, cy, cx, y1, cx + sign * m * W / 8, y1);
        }
        for (int m = 1; m <= 8; ++m) {
            FanTriangle(fan, cx, cy, edge_x, y1, edge_x, y1 - m * H / 8);
        }
        for (int m = 1; m <= 4; ++m) {
            FanTriangle(fan, cx, cy, edge_x, y0, edge_x - sign * m * W / 8, y0);
        }
        m_vecRootMask.emplace_back(fan.data(), 2,
                                   n < static_cast<int>(fan.size()) ? n : static_cast<int>(fan.size()));
    }
}

// Twenty bands are kept alternately on x0 (even) and x1 (odd), each (1 - p) of the width long, so
// neighbouring teeth retract to opposite sides.
void SwfPlayerImpl::BuildMask_CombHorizontal(float x0, float y0, float x1, float y1, float p) {
    const float rh = (y1 - y0) / 20, e = (1 - p) * (x1 - x0);
    for (int i = 0; i < 20; ++i) {
        if (i % 2 == 0) {
            m_vecRootMask.push_back(SwfMaskShape::Box(x0, y0 + i * rh, x0 + e, y0 + (i + 1) * rh));
        } else {
            m_vecRootMask.push_back(SwfMaskShape::Box(x1 - e, y0 + i * rh, x1, y0 + (i + 1) * rh));
        }
    }
}

// The vertical comb, with columns kept alternately on y0 and y1.
void SwfPlayerImpl::BuildMask_CombVertical(float x0, float y0, float x1, float y1, float p) {
    const float cw = (x1 - x0) / 20, e = (1 - p) * (y1 - y0);
    for (int i = 0; i < 20; ++i) {
        if (i % 2 == 0) {
            m_vecRootMask.push_back(SwfMaskShape::Box(x0 + i * cw, y0, x0 + (i + 1) * cw, y0 + e));
        } else {
            m_vecRootMask.push_back(SwfMaskShape::Box(x0 + i * cw, y1 - e, x0 + (i + 1) * cw, y1));
        }
    }
}

// Cells are 1/32 of the region in each direction, matching the table's 1024 entries.
void SwfPlayerImpl::BuildMask_Dissolve(float x0, float y0, float x1, float y1, float p) {
    // m_nStepEnter * (1 - p) works back to -m_nStepCur, up to float rounding, so each frame drops
    // one batch of 32 cells: 16 frames at frame -10 give 10 batches, or 320 cells.
    int rows = static_cast<int>(m_nStepEnter * (1.0 - p));
    // Batch t reads entries (t + 1) * 32 to (t + 1) * 32 + 31, so 31 batches already reach entry
    // 1023.
    if (rows > 31) {
        rows = 31;
    }
    const float cw = (x1 - x0) * 0.03125f, rh = (y1 - y0) * 0.03125f;
    for (int t = 0; t < rows; ++t) {
        for (int k = 0; k < 32; ++k) {
            const int v = g_RandomTab[static_cast<size_t>((t + 1) * 32 + k)];
            // Each entry names one cell, with v % 32 as its column and v / 32 as its row.
            const int c = v % 32, r = v / 32;
            m_vecRootMask.push_back(
                SwfMaskShape::Box(x0 + c * cw, y0 + r * rh, x0 + (c + 1) * cw, y0 + (r + 1) * rh));
        }
    }
}

void SwfPlayerImpl::BuildMask_RandomBarsHorizontal(float x0, float y0, float x1, float y1, float p) {
    const float b = (y1 - y0) / 128, q = 1 - p;
    for (int i = 0; i < 128; ++i) {
        const float e = (i % 7 == 0 || i % 10 == 0) ? q / 2 : 0;
        m_vecRootMask.push_back(SwfMaskShape::Box(x0, y0 + i * b, x1, y0 + i * b + (q + e) * b));
    }
}

// The same bars laid across the width.
void SwfPlayerImpl::BuildMask_RandomBarsVertical(float x0, float y0, float x1, float y1, float p) {
    const float b = (x1 - x0) / 128, q = 1 - p;
    for (int i = 0; i < 128; ++i) {
        const float e = (i % 7 == 0 || i % 10 == 0) ? q / 2 : 0;
        m_vecRootMask.push_back(SwfMaskShape::Box(x0 + i * b, y0, x0 + i * b + (q + e) * b, y1));
    }
}

namespace {

// The staircase: a cell stays covered while its distance from the corner the
// cover retreats into, plus one, is below K. All four corners measure alike,
// so every cell is covered at the start (also at N = 1) and none at the end.
template <typename Distance>
void Staircase(std::vector<SwfMaskShape>& out, int N, float x0, float y0, float x1, float y1, float p,
               Distance distance) {
    // N is m_nStepEnter, so there is one row and one column per transition frame; an N of 0 or
    // less would divide by zero.
    if (N <= 0) {
        return;
    }
    const float cw = static_cast<float>(static_cast<double>(x1 - x0) / N);
    const float rh = static_cast<float>(static_cast<double>(y1 - y0) / N);
    // With N 4: p 0 gives K 8, so every cell (distance at most 6) is covered; p 0.5 gives K 4,
    // covering distance 2 or less; p 0.75 covers only the corner; p 1 covers none.
    const int K = 2 * static_cast<int>((1.0 - p) * N);
    for (int i = 0; i < N; ++i) {
        for (int j = 0; j < N; ++j) {
            if (distance(i, j) + 1 < K) {
                out.push_back(
                    SwfMaskShape::Box(x0 + j * cw, y0 + i * rh, x0 + (j + 1) * cw, y0 + (i + 1) * rh));
            }
        }
    }
}

} // namespace

// Distance i + j, so the cover retreats into the x0, y0 corner.
void SwfPlayerImpl::BuildMask_StripsLeftUp(float x0, float y0, float x1, float y1, float p) {
    Staircase(m_vecRootMask, m_nStepEnter, x0, y0, x1, y1, p, [](int i, int j) { return i + j; });
}

// Rows are counted from y1, giving the x0, y1 corner.
void SwfPlayerImpl::BuildMask_StripsLeftDown(float x0, float y0, float x1, float y1, float p) {
    const int N = m_nStepEnter;
    Staircase(m_vecRootMask, N, x0, y0, x1, y1, p, [N](int i, int j) { return (N - 1 - i) + j; });
}

// Columns are counted from x1, giving the x1, y0 corner.
void SwfPlayerImpl::BuildMask_StripsRightUp(float x0, float y0, float x1, float y1, float p) {
    const int N = m_nStepEnter;
    Staircase(m_vecRootMask, N, x0, y0, x1, y1, p, [N](int i, int j) { return i + (N - 1 - j); });
}

// Both are counted from the far side, giving the x1, y1 corner.
void SwfPlayerImpl::BuildMask_StripsRightDown(float x0, float y0, float x1, float y1, float p) {
    const int N = m_nStepEnter;
    Staircase(m_vecRootMask, N, x0, y0, x1, y1, p, [N](int i, int j) { return (N - 1 - i) + (N - 1 - j); });
}

// One fan of 16 triangles runs round the whole border from (cx, y0): along y0 to x0, down x0,
// along y1, up x1 and back. The tail goes first, so the gap opens at the spoke at (cx, y0) and
// sweeps through the x1 edge, then y1, then x0.
void SwfPlayerImpl::BuildMask_Wheel1Spoke(float x0, float y0, float x1, float y1, float p) {
    const int n = static_cast<int>((1.0 - p) * 128) & ~3;
    const float W = x1 - x0, H = y1 - y0, cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    std::vector<float> fan = BorderFan(cx, cy,
                                       {{cx, y0},
                                        {x0 + W / 4, y0},
                                        {x0, y0},
                                        {x0, y0 + H / 4},
                                        {x0, y0 + H / 2},
                                        {x0, y0 + 3 * H / 4},
                                        {x0, y1},
                                        {x0 + W / 4, y1},
                                        {x0 + W / 2, y1},
                                        {x0 + 3 * W / 4, y1},
                                        {x1, y1},
                                        {x1, y1 - H / 4},
                                        {x1, y1 - H / 2},
                                        {x1, y1 - 3 * H / 4},
                                        {x1, y0},
                                        {x1 - W / 4, y0},
                                        {cx, y0}});
    // Near p 1, n rounds to 0 and no cover is added.
    if (n > 0) {
        m_vecRootMask.emplace_back(fan.data(), 2,
                                   n < static_cast<int>(fan.size()) ? n : static_cast<int>(fan.size()));
    }
}

// Two fans of 16 triangles each cover half the border, each starting at one spoke and ending at
// the other, and both are cut to the same n. So two gaps open at once: from (cx, y1) toward x0,
// and from (cx, y0) toward x1.
void SwfPlayerImpl::BuildMask_Wheel2Spokes(float x0, float y0, float x1, float y1, float p) {
    const int n = static_cast<int>((1.0 - p) * 128) & ~3;
    if (n <= 0) {
        return;
    }
    const float W = x1 - x0, H = y1 - y0, cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    std::vector<std::pair<float, float>> first, second;
    for (int m = 0; m <= 4; ++m) {
        first.emplace_back(cx - m * W / 8, y0);
    }
    for (int m = 1; m <= 8; ++m) {
        first.emplace_back(x0, y0 + m * H / 8);
    }
    for (int m = 1; m <= 4; ++m) {
        first.emplace_back(x0 + m * W / 8, y1);
    }
    for (int m = 0; m <= 4; ++m) {
        second.emplace_back(cx + m * W / 8, y1);
    }
    for (int m = 1; m <= 8; ++m) {
        second.emplace_back(x1, y1 - m * H / 8);
    }
    for (int m = 1; m <= 4; ++m) {
        second.emplace_back(x1 - m * W / 8, y0);
    }
    for (const auto* border : {&first, &second}) {
        std::vector<float> fan = BorderFan(cx, cy, *border);
        m_vecRootMask.emplace_back(fan.data(), 2,
                                   n < static_cast<int>(fan.size()) ? n : static_cast<int>(fan.size()));
    }
}
