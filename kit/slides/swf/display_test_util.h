// Test support (header only, tests only): small definitions for display
// tests. A timeline whose frames hold given commands, a shape-like character
// definition that draws one recognisable call and reports a fixed region, a
// command that logs when it runs, and a page definition read from a minimal
// page of a given frame size and rate. Objects go into the engine's
// registries, so free_all_resource releases them. Used on the test's thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kit/slides/render/render_handler.h"
#include "kit/slides/swf/movie_def_impl.h"
#include "kit/slides/swf/movie_root.h"
#include "kit/slides/swf/sprite_definition.h"
#include "kit/slides/swf/sprite_instance.h"
#include "kit/slides/util/pu_file.h"

namespace slidestest {

// Draws as "draw_rect <id> <depth> 0 0"; its region is a fixed rectangle
// moved by the instance's world translation.
class TestShapeDef : public character_def {
public:
    TestShapeDef(float x0, float y0, float x1, float y1) : m_x0(x0), m_y0(y0), m_x1(x1), m_y1(y1) {}
    const char* get_tag_name() const override { return "shape_character"; }
    void display(character* ch) override {
        render::draw_rect(static_cast<float>(ch->get_id()), static_cast<float>(ch->get_depth()), 0, 0);
    }
    bool calc_my_layer_rgn(character* ch, float& x_min, float& y_min, float& x_max, float& y_max) override {
        swf_matrix m = ch->get_world_matrix();
        x_min = m_x0 + m.m_[0][2];
        y_min = m_y0 + m.m_[1][2];
        x_max = m_x1 + m.m_[0][2];
        y_max = m_y1 + m.m_[1][2];
        return true;
    }

private:
    float m_x0, m_y0, m_x1, m_y1;
};

// Appends "<label>" to a shared log each time it runs.
class LoggingTag : public execute_tag {
public:
    LoggingTag(std::vector<std::string>* log, std::string label) : m_log(log), m_label(std::move(label)) {}
    void execute(movie*) override { m_log->push_back(m_label); }
    void execute_state(movie*) override { m_log->push_back(m_label + " (state)"); }
    const char* get_tag_name() const override { return "logging_tag"; }

private:
    std::vector<std::string>* m_log;
    std::string m_label;
};

// A timeline built in the test: characters by id and commands per frame.
class TestTimeline : public movie_definition_sub {
public:
    TestTimeline(int frame_count, float frame_rate) : m_frame_count(frame_count), m_frame_rate(frame_rate) {
        m_playlists.resize(static_cast<size_t>(frame_count));
    }
    int get_width() override { return 1; }
    int get_height() override { return 1; }
    int get_frame_count() override { return m_frame_count; }
    float get_frame_rate() override { return m_frame_rate; }
    movie_root* create_instance() override { return nullptr; }
    void generate_font_bitmaps() override {}
    int get_bitmap_count() const override { return 0; }
    bitmap_info* get_bitmap_info(int) const override { return nullptr; }
    const std::vector<execute_tag*>& get_playlist(int frame) override {
        return playlist_at(m_playlists, frame);
    }
    character_def* get_character_def(int id) override {
        auto it = m_characters.find(id);
        return it == m_characters.end() ? nullptr : it->second;
    }
    int get_version() const override { return 8; }
    int get_loading_frame() const override { return m_frame_count; }
    void add_character(int id, character_def* ch) override { m_characters[id] = ch; }
    void add_font(int, font_def*) override {}
    font_def* get_font(int) override { return nullptr; }
    void add_execute_tag(execute_tag*) override {}
    void set_jpeg_loader(jpeg_input*) override {}
    jpeg_input* get_jpeg_loader() override { return nullptr; }
    bitmap_character_def* get_bitmap_character(int) override { return nullptr; }
    void add_bitmap_character(int, bitmap_character_def*) override {}
    void add_bitmap_info(bitmap_info*) override {}

    // Takes a command for a frame (registered for release).
    void add(int frame, execute_tag* tag) {
        m_all_execute_tag.insert(tag);
        append_to_playlist(m_playlists, frame, tag);
    }

private:
    int m_frame_count;
    float m_frame_rate;
    std::vector<std::vector<execute_tag*>> m_playlists;
    std::map<int, character_def*> m_characters;
};

// A sprite character whose instances run a test timeline.
class TestSpriteDef : public character_def {
public:
    explicit TestSpriteDef(TestTimeline* timeline) : m_timeline(timeline) {}
    const char* get_tag_name() const override { return "sprite_character"; }
    character* create_character_instance(movie* parent, int id) override {
        character* ch = new sprite_instance(m_timeline, parent->get_root(), parent, id);
        m_all_character.insert(ch);
        return ch;
    }

private:
    TestTimeline* m_timeline;
};

inline place_object_2* Place(int id, int depth, const char* name = nullptr, int clip_depth = 0) {
    place_object_2* tag = new place_object_2();
    tag->m_character_id = static_cast<uint16_t>(id);
    tag->m_depth = static_cast<uint16_t>(depth);
    tag->m_clip_depth = static_cast<uint16_t>(clip_depth);
    if (name) {
        tag->m_name = name;
    }
    return tag;
}

inline remove_object_2* Remove(int depth) {
    remove_object_2* tag = new remove_object_2();
    tag->m_depth = depth;
    return tag;
}

// A page definition with the given frame (twips) and rate, read from bytes.
inline movie_def_impl* MakePageDef(int width_twips, int height_twips, int rate_8_8) {
    // RECT with 16-bit fields: 0, width, 0, height.
    std::vector<unsigned char> rect;
    std::vector<int> values = {0, width_twips, 0, height_twips};
    std::vector<bool> stream;
    for (int i = 4; i >= 0; i--) {
        stream.push_back((16u >> i) & 1);
    }
    for (int v : values) {
        for (int i = 15; i >= 0; i--) {
            stream.push_back((static_cast<unsigned>(v) >> i) & 1);
        }
    }
    while (stream.size() % 8) {
        stream.push_back(false);
    }
    for (size_t i = 0; i < stream.size(); i += 8) {
        unsigned char byte = 0;
        for (size_t k = 0; k < 8; k++) {
            byte = static_cast<unsigned char>((byte << 1) | stream[i + k]);
        }
        rect.push_back(byte);
    }
    std::vector<unsigned char> page = {'F', 'W', 'S', 8, 0, 0, 0, 0};
    page.insert(page.end(), rect.begin(), rect.end());
    page.push_back(static_cast<unsigned char>(rate_8_8 & 0xFF));
    page.push_back(static_cast<unsigned char>(rate_8_8 >> 8));
    page.push_back(1);
    page.push_back(0);
    page.push_back(0x40); // ShowFrame
    page.push_back(0x00);
    page.push_back(0x00); // End
    page.push_back(0x00);
    page[4] = static_cast<unsigned char>(page.size());
    pu_file file(pu_file::memory_buffer, static_cast<int>(page.size()), page.data());
    movie_def_impl* def = new movie_def_impl();
    def->read(&file);
    return def;
}

// A page instance whose root sprite runs the given timeline.
struct TestPage {
    std::unique_ptr<movie_def_impl> def;
    std::unique_ptr<movie_root> root;
    sprite_instance* sprite = nullptr;

    TestPage(TestTimeline* timeline, int width_twips = 14400, int height_twips = 10800,
             int rate_8_8 = 10 << 8)
        : def(MakePageDef(width_twips, height_twips, rate_8_8)) {
        root.reset(new movie_root(def.get()));
        sprite = new sprite_instance(timeline, root.get(), nullptr, -1);
        sprite->set_name("_root");
        root->set_root_movie(sprite);
    }
};

} // namespace slidestest
