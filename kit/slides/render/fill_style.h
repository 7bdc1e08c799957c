// The fill and line styles of a SWF shape as read from the page (solid
// colours, linear and radial gradients, repeating and clipped bitmaps), the
// small bitmaps gradients are drawn through (made once while the page loads)
// and apply, which tells the current render handler how to paint the next
// strip. Styles live with their shape definition; gradient bitmaps belong to
// the page's resources. Main thread only.
//
// Every fill type of DefineShape 1 to 3 is read to its end, so the rest of a
// style array stays in step: the focal radial gradient (0x13) is drawn as a
// radial one, the non-smoothed bitmap fills (0x42, 0x43) as smoothed ones.
// A style that cannot be drawn (a gradient without stops, a bitmap fill
// whose bitmap is missing) disables the handler's fill, so nothing is drawn.
#pragma once

#include <cstdint>
#include <vector>

#include "kit/slides/swf/swf_records.h"

class bitmap_character_def;
class bitmap_info;
class movie_definition_sub;
class swf_stream;

class base_fill_style {
public:
    virtual ~base_fill_style() = default;
    virtual void apply(int fill_side, float ratio) const = 0;
};

class fill_style : public base_fill_style {
public:
    enum {
        FILL_SOLID = 0x00,
        FILL_LINEAR_GRADIENT = 0x10,
        FILL_RADIAL_GRADIENT = 0x12,
        FILL_FOCAL_GRADIENT = 0x13,
        FILL_TILED_BITMAP = 0x40,
        FILL_CLIPPED_BITMAP = 0x41,
        FILL_TILED_BITMAP_HARD = 0x42,
        FILL_CLIPPED_BITMAP_HARD = 0x43,
    };

    void read(swf_stream* in, int tag_type, movie_definition_sub* md);
    void apply(int fill_side, float ratio) const override;

    // A colour for ratio 0..255 (clamped); the first stop's colour below the
    // first ratio, the last one's above the last. White without stops.
    swf_color sample_gradient(int ratio) const;
    // The 256 × 1 (linear) or 64 × 64 (radial) bitmap; null for other types
    // and for a gradient without stops.
    bitmap_info* create_gradient_bitmap() const;

    int get_type() const { return m_type; }
    const swf_color& get_color() const { return m_color; }
    void set_color(const swf_color& c) { m_color = c; }
    swf_matrix get_gradient_matrix() const { return m_gradient_matrix; }
    swf_matrix get_bitmap_matrix() const { return m_bitmap_matrix; }
    int get_color_stop_count() const { return static_cast<int>(m_gradients.size()); }
    // The bitmap of a bitmap fill or a gradient; null otherwise.
    bitmap_info* get_bitmap_info() const;

    int m_type = FILL_SOLID;
    swf_color m_color;
    swf_matrix m_gradient_matrix;
    std::vector<gradient_record> m_gradients;
    bitmap_info* m_gradient_bitmap_info = nullptr;
    bitmap_character_def* m_bitmap_character = nullptr;
    swf_matrix m_bitmap_matrix;

private:
    bool is_gradient() const;
    bool is_bitmap() const;
};

class base_line_style {
public:
    virtual ~base_line_style() = default;
    virtual void apply(float ratio) const = 0;
};

class line_style : public base_line_style {
public:
    void read(swf_stream* in, int tag_type);
    void apply(float ratio) const override;
    uint16_t get_width() const { return m_width; }
    const swf_color& get_color() const { return m_color; }

    uint16_t m_width = 0;
    swf_color m_color;
};
