/*
 * Gives every character its world placement by walking up the parent chain. It also lets a
 * definition make generic instances that forward drawing, bounds and hit tests back to that
 * definition. World matrix and color transform are built root first: the parent's world value,
 * with this character's own one concatenated on. Instances made by create_character_instance are
 * entered into m_all_character.
 */
#include "kit/slides/swf/character.h"

#include <cassert>

#include "kit/slides/swf/movie_def_impl.h"

// Depth, ratio and clip depth are replaced by the other record's values, while matrix and color
// transform are composed. m_parent and m_color are left as they were.
void display_info::concatenate(const display_info& other) {
    m_depth = other.m_depth;
    m_color_transform.concatenate(other.m_color_transform);
    m_matrix.concatenate(other.m_matrix);
    m_ratio = other.m_ratio;
    m_clip_depth = other.m_clip_depth;
}

character::character(movie* parent, int id) : m_id(id), m_parent(parent) {
    assert((parent == 0 && m_id == -1) || (parent != 0 && m_id >= 0));
}

movie* character::get_root_movie() {
    // Without a parent there is no root movie to report, so null comes back.
    return m_parent ? m_parent->get_root_movie() : nullptr;
}

swf_matrix character::get_world_matrix() const {
    swf_matrix m;
    if (m_parent) {
        // Recursion up the chain puts the outermost parent's matrix first and this character's
        // matrix last.
        m = m_parent->get_world_matrix();
    }
    m.concatenate(m_matrix);
    return m;
}

swf_cxform character::get_world_cxform() const {
    swf_cxform cx;
    if (m_parent) {
        cx = m_parent->get_world_cxform();
    }
    cx.concatenate(m_color_transform);
    return cx;
}

character* character_def::create_character_instance(movie* parent, int id) {
    character* ch = new generic_character(this, parent, id);
    m_all_character.insert(ch);
    return ch;
}

generic_character::generic_character(character_def* def, movie* parent, int id)
    : character(parent, id), m_def(def) {
    assert(m_def);
}

void generic_character::display() {
    m_def->display(this);
}

bool generic_character::calc_my_layer_rgn(float& x_min, float& y_min, float& x_max, float& y_max) {
    return m_def->calc_my_layer_rgn(this, x_min, y_min, x_max, y_max);
}

bool generic_character::point_test(float x, float y) {
    swf_point local;
    // Maps the world point back into the definition's local space with the inverse world matrix,
    // so point_test_local works without any transform.
    get_world_matrix().transform_by_inverse(&local, swf_point(x, y));
    return m_def->point_test_local(local.m_x, local.m_y);
}
