/*
 * Reads SWF pages into definitions. The header's signature and declared length are checked before
 * any inflation. A checking pass then walks every tag and measures the page, and only if its sizes
 * agree is a fresh source read for real, each tag going to the loader registered for its type.
 * Commands collect into per-frame playlists that advance on each ShowFrame tag, while characters,
 * fonts and bitmaps go into maps by id. Global registries hold objects until free_all_resource
 * sweeps them; file-scope state holds a replacement picture for type 21 bitmaps and the
 * bitmap-font switch.
 */
#include "kit/slides/swf/movie_def_impl.h"

#include <cmath>
#include <cstdlib>
#include <memory>

#include "kit/slides/render/render_handler.h"
#include "kit/slides/swf/movie_root.h"
#include "kit/slides/swf/sprite_definition.h"
#include "kit/slides/swf/sprite_instance.h"
#include "kit/slides/swf/swf_stream.h"
#include "kit/slides/swf/tag_loader.h"
#include "kit/slides/text/fontlib.h"
#include "kit/slides/util/log_msg.h"
#include "kit/slides/util/pu_file.h"
#include "kit/slides/util/pu_jpeg.h"
#include "kit/slides/util/pu_zlib.h"
#include "kit/slides/util/swf_limits.h"

// Registries by kind; free_all_resource deletes whatever they contain, so an object inserted here
// must not also be deleted elsewhere.
std::set<bitmap_info*> s_all_bitmap_info;
std::set<character*> m_all_character;
std::set<resource_def*> m_all_shape_def;
std::set<resource_def*> m_all_text_def;
std::set<resource_def*> m_all_font_def;
std::set<execute_tag*> m_all_execute_tag;
std::set<resource_def*> m_all_bitmap_character;
std::set<sprite_definition*> m_all_sprite_definition;

namespace {

// Replacement picture from set_replace_img: the caller's bytes, not copied, and their length.
// While set, read routes type 21 tags to the replacement loader if one is registered.
uint8_t* m_biJpeg = nullptr;
int m_nJpeg = 0;
int m_nJpegCx = 0;
int m_nJpegCy = 0;
bool s_enable_bitmap_font = false;

constexpr uint32_t kSignatureMask = 0xFFFFFF;
constexpr uint32_t kSignaturePlain = 0x535746;      // "FWS"
constexpr uint32_t kSignatureCompressed = 0x535743; // "CWS"
// A tag may end this far past the declared body end, the tolerance the
// logical size check allows.
constexpr int kBodySlack = 16;

// The body of a page after its 8 header bytes: the file its tags are read
// from (the source, or an inflater over it) and where it ends.
struct swf_body {
    pu_file* file = nullptr;
    // Owns the inflater of a compressed page; file then points into it, and resetting this ends
    // the inflated stream.
    std::unique_ptr<pu_file> inflater;
    // In the coordinates of file. For a plain page it is the source position where the declared
    // length ends. For a compressed page it is the declared length minus the 8 header bytes,
    // because the inflated stream starts at the body.
    int end = 0;
    bool compressed = false;
};

// Kept apart so callers can log the signature error themselves; the length limit logs its own
// message.
enum class header_result { ok, bad_signature, too_long };

// Reads the header at the source's position. The declared length is checked
// against the limit before any inflation.
header_result open_swf_body(pu_file* src, uint32_t* header_out, uint32_t* length_out, swf_body* body) {
    int p0 = src->get_position();
    uint32_t header = src->read_le32();
    uint32_t length = src->read_le32();
    if (header_out) {
        *header_out = header;
    }
    if (length_out) {
        *length_out = length;
    }
    // The low three bytes are the signature; the top byte is the version, which read and
    // probe_movie take with header >> 24.
    uint32_t signature = header & kSignatureMask;
    if (signature != kSignaturePlain && signature != kSignatureCompressed) {
        return header_result::bad_signature;
    }
    if (length > get_swf_limits().max_page_length) {
        log_msg("error: page declares %u bytes, over the limit of %zu\n", length,
                get_swf_limits().max_page_length);
        return header_result::too_long;
    }
    body->compressed = signature == kSignatureCompressed;
    if (body->compressed) {
        body->inflater.reset(zlib_make_inflater(src));
        body->file = body->inflater.get();
        body->end = static_cast<int>(length) - 8;
    } else {
        body->file = src;
        body->end = p0 + static_cast<int>(length);
    }
    return header_result::ok;
}

// The rate is 8.8 fixed point, so 0x0A00 reads as 2560 / 256 = 10 frames per second. Any output
// may be null.
void read_frame_header(swf_stream& in, swf_rect* frame_size, float* frame_rate, int* frame_count) {
    swf_rect size;
    size.read(&in);
    float rate = static_cast<float>(in.read_u16()) / 256.0f;
    int count = in.read_u16();
    if (frame_size) {
        *frame_size = size;
    }
    if (frame_rate) {
        *frame_rate = rate;
    }
    if (frame_count) {
        *frame_count = count;
    }
}

// Fills only what the header and frame header give, reading no tags. On a bad header only version
// is written, as 0, and the other outputs keep their values.
void probe_movie(pu_file* src, const char* path, int* version, int* width, int* height, float* frame_rate,
                 int* frame_count) {
    swf_body body;
    uint32_t header = 0;
    header_result result = open_swf_body(src, &header, nullptr, &body);
    if (result != header_result::ok) {
        if (result == header_result::bad_signature && path) {
            log_msg("error: get_movie_info(): file '%s' does not start with a SWF header!\n", path);
        }
        if (version) {
            *version = 0;
        }
        return;
    }
    swf_stream in(body.file);
    swf_rect size;
    float rate = 0;
    int count = 0;
    read_frame_header(in, &size, &rate, &count);
    if (version) {
        *version = static_cast<int>(header >> 24);
    }
    // Twips are rounded to the nearest pixel: 14400 gives 720, and 14410 gives 720.5 + 0.5,
    // truncated to 721.
    if (width) {
        *width = static_cast<int>(size.width() / 20.0f + 0.5f);
    }
    if (height) {
        *height = static_cast<int>(size.height() / 20.0f + 0.5f);
    }
    if (frame_rate) {
        *frame_rate = rate;
    }
    if (frame_count) {
        *frame_count = count;
    }
}

// Skips the open tag's body; false when the data ends inside it.
bool skip_tag_body(swf_stream& in) {
    int tag_end = in.get_tag_end_position();
    // Seeks the underlying file directly; the comparison catches a seek that could not reach the
    // tag end.
    in.get_underlying_stream()->set_position(tag_end);
    return in.get_position() >= tag_end;
}

} // namespace

// Playlists

void append_to_playlist(std::vector<std::vector<execute_tag*>>& playlists, int frame, execute_tag* tag) {
    // Negative frames are dropped. A frame past the end grows the list, so frame 5 on a 2-frame
    // list leaves frames 2 to 4 empty.
    if (frame < 0) {
        return;
    }
    if (static_cast<size_t>(frame) >= playlists.size()) {
        playlists.resize(static_cast<size_t>(frame) + 1);
    }
    playlists[static_cast<size_t>(frame)].push_back(tag);
}

const std::vector<execute_tag*>& playlist_at(const std::vector<std::vector<execute_tag*>>& playlists,
                                             int frame) {
    // A shared empty list lets out-of-range frames return a reference that stays valid.
    static const std::vector<execute_tag*> empty;
    if (frame < 0 || static_cast<size_t>(frame) >= playlists.size()) {
        return empty;
    }
    return playlists[static_cast<size_t>(frame)];
}

// movie_def_impl

movie_def_impl::movie_def_impl() = default;

movie_def_impl::~movie_def_impl() {
    delete m_jpeg_in;
}

int movie_def_impl::get_width() {
    // Rounds up, unlike probe_movie: 14401 twips is 720.05 pixels and gives 721.
    return static_cast<int>(ceilf(m_frame_size.width() / 20.0f));
}

int movie_def_impl::get_height() {
    return static_cast<int>(ceilf(m_frame_size.height() / 20.0f));
}

int movie_def_impl::get_frame_count() {
    // Takes the larger of the header's count and the frames actually loaded, at least 1; a header
    // count of 0 with two ShowFrame tags read gives 2.
    int count = m_frame_count > m_loading_frame ? m_frame_count : m_loading_frame;
    return count > 0 ? count : 1;
}

movie_root* movie_def_impl::create_instance() {
    movie_root* root = new movie_root(this);
    sprite_instance* sprite = new sprite_instance(this, root, nullptr, -1);
    sprite->set_name("_root");
    root->set_root_movie(sprite);
    return root;
}

void movie_def_impl::generate_font_bitmaps() {
    std::vector<font_def*> fonts;
    for (const auto& [id, f] : m_fonts) { // ascending id
        fonts.push_back(f);
    }
    if (!fonts.empty()) {
        fontlib_generate_font_bitmaps(fonts, this);
    }
}

bitmap_info* movie_def_impl::get_bitmap_info(int index) const {
    if (index < 0 || index >= static_cast<int>(m_bitmap_list.size())) {
        return nullptr;
    }
    return m_bitmap_list[static_cast<size_t>(index)];
}

const std::vector<execute_tag*>& movie_def_impl::get_playlist(int frame) {
    return playlist_at(m_playlists, frame);
}

character_def* movie_def_impl::get_character_def(int id) {
    auto it = m_characters.find(id);
    return it == m_characters.end() ? nullptr : it->second;
}

void movie_def_impl::add_character(int id, character_def* ch) {
    if (ch) {
        m_characters[id] = ch;
    }
}

void movie_def_impl::add_font(int id, font_def* f) {
    if (f) {
        m_fonts[id] = f;
    }
}

font_def* movie_def_impl::get_font(int id) {
    auto it = m_fonts.find(id);
    return it == m_fonts.end() ? nullptr : it->second;
}

void movie_def_impl::add_execute_tag(execute_tag* tag) {
    if (tag) {
        // Appends to the frame being loaded; read raises m_loading_frame at each ShowFrame, so
        // tags after the first one land in frame 1.
        append_to_playlist(m_playlists, m_loading_frame, tag);
    }
}

void movie_def_impl::set_jpeg_loader(jpeg_input* j_in) {
    // A second JPEGTables tag replaces the first decoder instead of leaking it.
    if (m_jpeg_in != j_in) {
        delete m_jpeg_in;
    }
    m_jpeg_in = j_in;
}

bitmap_character_def* movie_def_impl::get_bitmap_character(int id) {
    auto it = m_bitmap_characters.find(id);
    return it == m_bitmap_characters.end() ? nullptr : it->second;
}

void movie_def_impl::add_bitmap_character(int id, bitmap_character_def* ch) {
    if (!ch) {
        return;
    }
    m_bitmap_characters[id] = ch;
    // The character's bitmap also joins the bitmap list that get_bitmap_info indexes, in the order
    // characters are added.
    add_bitmap_info(ch->get_bitmap_info());
}

void movie_def_impl::add_bitmap_info(bitmap_info* bi) {
    if (!bi) {
        return; // a character without a bitmap (an unreadable replacement picture)
    }
    m_bitmap_list.push_back(bi);
}

// Walks every tag without loading any, for create_movie_checked. It returns -1 for a tag that
// cannot be opened, ends more than kBodySlack past the body, cannot be skipped, or is an End tag
// short of the body end. Otherwise it returns the tag count divided by 20, which is 0 below 20
// tags, and reports the source position reached and the final stream position.
int movie_def_impl::read_only_tag(pu_file* src, int* initial_size, int* logical_size) {
    swf_body body;
    if (open_swf_body(src, nullptr, nullptr, &body) != header_result::ok) {
        return -1;
    }
    if (body.compressed) {
        log_msg("file is compressed.\n");
    }
    swf_stream in(body.file);
    read_frame_header(in, nullptr, nullptr, nullptr);
    int count = 0;
    while (in.get_position() < body.end) {
        int type = in.open_tag();
        if (type < 0 || in.get_tag_end_position() > body.end + kBodySlack) {
            return -1;
        }
        // ShowFrame (type 1) is not skipped; every other tag's body is.
        if (type != 1 && !skip_tag_body(in)) {
            return -1;
        }
        count++;
        in.close_tag();
        if (type == 0 && in.get_position() != body.end) {
            return -1;
        }
    }
    // For a plain page this is a source position, so it includes the 8 header bytes; for a
    // compressed page it is a position in the inflated body.
    int logical = in.get_position();
    if (body.compressed) {
        // Let zlib take the end of its stream (the checksum may sit in a piece
        // not read yet), so the source has been read to the end of the file.
        unsigned char scratch[32];
        body.file->read_bytes(scratch, static_cast<int>(sizeof(scratch)));
    }
    // The amount of source consumed, which create_movie_checked compares with the file or buffer
    // size.
    int source_position = src->get_position();
    body.inflater.reset();
    if (initial_size) {
        *initial_size = source_position;
    }
    if (logical_size) {
        *logical_size = logical;
    }
    return count / 20;
}

// Runs the same checking pass on a throwaway definition over a memory view of data.
int movie_def_impl::count_movie_mem_tag(void* data, int length) {
    if (!data || length < 0) {
        return -1;
    }
    pu_file file(pu_file::memory_buffer, length, data);
    movie_def_impl probe;
    return probe.read_only_tag(&file, nullptr, nullptr);
}

// Reads tags until the body end, a failure or an End tag. Returns false on a bad header, a missing
// render handler, a tag past the body, an unknown tag that cannot be skipped, or a failed stream.
// An End tag before the body end stops reading but keeps the result true.
bool movie_def_impl::read(pu_file* src) {
    swf_body body;
    uint32_t header = 0;
    uint32_t length = 0;
    header_result opened = open_swf_body(src, &header, &length, &body);
    // The version is stored even when the header is rejected.
    m_version = static_cast<int>(header >> 24);
    if (opened != header_result::ok) {
        if (opened == header_result::bad_signature) {
            log_msg("error: movie_def_impl::read() -- file does not start with a SWF header!\n");
        }
        return false;
    }
    log_msg("version = %d, file_length = %u\n", m_version, length);
    if (body.compressed) {
        log_msg("file is compressed.\n");
    }
    swf_stream in(body.file);
    read_frame_header(in, &m_frame_size, &m_frame_rate, &m_frame_count);
    // At least one playlist exists, even for a header frame count of 0.
    m_playlists.resize(static_cast<size_t>(m_frame_count > 0 ? m_frame_count : 1));

    bool ok = true;
    while (in.get_position() < body.end) {
        // The render handler is required before every tag, not only the first.
        if (!render::get_render_handler()) {
            log_msg("error: zarvo Render not ready (parse)\n");
            ok = false;
            break;
        }
        int type = in.open_tag();
        if (type < 0 || in.get_tag_end_position() > body.end + kBodySlack) {
            in.close_tag();
            ok = false;
            break;
        }
        log_msg("tag_type = %d\n", type);
        tag_loader loader = get_tag_loader(type);
        // A set replacement picture reroutes type 21 bitmaps to the replacement loader when one is
        // registered.
        if (type == 21 && m_biJpeg && get_replace_img_loader()) {
            loader = get_replace_img_loader();
        }
        // ShowFrame only advances the frame that add_execute_tag appends to.
        if (type == 1) {
            m_loading_frame++;
        } else if (loader) {
            loader(&in, type, this);
        } else {
            log_msg("*** no tag loader for type %d\n", type);
            if (!skip_tag_body(in)) {
                log_msg("error: dump_tag_bytes\n");
                in.close_tag();
                ok = false;
                break;
            }
        }
        in.close_tag();
        // Checked after close_tag, so a loader that read past its tag's data stops the loop.
        if (in.is_failed()) {
            log_msg("error: tag of type %d does not fit its data; stopping\n", type);
            ok = false;
            break;
        }
        if (type == 0 && in.get_position() != body.end) {
            log_msg("hit stream-end tag, but not at the end of the file yet; stopping for safety\n");
            break;
        }
    }
    // The JPEG tables decoder serves only this read and is freed on every path past the header.
    delete m_jpeg_in;
    m_jpeg_in = nullptr;
    return ok;
}

// Page entry points

void get_movie_info(const char* path, int* version, int* width, int* height, float* frame_rate,
                    int* frame_count) {
    pu_file file(path, "rb");
    if (file.get_error() != pu_file::ERROR_NONE) {
        log_msg("error: get_movie_info(): fail to open '%s'\n", path ? path : "");
        if (version) {
            *version = 0;
        }
        return;
    }
    probe_movie(&file, path ? path : "", version, width, height, frame_rate, frame_count);
}

void get_movie_info_mem(void* data, int length, int* version, int* width, int* height, float* frame_rate,
                        int* frame_count) {
    // Null data or a negative length gives version 0 and leaves the other outputs untouched.
    if (!data || length < 0) {
        if (version) {
            *version = 0;
        }
        return;
    }
    pu_file file(pu_file::memory_buffer, length, data);
    probe_movie(&file, nullptr, version, width, height, frame_rate, frame_count);
}

movie_def_impl* create_movie(const char* path) {
    // Textures are reset before every creation, from a file or from memory.
    render::reset_all_texture();
    return create_movie_sub(path);
}

movie_def_impl* create_movie_mem(void* data, int length) {
    render::reset_all_texture();
    return create_movie_sub_mem(data, length);
}

namespace {

// The shared body of both creations: validate, then read for real.
// make_source opens the page from its start; name is null for memory.
template <typename MakeSource>
movie_def_impl* create_movie_checked(MakeSource make_source, const char* name, int measured_size,
                                     int tolerance) {
    std::unique_ptr<pu_file> src(make_source());
    if (!src) {
        return nullptr;
    }
    // The declared length sits at bytes 4 to 7. It is checked before the checking pass so an
    // oversized page is never inflated, and the source returns to 0 for that pass.
    src->set_position(4);
    uint32_t declared = src->read_le32();
    src->set_position(0);
    if (declared > get_swf_limits().max_page_length) {
        if (name) {
            log_msg("error: fail to open '%s'; page length %u over the limit\n", name, declared);
        } else {
            log_msg("error: fail to open memory; page length %u over the limit\n", declared);
        }
        return nullptr;
    }
    int initial_size = 0;
    int logical_size = 0;
    int checked = 0;
    {
        // The checker exists only in this scope, so it is gone before the real read.
        movie_def_impl checker;
        checked = checker.read_only_tag(src.get(), &initial_size, &logical_size);
    }
    // The consumed size must match the measured size within the tolerance, 4 bytes for files and
    // 32 for memory: a 1000-byte file whose check consumed 998 bytes passes, one that stopped at
    // 900 fails.
    if (std::llabs(static_cast<long long>(initial_size) - measured_size) > tolerance) {
        if (name) {
            log_msg("error: fail to open '%s'; fail to create movie, initial file size not match.\n", name);
        } else {
            log_msg("error: file fail to open memory, initial file size not match\n");
        }
        return nullptr;
    }
    // The final stream position must be within 16 bytes of the declared length.
    if (std::llabs(static_cast<long long>(logical_size) - static_cast<long long>(declared)) > 16) {
        if (name) {
            log_msg("error: fail to open '%s'; fail to create movie, logical file size not match.\n", name);
        } else {
            log_msg("error: file fail to open memory, logical file size not match\n");
        }
        return nullptr;
    }
    // The size checks come first (their messages are the ones callers know);
    // a failed pass leaves both sizes at 0, which a buffer of up to 32 bytes
    // passes: bytes that are not a page must not become one.
    if (checked < 0) {
        if (name) {
            log_msg("error: fail to open '%s'; not a page\n", name);
        } else {
            log_msg("error: file fail to open memory, not a page\n");
        }
        return nullptr;
    }
    // The checking pass consumed the source, so a fresh one is opened from the start for the real
    // read.
    src.reset(make_source());
    if (!src) {
        return nullptr;
    }
    movie_def_impl* m = new movie_def_impl();
    m->read(src.get());
    src.reset();
    // Font bitmaps are generated only while enable_bitmap_font is on.
    if (s_enable_bitmap_font) {
        m->generate_font_bitmaps();
    }
    return m;
}

} // namespace

// Measures the file by seeking to its end, then passes a lambda that reopens the path each time
// create_movie_checked needs a source.
movie_def_impl* create_movie_sub(const char* path) {
    ensure_loaders_registered();
    auto open_file = [path]() -> pu_file* {
        pu_file* file = new pu_file(path, "rb");
        if (file->get_error() != pu_file::ERROR_NONE) {
            log_msg("error: file fail to open '%s'\n", path ? path : "");
            delete file;
            return nullptr;
        }
        return file;
    };
    std::unique_ptr<pu_file> probe(open_file());
    if (!probe) {
        return nullptr;
    }
    probe->go_to_end();
    int size = probe->get_position();
    probe.reset();
    return create_movie_checked(open_file, path ? path : "", size, 4);
}

movie_def_impl* create_movie_sub_mem(void* data, int length) {
    ensure_loaders_registered();
    // Fewer than 8 bytes cannot hold the header.
    if (!data || length < 8) {
        log_msg("error: fail to open memory\n");
        return nullptr;
    }
    auto open_memory = [data, length]() -> pu_file* {
        return new pu_file(pu_file::memory_buffer, length, data);
    };
    return create_movie_checked(open_memory, nullptr, length, 32);
}

// Replacement picture and switches

void set_replace_img(void* data, int length) {
    // Keeps only the caller's pointer, so the bytes must stay valid while pages are read; a null
    // pointer sets the length to 0.
    m_biJpeg = static_cast<uint8_t*>(data);
    m_nJpeg = data ? length : 0;
}

void* get_replace_img() {
    return m_biJpeg;
}

int get_replace_img_len() {
    return m_nJpeg;
}

void set_replace_img_size(int cx, int cy) {
    m_nJpegCx = cx;
    m_nJpegCy = cy;
}

int get_replace_img_Cx() {
    return m_nJpegCx;
}

int get_replace_img_Cy() {
    return m_nJpegCy;
}

void enable_bitmap_font(bool enable) {
    s_enable_bitmap_font = enable;
}

bool is_bitmap_font_enable() {
    return s_enable_bitmap_font;
}

// Release

namespace {

template <typename T> void sweep_registry(std::set<T*>& registry) {
    // Taken out before deletion: a destructor must not find itself registered.
    while (!registry.empty()) {
        T* object = *registry.begin();
        registry.erase(registry.begin());
        delete object;
    }
}

} // namespace

// Bitmaps are released first, then each registry in turn, every one emptied one object at a time.
void free_all_resource() {
    while (!s_all_bitmap_info.empty()) {
        bitmap_info* bi = *s_all_bitmap_info.begin();
        s_all_bitmap_info.erase(s_all_bitmap_info.begin());
        // Bitmaps made while no handler was current are plain base objects.
        if (render::get_render_handler()) {
            render::delete_bitmap_info(bi);
        } else {
            delete bi;
        }
    }
    sweep_registry(m_all_character);
    sweep_registry(m_all_shape_def);
    sweep_registry(m_all_text_def);
    sweep_registry(m_all_font_def);
    sweep_registry(m_all_execute_tag);
    sweep_registry(m_all_bitmap_character);
    sweep_registry(m_all_sprite_definition);
}

// State lives in function statics and advances on every call.
unsigned create_random() {
    // Lag-8 complementary multiply-with-carry.
    static uint32_t state[8] = {0x6B8B4567u, 0x327B23C6u, 0x643C9869u, 0x66334873u,
                                0x74B0DC51u, 0x19495CFFu, 0x2AE8944Au, 0x625558ECu};
    static uint32_t carry = 362436;
    static int index = 7;
    const uint64_t a = 716514398u;
    // index cycles through the eight state words; starting from 7, the first call uses word 0.
    index = (index + 1) & 7;
    uint64_t t = a * state[index] + carry;
    // The high half of the 64-bit result becomes the next carry.
    carry = static_cast<uint32_t>(t >> 32);
    uint32_t x = static_cast<uint32_t>(t) + carry;
    // x below carry means the 32-bit addition wrapped; both are then raised by one.
    if (x < carry) {
        x++;
        carry++;
    }
    state[index] = 0xFFFFFFFEu - x;
    return state[index];
}
