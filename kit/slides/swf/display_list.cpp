/*
 * Keeps the characters placed in one movie sorted by ascending depth, finds them by binary search,
 * and carries them through each frame's tags. reset clears every entry's m_ref; add, move and
 * replace set it; remove clears it; update erases whatever is still clear. So reset, then the
 * frame's placements, then update keeps only what the frame touched. display draws in depth order,
 * with clip-depth masks and the stored mask strips applied to later characters. The named-layer
 * calls find a character by name and read or change its placement, visibility, region or mask.
 */
#include "kit/slides/swf/display_list.h"

#include <cassert>
#include <cstring>

#include "kit/slides/render/render_handler.h"
#include "kit/slides/swf/character.h"
#include "kit/slides/util/log_msg.h"

// Lower bound: the first index whose depth is not below depth, or the size if there is none. With
// depths 1, 3, 5, depth 4 gives 2 and depth 3 gives 1. The result holds only while the array stays
// sorted by depth.
int display_list::find_display_index(int depth) const {
    int lo = 0;
    int hi = static_cast<int>(m_display_object_array.size());
    while (lo < hi) {
        int mid = lo + (hi - lo) / 2;
        if (m_display_object_array[static_cast<size_t>(mid)].m_character->get_depth() < depth) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

int display_list::get_display_index(int depth) const {
    // -1 unless an entry sits at exactly this depth.
    int index = find_display_index(depth);
    if (index >= static_cast<int>(m_display_object_array.size()) ||
        m_display_object_array[static_cast<size_t>(index)].m_character->get_depth() != depth) {
        return -1;
    }
    return index;
}

display_object_info* display_list::get_display_object(int index) {
    if (index < 0 || index >= get_character_count()) {
        return nullptr;
    }
    return &m_display_object_array[static_cast<size_t>(index)];
}

character* display_list::get_character_at_depth(int depth) {
    int index = get_display_index(depth);
    return index < 0 ? nullptr : m_display_object_array[static_cast<size_t>(index)].m_character;
}

character* display_list::get_character_by_name(const std::string& name) {
    for (display_object_info& info : m_display_object_array) {
        // A linear scan in depth order; when names repeat, the shallowest match wins.
        if (info.m_character->get_name_string() == name) {
            return info.m_character;
        }
    }
    return nullptr;
}

character* display_list::get_character(int index) {
    display_object_info* info = get_display_object(index);
    return info ? info->m_character : nullptr;
}

void display_list::add_display_object(character* ch, uint16_t depth, const swf_cxform& color_xform,
                                      const swf_matrix& mat, float ratio, uint16_t clip_depth) {
    assert(ch);
    // An entry already at this depth is dropped from the list before the new one goes in, so each
    // depth holds at most one entry. The old character itself is not deleted here.
    int existing = get_display_index(depth);
    if (existing >= 0) {
        m_display_object_array.erase(m_display_object_array.begin() + existing);
    }
    ch->set_depth(depth);
    display_object_info info;
    info.m_ref = true;
    info.set_character(ch);
    ch->set_cxform(color_xform);
    ch->set_matrix(mat);
    ch->set_ratio(ratio);
    ch->set_clip_depth(clip_depth);
    // The index is taken after the erase, so the insert keeps the array sorted.
    int index = find_display_index(depth);
    m_display_object_array.insert(m_display_object_array.begin() + index, info);
    // Runs the new child's first frame once it is in place.
    ch->execute_frame_tags(0, false);
}

void display_list::move_display_object(uint16_t depth, bool use_cxform, const swf_cxform& color_xform,
                                       bool use_matrix, const swf_matrix& mat, float ratio, uint16_t) {
    if (m_display_object_array.empty()) {
        log_msg("error: move_display_object() -- no objects on display list\n");
        return;
    }
    // find_display_index returns a lower bound, so both the out-of-range case and the wrong-depth
    // case below mean nothing sits at this depth.
    int index = find_display_index(depth);
    if (index >= get_character_count()) {
        log_msg("error: move_display_object() -- can't find object at depth %d\n", depth);
        return;
    }
    display_object_info& info = m_display_object_array[static_cast<size_t>(index)];
    character* ch = info.m_character;
    if (ch->get_depth() != depth) {
        log_msg("error: move_display_object() -- no object at depth %d\n", depth);
        return;
    }
    // Set before the animation check, so a character that refuses moves still survives update.
    info.m_ref = true;
    if (!ch->get_accept_anim_moves()) {
        return;
    }
    if (use_cxform) {
        ch->set_cxform(color_xform);
    }
    if (use_matrix) {
        ch->set_matrix(mat);
    }
    // Ratio is applied whatever the flags say; the clip depth argument is unused.
    ch->set_ratio(ratio);
}

void display_list::replace_display_object(character* ch, uint16_t depth, bool use_cxform,
                                          const swf_cxform& color_xform, bool use_matrix,
                                          const swf_matrix& mat, float ratio, uint16_t clip_depth) {
    assert(ch);
    int index = get_display_index(depth);
    if (index < 0) {
        // With nothing at this depth, a replace becomes an add, which also runs the new child's
        // first frame.
        add_display_object(ch, depth, color_xform, mat, ratio, clip_depth);
        return;
    }
    display_object_info& info = m_display_object_array[static_cast<size_t>(index)];
    character* old = info.m_character;
    ch->set_depth(depth);
    ch->restart();
    info.m_ref = true;
    info.set_character(ch);
    // Without the flags, the new character takes over the old one's transforms. The old character
    // is only unlinked from the entry, keeps its own depth, and is not restarted or deleted here.
    ch->set_cxform(use_cxform ? color_xform : old->get_cxform());
    ch->set_matrix(use_matrix ? mat : old->get_matrix());
    ch->set_ratio(ratio);
    ch->set_clip_depth(clip_depth);
}

void display_list::remove_display_object(uint16_t depth) {
    if (m_display_object_array.empty()) {
        log_msg("error: remove_display_object: no characters in display list\n");
        return;
    }
    int index = get_display_index(depth);
    if (index < 0) {
        log_msg("error: remove_display_object: no character at depth %d\n", depth);
        return;
    }
    // Only marks the entry; update does the erase, so the object is still drawn until then.
    m_display_object_array[static_cast<size_t>(index)].m_ref = false;
}

void display_list::update() {
    // Walks backward so each erase shifts only entries already checked.
    for (int i = get_character_count() - 1; i >= 0; i--) {
        if (!m_display_object_array[static_cast<size_t>(i)].m_ref) {
            m_display_object_array.erase(m_display_object_array.begin() + i);
        }
    }
}

void display_list::reset() {
    for (display_object_info& info : m_display_object_array) {
        info.m_ref = false;
    }
}

void display_list::clear() {
    m_display_object_array.clear();
}

void display_list::advance(float delta_time) {
    // A child's advance may change this list (a nested placement): index, and
    // copy the entry, rather than hold an iterator.
    for (size_t i = 0; i < m_display_object_array.size(); i++) {
        display_object_info info = m_display_object_array[i];
        // Entries whose m_ref is clear, and hidden ones, do not advance.
        if (info.m_ref && info.m_character->get_visible()) {
            info.m_character->advance(delta_time);
        }
    }
}

void display_list::display() {
    // Masks seen so far. The array is in depth order, so each mask comes before every character it
    // can cover.
    std::vector<character*> clip_masks;
    for (size_t i = 0; i < m_display_object_array.size(); i++) {
        character* ch = m_display_object_array[i].m_character;
        if (!ch->get_visible()) {
            continue;
        }
        // A clip-depth character is a mask and is not drawn itself: a mask at depth 2 with clip
        // depth 5 covers later characters at depths 3 to 5, but not 6.
        if (ch->get_clip_depth() > 0) {
            clip_masks.push_back(ch);
            continue;
        }
        bool masking = false;
        // The stored mask strips apply to every drawn character, whatever its depth.
        if (!m_mask_buffer.empty()) {
            render::begin_submit_mask();
            for (const std::vector<float>& strip : m_mask_buffer) {
                render::draw_vectors(strip.data(), static_cast<int>(strip.size()));
            }
            masking = true;
        }
        for (character* mask : clip_masks) {
            // Every covering mask is added to the one mask, and end_submit_mask closes it before
            // the character draws.
            if (mask->get_clip_depth() >= ch->get_depth()) {
                render::begin_submit_mask();
                mask->display();
                masking = true;
            }
        }
        if (masking) {
            render::end_submit_mask();
        }
        ch->display();
        // disable_mask drops the stencil level to 0: an object masked inside
        // a sprite that is itself masked ends the parent's mask for the
        // siblings drawn after it. Single-level masking, which pages use,
        // is unaffected; nesting would need the handler to keep a level stack.
        if (masking) {
            render::disable_mask();
        }
    }
}

bool display_list::calc_my_layer_rgn(float& x_min, float& y_min, float& x_max, float& y_max) {
    bool any = false;
    float ux_min = 0, uy_min = 0, ux_max = 0, uy_max = 0;
    for (display_object_info& info : m_display_object_array) {
        character* ch = info.m_character;
        if (!ch->get_visible()) {
            continue;
        }
        float a = 0, b = 0, c = 0, d = 0;
        if (!ch->calc_my_layer_rgn(a, b, c, d)) {
            continue;
        }
        // The first region seeds the union and later ones widen it, so (0,0)-(10,10) and
        // (5,-2)-(20,8) give (0,-2)-(20,10). If no character reports a region, the outputs are
        // left as passed.
        if (!any) {
            ux_min = a;
            uy_min = b;
            ux_max = c;
            uy_max = d;
            any = true;
        } else {
            ux_min = a < ux_min ? a : ux_min;
            uy_min = b < uy_min ? b : uy_min;
            ux_max = c > ux_max ? c : ux_max;
            uy_max = d > uy_max ? d : uy_max;
        }
    }
    if (any) {
        x_min = ux_min;
        y_min = uy_min;
        x_max = ux_max;
        y_max = uy_max;
    }
    return any;
}

void display_list::add_mask_buffer(const float* coords, int count) {
    if (!coords || count <= 0) {
        return;
    }
    // The coordinates are copied, so the caller's array need not outlive the call. count is in
    // floats, and display passes the same count to draw_vectors.
    m_mask_buffer.emplace_back(coords, coords + count);
}

character* display_list::find_layer(const char* name) {
    if (!name) {
        return nullptr;
    }
    character* ch = get_character_by_name(std::string(name));
    if (!ch) {
        return nullptr;
    }
    // Returns the entry at the named character's depth, or null if that depth has no entry.
    int index = get_display_index(ch->get_depth());
    return index < 0 ? nullptr : m_display_object_array[static_cast<size_t>(index)].m_character;
}

const display_info* display_list::get_my_layer_info(const char* name) {
    character* ch = find_layer(name);
    if (!ch) {
        return nullptr;
    }
    // One record shared by every call: callers copy what they keep.
    static display_info s_info;
    // m_parent is filled here, but set_my_layer_info does not apply it.
    s_info.m_parent = ch->get_parent();
    s_info.m_matrix = ch->get_matrix();
    s_info.m_color_transform = ch->get_cxform();
    s_info.m_depth = ch->get_depth();
    s_info.m_ratio = ch->get_ratio();
    s_info.m_clip_depth = ch->get_clip_depth();
    s_info.m_color = ch->get_color();
    return &s_info;
}

void display_list::set_my_layer_info(const char* name, const display_info* info) {
    character* ch = find_layer(name);
    if (!ch || !info) {
        return;
    }
    ch->set_matrix(info->m_matrix);
    ch->set_cxform(info->m_color_transform);
    ch->set_depth(info->m_depth);
    ch->set_ratio(info->m_ratio);
    ch->set_clip_depth(info->m_clip_depth);
    ch->set_color(info->m_color);
}

void display_list::offset_my_layer(const char* name, int dx, int dy) {
    character* ch = find_layer(name);
    if (!ch) {
        return;
    }
    swf_matrix m = ch->get_matrix();
    // Adds to the translation column of the local matrix, in the matrix's own units.
    m.m_[0][2] += static_cast<float>(dx);
    m.m_[1][2] += static_cast<float>(dy);
    ch->set_matrix(m);
}

void display_list::hide_my_layer(const char* name, bool visible) {
    character* ch = find_layer(name);
    if (ch) {
        // The flag goes straight to set_visible: true shows the layer.
        ch->set_visible(visible);
    }
}

bool display_list::get_my_layer_rgn(const char* name, float& x_min, float& y_min, float& x_max,
                                    float& y_max) {
    if (!name) {
        // A null name asks for the union over the whole list.
        return calc_my_layer_rgn(x_min, y_min, x_max, y_max);
    }
    character* ch = find_layer(name);
    return ch ? ch->calc_my_layer_rgn(x_min, y_min, x_max, y_max) : false;
}

int display_list::get_my_layer_count() {
    int count = 0;
    for (display_object_info& info : m_display_object_array) {
        movie* parent = info.m_character->get_parent();
        // Counts only entries whose parent reports itself as the root movie.
        if (parent && parent == info.m_character->get_root_movie()) {
            count++;
        }
    }
    return count;
}

const char* display_list::get_my_layer_name(int index) {
    if (index < 0) {
        return nullptr;
    }
    int seen = 0;
    for (display_object_info& info : m_display_object_array) {
        movie* parent = info.m_character->get_parent();
        if (parent && parent == info.m_character->get_root_movie()) {
            // index counts only those same entries, in depth order; an index past the end gives
            // null.
            if (seen == index) {
                return info.m_character->get_name();
            }
            seen++;
        }
    }
    return nullptr;
}

void display_list::add_my_layer_mask(const char* name, float* coords, int count) {
    character* ch = find_layer(name);
    if (ch) {
        // Hands the mask to the named character; unknown names are ignored.
        ch->gen_my_layer_mask(coords, count);
    }
}

void display_list::clear_my_layer_mask(const char* name) {
    character* ch = find_layer(name);
    if (ch) {
        ch->del_my_layer_mask();
    }
}
