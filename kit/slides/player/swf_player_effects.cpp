// The looks of the clip effects for one frame: mask shapes that show part
// of the clip, and edits of the clip's display record (motion, scale,
// turn, colour, alpha). Each look is derived from its arguments alone.
#include <cmath>

#include "kit/slides/player/swf_player_impl.h"
#include "kit/slides/player/swf_player_math.h"

using namespace swfplayer;

namespace {

// The corners go in as four x,y pairs (8 floats), the y0 edge's pair before the y1 edge's; Blinds'
// horizontal bars list theirs column by column instead.
void AddRect(std::vector<SwfMaskShape>& out, float xa, float ya, float xb, float yb) {
    const float pts[8] = {xa, ya, xb, ya, xa, yb, xb, yb};
    out.emplace_back(pts, 2, 8);
}

// Four points at one place: draws nothing, but a non-empty mask list hides the clip.
void AddHiding(std::vector<SwfMaskShape>& out, float x0, float y0) {
    const float pts[8] = {x0, y0, x0, y0, x0, y0, x0, y0};
    out.emplace_back(pts, 2, 8);
}

// Exact tests on the 0..255 scale; the colour effects below leave these two colours unchanged.
bool BlackOrWhite(float r, float g, float b) {
    return (r == 0 && g == 0 && b == 0) || (r == 255 && g == 255 && b == 255);
}

// Colour add terms with every multiply term 1 and the colour (r, g, b, 255).
void ColourAdd(display_info* record, float r, float g, float b, float ar, float ag, float ab) {
    swf_cxform cx;
    cx.m_[0][1] = ar;
    cx.m_[1][1] = ag;
    cx.m_[2][1] = ab;
    record->m_color_transform = cx;
    // m_color is set from the base colour, not from the shifted one.
    record->m_color.set(LowByte(r), LowByte(g), LowByte(b), 255);
}

} // namespace

// Shows 48 bars stacked along the direction, each opening p of its slot from the slot's start;
// bars whose index is a multiple of 7 or 10 (0, 7, 10, 14, 20, ...) open half as much again, so at
// p = 1 they reach 1.5 slots and overlap the next bar. Any direction other than Horizontal or
// Vertical adds nothing.
void SwfPlayerImpl::BuildClip_RandomBars(display_info*, float x0, float y0, float x1, float y1, float, float,
                                         const std::string& direction, float p) {
    const bool horizontal = direction == "Horizontal";
    if (!horizontal && direction != "Vertical") {
        return;
    }
    const float step = horizontal ? (y1 - y0) / 48 : (x1 - x0) / 48;
    for (int i = 0; i < 48; ++i) {
        const float e = (i % 7 == 0 || i % 10 == 0) ? 0.5f * p : 0;
        const float a = i * step, b = i * step + (p + e) * step;
        if (horizontal) {
            AddRect(m_vecClipMask, x0, y0 + a, x1, y0 + b);
        } else {
            AddRect(m_vecClipMask, x0 + a, y0, x0 + b, y1);
        }
    }
}

void SwfPlayerImpl::BuildClip_Plus(display_info*, float x0, float y0, float x1, float y1, float, float,
                                   const std::string& direction, float p) {
    // a and b are p of half the width and height: In grows a rectangle from each corner until the
    // four meet at p = 1; Out grows a cross of full-length bands 2a wide and 2b tall about the
    // centre.
    const float a = 0.5f * (x1 - x0) * p, b = 0.5f * (y1 - y0) * p;
    const float cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    if (direction == "In") {
        AddRect(m_vecClipMask, x0, y0, x0 + a, y0 + b);
        AddRect(m_vecClipMask, x1 - a, y0, x1, y0 + b);
        AddRect(m_vecClipMask, x0, y1 - b, x0 + a, y1);
        AddRect(m_vecClipMask, x1 - a, y1 - b, x1, y1);
    } else if (direction == "Out") {
        AddRect(m_vecClipMask, cx - a, y0, cx + a, y1);
        AddRect(m_vecClipMask, x0, cy - b, x1, cy + b);
    }
}

// Two fans, one each side of the centre line, each through 16 edge points walked from the middle
// of the starting edge out to the side, down the side in eighths and back along the far edge to
// its middle; exit swaps which edge is the starting one.
void SwfPlayerImpl::BuildClip_Wedge(display_info*, float x0, float y0, float x1, float y1, float, float,
                                    const std::string&, bool exit, float p) {
    const int n = static_cast<int>(p * 32);
    if (n <= 0) {
        return;
    }
    const float ye = exit ? y1 : y0, yf = exit ? y0 : y1;
    const float w = x1 - x0, cx = (x0 + x1) / 2, cy = (y0 + y1) / 2, d = w / 8, o = (yf - ye) / 8;
    for (int side = 0; side < 2; ++side) {
        const float s = side == 0 ? -1.0f : 1.0f;
        const float ex = side == 0 ? x0 : x1;
        std::vector<std::pair<float, float>> edge = {
            {cx + s * d, ye}, {cx + s * 2 * d, ye}, {cx + s * 3 * d, ye}, {ex, ye}};
        for (int k = 1; k <= 7; ++k) {
            edge.emplace_back(ex, ye + k * o);
        }
        edge.emplace_back(ex, yf);
        edge.emplace_back(ex - s * d, yf);
        edge.emplace_back(ex - s * 2 * d, yf);
        edge.emplace_back(ex - s * 3 * d, yf);
        edge.emplace_back(cx, yf);
        std::vector<float> strip;
        for (const auto& pt : edge) {
            // Each edge point gives a group of four points (centre, starting-edge middle, edge
            // point, centre again), so one fan holds 16 × 8 = 128 floats.
            const float group[8] = {cx, cy, cx, ye, pt.first, pt.second, cx, cy};
            strip.insert(strip.end(), group, group + 8);
        }
        // Only the first 4n floats are drawn, n = floor(32p): p = 0.5 gives 64 floats, the first
        // eight groups, and p = 1 all 128. Below p = 1/32 nothing is added.
        const int count = 4 * n < static_cast<int>(strip.size()) ? 4 * n : static_cast<int>(strip.size());
        m_vecClipMask.emplace_back(strip.data(), 2, count);
    }
}

// Reveals cells of a 32 × 32 grid in an order read from g_RandomTab: each of rows 1 to floor(16p)
// supplies 32 table entries, entry v naming column v % 32 and row v / 32, and only cells whose
// column and row share parity are added. p = 0.5 reads entries 32 to 287.
void SwfPlayerImpl::BuildClip_Dissolve(display_info*, float x0, float y0, float x1, float y1, float, float,
                                       const std::string&, float p) {
    int rows = static_cast<int>(p * 16);
    // The cap binds only for p of 31/16 or more.
    if (rows > 31) {
        rows = 31;
    }
    const float w = x1 - x0, h = y1 - y0;
    const size_t before = m_vecClipMask.size();
    for (int row = 1; row <= rows; ++row) {
        for (int k = 0; k < 32; ++k) {
            const int v = g_RandomTab[static_cast<size_t>(row * 32 + k)];
            const int c = v % 32, r = v / 32;
            if (c % 2 == r % 2) {
                AddRect(m_vecClipMask, x0 + c * w / 32, y0 + r * h / 32, x0 + (c + 1) * w / 32,
                        y0 + (r + 1) * h / 32);
            }
        }
    }
    // With no cell added, e.g. for p below 1/16, a hiding shape keeps the clip unseen rather than
    // unmasked.
    if (m_vecClipMask.size() == before) {
        AddHiding(m_vecClipMask, x0, y0);
    }
}

void SwfPlayerImpl::BuildClip_Strips(display_info*, float x0, float y0, float x1, float y1, float, float,
                                     const std::string& direction, float p) {
    // Each direction names a different starting cell of the 16 × 16 grid: DownLeft's distance is
    // zero at row 0, column 15, DownRight's at row 0, column 0, and the Up kinds start on row 15.
    int kind = direction == "DownLeft"    ? 0
               : direction == "DownRight" ? 1
               : direction == "UpLeft"    ? 2
               : direction == "UpRight"   ? 3
                                          : -1;
    if (kind < 0) {
        return;
    }
    const float cw = (x1 - x0) / 16, rh = (y1 - y0) / 16;
    // T grows in steps of 2 and cells with distance below T are added: p = 0.25 gives T = 8 and
    // the 36 cells nearest the start; p = 1 gives T = 32 and all 256 cells, as the largest
    // distance is 30.
    const int T = 2 * static_cast<int>(p * 16);
    const size_t before = m_vecClipMask.size();
    for (int r = 15; r >= 0; --r) {
        for (int j = 0; j < 16; ++j) {
            const int distance = kind == 0   ? r + (15 - j)
                                 : kind == 1 ? r + j
                                 : kind == 2 ? (15 - r) + (15 - j)
                                             : (15 - r) + j;
            if (distance < T) {
                AddRect(m_vecClipMask, x0 + j * cw, y0 + r * rh, x0 + (j + 1) * cw, y0 + (r + 1) * rh);
            }
        }
    }
    if (m_vecClipMask.size() == before) {
        AddHiding(m_vecClipMask, x0, y0);
    }
}

void SwfPlayerImpl::BuildClip_Checkerboard(display_info*, float x0, float y0, float x1, float y1, float,
                                           float, const std::string& direction, float p) {
    // Of a 10 × 10 grid, cells with i + j odd are always fully shown and the rest fill from their
    // left (Horizontal) or top (Vertical) by p, so half the clip already shows at p = 0.
    const bool horizontal = direction == "Horizontal";
    if (!horizontal && direction != "Vertical") {
        return;
    }
    const float cw = (x1 - x0) / 10, ch = (y1 - y0) / 10;
    for (int i = 0; i < 10; ++i) {
        for (int j = 0; j < 10; ++j) {
            const float xl = x0 + j * cw, yt = y0 + i * ch;
            if ((i + j) % 2 == 1) {
                AddRect(m_vecClipMask, xl, yt, xl + cw, yt + ch);
            } else if (horizontal) {
                AddRect(m_vecClipMask, xl, yt, xl + p * cw, yt + ch);
            } else {
                AddRect(m_vecClipMask, xl, yt, xl + cw, yt + p * ch);
            }
        }
    }
}

void SwfPlayerImpl::BuildClip_Box(display_info*, float x0, float y0, float x1, float y1, float, float,
                                  const std::string& direction, float p) {
    const float w = x1 - x0, h = y1 - y0;
    if (direction == "In") {
        const float a = 0.5f * w * p, b = 0.5f * h * p;
        // Ten points alternating outer corner and inner corner, repeating the first pair to close,
        // describe the ring between the region and a rectangle inset by a and b; the ring thickens
        // inward until it covers all at p = 1.
        const float pts[20] = {x0,     y0, x0 + a, y0 + b, x0,     y1, x0 + a, y1 - b, x1,    y1, x1 - a,
                               y1 - b, x1, y0,     x1 - a, y0 + b, x0, y0,     x0 + a, y0 + b};
        m_vecClipMask.emplace_back(pts, 2, 20);
    } else if (direction == "Out") {
        // Out shows a centred rectangle p times the region's size, e.g. a 200-wide region at p =
        // 0.25 shows the middle 50.
        const float a = 0.5f * w * (1 - p), b = 0.5f * h * (1 - p);
        AddRect(m_vecClipMask, x0 + a, y0 + b, x1 - a, y1 - b);
    }
}

void SwfPlayerImpl::BuildClip_Blinds(display_info*, float x0, float y0, float x1, float y1, float, float,
                                     const std::string& direction, float p) {
    const float w = x1 - x0, h = y1 - y0;
    // Ten bands, each showing p of its tenth from the band's start; the direction is compared on
    // every pass and any other value adds nothing.
    for (int i = 0; i < 10; ++i) {
        if (direction == "Vertical") {
            AddRect(m_vecClipMask, x0 + i * w / 10, y0, x0 + i * w / 10 + p * w / 10, y1);
        } else if (direction == "Horizontal") {
            // Horizontal bars list their corners down first.
            const float ya = y0 + i * h / 10, yb = y0 + i * h / 10 + p * h / 10;
            const float pts[8] = {x0, ya, x0, yb, x1, ya, x1, yb};
            m_vecClipMask.emplace_back(pts, 2, 8);
        }
    }
}

void SwfPlayerImpl::BuildClip_Split(display_info*, float x0, float y0, float x1, float y1, float, float,
                                    const std::string& direction, float p) {
    // E and F are p of half the height and width. The In kinds close two bands from opposite edges
    // toward the centre; the Out kinds open two halves outward from the centre line, 2E or 2F in
    // all.
    const float E = p * (y1 - y0) / 2, F = p * (x1 - x0) / 2, cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    if (direction == "HorizontalIn") {
        AddRect(m_vecClipMask, x0, y0, x1, y0 + E);
        AddRect(m_vecClipMask, x0, y1 - E, x1, y1);
    } else if (direction == "HorizontalOut") {
        AddRect(m_vecClipMask, x0, cy - E, x1, cy);
        AddRect(m_vecClipMask, x0, cy, x1, cy + E);
    } else if (direction == "VerticalIn") {
        AddRect(m_vecClipMask, x0, y0, x0 + F, y1);
        AddRect(m_vecClipMask, x1 - F, y0, x1, y1);
    } else if (direction == "VerticalOut") {
        AddRect(m_vecClipMask, cx - F, y0, cx, y1);
        AddRect(m_vecClipMask, cx, y0, cx + F, y1);
    }
}

void SwfPlayerImpl::BuildClip_Wipe(display_info*, float x0, float y0, float x1, float y1, float, float,
                                   const std::string& direction, float p) {
    const float w = x1 - x0, h = y1 - y0;
    // Up keeps the shown part at the bottom and grows it upward, e.g. height 100 at p = 0.25 shows
    // from y0 + 75 to y1; the other directions mirror this.
    if (direction == "Up") {
        AddRect(m_vecClipMask, x0, y0 + h * (1 - p), x1, y1);
    } else if (direction == "Down") {
        AddRect(m_vecClipMask, x0, y0, x1, y1 - h * (1 - p));
    } else if (direction == "Left") {
        AddRect(m_vecClipMask, x0 + w * (1 - p), y0, x1, y1);
    } else if (direction == "Right") {
        AddRect(m_vecClipMask, x0, y0, x1 - w * (1 - p), y1);
    }
}

void SwfPlayerImpl::BuildClip_Diamond(display_info*, float x0, float y0, float x1, float y1, float, float,
                                      const std::string& direction, float p) {
    const float w = x1 - x0, h = y1 - y0, cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    // X0..X1 and Y0..Y1 form a box twice the region's size about the same centre.
    const float X0 = x0 - w / 2, X1 = x1 + w / 2, Y0 = y0 - h / 2, Y1 = y1 + h / 2;
    if (direction == "In") {
        const float a = w * p, b = h * p;
        // A ring between that box and an inner diamond, points alternating box corner and diamond
        // vertex and closing on the first pair; at p = 0 the diamond's edges pass through the
        // region's corners, so none of the clip shows, and at p = 1 its vertices meet at the
        // centre.
        const float pts[20] = {X0,     Y0, X0 + a, cy, X0, Y1,     cx, Y1 - b, X1,     Y1,
                               X1 - a, cy, X1,     Y0, cx, Y0 + b, X0, Y0,     X0 + a, cy};
        m_vecClipMask.emplace_back(pts, 2, 20);
    } else if (direction == "Out") {
        // A diamond of half-diagonals 2wp and 2hp; at p = 0.5 its edges pass through the region's
        // corners, so the whole clip shows from then on.
        const float pts[10] = {cx - 2 * w * p, cy, cx, cy - 2 * h * p, cx + 2 * w * p, cy, cx, cy + 2 * h * p,
                               cx - 2 * w * p, cy};
        m_vecClipMask.emplace_back(pts, 2, 10);
    }
}

void SwfPlayerImpl::BuildClip_Circle(display_info*, float x0, float y0, float x1, float y1, float, float,
                                     const std::string& direction, float p) {
    const bool in = direction == "In";
    if (!in && direction != "Out") {
        return;
    }
    const float w = x1 - x0, h = y1 - y0, cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    const float X0 = x0 - w / 2, X1 = x1 + w / 2, Y0 = y0 - h / 2, Y1 = y1 + h / 2;
    // In shrinks an ellipse of semi-axes w(1 - p), h(1 - p) and shows the area outside it; Out
    // grows one of semi-axes wp, hp and shows its inside, which covers the region's corners from p
    // = 1/√2, about 0.71.
    const float rx = in ? w * (1 - p) : w * p, ry = in ? h * (1 - p) : h * p;
    std::vector<float> strip;
    // 37 samples of two points each (148 floats): an anchor, the centre for Out or the box corner
    // of the sample's quarter for In, then the ellipse point. y is cy - ry sin θ, so on a y-down
    // page the angle runs counter-clockwise from the right.
    for (int k = 0; k <= 36; ++k) {
        const double theta = 2 * M_PI * k / 36;
        float ax = cx, ay = cy;
        if (in) {
            // k = 36 is 2π, which would fall to the last quarter's corner; forcing the first
            // quarter's corner closes the strip where it began.
            if (k == 36 || theta <= M_PI / 2) {
                ax = X1, ay = Y0;
            } else if (theta < M_PI) {
                ax = X0, ay = Y0;
            } else if (theta < 3 * M_PI / 2) {
                ax = X0, ay = Y1;
            } else {
                ax = X1, ay = Y1;
            }
        }
        strip.push_back(ax);
        strip.push_back(ay);
        strip.push_back(cx + rx * static_cast<float>(std::cos(theta)));
        strip.push_back(cy - ry * static_cast<float>(std::sin(theta)));
    }
    m_vecClipMask.emplace_back(strip.data(), 2, static_cast<int>(strip.size()));
}

void SwfPlayerImpl::BuildClip_Wheel(display_info*, float x0, float y0, float x1, float y1, float, float,
                                    const std::string&, int spokes, bool exit, float p) {
    // Spokes are clamped to 1..8; each spoke's 2π/n sector is cut into t = 48 / n wedges (integer
    // division) and floor(pt) of them are drawn per spoke. With 3 spokes t = 16, each wedge is
    // 7.5°, and p = 0.5 fills 60° of every 120° sector.
    const int n = spokes < 1 ? 1 : spokes > 8 ? 8 : spokes;
    const int t = 48 / n;
    double u = (2 * M_PI / n) / t;
    if (exit) {
        // Exit sweeps the other way round.
        u = -u;
    }
    const int m = static_cast<int>(p * t);
    const float w = x1 - x0, h = y1 - y0, cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    // R is half the region's diagonal, so the rim reaches the region's corners.
    const double R = std::sqrt(static_cast<double>(w) * w + static_cast<double>(h) * h) / 2;
    auto P = [&](double a, float* out) {
        out[0] = static_cast<float>(cx + R * std::cos(a));
        out[1] = static_cast<float>(cy + R * std::sin(a));
    };
    const size_t before = m_vecClipMask.size();
    for (int s = 0; s < n; ++s) {
        // Spoke 0 starts at -π/2, straight up when y grows downward.
        const double a0 = s * 2 * M_PI / n - M_PI / 2;
        for (int i = 0; i < m; ++i) {
            const double a = a0 + i * u;
            float pts[8];
            // Each wedge is two rim points at a and a + u/2, the centre, then the rim at a + u.
            P(a, pts);
            P(a + u / 2, pts + 2);
            pts[4] = cx;
            pts[5] = cy;
            P(a + u, pts + 6);
            m_vecClipMask.emplace_back(pts, 2, 8);
        }
    }
    if (m_vecClipMask.size() == before) {
        AddHiding(m_vecClipMask, x0, y0);
    }
}

void SwfPlayerImpl::BuildClip_Peek(display_info* record, float x0, float y0, float x1, float y1, float, float,
                                   const std::string& direction, float p) {
    // The shown window and the record's translation move together by g (or k): width 200 at p =
    // 0.75 gives g = 50, so Left shows from x0 + 50 and shifts the record 50 along x; both reach 0
    // at p = 1.
    const float g = (x1 - x0) * (1 - p), k = (y1 - y0) * (1 - p);
    if (direction == "Left") {
        AddRect(m_vecClipMask, x0 + g, y0, x1, y1);
        record->m_matrix.m_[0][2] += g;
    } else if (direction == "Right") {
        AddRect(m_vecClipMask, x0, y0, x1 - g, y1);
        record->m_matrix.m_[0][2] -= g;
    } else if (direction == "Up") {
        AddRect(m_vecClipMask, x0, y0 + k, x1, y1);
        record->m_matrix.m_[1][2] += k;
    } else if (direction == "Down") {
        AddRect(m_vecClipMask, x0, y0, x1, y1 - k);
        record->m_matrix.m_[1][2] -= k;
    }
}

void SwfPlayerImpl::BuildClip_Fly(display_info* record, float x0, float y0, float x1, float y1, float W,
                                  float H, const std::string& d, float p) {
    const float q = 1 - p;
    float dx = 0, dy = 0;
    // Each direction's offset takes the clip just past a page edge: Down uses -y1, Up H - y0,
    // Right -x1, Left W - x0, and the diagonals combine two of these.
    if (d == "Down") {
        dy = -y1;
    } else if (d == "Up") {
        dy = H - y0;
    } else if (d == "Right") {
        dx = -x1;
    } else if (d == "Left") {
        dx = W - x0;
    } else if (d == "UpRight") {
        dx = W - x0, dy = -y1;
    } else if (d == "DownLeft") {
        dx = -x1, dy = H - y0;
    } else if (d == "DownRight") {
        dx = W - x0, dy = H - y0;
    } else if (d == "UpLeft") {
        dx = -x1, dy = -y1;
    } else {
        return;
    }
    // (1 - p) of the offset is applied, e.g. y1 = 300 at p = 0.25 passes -225; at p = 1 nothing
    // moves.
    PageOffset(record->m_matrix, q * dx, q * dy);
}

void SwfPlayerImpl::BuildClip_Zoom(display_info* record, float x0, float y0, float x1, float y1, float W,
                                   float H, const std::string& d, float p) {
    // Factors about the centre: In runs p from 0 to 1, InSlightly 0.5 to 1, Out 6 to 1,
    // OutSlightly 1.5 to 1. InCenter and OutBottom also add (1 - p) of the distance from the
    // centre to the page centre or bottom centre. Other kinds leave the record.
    const float cx = (x0 + x1) / 2, cy = (y0 + y1) / 2, q = 1 - p;
    swf_matrix& m = record->m_matrix;
    if (d == "In") {
        DiagonalScale(m, cx, cy, p);
    } else if (d == "InCenter") {
        DiagonalScale(m, cx, cy, p);
        m.m_[0][2] += (W / 2 - cx) * q;
        m.m_[1][2] += (H / 2 - cy) * q;
    } else if (d == "InSlightly") {
        DiagonalScale(m, cx, cy, 0.5f * p + 0.5f);
    } else if (d == "Out") {
        DiagonalScale(m, cx, cy, 5 * q + 1);
    } else if (d == "OutBottom") {
        DiagonalScale(m, cx, cy, 5 * q + 1);
        m.m_[0][2] += (W / 2 - cx) * q;
        m.m_[1][2] += (H - cy) * q;
    } else if (d == "OutSlightly") {
        DiagonalScale(m, cx, cy, 0.5f * q + 1);
    }
}

void SwfPlayerImpl::BuildClip_FadedZoom(display_info* record, float x0, float y0, float x1, float y1, float W,
                                        float H, const std::string& d, float p) {
    // Only In and InCenter change the record, and this call sets no alpha.
    if (d == "In" || d == "InCenter") {
        BuildClip_Zoom(record, x0, y0, x1, y1, W, H, d, p);
    }
}

void SwfPlayerImpl::BuildClip_Swivel(display_info* record, float x0, float y0, float x1, float y1, float,
                                     float, const std::string& d, float p) {
    // s = sin(2.5πp) is 0, 1, 0, -1, 0, 1 at p = 0, 0.2, 0.4, 0.6, 0.8, 1: the clip narrows to
    // nothing twice, shows mirrored between, and ends at full size.
    const float s = static_cast<float>(std::sin(2.5 * M_PI * p));
    if (d == "Horizontal") {
        PivotTransform(record->m_matrix, (x0 + x1) / 2, (y0 + y1) / 2, Scale(s, 1));
    } else if (d == "Vertical") {
        PivotTransform(record->m_matrix, (x0 + x1) / 2, (y0 + y1) / 2, Scale(1, s));
    }
}

void SwfPlayerImpl::BuildClip_FadedSwivel(display_info* record, float x0, float y0, float x1, float y1, float,
                                          float, const std::string&, float p) {
    const float s = static_cast<float>(std::sin(2.5 * M_PI * p));
    // Always the horizontal swivel whatever the direction, with alpha rising as p.
    PivotTransform(record->m_matrix, (x0 + x1) / 2, (y0 + y1) / 2, Scale(s, 1));
    record->m_color_transform = AlphaOnly(p);
}

void SwfPlayerImpl::BuildClip_Ascend(display_info* record, float, float y0, float, float y1, float, float,
                                     const std::string&, float p) {
    // Offset of a third of the clip's height at p = 0 falling to 0, e.g. height 90 gives 30, with
    // alpha p; Descend uses the opposite sign.
    PageOffset(record->m_matrix, 0, (1 - p) * (y1 - y0) / 3);
    record->m_color_transform = AlphaOnly(p);
}

void SwfPlayerImpl::BuildClip_Descend(display_info* record, float, float y0, float, float y1, float, float,
                                      const std::string&, float p) {
    PageOffset(record->m_matrix, 0, -(1 - p) * (y1 - y0) / 3);
    record->m_color_transform = AlphaOnly(p);
}

void SwfPlayerImpl::BuildClip_Spinner(display_info* record, float x0, float y0, float x1, float y1, float,
                                      float, const std::string&, float p) {
    // Scale p with one full turn over the effect, about the centre.
    swf_matrix s = Scale(p, p);
    s.concatenate(Rotation(2 * M_PI * p));
    PivotTransform(record->m_matrix, (x0 + x1) / 2, (y0 + y1) / 2, s);
}

void SwfPlayerImpl::BuildClip_Expand(display_info* record, float x0, float y0, float x1, float y1, float,
                                     float, const std::string&, float p) {
    // Horizontal scale from sin(π/4), about 0.71, at p = 0 to 1 at p = 1.
    const float s = static_cast<float>(std::sin((0.5 * p + 0.5) * M_PI / 2));
    PivotTransform(record->m_matrix, (x0 + x1) / 2, (y0 + y1) / 2, Scale(s, 1));
}

void SwfPlayerImpl::BuildClip_GrowAndTurn(display_info* record, float x0, float y0, float x1, float y1, float,
                                          float, const std::string&, float p) {
    swf_matrix s = Scale(p, p);
    // The turn runs from three quarters of a turn at p = 0 to a full turn at p = 1, with scale p.
    s.concatenate(Rotation((0.25 * p + 0.75) * 2 * M_PI));
    PivotTransform(record->m_matrix, (x0 + x1) / 2, (y0 + y1) / 2, s);
}

void SwfPlayerImpl::BuildClip_Stretch(display_info* record, float x0, float y0, float x1, float y1, float,
                                      float, const std::string& d, float p) {
    // s = sin(pπ/2) runs 0 to 1. Right pins the left edge and Left the right edge, Down the top
    // and Up the bottom; Horizontal grows from the centre. Other kinds leave the record.
    const float s = static_cast<float>(std::sin(p * M_PI / 2));
    const float cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    if (d == "Horizontal") {
        PivotTransform(record->m_matrix, cx, cy, Scale(s, 1));
    } else if (d == "Right") {
        PivotTransform(record->m_matrix, x0, cy, Scale(s, 1));
    } else if (d == "Left") {
        PivotTransform(record->m_matrix, x1, cy, Scale(s, 1));
    } else if (d == "Down") {
        PivotTransform(record->m_matrix, cx, y0, Scale(1, s));
    } else if (d == "Up") {
        PivotTransform(record->m_matrix, cx, y1, Scale(1, s));
    }
}

void SwfPlayerImpl::BuildClip_RiseUp(display_info* record, float, float y0, float, float, float, float H,
                                     const std::string&, float p) {
    // Offset H - y0 at p = 0 puts the clip's top edge at page height H, then falls to 0.
    PageOffset(record->m_matrix, 0, (1 - p) * (H - y0));
}

void SwfPlayerImpl::BuildClip_Stretchy(display_info* record, float x0, float y0, float x1, float y1, float,
                                       float, const std::string&, float p) {
    // Horizontal scale from 1.5 at p = 0 down to 1.
    PivotTransform(record->m_matrix, (x0 + x1) / 2, (y0 + y1) / 2, Scale((1 - p) * 0.5f + 1, 1));
}

void SwfPlayerImpl::BuildClip_CenterRevolve(display_info* record, float, float, float, float, float, float H,
                                            const std::string&, float p) {
    // θ runs π to 0, moving the offset along a half circle of radius H/4: p = 0 gives (0, H/2), p
    // = 0.5 (H/4, H/4), p = 1 (0, 0).
    const double theta = (1 - p) * M_PI;
    const double r = H / 4.0;
    PageOffset(record->m_matrix, static_cast<float>(r * std::sin(theta)),
               static_cast<float>(r * (1 - std::cos(theta))));
}

void SwfPlayerImpl::BuildClip_ArcUp(display_info* record, float, float y0, float, float y1, float, float H,
                                    const std::string&, float p) {
    const double theta = (1 - p) * M_PI;
    // A is a tenth of the clip's height plus its distance to the page bottom; the offset (A sin θ,
    // A(1 - cos θ)) starts at (0, 2A) and ends at 0, while the scale falls from 4 to 1.
    const double A = 0.1 * (y1 - y0) + (H - y1);
    const float s = 3 * (1 - p) + 1;
    swf_matrix linear = record->m_matrix;
    linear.m_[0][2] = 0;
    linear.m_[1][2] = 0;
    swf_matrix inverse;
    // The offset goes through the inverse of the record's linear part, translation zeroed, so it
    // is given in the record's own axes before the step is concatenated.
    inverse.set_inverse(linear);
    swf_point v;
    inverse.transform(&v, swf_point(static_cast<float>(A * std::sin(theta)),
                                    static_cast<float>(A * (1 - std::cos(theta)))));
    swf_matrix step = Scale(s, s);
    step.m_[0][2] = v.m_x;
    step.m_[1][2] = v.m_y;
    record->m_matrix.concatenate(step);
}

void SwfPlayerImpl::BuildClip_Pinwheel(display_info* record, float x0, float y0, float x1, float y1, float,
                                       float, const std::string&, float p) {
    // Scale p with two full turns about the centre.
    swf_matrix s = Scale(p, p);
    s.concatenate(Rotation(4 * M_PI * p));
    PivotTransform(record->m_matrix, (x0 + x1) / 2, (y0 + y1) / 2, s);
}

void SwfPlayerImpl::BuildClip_GrowShrink(display_info* record, float x0, float y0, float x1, float y1, float,
                                         float, float fx, float fy, float X, float Y, float p) {
    // The percent runs from fx to X and fy to Y: fx 100, X 150 at p = 0.5 gives 125, a factor of
    // 1.25.
    const float sx = (fx + (X - fx) * p) / 100, sy = (fy + (Y - fy) * p) / 100;
    PivotTransform(record->m_matrix, (x0 + x1) / 2, (y0 + y1) / 2, Scale(sx, sy));
}

void SwfPlayerImpl::BuildClip_Spin(display_info* record, float x0, float y0, float x1, float y1, float start,
                                   float, float angle, float p) {
    // The angle is p of (start - angle) degrees, e.g. start 0, angle 90, p 0.5 gives -π/4; at p =
    // 1 with start 0 it equals EffectAngle.
    const double theta = (start - angle) / 360.0 * p * 2 * M_PI;
    PivotTransform(record->m_matrix, (x0 + x1) / 2, (y0 + y1) / 2, Rotation(theta));
}

void SwfPlayerImpl::BuildClip_FlashBulb(display_info* record, float x0, float y0, float x1, float y1, float,
                                        float, float fx, float fy, float X, float Y, float r, float g,
                                        float b, float p) {
    // q rises to 0.5 at mid-effect and falls back to 0: at p = 0.5 the scale reaches X and Y
    // percent and the colour is halfway to white, e.g. red 55 gains 100, then both return.
    const float q = p <= 0.5f ? p : 1 - p;
    PivotTransform(record->m_matrix, (x0 + x1) / 2, (y0 + y1) / 2,
                   Scale((fx + 2 * (X - fx) * q) / 100, (fy + 2 * (Y - fy) * q) / 100));
    ColourAdd(record, r, g, b, (255 - r) * q, (255 - g) * q, (255 - b) * q);
}

void SwfPlayerImpl::BuildClip_Lighten(display_info* record, float r, float g, float b, float p) {
    // Adds half the gap to white times p: red 55 at p = 1 gains 100.
    if (!BlackOrWhite(r, g, b)) {
        ColourAdd(record, r, g, b, (255 - r) * 0.5f * p, (255 - g) * 0.5f * p, (255 - b) * 0.5f * p);
    }
}

void SwfPlayerImpl::BuildClip_Darken(display_info* record, float r, float g, float b, float p) {
    if (BlackOrWhite(r, g, b)) {
        return;
    }
    // Multiply terms fall from 1 to 0.5; m_color is left as is, unlike the add effects.
    swf_cxform cx;
    cx.m_[0][0] = cx.m_[1][0] = cx.m_[2][0] = 1 - 0.5f * p;
    record->m_color_transform = cx;
}

void SwfPlayerImpl::BuildClip_ComplementaryColor(display_info* record, float r, float g, float b, float p) {
    if (!BlackOrWhite(r, g, b)) {
        // At p = 1 each channel takes another's value, r + (b - r) = b, so (r, g, b) shows as (b,
        // r, g).
        ColourAdd(record, r, g, b, (b - r) * p, (r - g) * p, (g - b) * p);
    }
}

void SwfPlayerImpl::BuildClip_ComplementaryColor2(display_info* record, float r, float g, float b, float p) {
    if (BlackOrWhite(r, g, b)) {
        return;
    }
    // The first half reaches ComplementaryColor's (b, r, g) at p = 0.5; the second half continues
    // from the same add terms to (g, b, r) at p = 1.
    if (p <= 0.5f) {
        ColourAdd(record, r, g, b, 2 * (b - r) * p, 2 * (r - g) * p, 2 * (g - b) * p);
    } else {
        const float h = p - 0.5f;
        ColourAdd(record, r, g, b, 2 * (g - b) * h + (b - r), 2 * (b - r) * h + (r - g),
                  2 * (r - g) * h + (g - b));
    }
}

void SwfPlayerImpl::BuildClip_Desaturate(display_info* record, float r, float g, float b, float p) {
    if (!BlackOrWhite(r, g, b)) {
        // Each channel moves toward the mean by p: (90, 30, 0) has mean 40 and shows grey (40, 40,
        // 40) at p = 1.
        const float m = (r + g + b) / 3;
        ColourAdd(record, r, g, b, (m - r) * p, (m - g) * p, (m - b) * p);
    }
}

void SwfPlayerImpl::BuildClip_ContrastingColor(display_info* record, float r, float g, float b, float p) {
    if (BlackOrWhite(r, g, b)) {
        return;
    }
    // Same first half as ComplementaryColor2; the second half ends at add terms 255 - 2c, so each
    // channel c shows 255 - c at p = 1.
    if (p <= 0.5f) {
        ColourAdd(record, r, g, b, 2 * (b - r) * p, 2 * (r - g) * p, 2 * (g - b) * p);
    } else {
        const float h = p - 0.5f;
        ColourAdd(record, r, g, b, 2 * (255 - r - b) * h + (b - r), 2 * (255 - g - r) * h + (r - g),
                  2 * (255 - b - g) * h + (g - b));
    }
}

void SwfPlayerImpl::BuildClip_Fade(display_info* record, float, float, float, float, float, float,
                                   const std::string&, float p) {
    record->m_color_transform = AlphaOnly(p);
}

void SwfPlayerImpl::BuildClip_Appear(display_info* record, float, float, float, float, float, float,
                                     const std::string&, float p) {
    // Alpha from 0.9 to 1.
    record->m_color_transform = AlphaOnly(0.9f + 0.1f * p);
}

void SwfPlayerImpl::BuildClip_Flash(display_info* record, float, float, float, float, float, float,
                                    const std::string&, float p) {
    // Hidden for p below 0.5, fully shown from 0.5 on.
    record->m_color_transform = AlphaOnly(p < 0.5f ? 0.0f : 1.0f);
}

void SwfPlayerImpl::BuildClip_Transparency(display_info* record, float value, float, float, float, float) {
    // Alpha is value alone; p and the rest are not used.
    record->m_color_transform = AlphaOnly(value);
}
