// Matrix and colour-transform steps shared by the player's display,
// effect and path code: pivot transforms that keep a page point in place,
// page offsets, rotations, scales and alpha-only colour transforms.
#pragma once

#include <cmath>
#include <cstdint>

#include "kit/slides/swf/swf_records.h"

namespace swfplayer {

inline swf_matrix Rotation(double theta) {
    swf_matrix m;
    m.m_[0][0] = static_cast<float>(std::cos(theta));
    m.m_[0][1] = static_cast<float>(std::sin(theta));
    m.m_[1][0] = static_cast<float>(-std::sin(theta));
    m.m_[1][1] = static_cast<float>(std::cos(theta));
    return m;
}

inline swf_matrix Scale(float a, float b) {
    swf_matrix m;
    m.m_[0][0] = a;
    m.m_[1][1] = b;
    return m;
}

inline swf_matrix Translation(float tx, float ty) {
    swf_matrix m;
    m.m_[0][2] = tx;
    m.m_[1][2] = ty;
    return m;
}

// M := M × S about the page point (px, py); returns how far the pivot would
// have moved (Q − P) before the correction.
inline swf_point PivotTransform(swf_matrix& m, float px, float py, const swf_matrix& s) {
    swf_matrix inverse;
    inverse.set_inverse(m);
    swf_point local;
    inverse.transform(&local, swf_point(px, py));
    m.concatenate(s);
    swf_point q;
    m.transform(&q, local);
    swf_point moved(q.m_x - px, q.m_y - py);
    m.m_[0][2] -= moved.m_x;
    m.m_[1][2] -= moved.m_y;
    return moved;
}

// The pivot's displacement Q − P that M × S would give, M unchanged.
inline swf_point PivotShift(const swf_matrix& m, float px, float py, const swf_matrix& s) {
    swf_matrix copy = m;
    return PivotTransform(copy, px, py, s);
}

// Only m00 and m11 scaled by s, about (px, py).
inline void DiagonalScale(swf_matrix& m, float px, float py, float s) {
    swf_matrix inverse;
    inverse.set_inverse(m);
    swf_point local;
    inverse.transform(&local, swf_point(px, py));
    m.m_[0][0] *= s;
    m.m_[1][1] *= s;
    swf_point q;
    m.transform(&q, local);
    m.m_[0][2] -= q.m_x - px;
    m.m_[1][2] -= q.m_y - py;
}

// Moves the clip by (dx, dy) on the page.
inline void PageOffset(swf_matrix& m, float dx, float dy) {
    swf_matrix linear = m;
    linear.m_[0][2] = 0;
    linear.m_[1][2] = 0;
    swf_matrix inverse;
    inverse.set_inverse(linear);
    swf_point v;
    inverse.transform(&v, swf_point(dx, dy));
    m.concatenate(Translation(v.m_x, v.m_y));
}

inline swf_cxform AlphaOnly(float a) {
    swf_cxform cx;
    cx.m_[3][0] = a;
    return cx;
}

// A colour channel cut to an integer and then to its low 8 bits; values
// no int holds (an XML's NaN or 1e30) give 0.
inline uint8_t LowByte(float v) {
    if (!(v > -2147483648.0f && v < 2147483647.0f)) {
        return 0;
    }
    return static_cast<uint8_t>(static_cast<int>(v) & 0xFF);
}

} // namespace swfplayer
