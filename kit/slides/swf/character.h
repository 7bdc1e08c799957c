// The display model's class tree: the movie interface every displayable
// thing answers, the character base of every placed instance, the generic
// instance of shapes, texts and bitmaps, the definition bases and the
// per-layer record the animation reads and writes. Instances are owned by the
// process-wide registry of movie_def_impl.h; pointers between them are
// non-owning. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "kit/slides/swf/swf_records.h"

class bitmap_info;
class character_def;
class display_list;
class font_def;
class movie;
class movie_definition_sub;
class movie_root;

// One layer's placement, as get_my_layer_info reports it and set_my_layer_info applies it.
struct display_info {
    // Filled on read, but set_my_layer_info never writes it back.
    movie* m_parent = nullptr;
    int m_depth = 0;
    swf_cxform m_color_transform;
    swf_matrix m_matrix;
    float m_ratio = 0;
    // A nonzero value makes the layer a clip mask. display_list then draws it into the mask of
    // each later sibling whose depth is at most this value, and never draws it on its own.
    uint16_t m_clip_depth = 0;
    swf_color m_color;

    void concatenate(const display_info& other);
};

// Everything a displayable movie answers, from frame control to the named-layer calls.
class movie_interface {
public:
    virtual ~movie_interface() = default;
    virtual movie_definition_sub* get_movie_definition() = 0;
    virtual movie_root* get_root() = 0;
    virtual int get_current_frame() const = 0;
    virtual bool has_looped() const = 0;
    virtual void restart() = 0;
    virtual void advance(float seconds) = 0;
    virtual void goto_frame(int frame) = 0;
    virtual void display() = 0;
    virtual void display_begin() = 0;
    virtual void display_end() = 0;
    virtual void set_play_state(bool playing) = 0;
    virtual bool get_play_state() const = 0;
    virtual void set_background_color(const swf_color& color) = 0;
    virtual void set_background_alpha(float alpha) = 0;
    virtual float get_background_alpha() const = 0;
    virtual void set_display_viewport(int x0, int y0, int width, int height) = 0;
    virtual void set_visible(bool visible) = 0;
    virtual bool get_visible() const = 0;
    virtual void* get_userdata() = 0;
    virtual void set_userdata(void* data) = 0;
    virtual bool get_frame_rgn(float& x_min, float& y_min, float& x_max, float& y_max) = 0;
    virtual bool calc_my_layer_rgn(float& x_min, float& y_min, float& x_max, float& y_max) = 0;
    virtual bool get_my_layer_rgn(const char* name, float& x_min, float& y_min, float& x_max,
                                  float& y_max) = 0;
    virtual const display_info* get_my_layer_info(const char* name) = 0;
    virtual void set_my_layer_info(const char* name, const display_info* info) = 0;
    virtual void offset_my_layer(const char* name, int dx, int dy) = 0;
    virtual void hide_my_layer(const char* name, bool visible) = 0;
    virtual int get_my_layer_count() = 0;
    virtual const char* get_my_layer_name(int index) = 0;
    virtual void add_my_layer_mask(const char* name, float* coords, int count) = 0;
    virtual void clear_my_layer_mask(const char* name) = 0;
    virtual void gen_my_layer_mask(float* coords, int count) = 0;
    virtual void del_my_layer_mask() = 0;
    virtual display_list* get_my_layer_dlist() = 0;
};

class character;

// Defaults for the whole interface: each call does nothing and returns null, false or zero. The
// exceptions are has_looped and get_frame_rgn, which return true, and get_background_alpha, which
// returns 1.
class movie : public movie_interface {
public:
    movie_definition_sub* get_movie_definition() override { return nullptr; }
    movie_root* get_root() override { return nullptr; }
    bool has_looped() const override { return true; }
    void goto_frame(int) override {}
    void display_begin() override {}
    void display_end() override {}
    void set_play_state(bool) override {}
    bool get_play_state() const override { return false; }
    void set_background_color(const swf_color&) override {}
    void set_background_alpha(float) override {}
    float get_background_alpha() const override { return 1.0f; }
    void set_display_viewport(int, int, int, int) override {}
    void* get_userdata() override { return nullptr; }
    void set_userdata(void*) override {}
    bool get_frame_rgn(float&, float&, float&, float&) override { return true; }
    bool calc_my_layer_rgn(float&, float&, float&, float&) override { return false; }
    bool get_my_layer_rgn(const char*, float&, float&, float&, float&) override { return false; }
    const display_info* get_my_layer_info(const char*) override { return nullptr; }
    void set_my_layer_info(const char*, const display_info*) override {}
    void offset_my_layer(const char*, int, int) override {}
    void hide_my_layer(const char*, bool) override {}
    int get_my_layer_count() override { return 0; }
    const char* get_my_layer_name(int) override { return nullptr; }
    void add_my_layer_mask(const char*, float*, int) override {}
    void clear_my_layer_mask(const char*) override {}
    void gen_my_layer_mask(float*, int) override {}
    void del_my_layer_mask() override {}

    // Hooks for movies that own a display list; by default no characters are made and placement
    // tags are ignored.
    virtual movie_root* get_root_interface() { return nullptr; }
    virtual movie* get_root_movie() { return nullptr; }
    virtual float get_pixel_scale() const { return 1.0f; }
    virtual character* get_character(int) { return nullptr; }
    // A parent that does not override these adds the default-constructed value to a child's world
    // transform.
    virtual swf_matrix get_world_matrix() const { return swf_matrix(); }
    virtual swf_cxform get_world_cxform() const { return swf_cxform(); }
    virtual void execute_frame_tags(int, bool) {}
    virtual character* add_display_object(uint16_t, const char*, uint16_t, const swf_cxform&,
                                          const swf_matrix&, float, uint16_t) {
        return nullptr;
    }
    virtual void move_display_object(uint16_t, bool, const swf_cxform&, bool, const swf_matrix&, float,
                                     uint16_t) {}
    virtual void replace_display_object(uint16_t, const char*, uint16_t, bool, const swf_cxform&, bool,
                                        const swf_matrix&, float, uint16_t) {}
    virtual void remove_display_object(uint16_t) {}
    virtual float get_timer() const { return 0; }
    virtual void remove_display_object(const std::string&) {}
};

// The placed instance: it holds the per-placement state that display_list writes on add, move and
// replace, and by default draws and advances nothing.
class character : public movie {
public:
    // A character with a parent has an id >= 0; only the root sprite has
    // neither (id -1). The engine's own callers keep this.
    character(movie* parent, int id);

    int get_current_frame() const override { return 0; }
    void restart() override {}
    void advance(float) override {}
    void display() override {}
    void set_visible(bool visible) override { m_visible = visible; }
    bool get_visible() const override { return m_visible; }
    display_list* get_my_layer_dlist() override { return nullptr; }
    movie* get_root_movie() override;
    swf_matrix get_world_matrix() const override;
    swf_cxform get_world_cxform() const override;
    // By default a character is hit nowhere.
    virtual bool point_test(float, float) { return false; }
    // When false, display_list::move_display_object keeps the entry alive but leaves its matrix,
    // color transform and ratio as they are.
    virtual bool get_accept_anim_moves() const { return true; }

    int get_id() const { return m_id; }
    movie* get_parent() const { return m_parent; }
    int get_depth() const { return m_depth; }
    void set_depth(int depth) { m_depth = depth; }
    const swf_matrix& get_matrix() const { return m_matrix; }
    void set_matrix(const swf_matrix& m) { m_matrix = m; }
    const swf_cxform& get_cxform() const { return m_color_transform; }
    void set_cxform(const swf_cxform& cx) { m_color_transform = cx; }
    const swf_color& get_color() const { return m_color; }
    void set_color(const swf_color& c) { m_color = c; }
    float get_ratio() const { return m_ratio; }
    void set_ratio(float r) { m_ratio = r; }
    uint16_t get_clip_depth() const { return m_clip_depth; }
    void set_clip_depth(uint16_t d) { m_clip_depth = d; }
    // The pointer is into m_name, so set_name invalidates it.
    const char* get_name() const { return m_name.c_str(); }
    const std::string& get_name_string() const { return m_name; }
    // A null name is stored as empty.
    void set_name(const char* name) { m_name = name ? name : ""; }
    // These compose onto the current local transform, where set_matrix and set_cxform replace it.
    void concatenate_matrix(const swf_matrix& m) { m_matrix.concatenate(m); }
    void concatenate_cxform(const swf_cxform& cx) { m_color_transform.concatenate(cx); }

protected:
    int m_id;
    // Not owned; null only for the root.
    movie* m_parent;
    std::string m_name;
    // -1 until a display list places the character; add and replace then set a depth in the
    // uint16_t range.
    int m_depth = -1;
    swf_cxform m_color_transform;
    // Round-tripped by the layer info calls; nothing shown here reads it when drawing.
    swf_color m_color;
    swf_matrix m_matrix;
    float m_ratio = 0;
    uint16_t m_clip_depth = 0;
    // Invisible characters are skipped by display_list's advance, display and region union.
    bool m_visible = true;
};

// Anything a definition keeps by id.
class resource_def {
public:
    virtual ~resource_def() = default;
    // Checked downcasts: each returns null here, and a subclass overrides its own to return this.
    virtual font_def* cast_to_font() { return nullptr; }
    virtual character_def* cast_to_character_def() { return nullptr; }
};

class character_def : public resource_def {
public:
    character_def* cast_to_character_def() override { return this; }
    // Pure, so every concrete definition must give its tag name.
    virtual const char* get_tag_name() const = 0;
    int get_ch_id() const { return m_ch_id; }
    void set_ch_id(int id) { m_ch_id = id; }
    int get_ch_type() const { return m_ch_type; }
    void set_ch_type(int type) { m_ch_type = type; }
    // A bare definition has no region, draws nothing and is hit nowhere; generic_character
    // forwards its calls to these.
    virtual bool calc_my_layer_rgn(character*, float&, float&, float&, float&) { return false; }
    virtual void display(character*) {}
    virtual bool point_test_local(float, float) { return false; }
    // A new instance with that parent and id, recorded in the character registry.
    virtual character* create_character_instance(movie* parent, int id);

private:
    // -1 until set_ch_id is called.
    int m_ch_id = -1;
    int m_ch_type = 0;
};

// A bitmap a DefineBits tag makes; the tag loaders give it a body.
class bitmap_character_def : public character_def {
public:
    // Pure, so a concrete subclass must supply the bitmap.
    virtual bitmap_info* get_bitmap_info() = 0;
};

// An instance of a shape, text or bitmap definition: it draws through it.
class generic_character : public character {
public:
    generic_character(character_def* def, movie* parent, int id);

    void display() override;
    bool calc_my_layer_rgn(float& x_min, float& y_min, float& x_max, float& y_max) override;
    bool point_test(float x, float y) override;

    // Not owned. The constructor asserts it is non-null, and display, region and hit test all go
    // through it.
    character_def* m_def;
};
