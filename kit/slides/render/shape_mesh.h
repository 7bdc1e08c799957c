// The drawable result of tesselating one shape at one error tolerance: one
// triangle strip per fill style (trapezoids joined into strips, strips
// merged with degenerate triangles) and one polyline per stroked path.
// Built completely in its constructor; owned by the shape definition that
// caches it. Main thread only.
//
// Style indices come from page bytes: indices outside the limits, or beyond
// the style arrays a set is drawn with, are dropped (nothing is drawn for
// them) instead of being trusted.
#pragma once

#include <vector>

#include "kit/slides/render/tesselate.h"
#include "kit/slides/swf/swf_records.h"

class fill_style;
class line_style;
class shape_mesh_set;

class shape_mesh {
public:
    void set_tri_strip(const swf_point pts[], int count);
    void display(const fill_style& style, float ratio) const;
    bool calc_my_layer_rgn(float& x_min, float& y_min, float& x_max, float& y_max) const;

    std::vector<float> m_triangle_strip;
};

class shape_line_strip {
public:
    shape_line_strip() = default;
    shape_line_strip(int style, const swf_point coords[], int coord_count);
    void display(const line_style& style, float ratio) const;
    int get_style() const { return m_style; }

    int m_style = -1;
    std::vector<float> m_coords;
};

class shape_tri_stripper {
public:
    // Corners of one trapezoid: top-left, top-right, bottom-left, bottom-right.
    void add_trapezoid(const swf_point& l0, const swf_point& r0, const swf_point& l1, const swf_point& r1);
    // Merges every strip into one and gives it to the set as the style's mesh.
    void flush(shape_mesh_set* s, int style) const;

    std::vector<std::vector<swf_point>> m_strips;
    int m_last_strip_used = -1;
};

class shape_mesh_set {
public:
    static constexpr int kMaxFillStyles = 10000;
    static constexpr int kMaxLineStyles = 1000;

    shape_mesh_set() = default;
    shape_mesh_set(const shape_tesselating* sh, float error_tolerance);

    float get_error_tolerance() const { return m_error_tolerance; }
    void display(const swf_matrix& m, const swf_cxform& cx, const std::vector<fill_style>& fills,
                 const std::vector<line_style>& line_styles, const swf_color& color) const;
    void set_tri_strip(int style, const swf_point pts[], int count);
    void add_line_strip(int style, const swf_point coords[], int coord_count);
    bool calc_my_layer_rgn(const swf_matrix& m, float pixel_scale, float& x_min, float& y_min, float& x_max,
                           float& y_max) const;

    float m_error_tolerance = 0;
    std::vector<shape_mesh> m_meshes;
    std::vector<shape_line_strip> m_line_strips;
};
