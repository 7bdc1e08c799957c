/*
 * Holds the record value types of the SWF reader: float ranges with null and world sentinels,
 * points, 2x3 affine matrices, RGBA colours and colour transforms, rectangles, gradient entries
 * and three commands. Each read method pulls fields from swf_stream, aligning to a byte first
 * where a record is bit-packed. place_object_2 decodes either tag layout into PLACE, MOVE or
 * REPLACE, and execute then calls the matching add, move or replace method of the movie it is
 * given. remove_object_2 and set_background_color act on that movie the same way.
 */
#include "kit/slides/swf/swf_records.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "kit/slides/swf/character.h"
#include "kit/slides/swf/swf_stream.h"
#include "kit/slides/util/log_msg.h"

namespace {

// A NaN value fails both comparisons and passes through unclamped.
float swf_records_clamp(float v, float lo, float hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

// set_null stores x_min = FLT_MAX and x_max = FLT_MIN, so any range whose x_min exceeds x_max
// counts as null; y is ignored.
bool range_is_null(const Range2d<float>& r) {
    return r.x_min > r.x_max;
}

// Only the exact sentinel pair written by set_world counts; y is not checked.
bool range_is_world(const Range2d<float>& r) {
    return r.x_min == FLT_MIN && r.x_max == FLT_MAX;
}

} // namespace

template <> void Range2d<float>::scale(float xf, float yf) {
    // Negative or NaN factors fail the >= 0 tests and leave the range as it was, as do null and
    // world ranges.
    if (!(xf >= 0) || !(yf >= 0) || range_is_null(*this) || range_is_world(*this)) {
        return;
    }
    // A zero factor collapses the range to null; otherwise x 2..4 scaled by 0.5 becomes 1..2.
    if (xf == 0 || yf == 0) {
        x_min = FLT_MAX;
        x_max = FLT_MIN;
        y_min = 0;
        y_max = 0;
        return;
    }
    if (xf != 1) {
        x_min *= xf;
        x_max *= xf;
    }
    if (yf != 1) {
        y_min *= yf;
        y_max *= yf;
    }
}

// swf_point

void swf_point::set_lerp(const swf_point& a, const swf_point& b, float t) {
    // t is not clamped, so t = 2 extrapolates past b.
    m_x = a.m_x + (b.m_x - a.m_x) * t;
    m_y = a.m_y + (b.m_y - a.m_y) * t;
}

// Compares bits, so 0.0 and -0.0 differ and identical NaNs match, unlike ==.
bool swf_point::bitwise_equal(const swf_point& other) const {
    return memcmp(&m_x, &other.m_x, sizeof(float)) == 0 && memcmp(&m_y, &other.m_y, sizeof(float)) == 0;
}

void swf_point::concatenate(const swf_matrix& m) {
    // Applies the full matrix, translation included, unlike transform_vector.
    swf_point result;
    m.transform(&result, *this);
    *this = result;
}

// swf_matrix

void swf_matrix::read(swf_stream* in) {
    // Matrix records are bit-packed and start on a byte boundary; fields absent from the record
    // keep the identity values set next.
    in->align();
    set_identity();
    int has_scale = static_cast<int>(in->read_uint(1));
    if (has_scale) {
        int bits = static_cast<int>(in->read_uint(5));
        // Scale terms are 16.16 fixed point: a stored 65536 becomes 1.0.
        m_[0][0] = static_cast<float>(in->read_sint(bits) / 65536.0);
        m_[1][1] = static_cast<float>(in->read_sint(bits) / 65536.0);
    }
    int has_rotate = static_cast<int>(in->read_uint(1));
    if (has_rotate) {
        int bits = static_cast<int>(in->read_uint(5));
        // The first rotate/skew value goes to row 1 column 0, the second to row 0 column 1.
        m_[1][0] = static_cast<float>(in->read_sint(bits) / 65536.0);
        m_[0][1] = static_cast<float>(in->read_sint(bits) / 65536.0);
    }
    int translate_bits = static_cast<int>(in->read_uint(5));
    // A zero bit count stores no translation, which stays 0; translation is kept in stream units,
    // not fixed point.
    if (translate_bits > 0) {
        m_[0][2] = static_cast<float>(in->read_sint(translate_bits));
        m_[1][2] = static_cast<float>(in->read_sint(translate_bits));
    }
    log_msg("has_scale = %d, has_rotate = %d\n", has_scale, has_rotate);
}

void swf_matrix::set_identity() {
    m_[0][0] = 1;
    m_[0][1] = 0;
    m_[0][2] = 0;
    m_[1][0] = 0;
    m_[1][1] = 1;
    m_[1][2] = 0;
}

// Makes this = this x o, so o acts on a point first. With this a translation by (5, 0) and o a
// scale of 2, the point (1, 0) goes to (2, 0), then (7, 0).
void swf_matrix::concatenate(const swf_matrix& o) {
    swf_matrix t;
    t.m_[0][0] = m_[0][0] * o.m_[0][0] + m_[0][1] * o.m_[1][0];
    t.m_[1][0] = m_[1][0] * o.m_[0][0] + m_[1][1] * o.m_[1][0];
    t.m_[0][1] = m_[0][0] * o.m_[0][1] + m_[0][1] * o.m_[1][1];
    t.m_[1][1] = m_[1][0] * o.m_[0][1] + m_[1][1] * o.m_[1][1];
    t.m_[0][2] = m_[0][0] * o.m_[0][2] + m_[0][1] * o.m_[1][2] + m_[0][2];
    t.m_[1][2] = m_[1][0] * o.m_[0][2] + m_[1][1] * o.m_[1][2] + m_[1][2];
    *this = t;
}

// The translation is applied before this matrix, so it is scaled and rotated by it: under a scale
// of 2, tx = 3 moves the result by 6.
void swf_matrix::concatenate_translation(float tx, float ty) {
    m_[0][2] += m_[0][0] * tx + m_[0][1] * ty;
    m_[1][2] += m_[1][0] * tx + m_[1][1] * ty;
}

void swf_matrix::concatenate_scale(float s) {
    m_[0][0] *= s;
    m_[0][1] *= s;
    m_[1][0] *= s;
    m_[1][1] *= s;
}

// The scale acts first, in local space: column 0 is multiplied by sx, column 1 by sy, and the
// translation is unchanged.
void swf_matrix::concatenate_scales(float sx, float sy) {
    swf_matrix scale;
    scale.m_[0][0] = sx;
    scale.m_[1][1] = sy;
    concatenate(scale);
}

// Overwrites the 2x2 part only and keeps the translation; angle 0 gives a plain x_scale by
// y_scale.
void swf_matrix::set_scale_rotation(float x_scale, float y_scale, float angle) {
    float c = cosf(angle);
    float s = sinf(angle);
    m_[0][0] = c * x_scale;
    m_[0][1] = -s * y_scale;
    m_[1][0] = s * x_scale;
    m_[1][1] = c * y_scale;
}

float swf_matrix::get_determinant() const {
    return m_[0][0] * m_[1][1] - m_[0][1] * m_[1][0];
}

// Length of row 0, negated when the determinant is negative so a mirrored matrix reports a
// negative x scale; get_y_scale is never negative.
float swf_matrix::get_x_scale() const {
    float scale = sqrtf(m_[0][0] * m_[0][0] + m_[0][1] * m_[0][1]);
    return get_determinant() < 0 ? -scale : scale;
}

float swf_matrix::get_y_scale() const {
    return sqrtf(m_[1][0] * m_[1][0] + m_[1][1] * m_[1][1]);
}

float swf_matrix::get_max_scale() const {
    float x = sqrtf(m_[0][0] * m_[0][0] + m_[0][1] * m_[0][1]);
    float y = sqrtf(m_[1][0] * m_[1][0] + m_[1][1] * m_[1][1]);
    return x > y ? x : y;
}

// For a mirrored matrix m00 is negated to match the negative x scale: a plain x flip (m00 = -1)
// gives angle 0, not pi.
float swf_matrix::get_rotation() const {
    if (get_determinant() < 0) {
        return atan2f(m_[1][0], -m_[0][0]);
    }
    return atan2f(m_[1][0], m_[0][0]);
}

void swf_matrix::transform(swf_point* result, const swf_point& p) const {
    // Both coordinates are computed before writing, and a null result pointer is ignored.
    if (!result) {
        return;
    }
    float x = m_[0][0] * p.m_x + m_[0][1] * p.m_y + m_[0][2];
    float y = m_[1][0] * p.m_x + m_[1][1] * p.m_y + m_[1][2];
    result->m_x = x;
    result->m_y = y;
}

// Like transform without the translation column, for offsets and directions.
void swf_matrix::transform_vector(swf_point* result, const swf_point& p) const {
    if (!result) {
        return;
    }
    float x = m_[0][0] * p.m_x + m_[0][1] * p.m_y;
    float y = m_[1][0] * p.m_x + m_[1][1] * p.m_y;
    result->m_x = x;
    result->m_y = y;
}

void swf_matrix::set_inverse(const swf_matrix& m) {
    // Called with itself, it inverts a copy, since the writes below overwrite entries still to be
    // read.
    if (&m == this) {
        swf_matrix copy = m;
        set_inverse(copy);
        return;
    }
    float d = m.get_determinant();
    // A singular matrix falls back to an identity linear part with the translation negated.
    if (d == 0) {
        set_identity();
        m_[0][2] = -m.m_[0][2];
        m_[1][2] = -m.m_[1][2];
        return;
    }
    // Example: scale 2 with translation (4, 0) inverts to scale 0.5 with translation -(0.5 x 4) =
    // -2.
    m_[0][0] = m.m_[1][1] / d;
    m_[1][1] = m.m_[0][0] / d;
    m_[0][1] = -m.m_[0][1] / d;
    m_[1][0] = -m.m_[1][0] / d;
    m_[0][2] = -(m_[0][0] * m.m_[0][2] + m_[0][1] * m.m_[1][2]);
    m_[1][2] = -(m_[1][0] * m.m_[0][2] + m_[1][1] * m.m_[1][2]);
}

void swf_matrix::transform_by_inverse(swf_point* result, const swf_point& p) const {
    swf_matrix inverse;
    inverse.set_inverse(*this);
    inverse.transform(result, p);
}

void swf_matrix::print() const {
    for (const auto& row : m_) {
        log_msg("| %4.4f %4.4f %4.4f |\n", row[0], row[1], row[2]);
    }
}

// swf_color

void swf_color::read(swf_stream* in, int tag_type) {
    // Tag types 23 and above carry four bytes with alpha; below that three are read and alpha is
    // set to 255.
    if (tag_type >= 23) {
        read_rgba(in);
    } else {
        read_rgb(in);
    }
}

void swf_color::read_rgb(swf_stream* in) {
    m_r = in->read_u8();
    m_g = in->read_u8();
    m_b = in->read_u8();
    m_a = 255;
}

void swf_color::read_rgba(swf_stream* in) {
    read_rgb(in);
    m_a = in->read_u8();
}

void swf_color::set_lerp(const swf_color& a, const swf_color& b, float t) {
    auto lerp = [t](uint8_t x, uint8_t y) {
        // Rounds to nearest by adding 0.5 before truncating: 0 to 255 at t = 0.5 gives 127.5 +
        // 0.5, stored as 128.
        return static_cast<uint8_t>(static_cast<int>(x + (y - x) * t + 0.5f));
    };
    m_r = lerp(a.m_r, b.m_r);
    m_g = lerp(a.m_g, b.m_g);
    m_b = lerp(a.m_b, b.m_b);
    m_a = lerp(a.m_a, b.m_a);
}

void swf_color::print() const {
    log_msg("rgba: %d %d %d %d\n", m_r, m_g, m_b, m_a);
}

// swf_cxform

const swf_cxform swf_cxform::identity;

namespace {

// A colour transform record: multiply and add terms for the first `channels`
// channels (3 without alpha, 4 with), the others left as the identity.
void read_cxform_terms(float (&m)[4][2], swf_stream* in, int channels) {
    // Both flags precede the 4-bit width, but the multiply terms are read before the add terms.
    in->align();
    int has_add = static_cast<int>(in->read_uint(1));
    int has_mult = static_cast<int>(in->read_uint(1));
    int bits = static_cast<int>(in->read_uint(4));
    // Every channel is reset first, so a missing group and the alpha of a 3-channel record stay at
    // multiply 1, add 0.
    for (int c = 0; c < 4; c++) {
        m[c][0] = 1;
        m[c][1] = 0;
    }
    if (has_mult) {
        for (int c = 0; c < channels; c++) {
            // Multiply terms are scaled by 1/255, so a stored 255 gives 1.0.
            m[c][0] = static_cast<float>(in->read_sint(bits)) / 255.0f;
        }
    }
    if (has_add) {
        for (int c = 0; c < channels; c++) {
            m[c][1] = static_cast<float>(in->read_sint(bits));
        }
    }
}

} // namespace

void swf_cxform::read_rgb(swf_stream* in) {
    read_cxform_terms(m_, in, 3);
}

void swf_cxform::read_rgba(swf_stream* in) {
    read_cxform_terms(m_, in, 4);
}

// Composes so o applies first. The add term is updated before the multiply because it needs the
// old multiply: this (2, 10) after o (1, 5) gives (2, 20), that is 2(x + 5) + 10.
void swf_cxform::concatenate(const swf_cxform& o) {
    for (int c = 0; c < 4; c++) {
        m_[c][1] += m_[c][0] * o.m_[c][1];
        m_[c][0] *= o.m_[c][0];
    }
}

swf_color swf_cxform::transform(const swf_color& in) const {
    swf_color result = in;
    transform(result.m_r, result.m_g, result.m_b, result.m_a);
    return result;
}

void swf_cxform::transform(uint8_t& r, uint8_t& g, uint8_t& b, uint8_t& a) const {
    uint8_t* channels[4] = {&r, &g, &b, &a};
    for (int c = 0; c < 4; c++) {
        // Each channel is clamped to 0..255 and truncated: 200 x 1.5 = 300 stores 255.
        float v = swf_records_clamp(*channels[c] * m_[c][0] + m_[c][1], 0, 255);
        *channels[c] = static_cast<uint8_t>(v);
    }
}

bool swf_cxform::is_identity() const {
    // Bitwise compare with the static identity, so an add term of -0.0 does not count as identity.
    return memcmp(m_, identity.m_, sizeof(m_)) == 0;
}

// swf_rect

swf_rect::swf_rect(float x_min, float y_min, float x_max, float y_max) {
    set_to(x_min, y_min, x_max, y_max);
}

void swf_rect::read(swf_stream* in) {
    in->align();
    int bits = static_cast<int>(in->read_uint(5));
    // Stored order is x_min, x_max, y_min, y_max, unlike the constructor's argument order.
    m_range.x_min = static_cast<float>(in->read_sint(bits));
    m_range.x_max = static_cast<float>(in->read_sint(bits));
    m_range.y_min = static_cast<float>(in->read_sint(bits));
    m_range.y_max = static_cast<float>(in->read_sint(bits));
}

bool swf_rect::is_null() const {
    return range_is_null(m_range);
}

bool swf_rect::is_world() const {
    return range_is_world(m_range);
}

void swf_rect::set_null() {
    m_range.x_min = FLT_MAX;
    m_range.x_max = FLT_MIN;
    m_range.y_min = 0;
    m_range.y_max = 0;
}

void swf_rect::set_world() {
    // Only x is set; y keeps its old values, since range_is_world reads x alone.
    m_range.x_min = FLT_MIN;
    m_range.x_max = FLT_MAX;
}

void swf_rect::set_to(float x_min, float y_min, float x_max, float y_max) {
    m_range.x_min = x_min;
    m_range.x_max = x_max;
    m_range.y_min = y_min;
    m_range.y_max = y_max;
}

float swf_rect::width() const {
    // Null and world rects report 0 rather than a sentinel-derived size.
    if (is_null() || is_world()) {
        return 0;
    }
    return m_range.x_max - m_range.x_min;
}

float swf_rect::height() const {
    if (is_null() || is_world()) {
        return 0;
    }
    return m_range.y_max - m_range.y_min;
}

bool swf_rect::point_test(float x, float y) const {
    if (is_null()) {
        return false;
    }
    if (is_world()) {
        return true;
    }
    return x >= m_range.x_min && x <= m_range.x_max && y >= m_range.y_min && y <= m_range.y_max;
}

void swf_rect::expand_to_point(float x, float y) {
    if (is_world()) {
        return;
    }
    // A null rect becomes exactly the point rather than growing from its sentinel values.
    if (is_null()) {
        enclose_point(x, y);
        return;
    }
    m_range.x_min = fminf(m_range.x_min, x);
    m_range.x_max = fmaxf(m_range.x_max, x);
    m_range.y_min = fminf(m_range.y_min, y);
    m_range.y_max = fmaxf(m_range.y_max, y);
}

void swf_rect::expand_to_circle(float x, float y, float r) {
    // Growing by the four extreme points gives the circle's bounding box.
    if (is_world()) {
        return;
    }
    expand_to_point(x - r, y);
    expand_to_point(x + r, y);
    expand_to_point(x, y - r);
    expand_to_point(x, y + r);
}

void swf_rect::enclose_point(float x, float y) {
    set_to(x, y, x, y);
}

void swf_rect::expand_to_rect(const swf_rect& r) {
    if (r.is_null()) {
        return;
    }
    // World absorbs: expanding by a world rect, or expanding a world rect, yields world.
    if (is_world() || r.is_world()) {
        set_world();
        return;
    }
    if (is_null()) {
        *this = r;
        return;
    }
    m_range.x_min = fminf(m_range.x_min, r.m_range.x_min);
    m_range.x_max = fmaxf(m_range.x_max, r.m_range.x_max);
    m_range.y_min = fminf(m_range.y_min, r.m_range.y_min);
    m_range.y_max = fmaxf(m_range.y_max, r.m_range.y_max);
}

swf_point swf_rect::get_corner(int i) const {
    // Corner order: 0 (x_min, y_min), 1 (x_max, y_min), 2 (x_max, y_max), and any other index
    // (x_min, y_max).
    switch (i) {
    case 0:
        return swf_point(m_range.x_min, m_range.y_min);
    case 1:
        return swf_point(m_range.x_max, m_range.y_min);
    case 2:
        return swf_point(m_range.x_max, m_range.y_max);
    default:
        return swf_point(m_range.x_min, m_range.y_max);
    }
}

void swf_rect::enclose_transformed_rect(const swf_matrix& m, const swf_rect& r) {
    // Replaces the contents, unlike expand_to_transformed_rect. Transforming all four corners
    // gives the axis-aligned bounds of a rotated rect; r is not checked for null or world.
    swf_point p;
    m.transform(&p, r.get_corner(0));
    enclose_point(p.m_x, p.m_y);
    for (int i = 1; i < 4; i++) {
        m.transform(&p, r.get_corner(i));
        expand_to_point(p.m_x, p.m_y);
    }
}

void swf_rect::expand_to_transformed_rect(const swf_matrix& m, const swf_rect& r) {
    if (is_world() || r.is_null()) {
        return;
    }
    if (r.is_world()) {
        set_world();
        return;
    }
    // Grows through expand_to_point, so a null starting rect becomes the first corner.
    for (int i = 0; i < 4; i++) {
        swf_point p;
        m.transform(&p, r.get_corner(i));
        expand_to_point(p.m_x, p.m_y);
    }
}

void swf_rect::set_lerp(const swf_rect& a, const swf_rect& b, float t) {
    m_range.x_min = a.m_range.x_min + (b.m_range.x_min - a.m_range.x_min) * t;
    m_range.x_max = a.m_range.x_max + (b.m_range.x_max - a.m_range.x_max) * t;
    m_range.y_min = a.m_range.y_min + (b.m_range.y_min - a.m_range.y_min) * t;
    m_range.y_max = a.m_range.y_max + (b.m_range.y_max - a.m_range.y_max) * t;
}

void swf_rect::shift_x(float d) {
    if (!is_null() && !is_world()) {
        m_range.x_min += d;
        m_range.x_max += d;
    }
}

void swf_rect::shift_y(float d) {
    if (!is_null() && !is_world()) {
        m_range.y_min += d;
        m_range.y_max += d;
    }
}

void swf_rect::clamp(swf_point& p) const {
    // Leaves the point as it is for a world, null or y-inverted rect.
    if (is_world() || is_null() || m_range.y_min > m_range.y_max) {
        return;
    }
    p.m_x = swf_records_clamp(p.m_x, m_range.x_min, m_range.x_max);
    p.m_y = swf_records_clamp(p.m_y, m_range.y_min, m_range.y_max);
}

// gradient_record, display_object_info

void gradient_record::read(swf_stream* in, int tag_type) {
    m_ratio = in->read_u8();
    m_color.read(in, tag_type);
}

// qsort-style comparator on the depth of each entry's character; m_character must be non-null.
int display_object_info::compare(const void* a, const void* b) {
    int da = static_cast<const display_object_info*>(a)->m_character->get_depth();
    int db = static_cast<const display_object_info*>(b)->m_character->get_depth();
    return da < db ? -1 : (da == db ? 0 : 1);
}

// Display-list commands

void place_object_2::read(swf_stream* in, int tag_type, int movie_version) {
    // Tag 4 has no flags: id, depth and matrix, then an RGB transform only if bytes remain before
    // the tag end.
    if (tag_type == 4) {
        m_character_id = in->read_u16();
        m_depth = in->read_u16();
        m_matrix.read(in);
        if (in->get_position() < in->get_tag_end_position()) {
            m_color_transform.read_rgb(in);
        }
    } else {
        in->align();
        // Eight flag bits in stream order: actions, clip depth, name, ratio, transform, matrix,
        // character, move; the fields then follow in the order read below.
        bool has_actions = in->read_uint(1) != 0;
        bool has_clip_bracket = in->read_uint(1) != 0;
        bool has_name = in->read_uint(1) != 0;
        bool has_ratio = in->read_uint(1) != 0;
        bool has_cxform = in->read_uint(1) != 0;
        bool has_matrix = in->read_uint(1) != 0;
        bool has_char = in->read_uint(1) != 0;
        bool flag_move = in->read_uint(1) != 0;
        (void)has_actions; // clip actions are not read: the tag is closed past them
        m_depth = in->read_u16();
        if (has_char) {
            m_character_id = in->read_u16();
        }
        if (has_matrix) {
            m_has_matrix = true;
            m_matrix.read(in);
        }
        if (has_cxform) {
            m_has_cxform = true;
            m_color_transform.read_rgba(in);
        }
        if (has_ratio) {
            m_ratio = static_cast<float>(in->read_u16()) / 65535.0f;
        }
        if (has_name) {
            m_name = in->read_string();
        }
        if (has_clip_bracket) {
            m_clip_depth = in->read_u16();
            log_msg("HAS CLIP BRACKET!\n");
        }
        // Character with move replaces, move alone moves, and anything else places, including a
        // record with neither flag.
        if (has_char && flag_move) {
            m_place_type = REPLACE;
        } else if (flag_move) {
            m_place_type = MOVE;
        } else {
            m_place_type = PLACE;
        }
    }
    (void)movie_version;
    log_msg("po2r: name = %s\n", m_name.c_str());
    log_msg("po2r: char id = %d, mat:\n", m_character_id);
    m_matrix.print();
}

// MOVE and REPLACE pass along which parts the record set; PLACE passes the matrix and transform
// without those flags.
void place_object_2::execute(movie* m) {
    switch (m_place_type) {
    case MOVE:
        m->move_display_object(m_depth, m_has_cxform, m_color_transform, m_has_matrix, m_matrix, m_ratio,
                               m_clip_depth);
        break;
    case REPLACE:
        m->replace_display_object(m_character_id, m_name.c_str(), m_depth, m_has_cxform, m_color_transform,
                                  m_has_matrix, m_matrix, m_ratio, m_clip_depth);
        break;
    default:
        m->add_display_object(m_character_id, m_name.c_str(), m_depth, m_color_transform, m_matrix, m_ratio,
                              m_clip_depth);
        break;
    }
}

void remove_object_2::read(swf_stream* in) {
    m_depth = in->read_u16();
}

void remove_object_2::execute(movie* m) {
    m->remove_display_object(static_cast<uint16_t>(m_depth));
}

void set_background_color::read(swf_stream* in) {
    m_color.read_rgb(in);
}

void set_background_color::execute(movie* m) {
    swf_color color = m_color;
    // The record carries RGB only. Alpha comes from the movie's current background alpha (0..1),
    // rounded to a byte, so 0.5 gives 128.
    color.m_a = static_cast<uint8_t>(static_cast<int>(m->get_background_alpha() * 255 + 0.5f));
    m->set_background_color(color);
}
