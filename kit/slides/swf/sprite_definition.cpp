/*
 * Builds the timeline of a DefineSprite tag. read consumes the nested tags: it counts ShowFrame
 * tags and hands every other tag to its loader with this definition as the target, so each command
 * lands in this sprite's playlist for the frame being loaded. Calls that would change the
 * dictionary are logged and dropped. Instances come from create_character_instance.
 */
#include "kit/slides/swf/sprite_definition.h"

#include <cassert>

#include "kit/slides/swf/movie_def_impl.h"
#include "kit/slides/swf/sprite_instance.h"
#include "kit/slides/swf/swf_stream.h"
#include "kit/slides/swf/tag_loader.h"
#include "kit/slides/util/log_msg.h"
#include "kit/slides/util/pu_jpeg.h"

sprite_definition::sprite_definition(movie_definition_sub* m) : m_movie_def(m) {
    assert(m_movie_def);
}

int sprite_definition::get_frame_count() {
    // The count is the larger of the declared count and the ShowFrame tags read, with a minimum of
    // 1. A declared 0 with three ShowFrames gives 3; a declared 0 with none gives 1.
    int count = m_frame_count > m_loading_frame ? m_frame_count : m_loading_frame;
    return count > 0 ? count : 1;
}

const std::vector<execute_tag*>& sprite_definition::get_playlist(int frame) {
    return playlist_at(m_playlists, frame);
}

void sprite_definition::add_character(int, character_def*) {
    log_msg("error: add_character tag appears in sprite tags!\n");
}

void sprite_definition::add_font(int, font_def*) {
    log_msg("error: add_font tag appears in sprite tags!\n");
}

void sprite_definition::add_bitmap_character(int, bitmap_character_def*) {
    log_msg("error: add_bc appears in sprite tags!\n");
}

void sprite_definition::set_jpeg_loader(jpeg_input* j_in) {
    if (j_in) {
        log_msg("error: jpeg tables appear in sprite tags!\n");
        delete j_in;
    }
}

// A command goes to the frame still loading, which is the one after the ShowFrame tags already
// read.
void sprite_definition::add_execute_tag(execute_tag* tag) {
    if (tag) {
        append_to_playlist(m_playlists, m_loading_frame, tag);
    }
}

character* sprite_definition::create_character_instance(movie* parent, int id) {
    // A parent is needed: without one the root is null, and the sprite_instance constructor
    // asserts against that.
    movie_root* root = parent ? parent->get_root() : nullptr;
    sprite_instance* sprite = new sprite_instance(this, root, parent, id);
    m_all_character.insert(sprite);
    return sprite;
}

void sprite_definition::read(swf_stream* in) {
    int tag_end = in->get_tag_end_position();
    m_frame_count = in->read_u16();
    // At least one playlist is made, so frame 0 exists even when the declared count is 0.
    m_playlists.resize(static_cast<size_t>(m_frame_count > 0 ? m_frame_count : 1));
    log_msg("sprite: frames = %d\n", m_frame_count);
    m_loading_frame = 0;
    // Stops at the end of the DefineSprite tag or when the stream fails, whichever comes first.
    while (in->get_position() < tag_end && !in->is_failed()) {
        int type = in->open_tag();
        if (type == 1) {
            m_loading_frame++;
        } else if (type >= 0) {
            tag_loader loader = get_tag_loader(type);
            if (loader) {
                loader(in, type, this);
            } else {
                log_msg("*** no tag loader for type %d\n", type);
            }
        }
        in->close_tag();
    }
}
