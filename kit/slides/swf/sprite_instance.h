// An instance of a sprite definition, or of the page itself (the root
// sprite): its own timeline and display list. The root sprite is owned by
// its movie_root; every other instance by the character registry. Main
// thread only.
#pragma once

#include "kit/slides/swf/character.h"
#include "kit/slides/swf/display_list.h"

// place_object_2 and remove_object_2 records call add, move, replace and remove on the movie they
// execute against, so a frame's tags edit this instance's display list through those overrides.
class sprite_instance : public character {
public:
    sprite_instance(movie_definition_sub* def, movie_root* root, movie* parent, int id);
    ~sprite_instance() override;

    movie_definition_sub* get_movie_definition() override { return m_def; }
    movie_root* get_root() override { return m_root; }
    int get_current_frame() const override { return m_current_frame; }
    // In a three-frame sprite stepped from the start, it turns true on the step that runs frame 2
    // and stays true after the wrap to frame 0.
    bool has_looped() const override { return m_has_looped; }
    void restart() override;
    // Runs frames by elapsed time at the page's frame rate. At rate 10, a new sprite steps once
    // even for zero time, and 0.25 s then runs two frames and keeps half a frame for the next
    // call. A paused sprite runs none, and a one-frame sprite never runs its frame here.
    void advance(float delta_time) override;
    // Clamps the target into 0 to frame count minus 1. It replays the frames before it from 0 in
    // state-only mode, runs the target fully, does nothing when already there, and leaves the
    // sprite paused.
    void goto_frame(int target_frame) override;
    void display() override;
    void set_play_state(bool playing) override;
    bool get_play_state() const override { return m_playing; }
    void set_background_color(const swf_color& color) override;
    float get_background_alpha() const override;
    bool calc_my_layer_rgn(float& x_min, float& y_min, float& x_max, float& y_max) override;
    bool get_my_layer_rgn(const char* name, float& x_min, float& y_min, float& x_max, float& y_max) override;
    const display_info* get_my_layer_info(const char* name) override;
    void set_my_layer_info(const char* name, const display_info* info) override;
    void offset_my_layer(const char* name, int dx, int dy) override;
    void hide_my_layer(const char* name, bool visible) override;
    int get_my_layer_count() override;
    const char* get_my_layer_name(int index) override;
    void add_my_layer_mask(const char* name, float* coords, int count) override;
    void clear_my_layer_mask(const char* name) override;
    void gen_my_layer_mask(float* coords, int count) override;
    void del_my_layer_mask() override;
    display_list* get_my_layer_dlist() override { return &m_display_list; }

    movie_root* get_root_interface() override { return m_root; }
    movie* get_root_movie() override;
    float get_pixel_scale() const override;
    // A frame number outside the timeline, such as 5 of a two-frame page or -1, runs no tags.
    void execute_frame_tags(int frame, bool state_only) override;
    // When the same character id and name already sit at the depth, it returns null and keeps that
    // instance, applying only the new matrix and leaving visibility as it was. A new name or id
    // puts a new instance there.
    character* add_display_object(uint16_t character_id, const char* name, uint16_t depth,
                                  const swf_cxform& color_transform, const swf_matrix& matrix, float ratio,
                                  uint16_t clip_depth) override;
    void move_display_object(uint16_t depth, bool use_cxform, const swf_cxform& color_xform, bool use_matrix,
                             const swf_matrix& mat, float ratio, uint16_t clip_depth) override;
    void replace_display_object(uint16_t character_id, const char* name, uint16_t depth, bool use_cxform,
                                const swf_cxform& color_transform, bool use_matrix, const swf_matrix& mat,
                                float ratio, uint16_t clip_depth) override;
    void remove_display_object(uint16_t depth) override;
    void remove_display_object(const std::string& name) override;
    float get_timer() const override;
    bool get_accept_anim_moves() const override { return m_accept_anim_moves; }

    int get_frame_count() const;
    // Gives -1 when no character is at the depth.
    int get_id_at_depth(int depth);
    void execute_remove_tags(int frame);

private:
    // Page bytes decide how sprites nest: a sprite that places itself must
    // not recurse without end.
    bool can_place_child();

    movie_definition_sub* m_def;
    movie_root* m_root;
    display_list m_display_list;
    bool m_playing = true;
    int m_current_frame = 0;
    int m_next_frame = 0;
    float m_time_remainder = 0;
    bool m_frame_pending = true;
    bool m_has_looped = false;
    bool m_accept_anim_moves = true;
};
