/*
 * Reads shape records from a bit stream into shape_path runs of quadratic edges, together with
 * their fill and line style arrays. Straight edges are stored as curves whose control point is the
 * midpoint. Style-change records split the runs, and new-styles records add marker paths that
 * divide the style blocks. For drawing and region queries, a scale-dependent error tolerance is
 * computed first. That tolerance picks a cached shape_mesh_set, or builds one, and the cache is
 * kept sorted from coarsest to finest. tesselate passes the paths to the tesselate_* calls,
 * starting a fresh shape at each marker.
 */
#include "kit/slides/render/shape_character_def.h"

#include <algorithm>
#include <cmath>

#include "kit/slides/swf/movie_def_impl.h"
#include "kit/slides/swf/swf_stream.h"
#include "kit/slides/util/log_msg.h"

// Appends styles and never clears, so a later style block lands after the earlier ones and
// fill_base can index past them.
void read_fill_styles(std::vector<fill_style>* styles, swf_stream* in, int tag_type,
                      movie_definition_sub* m) {
    if (!styles || !in) {
        return;
    }
    int count = in->read_u8();
    // Only tags above type 2 use the 0xFF escape to a 16-bit count; in type 2 a count of 255 is
    // taken literally.
    if (tag_type > 2 && count == 0xFF) {
        count = in->read_u16();
    }
    log_msg("rfs: fsc = %d\n", count);
    // A failed stream ends the loop early, so a truncated tag leaves fewer styles than its count.
    for (int i = 0; i < count && !in->is_failed(); ++i) {
        styles->emplace_back();
        styles->back().read(in, tag_type, m);
    }
}

void read_line_styles(std::vector<line_style>* styles, swf_stream* in, int tag_type) {
    if (!styles || !in) {
        return;
    }
    int count = in->read_u8();
    log_msg("rls: lsc = %d\n", count);
    // Unlike the fill count, the 0xFF escape here is applied for every tag type.
    if (count == 0xFF) {
        count = in->read_u16();
    }
    log_msg("rls: lsc2 = %d\n", count);
    for (int i = 0; i < count && !in->is_failed(); ++i) {
        styles->emplace_back();
        styles->back().read(in, tag_type);
    }
}

// Drops the edges, so the path starts again at (ax, ay) with the given styles.
void shape_path::reset(float ax, float ay, int fill0, int fill1, int line) {
    m_ax = ax;
    m_ay = ay;
    m_fill0 = fill0;
    m_fill1 = fill1;
    m_line = line;
    m_edges.clear();
}

void shape_path::tesselate() const {
    // Style indices are 1-based in the path and shifted down by one here: fill 1 becomes style 0,
    // none (0) becomes -1, and -1 becomes -2.
    tesselate_begin_path(m_fill0 - 1, m_fill1 - 1, m_line - 1, m_ax, m_ay);
    for (const shape_edge& edge : m_edges) {
        edge.tesselate_curve();
    }
    tesselate_end_path();
}

// The cache owns its mesh sets; copies of a shape_character_def would share these pointers.
shape_character_def::~shape_character_def() {
    for (shape_mesh_set* set : m_cached_meshes) {
        delete set;
    }
}

bool shape_character_def::read(swf_stream* in, int tag_type, bool with_style, movie_definition_sub* m) {
    if (with_style) {
        m_bound.read(in);
        read_fill_styles(&m_fill_styles, in, tag_type, m);
        read_line_styles(&m_line_styles, in, tag_type);
    }
    // Bit widths of the fill and line indices in style-change records; a width of 0 means those
    // flags carry no index.
    int fill_bits = static_cast<int>(in->read_uint(4));
    int line_bits = static_cast<int>(in->read_uint(4));
    log_msg(" scr: nfb = %d, nlb = %d\n", fill_bits, line_bits);
    int fill_base = 0;
    int line_base = 0;
    float x = 0;
    float y = 0;
    shape_path current;
    bool complete = true;
    // The tag end yields zero bits, which read as the end record, so a short
    // tag ends here too.
    while (!in->is_failed()) {
        // A leading 1 bit marks an edge record; 0 marks a style-change or end record.
        if (in->read_uint(1)) {
            const bool straight = in->read_uint(1) != 0;
            // The stored width is 2 less than the real one, e.g. 14 reads 16-bit deltas.
            const int bits = static_cast<int>(in->read_uint(4)) + 2;
            if (straight) {
                float dx = 0, dy = 0;
                // A general line carries both deltas; otherwise a second flag chooses a vertical
                // (dy only) or horizontal (dx only) line.
                if (in->read_uint(1)) {
                    dx = static_cast<float>(in->read_sint(bits));
                    dy = static_cast<float>(in->read_sint(bits));
                } else if (in->read_uint(1)) {
                    dy = static_cast<float>(in->read_sint(bits));
                } else {
                    dx = static_cast<float>(in->read_sint(bits));
                }
                // For example, a pen at (100, 100) with dx 200 gives control (200, 100) and anchor
                // (300, 100).
                current.m_edges.emplace_back(x + dx / 2, y + dy / 2, x + dx, y + dy, false);
                log_msg(" scr: straight edge = %4g %4g - %4g %4g\n", x, y, x + dx, y + dy);
                x += dx;
                y += dy;
            } else {
                // Each delta is relative to the point before it: the control to the pen, and the
                // anchor to the control.
                const float cx = x + static_cast<float>(in->read_sint(bits));
                const float cy = y + static_cast<float>(in->read_sint(bits));
                const float ax = cx + static_cast<float>(in->read_sint(bits));
                const float ay = cy + static_cast<float>(in->read_sint(bits));
                current.m_edges.emplace_back(cx, cy, ax, ay, true);
                log_msg(" scr: curved edge   = %4g %4g - %4g %4g - %4g %4g\n", x, y, cx, cy, ax, ay);
                x = ax;
                y = ay;
            }
            continue;
        }
        // Flag bits: 1 move-to, 2 fill0, 4 fill1, 8 line, 16 new styles; all zero is the end
        // record.
        const unsigned flags = in->read_uint(5);
        if (flags == 0) {
            break;
        }
        // A move-to closes the current run and sets an absolute origin; the run's styles carry
        // over.
        if (flags & 1) {
            if (!current.is_empty()) {
                m_paths.push_back(current);
                current.m_edges.clear();
            }
            const int bits = static_cast<int>(in->read_uint(5));
            x = static_cast<float>(in->read_sint(bits));
            y = static_cast<float>(in->read_sint(bits));
            current.m_ax = x;
            current.m_ay = y;
            log_msg(" scr: moveto %4g %4g\n", x, y);
        }
        // A style change in the middle of a run starts a new path at the pen, so each path has one
        // set of styles; on an empty run the change just retargets the pending path.
        auto start_new_run = [&]() {
            if (!current.is_empty()) {
                m_paths.push_back(current);
                current.m_edges.clear();
                current.m_ax = x;
                current.m_ay = y;
            }
        };
        // When fill_bits is 0 the flag reads no index and current.m_fill0 stays as it was.
        if ((flags & 2) && fill_bits > 0) {
            start_new_run();
            const int v = static_cast<int>(in->read_uint(fill_bits));
            // 0 stays "none"; other values are offset into the current block, e.g. with 2 earlier
            // fills, index 1 becomes 3.
            current.m_fill0 = v < 1 ? v : v + fill_base;
            log_msg(" scr: fill0 = %d\n", current.m_fill0);
        }
        if ((flags & 4) && fill_bits > 0) {
            start_new_run();
            const int v = static_cast<int>(in->read_uint(fill_bits));
            current.m_fill1 = v < 1 ? v : v + fill_base;
            log_msg(" scr: fill1 = %d\n", current.m_fill1);
        }
        if ((flags & 8) && line_bits > 0) {
            start_new_run();
            const int v = static_cast<int>(in->read_uint(line_bits));
            current.m_line = v < 1 ? v : v + line_base;
            log_msg(" scr: line = %d\n", current.m_line);
        }
        if (flags & 16) {
            if (tag_type < 22) {
                // DefineShape and glyph outlines have no new-styles records:
                // the rest cannot be read in step.
                log_msg(" scr: new styles in tag type %d, shape ends here\n", tag_type);
                complete = false;
                break;
            }
            log_msg(" scr: more fill styles\n");
            // A run flushed here gets styles of -1, so edges before the next style change use no
            // earlier style.
            if (!current.is_empty()) {
                m_paths.push_back(current);
                current.m_edges.clear();
                current.m_fill0 = -1;
                current.m_fill1 = -1;
                current.m_line = -1;
            }
            // The marker has no edges; tesselate and compute_bound recognise it by m_new_shape.
            shape_path marker;
            marker.m_new_shape = true;
            m_paths.push_back(marker);
            // The bases are the array sizes before this block is appended, so index 1 in the block
            // maps to the first new style.
            fill_base = static_cast<int>(m_fill_styles.size());
            line_base = static_cast<int>(m_line_styles.size());
            read_fill_styles(&m_fill_styles, in, tag_type, m);
            read_line_styles(&m_line_styles, in, tag_type);
            // After the new arrays come new index widths, which apply to the rest of the records.
            fill_bits = static_cast<int>(in->read_uint(4));
            line_bits = static_cast<int>(in->read_uint(4));
        }
    }
    // The last run has no closing record, so it is stored here.
    if (!current.is_empty()) {
        if (get_replace_img()) {
            // A JPEG or BMP page shown through the built-in blank page: its one
            // shape becomes a rectangle of the picture's size.
            const float w = static_cast<float>(static_cast<double>(get_replace_img_Cx()) / 2.5);
            const float h = static_cast<float>(static_cast<double>(get_replace_img_Cy()) / 2.5);
            current.m_edges.clear();
            const float corners[5][2] = {{0, 0}, {w, 0}, {w, h}, {0, h}, {0, 0}};
            for (int i = 1; i < 5; ++i) {
                current.m_edges.emplace_back((corners[i - 1][0] + corners[i][0]) / 2,
                                             (corners[i - 1][1] + corners[i][1]) / 2, corners[i][0],
                                             corners[i][1], false);
            }
        }
        m_paths.push_back(current);
    }
    return complete;
}

float shape_character_def::needed_error(const swf_matrix& mat, float pixel_scale) {
    const double max_scale = mat.get_max_scale();
    // Twenty times a tenth, over the scales: scale 1 with pixel scale 1 gives 2.0, scale 0.5 gives
    // 4.0, and scale 4 gives 0.5.
    const double error = (20.0 / max_scale / pixel_scale) * 0.1;
    if (!std::isfinite(error) || error < kMinCurveErrorTolerance) {
        return kMinCurveErrorTolerance; // a zero or broken scale must not stop tesselating
    }
    return static_cast<float>(error);
}

namespace {

// qsort comparator that puts the coarsest tolerance first, which find_or_build's early break
// depends on.
int sort_by_decreasing_error(const void* a, const void* b) {
    const float ta = (*static_cast<shape_mesh_set* const*>(a))->get_error_tolerance();
    const float tb = (*static_cast<shape_mesh_set* const*>(b))->get_error_tolerance();
    return ta > tb ? -1 : (ta < tb ? 1 : 0);
}

} // namespace

// Only sorts; no set is removed.
void shape_character_def::sort_and_clean_meshes() const {
    if (!m_cached_meshes.empty()) {
        qsort(m_cached_meshes.data(), m_cached_meshes.size(), sizeof(shape_mesh_set*),
              sort_by_decreasing_error);
    }
}

// A set fits when t < error <= 3t. Tracing the cache, scales 1, 0.5, 1.5 and 4 need errors 2, 4,
// 1.33 and 0.5. These build a 1.5 set, reuse it, build 1.0, then build 0.375.
shape_mesh_set* shape_character_def::find_or_build(float error) const {
    for (shape_mesh_set* set : m_cached_meshes) {
        const float t = set->get_error_tolerance();
        // Tolerances decrease along the cache, so once error exceeds 3t it exceeds three times
        // every later tolerance too.
        if (error > 3 * t) {
            break; // this set and every later one are far finer than needed
        }
        if (error > t) {
            return set;
        }
    }
    // The new set is built a quarter finer than asked, so it stays usable until the error falls
    // below 0.75 of the original.
    shape_mesh_set* set = new shape_mesh_set(this, error * 0.75f);
    m_cached_meshes.push_back(set);
    sort_and_clean_meshes();
    return set;
}

void shape_character_def::display(const swf_matrix& mat, const swf_cxform& cx, float pixel_scale,
                                  const std::vector<fill_style>& fills,
                                  const std::vector<line_style>& line_styles, const swf_color& color) const {
    find_or_build(needed_error(mat, pixel_scale))->display(mat, cx, fills, line_styles, color);
}

// Uses the parent's pixel scale, or 1 when there is no parent, and the definition's own style
// arrays.
void shape_character_def::display(character* inst) {
    if (!inst) {
        return;
    }
    const float pixel_scale = inst->get_parent() ? inst->get_parent()->get_pixel_scale() : 1.0f;
    display(inst->get_world_matrix(), inst->get_world_cxform(), pixel_scale, m_fill_styles, m_line_styles,
            inst->get_color());
}

// Makes sure the cache holds a set fitting this matrix and scale before regions are measured.
void shape_character_def::pre_calc_my_layer_rgn(const swf_matrix& mat, float pixel_scale) const {
    find_or_build(needed_error(mat, pixel_scale));
}

// Returns the union of the regions of every cached set, not only the one that fits, and false when
// no set reports a region.
bool shape_character_def::calc_my_layer_rgn(const swf_matrix& mat, float pixel_scale, float& x_min,
                                            float& y_min, float& x_max, float& y_max) const {
    pre_calc_my_layer_rgn(mat, pixel_scale);
    bool any = false;
    for (const shape_mesh_set* set : m_cached_meshes) {
        float bx0 = 0, by0 = 0, bx1 = 0, by1 = 0;
        if (!set->calc_my_layer_rgn(mat, pixel_scale, bx0, by0, bx1, by1)) {
            continue;
        }
        if (!any) {
            x_min = bx0;
            y_min = by0;
            x_max = bx1;
            y_max = by1;
            any = true;
        } else {
            x_min = std::min(x_min, bx0);
            y_min = std::min(y_min, by0);
            x_max = std::max(x_max, bx1);
            y_max = std::max(y_max, by1);
        }
    }
    return any;
}

bool shape_character_def::calc_my_layer_rgn(character* inst, float& x_min, float& y_min, float& x_max,
                                            float& y_max) {
    if (!inst) {
        return false;
    }
    const float pixel_scale = inst->get_parent() ? inst->get_parent()->get_pixel_scale() : 1.0f;
    return calc_my_layer_rgn(inst->get_world_matrix(), pixel_scale, x_min, y_min, x_max, y_max);
}

// The hit test checks the declared bound rectangle only, not the filled area.
bool shape_character_def::point_test_local(float x, float y) {
    return m_bound.point_test(x, y);
}

// Each style block is tesselated as its own shape, ending and restarting at every marker.
void shape_character_def::tesselate(float error_tolerance, trapezoid_accepter* accepter) const {
    tesselate_begin_shape(accepter, error_tolerance);
    for (const shape_path& path : m_paths) {
        if (path.m_new_shape) {
            tesselate_end_shape();
            tesselate_begin_shape(accepter, error_tolerance);
        } else {
            path.tesselate();
        }
    }
    tesselate_end_shape();
}

// Covers path origins and edge anchors only, so a curve bulging past its anchors extends beyond
// this bound; a shape with no edge paths stays null.
void shape_character_def::compute_bound(swf_rect* r) const {
    if (!r) {
        return;
    }
    r->set_null();
    for (const shape_path& path : m_paths) {
        if (path.m_new_shape) {
            continue;
        }
        r->expand_to_point(path.m_ax, path.m_ay);
        for (const shape_edge& edge : path.m_edges) {
            r->expand_to_point(edge.m_ax, edge.m_ay);
        }
    }
}
