// The tesselator: flattens quadratic edges to line segments within an error
// tolerance and cuts the filled area of a shape into horizontal trapezoids
// with a sweep over y; stroked paths come out as polylines. It knows styles
// only as integer indices (-1 = none) and hands its output to an accepter.
// One shape at a time in the process (state is process-wide); main thread.
//
// Call order: tesselate_begin_shape, then per path tesselate_begin_path,
// its segments and tesselate_end_path, then tesselate_end_shape. A call out
// of order, or a shape begun before the last one ended, drops what was left
// over instead of stopping the program; a tolerance that is zero, negative
// or not finite is raised to kMinCurveErrorTolerance.
#pragma once

#include "kit/slides/swf/swf_records.h"

struct trapezoid {
    float m_y0, m_y1;   // top, bottom (m_y1 >= m_y0)
    float m_lx0, m_lx1; // left x at the top and at the bottom
    float m_rx0, m_rx1; // right x at the top and at the bottom
};

class trapezoid_accepter {
public:
    virtual ~trapezoid_accepter() = default;
    virtual void accept_trapezoid(int style, const trapezoid& tr) = 0;
    // At least 2 points, valid during the call only.
    virtual void accept_line_strip(int style, const swf_point coords[], int coord_count) = 0;
};

// A shape that can feed its outline to the tesselator.
class shape_tesselating {
public:
    virtual ~shape_tesselating() = default;
    virtual void tesselate(float error_tolerance, trapezoid_accepter* accepter) const = 0;
};

// Twips; a tolerance this small already cuts curves finer than any screen.
constexpr float kMinCurveErrorTolerance = 1.0f / 1024.0f;

void tesselate_begin_shape(trapezoid_accepter* accepter, float curve_error_tolerance);
void tesselate_begin_path(int style_left, int style_right, int line_style, float ax, float ay);
void tesselate_add_line_segment(float ax, float ay);
void tesselate_add_curve_segment(float cx, float cy, float ax, float ay);
void tesselate_end_path();
void tesselate_end_shape();
