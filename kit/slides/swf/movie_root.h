// The top of one page instance: the root sprite (owned), the viewport and
// pixel scale, the background and the clock. Drawing walks the tree from
// here through the render facade. The player owns it; the page definition
// outlives it. Main thread only.
#pragma once

#include "kit/slides/swf/character.h"

class movie_def_impl;

// Implements movie_interface for a whole page. get_root returns the object itself, so sprite
// instances reach it for the frame rate, timer, background and pixel scale.
class movie_root : public movie_interface {
public:
    // def must be non-null and must stay alive as long as this object.
    explicit movie_root(movie_def_impl* def);
    ~movie_root() override;

    movie_definition_sub* get_movie_definition() override;
    movie_root* get_root() override { return this; }
    int get_current_frame() const override;
    bool has_looped() const override;
    void restart() override;
    void advance(float delta_time) override;
    void goto_frame(int target_frame) override;
    void display() override;
    void display_begin() override;
    void display_end() override;
    void set_play_state(bool playing) override;
    bool get_play_state() const override;
    void set_background_color(const swf_color& color) override { m_background_color = color; }
    void set_background_alpha(float alpha) override;
    float get_background_alpha() const override { return m_background_color.m_a / 255.0f; }
    void set_display_viewport(int x0, int y0, int width, int height) override;
    void set_visible(bool visible) override;
    bool get_visible() const override;
    void* get_userdata() override { return m_userdata; }
    void set_userdata(void* data) override { m_userdata = data; }
    bool get_frame_rgn(float& x_min, float& y_min, float& x_max, float& y_max) override;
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
    display_list* get_my_layer_dlist() override;
    // The larger of the two viewport-to-frame ratios from set_display_viewport, or 1 when the
    // frame rectangle is empty.
    virtual float get_pixel_scale() const { return m_pixel_scale; }

    // Requires a non-null sprite; the destructor deletes whichever sprite is held last.
    void set_root_movie(movie* root_movie);
    movie* get_root_movie() { return m_movie; }
    float get_frame_rate() const;
    character* get_character(int id);
    float get_timer() const { return m_timer; }
    const swf_color& get_background_color() const { return m_background_color; }

private:
    // Page definition, borrowed; frame size and frame rate are read from it.
    movie_def_impl* m_def;
    // Root sprite, owned; null until set_root_movie is called.
    movie* m_movie = nullptr;
    int m_viewport_x0 = 0;
    int m_viewport_y0 = 0;
    // A 1 x 1 placeholder until the constructor applies the definition's size.
    int m_viewport_width = 1;
    int m_viewport_height = 1;
    float m_pixel_scale = 1.0f;
    // Opaque black until set_background_color or set_background_alpha changes it.
    swf_color m_background_color{0, 0, 0, 255};
    // Sum of the delta_time values given to advance.
    float m_timer = 0;
    void* m_userdata = nullptr;
    // Set by the first advance that finds a root sprite, so frame 0's commands run fully only
    // once.
    bool m_on_event_load_called = false;
};
