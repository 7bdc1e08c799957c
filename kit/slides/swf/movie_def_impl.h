// A loaded SWF page: header, dictionaries of characters, fonts and bitmaps,
// and one list of display-list commands per frame; plus the page-level entry
// points (probe, validate and create, tag-count estimate), the replacement
// picture, the bitmap-font switch and the process-wide registries that own
// every object a page load or play makes until free_all_resource.
//
// The caller owns a definition and deletes it; the definition does not own
// what its dictionaries point to. One page is held at a time; everything here
// is main-thread only and unlocked.
//
// Page bytes are outside input: a page whose header declares more than the
// length limit (swf_limits.h) is refused before anything is inflated, a tag
// that does not fit its data stops loading in order, and the playlists grow
// to the frames actually read, so a header frame count of 0 (common in
// encoder output) still plays every frame.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "kit/slides/swf/character.h"
#include "kit/slides/swf/movie_definition.h"
#include "kit/slides/swf/swf_records.h"

class pu_file;
class sprite_definition;
class swf_stream;

// Registries: every object made while a page loads or plays.
extern std::set<bitmap_info*> s_all_bitmap_info;
extern std::set<character*> m_all_character;
extern std::set<resource_def*> m_all_shape_def;
extern std::set<resource_def*> m_all_text_def;
extern std::set<resource_def*> m_all_font_def;
extern std::set<execute_tag*> m_all_execute_tag;
extern std::set<resource_def*> m_all_bitmap_character;
extern std::set<sprite_definition*> m_all_sprite_definition;

class movie_def_impl : public movie_definition_sub {
public:
    movie_def_impl();
    ~movie_def_impl() override;

    int get_width() override;
    int get_height() override;
    int get_frame_count() override;
    float get_frame_rate() override { return m_frame_rate; }
    movie_root* create_instance() override;
    void generate_font_bitmaps() override;
    int get_bitmap_count() const override { return static_cast<int>(m_bitmap_list.size()); }
    bitmap_info* get_bitmap_info(int index) const override;
    const std::vector<execute_tag*>& get_playlist(int frame) override;
    character_def* get_character_def(int id) override;
    int get_version() const override { return m_version; }
    int get_loading_frame() const override { return m_loading_frame; }
    void add_character(int id, character_def* ch) override;
    void add_font(int id, font_def* f) override;
    font_def* get_font(int id) override;
    void add_execute_tag(execute_tag* tag) override;
    void set_jpeg_loader(jpeg_input* j_in) override;
    jpeg_input* get_jpeg_loader() override { return m_jpeg_in; }
    bitmap_character_def* get_bitmap_character(int id) override;
    void add_bitmap_character(int id, bitmap_character_def* ch) override;
    void add_bitmap_info(bitmap_info* bi) override;

    // Reads header and tags; false when reading stopped early (the
    // definition keeps what was read).
    bool read(pu_file* in);
    // The validation pass: the number of tags / 20, or -1 for a broken page.
    int read_only_tag(pu_file* in, int* initial_size, int* logical_size);
    static int count_movie_mem_tag(void* data, int length);

    const swf_rect& get_frame_size() const { return m_frame_size; }
    void set_frame_size(const swf_rect& r) { m_frame_size = r; }
    // Read-only views for the player's diagnostic listings.
    const std::map<int, character_def*>& get_character_map() const { return m_characters; }
    const std::map<int, bitmap_character_def*>& get_bitmap_character_map() const {
        return m_bitmap_characters;
    }
    int get_font_count() const { return static_cast<int>(m_fonts.size()); }
    const std::vector<std::vector<execute_tag*>>& get_playlists() const { return m_playlists; }

private:
    std::map<int, character_def*> m_characters;
    std::map<int, font_def*> m_fonts;
    std::map<int, bitmap_character_def*> m_bitmap_characters;
    std::vector<std::vector<execute_tag*>> m_playlists;
    std::vector<bitmap_info*> m_bitmap_list;
    swf_rect m_frame_size;
    float m_frame_rate = 30;
    int m_frame_count = 0;
    int m_version = 0;
    int m_loading_frame = 0;
    jpeg_input* m_jpeg_in = nullptr;
};

void get_movie_info(const char* path, int* version, int* width, int* height, float* frame_rate,
                    int* frame_count);
void get_movie_info_mem(void* data, int length, int* version, int* width, int* height, float* frame_rate,
                        int* frame_count);
movie_def_impl* create_movie(const char* path);
movie_def_impl* create_movie_mem(void* data, int length);
movie_def_impl* create_movie_sub(const char* path);
movie_def_impl* create_movie_sub_mem(void* data, int length);

void set_replace_img(void* data, int length);
void* get_replace_img();
int get_replace_img_len();
void set_replace_img_size(int cx, int cy);
int get_replace_img_Cx();
int get_replace_img_Cy();

void enable_bitmap_font(bool enable);
bool is_bitmap_font_enable();

void free_all_resource();
unsigned create_random();
