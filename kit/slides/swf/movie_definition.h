// The definition interfaces a page and a sprite share: tag loaders and the
// display tree see only movie_definition_sub, so one loader fills either.
// Definitions are made while a page loads and read on the main thread.
#pragma once

#include <vector>

class bitmap_character_def;
class bitmap_info;
class character_def;
class execute_tag;
class font_def;
class jpeg_input;
class movie_root;

class movie_definition {
public:
    virtual ~movie_definition() = default;
};

class movie_definition_sub : public movie_definition {
public:
    virtual int get_width() = 0;
    virtual int get_height() = 0;
    virtual int get_frame_count() = 0;
    virtual float get_frame_rate() = 0;
    virtual movie_root* create_instance() = 0;
    virtual void generate_font_bitmaps() = 0;
    virtual int get_bitmap_count() const = 0;
    virtual bitmap_info* get_bitmap_info(int index) const = 0;
    // The frame's commands; an empty list for a frame outside the timeline.
    virtual const std::vector<execute_tag*>& get_playlist(int frame) = 0;
    virtual character_def* get_character_def(int id) = 0;
    virtual int get_version() const = 0;
    virtual int get_loading_frame() const = 0;
    virtual void add_character(int id, character_def* ch) = 0;
    virtual void add_font(int id, font_def* f) = 0;
    virtual font_def* get_font(int id) = 0;
    virtual void add_execute_tag(execute_tag* tag) = 0;
    virtual void set_jpeg_loader(jpeg_input* j_in) = 0;
    virtual jpeg_input* get_jpeg_loader() = 0;
    virtual bitmap_character_def* get_bitmap_character(int id) = 0;
    virtual void add_bitmap_character(int id, bitmap_character_def* ch) = 0;
    virtual void add_bitmap_info(bitmap_info* bi) = 0;
};

// Playlists grow with the ShowFrame tags actually read: a header frame count
// of 0, or smaller than the page's frames, must not lose or misplace commands.
void append_to_playlist(std::vector<std::vector<execute_tag*>>& playlists, int frame, execute_tag* tag);
const std::vector<execute_tag*>& playlist_at(const std::vector<std::vector<execute_tag*>>& playlists,
                                             int frame);
