/*
 * Plays a sprite's timeline against its own display list. advance turns elapsed time into whole
 * frames at the root's frame rate, runs each frame's playlist from the definition, then updates
 * and advances the display list. goto_frame rebuilds the list for a chosen frame by replaying
 * earlier playlists in state-only mode, then stops playback. The frame position lives in
 * m_current_frame, m_next_frame, m_time_remainder and m_frame_pending, which restart, advance and
 * goto_frame all update. Placement commands reach the add, replace, move and remove methods, which
 * look up character ids through the definition and refuse new children beyond the nesting and
 * character limits.
 */
#include "kit/slides/swf/sprite_instance.h"

#include <cassert>

#include "kit/slides/swf/movie_def_impl.h"
#include "kit/slides/swf/movie_definition.h"
#include "kit/slides/swf/movie_root.h"
#include "kit/slides/util/log_msg.h"
#include "kit/slides/util/swf_limits.h"

sprite_instance::sprite_instance(movie_definition_sub* def, movie_root* root, movie* parent, int id)
    : character(parent, id), m_def(def), m_root(root) {
    assert(m_def != 0);
    assert(m_root != 0);
}

sprite_instance::~sprite_instance() {
    m_display_list.clear();
}

int sprite_instance::get_frame_count() const {
    return m_def->get_frame_count();
}

// Marks a frame as pending, so the next advance steps to frame 0 even if no time has passed.
void sprite_instance::restart() {
    m_current_frame = 0;
    m_next_frame = 0;
    m_time_remainder = 0;
    m_frame_pending = true;
    m_has_looped = false;
}

void sprite_instance::set_play_state(bool playing) {
    // Changing the play state drops the stored time, so time saved before the change does not turn
    // into frames after it.
    if (m_playing != playing) {
        m_time_remainder = 0;
    }
    m_playing = playing;
}

void sprite_instance::advance(float delta_time) {
    // A hidden sprite neither gathers time nor steps frames.
    if (!m_root || !get_visible()) {
        return;
    }
    if (m_playing) {
        m_time_remainder += delta_time;
    }
    float frame_time = 1.0f / m_root->get_frame_rate();
    int frame_count = get_frame_count();
    // Example at 12 frames per second, where frame_time is about 0.0833: a delta of 0.2 leaves
    // 0.1167 here, the loop subtracts again to 0.0333 and stops, so two frames are stepped.
    if (m_time_remainder >= frame_time) {
        m_time_remainder -= frame_time;
        m_frame_pending = true;
    } else if (!m_frame_pending) {
        return;
    }
    for (;;) {
        m_frame_pending = false;
        m_current_frame = m_next_frame;
        m_next_frame++;
        // Commands run only for a multi-frame sprite that is playing; a single-frame or stopped
        // sprite only updates and advances its display list.
        if (frame_count != 1 && m_playing) {
            execute_frame_tags(m_current_frame, false);
        }
        m_display_list.update();
        m_display_list.advance(frame_time);
        // On wrap, a playing multi-frame sprite resets its display list, so frame 0's commands
        // rebuild it from empty.
        if (m_next_frame >= frame_count) {
            m_next_frame = 0;
            m_has_looped = true;
            if (frame_count != 1 && m_playing) {
                m_display_list.reset();
            }
        }
        // Takes another frame's worth of time; the loop repeats while whole frames remain.
        if (m_time_remainder >= frame_time) {
            m_time_remainder -= frame_time;
            m_frame_pending = true;
        }
        if (!m_frame_pending) {
            break;
        }
    }
}

// With state_only, execute_state runs instead of execute; this is used when replaying frames to
// reach a target frame.
void sprite_instance::execute_frame_tags(int frame, bool state_only) {
    // A frame outside the timeline (page bytes decide the frame count) has no commands.
    const std::vector<execute_tag*>& playlist = m_def->get_playlist(frame);
    for (size_t i = 0; i < playlist.size(); i++) {
        if (state_only) {
            playlist[i]->execute_state(this);
        } else {
            playlist[i]->execute(this);
        }
    }
}

// Runs only the remove commands, in state mode; goto_frame uses this when stepping backward.
void sprite_instance::execute_remove_tags(int frame) {
    const std::vector<execute_tag*>& playlist = m_def->get_playlist(frame);
    for (size_t i = 0; i < playlist.size(); i++) {
        if (playlist[i]->is_remove_tag()) {
            playlist[i]->execute_state(this);
        }
    }
}

void sprite_instance::goto_frame(int target_frame) {
    int frame_count = get_frame_count();
    // Clamps the target to 0..count-1. A sprite_definition always reports at least one frame, so
    // this range is never empty for it.
    if (target_frame > frame_count - 1) {
        target_frame = frame_count - 1;
    }
    if (target_frame < 0) {
        target_frame = 0;
    }
    // Going backward: undo the removals of the frames in between, empty the list, replay the
    // frames before the target in state-only mode, then run the target fully. For example, from
    // frame 5 to frame 2 it undoes frames 4 and 3, replays 0 and 1, and runs 2.
    if (target_frame < m_current_frame) {
        for (int f = m_current_frame - 1; f > target_frame; f--) {
            execute_remove_tags(f);
        }
        m_display_list.update();
        m_display_list.reset();
        for (int f = 0; f < target_frame; f++) {
            execute_frame_tags(f, true);
        }
        execute_frame_tags(target_frame, false);
        m_display_list.update();
    } else if (target_frame > m_current_frame) {
        for (int f = m_current_frame; f < target_frame; f++) {
            execute_frame_tags(f, true);
        }
        execute_frame_tags(target_frame, false);
        m_display_list.update();
    }
    m_current_frame = target_frame;
    // The next frame is target + 1, capped at the last frame. With 5 frames, target 2 gives 3 and
    // target 4 gives 4.
    m_next_frame = target_frame + 1 < frame_count - 1 ? target_frame + 1 : frame_count - 1;
    if (m_next_frame < 0) {
        m_next_frame = 0;
    }
    // A jump always stops playback.
    m_playing = false;
}

void sprite_instance::display() {
    if (get_visible()) {
        m_display_list.display();
    }
}

// Sets the page background through the root; a sprite has no colour of its own.
void sprite_instance::set_background_color(const swf_color& color) {
    m_root->set_background_color(color);
}

float sprite_instance::get_background_alpha() const {
    return m_root->get_background_alpha();
}

float sprite_instance::get_pixel_scale() const {
    return m_root->get_pixel_scale();
}

float sprite_instance::get_timer() const {
    return m_root->get_timer();
}

movie* sprite_instance::get_root_movie() {
    return m_root->get_root_movie();
}

bool sprite_instance::calc_my_layer_rgn(float& x_min, float& y_min, float& x_max, float& y_max) {
    if (!get_visible()) {
        return false;
    }
    return m_display_list.calc_my_layer_rgn(x_min, y_min, x_max, y_max);
}

bool sprite_instance::get_my_layer_rgn(const char* name, float& x_min, float& y_min, float& x_max,
                                       float& y_max) {
    return m_display_list.get_my_layer_rgn(name, x_min, y_min, x_max, y_max);
}

const display_info* sprite_instance::get_my_layer_info(const char* name) {
    return m_display_list.get_my_layer_info(name);
}

void sprite_instance::set_my_layer_info(const char* name, const display_info* info) {
    m_display_list.set_my_layer_info(name, info);
}

void sprite_instance::offset_my_layer(const char* name, int dx, int dy) {
    m_display_list.offset_my_layer(name, dx, dy);
}

void sprite_instance::hide_my_layer(const char* name, bool visible) {
    m_display_list.hide_my_layer(name, visible);
}

int sprite_instance::get_my_layer_count() {
    return m_display_list.get_my_layer_count();
}

const char* sprite_instance::get_my_layer_name(int index) {
    return m_display_list.get_my_layer_name(index);
}

void sprite_instance::add_my_layer_mask(const char* name, float* coords, int count) {
    m_display_list.add_my_layer_mask(name, coords, count);
}

void sprite_instance::clear_my_layer_mask(const char* name) {
    m_display_list.clear_my_layer_mask(name);
}

// These two methods use the display list's mask buffer rather than a named layer.
void sprite_instance::gen_my_layer_mask(float* coords, int count) {
    m_display_list.add_mask_buffer(coords, count);
}

void sprite_instance::del_my_layer_mask() {
    m_display_list.clear_mask_buffer();
}

bool sprite_instance::can_place_child() {
    // The count covers this sprite plus every ancestor up the parent chain.
    int nesting = 0;
    for (movie* p = this; p; p = static_cast<character*>(p)->get_parent()) {
        nesting++;
    }
    const swf_limits& limits = get_swf_limits();
    // If either limit is reached, the placement is dropped and a line is logged.
    if (nesting >= limits.max_sprite_nesting || m_all_character.size() >= limits.max_characters) {
        log_msg("error: sprite: too many nested or placed characters; placement dropped\n");
        return false;
    }
    return true;
}

character* sprite_instance::add_display_object(uint16_t character_id, const char* name, uint16_t depth,
                                               const swf_cxform& color_transform, const swf_matrix& matrix,
                                               float ratio, uint16_t clip_depth) {
    character_def* def = m_def->get_character_def(character_id);
    if (!def) {
        log_msg("error: sprite::add_display_object(): unknown cid = %d\n", character_id);
        return nullptr;
    }
    character* existing = m_display_list.get_character_at_depth(depth);
    // If the character at this depth has the same id and the same name (null counts as empty), it
    // is moved to the new transform instead of replaced. nullptr is returned, the same value that
    // failures return.
    if (existing && existing->get_id() == character_id &&
        existing->get_name_string() == std::string(name ? name : "")) {
        move_display_object(depth, true, color_transform, true, matrix, ratio, clip_depth);
        return nullptr;
    }
    if (!can_place_child()) {
        return nullptr;
    }
    // The new instance's parent is this sprite; a name is set only when it is non-empty.
    character* ch = def->create_character_instance(this, character_id);
    assert(ch != 0);
    if (name && name[0]) {
        ch->set_name(name);
    }
    m_display_list.add_display_object(ch, depth, color_transform, matrix, ratio, clip_depth);
    return ch;
}

void sprite_instance::move_display_object(uint16_t depth, bool use_cxform, const swf_cxform& color_xform,
                                          bool use_matrix, const swf_matrix& mat, float ratio,
                                          uint16_t clip_depth) {
    m_display_list.move_display_object(depth, use_cxform, color_xform, use_matrix, mat, ratio, clip_depth);
}

void sprite_instance::replace_display_object(uint16_t character_id, const char* name, uint16_t depth,
                                             bool use_cxform, const swf_cxform& color_transform,
                                             bool use_matrix, const swf_matrix& mat, float ratio,
                                             uint16_t clip_depth) {
    // Unlike add_display_object, there is no same-character check: once the id and the limits
    // pass, a new instance is always created.
    character_def* def = m_def->get_character_def(character_id);
    if (!def) {
        log_msg("error: sprite::replace_display_object(): unknown cid = %d\n", character_id);
        return;
    }
    if (!can_place_child()) {
        return;
    }
    character* ch = def->create_character_instance(this, character_id);
    assert(ch != 0);
    if (name && name[0]) {
        ch->set_name(name);
    }
    m_display_list.replace_display_object(ch, depth, use_cxform, color_transform, use_matrix, mat, ratio,
                                          clip_depth);
}

void sprite_instance::remove_display_object(uint16_t depth) {
    m_display_list.remove_display_object(depth);
}

void sprite_instance::remove_display_object(const std::string& name) {
    // An unknown name is ignored.
    character* ch = m_display_list.get_character_by_name(name);
    if (ch) {
        remove_display_object(static_cast<uint16_t>(ch->get_depth()));
    }
}

int sprite_instance::get_id_at_depth(int depth) {
    character* ch = m_display_list.get_character_at_depth(depth);
    // -1 marks an empty depth.
    return ch ? ch->get_id() : -1;
}
