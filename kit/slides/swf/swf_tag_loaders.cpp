/*
 * Turns each SWF tag the engine shows into a definition or a frame command.
 * register_engine_tag_loaders maps tag types to these loaders. Each loader is called with the
 * stream at the tag's body, reads its fields and creates the object. It puts the object in one of
 * the page-wide m_all_* registries, then passes it to the definition's dictionary or frame list.
 * The bitmap loaders decode JPEG, colour-mapped, 16-bit and 32-bit zlib pixels and the replacement
 * picture, and all of them end in add_bitmap. Inflated data must stay inside the open tag, and a
 * bitmap tag that fails a check returns before defining anything.
 */
#include "kit/slides/swf/swf_tag_loaders.h"

#include <cstring>
#include <memory>
#include <vector>

#include "kit/slides/render/render_handler.h"
#include "kit/slides/render/shape_character_def.h"
#include "kit/slides/swf/movie_def_impl.h"
#include "kit/slides/swf/sprite_definition.h"
#include "kit/slides/swf/swf_stream.h"
#include "kit/slides/swf/tag_loader.h"
#include "kit/slides/text/font_def.h"
#include "kit/slides/text/text_character_def.h"
#include "kit/slides/util/log_msg.h"
#include "kit/slides/util/pu_file.h"
#include "kit/slides/util/pu_image.h"
#include "kit/slides/util/pu_jpeg.h"
#include "kit/slides/util/pu_zlib.h"
#include "kit/slides/util/swf_limits.h"

namespace {

// Wraps a bitmap in a character with the tag's id and type and hands it on.
void add_bitmap(movie_definition_sub* m, int id, int tag_type, bitmap_info* bi) {
    // bi may be null, because define_replace_img_loader passes null when no picture could be read;
    // the character is still registered and added under id.
    bitmap_character* ch = new bitmap_character(bi);
    m_all_bitmap_character.insert(ch);
    ch->set_ch_id(id);
    ch->set_ch_type(tag_type);
    m->add_bitmap_character(id, ch);
}

// Inflates exactly `bytes` bytes from the stream's position; false when zlib
// fails or the compressed data runs past the tag's end.
bool inflate_in_tag(swf_stream* in, uint8_t* buffer, size_t bytes) {
    // inflate_wrapper takes an int count, so larger requests are refused before the cast.
    if (bytes > static_cast<size_t>(INT32_MAX)) {
        return false;
    }
    pu_file* file = in->get_underlying_stream();
    if (!inflate_wrapper(file, buffer, static_cast<int>(bytes))) {
        return false;
    }
    // zlib may have consumed compressed bytes beyond the tag. The call fails when the position
    // ended past the tag's end, even though the buffer was filled.
    return in->get_position() <= in->get_tag_end_position();
}

} // namespace

void end_loader(swf_stream*, int, movie_definition_sub*) {}

void null_loader(swf_stream*, int, movie_definition_sub*) {}

// Serves tag types 2, 22 and 32, and shape->read gets the tag type so it can tell them apart. The
// shape goes into the registry before reading, so the registry holds it whatever read does.
void define_shape_loader(swf_stream* in, int tag_type, movie_definition_sub* m) {
    const int id = in->read_u16();
    log_msg("shape from character [%d]\n", id);
    shape_character_def* shape = new shape_character_def();
    m_all_shape_def.insert(shape);
    shape->read(in, tag_type, true, m);
    shape->set_ch_id(id);
    shape->set_ch_type(tag_type);
    m->add_character(id, shape);
}

void place_object_2_loader(swf_stream* in, int tag_type, movie_definition_sub* m) {
    place_object_2* tag = new place_object_2();
    m_all_execute_tag.insert(tag);
    // Serves types 4 and 26; read also gets the file's version.
    tag->read(in, tag_type, m->get_version());
    m->add_execute_tag(tag);
}

void remove_object_2_loader(swf_stream* in, int, movie_definition_sub* m) {
    remove_object_2* tag = new remove_object_2();
    m_all_execute_tag.insert(tag);
    tag->read(in);
    log_msg("remove_object_2(%d)\n", tag->m_depth);
    m->add_execute_tag(tag);
}

void set_background_color_loader(swf_stream* in, int, movie_definition_sub* m) {
    if (!m) {
        return;
    }
    set_background_color* tag = new set_background_color();
    m_all_execute_tag.insert(tag);
    tag->read(in);
    m->add_execute_tag(tag);
}

void sprite_loader(swf_stream* in, int, movie_definition_sub* m) {
    log_msg("sprite\n");
    const int id = in->read_u16();
    sprite_definition* sprite = new sprite_definition(m);
    m_all_sprite_definition.insert(sprite);
    // The sprite reads its nested tags from the same stream. Its character type is fixed to 39,
    // the only type this loader is registered for.
    sprite->read(in);
    log_msg("sprite: char id = %d\n", id);
    sprite->set_ch_id(id);
    sprite->set_ch_type(39);
    m->add_character(id, sprite);
}

void jpeg_tables_loader(swf_stream* in, int, movie_definition_sub* m) {
    // The definition releases a decoder it does not keep (a second one, or
    // one inside a sprite).
    m->set_jpeg_loader(jpeg_input::create_swf_jpeg2_header_only(in->get_underlying_stream()));
}

void define_bits_jpeg_loader(swf_stream* in, int tag_type, movie_definition_sub* m) {
    const int id = in->read_u16();
    jpeg_input* tables = m->get_jpeg_loader();
    if (!tables) {
        return; // no JPEGTables yet, or inside a sprite
    }
    tables->discard_partial_buffer();
    // Decodes this tag's picture with the decoder that an earlier JPEGTables tag set on the
    // definition.
    std::unique_ptr<image_rgb> image(image_read_swf_jpeg2_with_tables(tables));
    if (!image) {
        return;
    }
    add_bitmap(m, id, tag_type, render::create_bitmap_info_rgb(image.get()));
}

void define_bits_jpeg2_loader(swf_stream* in, int tag_type, movie_definition_sub* m) {
    const int id = in->read_u16();
    log_msg("define_bits_jpeg2_loader: charid = %d pos = 0x%x\n", id, in->get_position());
    std::unique_ptr<image_rgb> image(image_read_swf_jpeg2(in->get_underlying_stream()));
    if (!image) {
        return;
    }
    add_bitmap(m, id, tag_type, render::create_bitmap_info_rgb(image.get()));
}

void define_bits_jpeg3_loader(swf_stream* in, int tag_type, movie_definition_sub* m) {
    const int id = in->read_u16();
    log_msg("define_bits_jpeg3_loader: charid = %d pos = 0x%x\n", id, in->get_position());
    // The body holds the id, a u32 JPEG size, the JPEG bytes and then zlib alpha up to the tag's
    // end.
    const uint32_t jpeg_size = in->read_u32();
    const int jpeg_start = in->get_position();
    // The sum is done in long long so a size near 2^32 cannot wrap. For example, a JPEG at 8 with
    // size 1000 puts the alpha at 1008, past a short tag, and nothing is defined.
    const long long alpha_start = static_cast<long long>(jpeg_start) + jpeg_size;
    if (alpha_start > in->get_tag_end_position()) {
        return; // the size field points past the tag
    }
    std::unique_ptr<image_rgba> image(image_read_swf_jpeg3(in->get_underlying_stream()));
    // The decoder may stop anywhere, so the stream jumps to alpha_start; set_position refuses a
    // point outside the tag.
    if (!image || !in->set_position(static_cast<int>(alpha_start))) {
        return;
    }
    // There is one alpha byte per pixel, and the product is taken in size_t so large sizes do not
    // overflow int.
    const size_t pixels = static_cast<size_t>(image->m_width) * static_cast<size_t>(image->m_height);
    std::vector<uint8_t> alpha(pixels);
    if (!inflate_in_tag(in, alpha.data(), pixels)) {
        return;
    }
    for (int y = 0; y < image->m_height; ++y) {
        uint8_t* row = image_scanline(image.get(), y);
        for (int x = 0; x < image->m_width; ++x) {
            // Alpha goes into the fourth byte of each RGBA pixel, and the JPEG's colour bytes stay
            // as decoded.
            row[4 * x + 3] =
                alpha[static_cast<size_t>(y) * static_cast<size_t>(image->m_width) + static_cast<size_t>(x)];
        }
    }
    add_bitmap(m, id, tag_type, render::create_bitmap_info_rgba(image.get()));
}

void define_bits_lossless_2_loader(swf_stream* in, int tag_type, movie_definition_sub* m) {
    const int id = in->read_u16();
    // Formats 3 (colour map), 4 (16-bit) and 5 (32-bit) are decoded; any other value leaves the
    // bitmap black.
    const int format = in->read_u8();
    const int width = in->read_u16();
    const int height = in->read_u16();
    log_msg("dbl2l: tag_type = %d, id = %d, fmt = %d, w = %d, h = %d\n", tag_type, id, format, width, height);
    // Width and height are u16, so only 0 fails the first two tests before image_size_allowed is
    // asked.
    if (width <= 0 || height <= 0 || !image_size_allowed(width, height)) {
        return;
    }
    // Type 36 is the variant whose pixels carry alpha; type 20 makes an RGB bitmap.
    const bool rgba = tag_type == 36;
    const size_t w = static_cast<size_t>(width);
    const size_t h = static_cast<size_t>(height);
    std::unique_ptr<image_base> image(rgba ? static_cast<image_base*>(create_rgba(width, height))
                                           : static_cast<image_base*>(create_rgb(width, height)));
    if (!image) {
        return;
    }
    std::memset(image->m_data, 0, image->byte_size()); // other formats: black (transparent)
    const int bpp = rgba ? 4 : 3;

    if (format == 3) {
        // The count byte holds the number of entries minus one: 0 gives 1 entry and 255 gives 256.
        const size_t entries = static_cast<size_t>(in->read_u8()) + 1;
        const size_t entry_bytes = rgba ? 4 : 3;
        // Index rows are padded to four bytes: width 3 gives stride 4 and width 5 gives 8.
        const size_t stride = (w + 3) & ~static_cast<size_t>(3);
        // The colour table and the index rows come from one zlib stream.
        std::vector<uint8_t> buffer(entries * entry_bytes + stride * h);
        if (!inflate_in_tag(in, buffer.data(), buffer.size())) {
            return;
        }
        const uint8_t* table = buffer.data();
        const uint8_t* indices = table + entries * entry_bytes;
        for (size_t y = 0; y < h; ++y) {
            uint8_t* row = image_scanline(image.get(), static_cast<int>(y));
            for (size_t x = 0; x < w; ++x) {
                size_t index = indices[y * stride + x];
                // An index byte can be 0 to 255 whatever the table size; with 2 entries, index 9
                // becomes 1.
                if (index >= entries) {
                    index = entries - 1; // past the table: its last colour
                }
                const uint8_t* c = table + index * entry_bytes;
                row[bpp * x] = c[0];
                row[bpp * x + 1] = c[1];
                row[bpp * x + 2] = c[2];
                if (rgba) {
                    row[bpp * x + 3] = c[3];
                }
            }
        }
    } else if (format == 4) {
        // Each pixel takes two bytes and rows are padded to four: width 1 gives stride 4 and width
        // 3 gives 8.
        const size_t stride = (2 * w + 3) & ~static_cast<size_t>(3);
        std::vector<uint8_t> buffer(stride * h);
        if (!inflate_in_tag(in, buffer.data(), buffer.size())) {
            return;
        }
        for (size_t y = 0; y < h; ++y) {
            uint8_t* row = image_scanline(image.get(), static_cast<int>(y));
            for (size_t x = 0; x < w; ++x) {
                // Each pixel is a little-endian 16-bit value with red in bits 15–11, green in 10–5
                // and blue in 4–0, each shifted to the top of its byte. Bytes 0x1F 0xF8 give
                // 0xF81F, which yields red 0xF8, green 0x00 and blue 0xF8.
                const unsigned v = buffer[y * stride + 2 * x] | (buffer[y * stride + 2 * x + 1] << 8);
                row[bpp * x] = static_cast<uint8_t>((v >> 8) & 0xF8);
                row[bpp * x + 1] = static_cast<uint8_t>((v >> 3) & 0xFC);
                row[bpp * x + 2] = static_cast<uint8_t>((v << 3) & 0xF8);
                if (rgba) {
                    // 16-bit pixels have no alpha, so RGBA bitmaps made from them are opaque.
                    row[bpp * x + 3] = 255;
                }
            }
        }
    } else if (format == 5) {
        // Each pixel takes four bytes, alpha first and then red, green and blue, with no row
        // padding.
        std::vector<uint8_t> buffer(4 * w * h);
        if (!inflate_in_tag(in, buffer.data(), buffer.size())) {
            return;
        }
        for (size_t y = 0; y < h; ++y) {
            uint8_t* row = image_scanline(image.get(), static_cast<int>(y));
            const uint8_t* src = buffer.data() + 4 * w * y;
            for (size_t x = 0; x < w; ++x) {
                row[bpp * x] = src[4 * x + 1];
                row[bpp * x + 1] = src[4 * x + 2];
                row[bpp * x + 2] = src[4 * x + 3];
                if (rgba) {
                    row[bpp * x + 3] = src[4 * x];
                }
            }
        }
    }
    // The cast matches the create call that the same rgba flag chose.
    bitmap_info* bi = rgba ? render::create_bitmap_info_rgba(static_cast<image_rgba*>(image.get()))
                           : render::create_bitmap_info_rgb(static_cast<image_rgb*>(image.get()));
    add_bitmap(m, id, tag_type, bi);
}

namespace {

// A 14-byte BMP file header plus a 40-byte info header.
constexpr size_t kBmpHeaderBytes = 54;

int32_t bmp_s32(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

// A 24-bit BMP with the common 54-byte header, or a black 320 × 240
// picture for any other BMP; null when the header or the rows do not fit.
image_rgb* read_replacement_bmp(const uint8_t* data, size_t length) {
    if (length < kBmpHeaderBytes) {
        return nullptr;
    }
    // These are the low bytes of the pixel data offset (byte 10), the info header size (byte 14)
    // and the bits per pixel (byte 28). Anything other than 54, 40 and 24 gives the black picture.
    if (data[10] != 0x36 || data[14] != 0x28 || data[28] != 24) {
        image_rgb* black = create_rgb(320, 240);
        if (black) {
            std::memset(black->m_data, 0, black->byte_size());
        }
        return black;
    }
    const int32_t width = bmp_s32(data + 18);
    const int32_t height = bmp_s32(data + 22);
    if (width <= 0 || height <= 0 || !image_size_allowed(width, height)) {
        return nullptr; // top-down or empty pictures are not read
    }
    // Rows hold 3 bytes per pixel, padded to four: width 2 gives (48 + 31) >> 3 = 9, rounded down
    // to 8.
    const size_t stride = ((24 * static_cast<size_t>(width) + 31) >> 3) & ~static_cast<size_t>(3);
    if (kBmpHeaderBytes + stride * static_cast<size_t>(height) > length) {
        return nullptr;
    }
    image_rgb* image = create_rgb(width, height);
    if (!image) {
        return nullptr;
    }
    // The copy never exceeds what one image row holds.
    const size_t copy = std::min(stride, static_cast<size_t>(image->m_pitch));
    for (int32_t i = 0; i < height; ++i) {
        uint8_t* row = image_scanline(image, i);
        // BMP rows are stored bottom first, so image row i comes from file row height − 1 − i.
        std::memcpy(row, data + kBmpHeaderBytes + static_cast<size_t>(height - 1 - i) * stride, copy);
        for (size_t k = 0; k + 2 < copy; k += 3) {
            std::swap(row[k], row[k + 2]); // blue-green-red to red-green-blue
        }
    }
    return image;
}

} // namespace

void define_replace_img_loader(swf_stream* in, int tag_type, movie_definition_sub* m) {
    const int id = in->read_u16();
    log_msg("define_replace_img_loader: charid = %d pos = 0x%x\n", id, in->get_position());
    delete image_read_swf_jpeg2(in->get_underlying_stream()); // the blank page's own picture

    const uint8_t* data = static_cast<const uint8_t*>(get_replace_img());
    const int length = get_replace_img_len();
    std::unique_ptr<image_rgb> image;
    // No picture set, or fewer than 3 bytes, leaves image null.
    if (data && length >= 3) {
        // A leading "BM" selects the BMP reader, and everything else is tried as JPEG.
        if (data[0] == 'B' && data[1] == 'M') {
            image.reset(read_replacement_bmp(data, static_cast<size_t>(length)));
        } else {
            pu_file file(pu_file::memory_buffer, length, const_cast<uint8_t*>(data));
            image.reset(read_jpeg(&file));
        }
    }
    bitmap_info* bi = nullptr;
    if (image) {
        bi = render::create_bitmap_info_rgb(image.get());
        if (movie_def_impl* page = dynamic_cast<movie_def_impl*>(m)) {
            // Sizes are twips at 20 per pixel, divided by 2.5, so the frame is 8 twips per picture
            // pixel: a 320-wide picture gives 2560. Only a movie_def_impl gets a frame size.
            page->set_frame_size(swf_rect(0, 0, image->m_width * 20 / 2.5f, image->m_height * 20 / 2.5f));
        }
        // The global size is recorded in plain twips, 20 per pixel.
        set_replace_img_size(image->m_width * 20, image->m_height * 20);
    }
    // The character is added even when bi is null, so the id is defined whether or not a picture
    // was read.
    add_bitmap(m, id, tag_type, bi);
}

void define_font_loader(swf_stream* in, int tag_type, movie_definition_sub* m) {
    const int id = in->read_u16();
    font_def* f = new font_def();
    m_all_font_def.insert(f);
    // Serves types 10, 48 and 75. The registry holds the font whether or not read accepts it, but
    // only an accepted font is added to the dictionary.
    if (f->read(in, tag_type, m)) {
        m->add_font(id, f);
    }
}

void define_font_info_loader(swf_stream* in, int, movie_definition_sub* m) {
    const int id = in->read_u16();
    // Font info only extends a font defined earlier under the same id.
    font_def* f = m->get_font(id);
    if (!f) {
        log_msg("error: define_font_info_loader: can't find font w/ id %d\n", id);
        return;
    }
    f->read_font_info(in);
}

void define_text_loader(swf_stream* in, int tag_type, movie_definition_sub* m) {
    const int id = in->read_u16();
    text_character_def* text = new text_character_def(m);
    m_all_text_def.insert(text);
    log_msg("text_character, id = %d\n", id);
    // Serves types 11 and 33; the tag type tells read which variant it has.
    text->read(in, tag_type, m);
    text->set_ch_id(id);
    text->set_ch_type(tag_type);
    m->add_character(id, text);
}

void register_engine_tag_loaders() {
    register_tag_loader(0, end_loader);
    register_tag_loader(2, define_shape_loader);
    register_tag_loader(4, place_object_2_loader);
    register_tag_loader(6, define_bits_jpeg_loader);
    register_tag_loader(8, jpeg_tables_loader);
    register_tag_loader(9, set_background_color_loader);
    register_tag_loader(10, define_font_loader);
    register_tag_loader(11, define_text_loader);
    register_tag_loader(13, define_font_info_loader);
    register_tag_loader(20, define_bits_lossless_2_loader);
    register_tag_loader(21, define_bits_jpeg2_loader);
    register_tag_loader(22, define_shape_loader);
    // Tag 24 is accepted and nothing is read from it.
    register_tag_loader(24, null_loader);
    register_tag_loader(26, place_object_2_loader);
    register_tag_loader(28, remove_object_2_loader);
    register_tag_loader(32, define_shape_loader);
    register_tag_loader(33, define_text_loader);
    register_tag_loader(35, define_bits_jpeg3_loader);
    register_tag_loader(36, define_bits_lossless_2_loader);
    register_tag_loader(39, sprite_loader);
    register_tag_loader(48, define_font_loader);
    register_tag_loader(75, define_font_loader);
    // The replacement-picture loader is set through its own hook, not under a tag type.
    set_replace_img_loader(define_replace_img_loader);
}
