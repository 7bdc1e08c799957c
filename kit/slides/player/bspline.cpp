/*
 * Evaluates uniform B-splines on point lists: F02 to F22 form the quadratic basis and F03 to F33
 * the cubic, and each set sums to 1. End points are reflected through their neighbours so that
 * curves start and end on the given ends. Smoothing rewrites the points in place from a copy;
 * interpolation replaces the caller's new[] array and its count.
 */
#include "kit/slides/player/bspline.h"

#include <cstddef>
#include <vector>

namespace {

// B[0] and B[n+1] are the end points reflected through their neighbours.
std::vector<tagPosition> Extended(const tagPosition* p, int n) {
    std::vector<tagPosition> b(static_cast<size_t>(n) + 2);
    b[0] = {2 * p[0].x - p[1].x, 2 * p[0].y - p[1].y};
    for (int k = 0; k < n; ++k) {
        b[static_cast<size_t>(k) + 1] = p[k];
    }
    b[static_cast<size_t>(n) + 1] = {2 * p[n - 1].x - p[n - 2].x, 2 * p[n - 1].y - p[n - 2].y};
    return b;
}

bool CountsValid(const int* counts, int segments) {
    for (int j = 0; j < segments; ++j) {
        if (counts[j] < 0) {
            return false;
        }
    }
    return true;
}

} // namespace

double CBSpline::F02(double t) {
    return 0.5 * (t - 1) * (t - 1);
}
double CBSpline::F12(double t) {
    return 0.5 * (-2 * t * t + 2 * t + 1);
}
double CBSpline::F22(double t) {
    return 0.5 * t * t;
}
double CBSpline::F03(double t) {
    return (-t * t * t + 3 * t * t - 3 * t + 1) / 6;
}
double CBSpline::F13(double t) {
    return (3 * t * t * t - 6 * t * t + 4) / 6;
}
double CBSpline::F23(double t) {
    return (-3 * t * t * t + 3 * t * t + 3 * t + 1) / 6;
}
double CBSpline::F33(double t) {
    return t * t * t / 6;
}

void CBSpline::ThreeOrderBSplineSmooth(tagPosition* points, int n) {
    if (!points || n < 2) {
        return;
    }
    std::vector<tagPosition> b = Extended(points, n);
    for (int i = 0; i <= n - 2; ++i) {
        const size_t k = static_cast<size_t>(i);
        // These are the cubic weights at t = 0 (1/6, 4/6, 1/6). For i = 0 the reflected b[0] gives
        // (2p0 - p1 + 4p0 + p1) / 6 = p0, and the last point is never written.
        points[i].x = (b[k].x + 4 * b[k + 1].x + b[k + 2].x) / 6;
        points[i].y = (b[k].y + 4 * b[k + 1].y + b[k + 2].y) / 6;
    }
}

void CBSpline::TwoOrderBSplineSmooth(tagPosition* points, int n) {
    if (!points || n <= 2) {
        return;
    }
    std::vector<tagPosition> q(points, points + n);
    q[0] = {2 * points[0].x - points[1].x, 2 * points[0].y - points[1].y};
    q[static_cast<size_t>(n) - 1] = {2 * points[n - 1].x - points[n - 2].x,
                                     2 * points[n - 1].y - points[n - 2].y};
    for (int i = 1; i <= n - 2; ++i) {
        const size_t k = static_cast<size_t>(i);
        // These are the quadratic weights at t = 0.5. The end neighbours come from q, reflected,
        // so x 0, 4, 6 gives q -4, 4, 8 and a middle of 3.5.
        points[i].x = 0.125 * q[k - 1].x + 0.75 * q[k].x + 0.125 * q[k + 1].x;
        points[i].y = 0.125 * q[k - 1].y + 0.75 * q[k].y + 0.125 * q[k + 1].y;
    }
}

void CBSpline::ThreeOrderBSplineInterpolatePt(tagPosition*& points, int& n, int* counts) {
    if (!points || !counts || n < 2 || !CountsValid(counts, n - 1)) {
        return;
    }
    std::vector<tagPosition> b = Extended(points, n);
    std::vector<tagPosition> out;
    for (int j = 0; j <= n - 2; ++j) {
        const size_t k = static_cast<size_t>(j);
        for (int s = 0; s <= counts[j]; ++s) {
            // Takes counts[j] + 1 samples, with t stopping short of 1, which is the next segment's
            // t = 0.
            const double t = static_cast<double>(s) / (counts[j] + 1);
            const double f0 = F03(t), f1 = F13(t), f2 = F23(t), f3 = F33(t);
            out.push_back({f0 * b[k].x + f1 * b[k + 1].x + f2 * b[k + 2].x + f3 * b[k + 3].x,
                           f0 * b[k].y + f1 * b[k + 1].y + f2 * b[k + 2].y + f3 * b[k + 3].y});
        }
    }
    const size_t last = static_cast<size_t>(n);
    // The last segment's t = 1, which the reflection makes equal to p[n-1]. For example, counts
    // {1, 2} on 3 points give 2 + 3 + 1 = 6 points.
    out.push_back({(b[last - 1].x + 4 * b[last].x + b[last + 1].x) / 6,
                   (b[last - 1].y + 4 * b[last].y + b[last + 1].y) / 6});
    delete[] points;
    points = new tagPosition[out.size()];
    for (size_t i = 0; i < out.size(); ++i) {
        points[i] = out[i];
    }
    n = static_cast<int>(out.size());
}

void CBSpline::TwoOrderBSplineInterpolatePt(tagPosition*& points, int& n, int* counts) {
    if (!points || !counts || n < 3 || !CountsValid(counts, n - 1)) {
        return;
    }
    std::vector<tagPosition> q(points, points + n);
    q[0] = {2 * points[0].x - points[1].x, 2 * points[0].y - points[1].y};
    q[static_cast<size_t>(n) - 1] = {2 * points[n - 1].x - points[n - 2].x,
                                     2 * points[n - 1].y - points[n - 2].y};
    std::vector<tagPosition> out;
    // Piece m runs between the midpoint of q[m], q[m+1] (t = 0) and the midpoint of q[m+1], q[m+2]
    // (t = 1). Segment j is the second half of piece j - 1 followed by the first half of piece j.
    auto piece = [&](int m, double t) {
        const size_t k = static_cast<size_t>(m);
        const double f0 = F02(t), f1 = F12(t), f2 = F22(t);
        out.push_back({f0 * q[k].x + f1 * q[k + 1].x + f2 * q[k + 2].x,
                       f0 * q[k].y + f1 * q[k + 1].y + f2 * q[k + 2].y});
    };
    // The first half of piece 0, which starts at p0.
    for (int k = 0; k <= counts[0]; ++k) {
        piece(0, k * 0.5 / (counts[0] + 1));
    }
    for (int j = 1; j <= n - 3; ++j) {
        const int c = counts[j];
        if (c == 0) {
            piece(j - 1, 0.5);
        } else if (c % 2 == 1) {
            const int h = (c - 1) / 2;
            for (int k = 0; k <= h + 1; ++k) {
                piece(j - 1, 0.5 + k * 0.5 / (h + 1));
            }
            for (int k = 0; k <= h - 1; ++k) {
                piece(j, (k + 1) * 0.5 / (h + 1));
            }
        } else {
            // Even c: c = 2 gives 0.5 and 0.833, then 0.167 on piece j, still a step of 1/3 across
            // the join.
            const int h = c / 2;
            for (int k = 0; k <= h; ++k) {
                piece(j - 1, 0.5 + k * 0.5 / (h + 0.5));
            }
            for (int k = 0; k <= h - 1; ++k) {
                piece(j, (k + 0.5) * 0.5 / (h + 0.5));
            }
        }
    }
    const int c = counts[n - 2];
    // Ends on t = 1, which is p[n-1]. As in the cubic, the total is the sum of counts[j] + 1, plus
    // one.
    for (int k = 0; k <= c + 1; ++k) {
        piece(n - 3, 0.5 + k * 0.5 / (c + 1));
    }
    delete[] points;
    points = new tagPosition[out.size()];
    for (size_t i = 0; i < out.size(); ++i) {
        points[i] = out[i];
    }
    n = static_cast<int>(out.size());
}
