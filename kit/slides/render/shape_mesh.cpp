/*
 * Turns a shape's tesselation into drawable geometry and draws it. The shape_mesh_set constructor
 * runs the shape's tesselate with a collect_traps accepter. That accepter sends each fill
 * trapezoid to a shape_tri_stripper for its style and each stroked polyline straight into the set.
 * After tesselation, each stripper merges its strips into one and stores it in the mesh slot for
 * its style. shape_mesh and shape_line_strip keep interleaved x,y floats that display passes to
 * the render layer after applying the style. Style indices are checked against fixed limits when
 * stored and against the caller's style arrays when drawn.
 */
#include "kit/slides/render/shape_mesh.h"

#include <algorithm>
#include <map>
#include <memory>

#include "kit/slides/render/fill_style.h"
#include "kit/slides/render/render_handler.h"

// Points are stored as interleaved x,y floats, so count points take 2*count floats (3 points give
// 6), replacing any earlier strip; shape_mesh_set::set_tri_strip rejects negative counts before
// calling here.
void shape_mesh::set_tri_strip(const swf_point pts[], int count) {
    m_triangle_strip.resize(static_cast<size_t>(count) * 2);
    for (int i = 0; i < count; ++i) {
        m_triangle_strip[2 * static_cast<size_t>(i)] = pts[i].m_x;
        m_triangle_strip[2 * static_cast<size_t>(i) + 1] = pts[i].m_y;
    }
}

// An empty strip returns before the style is applied, so it changes no render state; the vertex
// count passed is half the float count.
void shape_mesh::display(const fill_style& style, float ratio) const {
    if (m_triangle_strip.empty()) {
        return;
    }
    style.apply(0, ratio);
    render::draw_mesh_strip(m_triangle_strip.data(), static_cast<int>(m_triangle_strip.size() / 2));
}

// Bounds are in shape space, untransformed; with fewer than two floats the outputs are left
// untouched and false is returned, and the i + 1 bound ignores a trailing odd float.
bool shape_mesh::calc_my_layer_rgn(float& x_min, float& y_min, float& x_max, float& y_max) const {
    if (m_triangle_strip.size() < 2) {
        return false;
    }
    x_min = x_max = m_triangle_strip[0];
    y_min = y_max = m_triangle_strip[1];
    for (size_t i = 2; i + 1 < m_triangle_strip.size(); i += 2) {
        x_min = std::min(x_min, m_triangle_strip[i]);
        x_max = std::max(x_max, m_triangle_strip[i]);
        y_min = std::min(y_min, m_triangle_strip[i + 1]);
        y_max = std::max(y_max, m_triangle_strip[i + 1]);
    }
    return true;
}

// With no coordinates or fewer than two points the style is still kept but m_coords stays empty,
// so display draws nothing for this strip.
shape_line_strip::shape_line_strip(int style, const swf_point coords[], int coord_count) : m_style(style) {
    if (!coords || coord_count < 2) {
        return;
    }
    m_coords.resize(static_cast<size_t>(coord_count) * 2);
    for (int i = 0; i < coord_count; ++i) {
        m_coords[2 * static_cast<size_t>(i)] = coords[i].m_x;
        m_coords[2 * static_cast<size_t>(i) + 1] = coords[i].m_y;
    }
}

void shape_line_strip::display(const line_style& style, float ratio) const {
    // Needs at least two points (four floats) and whole x,y pairs.
    if (m_coords.size() < 4 || (m_coords.size() & 1) != 0) {
        return;
    }
    style.apply(ratio);
    render::draw_line_strip(m_coords.data(), static_cast<int>(m_coords.size() / 2), swf_color(0, 0, 0, 255));
}

// A new trapezoid continues a strip whose last two points equal its top edge; appending its bottom
// edge adds its two triangles to that strip. When the top edge is a single point, the search is
// skipped and a new strip is always started.
void shape_tri_stripper::add_trapezoid(const swf_point& l0, const swf_point& r0, const swf_point& l1,
                                       const swf_point& r1) {
    if (!l0.bitwise_equal(r0)) {
        const int count = static_cast<int>(m_strips.size());
        // From the strip after the last one used round to it: a trapezoid most
        // often continues the strip right after the one that took the last.
        for (int k = 0; k < count; ++k) {
            // With 3 strips and m_last_strip_used 1, i runs 2, 0, 1; the initial -1 makes it run
            // 0, 1, 2.
            const int i = (m_last_strip_used + 1 + k) % count;
            std::vector<swf_point>& str = m_strips[static_cast<size_t>(i)];
            const size_t n = str.size();
            if (n >= 2 && str[n - 2].bitwise_equal(l0) && str[n - 1].bitwise_equal(r0)) {
                str.push_back(l1);
                str.push_back(r1);
                m_last_strip_used = i;
                return;
            }
        }
    }
    // Four points in a new strip are the trapezoid's two triangles.
    m_strips.push_back({l0, r0, l1, r1});
}

// Strip 0 is copied as the start, and each later strip of at least 3 points is joined to its end.
// If the strip begins with the same last edge, its remaining points are appended. If it begins
// with that edge reversed, one extra point comes first. Otherwise zero-area triangles bridge the
// gap: a tail ...a,b followed by c,d,e,f becomes ...a,b,b,c,c,d,e,f.
void shape_tri_stripper::flush(shape_mesh_set* s, int style) const {
    if (m_strips.empty() || !s) {
        return;
    }
    std::vector<swf_point> big = m_strips[0];
    for (size_t k = 1; k < m_strips.size(); ++k) {
        const std::vector<swf_point>& str = m_strips[k];
        if (str.size() < 3) {
            continue;
        }
        const size_t n = big.size();
        if (big[n - 1] == str[1] && big[n - 2] == str[0]) {
            big.insert(big.end(), str.begin() + 2, str.end());
        } else if (big[n - 1] == str[0] && big[n - 2] == str[1]) {
            const swf_point extra = big[n - 2]; // keeps the winding
            big.push_back(extra);
            big.insert(big.end(), str.begin() + 2, str.end());
        } else {
            const swf_point last = big[n - 1];
            big.push_back(last); // degenerate triangles join the strips
            big.push_back(str[0]);
            big.insert(big.end(), str.begin(), str.end());
        }
    }
    // The merged strip replaces whatever mesh the set held for this style.
    s->set_tri_strip(style, big.data(), static_cast<int>(big.size()));
}

namespace {

// Receives the tesselator's callbacks while one set is built. Trapezoids are buffered per style in
// a std::map, so strippers are flushed in ascending style order, and line strips pass straight to
// the set. The style range check here keeps out-of-range styles from creating a stripper.
class collect_traps : public trapezoid_accepter {
public:
    explicit collect_traps(shape_mesh_set* set) : m_mesh_set(set) {}

    void accept_trapezoid(int style, const trapezoid& tr) override {
        if (style < 0 || style >= shape_mesh_set::kMaxFillStyles) {
            return;
        }
        std::unique_ptr<shape_tri_stripper>& stripper = m_strippers[style];
        if (!stripper) {
            stripper = std::make_unique<shape_tri_stripper>();
        }
        stripper->add_trapezoid(swf_point(tr.m_lx0, tr.m_y0), swf_point(tr.m_rx0, tr.m_y0),
                                swf_point(tr.m_lx1, tr.m_y1), swf_point(tr.m_rx1, tr.m_y1));
    }

    void accept_line_strip(int style, const swf_point coords[], int coord_count) override {
        m_mesh_set->add_line_strip(style, coords, coord_count);
    }

    shape_mesh_set* m_mesh_set;
    std::map<int, std::unique_ptr<shape_tri_stripper>> m_strippers;
};

} // namespace

// A null shape leaves an empty set with only the tolerance recorded. Strippers are flushed only
// after tesselate returns, once every trapezoid of each style has been collected.
shape_mesh_set::shape_mesh_set(const shape_tesselating* sh, float error_tolerance)
    : m_error_tolerance(error_tolerance) {
    if (!sh) {
        return;
    }
    collect_traps accepter(this);
    sh->tesselate(error_tolerance, &accepter);
    for (auto& entry : accepter.m_strippers) {
        entry.second->flush(this, entry.first);
    }
}

// m_meshes grows to style + 1 entries, so a lone style 5 creates six meshes, and the five empty
// ones return early in display.
void shape_mesh_set::set_tri_strip(int style, const swf_point pts[], int count) {
    if (style < 0 || style >= kMaxFillStyles || !pts || count < 0) {
        return;
    }
    if (m_meshes.size() < static_cast<size_t>(style) + 1) {
        m_meshes.resize(static_cast<size_t>(style) + 1);
    }
    m_meshes[static_cast<size_t>(style)].set_tri_strip(pts, count);
}

void shape_mesh_set::add_line_strip(int style, const swf_point coords[], int coord_count) {
    if (style < 0 || style >= kMaxLineStyles || !coords || coord_count < 2) {
        return;
    }
    m_line_strips.emplace_back(style, coords, coord_count);
}

void shape_mesh_set::display(const swf_matrix& m, const swf_cxform& cx, const std::vector<fill_style>& fills,
                             const std::vector<line_style>& line_styles, const swf_color& color) const {
    // Matrix, colour transform and colour are set once, so every mesh and line strip below is
    // drawn under them.
    render::set_matrix(m);
    render::set_cxform(cx);
    render::set_color(color);
    // Meshes and strips whose style the arrays do not hold are not drawn.
    for (size_t i = 0; i < m_meshes.size() && i < fills.size(); ++i) {
        m_meshes[i].display(fills[i], 1.0f);
    }
    for (const shape_line_strip& strip : m_line_strips) {
        if (strip.get_style() >= 0 && static_cast<size_t>(strip.get_style()) < line_styles.size()) {
            strip.display(line_styles[static_cast<size_t>(strip.get_style())], 1.0f);
        }
    }
}

// Only the fill meshes are measured, and the outputs change only when true is returned.
bool shape_mesh_set::calc_my_layer_rgn(const swf_matrix& m, float, float& x_min, float& y_min, float& x_max,
                                       float& y_max) const {
    bool any = false;
    float ax0 = 0, ay0 = 0, ax1 = 0, ay1 = 0;
    for (const shape_mesh& mesh : m_meshes) {
        float bx0, by0, bx1, by1;
        if (!mesh.calc_my_layer_rgn(bx0, by0, bx1, by1)) {
            continue;
        }
        swf_point p, q;
        // Each mesh box's two corners go through m; p then extends the low corner of the union and
        // q the high one.
        m.transform(&p, swf_point(bx0, by0));
        m.transform(&q, swf_point(bx1, by1));
        if (!any) {
            ax0 = p.m_x;
            ay0 = p.m_y;
            ax1 = q.m_x;
            ay1 = q.m_y;
            any = true;
        } else {
            ax0 = std::min(ax0, p.m_x);
            ay0 = std::min(ay0, p.m_y);
            ax1 = std::max(ax1, q.m_x);
            ay1 = std::max(ay1, q.m_y);
        }
    }
    if (any) {
        x_min = ax0;
        y_min = ay0;
        x_max = ax1;
        y_max = ay1;
    }
    return any;
}
