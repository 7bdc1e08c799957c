// The definition a DefineSprite tag makes: a nested timeline placed like a
// character. Its dictionary questions go to the enclosing page definition.
// Owned by the sprite-definition registry of movie_def_impl.h; main thread.
#pragma once

#include <vector>

#include "kit/slides/swf/character.h"
#include "kit/slides/swf/movie_definition.h"

class swf_stream;

class sprite_definition : public movie_definition_sub, public character_def {
public:
    explicit sprite_definition(movie_definition_sub* m);

    int get_width() override { return 1; }
    int get_height() override { return 1; }
    int get_frame_count() override;
    float get_frame_rate() override { return m_movie_def->get_frame_rate(); }
    movie_root* create_instance() override { return nullptr; }
    void generate_font_bitmaps() override {}
    int get_bitmap_count() const override { return 0; }
    bitmap_info* get_bitmap_info(int) const override { return nullptr; }
    const std::vector<execute_tag*>& get_playlist(int frame) override;
    character_def* get_character_def(int id) override { return m_movie_def->get_character_def(id); }
    int get_version() const override { return m_movie_def->get_version(); }
    int get_loading_frame() const override { return m_loading_frame; }
    void add_character(int id, character_def* ch) override;
    void add_font(int id, font_def* f) override;
    font_def* get_font(int id) override { return m_movie_def->get_font(id); }
    void add_execute_tag(execute_tag* tag) override;
    // A sprite holds no JPEG tables (the tags that need them are page-level);
    // a JPEGTables tag inside a sprite, which only page bytes can put there,
    // has its decoder dropped.
    void set_jpeg_loader(jpeg_input* j_in) override;
    jpeg_input* get_jpeg_loader() override { return nullptr; }
    bitmap_character_def* get_bitmap_character(int id) override {
        return m_movie_def->get_bitmap_character(id);
    }
    void add_bitmap_character(int id, bitmap_character_def* ch) override;
    void add_bitmap_info(bitmap_info*) override {}

    const char* get_tag_name() const override { return "sprite_character"; }
    void clear_font_bitmaps() {}
    character* create_character_instance(movie* parent, int id) override;

    // Reads the sprite's tags while its DefineSprite tag is open.
    void read(swf_stream* in);

private:
    movie_definition_sub* m_movie_def;
    std::vector<std::vector<execute_tag*>> m_playlists;
    int m_frame_count = 0;
    int m_loading_frame = 0;
};
