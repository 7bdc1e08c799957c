// Test support (header only, tests and fuzz targets only): stand-in tag
// loaders that turn a page's control tags into commands and sprite
// definitions and decode its JPEG bitmap tags through the image readers, so
// tests and fuzz targets drive a whole page through the engine without the
// engine's own loaders. Register with RegisterTestLoaders, undo with
// UnregisterTestLoaders. Main thread only.
#pragma once

#include <memory>
#include <vector>

#include "kit/slides/render/render_handler.h"
#include "kit/slides/swf/movie_def_impl.h"
#include "kit/slides/swf/sprite_definition.h"
#include "kit/slides/swf/swf_stream.h"
#include "kit/slides/swf/swf_tag_loaders.h"
#include "kit/slides/swf/tag_loader.h"
#include "kit/slides/util/pu_image.h"
#include "kit/slides/util/pu_jpeg.h"
#include "kit/slides/util/pu_zlib.h"

namespace slidestest {

inline void TestPlaceLoader(swf_stream* in, int type, movie_definition_sub* m) {
    place_object_2* tag = new place_object_2();
    m_all_execute_tag.insert(tag);
    tag->read(in, type, m->get_version());
    m->add_execute_tag(tag);
}

inline void TestRemoveLoader(swf_stream* in, int, movie_definition_sub* m) {
    remove_object_2* tag = new remove_object_2();
    m_all_execute_tag.insert(tag);
    tag->read(in);
    m->add_execute_tag(tag);
}

inline void TestBackgroundLoader(swf_stream* in, int, movie_definition_sub* m) {
    set_background_color* tag = new set_background_color();
    m_all_execute_tag.insert(tag);
    tag->read(in);
    m->add_execute_tag(tag);
}

inline void TestSpriteLoader(swf_stream* in, int, movie_definition_sub* m) {
    int id = in->read_u16();
    sprite_definition* sprite = new sprite_definition(m);
    m_all_sprite_definition.insert(sprite);
    sprite->read(in);
    m->add_character(id, sprite);
}

// JPEG bitmaps: decoded and handed to the render facade, as the bitmap
// loaders do; the alpha plane of a DefineBitsJPEG3 is inflated into it.
inline void TestJpegLoader(swf_stream* in, int type, movie_definition_sub* m) {
    pu_file* file = in->get_underlying_stream();
    if (type == 8) {
        m->set_jpeg_loader(jpeg_input::create_swf_jpeg2_header_only(file));
        return;
    }
    in->read_u16();
    if (type == 6) {
        jpeg_input* tables = m->get_jpeg_loader();
        if (tables) {
            tables->discard_partial_buffer();
            std::unique_ptr<image_rgb> image(image_read_swf_jpeg2_with_tables(tables));
            if (image) {
                render::create_bitmap_info_rgb(image.get());
            }
        }
    } else if (type == 21) {
        std::unique_ptr<image_rgb> image(image_read_swf_jpeg2(file));
        if (image) {
            render::create_bitmap_info_rgb(image.get());
        }
    } else if (type == 35) {
        uint32_t offset = in->read_u32();
        int jpeg_start = in->get_position();
        std::unique_ptr<image_rgba> image(image_read_swf_jpeg3(file));
        if (!image || offset > static_cast<uint32_t>(in->get_tag_end_position() - jpeg_start) ||
            !in->set_position(jpeg_start + static_cast<int>(offset))) {
            return;
        }
        std::vector<uint8_t> plane(static_cast<size_t>(image->m_width) *
                                   static_cast<size_t>(image->m_height));
        if (inflate_wrapper(file, plane.data(), static_cast<int>(plane.size()))) {
            for (int y = 0; y < image->m_height; y++) {
                uint8_t* row = image_scanline(image.get(), y);
                for (int x = 0; x < image->m_width; x++) {
                    row[4 * x + 3] = plane[static_cast<size_t>(y) * static_cast<size_t>(image->m_width) +
                                           static_cast<size_t>(x)];
                }
            }
        }
        render::create_bitmap_info_rgba(image.get());
    }
}

inline const std::vector<int>& TestLoaderTypes() {
    static const std::vector<int> types = {4, 26, 28, 9, 39, 6, 8, 21, 35};
    return types;
}

inline void RegisterTestLoaders() {
    register_tag_loader(4, TestPlaceLoader);
    register_tag_loader(26, TestPlaceLoader);
    register_tag_loader(28, TestRemoveLoader);
    register_tag_loader(9, TestBackgroundLoader);
    register_tag_loader(39, TestSpriteLoader);
    for (int type : {6, 8, 21, 35}) {
        register_tag_loader(type, TestJpegLoader);
    }
}

// Puts the engine's own loaders back.
inline void UnregisterTestLoaders() {
    for (int type : TestLoaderTypes()) {
        register_tag_loader(type, nullptr);
    }
    register_engine_tag_loaders();
}

} // namespace slidestest
