// Shape definitions: the vector artwork of DefineShape 1 to 3 and the glyph
// outlines of font tags, read into paths of quadratic edges with their fill
// and line styles, tesselated on demand into meshes cached per precision,
// drawn, measured for their on-screen region and hit-tested by their bound.
// Also bitmap_character, the definition bitmap fills look bitmaps up by.
// Definitions are recorded in the page registries and deleted with the page.
// Main thread only.
//
// Shape records come from page bytes: a new-styles record where the format
// has none (DefineShape, glyph outlines) stops reading the shape, keeping
// the paths read so far; style indices beyond the style arrays draw nothing.
#pragma once

#include <vector>

#include "kit/slides/render/fill_style.h"
#include "kit/slides/render/shape_mesh.h"
#include "kit/slides/render/tesselate.h"
#include "kit/slides/swf/character.h"

class shape_edge {
public:
    shape_edge() = default;
    shape_edge(float cx, float cy, float ax, float ay, bool curve)
        : m_cx(cx), m_cy(cy), m_ax(ax), m_ay(ay), m_curve(curve) {}
    void tesselate_curve() const { tesselate_add_curve_segment(m_cx, m_cy, m_ax, m_ay); }

    float m_cx = 0, m_cy = 0; // control point
    float m_ax = 0, m_ay = 0; // anchor: the segment's end
    bool m_curve = false;
};

class shape_path {
public:
    shape_path() = default;
    shape_path(float ax, float ay, int fill0, int fill1, int line)
        : m_fill0(fill0), m_fill1(fill1), m_line(line), m_ax(ax), m_ay(ay) {}
    void reset(float ax, float ay, int fill0, int fill1, int line);
    bool is_empty() const { return m_edges.empty(); }
    void tesselate() const;

    int m_fill0 = 0; // 1-based, 0 = none, -1 after a new-styles record
    int m_fill1 = 0;
    int m_line = 0;
    float m_ax = 0, m_ay = 0;
    std::vector<shape_edge> m_edges;
    bool m_new_shape = false; // the marker between style blocks
};

class shape_character_def : public character_def, public shape_tesselating {
public:
    ~shape_character_def() override;

    const char* get_tag_name() const override { return "shape_character"; }
    // Returns false when the records stopped at a new-styles record the
    // format does not allow (what was read is kept).
    bool read(swf_stream* in, int tag_type, bool with_style, movie_definition_sub* m);

    void display(character* inst) override;
    void display(const swf_matrix& mat, const swf_cxform& cx, float pixel_scale,
                 const std::vector<fill_style>& fills, const std::vector<line_style>& line_styles,
                 const swf_color& color) const;
    bool calc_my_layer_rgn(character* inst, float& x_min, float& y_min, float& x_max, float& y_max) override;
    bool calc_my_layer_rgn(const swf_matrix& mat, float pixel_scale, float& x_min, float& y_min, float& x_max,
                           float& y_max) const;
    void pre_calc_my_layer_rgn(const swf_matrix& mat, float pixel_scale) const;
    bool point_test_local(float x, float y) override;
    void tesselate(float error_tolerance, trapezoid_accepter* accepter) const override;
    void compute_bound(swf_rect* r) const;

    const swf_rect& get_bound() const { return m_bound; }
    const std::vector<shape_path>& get_paths() const { return m_paths; }
    const std::vector<fill_style>& get_fill_styles() const { return m_fill_styles; }
    const std::vector<line_style>& get_line_styles() const { return m_line_styles; }
    const std::vector<shape_mesh_set*>& get_mesh_cache() const { return m_cached_meshes; }
    void sort_and_clean_meshes() const;

    // The tolerance needed at that matrix and pixel scale: a tenth of a
    // pixel in the shape's twips, never zero or not finite.
    static float needed_error(const swf_matrix& mat, float pixel_scale);

    swf_rect m_bound;
    std::vector<fill_style> m_fill_styles;
    std::vector<line_style> m_line_styles;
    std::vector<shape_path> m_paths;

private:
    // The cached set to draw at that error, building one when none fits.
    shape_mesh_set* find_or_build(float error) const;

    mutable std::vector<shape_mesh_set*> m_cached_meshes;
};

void read_fill_styles(std::vector<fill_style>* styles, swf_stream* in, int tag_type, movie_definition_sub* m);
void read_line_styles(std::vector<line_style>* styles, swf_stream* in, int tag_type);

class bitmap_character : public bitmap_character_def {
public:
    explicit bitmap_character(bitmap_info* bi) : m_bitmap_info(bi) {}
    const char* get_tag_name() const override { return "bitmap_character"; }
    bitmap_info* get_bitmap_info() override { return m_bitmap_info; }

private:
    bitmap_info* m_bitmap_info;
};
