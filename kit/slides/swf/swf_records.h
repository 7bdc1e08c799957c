// The renderer's value records (rectangles, matrices, colour transforms,
// points, colours, gradient stops, display-list entries) with their readers
// for the SWF record layouts, and the display-list commands tags leave in a
// definition's frame lists. Coordinates are twips unless said otherwise.
// Commands belong to the process-wide registry of movie_def_impl.h.
#pragma once

#include <cstdint>
#include <string>

class swf_stream;
class movie;
class character;

template <typename T> struct Range2d {
    T x_min, x_max, y_min, y_max;
    // Null (x_min > x_max) and world stay as they are; a zero factor makes it null.
    void scale(T xf, T yf);
};

template <> void Range2d<float>::scale(float xf, float yf);

struct swf_point {
    float m_x = 0;
    float m_y = 0;
    swf_point() = default;
    swf_point(float x, float y) : m_x(x), m_y(y) {}
    void set_lerp(const swf_point& a, const swf_point& b, float t);
    bool operator==(const swf_point& other) const { return m_x == other.m_x && m_y == other.m_y; }
    bool bitwise_equal(const swf_point& other) const;
    void concatenate(const struct swf_matrix& m);
};

struct swf_matrix {
    float m_[2][3] = {{1, 0, 0}, {0, 1, 0}};

    void read(swf_stream* in);
    void set_identity();
    void concatenate(const swf_matrix& o);
    void concatenate_translation(float tx, float ty);
    void concatenate_scale(float s);
    void concatenate_scales(float sx, float sy);
    void set_scale_rotation(float x_scale, float y_scale, float angle);
    float get_determinant() const;
    bool does_flip() const { return get_determinant() < 0; }
    float get_x_scale() const;
    float get_y_scale() const;
    float get_max_scale() const;
    float get_rotation() const;
    void transform(swf_point* result, const swf_point& p) const;
    void transform_vector(swf_point* result, const swf_point& p) const;
    void set_inverse(const swf_matrix& m);
    void transform_by_inverse(swf_point* result, const swf_point& p) const;
    void print() const;
};

struct swf_color {
    uint8_t m_r = 255, m_g = 255, m_b = 255, m_a = 255;
    swf_color() = default;
    swf_color(uint8_t r, uint8_t g, uint8_t b, uint8_t a) : m_r(r), m_g(g), m_b(b), m_a(a) {}
    void set(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
        m_r = r;
        m_g = g;
        m_b = b;
        m_a = a;
    }
    void read(swf_stream* in, int tag_type);
    void read_rgb(swf_stream* in);
    void read_rgba(swf_stream* in);
    void set_lerp(const swf_color& a, const swf_color& b, float t);
    void print() const;
};

struct swf_cxform {
    // Per channel (r, g, b, a): multiplier, addend in 0..255 units.
    float m_[4][2] = {{1, 0}, {1, 0}, {1, 0}, {1, 0}};
    static const swf_cxform identity;

    void read_rgb(swf_stream* in);
    void read_rgba(swf_stream* in);
    void concatenate(const swf_cxform& o);
    swf_color transform(const swf_color& c) const;
    void transform(uint8_t& r, uint8_t& g, uint8_t& b, uint8_t& a) const;
    bool is_identity() const;
};

class swf_rect {
public:
    swf_rect() { set_null(); }
    swf_rect(float x_min, float y_min, float x_max, float y_max);

    void read(swf_stream* in);
    bool is_null() const;
    bool is_world() const;
    void set_null();
    void set_world();
    void set_to(float x_min, float y_min, float x_max, float y_max);
    float get_x_min() const { return m_range.x_min; }
    float get_x_max() const { return m_range.x_max; }
    float get_y_min() const { return m_range.y_min; }
    float get_y_max() const { return m_range.y_max; }
    const Range2d<float>& getRange() const { return m_range; }
    Range2d<float>& getRange() { return m_range; }
    float width() const;
    float height() const;
    bool point_test(float x, float y) const;
    void expand_to_point(float x, float y);
    void expand_to_circle(float x, float y, float r);
    void enclose_point(float x, float y);
    void expand_to_rect(const swf_rect& r);
    swf_point get_corner(int i) const;
    void enclose_transformed_rect(const swf_matrix& m, const swf_rect& r);
    void expand_to_transformed_rect(const swf_matrix& m, const swf_rect& r);
    void set_lerp(const swf_rect& a, const swf_rect& b, float t);
    void shift_x(float d);
    void shift_y(float d);
    void scale_x(float f) { m_range.scale(f, 1); }
    void scale_y(float f) { m_range.scale(1, f); }
    void clamp(swf_point& p) const;

private:
    Range2d<float> m_range;
};

struct gradient_record {
    uint8_t m_ratio = 0;
    swf_color m_color;
    void read(swf_stream* in, int tag_type);
};

class display_object_info {
public:
    display_object_info() = default;
    display_object_info(const display_object_info&) = default;
    display_object_info& operator=(const display_object_info&) = default;
    virtual ~display_object_info() = default;

    void set_character(character* ch) { m_character = ch; }
    static int compare(const void* a, const void* b);

    bool m_ref = false;
    character* m_character = nullptr;
};

class execute_tag {
public:
    virtual ~execute_tag() = default;
    virtual void execute(movie* m) = 0;
    virtual void execute_state(movie* m) = 0;
    virtual bool is_remove_tag() const { return false; }
    virtual const char* get_tag_name() const = 0;
};

class place_object_2 : public execute_tag {
public:
    enum place_type { PLACE = 0, MOVE = 1, REPLACE = 2 };

    void read(swf_stream* in, int tag_type, int movie_version);
    void execute(movie* m) override;
    void execute_state(movie* m) override { execute(m); }
    const char* get_tag_name() const override { return "place_object_2"; }

    std::string m_name;
    float m_ratio = 0;
    swf_cxform m_color_transform;
    swf_matrix m_matrix;
    bool m_has_matrix = false;
    bool m_has_cxform = false;
    uint16_t m_depth = 0;
    uint16_t m_character_id = 0;
    uint16_t m_clip_depth = 0;
    int m_place_type = PLACE;
};

class remove_object_2 : public execute_tag {
public:
    void read(swf_stream* in);
    void execute(movie* m) override;
    void execute_state(movie* m) override { execute(m); }
    bool is_remove_tag() const override { return true; }
    const char* get_tag_name() const override { return "remove_object_2"; }

    int m_depth = -1;
};

class set_background_color : public execute_tag {
public:
    void read(swf_stream* in);
    void execute(movie* m) override;
    void execute_state(movie* m) override { execute(m); }
    const char* get_tag_name() const override { return "set_background_color"; }

    swf_color m_color;
};
