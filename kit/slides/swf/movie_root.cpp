/*
 * Runs one page instance. It wraps the root sprite given to set_root_movie, forwards playback,
 * visibility and layer calls to that sprite, and keeps the viewport, pixel scale, background
 * colour and clock itself. Each forwarding method copes with a missing root sprite by doing
 * nothing or returning a neutral value: 0, false or nullptr, or true for has_looped. Drawing is
 * display_begin, which opens the renderer frame, paints the background and draws the tree, then
 * display_end, which closes the frame; both test the same visibility condition. Frame size and
 * frame rate come from the page definition, not from the sprite.
 */
#include "kit/slides/swf/movie_root.h"

#include <cassert>
#include <cmath>

#include "kit/slides/render/render_handler.h"
#include "kit/slides/swf/movie_def_impl.h"

// The viewport is sized to the definition's width and height, which also sets the first pixel
// scale, so m_def must be set before this call.
movie_root::movie_root(movie_def_impl* def) : m_def(def) {
    assert(m_def != 0);
    set_display_viewport(0, 0, m_def->get_width(), m_def->get_height());
}

// The root sprite is owned and deleted here; the definition is not.
movie_root::~movie_root() {
    assert(m_def != 0);
    delete m_movie;
    m_movie = nullptr;
    m_def = nullptr;
}

void movie_root::set_root_movie(movie* root_movie) {
    assert(root_movie != 0);
    m_movie = root_movie;
}

movie_definition_sub* movie_root::get_movie_definition() {
    return m_movie ? m_movie->get_movie_definition() : nullptr;
}

int movie_root::get_current_frame() const {
    return m_movie ? m_movie->get_current_frame() : 0;
}

// With no root sprite this returns true, unlike the other getters, which return false or 0.
bool movie_root::has_looped() const {
    return m_movie ? m_movie->has_looped() : true;
}

void movie_root::restart() {
    if (m_movie) {
        m_movie->restart();
    }
}

void movie_root::advance(float delta_time) {
    if (!m_movie) {
        return;
    }
    // The first advance that finds a root sprite runs frame 0's commands fully, once, before any
    // time is added.
    if (!m_on_event_load_called) {
        m_on_event_load_called = true;
        m_movie->execute_frame_tags(0, false);
    }
    // m_timer grows only while a root sprite exists; it is the sum of the delta times passed in.
    m_timer += delta_time;
    m_movie->advance(delta_time);
}

void movie_root::goto_frame(int target_frame) {
    if (m_movie) {
        m_movie->goto_frame(target_frame);
    }
}

void movie_root::display() {
    if (m_movie && m_movie->get_visible()) {
        display_begin();
        display_end();
    }
}

void movie_root::display_begin() {
    if (!m_movie || !m_movie->get_visible()) {
        return;
    }
    // The frame rectangle gives the scene coordinates that begin_display maps onto the viewport.
    const swf_rect& frame = m_def->get_frame_size();
    render::begin_display(m_background_color, m_viewport_x0, m_viewport_y0, m_viewport_width,
                          m_viewport_height, frame.get_x_min(), frame.get_x_max(), frame.get_y_min(),
                          frame.get_y_max());
    // The handler draws no quad for a transparent background.
    render::draw_background(m_background_color, frame.get_x_min(), frame.get_x_max(), frame.get_y_min(),
                            frame.get_y_max());
    m_movie->display();
}

// end_display is called only under the condition display_begin tested, so each end pairs with a
// begin as long as visibility does not change between the two calls.
void movie_root::display_end() {
    if (m_movie && m_movie->get_visible()) {
        render::end_display();
    }
}

void movie_root::set_play_state(bool playing) {
    if (m_movie) {
        m_movie->set_play_state(playing);
    }
}

bool movie_root::get_play_state() const {
    return m_movie ? m_movie->get_play_state() : false;
}

void movie_root::set_background_alpha(float alpha) {
    // Rounds to the nearest value and clamps to 0..255. For example, 0.5 gives 127.5 + 0.5 = 128,
    // 1.2 gives 306 and clamps to 255, and -0.1 gives -25 and clamps to 0.
    int value = static_cast<int>(alpha * 255 + 0.5f);
    m_background_color.m_a = static_cast<uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
}

void movie_root::set_display_viewport(int x0, int y0, int width, int height) {
    m_viewport_x0 = x0;
    m_viewport_y0 = y0;
    m_viewport_width = width;
    m_viewport_height = height;
    const swf_rect& frame = m_def->get_frame_size();
    // Frame sizes are divided by 20 to get pixels, so a frame of 8000 x 6000 becomes 400 x 300.
    float frame_width = frame.width() / 20.0f;
    float frame_height = frame.height() / 20.0f;
    float x_scale = static_cast<float>(width) / frame_width;
    float y_scale = static_cast<float>(height) / frame_height;
    // The larger ratio wins. A viewport of 800 x 300 on a 400 x 300 frame gives x 2 and y 1, so
    // the scale is 2.
    float scale = x_scale > y_scale ? x_scale : y_scale;
    // An empty frame rectangle (page bytes decide it) gives no usable ratio.
    m_pixel_scale = (frame_width > 0 && frame_height > 0 && std::isfinite(scale)) ? scale : 1.0f;
    render::set_viewport(x0, y0, width, height);
}

void movie_root::set_visible(bool visible) {
    if (m_movie) {
        m_movie->set_visible(visible);
    }
}

bool movie_root::get_visible() const {
    return m_movie ? m_movie->get_visible() : false;
}

// Reports the frame rectangle in its stored units, not in pixels, and always returns true.
bool movie_root::get_frame_rgn(float& x_min, float& y_min, float& x_max, float& y_max) {
    const swf_rect& frame = m_def->get_frame_size();
    x_min = frame.get_x_min();
    y_min = frame.get_y_min();
    x_max = frame.get_x_max();
    y_max = frame.get_y_max();
    return true;
}

bool movie_root::calc_my_layer_rgn(float& x_min, float& y_min, float& x_max, float& y_max) {
    return m_movie ? m_movie->calc_my_layer_rgn(x_min, y_min, x_max, y_max) : false;
}

bool movie_root::get_my_layer_rgn(const char* name, float& x_min, float& y_min, float& x_max, float& y_max) {
    return m_movie ? m_movie->get_my_layer_rgn(name, x_min, y_min, x_max, y_max) : false;
}

const display_info* movie_root::get_my_layer_info(const char* name) {
    return m_movie ? m_movie->get_my_layer_info(name) : nullptr;
}

void movie_root::set_my_layer_info(const char* name, const display_info* info) {
    if (m_movie) {
        m_movie->set_my_layer_info(name, info);
    }
}

void movie_root::offset_my_layer(const char* name, int dx, int dy) {
    if (m_movie) {
        m_movie->offset_my_layer(name, dx, dy);
    }
}

void movie_root::hide_my_layer(const char* name, bool visible) {
    if (m_movie) {
        m_movie->hide_my_layer(name, visible);
    }
}

int movie_root::get_my_layer_count() {
    return m_movie ? m_movie->get_my_layer_count() : 0;
}

const char* movie_root::get_my_layer_name(int index) {
    return m_movie ? m_movie->get_my_layer_name(index) : nullptr;
}

void movie_root::add_my_layer_mask(const char* name, float* coords, int count) {
    if (m_movie) {
        m_movie->add_my_layer_mask(name, coords, count);
    }
}

void movie_root::clear_my_layer_mask(const char* name) {
    if (m_movie) {
        m_movie->clear_my_layer_mask(name);
    }
}

void movie_root::gen_my_layer_mask(float* coords, int count) {
    if (m_movie) {
        m_movie->gen_my_layer_mask(coords, count);
    }
}

void movie_root::del_my_layer_mask() {
    if (m_movie) {
        m_movie->del_my_layer_mask();
    }
}

display_list* movie_root::get_my_layer_dlist() {
    return m_movie ? m_movie->get_my_layer_dlist() : nullptr;
}

// Read from the page definition; sprite instances time their frames from this rate through the
// root.
float movie_root::get_frame_rate() const {
    return m_def->get_frame_rate();
}

character* movie_root::get_character(int id) {
    return m_movie ? m_movie->get_character(id) : nullptr;
}
