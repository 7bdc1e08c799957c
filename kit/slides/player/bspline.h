// Quadratic and cubic uniform B-spline smoothing and sampling of point
// lists, used to smooth the motion paths of curved slide effects. The class
// holds no data; every operation works on its arguments.
#pragma once

struct tagPosition {
    double x = 0;
    double y = 0;
};

class CBSpline {
public:
    static double F02(double t);
    static double F12(double t);
    static double F22(double t);
    static double F03(double t);
    static double F13(double t);
    static double F23(double t);
    static double F33(double t);

    // Smooths n points in place (first and last point kept).
    void ThreeOrderBSplineSmooth(tagPosition* points, int n);
    void TwoOrderBSplineSmooth(tagPosition* points, int n);
    // Replaces the array (new[], freed with delete[]) by counts[j] extra
    // samples on each segment j and updates n. Null arguments, too few
    // points or a negative count leave everything as it was.
    void ThreeOrderBSplineInterpolatePt(tagPosition*& points, int& n, int* counts);
    void TwoOrderBSplineInterpolatePt(tagPosition*& points, int& n, int* counts);
};
