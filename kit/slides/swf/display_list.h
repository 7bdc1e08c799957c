// A sprite's children in strictly increasing depth: the placement semantics
// of the SWF control tags (place, move, replace, remove, with lazy removal
// through the referenced flag), per-frame advance, drawing with clip-depth
// masks and the slide mask buffer, regions, and the layer hooks the
// animation uses. Held by value in its sprite; it does not own its
// characters (the character registry does). Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kit/slides/swf/swf_records.h"

struct display_info;

class display_list {
public:
    virtual ~display_list() = default;

    int find_display_index(int depth) const;
    int get_display_index(int depth) const;
    display_object_info* get_display_object(int index);
    character* get_character_at_depth(int depth);
    character* get_character_by_name(const std::string& name);
    int get_character_count() const { return static_cast<int>(m_display_object_array.size()); }
    character* get_character(int index);

    void add_display_object(character* ch, uint16_t depth, const swf_cxform& color_xform,
                            const swf_matrix& mat, float ratio, uint16_t clip_depth);
    void move_display_object(uint16_t depth, bool use_cxform, const swf_cxform& color_xform, bool use_matrix,
                             const swf_matrix& mat, float ratio, uint16_t clip_depth);
    void replace_display_object(character* ch, uint16_t depth, bool use_cxform, const swf_cxform& color_xform,
                                bool use_matrix, const swf_matrix& mat, float ratio, uint16_t clip_depth);
    void remove_display_object(uint16_t depth);

    void update();
    void reset();
    void clear();
    void advance(float delta_time);
    void display();
    bool calc_my_layer_rgn(float& x_min, float& y_min, float& x_max, float& y_max);

    void add_mask_buffer(const float* coords, int count);
    void clear_mask_buffer() { m_mask_buffer.clear(); }
    size_t get_mask_strip_count() const { return m_mask_buffer.size(); }

    // Layer hooks: a layer is an entry found by its instance name.
    const display_info* get_my_layer_info(const char* name);
    void set_my_layer_info(const char* name, const display_info* info);
    void offset_my_layer(const char* name, int dx, int dy);
    void hide_my_layer(const char* name, bool visible);
    bool get_my_layer_rgn(const char* name, float& x_min, float& y_min, float& x_max, float& y_max);
    int get_my_layer_count();
    const char* get_my_layer_name(int index);
    void add_my_layer_mask(const char* name, float* coords, int count);
    void clear_my_layer_mask(const char* name);

private:
    character* find_layer(const char* name);

    std::vector<display_object_info> m_display_object_array;
    std::vector<std::vector<float>> m_mask_buffer;
};
